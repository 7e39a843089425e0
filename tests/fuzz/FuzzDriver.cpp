// The driver the fuzz targets link to without libFuzzer: every file of a seed folder runs as it stands, then a fixed
// number of mutations of each (bit flips, byte changes, inserts, deletions, repeats, truncations, splices with another
// seed) drawn from a fixed-seed generator, so a run is the same on every machine and a finding comes back on the next
// run. A crash, a sanitizer report, a broken invariant or an input that runs past its time bound writes the input
// that did it to "<target>-finding.bin" in the working folder and names it, so it can become a seed of its own.
//
//   fuzz_<target> <seed folder> [--mutations N] [--seed S] [--timeout SECONDS] [--max-size BYTES]

#include "FuzzTarget.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Built with AddressSanitizer: its runtime ends the process on a finding without a signal we could catch.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_FUZZ_DEATH_CALLBACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_FUZZ_DEATH_CALLBACK 1
#endif
#endif
#ifdef QUILLON_FUZZ_DEATH_CALLBACK
#include <sanitizer/common_interface_defs.h>
#endif

// Targets that need nothing at start-up do not define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// The input under test and where a finding goes, kept where a signal handler can reach them without allocating.
const uint8_t *g_current = nullptr;
size_t g_currentSize = 0;
char g_findingPath[4096] = {};
const char *g_timeoutMessage = "fuzz input ran past its time bound\n";

void writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return;
        p += n;
        size -= size_t(n);
    }
}

void saveFinding()
{
    static bool saved = false;
    if (saved || !g_current)
        return;
    saved = true;
    const int fd = ::open(g_findingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, g_current, g_currentSize);
        ::close(fd);
    }
    const char *head = "fuzz finding written to ";
    writeAll(STDERR_FILENO, head, std::strlen(head));
    writeAll(STDERR_FILENO, g_findingPath, std::strlen(g_findingPath));
    writeAll(STDERR_FILENO, "\n", 1);
}

void onFatalSignal(int signal)
{
    if (signal == SIGALRM)
        writeAll(STDERR_FILENO, g_timeoutMessage, std::strlen(g_timeoutMessage));
    saveFinding();
    std::signal(signal == SIGALRM ? SIGABRT : signal, SIG_DFL);
    std::raise(signal == SIGALRM ? SIGABRT : signal);
}

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed)
        : m_state(seed)
    {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 to bound - 1; bound > 0.
    size_t below(size_t bound) { return size_t(next() % bound); }

private:
    uint64_t m_state;
};

using Bytes = std::vector<uint8_t>;

// Values that sit at the edges of what parsers compare against: lengths, signs, separators of text formats.
constexpr uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x0F, 0x10, 0x1F, 0x20, 0x7F, 0x80, 0x81,
                                    0xC0, 0xE0, 0xEF, 0xF0, 0xFE, 0xFF, '"', '\\', '{', '}', '[', ']', ',', ':',
                                    '|', '\n', '\r', '-', '0', '9', 'e', '.'};

void mutateOnce(Bytes &bytes, const std::vector<Bytes> &seeds, Random &random, size_t maxSize)
{
    const auto position = [&](size_t extra) { return random.below(bytes.size() + extra); };
    switch (random.below(bytes.empty() ? 3 : 10)) {
    case 0: { // insert a few random or interesting bytes
        const size_t count = 1 + random.below(4);
        const size_t at = position(1);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t value = random.below(2) ? uint8_t(random.next())
                                                  : kInteresting[random.below(std::size(kInteresting))];
            bytes.insert(bytes.begin() + ptrdiff_t(at), value);
        }
        break;
    }
    case 1: { // splice: a stretch of another seed in place of the tail
        const Bytes &other = seeds[random.below(seeds.size())];
        if (other.empty())
            break;
        const size_t from = random.below(other.size());
        const size_t length = 1 + random.below(other.size() - from);
        const size_t at = position(1);
        bytes.resize(at);
        bytes.insert(bytes.end(), other.begin() + ptrdiff_t(from), other.begin() + ptrdiff_t(from + length));
        break;
    }
    case 2: { // insert a stretch of another seed
        const Bytes &other = seeds[random.below(seeds.size())];
        if (other.empty())
            break;
        const size_t from = random.below(other.size());
        const size_t length = 1 + random.below(std::min<size_t>(other.size() - from, 64));
        bytes.insert(bytes.begin() + ptrdiff_t(position(1)), other.begin() + ptrdiff_t(from),
                     other.begin() + ptrdiff_t(from + length));
        break;
    }
    case 3: // flip one bit
        bytes[position(0)] ^= uint8_t(1u << random.below(8));
        break;
    case 4: // set a byte
        bytes[position(0)] = random.below(2) ? uint8_t(random.next())
                                             : kInteresting[random.below(std::size(kInteresting))];
        break;
    case 5: { // delete a stretch
        const size_t at = position(0);
        const size_t length = 1 + random.below(std::min<size_t>(bytes.size() - at, 16));
        bytes.erase(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + length));
        break;
    }
    case 6: // truncate
        bytes.resize(position(0));
        break;
    case 7: { // repeat a stretch
        const size_t at = position(0);
        const size_t length = 1 + random.below(std::min<size_t>(bytes.size() - at, 32));
        const Bytes stretch(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + length));
        const size_t times = 1 + random.below(8);
        for (size_t i = 0; i < times; ++i)
            bytes.insert(bytes.begin() + ptrdiff_t(at), stretch.begin(), stretch.end());
        break;
    }
    case 8: { // add to a byte, as a length or count that is off by a little
        uint8_t &byte = bytes[position(0)];
        byte = uint8_t(byte + uint8_t(int(random.below(33)) - 16));
        break;
    }
    case 9: { // swap two bytes
        std::swap(bytes[position(0)], bytes[position(0)]);
        break;
    }
    }
    if (bytes.size() > maxSize)
        bytes.resize(maxSize);
}

void runOne(const Bytes &input, unsigned timeoutSeconds)
{
    g_current = input.data();
    g_currentSize = input.size();
    if (timeoutSeconds > 0)
        ::alarm(timeoutSeconds);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    if (timeoutSeconds > 0)
        ::alarm(0);
}

int usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s <seed folder> [--mutations N] [--seed S] [--timeout SECONDS] [--max-size BYTES]\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2)
        return usage(argv[0]);
    const std::filesystem::path folder = argv[1];
    unsigned long long mutations = 200;
    unsigned long long seed = 1;
    unsigned timeoutSeconds = 20;
    size_t maxSize = 64 * 1024;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        const unsigned long long value = std::strtoull(argv[++i], nullptr, 10);
        if (option == "--mutations")
            mutations = value;
        else if (option == "--seed")
            seed = value;
        else if (option == "--timeout")
            timeoutSeconds = unsigned(value);
        else if (option == "--max-size")
            maxSize = size_t(std::max<unsigned long long>(value, 1));
        else
            return usage(argv[0]);
    }

    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    if (error || files.empty()) {
        std::fprintf(stderr, "%s: no seeds in %s\n", argv[0], folder.c_str());
        return 2;
    }
    // Directory order differs between file systems; the run must not.
    std::sort(files.begin(), files.end());
    std::vector<Bytes> seeds;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    const std::string target = std::filesystem::path(argv[0]).filename().string();
    // Named in full, so the test's output says where to find it.
    std::snprintf(g_findingPath, sizeof g_findingPath, "%s/%s-finding.bin",
                  std::filesystem::current_path(error).c_str(), target.c_str());
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGALRM})
        std::signal(signal, onFatalSignal);
#ifdef QUILLON_FUZZ_DEATH_CALLBACK
    // The sanitizers end the process themselves; the input still has to be kept.
    __sanitizer_set_death_callback(saveFinding);
#endif

    const auto started = std::chrono::steady_clock::now();
    for (const Bytes &input : seeds)
        runOne(input, timeoutSeconds);
    Random random(seed);
    unsigned long long runs = seeds.size();
    for (size_t s = 0; s < seeds.size(); ++s) {
        for (unsigned long long m = 0; m < mutations; ++m) {
            Bytes input = seeds[s];
            const size_t steps = 1 + random.below(random.below(2) ? 2 : 8);
            for (size_t k = 0; k < steps; ++k)
                mutateOnce(input, seeds, random, maxSize);
            runOne(input, timeoutSeconds);
            ++runs;
        }
    }
    g_current = nullptr;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "%s: %llu inputs (%zu seeds, %llu mutations each, seed %llu) in %.1f s\n", target.c_str(),
                 runs, seeds.size(), mutations, seed, seconds);
    return 0;
}

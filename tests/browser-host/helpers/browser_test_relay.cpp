// Stands in for the browser: starts the host given as the first argument, with the remaining arguments, as its own
// child on the same standard streams, and exits with the host's status. Only the test build of the host accepts this
// program as its parent. With BROWSER_TEST_RELAY_TIMES set, it writes there when the host was started and when it
// ended (CLOCK_MONOTONIC nanoseconds), so a test can time the host alone, without the starts of the processes
// around it.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/wait.h>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: browser_test_relay HOST [ARGS...]\n");
        return 2;
    }
    const long long startedAt = monotonicNs();
    const pid_t child = ::fork();
    if (child < 0)
        return 3;
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (const char *times = std::getenv("BROWSER_TEST_RELAY_TIMES")) {
        if (FILE *file = std::fopen(times, "w")) {
            std::fprintf(file, "%lld %lld\n", startedAt, monotonicNs());
            std::fclose(file);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs inside a terminal: reads what the terminal sends on its tty in raw mode and keeps a line of it, applying
// Backspace and Delete to the last character, and writes the line to the report file after every read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

void writeReport(const char *path, const std::string &line)
{
    const std::string temp = std::string(path) + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    std::rename(temp.c_str(), path);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    termios raw{};
    if (tcgetattr(STDIN_FILENO, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    std::string line;
    writeReport(argv[1], line);
    char chunk[256];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(chunk[i]);
            if (c == 0x7f || c == 0x08) {
                // Drop one UTF-8 code point.
                while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
                    line.pop_back();
                if (!line.empty())
                    line.pop_back();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        writeReport(argv[1], line);
    }
}

// Stands in for the browser: starts the host given as the first argument, with the remaining arguments, as its own
// child on the same standard streams, and exits with the host's status. Only the test build of the host accepts this
// program as its parent.
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: browser_test_relay HOST [ARGS...]\n");
        return 2;
    }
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// runstat [-n RUNS] [-o OUT] [-e ERR] -- COMMAND [ARG...]
// Runs COMMAND RUNS times (default 5), its standard output to OUT and its
// standard error to ERR (default: inherited), and prints one line:
//   BEST_MS MEDIAN_MS PEAK_RSS_KB
// the best and the median wall time and the largest peak resident set of a run.
// Exits 1 if any run fails.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32

int main()
{
    std::fprintf(stderr, "runstat: not available on this platform\n");
    return 1;
}

#else

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "Usage: runstat [-n RUNS] [-o OUT] [-e ERR] -- COMMAND [ARG...]\n");
    std::exit(2);
}

void redirect(const char *path, int fd)
{
    if (!path)
        return;
    const int f = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (f < 0 || dup2(f, fd) < 0)
        _exit(127);
    close(f);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    const char *outPath = nullptr;
    const char *errPath = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--")) {
            ++i;
            break;
        }
        if (i + 1 >= argc)
            usage();
        if (!std::strcmp(argv[i], "-n"))
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-o"))
            outPath = argv[++i];
        else if (!std::strcmp(argv[i], "-e"))
            errPath = argv[++i];
        else
            usage();
    }
    if (i >= argc || runs < 1)
        usage();

    std::vector<double> times;
    long peakKb = 0;
    for (int run = 0; run < runs; ++run) {
        const double start = nowMs();
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("runstat: fork");
            return 1;
        }
        if (pid == 0) {
            redirect(outPath, STDOUT_FILENO);
            redirect(errPath, STDERR_FILENO);
            execvp(argv[i], argv + i);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) < 0) {
            std::perror("runstat: wait4");
            return 1;
        }
        times.push_back(nowMs() - start);
        peakKb = std::max(peakKb, long(usage.ru_maxrss)); // kilobytes on Linux
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) { // 1: no match, a broken tag
            std::fprintf(stderr, "runstat: %s failed (status %d)\n", argv[i], status);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f %.2f %ld\n", times.front(), times[times.size() / 2], peakKb);
    return 0;
}

#endif

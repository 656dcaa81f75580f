#pragma once

// Busy processes that keep the machine loaded while a benchmark runs, so that a figure "under
// load" can be reproduced without another tool: `--load N` (or `--load=N`) anywhere on a bench's
// command line starts N children that spin until the bench ends (they die with it, also when it
// is killed). The load average needs about a minute to show them; the bench prints it at its end.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

class BusyLoad {
public:
    // Takes "--load N" or "--load=N" out of the command line; 0 when absent.
    static int takeArgument(int& argc, char** argv)
    {
        int processes = 0;
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
                processes = std::atoi(argv[++i]);
                continue;
            }
            if (std::strncmp(argv[i], "--load=", 7) == 0) {
                processes = std::atoi(argv[i] + 7);
                continue;
            }
            argv[kept++] = argv[i];
        }
        argc = kept;
        argv[argc] = nullptr;
        return processes;
    }

    explicit BusyLoad(int processes)
    {
        const pid_t parent = getpid();
        for (int i = 0; i < processes; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile unsigned long x = 1;
                for (;;)
                    x = x * 6364136223846793005UL + 1442695040888963407UL;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }

    ~BusyLoad()
    {
        for (pid_t child : m_children)
            kill(child, SIGKILL);
        for (pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }

    // The machine's load averages (1, 5 and 15 minutes) as /proc/loadavg gives them.
    static void printLoadAverage(const char* when)
    {
        char text[128] = {};
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (!std::fgets(text, sizeof text, f))
                text[0] = 0;
            std::fclose(f);
        }
        text[std::strcspn(text, "\n")] = 0;
        std::printf("  load average %s: %s\n", when, text);
    }

    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> m_children;
};

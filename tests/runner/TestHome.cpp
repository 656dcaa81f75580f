// kestrilon_test_home <program> [arguments...]
//
// CTest starts every test program through this one. The program runs with a HOME of its own that
// starts empty (the XDG folders at their defaults inside it, its runtime folder and GStreamer's
// plugin registry beside it) and
// without any data or key folder inherited from the person running the suite, so no test can
// reach the user's own folders. Afterwards HOME must still be empty: anything left there (a sealing key made in the
// default data folder, say) is named on stderr and fails the test. The folders are removed.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t childPid = 0;

void forward(int signal)
{
    if (childPid > 0)
        kill(childPid, signal);
}

std::vector<std::string> *leftOver = nullptr;
std::size_t homeLength = 0;

int listEntry(const char *path, const struct stat *, int, struct FTW *level)
{
    if (level->level > 0)
        leftOver->push_back(std::string(path).substr(homeLength + 1));
    return 0;
}

// A folder the test left without permissions must still be emptied.
int openUp(const char *path, const struct stat *info, int type, struct FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

// Physical walk: a link left under HOME is removed, never followed.
int removeEntry(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

void removeTree(const std::string &root)
{
    nftw(root.c_str(), openUp, 32, FTW_PHYS);
    nftw(root.c_str(), removeEntry, 32, FTW_PHYS | FTW_DEPTH);
}

bool makeFolder(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    std::fprintf(stderr, "kestrilon_test_home: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrilon-test-home-XXXXXX";
    if (!mkdtemp(base.data())) {
        std::fprintf(stderr, "kestrilon_test_home: cannot make a folder under %s: %s\n",
                     tmp && *tmp ? tmp : "/tmp", std::strerror(errno));
        return 2;
    }
    const std::string home = base + "/home";
    const std::string runtime = base + "/runtime";
    if (!makeFolder(home) || !makeFolder(runtime)) {
        removeTree(base);
        return 2;
    }

    struct sigaction action = {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("kestrilon_test_home: fork");
        removeTree(base);
        return 2;
    }
    if (pid == 0) {
        // CTest kills only the program it started: the test must not outlive it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(2);
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            sigaction(signal, &standard, nullptr);
        setenv("HOME", home.c_str(), 1);
        // Their defaults lie under HOME, also for a test that sets a HOME of its own.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            unsetenv(name);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // GStreamer (behind Qt Multimedia's player) keeps its plugin registry under the cache
        // folder; it gets a place beside HOME, removed with it.
        setenv("GST_REGISTRY", (runtime + "/gstreamer-registry.bin").c_str(), 1);
        // A test that needs a data or key folder makes its own.
        unsetenv("KESTRILON_DATA_DIR");
        unsetenv("KESTRILON_KEY_DIR");
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "kestrilon_test_home: cannot start %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    childPid = pid;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("kestrilon_test_home: waitpid");
            status = 2 << 8;
            break;
        }
    }
    childPid = 0;

    std::vector<std::string> left;
    leftOver = &left;
    homeLength = home.size();
    nftw(home.c_str(), listEntry, 32, FTW_PHYS);
    for (const std::string &path : left)
        std::fprintf(stderr, "kestrilon_test_home: the test left %s under its HOME\n", path.c_str());
    removeTree(base);

    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    if (code != 0)
        return code;
    if (!left.empty()) {
        std::fprintf(stderr, "kestrilon_test_home: FAIL: a test must not write under HOME\n");
        return 3;
    }
    return 0;
}

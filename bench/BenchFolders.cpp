// Linked into every benchmark: a benchmark never reads or writes the user's own data or key folder.
// Before main runs, KESTRILON_DATA_DIR and KESTRILON_KEY_DIR point at a fresh private folder under
// the temporary folder, and so do HOME and XDG_DATA_HOME, so that a benchmark that points the
// variables elsewhere, or clears them, still lands there and not in the user's folders. The folder
// is removed when the benchmark ends normally.

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string &benchFolderRoot()
{
    static std::string root;
    return root;
}

int removeBenchEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void removeBenchFolder()
{
    if (!benchFolderRoot().empty())
        ::nftw(benchFolderRoot().c_str(), removeBenchEntry, 16, FTW_DEPTH | FTW_PHYS);
}

struct BenchFolders
{
    BenchFolders()
    {
        const char *tmp = ::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrilon-bench-XXXXXX";
        if (!::mkdtemp(&pattern[0])) {
            // Running against the user's folders is the one thing a benchmark must not do.
            ::perror("benchmark: cannot make a private data folder");
            ::_exit(2);
        }
        benchFolderRoot() = pattern;
        ::mkdir((pattern + "/data").c_str(), 0700);
        ::mkdir((pattern + "/keys").c_str(), 0700);
        ::setenv("KESTRILON_DATA_DIR", (pattern + "/data").c_str(), 1);
        ::setenv("KESTRILON_KEY_DIR", (pattern + "/keys").c_str(), 1);
        ::mkdir((pattern + "/home").c_str(), 0700);
        ::setenv("HOME", (pattern + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (pattern + "/home/.local/share").c_str(), 1);
        ::atexit(removeBenchFolder);
    }
};

const BenchFolders benchFolders;

}

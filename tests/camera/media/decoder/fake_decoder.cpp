// Stands in for the packaged decoder in the owned-process tests. A compiled program, because the
// decoder is executed from a close-on-exec descriptor, which a script's interpreter cannot reopen.
// What it does is read from KESTRILON_FAKE_DECODER, a comma-separated list run in order:
//   pidfile=PATH  write the process id to PATH      echo   print each argument on its own line
//   fds           print "fd:N:target" per descriptor fork   print "fork:refused" or "fork:allowed"
//   alloc         print "alloc:failed" or "alloc:ok" after touching 600 MiB
//   write=N       write N bytes to standard output   err=N  write N bytes to standard error
//   file=PATH     copy PATH to standard output       sleep=MS, exit=CODE, raise=SIGNAL
//   hold=PATH     wait (at most two minutes) until PATH no longer exists
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void say(const std::string &line)
{
    const std::string text = line + "\n";
    writeAll(1, text.data(), text.size());
}

void repeat(int fd, long long count)
{
    static char block[65536];
    memset(block, 'x', sizeof block);
    while (count > 0) {
        const size_t piece = count > static_cast<long long>(sizeof block) ? sizeof block : size_t(count);
        writeAll(fd, block, piece);
        count -= static_cast<long long>(piece);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *plan = getenv("KESTRILON_FAKE_DECODER");
    std::string steps = plan ? plan : "";
    size_t start = 0;
    while (start <= steps.size()) {
        size_t comma = steps.find(',', start);
        if (comma == std::string::npos)
            comma = steps.size();
        const std::string step = steps.substr(start, comma - start);
        start = comma + 1;
        const size_t eq = step.find('=');
        const std::string name = step.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : step.substr(eq + 1);
        if (name == "pidfile") {
            const std::string pid = std::to_string(getpid());
            const std::string partial = value + ".partial";
            const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            writeAll(fd, pid.data(), pid.size());
            close(fd);
            rename(partial.c_str(), value.c_str());
        } else if (name == "echo") {
            for (int i = 0; i < argc; ++i)
                say(std::string("arg:") + argv[i]);
        } else if (name == "fds") {
            DIR *dir = opendir("/proc/self/fd");
            const int own = dir ? dirfd(dir) : -1;
            while (dirent *entry = dir ? readdir(dir) : nullptr) {
                if (entry->d_name[0] == '.' || atoi(entry->d_name) == own)
                    continue;
                char target[256] = {};
                const std::string link = std::string("/proc/self/fd/") + entry->d_name;
                readlink(link.c_str(), target, sizeof target - 1);
                say(std::string("fd:") + entry->d_name + ":" + target);
            }
            if (dir)
                closedir(dir);
        } else if (name == "fork") {
            const pid_t child = fork();
            if (child == 0)
                _exit(0);
            if (child > 0) {
                waitpid(child, nullptr, 0);
                say("fork:allowed");
            } else {
                say(std::string("fork:refused:") + strerror(errno));
            }
        } else if (name == "alloc") {
            const size_t size = 600u * 1024u * 1024u;
            char *memory = static_cast<char *>(malloc(size));
            if (!memory) {
                say("alloc:failed");
            } else {
                for (size_t i = 0; i < size; i += 4096)
                    memory[i] = 1;
                say("alloc:ok");
                free(memory);
            }
        } else if (name == "write") {
            repeat(1, atoll(value.c_str()));
        } else if (name == "err") {
            repeat(2, atoll(value.c_str()));
        } else if (name == "file") {
            const int fd = open(value.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            ssize_t n;
            while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0)
                writeAll(1, buffer, size_t(n));
            if (fd >= 0)
                close(fd);
        } else if (name == "sleep") {
            const long ms = atol(value.c_str());
            timespec wait{ms / 1000, (ms % 1000) * 1000000L};
            while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
            }
        } else if (name == "hold") {
            // The test ends the wait itself, so a loaded machine cannot end it early.
            for (int i = 0; i < 6000 && access(value.c_str(), F_OK) == 0; ++i) {
                timespec tick{0, 20000000L};
                nanosleep(&tick, nullptr);
            }
        } else if (name == "raise") {
            raise(atoi(value.c_str()));
        } else if (name == "exit") {
            return atoi(value.c_str());
        }
    }
    return 0;
}

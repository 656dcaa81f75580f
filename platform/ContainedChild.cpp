/*
 * Runs a program in a child that is confined before it executes and stays a zombie until its owner
 * is done with it. start() makes six pipes, forks and waits for a byte saying the child is
 * confined; verify() can then compare the kernel's records with the request; resume() sends the go
 * byte that lets the child exec. Afterwards hasExited() and waitForExit() watch through the pidfd,
 * the kill methods signal, and reap() collects the child. verify() has to come before resume(),
 * which closes descriptors it compares.
 */
#include "platform/ContainedChild.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
#ifndef __X32_SYSCALL_BIT
#define __X32_SYSCALL_BIT 0x40000000
#endif

// Child bytes on the ready pipe.
constexpr char readyByte = 'R';
constexpr char limitsFailedByte = 'L';
constexpr char pipesFailedByte = 'P';

// Leaves -1 behind, so closing twice does nothing and cannot hit a number the process has since
// reused.
void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Refuses every way of making a second process; threads stay possible.
std::vector<sock_filter> processFilter()
{
    const unsigned errnoPerm = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    // clone3 passes its flags in memory, which a filter cannot read, so the call is refused
    // whatever it asks for.
    const unsigned errnoNosys = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
    // The last two numbers of a jump say how many instructions to skip when the test holds or
    // fails. For clone, a set CLONE_THREAD skips the EPERM line and reaches ALLOW, while a clear
    // one falls into it; other call numbers skip 3 and are allowed. The architecture is tested
    // first because call numbers differ between architectures.
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, errnoPerm),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, errnoPerm),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_vfork, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, errnoPerm),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, errnoNosys),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, errnoPerm),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
}

// start() turns the byte into a Fault. _exit skips the exit handlers and buffered output inherited
// from the parent.
[[noreturn]] void childFail(int readyFd, char byte)
{
    (void)!::write(readyFd, &byte, 1);
    ::_exit(127);
}

bool placeDescriptor(int source, int target)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; a real dup2 copy starts without it.
    if (source == target)
        return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(source, target) == target;
}

// Runs in the forked child: system calls only, nothing that allocates or locks.
[[noreturn]] void childMain(pid_t parent, const ContainedChild::Launch &launch, const sock_fprog &filter,
                            char *const *argv, int stdinFd, int stdoutFd, int stderrFd, int readyFd, int goFd,
                            int errorFd)
{
    // The parent check follows prctl, because a parent that died before the request took hold
    // would cause no signal.
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        childFail(readyFd, limitsFailedByte);
    const rlimit limit{rlim_t(launch.dataLimit), rlim_t(launch.dataLimit)};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0)
        childFail(readyFd, limitsFailedByte);
    if (::chdir(launch.workingDirectory.constData()) != 0)
        childFail(readyFd, limitsFailedByte);
    if (!placeDescriptor(stdinFd, 0) || !placeDescriptor(stdoutFd, 1) || !placeDescriptor(stderrFd, 2))
        childFail(readyFd, pipesFailedByte);
    // Marks the descriptors instead of closing them: the pipes to the parent and the executable
    // are still needed until the exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        childFail(readyFd, pipesFailedByte);
    // Without privileges the kernel accepts a filter only once NoNewPrivs is set, so the order
    // matters.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
        childFail(readyFd, limitsFailedByte);
    const char ready = readyByte;
    if (::write(readyFd, &ready, 1) != 1)
        ::_exit(127);
    char go = 0;
    ssize_t got;
    do {
        got = ::read(goFd, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1 || go != 'g')
        ::_exit(127);
    ::syscall(SYS_execveat, launch.executableDescriptor, "", argv, environ, AT_EMPTY_PATH);
    // Reached only when the exec failed. A successful one closes errorFd unwritten, which resume()
    // sees as end of file.
    const int error = errno;
    (void)!::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

bool readWholeFile(const QString &path, QByteArray &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    return true;
}

// The colon is part of the match, so Seccomp does not pick up a line starting with
// Seccomp_filters. The line "Seccomp: 2" gives "2", and a missing name gives an empty value.
QByteArray statusValue(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

// A pipe's inode number identifies it across processes, which lets verify() match the parent's
// copies with the child's.
ino_t inodeOf(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

} // namespace

ContainedChild::~ContainedChild()
{
    // Reaping comes before the closing below because it waits through m_pidfd.
    if (m_pid > 0 && !m_reaped) {
        killGroup();
        reap();
    }
    closeOutputs();
    closeDescriptor(m_ready);
    closeDescriptor(m_go);
    closeDescriptor(m_execError);
    closeDescriptor(m_stdinChild);
    closeDescriptor(m_stdoutChild);
    closeDescriptor(m_stderrChild);
    closeDescriptor(m_pidfd);
}

ContainedChild::Fault ContainedChild::start(const Launch &launch, int readyTimeoutMs)
{
    m_dataLimit = launch.dataLimit;
    // Built before the fork, as the child must not allocate. program only points into this vector,
    // so the vector must stay unchanged until the child has installed it.
    std::vector<sock_filter> filter = processFilter();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (launch.executableDescriptor < 0 || launch.dataLimit <= 0 || launch.arguments.isEmpty())
        return Fault::Limits;

    int in[2], out[2], err[2], ready[2], go[2], execError[2];
    int *pipes[] = {in, out, err, ready, go, execError};
    int made = 0;
    for (int *p : pipes) {
        if (::pipe2(p, O_CLOEXEC) != 0)
            break;
        ++made;
    }
    // If the fourth pipe2 fails, made is 3 and only the first three pairs are closed.
    if (made != 6) {
        for (int i = 0; i < made; ++i) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        return Fault::Pipes;
    }
    // Standard input reads end of file at once.
    ::close(in[1]);
    // The parent keeps its copies of the child's three ends until resume(), so that verify() can
    // read their inodes.
    m_stdinChild = in[0];
    m_stdout = out[0];
    m_stdoutChild = out[1];
    m_stderr = err[0];
    m_stderrChild = err[1];
    m_ready = ready[0];
    m_go = go[1];
    m_execError = execError[0];

    // argv points into these copies, so they must outlive the fork; all allocation is finished
    // before it.
    std::vector<QByteArray> storage(launch.arguments.begin(), launch.arguments.end());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Taken before the fork so that the child can compare it with getppid().
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ready[1]);
        ::close(go[0]);
        ::close(execError[1]);
        return Fault::Create;
    }
    if (pid == 0)
        childMain(parent, launch, program, argv.data(), in[0], out[1], err[1], ready[1], go[0], execError[1]);

    m_pid = pid;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    ::close(ready[1]);
    ::close(go[0]);
    ::close(execError[1]);
    if (m_pidfd < 0)
        return Fault::Create;

    // The parent's own write end is closed by now, so a child that dies early ends the poll with
    // end of file, and the read below gives 0 instead of waiting out the timeout.
    pollfd waitReady{m_ready, POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&waitReady, 1, readyTimeoutMs);
    } while (polled < 0 && errno == EINTR);
    char byte = 0;
    if (polled != 1 || ::read(m_ready, &byte, 1) != 1)
        return Fault::Create;
    if (byte == limitsFailedByte)
        return Fault::Limits;
    if (byte == pipesFailedByte)
        return Fault::Pipes;
    return byte == readyByte ? Fault::None : Fault::Create;
}

ContainedChild::Fault ContainedChild::verify() const
{
    rlimit limit{};
    // With a null new limit prlimit only reads.
    if (::prlimit(m_pid, RLIMIT_DATA, nullptr, &limit) != 0 || limit.rlim_cur != rlim_t(m_dataLimit)
        || limit.rlim_max != rlim_t(m_dataLimit))
        return Fault::Verification;
    const QString proc = QStringLiteral("/proc/%1").arg(m_pid);
    QByteArray status;
    // Mode 2 means a seccomp filter is in force.
    if (!readWholeFile(proc + QStringLiteral("/status"), status) || statusValue(status, "NoNewPrivs") != "1"
        || statusValue(status, "Seccomp") != "2")
        return Fault::Verification;
    if (::getpgid(m_pid) != m_pid)
        return Fault::Verification;

    const ino_t expected[3] = {inodeOf(m_stdinChild), inodeOf(m_stdoutChild), inodeOf(m_stderrChild)};
    bool seen[3] = {false, false, false};
    const QStringList entries = QDir(proc + QStringLiteral("/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // A live child has open descriptors, so an empty list means the folder could not be read.
    if (entries.isEmpty())
        return Fault::Verification;
    for (const QString &entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok)
            return Fault::Verification;
        if (fd <= 2) {
            char buffer[64] = {};
            const QByteArray path = (proc + QStringLiteral("/fd/") + entry).toLocal8Bit();
            // For a pipe with inode 81234 the link reads "pipe:[81234]". readlink adds no
            // terminator, and a link too long for the buffer is cut and fails the comparison.
            const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer - 1);
            if (n <= 0 || QByteArray(buffer, int(n)) != "pipe:[" + QByteArray::number(qulonglong(expected[fd])) + "]")
                return Fault::Verification;
            seen[fd] = true;
            continue;
        }
        QByteArray info;
        if (!readWholeFile(proc + QStringLiteral("/fdinfo/") + entry, info))
            return Fault::Verification;
        bool octal = false;
        // The kernel prints the flags in octal: 02000001 is a write-only descriptor with
        // O_CLOEXEC, which is 02000000 on x86-64.
        const qulonglong flags = statusValue(info, "flags").toULongLong(&octal, 8);
        if (!octal || (flags & O_CLOEXEC) == 0)
            return Fault::Verification;
    }
    return (seen[0] && seen[1] && seen[2]) ? Fault::None : Fault::Verification;
}

ContainedChild::Fault ContainedChild::resume()
{
    // The parent's copies of the child's ends go first, so that end of file means what it says.
    closeDescriptor(m_stdinChild);
    closeDescriptor(m_stdoutChild);
    closeDescriptor(m_stderrChild);
    const char go = 'g';
    ssize_t written;
    do {
        written = ::write(m_go, &go, 1);
    } while (written < 0 && errno == EINTR);
    // Closed whatever the outcome, so the go byte is sent once; a second call writes to -1 and
    // returns Resume.
    closeDescriptor(m_go);
    if (written != 1)
        return Fault::Resume;
    int error = 0;
    ssize_t got;
    do {
        // Blocks until the exec closes the child's end, giving 0 bytes, or the child sends its
        // errno or dies.
        got = ::read(m_execError, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    closeDescriptor(m_execError);
    if (got == 0)
        return Fault::None;
    // A short or failed read carries no usable errno, so EIO stands in.
    m_execErrno = got == sizeof error ? error : EIO;
    return Fault::Create;
}

int ContainedChild::hasExited()
{
    if (m_pidfd < 0)
        return -1;
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place, so this can be asked again and reap() still has a child
    // to collect.
    if (::waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return -1;
    // With WNOHANG a child that is still running also counts as success and is told apart only by
    // the zero pid.
    if (info.si_pid == 0)
        return 0;
    // si_status holds the exit code or the signal, depending on si_code: exit(3) gives status 3
    // and signal 0, while SIGKILL gives status 0 and signal 9.
    m_exitedNormally = info.si_code == CLD_EXITED;
    m_exitStatus = m_exitedNormally ? info.si_status : 0;
    m_exitSignal = m_exitedNormally ? 0 : info.si_status;
    return 1;
}

bool ContainedChild::killGroup()
{
    // Once the child is reaped its number may belong to another process, so nothing is signalled.
    if (m_pid <= 0 || m_reaped)
        return false;
    // Before the child led its group, the group is the child alone.
    if (::kill(-m_pid, SIGKILL) == 0)
        return true;
    return ::kill(m_pid, SIGKILL) == 0;
}

bool ContainedChild::killProcess()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    // The pidfd names this very process, and the rest of its group gets no signal.
    return ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0;
}

bool ContainedChild::waitForExit()
{
    if (m_pidfd < 0)
        return false;
    siginfo_t info{};
    int result;
    do {
        // Waits without a time limit; the exit details are left for hasExited() to fill.
        result = ::waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED | WNOWAIT);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void ContainedChild::reap()
{
    if (m_pid <= 0 || m_reaped || m_pidfd < 0)
        return;
    // The zombie leader still holds the group id, so this reaches only what is ours.
    ::kill(-m_pid, SIGKILL);
    siginfo_t info{};
    int result;
    do {
        // Without WNOWAIT this wait consumes the zombie and frees its pid, so the group kill has
        // to come first.
        result = ::waitid(P_PIDFD, id_t(m_pidfd), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    // Set only on success, so a failed wait can be tried again.
    m_reaped = result == 0;
}

void ContainedChild::closeOutputs()
{
    closeDescriptor(m_stdout);
    closeDescriptor(m_stderr);
}

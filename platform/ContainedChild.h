#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// A child process held from before it runs until it is reaped, for decoders that read evidence.
//
// The child is forked from the calling thread and, with system calls only, leads its own process
// group, dies with the thread that forked it (PR_SET_PDEATHSIG; callers fork from a thread that
// outlives the child), gets a data limit (RLIMIT_DATA: committed
// memory, not the address space its threads merely reserve), NoNewPrivs and a seccomp filter that
// refuses fork, vfork and clone without CLONE_THREAD (and answers clone3 with ENOSYS so that
// thread libraries fall back to clone): it can never become more than one process. Its
// descriptors 0, 1, 2 are three pipes (standard input at end of file); every other descriptor
// is close-on-exec. It then reports ready and waits for one "go" byte, so the parent can read
// back what the kernel holds for it before anything runs. It executes the held executable
// descriptor (execveat with AT_EMPTY_PATH), never a path.
//
// The child stays unreaped (a zombie) after it ends until reap(), so its process group id cannot
// be taken by another process while the owner might still signal the group.
class ContainedChild
{
public:
    struct Launch
    {
        int executableDescriptor = -1; // a regular executable file opened for reading
        QByteArray workingDirectory;   // the child's current folder
        QList<QByteArray> arguments;   // argv, program name first
        qint64 dataLimit = 0;          // RLIMIT_DATA in bytes, soft and hard
    };

    enum class Fault {
        None,
        Limits,        // the filter could not be built, or the child could not apply a limit
        Pipes,         // a pipe could not be made, or the child could not place its descriptors
        Create,        // fork failed, the child died before it was ready, or the exec failed
        Verification,  // the kernel's view of the child differs from what was asked
        Resume,        // the go byte could not be written
    };

    ContainedChild() = default;
    ~ContainedChild();
    ContainedChild(const ContainedChild &) = delete;
    ContainedChild &operator=(const ContainedChild &) = delete;

    // Forks and waits (at most readyTimeoutMs) until the child is contained and waiting.
    Fault start(const Launch &launch, int readyTimeoutMs);
    // prlimit, "NoNewPrivs: 1", "Seccomp: 2", the process group and every descriptor.
    Fault verify() const;
    // Sends the go byte and learns whether the exec succeeded.
    Fault resume();

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    int pidDescriptor() const { return m_pidfd; }
    int stdoutDescriptor() const { return m_stdout; }
    int stderrDescriptor() const { return m_stderr; }
    int execErrno() const { return m_execErrno; }

    // Whether the child has ended (it stays a zombie); fills the wait status. -1 when the wait failed.
    int hasExited();
    // SIGKILL to the whole group, or to the child only. False when the kernel refused.
    bool killGroup();
    bool killProcess();
    // Blocks until the child has ended (without reaping). False when the wait failed.
    bool waitForExit();
    // The group is killed once more, then the child reaped; idempotent.
    void reap();
    void closeOutputs();

    // After hasExited() answered 1: whether it exited normally, the code or the signal.
    bool exitedNormally() const { return m_exitedNormally; }
    int exitStatus() const { return m_exitStatus; }
    int exitSignal() const { return m_exitSignal; }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    int m_ready = -1;
    int m_go = -1;
    int m_execError = -1;
    int m_stdinChild = -1, m_stdoutChild = -1, m_stderrChild = -1;
    int m_execErrno = 0;
    qint64 m_dataLimit = 0;
    bool m_reaped = false;
    bool m_exitedNormally = false;
    int m_exitStatus = 0;
    int m_exitSignal = 0;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

// Runs the pinned decoder executable as a child the program owns from before it runs until it is
// reaped (see platform/ContainedChild): its bytes must match a pinned SHA-256 and it stays
// write-locked while the child may run; one process at most, 512 MiB of data, bounded in time and
// output, never abandoned. A child that cannot be confirmed gone is kept by a detached escrow
// thread, with the caller's retained resources, until it is. The output is returned, never judged.
namespace OwnedDecoderProcess {

enum class Outcome : int {
    Completed = 0,
    Busy = 1,
    RequestInvalid = 2,
    Unavailable = 3,
    ContainmentFailed = 4,
    Cancelled = 5,
    Timeout = 6,
    OutputLimit = 7,
    PipeFailed = 8,
    CleanupPending = 9,
};

// The exit codes a terminated child reports: by its whole group, or by itself.
constexpr qint32 jobTerminationExitCode = qint32(0xE0660001u);
constexpr qint32 processTerminationExitCode = qint32(0xE0660002u);
constexpr qint64 dataLimitBytes = 536870912;

struct Request
{
    QString executablePath;
    QStringList arguments;
    QString expectedExecutableSha256;
    std::shared_ptr<void> retainedResources;
    qint32 timeoutMs = 30000;
    qint64 maxStdoutBytes = 1048576;
    qint64 maxStderrBytes = 1048576;
};

struct Result
{
    Outcome outcome = Outcome::Unavailable;
    bool started = false;
    bool resumed = false;
    bool exited = false;
    bool exitCodeKnown = false;
    bool completed = false;
    bool cleanupPending = false;
    qint32 exitCode = 0;
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    QString code;
};

class LifecycleTicket
{
public:
    struct State
    {
        std::atomic<bool> runReturned{false};
        std::atomic<bool> escrowThreadStarted{false};
        std::atomic<bool> escrowThreadExited{false};
        std::atomic<bool> released{false};
        std::atomic<bool> escrowFailed{false};
    };
    struct Status
    {
        bool runReturned = false;
        bool escrowThreadStarted = false;
        bool escrowThreadExited = false;
        bool released = false;
        bool returnedWithoutEscrow = false;
        bool escrowFailed = false;
    };

    LifecycleTicket() : m_state(std::make_shared<State>()) {}
    Status status() const;
    const std::shared_ptr<State> &state() const { return m_state; }

private:
    std::shared_ptr<State> m_state;
};

struct TrackedResult : Result
{
    std::shared_ptr<const LifecycleTicket> ticket;
};

// Both block until the run ends and refuse the application's GUI thread.
Result run(const Request &request, const std::function<bool()> &cancel);
TrackedResult runTracked(const Request &request, const std::function<bool()> &cancel);

// The quoting whose length bounds a request's command line (32,766 characters).
QString quoteCommandLineArgument(const QString &argument);

// Test seam: while set, terminating a child sends no signal, as if the child could not be killed.
void setTerminationDisabledForTesting(bool disabled);

}

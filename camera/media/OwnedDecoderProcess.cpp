/*
 * Checks a request, hashes and leases the executable, then forks, drains and ends one child while
 * the calling thread waits. Each run that gets as far as a launch puts its State in an
 * EscrowRegistry slot and starts a detached thread, which does the fork and later closes the
 * pipes, reaps the child and drops the lease and the retained resources. The run's thread sets
 * settlement first and signals release second, and the escrow thread reads settlement only after
 * that signal. Failures after the fork go through terminateAndAwaitExit, so the escrow thread is
 * told to let go whether or not the child's end was seen. A ticket, when there is one, carries the
 * progress flags out of both threads.
 */
#include "camera/media/OwnedDecoderProcess.h"

#include "evidence/LockedEvidenceFile.h"
#include "platform/ContainedChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <array>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <csignal>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace OwnedDecoderProcess {

namespace {

// 64 MiB for stdout and stderr together, not for each of them.
constexpr qint64 outputCapTotal = 67108864;
constexpr int commandBound = 32766;
// 256 MiB, the bound handed over when the executable file is opened and locked.
constexpr qint64 executableBound = 268435456;
// How long the run's thread waits for a terminated child before it reports cleanup pending and
// leaves the wait to the escrow thread.
constexpr int cleanupWaitMs = 5000;
// The longest sleep between two looks at the cancel predicate and the clock; a ready descriptor
// ends the sleep sooner.
constexpr int passMs = 20;
constexpr qint64 readPiece = 65536;
// A slot whose child is never confirmed gone is not given back, so four such children make later
// runs end as Busy.
constexpr int escrowSlots = 4;

// Process-wide, and in force for later runs too until it is set back.
std::atomic<bool> terminationDisabled{false};

struct State
{
    // Declared first so that it goes last: its destructor closes the pipes and reaps.
    ContainedChild child;
    std::mutex mutex;
    std::condition_variable condition;
    // Stays true once set, so a release signalled before the escrow thread starts waiting is not
    // lost.
    bool releaseSignalled = false;
    // The fork happens on the escrow thread: the child's death signal follows the thread that
    // forked it, and that thread lives until the child is gone.
    bool forkRequested = false;
    bool forkDone = false;
    ContainedChild::Launch forkLaunch;
    int forkReadyTimeoutMs = 0;
    ContainedChild::Fault forkFault = ContainedChild::Fault::Create;
    std::atomic<int> settlement{0};  // 0 open, 1 settled, 2 cleanup pending
    // -1 until the registry assigns a slot; the exception handler uses this to tell whether there
    // is a slot to give back.
    int escrowSlot = -1;
    std::shared_ptr<void> retainedResources;
    std::shared_ptr<LockedEvidenceFile::HeldLease> executableLease;
    std::shared_ptr<LifecycleTicket::State> ticketState;
    // Stays 0 unless this code set out to terminate the child, which lets exitCodeOf tell its own
    // SIGKILL from one sent by somebody else.
    qint32 terminationCode = 0;

    ~State()
    {
        // The destructor body runs before the members are destroyed, so these references go while
        // the child member still exists.
        ticketState.reset();
        executableLease.reset();
        retainedResources.reset();
    }

    void signalRelease()
    {
        std::lock_guard<std::mutex> lock(mutex);
        releaseSignalled = true;
        condition.notify_all();
    }
    void waitRelease()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return releaseSignalled; });
    }
    // On the escrow thread: forks when asked to before the run lets go.
    void serveFork()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Release without a fork request happens when the run fails between starting this thread
        // and asking for the fork, for instance while building the argument list; the thread then
        // goes on without a child.
        condition.wait(lock, [this] { return releaseSignalled || forkRequested; });
        if (!forkRequested)
            return;
        // The lock is not held during the start. The run's thread does not touch the child
        // meanwhile, because it is waiting for forkDone, which is set under the lock together with
        // the fault.
        lock.unlock();
        const ContainedChild::Fault fault = child.start(forkLaunch, forkReadyTimeoutMs);
        lock.lock();
        forkFault = fault;
        forkDone = true;
        condition.notify_all();
    }
    // On the run's thread.
    ContainedChild::Fault forkOnEscrowThread(const ContainedChild::Launch &launch, int readyTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        forkLaunch = launch;
        forkReadyTimeoutMs = readyTimeoutMs;
        forkRequested = true;
        condition.notify_all();
        // Waits without a time limit of its own; the request's timeout is passed to the child's
        // start instead.
        condition.wait(lock, [this] { return forkDone; });
        return forkFault;
    }
};

class EscrowRegistry
{
public:
    static EscrowRegistry &instance()
    {
        // Never destroyed: a detached escrow thread may still release its slot while the process
        // exits, and a destroyed registry would drop the state a second time.
        static EscrowRegistry *const registry = new EscrowRegistry;
        return *registry;
    }
    // Stores a shared reference, which keeps the state alive after the run has returned. False
    // means that all slots are taken, and the state's slot number then stays -1.
    bool take(const std::shared_ptr<State> &state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < escrowSlots; ++i) {
            if (!m_slots[std::size_t(i)]) {
                m_slots[std::size_t(i)] = state;
                state->escrowSlot = i;
                return true;
            }
        }
        return false;
    }
    bool release(const std::shared_ptr<State> &state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clears the slot only if it still holds this very state, so a second release, or one
        // without a slot, returns false and leaves another run's state alone.
        if (state->escrowSlot < 0 || m_slots[std::size_t(state->escrowSlot)] != state)
            return false;
        m_slots[std::size_t(state->escrowSlot)].reset();
        return true;
    }

private:
    std::mutex m_mutex;
    std::array<std::shared_ptr<State>, escrowSlots> m_slots;
};

// Held by execute from admission to return, including the cleanup wait, so that concurrent callers
// are turned away and not queued.
std::mutex &runMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Accepts a null ticket, since an untracked run has none.
void setFailed(const std::shared_ptr<LifecycleTicket::State> &ticket)
{
    if (ticket)
        ticket->escrowFailed = true;
}

// Owns one reference to the state from start to end. The ticket is copied out first because its
// last flag is set after the state reference has been dropped.
void escrowThreadMain(std::shared_ptr<State> state)
{
    const std::shared_ptr<LifecycleTicket::State> ticket = state->ticketState;
    state->serveFork();
    state->waitRelease();
    // Settlement 1 means that the exit was already seen or that no child was started, so only a
    // pending cleanup has to wait here, this time beyond the run's five seconds.
    if (state->settlement == 2 && (!state->child.started() || !state->child.waitForExit())) {
        // The slot stays taken: the state with its child, leases and resources lives on.
        setFailed(ticket);
        if (ticket)
            ticket->escrowThreadExited = true;
        return;
    }
    // The order matters to ticket readers: pipes, child, lease and resources are dealt with before
    // the slot is released, and the released flag is set last. Whoever sees released therefore
    // knows that the state has already dropped its lease and resources.
    state->child.closeOutputs();
    state->child.reap();
    state->executableLease.reset();
    state->retainedResources.reset();
    if (EscrowRegistry::instance().release(state)) {
        if (ticket)
            ticket->released = true;
    } else {
        setFailed(ticket);
    }
    state.reset();
    if (ticket)
        ticket->escrowThreadExited = true;
}

// An empty predicate means never cancelled. An exception counts as a request to stop, and threw is
// only ever set, never cleared, so a later step can still report the callback failure.
bool invokeCancel(const std::function<bool()> &cancel, bool &threw)
{
    if (!cancel)
        return false;
    try {
        return cancel();
    } catch (...) {
        threw = true;
        return true;
    }
}

void end(Result &result, Outcome outcome, const char *code)
{
    result.outcome = outcome;
    result.code = QString::fromLatin1(code);
}

void endCancelled(Result &result, bool threw)
{
    end(result, Outcome::Cancelled, threw ? "owned_process_cancel_callback_failed" : "owned_process_cancelled");
}

// Settlement must be written before the signal, because the escrow thread reads it as soon as it
// wakes.
void markSettled(State &state)
{
    state.settlement = 1;
    state.signalRelease();
}

// Call only once the child has exited. A normal exit gives its status, and a SIGKILL after this
// code's own termination gives the matching termination code. Another signal gives 128 plus its
// number: a child that dies of signal 11 reports 139.
qint32 exitCodeOf(const State &state)
{
    const ContainedChild &child = state.child;
    if (child.exitedNormally())
        return child.exitStatus();
    if (state.terminationCode != 0 && child.exitSignal() == SIGKILL)
        return state.terminationCode;
    return 128 + child.exitSignal();
}

// Expects the caller to have set the outcome already, and keeps it if the exit is seen in time: a
// timeout stays a timeout with an exit code beside it. In both cases it settles the state and
// releases the escrow thread, so it must run at most once per state.
void terminateAndAwaitExit(State &state, Result &result, bool byJob)
{
    // A failed launch may leave no child at all; there is nothing to kill or await, and the escrow
    // thread can clean up at once.
    if (!state.child.started()) {
        markSettled(state);
        return;
    }
    state.terminationCode = byJob ? jobTerminationExitCode : processTerminationExitCode;
    if (!terminationDisabled)
        byJob ? state.child.killGroup() : state.child.killProcess();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < cleanupWaitMs) {
        if (state.child.hasExited() == 1) {
            result.exited = true;
            result.exitCodeKnown = true;
            result.exitCode = exitCodeOf(state);
            markSettled(state);
            return;
        }
        // The process descriptor becomes readable when the child exits, so this wakes early
        // instead of sleeping through the full pass.
        pollfd wait{state.child.pidDescriptor(), POLLIN, 0};
        ::poll(&wait, 1, passMs);
    }
    // Replaces the earlier outcome and code, so a cancelled run whose child does not go away
    // reports CleanupPending and not Cancelled. The escrow thread takes over the wait.
    end(result, Outcome::CleanupPending, "owned_process_cleanup_pending");
    result.cleanupPending = true;
    state.settlement = 2;
    state.signalRelease();
}

// 0 read or nothing waiting, 1 ended, 2 over the cap, 3 failed.
int drainPipe(int fd, QByteArray &buffer, qint64 cap)
{
    // Asks how much is waiting before reading, so that the read has data to return and does not
    // block the loop that watches the clock and the cancel predicate.
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0 || available < 0)
        return 3;
    if (available == 0) {
        pollfd probe{fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) < 0)
            return 3;
        if (probe.revents & POLLNVAL)
            return 3;
        // Nothing waiting and no writer left: the child's end is closed.
        return (probe.revents & (POLLHUP | POLLERR)) ? 1 : 0;
    }
    // Compares before reading, so the buffer never grows past the cap. With a cap of 1048576 and
    // 1048000 bytes held, 576 more are accepted but 577 waiting bytes give 2 and none of them is
    // read. Filling the cap exactly is allowed.
    if (qint64(available) > cap - qint64(buffer.size()))
        return 2;
    // Takes at most 64 KiB per call, so one busy stream cannot keep the loop from the other
    // stream, the clock or the cancel predicate; the rest waits for the next pass.
    const qint64 want = qMin<qint64>(available, readPiece);
    const int before = buffer.size();
    // Grows the buffer to read straight into it, then cuts it back to the bytes received, or to
    // its old size on failure, so no filler bytes stay behind.
    buffer.resize(before + int(want));
    const ssize_t got = ::read(fd, buffer.data() + before, size_t(want));
    if (got <= 0) {
        buffer.resize(before);
        return 3;
    }
    buffer.resize(before + int(got));
    return 0;
}

bool validRequest(const Request &request)
{
    // Lower-case hex only, because the digest is later compared as plain text.
    static const QRegularExpression digest(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    // The stderr bound is checked against what stdout leaves over, which keeps the sum within 64
    // MiB without adding two large numbers. A stdout limit of the full 67108864 is refused, since
    // stderr needs at least one byte.
    return request.retainedResources && request.timeoutMs >= 1 && request.timeoutMs <= 3600000
           && request.maxStdoutBytes >= 1 && request.maxStdoutBytes <= outputCapTotal
           && request.maxStderrBytes >= 1 && request.maxStderrBytes <= outputCapTotal - request.maxStdoutBytes
           && digest.match(request.expectedExecutableSha256).hasMatch() && request.executablePath.size() >= 4
           && request.executablePath.size() <= 32759 && !request.executablePath.contains(QChar(0))
           && request.arguments.size() <= 4096;
}

// Reports through result, and leaves by one of two routes. Before the escrow thread exists it may
// simply return; once it exists, each exit has to settle the state, or that thread would wait
// forever.
void execute(const Request &request, const std::function<bool()> &cancel,
             const std::shared_ptr<LifecycleTicket::State> &ticket, Result &result)
{
    // The call blocks for as long as the child runs, which would freeze the event loop. Without an
    // application object there is no such thread to protect and the test is skipped.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (QThread::currentThread() == app->thread())
            return end(result, Outcome::RequestInvalid, "owned_process_worker_required");
    }
    std::unique_lock<std::mutex> admission(runMutex(), std::try_to_lock);
    if (!admission.owns_lock())
        return end(result, Outcome::Busy, "owned_process_busy");
    if (!validRequest(request))
        return end(result, Outcome::RequestInvalid, "owned_process_invalid_request");
    for (const QString &argument : request.arguments) {
        if (argument.size() > commandBound || argument.contains(QChar(0)))
            return end(result, Outcome::RequestInvalid, "owned_process_invalid_argument");
    }
    try {
        // Measures the quoted command line without building it: an eight-character path counts 10,
        // and a following argument -i adds a space and 4, which makes 15. The child itself
        // receives the arguments unquoted.
        qint64 length = quoteCommandLineArgument(QDir::toNativeSeparators(request.executablePath)).size();
        // With arguments present, the first pass of the loop below catches an overlong path as
        // well.
        if (request.arguments.isEmpty() && length > commandBound)
            return end(result, Outcome::RequestInvalid, "owned_process_command_bound");
        for (const QString &argument : request.arguments) {
            length += 1 + quoteCommandLineArgument(argument).size();
            if (length > commandBound)
                return end(result, Outcome::RequestInvalid, "owned_process_command_bound");
        }
    } catch (const std::bad_alloc &) {
        return end(result, Outcome::Unavailable, "owned_process_command_allocation_failed");
    }
    bool threw = false;
    if (invokeCancel(cancel, threw))
        return endCancelled(result, threw);

    auto state = std::make_shared<State>();
    // Shared with the state so that the caller's resources outlive this call if the child does.
    state->retainedResources = request.retainedResources;
    state->ticketState = ticket;
    bool cancelSeen = false;
    bool escrowStarted = false;
    bool inGroup = false;
    try {
        LockedEvidenceFile executable(request.executablePath, executableBound);
        // Hashing a large executable takes time, so it polls the predicate too. cancelSeen lets
        // the handler below report an exception raised after a stop as a cancellation and not as a
        // private failure.
        const QString digest = executable.sha256Hex([&]() {
            const bool stop = invokeCancel(cancel, threw);
            cancelSeen = cancelSeen || stop;
            return stop;
        });
        if (digest != request.expectedExecutableSha256)
            return end(result, Outcome::Unavailable, "owned_process_executable_hash_mismatch");
        // The lease belongs to the state and not to this function, so it lasts until the escrow
        // thread drops it, even after the local file object is gone.
        state->executableLease = executable.holdLease();

        // The slot is taken before the thread starts, so the registry already holds the state when
        // that thread comes to release it.
        if (!EscrowRegistry::instance().take(state))
            return end(result, Outcome::Busy, "owned_process_escrow_unavailable");
        try {
            std::thread(escrowThreadMain, state).detach();
        } catch (const std::system_error &) {
            if (!EscrowRegistry::instance().release(state))
                setFailed(ticket);
            return end(result, Outcome::Unavailable, "owned_process_escrow_thread_failed");
        }
        // From here on the escrow thread owns the cleanup, and the handler must settle the state
        // instead of releasing the slot itself.
        escrowStarted = true;
        if (ticket)
            ticket->escrowThreadStarted = true;

        ContainedChild::Launch launch;
        // The launch gets the descriptor of the leased file whose hash was checked; the path only
        // supplies argument zero and the working directory.
        launch.executableDescriptor = state->executableLease->descriptor();
        launch.workingDirectory = QFile::encodeName(QFileInfo(request.executablePath).absolutePath());
        launch.arguments << QFile::encodeName(request.executablePath);
        for (const QString &argument : request.arguments)
            launch.arguments << argument.toUtf8();
        launch.dataLimit = dataLimitBytes;

        QElapsedTimer runClock;
        // Started before the fork, so the time spent launching counts against the request's
        // timeout.
        runClock.start();
        const ContainedChild::Fault started = state->forkOnEscrowThread(launch, request.timeoutMs);
        // Read even when the launch reports a fault, because a child may exist all the same and
        // then has to be ended.
        result.started = state->child.started();
        inGroup = result.started;
        if (started != ContainedChild::Fault::None) {
            if (started == ContainedChild::Fault::Limits)
                end(result, Outcome::ContainmentFailed, "owned_process_job_limits_failed");
            else if (started == ContainedChild::Fault::Pipes)
                end(result, Outcome::Unavailable, "owned_process_pipe_failed");
            else
                end(result, Outcome::Unavailable, "owned_process_create_failed");
            return terminateAndAwaitExit(*state, result, true);
        }
        // The checks from here to resume() come before the child is let go, so a failure among
        // them ends it with result.resumed still false.
        if (state->child.verify() != ContainedChild::Fault::None) {
            end(result, Outcome::ContainmentFailed, "owned_process_job_verification_failed");
            return terminateAndAwaitExit(*state, result, true);
        }
        executable.verifyIdentity();
        if (invokeCancel(cancel, threw)) {
            endCancelled(result, threw);
            return terminateAndAwaitExit(*state, result, true);
        }
        if (runClock.elapsed() >= request.timeoutMs) {
            end(result, Outcome::Timeout, "owned_process_timeout_before_resume");
            return terminateAndAwaitExit(*state, result, true);
        }
        const ContainedChild::Fault resumed = state->child.resume();
        if (resumed != ContainedChild::Fault::None) {
            end(result, Outcome::Unavailable,
                resumed == ContainedChild::Fault::Resume ? "owned_process_resume_failed" : "owned_process_create_failed");
            return terminateAndAwaitExit(*state, result, true);
        }
        result.resumed = true;

        bool stdoutEnded = false, stderrEnded = false;
        for (;;) {
            if (invokeCancel(cancel, threw)) {
                endCancelled(result, threw);
                return terminateAndAwaitExit(*state, result, true);
            }
            if (runClock.elapsed() >= request.timeoutMs) {
                end(result, Outcome::Timeout, "owned_process_timeout");
                return terminateAndAwaitExit(*state, result, true);
            }
            // Both pipes are drained on each pass, because a child blocked on a full stderr pipe
            // would never finish its stdout. An ended pipe is not asked again.
            const int out = stdoutEnded ? 1
                                        : drainPipe(state->child.stdoutDescriptor(), result.stdoutBytes,
                                                    request.maxStdoutBytes);
            const int err = stderrEnded ? 1
                                        : drainPipe(state->child.stderrDescriptor(), result.stderrBytes,
                                                    request.maxStderrBytes);
            stdoutEnded = out == 1;
            stderrEnded = err == 1;
            if (out == 2 || err == 2) {
                end(result, Outcome::OutputLimit, "owned_process_output_limit");
                return terminateAndAwaitExit(*state, result, true);
            }
            if (out == 3 || err == 3) {
                end(result, Outcome::PipeFailed, "owned_process_pipe_read_failed");
                return terminateAndAwaitExit(*state, result, true);
            }
            const int exited = state->child.hasExited();
            if (exited < 0) {
                end(result, Outcome::PipeFailed, "owned_process_wait_failed");
                return terminateAndAwaitExit(*state, result, true);
            }
            // Exit alone is not enough: output may still be waiting in the pipes, or a descendant
            // may hold a write end open. In that last case the loop goes on until the timeout or a
            // cancel.
            if (exited == 1 && stdoutEnded && stderrEnded)
                break;
            // Waits only on what is still open. An ended pipe or an exited child's descriptor
            // would be ready at once each time and turn the loop into a busy spin.
            pollfd waits[3];
            nfds_t count = 0;
            if (!stdoutEnded)
                waits[count++] = pollfd{state->child.stdoutDescriptor(), POLLIN, 0};
            if (!stderrEnded)
                waits[count++] = pollfd{state->child.stderrDescriptor(), POLLIN, 0};
            if (exited == 0)
                waits[count++] = pollfd{state->child.pidDescriptor(), POLLIN, 0};
            if (count > 0)
                ::poll(waits, count, passMs);
        }
        result.exited = true;
        result.exitCodeKnown = true;
        result.exitCode = exitCodeOf(*state);
        result.completed = true;
        end(result, Outcome::Completed, "owned_process_completed");
        // Runs before the state is settled, so that an exception here reaches the handler with
        // settlement still 0 and replaces the Completed outcome and code.
        executable.verifyIdentity();
        markSettled(*state);
    } catch (...) {
        if (cancelSeen || threw)
            endCancelled(result, threw);
        else
            end(result, Outcome::Unavailable, "owned_process_private_failure");
        if (escrowStarted) {
            // Settles only if no earlier step did. A started child is ended and awaited, and
            // without one the call just releases the escrow thread.
            if (state->settlement == 0)
                terminateAndAwaitExit(*state, result, inGroup);
        } else if (state->escrowSlot >= 0 && !EscrowRegistry::instance().release(state)) {
            setFailed(ticket);
        }
    }
}

} // namespace

// Reads the flags one after another, so the result is not a single instant. runReturned comes
// first because runTracked sets it last: once it is seen, escrowThreadStarted has its final value
// and returnedWithoutEscrow can be relied on.
LifecycleTicket::Status LifecycleTicket::status() const
{
    Status status;
    status.runReturned = m_state->runReturned;
    status.escrowThreadStarted = m_state->escrowThreadStarted;
    status.released = m_state->released;
    status.escrowThreadExited = status.escrowThreadStarted && m_state->escrowThreadExited;
    status.escrowFailed = m_state->escrowFailed;
    status.returnedWithoutEscrow = status.runReturned && !status.escrowThreadStarted && !status.escrowFailed;
    return status;
}

// Backslashes are held back until the next character shows what they mean. Before an ordinary
// character they are copied as they are; before a quote they are doubled and one more escapes the
// quote, so two become five. An empty argument yields just the two quotes.
QString quoteCommandLineArgument(const QString &argument)
{
    QString quoted(QLatin1Char('"'));
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted += QString(2 * backslashes + 1, QLatin1Char('\\'));
        } else {
            quoted += QString(backslashes, QLatin1Char('\\'));
        }
        quoted += c;
        backslashes = 0;
    }
    // Trailing backslashes are doubled, since a single one would escape the closing quote.
    quoted += QString(2 * backslashes, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

// Passes no ticket, so after a CleanupPending result the caller cannot follow the escrow thread's
// later progress.
Result run(const Request &request, const std::function<bool()> &cancel)
{
    Result result;
    execute(request, cancel, nullptr, result);
    return result;
}

TrackedResult runTracked(const Request &request, const std::function<bool()> &cancel)
{
    TrackedResult tracked;
    auto ticket = std::make_shared<LifecycleTicket>();
    tracked.ticket = ticket;
    try {
        // Fills the Result base of the tracked result, while the ticket shares its state with the
        // escrow thread and stays valid after this call.
        execute(request, cancel, ticket->state(), tracked);
    } catch (...) {
        // An exception that leaves execute, such as a failed allocation ahead of its try block,
        // becomes a code here instead of reaching the caller.
        ticket->state()->escrowFailed = true;
        tracked.code = QStringLiteral("owned_process_tracked_private_failure");
    }
    // Without an escrow thread nobody else would ever set released, and a caller waiting for it
    // would wait forever. It is set before runReturned so that a reader who sees the return sees
    // this too.
    if (!ticket->state()->escrowThreadStarted)
        ticket->state()->released = true;
    ticket->state()->runReturned = true;
    return tracked;
}

void setTerminationDisabledForTesting(bool disabled)
{
    terminationDisabled = disabled;
}

}

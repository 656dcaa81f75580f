/*
 * Moves one audio close from the owner thread to a worker and back through a shared State. start
 * begins the attempt and launches runWorker; the worker, or start itself when beginning or
 * launching fails, ends in publish, which raises workFinished. The poll timer sees that flag and
 * emits both signals on the owner thread. After delivery the state stays until releaseCompletion,
 * a later start or the destructor drops it, which keeps the completion and its leases alive
 * meanwhile.
 */
#include "audio/NativeAudioCloseJob.h"

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "evidence/RoomAudioSession.h"

#include <QJsonValue>
#include <QPointer>
#include <QThread>

#include <system_error>

NativeAudioCloseJob::NativeAudioCloseJob(QObject *parent)
    : QObject(parent)
{
    // Registering the type by name lets the completion pointer travel through queued signal
    // connections.
    qRegisterMetaType<NativeAudioCloseCompletionPtr>("NativeAudioCloseCompletionPtr");
    m_pollTimer.setInterval(40);
    m_pollTimer.setSingleShot(false);
    connect(&m_pollTimer, &QTimer::timeout, this, &NativeAudioCloseJob::pollTick);
}

NativeAudioCloseJob::~NativeAudioCloseJob()
{
    m_pollTimer.stop();
    // The flag must be raised before the join below, or the destructor would wait for the whole
    // close. Resetting m_state is possible first because the worker's lambda holds its own
    // reference.
    if (m_state)
        m_state->cancelRequested.store(true, std::memory_order_release);
    m_state.reset();
    joinWorker();
}

QJsonObject NativeAudioCloseJob::observationDocument(int sessionId)
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-audio-close-job-observation-1")},
                       {QStringLiteral("session_id"), sessionId},
                       {QStringLiteral("status"), QStringLiteral("unverified_attempt_outcome")},
                       {QStringLiteral("code"), QStringLiteral("audio_close_attempt_unavailable_preserve_files")},
                       {QStringLiteral("source_write_performed"), false},
                       {QStringLiteral("sample_time_verified"), false},
                       {QStringLiteral("speech_timing_verified"), false},
                       {QStringLiteral("shared_clock_verified"), false},
                       {QStringLiteral("professional_ready"), false}};
}

void NativeAudioCloseJob::setThreadStartForTesting(ThreadStart start)
{
    m_worker.setThreadStartForTesting(std::move(start));
}

void NativeAudioCloseJob::joinWorker()
{
    m_worker.join();
}

bool NativeAudioCloseJob::start(const NativeAudioCloseTicket &ticket)
{
    const int sessionId = positiveSessionId(ticket.session);
    // An active timer means a result is still undelivered, so a finished worker alone does not
    // permit a new start.
    if (QThread::currentThread() != thread() || m_pollTimer.isActive()
        || (m_state && !m_state->workFinished.load(std::memory_order_acquire)) || sessionId == 0
        || m_startedSessionIds.contains(sessionId))
        return false;

    // The previous close has been delivered; its worker has published and is at most returning.
    joinWorker();
    auto state = std::make_shared<State>(ticket);
    // Recorded before the attempt, so a session whose close fails to begin or launch is refused on
    // a second call too.
    m_startedSessionIds.insert(sessionId);
    m_state = state;

    try {
        beginAudioCloseAttempt(state->ticket, AudioCloseCancel());
    } catch (...) {
        // A close of an earlier run that was killed half-way ends now with its failed outcome.
        try {
            state->result = commitInterruptedAudioClose(state->ticket.root, state->ticket.session);
        } catch (...) {
            state->result = observationDocument(sessionId);
        }
        // Even an immediate failure is delivered by the poll, so no signal is emitted from inside
        // start and the caller sees true first.
        publish(*state);
        m_pollTimer.start();
        return true;
    }

    // The lambda copies the shared pointer, so the state outlives the job's own reference.
    std::function<void()> body = [state] { runWorker(state); };
    const bool started = m_worker.start(std::move(body));
    if (!started) {
        try {
            state->result = commitFailedAudioClose(state->ticket, QStringLiteral("thread_start_failed"));
        } catch (...) {
            state->result = observationDocument(sessionId);
        }
        publish(*state);
    }
    m_pollTimer.start();
    return true;
}

void NativeAudioCloseJob::runWorker(const std::shared_ptr<State> &state)
{
    // Nothing may leave the thread: every failure ends as a failed outcome or the observation document.
    try {
        const std::shared_ptr<State> own = state;
        const AudioCloseCancel isCancelled = [own] { return own->cancelRequested.load(std::memory_order_acquire); };
        try {
            state->result = runAudioClose(state->ticket, isCancelled, &state->evidenceLeases);
        } catch (...) {
            state->evidenceLeases.clear();
            // The reason comes from the flag, not from the exception: whatever failure arrives
            // after a cancel request is recorded as cancelled.
            const QString reason = state->cancelRequested.load(std::memory_order_acquire)
                ? QStringLiteral("cancelled")
                : QStringLiteral("verification_failed");
            try {
                state->result = commitFailedAudioClose(state->ticket, reason);
            } catch (...) {
                state->result =
                    observationDocument(positiveSessionId(state->ticket.session));
            }
        }
    } catch (...) {
        state->evidenceLeases.clear();
        state->result = observationDocument(positiveSessionId(state->ticket.session));
    }
    publish(*state);
}

void NativeAudioCloseJob::publish(State &state)
{
    auto completion = std::make_shared<NativeAudioCloseCompletion>();
    completion->result = state.result;
    completion->evidenceLeases = std::move(state.evidenceLeases);
    state.evidenceLeases.clear();
    state.completion = std::move(completion);
    // This release store must stay last. It pairs with the acquire loads on the owner thread,
    // which read the completion only after seeing true.
    state.workFinished.store(true, std::memory_order_release);
}

bool NativeAudioCloseJob::isRunning() const
{
    return m_pollTimer.isActive() || (m_state && !m_state->workFinished.load(std::memory_order_acquire));
}

void NativeAudioCloseJob::requestCancel()
{
    if (m_state)
        m_state->cancelRequested.store(true, std::memory_order_release);
}

void NativeAudioCloseJob::pollTick()
{
    if (!m_state || !m_state->workFinished.load(std::memory_order_acquire))
        return;
    // Stopped before emitting because start and releaseCompletion both refuse while the timer is
    // active, and a slot may call either.
    m_pollTimer.stop();
    const NativeAudioCloseCompletionPtr completion = m_state->completion;
    // A slot may delete the job during the first signal; the guarded pointer then suppresses the
    // second.
    QPointer<NativeAudioCloseJob> self(this);
    emit finishedWithEvidence(completion);
    if (self)
        emit finished(completion->result);
}

bool NativeAudioCloseJob::releaseCompletion(const NativeAudioCloseCompletionPtr &completion)
{
    // Comparing pointers keeps a completion of an earlier close from dropping the state of a later
    // one.
    if (QThread::currentThread() != thread() || m_pollTimer.isActive() || !m_state
        || !m_state->workFinished.load(std::memory_order_acquire) || !completion
        || completion.get() != m_state->completion.get())
        return false;
    m_state.reset();
    return true;
}

/*
 * Runs one prepare or export on a worker thread and hands its outcome to the owner thread. Each
 * start builds a fresh State that the job and the worker share by shared_ptr. The worker stores
 * the completion and then raises workFinished; the poll timer reads that flag before it touches
 * the completion, so the completion itself needs no lock. Cancelling travels the other way through
 * cancelRequested. A delivered state stays in the job until releaseCompletion drops it or the next
 * start replaces it.
 */
#include "audio/NativeAudioReviewJob.h"

#include "audio/VerifiedAudioExport.h"
#include "evidence/RoomAudioSession.h"

#include <QJsonValue>
#include <QThread>

NativeAudioReviewJob::NativeAudioReviewJob(QObject *parent)
    : QObject(parent)
{
    // A queued connection has to copy the completion pointer by its registered type name.
    qRegisterMetaType<NativeAudioReviewCompletionPtr>("NativeAudioReviewCompletionPtr");
    m_pollTimer.setInterval(40);
    m_pollTimer.setSingleShot(false);
    connect(&m_pollTimer, &QTimer::timeout, this, &NativeAudioReviewJob::pollTick);
}

NativeAudioReviewJob::~NativeAudioReviewJob()
{
    m_pollTimer.stop();
    // The cancel request has to come before the join, or the destructor would wait for the whole
    // operation. Dropping the job's reference is harmless to the worker, which holds its own.
    if (m_state)
        m_state->cancelRequested.store(true, std::memory_order_release);
    m_state.reset();
    joinWorker();
}

QJsonObject NativeAudioReviewJob::preparedResult()
{
    return QJsonObject{{QStringLiteral("operation"), QStringLiteral("prepare")},
                       {QStringLiteral("status"), QStringLiteral("prepared_verified_bytes_not_room_coverage")},
                       {QStringLiteral("success"), true},
                       {QStringLiteral("source_write_performed"), false},
                       {QStringLiteral("sample_time_verified"), false},
                       {QStringLiteral("speech_timing_verified"), false},
                       {QStringLiteral("shared_clock_verified"), false},
                       {QStringLiteral("professional_ready"), false}};
}

QJsonObject NativeAudioReviewJob::failureResult(Operation operation, bool cancelled)
{
    return QJsonObject{
        {QStringLiteral("operation"),
         operation == Operation::Export ? QStringLiteral("export") : QStringLiteral("prepare")},
        {QStringLiteral("status"), cancelled ? QStringLiteral("cancelled_preserve_partial_files")
                                             : QStringLiteral("audio_review_failed_preserve_files")},
        {QStringLiteral("success"), false},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("sample_time_verified"), false},
        {QStringLiteral("speech_timing_verified"), false},
        {QStringLiteral("shared_clock_verified"), false},
        {QStringLiteral("professional_ready"), false}};
}

void NativeAudioReviewJob::setThreadStartForTesting(ThreadStart start)
{
    m_worker.setThreadStartForTesting(std::move(start));
}

void NativeAudioReviewJob::joinWorker()
{
    m_worker.join();
}

bool NativeAudioReviewJob::startPrepare(const NativeAudioReviewSource &source)
{
    // The timer runs from launch until delivery, so an operation that has finished but was not yet
    // delivered still refuses a new start. A session id of 0 stands for a missing or unusable one.
    if (QThread::currentThread() != thread() || m_pollTimer.isActive()
        || (m_state && !m_state->workFinished.load(std::memory_order_acquire))
        || positiveSessionId(source.session) == 0)
        return false;

    auto state = std::make_shared<State>();
    state->operation = Operation::Prepare;
    state->source = source;
    return launch(state);
}

bool NativeAudioReviewJob::startExport(std::shared_ptr<const NativeAudioPreparedReview> review,
                                       const QString &destination, bool confirmed)
{
    // The same idle rule as for a prepare. The review is shared, not copied, so its leases stay
    // held while the export runs.
    if (QThread::currentThread() != thread() || m_pollTimer.isActive()
        || (m_state && !m_state->workFinished.load(std::memory_order_acquire)) || !confirmed || !review
        || !review->isValid() || destination.isEmpty())
        return false;

    auto state = std::make_shared<State>();
    state->operation = Operation::Export;
    state->review = std::move(review);
    state->destination = destination;
    return launch(state);
}

bool NativeAudioReviewJob::launch(const std::shared_ptr<State> &state)
{
    // The previous operation was delivered; its worker has published and is at most returning.
    joinWorker();
    m_state = state;

    // The lambda owns a reference to the state, so the worker can still publish into it after the
    // destructor has reset m_state.
    std::function<void()> body = [state] { runWorker(state); };
    const bool started = m_worker.start(std::move(body));
    // A thread that cannot start is published as an ordinary failure. The caller still gets true
    // here and learns of the failure from finished at the first poll.
    if (!started)
        publishFailure(*state);
    m_pollTimer.start();
    return true;
}

void NativeAudioReviewJob::runWorker(const std::shared_ptr<State> &state)
{
    // Nothing may leave the thread: every failure becomes the failure result.
    try {
        const std::shared_ptr<State> own = state;
        const AudioReviewCancel isCancelled = [own] { return own->cancelRequested.load(std::memory_order_acquire); };
        if (state->operation == Operation::Export) {
            QJsonObject result = exportVerifiedAudio(*state->review, state->destination, isCancelled);
            // Sets or replaces the operation name, so a result from the exporter carries the same
            // key as the prepared and failure results.
            result.insert(QStringLiteral("operation"), QStringLiteral("export"));
            publish(*state, result, state->review);
        } else {
            auto review = std::make_shared<const NativeAudioPreparedReview>(
                prepareAudioReview(state->source, isCancelled));
            publish(*state, preparedResult(), review);
        }
    } catch (...) {
        publishFailure(*state);
    }
}

void NativeAudioReviewJob::publish(State &state, const QJsonObject &result,
                                   const std::shared_ptr<const NativeAudioPreparedReview> &review)
{
    auto completion = std::make_shared<NativeAudioReviewCompletion>();
    completion->result = result;
    completion->review = review;
    // The completion must be in place before the release store below. The acquire load in pollTick
    // pairs with that store, which makes the completion visible to the owner thread.
    state.completion = std::move(completion);
    state.workFinished.store(true, std::memory_order_release);
}

void NativeAudioReviewJob::publishFailure(State &state)
{
    try {
        // The flag alone chooses the status: an unrelated read error after requestCancel is also
        // reported as cancelled. An operation that completes despite a late request is still
        // published as a success.
        publish(state, failureResult(state.operation, state.cancelRequested.load(std::memory_order_acquire)),
                nullptr);
    } catch (...) {
        // Out of memory even for the failure: the operation still ends, with no completion.
        state.completion.reset();
        // finished then carries a null pointer, which receivers must expect and releaseCompletion
        // refuses.
        state.workFinished.store(true, std::memory_order_release);
    }
}

bool NativeAudioReviewJob::isRunning() const
{
    return m_pollTimer.isActive() || (m_state && !m_state->workFinished.load(std::memory_order_acquire));
}

void NativeAudioReviewJob::requestCancel()
{
    // Only raises the flag. The operation ends when its worker next checks it, and its outcome
    // still arrives through finished.
    if (m_state)
        m_state->cancelRequested.store(true, std::memory_order_release);
}

void NativeAudioReviewJob::pollTick()
{
    if (!m_state || !m_state->workFinished.load(std::memory_order_acquire))
        return;
    // Stopped before the signal, because a slot may start the next operation or release this one,
    // and both are refused while the timer runs. The local pointer keeps the completion alive if
    // the slot drops m_state.
    m_pollTimer.stop();
    const NativeAudioReviewCompletionPtr completion = m_state->completion;
    emit finished(completion);
}

bool NativeAudioReviewJob::releaseCompletion(const NativeAudioReviewCompletionPtr &completion)
{
    // Compares the pointers, not the contents, so a completion of an earlier operation cannot drop
    // the current one.
    if (QThread::currentThread() != thread() || m_pollTimer.isActive() || !m_state
        || !m_state->workFinished.load(std::memory_order_acquire) || !completion
        || completion.get() != m_state->completion.get())
        return false;
    m_state.reset();
    return true;
}

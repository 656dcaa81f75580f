#pragma once

#include "audio/AudioWorkerThread.h"

#include "audio/NativeAudioPreparedReview.h"

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// What a finished review operation hands its caller: the result object and, after a successful
// prepare or export, the review (empty after any failure).
struct NativeAudioReviewCompletion
{
    QJsonObject result;
    std::shared_ptr<const NativeAudioPreparedReview> review;
};
using NativeAudioReviewCompletionPtr = std::shared_ptr<const NativeAudioReviewCompletion>;
Q_DECLARE_METATYPE(NativeAudioReviewCompletionPtr)

// Runs one prepare (the review binding) or one export (the verified copy) at a time on a worker
// thread of its own and delivers the outcome on the owner thread from a 40 ms poll. Operations may
// follow one another without limit. The worker is always joined, never left running: the
// destructor asks it to cancel and waits for it (both operations check often), so no worker
// outlives the job, the application or the leases it works on; nothing is delivered then.
class NativeAudioReviewJob : public QObject
{
    Q_OBJECT

public:
    enum class Operation { Prepare, Export };

    struct State
    {
        Operation operation = Operation::Prepare;
        NativeAudioReviewSource source;
        std::shared_ptr<const NativeAudioPreparedReview> review;
        QString destination;
        std::atomic<bool> cancelRequested{false};
        std::atomic<bool> workFinished{false};
        NativeAudioReviewCompletionPtr completion;
    };

    // Starts `body` on a new thread held in `thread`; answers false when no thread could be started.
    using ThreadStart = AudioWorkerThread::ThreadStart;

    explicit NativeAudioReviewJob(QObject *parent = nullptr);
    ~NativeAudioReviewJob() override;

    // False, with nothing changed, unless the job is idle or delivered and the source's
    // "session_id" is a whole JSON number of at least 1.
    bool startPrepare(const NativeAudioReviewSource &source);
    // False, with nothing changed, unless the job is idle or delivered, the export is confirmed,
    // the review is valid and the destination not empty.
    bool startExport(std::shared_ptr<const NativeAudioPreparedReview> review, const QString &destination,
                     bool confirmed);
    bool isRunning() const;
    void requestCancel();
    // Drops the delivered operation once its completion was taken; false for any other completion.
    bool releaseCompletion(const NativeAudioReviewCompletionPtr &completion);

    // The shipped job starts a std::thread.
    void setThreadStartForTesting(ThreadStart start);

    static QJsonObject preparedResult();
    static QJsonObject failureResult(Operation operation, bool cancelled);

signals:
    void finished(const NativeAudioReviewCompletionPtr &completion);

private:
    void pollTick();
    void joinWorker();
    bool launch(const std::shared_ptr<State> &state);
    static void runWorker(const std::shared_ptr<State> &state);
    static void publish(State &state, const QJsonObject &result,
                        const std::shared_ptr<const NativeAudioPreparedReview> &review);
    static void publishFailure(State &state);

    std::shared_ptr<State> m_state;
    QTimer m_pollTimer;
    AudioWorkerThread m_worker;
};

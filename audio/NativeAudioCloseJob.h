#pragma once

#include "audio/AudioWorkerThread.h"

#include "audio/AudioCloseFiles.h"
#include "audio/NativeAudioCloseTicket.h"

#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// What a finished close hands the window: the committed outcome (or the job observation document
// when none could be committed) and the leases that keep the verified files locked.
struct NativeAudioCloseCompletion
{
    QJsonObject result;
    AudioCloseLeases evidenceLeases;
};
using NativeAudioCloseCompletionPtr = std::shared_ptr<const NativeAudioCloseCompletion>;
Q_DECLARE_METATYPE(NativeAudioCloseCompletionPtr)

// Closes the room audio of one session at a time: begins the close on the owner thread, runs the
// close body on a worker thread of its own and delivers the outcome on the owner thread from a
// 40 ms poll. A job closes a session at most once in its life and never retries. When the
// session's close cannot begin because an earlier run of the program was killed inside it, the job
// ends that close with the failed outcome "interrupted_close" (commitInterruptedAudioClose) where
// the files prove the interruption, and delivers the observation document otherwise.
class NativeAudioCloseJob : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        explicit State(const NativeAudioCloseTicket &t) : ticket(t) {}
        NativeAudioCloseTicket ticket;
        std::atomic<bool> cancelRequested{false};
        std::atomic<bool> workFinished{false};
        QJsonObject result;
        AudioCloseLeases evidenceLeases;
        NativeAudioCloseCompletionPtr completion;
    };

    // Starts `body` on a new thread held in `thread`; answers false when no thread could be started.
    using ThreadStart = AudioWorkerThread::ThreadStart;

    explicit NativeAudioCloseJob(QObject *parent = nullptr);
    // Sets the cancel flag of a running close and waits for its worker, which stops at its next
    // check (or after the small writes that follow the result); emits nothing.
    ~NativeAudioCloseJob() override;

    bool start(const NativeAudioCloseTicket &ticket);
    bool isRunning() const;
    void requestCancel();
    bool releaseCompletion(const NativeAudioCloseCompletionPtr &completion);

    // The shipped job starts a std::thread.
    void setThreadStartForTesting(ThreadStart start);

    // The result delivered when no outcome could be committed.
    static QJsonObject observationDocument(int sessionId);

signals:
    void finishedWithEvidence(const NativeAudioCloseCompletionPtr &completion);
    void finished(const QJsonObject &result);

private:
    void pollTick();
    void joinWorker();
    static void publish(State &state);
    static void runWorker(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    QSet<int> m_startedSessionIds;
    QTimer m_pollTimer;
    AudioWorkerThread m_worker;
};

#pragma once

#include "evidence/EvidenceWorkerThread.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

// Closes the camera side of a prepared session off the GUI thread: records the intent of the
// attempt, waits for the camera helper's recording receipt, then preserves and seals the candidate
// files or records why it could not, and hands the outcome back through `finished` from a 40 ms
// poll on the owner thread. One job attempts a session id at most once and never retries.
//
// The worker is joinable: a start after a delivered close joins the finished worker, and the
// destructor sets the cancel flag and joins (a worker still waiting commits "cancelled"; one past
// its host result commits what it preserved), emitting nothing.
class NativeCameraCloseJob : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        QString folder;
        QJsonObject receipt;
        QJsonObject closeRequest;
        int timeoutMs = 0;
        int sessionId = 0;
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
        QMutex mutex;
        QJsonObject result;
    };

    explicit NativeCameraCloseJob(QObject *parent = nullptr);
    ~NativeCameraCloseJob() override;

    bool start(const QString &folder, const QJsonObject &receipt, const QJsonObject &closeRequest, int timeoutMs);
    bool isRunning() const;
    void requestCancel();
    QJsonObject result() const;

    // The shipped job starts a std::thread.
    void setThreadStartForTesting(EvidenceWorkerThread::ThreadStart start);

    // The helper's recording receipt is accepted for the session: a strict JSON object of at most
    // 65,536 bytes (integers under "session_id", "frames_recorded", "host_clock_rows") with the
    // session id, the contract and "verified". Never throws.
    static bool acceptsRecordingReceipt(const QByteArray &bytes, int sessionId);
    // The result when no attempt outcome could be obtained.
    static QJsonObject observationRecord(const QJsonValue &sessionId);

signals:
    void finished(const QJsonObject &result);

private:
    void finishCheck();
    static void runWorker(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    QSet<int> m_startedSessionIds;
    QTimer m_pollTimer;
    EvidenceWorkerThread m_worker;
};

/*
 * Runs one camera close attempt at a time on a worker thread and reports its result on the owner's
 * thread. An accepted start creates a fresh State shared by job and worker; the worker waits for
 * the helper's receipt file, then finishes or fails the attempt and stores the result. It emits
 * nothing itself: it sets an atomic flag, which a timer on the owner's side polls before emitting
 * the signal. Cancelling also goes through a flag in State, so neither side touches the other
 * directly.
 */
#include "camera/evidence/NativeCameraCloseJob.h"

#include "camera/evidence/CameraCloseAttempt.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/StrictEvidenceJson.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonValue>
#include <QMutexLocker>
#include <QThread>

#include <chrono>
#include <cmath>
#include <thread>

NativeCameraCloseJob::NativeCameraCloseJob(QObject *parent)
    : QObject(parent)
{
    m_pollTimer.setInterval(40);
    connect(&m_pollTimer, &QTimer::timeout, this, &NativeCameraCloseJob::finishCheck);
}

NativeCameraCloseJob::~NativeCameraCloseJob()
{
    m_pollTimer.stop();
    // The flag must be set before the join, or the destructor could sit out the rest of the
    // receipt timeout. Dropping m_state is harmless to the worker, which owns a share of its own.
    if (m_state)
        m_state->cancel.store(true);
    m_state.reset();
    m_worker.join();
}

void NativeCameraCloseJob::setThreadStartForTesting(EvidenceWorkerThread::ThreadStart start)
{
    m_worker.setThreadStartForTesting(std::move(start));
}

QJsonObject NativeCameraCloseJob::observationRecord(const QJsonValue &sessionId)
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-camera-close-job-observation-1")},
                       {QStringLiteral("status"), QStringLiteral("unverified_attempt_outcome")},
                       {QStringLiteral("session_id"), sessionId},
                       {QStringLiteral("code"), QStringLiteral("camera_close_attempt_unavailable_preserve_files")},
                       {QStringLiteral("source_write_performed"), false},
                       {QStringLiteral("shared_clock_verified"), false},
                       {QStringLiteral("professional_ready"), false}};
}

bool NativeCameraCloseJob::acceptsRecordingReceipt(const QByteArray &bytes, int sessionId)
{
    try {
        // The size is tested first, so an oversized receipt is refused without being parsed.
        if (bytes.size() > CameraHelperOutputs::receiptBound)
            return false;
        const QJsonObject receipt = StrictEvidenceJson::parseObject(
            bytes, false,
            {QStringLiteral("session_id"), QStringLiteral("frames_recorded"), QStringLiteral("host_clock_rows")});
        return receipt.value(QLatin1String("session_id")) == QJsonValue(sessionId)
            && receipt.value(QLatin1String("contract")) == QJsonValue(CameraHelperOutputs::receiptContract())
            && receipt.value(QLatin1String("state")) == QJsonValue(QStringLiteral("verified"));
    } catch (...) {
        return false;
    }
}

bool NativeCameraCloseJob::start(const QString &folder, const QJsonObject &receipt, const QJsonObject &closeRequest,
                                 int timeoutMs)
{
    const QJsonValue session = receipt.value(QLatin1String("session_id"));
    // An active timer means that a result is still undelivered, even if the worker is done;
    // starting then would replace the State before its result was emitted.
    if (QThread::currentThread() != thread() || m_pollTimer.isActive() || (m_state && !m_state->finished.load())
        || !session.isDouble())
        return false;
    const double number = session.toDouble();
    // Only whole numbers that fit a positive int pass: 7.5 fails the floor test, 2147483648 the
    // upper limit.
    if (!std::isfinite(number) || number < 1.0 || number > 2147483647.0 || std::floor(number) != number)
        return false;
    const int sessionId = int(number);
    if (m_startedSessionIds.contains(sessionId) || timeoutMs < 1 || timeoutMs > 60000)
        return false;

    // A new State for each start keeps the cancel flag and the result of an earlier session out of
    // this one.
    auto state = std::make_shared<State>();
    state->folder = folder;
    state->receipt = receipt;
    state->closeRequest = closeRequest;
    state->timeoutMs = timeoutMs;
    state->sessionId = sessionId;
    // The previous worker has delivered; start() joins it before the next thread begins.
    if (!m_worker.start([state] { runWorker(state); }))
        return false;
    // State and session id are stored only once the thread has started. After a failed start the
    // earlier result stays readable and the same id may be tried again.
    m_state = state;
    m_startedSessionIds.insert(sessionId);
    m_pollTimer.start();
    return true;
}

void NativeCameraCloseJob::runWorker(const std::shared_ptr<State> &state)
{
    QJsonObject result;
    try {
        // The intent is recorded before any waiting. The query passed here is empty, so the job's
        // cancel flag first takes effect in the loop below.
        beginCameraAttempt(state->folder, state->receipt, state->closeRequest, CameraAttemptCancelQuery());
        QElapsedTimer elapsed;
        elapsed.start();
        QString reason;
        // A failed camera clock sets the reason beforehand, which skips the wait for a receipt
        // altogether.
        if (state->closeRequest.value(QLatin1String("camera_clock_failed")) == QJsonValue(true))
            reason = QStringLiteral("helper_failed");
        const QString receiptPath = QDir(state->folder).filePath(
            CameraHelperOutputs::mediaFolderName(state->sessionId) + QLatin1Char('/')
            + CameraHelperOutputs::receiptName(state->sessionId));
        bool accepted = false;
        while (!accepted && reason.isEmpty()) {
            // Tested before the timeout, so a job that is both cancelled and out of time is
            // recorded as "cancelled".
            if (state->cancel.load()) {
                reason = QStringLiteral("cancelled");
                break;
            }
            if (elapsed.elapsed() >= state->timeoutMs) {
                reason = QStringLiteral("helper_timeout");
                break;
            }
            try {
                QByteArray bytes;
                bool read = false;
                try {
                    LockedEvidenceFile file(receiptPath, CameraHelperOutputs::receiptBound);
                    bytes = file.read(file.size());
                    read = bytes.size() == file.size();
                    // The identity is checked after the read, so bytes from a file that was
                    // replaced meanwhile are not used.
                    file.verifyIdentity();
                } catch (const LockedEvidenceFile::Error &) {
                    // Missing, still held by its writer, over the bound or replaced: not yet.
                    read = false;
                }
                if (read) {
                    // A receipt that was read in full is judged once: if it is not accepted, the
                    // wait ends instead of trying again.
                    if (acceptsRecordingReceipt(bytes, state->sessionId))
                        accepted = true;
                    else
                        reason = QStringLiteral("helper_failed");
                }
            } catch (...) {
                reason = QStringLiteral("helper_failed");
            }
            // The pause applies only while nothing is decided. Because the clock is read once per
            // round, the wait can overrun timeoutMs by a pause and a read attempt.
            if (!accepted && reason.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!reason.isEmpty()) {
            result = failCameraAttempt(state->folder, state->receipt, reason);
        } else {
            // The query holds its own share of State, so the flag stays valid for as long as the
            // query exists.
            const std::shared_ptr<State> own = state;
            result = finishCameraAttempt(state->folder, state->receipt, [own] { return own->cancel.load(); });
        }
    } catch (...) {
        // Reached when beginning, failing or finishing the attempt throws; the caller still gets a
        // result, one that claims no outcome.
        result = observationRecord(state->receipt.value(QLatin1String("session_id")));
    }
    {
        QMutexLocker lock(&state->mutex);
        state->result = result;
    }
    // Set after the result is stored, so whoever sees the flag as true also finds the result.
    state->finished.store(true);
}

void NativeCameraCloseJob::finishCheck()
{
    if (!m_state || !m_state->finished.load())
        return;
    // Stopping the timer first makes this the only delivery and leaves the job free, so a slot may
    // call start() again.
    m_pollTimer.stop();
    QJsonObject copy;
    {
        QMutexLocker lock(&m_state->mutex);
        copy = m_state->result;
    }
    // Emitted outside the lock: a slot that calls result() takes the same mutex, which is not
    // recursive.
    emit finished(copy);
}

bool NativeCameraCloseJob::isRunning() const
{
    // Stays true until finishCheck has stopped the timer, so a finished but undelivered job still
    // counts as running.
    return m_pollTimer.isActive() || (m_state && !m_state->finished.load());
}

void NativeCameraCloseJob::requestCancel()
{
    if (m_state)
        m_state->cancel.exchange(true);
}

QJsonObject NativeCameraCloseJob::result() const
{
    // The object is empty before the first start and also while a worker has yet to store its
    // result.
    if (!m_state)
        return QJsonObject();
    QMutexLocker lock(&m_state->mutex);
    return m_state->result;
}

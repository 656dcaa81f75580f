#pragma once

#include "next/recovery/native/RecoveryFilePrimitives.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace KestrilonNext {

enum class NativeRecoveryAction { Create = 0, Verify = 1, StageRestore = 2 };

// One native recovery operation per process: acquiring turns the process-wide integer from 0 to
// 1; the last reference to the reservation sets it back to 0.
class RecoveryReservation
{
public:
    static std::shared_ptr<RecoveryReservation> acquire();
    ~RecoveryReservation();
    RecoveryReservation(const RecoveryReservation &) = delete;
    RecoveryReservation &operator=(const RecoveryReservation &) = delete;
    static bool held();

private:
    RecoveryReservation() = default;
};

enum class RecoveryAuthorizationState : int { Idle = 0, Requested = 1, Granted = 2, Refused = 3, Checking = 4 };

// Shared by the dialog, the progress dialog, the poll timer and the worker. The result is stored
// under the mutex and 'finished' published with release order after it, so the GUI thread that
// sees finished (acquire) reads the whole result.
class NativeRecoveryOperation
{
public:
    explicit NativeRecoveryOperation(std::shared_ptr<RecoveryReservation> reservation);

    const RecoveryCancelFlag &cancelFlag() const { return m_cancel; }
    bool cancelled() const { return m_cancel->load(std::memory_order_acquire); }
    // Sets the cancel flag and wakes every waiter.
    void cancel();

    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    void finish(const QJsonObject &result);
    QJsonObject result() const;

    RecoveryAuthorizationState authorizationState() const
    {
        return RecoveryAuthorizationState(m_authorization.load(std::memory_order_acquire));
    }
    // GUI thread: takes a pending request (requested -> checking); false when there is none.
    bool takeAuthorizationRequest();
    // GUI thread: the answer to the request taken; wakes the worker.
    void answerAuthorization(bool granted);
    // Worker thread: the publication gate. Returns when granted; throws when refused or cancelled.
    void awaitOwnerAuthorization();

    void holdArchive(std::shared_ptr<LockedFile> archive);

private:
    std::shared_ptr<RecoveryReservation> m_reservation;
    RecoveryCancelFlag m_cancel;
    std::atomic_bool m_finished{false};
    std::atomic_int m_authorization{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QJsonObject m_result;
    std::shared_ptr<LockedFile> m_heldArchive;
};

// The worker body: runs the action's work and stores its result or {"error": text}; never throws.
void runNativeRecoveryWorker(const std::shared_ptr<NativeRecoveryOperation> &operation, NativeRecoveryAction action,
                             const QString &receiptPath, const QString &editionDatabasePath, const QString &examId,
                             const QString &archivePath, const QString &parentFolder, bool consent);

}

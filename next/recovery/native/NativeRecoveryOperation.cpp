/*
 * Carries one recovery action from start to result, with cancellation and owner authorization
 * passing between the worker and the GUI thread. The worker hands its gate to the create and
 * restore calls and calls it itself after a verify. The gate posts a request, then sleeps until
 * the GUI side has taken and answered it or a cancel arrives. Success and failure both end in
 * finish, which stores the result before the finished flag is raised. The operation's reference to
 * the reservation keeps the process-wide slot taken for as long as the operation lives.
 */
#include "next/recovery/native/NativeRecoveryOperation.h"

#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/NativeRecoveryCreation.h"

#include <chrono>

namespace KestrilonNext {

namespace {

std::atomic_int reservationState{0};

[[noreturn]] void failNativeRecoveryOperation(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

}

std::shared_ptr<RecoveryReservation> RecoveryReservation::acquire()
{
    // The exchange tests and takes the slot in one step, so of two simultaneous callers one gets
    // null. Plain new is used because make_shared cannot reach the private constructor.
    int expected = 0;
    if (!reservationState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        return nullptr;
    return std::shared_ptr<RecoveryReservation>(new RecoveryReservation);
}

RecoveryReservation::~RecoveryReservation()
{
    reservationState.store(0, std::memory_order_release);
}

bool RecoveryReservation::held()
{
    return reservationState.load(std::memory_order_acquire) != 0;
}

NativeRecoveryOperation::NativeRecoveryOperation(std::shared_ptr<RecoveryReservation> reservation)
    : m_reservation(std::move(reservation))
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

void NativeRecoveryOperation::cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so the flag cannot change between a waiter's check and its sleep,
        // which would lose the wake-up.
        m_cancel->store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

void NativeRecoveryOperation::finish(const QJsonObject &result)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        // Drops the operation's hold on the archive before finished becomes visible to the GUI
        // thread.
        m_heldArchive.reset();
    }
    m_finished.store(true, std::memory_order_release);
}

QJsonObject NativeRecoveryOperation::result() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

bool NativeRecoveryOperation::takeAuthorizationRequest()
{
    // Only Requested can become Checking, so a second poll while the first request is being
    // answered gets false and the owner is not asked twice.
    int expected = int(RecoveryAuthorizationState::Requested);
    return m_authorization.compare_exchange_strong(expected, int(RecoveryAuthorizationState::Checking),
                                                   std::memory_order_acq_rel);
}

void NativeRecoveryOperation::answerAuthorization(bool granted)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_authorization.store(int(granted ? RecoveryAuthorizationState::Granted : RecoveryAuthorizationState::Refused),
                              std::memory_order_release);
    }
    m_wake.notify_all();
}

void NativeRecoveryOperation::awaitOwnerAuthorization()
{
    throwIfRecoveryCancelled(m_cancel);
    m_authorization.store(int(RecoveryAuthorizationState::Requested), std::memory_order_release);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Cancellation is looked at before the answer, so it wins even when a grant has already
        // arrived.
        if (cancelled())
            failNativeRecoveryOperation(NativeRecoveryText::cancelled);
        const auto state = authorizationState();
        if (state == RecoveryAuthorizationState::Granted)
            return;
        if (state == RecoveryAuthorizationState::Refused)
            failNativeRecoveryOperation("Recovery owner authorization unavailable or changed");
        // The wait gives up the mutex, which lets answerAuthorization and cancel get in. The 25 ms
        // limit repeats the checks even without a notification.
        m_wake.wait_for(lock, std::chrono::milliseconds(25));
    }
}

void NativeRecoveryOperation::holdArchive(std::shared_ptr<LockedFile> archive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldArchive = std::move(archive);
}

void runNativeRecoveryWorker(const std::shared_ptr<NativeRecoveryOperation> &operation, NativeRecoveryAction action,
                             const QString &receiptPath, const QString &editionDatabasePath, const QString &examId,
                             const QString &archivePath, const QString &parentFolder, bool consent)
{
    QJsonObject result;
    try {
        throwIfRecoveryCancelled(operation->cancelFlag());
        const RecoveryPublicationGate gate = [operation] { operation->awaitOwnerAuthorization(); };
        switch (action) {
        case NativeRecoveryAction::Create:
            result = createNativeRecoveryArchive(receiptPath, editionDatabasePath, examId, archivePath, consent,
                                                 operation->cancelFlag(), gate);
            break;
        case NativeRecoveryAction::StageRestore:
            result = stageIsolatedNativeRecovery(archivePath, parentFolder, consent, operation->cancelFlag(), gate);
            break;
        case NativeRecoveryAction::Verify:
            // The archive is held from before verification until finish, so it stays held while
            // the owner is being asked.
            operation->holdArchive(std::make_shared<LockedFile>(archivePath, recoveryArchiveBound));
            result = verifyNativeRecoveryArchive(archivePath, operation->cancelFlag());
            gate();
            // A cancel can arrive after the gate has returned; this turns it into an error instead
            // of a manifest.
            throwIfRecoveryCancelled(operation->cancelFlag());
            break;
        }
    } catch (const std::exception &error) {
        result = QJsonObject{{QStringLiteral("error"), QString::fromUtf8(error.what())}};
    } catch (...) {
        result = QJsonObject{{QStringLiteral("error"), QStringLiteral("Recovery worker failed")}};
    }
    operation->finish(result);
}

}

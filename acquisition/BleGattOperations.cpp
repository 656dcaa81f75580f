/*
 * Runs the service and characteristic scans, single writes and reads, and pairing. The exported
 * calls copy their arguments, start the work in the background and let it reach the device through
 * retrieveService or retrieveCharacteristic. Scans deliver through queues in the shared State and
 * carry a generation number that ties them to the call that began them, while writes and reads
 * report through an OperationCompletion of their own. Pairing works on the list of known device
 * informations and passes the platform's requests to a registered confirmation.
 */
#include "acquisition/BleTransportState.h"

#include <QThread>

namespace BleTransport {
namespace detail {

namespace {

// Completion of one blocking write or read; shared with the operation so that it outlives an early return.
struct OperationCompletion {
    std::mutex mutex;
    std::condition_variable cv;
    // Both fields are guarded by mutex. result has a meaning only once done is true.
    bool done = false;
    bool result = false;
};

// Publishes the outcome of an operation. Setting both fields under the mutex means a waiter cannot
// miss the change; if nobody waits, the call has no further effect.
void complete(const std::shared_ptr<OperationCompletion>& completion, bool result)
{
    {
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->result = result;
        completion->done = true;
    }
    completion->cv.notify_all();
}

// The queue was emptied and marked unfinished by the caller before this runs. A newer scan (or a
// reset) changes the generation: this scan's record and end then belong to nobody and are dropped.
void scanServicesAsync(const QString& deviceId, std::uint64_t generation)
{
    State& s = state();
    try {
        // Looks for one fixed service UUID instead of listing all services, so a scan yields one
        // record or none.
        std::shared_ptr<BleAdapter::Service> service = retrieveService(deviceId, QString::fromUtf16(BleTransport::serviceUuid));
        if (service) {
            BleServiceRecord record{};
            copyText(record.uuid, 100, uuidText(service->uuid()));
            {
                std::lock_guard<std::mutex> lock(s.serviceMutex);
                // Tested under the same lock as the push, since ScanServices and ResetDevice raise
                // the number under it. Returning here also skips the end mark below, which would
                // otherwise end the newer scan.
                if (s.serviceScanGeneration != generation)
                    return;
                s.serviceQueue.push_back(record);
            }
            s.serviceCv.notify_one();
        }
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("ScanServicesAsync", e));
    } catch (...) {
        BLE_REPORT(QStringLiteral("ScanServicesAsync catch: unknown exception"));
    }
    {
        std::lock_guard<std::mutex> lock(s.serviceMutex);
        if (s.serviceScanGeneration != generation)
            return;
        // Reached after a failed lookup or an exception too, so that a reader learns of the end
        // even when no record was found.
        s.serviceScanFinished = true;
    }
    s.serviceCv.notify_one();
}

// Follows the same steps as scanServicesAsync with its own queue, mutex and generation: one fixed
// characteristic UUID, at most one record, and an end mark that is set only while the generation
// still matches.
void scanCharacteristicsAsync(const QString& deviceId, const QString& serviceUuid, std::uint64_t generation)
{
    State& s = state();
    try {
        std::shared_ptr<BleAdapter::Characteristic> characteristic =
            retrieveCharacteristic(deviceId, serviceUuid, QString::fromUtf16(BleTransport::characteristicUuid));
        if (characteristic) {
            BleCharacteristicRecord record{};
            copyText(record.uuid, 100, uuidText(characteristic->uuid()));
            // A constant text; the description is not read from the device.
            copyText(record.userDescription, 100, QStringLiteral("Tarnovelle data"));
            {
                std::lock_guard<std::mutex> lock(s.characteristicMutex);
                if (s.characteristicScanGeneration != generation)
                    return;
                s.characteristicQueue.push_back(record);
            }
            s.characteristicCv.notify_one();
        }
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("ScanCharacteristicsAsync", e));
    } catch (...) {
        BLE_REPORT(QStringLiteral("ScanCharacteristicsAsync catch: unknown exception"));
    }
    {
        std::lock_guard<std::mutex> lock(s.characteristicMutex);
        if (s.characteristicScanGeneration != generation)
            return;
        s.characteristicScanFinished = true;
    }
    s.characteristicCv.notify_one();
}

// Background part of SendData. The result turns true only when the platform reports success; a
// missing characteristic leaves it false, the lookup having reported the error.
void sendDataAsync(const BleDataRecord& record, const std::shared_ptr<OperationCompletion>& completion)
{
    bool result = false;
    const QString characteristicUuid = text(record.characteristicUuid);
    try {
        std::shared_ptr<BleAdapter::Characteristic> characteristic =
            retrieveCharacteristic(text(record.deviceId), text(record.serviceUuid), characteristicUuid);
        if (characteristic) {
            // Limits the length to the array, as size could hold up to 65535. A record with size
            // 600 writes its first 512 bytes.
            const int size = std::min<int>(record.size, static_cast<int>(sizeof(record.data)));
            const QByteArray value(reinterpret_cast<const char*>(record.data), size);
            const int status = characteristic->writeValue(value);
            if (status != BleAdapter::Success)
                BLE_REPORT(QString::asprintf("Error writing value to characteristic with uuid %s",
                                             characteristicUuid.toUtf8().constData()));
            else
                result = true;
        }
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("SendDataAsync", e));
    } catch (...) {
        BLE_REPORT(QStringLiteral("SendDataAsync catch: unknown exception"));
    }
    // Stands outside the try block so that failures get here too; without this call a blocked
    // caller would wait forever.
    complete(completion, result);
}

// Background part of ReadData, with the same lookup, error handling and completion as
// sendDataAsync.
void readDataAsync(const BleDataRecord& record, const std::shared_ptr<OperationCompletion>& completion)
{
    bool result = false;
    const QString characteristicUuid = text(record.characteristicUuid);
    try {
        std::shared_ptr<BleAdapter::Characteristic> characteristic =
            retrieveCharacteristic(text(record.deviceId), text(record.serviceUuid), characteristicUuid);
        if (characteristic) {
            const BleAdapter::Characteristic::ReadResult read = characteristic->readValue();
            if (read.status != BleAdapter::Success)
                BLE_REPORT(QString::asprintf("Error read value from characteristic with uuid %s [%d]",
                                             characteristicUuid.toUtf8().constData(), read.status));
            else
                result = true;
        }
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("ReadDataAsync", e));
    } catch (...) {
        BLE_REPORT(QStringLiteral("ReadDataAsync catch: unknown exception"));
    }
    complete(completion, result);
}

// Common frame of SendData and ReadData: copies the record, starts the operation and, if block is
// set, waits for its result. A null record gives false and starts nothing.
bool runValueOperation(const BleDataRecord* record, bool block,
                       void (*operation)(const BleDataRecord&, const std::shared_ptr<OperationCompletion>&))
{
    if (!record)
        return false;
    // The operation works on its own copy, because the caller may change or free the record as
    // soon as a call without block returns.
    auto copy = std::make_shared<BleDataRecord>(*record);
    auto completion = std::make_shared<OperationCompletion>();
    runDetached([copy, completion, operation] { operation(*copy, completion); });
    // Here false only means that no result is known yet; failures show up as reported errors.
    if (!block)
        return false;
    std::unique_lock<std::mutex> lock(completion->mutex);
    // The condition is tested before sleeping, so an operation that has already finished is not
    // missed. There is no time limit.
    completion->cv.wait(lock, [&] { return completion->done; });
    return completion->result;
}

}

// Handed to the platform by pairDevice to answer its requests. Only the three kinds listed are
// passed on. Other kinds, a missing confirmation and an exception all give false.
bool answerPairingRequest(int pairingKind, const QString& pin)
{
    if (pairingKind != BleAdapter::ConfirmOnly && pairingKind != BleAdapter::DisplayPin
        && pairingKind != BleAdapter::ConfirmPinMatch)
        return false;
    PairingConfirmation confirmation;
    {
        State& s = state();
        // The function is copied under the lock and called without it, so it may take its time, or
        // call setPairingConfirmation, without blocking on pairingMutex.
        std::lock_guard<std::mutex> lock(s.pairingMutex);
        confirmation = s.pairingConfirmation;
    }
    if (!confirmation)
        return false;
    try {
        return confirmation(pairingKind, pin);
    } catch (...) {
        return false;
    }
}

// Pairs a device already in the device information list; an unknown id gives false. A device that
// is already paired succeeds without a new attempt.
bool pairDevice(const QString& deviceId)
{
    std::shared_ptr<BleAdapter::DeviceInformation> information = findDeviceInformation(deviceId);
    if (!information)
        return false;
    if (information->isPaired())
        return true;
    // Makes up to pairingAttempts tries with a pause after each failed one, so a refused pairing
    // keeps the calling thread busy for at least all the pauses together.
    for (int attempt = 0; attempt < pairingAttempts; ++attempt) {
        const int status = information->pair(pairingKindsAll, 0, &answerPairingRequest);
        if (status == BleAdapter::Paired || status == BleAdapter::AlreadyPaired)
            return true;
        QThread::msleep(pairingPauseMs);
    }
    return false;
}

// Uses the status as an index, so the names must stay in the order of the status numbers. 3 gives
// "AlreadyPaired", while 20 gives "Code 20" and -1 gives "Code -1".
QString pairingStatusName(int status)
{
    static const char* const names[] = {"Paired",
                                        "NotReadyToPair",
                                        "NotPaired",
                                        "AlreadyPaired",
                                        "ConnectionRejected",
                                        "TooManyConnections",
                                        "HardwareFailure",
                                        "AuthenticationTimeout",
                                        "AuthenticationNotAllowed",
                                        "AuthenticationFailure",
                                        "NoSupportedProfiles",
                                        "ProtectionLevelCouldNotBeMet",
                                        "AccessDenied",
                                        "InvalidCeremonyData",
                                        "PairingCanceled",
                                        "OperationAlreadyInProgress",
                                        "RequiredHandlerNotRegistered",
                                        "RejectedByHandler",
                                        "RemoteDeviceHasAssociation",
                                        "Failed"};
    // The limit is the number of names above and has to change together with the table.
    if (status >= 0 && status < 20)
        return QString::fromLatin1(names[status]);
    return QStringLiteral("Code ") + QString::number(status);
}

}

// Replaces the function that answers pairing requests. After passing an empty one,
// answerPairingRequest returns false.
void setPairingConfirmation(PairingConfirmation confirmation)
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.pairingMutex);
    s.pairingConfirmation = std::move(confirmation);
}

// Adds an entry or replaces the one with the same id, so the list holds at most one entry per id
// and the lookups can stop at the first match. Null is ignored.
void addDeviceInformation(std::shared_ptr<BleAdapter::DeviceInformation> information)
{
    if (!information)
        return;
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.deviceInformationMutex);
    // Read before the loop, because information is moved from when it is stored.
    const QString id = information->id();
    for (auto& entry : s.deviceInformationList) {
        if (entry->id() == id) {
            entry = std::move(information);
            return;
        }
    }
    s.deviceInformationList.push_back(std::move(information));
}

// Passes the update to the entry with this id; updates for unknown ids are dropped.
void updateDeviceInformation(const BleAdapter::DeviceInformationUpdate& update)
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.deviceInformationMutex);
    for (auto& entry : s.deviceInformationList) {
        if (entry->id() == update.id) {
            entry->update(update);
            return;
        }
    }
}

void removeDeviceInformation(const QString& id)
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.deviceInformationMutex);
    auto& list = s.deviceInformationList;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e->id() == id; }), list.end());
}

void clearDeviceInformation()
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.deviceInformationMutex);
    s.deviceInformationList.clear();
}

// Returns null for an unknown id. The shared pointer keeps the entry alive after it leaves the
// list, so pairDevice can use it without holding the mutex.
std::shared_ptr<BleAdapter::DeviceInformation> findDeviceInformation(const QString& id)
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.deviceInformationMutex);
    for (const auto& entry : s.deviceInformationList) {
        if (entry->id() == id)
            return entry;
    }
    return nullptr;
}

}

using namespace BleTransport::detail;

void ScanServices(const char16_t* deviceId)
{
    // Before the work starts, so that a poll right after this call cannot see the previous scan's end.
    State& s = state();
    std::uint64_t generation;
    {
        // Emptying the queue, clearing the end mark and taking a new number form one step under
        // the lock, so an older scan cannot add its record or end in between. If that scan had
        // number 7, this one gets 8.
        std::lock_guard<std::mutex> lock(s.serviceMutex);
        s.serviceQueue.clear();
        s.serviceScanFinished = false;
        generation = ++s.serviceScanGeneration;
    }
    // Converted before the work starts, as the caller's pointer need not be valid once this call
    // has returned.
    const QString id = BleTransport::text(deviceId);
    runDetached([id, generation] { scanServicesAsync(id, generation); });
}

// Same order as ScanServices: first reset the queue and take a new generation, then start the work
// with its own copies of the texts.
void ScanCharacteristics(const char16_t* deviceId, const char16_t* serviceUuid)
{
    State& s = state();
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(s.characteristicMutex);
        s.characteristicQueue.clear();
        s.characteristicScanFinished = false;
        generation = ++s.characteristicScanGeneration;
    }
    const QString id = BleTransport::text(deviceId);
    const QString service = BleTransport::text(serviceUuid);
    runDetached([id, service, generation] { scanCharacteristicsAsync(id, service, generation); });
}

// The result is meaningful only with block set; without it the return value is false.
bool SendData(const BleDataRecord* record, bool block)
{
    return runValueOperation(record, block, &sendDataAsync);
}

bool ReadData(const BleDataRecord* record, bool block)
{
    return runValueOperation(record, block, &readDataAsync);
}

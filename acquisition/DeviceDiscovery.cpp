/*
 * Finds the acquisition devices that can be offered and turns the choice into a DeviceDescriptor.
 * Serial ports come from the port lister and Bluetooth LE devices from a timed scan; when there
 * are two or more candidates, the serial ones are probed by opening them and waiting for a packet.
 * The resulting selection keeps labels in one list but ports and Bluetooth ids in two others, so
 * serial candidates must come before Bluetooth ones from enumeration to resolveDeviceChoice.
 * Everything runs on the calling thread, and the probing and connecting loops process events
 * between short sleeps to keep the interface alive.
 */
#include "acquisition/DeviceDiscovery.h"

#include "acquisition/BleTransport.h"
#include "acquisition/DeviceEngine.h"
#include "acquisition/DeviceLink.h"
#include "app/DeviceSearchLog.h"
#include "evidence/InterfaceText.h"
#include "evidence/SentenceIsolates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <vector>

namespace {

QByteArray number(qsizetype value)
{
    return QByteArray::number(static_cast<qlonglong>(value));
}

struct ScannedDevice {
    QString id;
    QString name;
    int signalStrength = 0;
    bool connectable = false;
};

// Stops at the capacity when there is no terminating zero, so a completely filled record field is
// not read past its end.
QString upToZero(const char16_t* text, int capacity)
{
    int n = 0;
    while (n < capacity && text[n] != 0)
        ++n;
    return QString::fromUtf16(text, n);
}

}

DeviceDiscovery::DeviceDiscovery() : m_portLister(&enumerateComPorts) {}

void DeviceDiscovery::log(const QByteArray& text)
{
    deviceSearchLog(text.constData());
}

// Handlers of pending events run inside this call, so the loops using it can be interrupted by
// other interface code.
void DeviceDiscovery::processEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void DeviceDiscovery::pause(int ms)
{
    // A negative time would become a huge unsigned one in the cast.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// A label's index finds its device only if all serial candidates precede the Bluetooth ones,
// because the two kinds are split into separate lists here.
DeviceSelectionData DeviceDiscovery::deviceSelectionFrom(const QList<DeviceCandidate>& candidates)
{
    DeviceSelectionData selection;
    for (const DeviceCandidate& c : candidates) {
        selection.labels.append(c.label);
        if (!c.comPort.isEmpty())
            selection.comPorts.append(c.comPort);
        else
            selection.bleDeviceIds.append(c.bleDeviceId);
    }
    return selection;
}

// Narrows the candidates to those worth offering. Bluetooth candidates are passed on unprobed,
// having already been filtered by the scan; serial ones must answer a probe, unless the method
// falls back to the raw selection.
DeviceSelectionData DeviceDiscovery::CollectDeviceSelectionData(DiscoveryProgress* progress)
{
    log("CollectDeviceSelectionData entered");
    const QList<DeviceCandidate> candidates = enumerateDeviceCandidates();
    const DeviceSelectionData raw = deviceSelectionFrom(candidates);
    log("Total raw candidates: " + number(candidates.size()));
    // With one candidate or none there is nothing to narrow down, so the delay of a probe is
    // spared.
    if (candidates.size() < 2)
        return raw;

    QList<DeviceCandidate> confirmed;
    QList<DeviceCandidate> ble;
    QElapsedTimer started;
    started.start();
    int serialCount = 0;
    for (const DeviceCandidate& c : candidates) {
        if (c.bleDeviceId.isEmpty())
            ++serialCount;
    }
    // For example, 1000 ms per port with three ports and a minimum of 2000 ms gives 3000 ms; with
    // one port the minimum applies. The product is formed in 64 bits.
    const qint64 budget = std::max<qint64>(static_cast<qint64>(m_timing.probeBudgetPerPortMs) * serialCount,
                                           m_timing.minProbeBudgetMs);

    for (const DeviceCandidate& c : candidates) {
        if (!c.bleDeviceId.isEmpty()) {
            ble.append(c);
            continue;
        }
        // Checked only between probes, so one already running may overrun the budget. Running out
        // discards the confirmations so far and offers every candidate, since the unprobed ports
        // could still hold a device.
        if (started.elapsed() >= budget)
            return raw;
        if (progress) {
            // The port's path keeps its order inside a right-to-left sentence.
            progress->setLabelText(trInterface("Searching for Tarnovelle Devices...") + QLatin1Char('\n')
                                   + trInterface("Checking") + QLatin1Char(' ') + leftToRightValue(c.label));
            processEvents();
        }
        if (quickProbeDevice(c)) {
            confirmed.append(c);
            log("COM candidate confirmed");
            // The second confirmation ends the search: later ports stay unprobed, and Bluetooth
            // candidates are left out of this selection.
            if (confirmed.size() == 2)
                return deviceSelectionFrom(confirmed);
        }
        processEvents();
    }

    // Offering the unconfirmed ports still leaves a choice when no device answered in time.
    if (confirmed.isEmpty() && ble.isEmpty()) {
        log("No confirmed COM and no BLE candidates, returning raw selection");
        return raw;
    }
    if (confirmed.isEmpty()) {
        log("No confirmed COM, returning BLE-only selection");
        return deviceSelectionFrom(ble);
    }
    if (ble.isEmpty()) {
        log("Single confirmed COM candidate selected");
        return deviceSelectionFrom(confirmed);
    }
    // Appended after the serial candidates to keep the order that resolveDeviceChoice counts on.
    confirmed.append(ble);
    log("Returning mixed candidate list of size " + number(confirmed.size()));
    return deviceSelectionFrom(confirmed);
}

QList<DeviceCandidate> DeviceDiscovery::enumerateDeviceCandidates()
{
    QStringList ports;
    // A failing lister may have filled part of the list; that part is dropped. An unset lister
    // counts as no ports.
    if (!m_portLister || !m_portLister(ports))
        ports.clear();
    log("COM enumeration found " + number(ports.size()) + " ports");
    // Gives the same order at each search. The comparison is by character, so "/dev/ttyUSB10"
    // comes before "/dev/ttyUSB2".
    ports.sort(Qt::CaseSensitive);

    QList<DeviceCandidate> candidates;
    for (const QString& path : qAsConst(ports))
        candidates.append(DeviceCandidate{path, QString(), path});

    QStringList names;
    QStringList ids;
    scanBleDevices(names, ids);
    log("Raw candidate list includes " + number(ids.size()) + " BLE devices");
    for (int i = 0; i < ids.size() && i < names.size(); ++i)
        candidates.append(DeviceCandidate{QString(), ids.at(i), names.at(i)});
    return candidates;
}

// Merges the stream of partial updates into one entry per device and appends those that qualify to
// both lists, keeping names and ids at matching positions. A failure is only logged, so serial
// candidates remain available when Bluetooth does not work.
void DeviceDiscovery::scanBleDevices(QStringList& names, QStringList& ids)
{
    try {
        log("BLE scan started");
        StartDeviceScan();
        QElapsedTimer started;
        started.start();
        std::vector<ScannedDevice> devices;
        for (;;) {
            BleDeviceUpdate update{};
            const int answer = PollDevice(&update, false);
            if (answer == 2)
                break;
            if (answer == 0) {
                // Time is checked here for a quiet scan and again after each record, because a
                // steady stream of updates might never leave the queue empty.
                if (started.elapsed() > m_timing.bleScanMs) {
                    StopDeviceScan();
                    log("BLE scan stopped by timeout");
                    break;
                }
                pause(m_timing.bleEmptyPollSleepMs);
                continue;
            }
            const QString id = upToZero(update.id, 100);
            auto it = std::find_if(devices.begin(), devices.end(),
                                   [&](const ScannedDevice& d) { return d.id.compare(id, Qt::CaseInsensitive) == 0; });
            if (it == devices.end()) {
                devices.push_back(ScannedDevice{id, QString(), 0, false});
                // Adding an element can move the vector's storage, so the iterator is taken anew.
                it = devices.end() - 1;
            }
            // An update carries only some of the values; the flags keep fields it lacks from
            // overwriting what an earlier one delivered.
            if (update.nameUpdated)
                it->name = upToZero(update.name, 50);
            if (update.connectableUpdated)
                it->connectable = update.connectable;
            if (update.signalStrengthUpdated)
                it->signalStrength = update.signalStrength;
            if (started.elapsed() > m_timing.bleScanMs) {
                StopDeviceScan();
                log("BLE scan forced stop after processing loop timeout");
                break;
            }
        }
        log("BLE scan collected " + number(static_cast<qsizetype>(devices.size())) + " raw devices");
        for (const ScannedDevice& d : devices) {
            // Judged only after the scan, when the updates have been merged. A strength of 0 is
            // also the starting value, so a device whose strength was never reported is rejected.
            if (d.name.size() >= 2 && d.signalStrength != 0 && d.connectable) {
                names.append(d.name);
                ids.append(d.id);
                log("BLE candidate accepted");
            } else {
                log("BLE candidate rejected");
            }
        }
        log("BLE scan finished with " + number(ids.size()) + " accepted devices");
    } catch (...) {
        log("BLE scan threw an exception");
    }
}

// Opens the candidate, lets it settle, then waits for the first packet within a time window. That
// packet alone decides: a type code other than 1 or 5 answers false without waiting for another.
// Failures and exceptions also answer false, so one bad port does not stop the search.
bool DeviceDiscovery::quickProbeDevice(const DeviceCandidate& candidate)
{
    const bool ble = !candidate.bleDeviceId.isEmpty();
    try {
        if (ble)
            log("Quick probe start for BLE candidate");
        else
            log("Quick probe start for " + candidate.comPort.toUtf8());
        DeviceDescriptor descriptor;
        if (ble)
            descriptor.bleDeviceId = candidate.bleDeviceId;
        else
            descriptor.comPort = candidate.comPort;
        DeviceLink link(descriptor);
        if (!link.isOpen()) {
            log("Quick probe failed: device open returned not okay");
            return false;
        }
        QElapsedTimer settling;
        settling.start();
        const int settle = ble ? m_timing.bleSettleMs : m_timing.serialSettleMs;
        // No packets are read while settling; the probe window is timed separately and starts
        // afterwards.
        while (settling.elapsed() < settle) {
            processEvents();
            pause(m_timing.probeSleepMs);
        }
        QElapsedTimer window;
        window.start();
        const int windowMs = ble ? m_timing.bleProbeWindowMs : m_timing.serialProbeWindowMs;
        DevicePacket kind5{};
        DevicePacket kind4{};
        while (window.elapsed() < windowMs) {
            if (link.readPacket(kind5, kind4) > 0) {
                const int code = link.deviceTypeCode();
                log("Quick probe packet received, device type " + QByteArray::number(code));
                return code == 1 || code == 5;
            }
            // Checked after the read, so a lost link ends the probe at once instead of using up
            // the window.
            if (!link.isOpen()) {
                log("Quick probe aborted: device status invalid for kestrilon");
                return false;
            }
            processEvents();
            pause(m_timing.probeSleepMs);
        }
        log("Quick probe timed out");
        return false;
    } catch (...) {
        log("Quick probe threw an exception");
        return false;
    }
}

// A single device is taken without asking. An empty selection, several devices without a chooser,
// or a negative or too large index gives an empty descriptor.
DeviceDescriptor DeviceDiscovery::resolveDeviceChoice(const DeviceSelectionData& selection, DeviceChooser* chooser)
{
    try {
        int index = -1;
        if (selection.labels.size() == 1)
            index = 0;
        else if (selection.labels.size() >= 2 && chooser)
            index = chooser->chooseDevice(selection.labels);
        DeviceDescriptor descriptor;
        if (index >= 0) {
            // Indexes count the ports first. With two ports and one Bluetooth device, index 1 is
            // the second port and index 2 becomes 2 - 2 = 0, the first Bluetooth id.
            if (index < selection.comPorts.size())
                descriptor.comPort = selection.comPorts.at(index);
            else if (index - selection.comPorts.size() < selection.bleDeviceIds.size())
                descriptor.bleDeviceId = selection.bleDeviceIds.at(index - selection.comPorts.size());
        }
        if (descriptor.isSerial())
            log("User/device selection resolved to " + descriptor.comPort.toUtf8());
        else if (descriptor.isBle())
            log("User/device selection resolved to BLE device");
        else
            log("User/device selection returned no device");
        return descriptor;
    } catch (...) {
        log("Unhandled exception while resolving device descriptor");
        // Passed on, unlike in the scan and the probe, so the caller can tell a failure from a
        // choice of no device.
        throw;
    }
}

void DeviceDiscovery::showConnectingNotice(const DeviceEngine& engine, ConnectingNotice* notice)
{
    if (notice)
        notice->show();
    // Waits at most connectingPasses sleeps plus the time spent on events. The notice is hidden
    // whether or not the connection came about, so the caller must ask the engine for the outcome.
    for (int pass = 0; pass < m_timing.connectingPasses; ++pass) {
        if (engine.isConnected())
            break;
        processEvents();
        pause(m_timing.connectingSleepMs);
    }
    if (notice)
        notice->hide();
}

#pragma once

#include "acquisition/DeviceDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class DeviceEngine;

// One device offered at start-up: a serial port (named by its device path) or a Bluetooth LE device.
struct DeviceCandidate {
    QString comPort;     // empty for a Bluetooth LE candidate
    QString bleDeviceId; // empty for a serial candidate
    QString label;       // the device path, or the advertised name
};

// The candidates offered for the choice: every serial candidate comes before every Bluetooth LE one,
// so label i names comPorts[i] while i < comPorts.size(), else bleDeviceIds[i - comPorts.size()].
struct DeviceSelectionData {
    QStringList comPorts;
    QStringList labels;
    QStringList bleDeviceIds;
};

// Shows the search's progress (the start-up's progress dialog).
class DiscoveryProgress {
public:
    virtual ~DiscoveryProgress() = default;
    virtual void setLabelText(const QString& text) = 0;
};

// Asks the user to pick one of several devices (the device list); answers the label index or -1.
class DeviceChooser {
public:
    virtual ~DeviceChooser() = default;
    virtual int chooseDevice(const QStringList& labels) = 0;
};

// The "Connecting to the hardware ..." notice shown while the engine connects.
class ConnectingNotice {
public:
    virtual ~ConnectingNotice() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// Start-up device discovery: finds the serial ports and the advertising Bluetooth LE devices, probes
// the serial ports for a genuine frame, and picks the device. Runs on the GUI thread, processing
// pending events between its waits. Every step goes to the process-wide device-search log
// (deviceSearchLog: DeviceSearch.log in the data folder, registered by the start-up), each line with
// its time stamp and "\r\n".
class DeviceDiscovery {
public:
    struct Timing {
        int bleScanMs = 3000;
        int bleEmptyPollSleepMs = 25;
        int probeBudgetPerPortMs = 3200;
        int minProbeBudgetMs = 4000;
        int serialSettleMs = 600;
        int bleSettleMs = 150;
        int serialProbeWindowMs = 3200;
        int bleProbeWindowMs = 700;
        int probeSleepMs = 10;
        int connectingPasses = 20;
        int connectingSleepMs = 500;
    };
    using PortLister = std::function<bool(QStringList& ports)>;

    DeviceDiscovery();

    void setTiming(const Timing& timing) { m_timing = timing; }
    // Lists serial ports; enumerateComPorts unless replaced.
    void setPortLister(PortLister lister) { m_portLister = std::move(lister); }

    DeviceSelectionData CollectDeviceSelectionData(DiscoveryProgress* progress);
    QList<DeviceCandidate> enumerateDeviceCandidates();
    void scanBleDevices(QStringList& names, QStringList& ids);
    bool quickProbeDevice(const DeviceCandidate& candidate);
    static DeviceSelectionData deviceSelectionFrom(const QList<DeviceCandidate>& candidates);

    // The device of the selection: the only one, the chooser's pick among several (none without a
    // chooser), or no device.
    DeviceDescriptor resolveDeviceChoice(const DeviceSelectionData& selection, DeviceChooser* chooser);

    // Shows the notice until the engine is connected, for at most the configured passes.
    void showConnectingNotice(const DeviceEngine& engine, ConnectingNotice* notice);

private:
    void log(const QByteArray& text);
    void processEvents();
    void pause(int ms);

    Timing m_timing;
    PortLister m_portLister;
};

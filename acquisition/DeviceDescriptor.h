#pragma once

#include <QString>

// The acquisition device chosen at start-up. A serial device is named by its device path.
struct DeviceDescriptor {
    QString comPort;     // device path of the serial port ("/dev/ttyUSB0"); empty when not a serial device
    QString bleDeviceId; // Bluetooth LE address as twelve upper-case hexadecimal digits; empty when not BLE

    bool isSerial() const { return !comPort.isEmpty(); }
    bool isBle() const { return comPort.isEmpty() && !bleDeviceId.isEmpty(); }
    bool hasDevice() const { return isSerial() || isBle(); }
};

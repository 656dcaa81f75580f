#pragma once

#include <cstdint>

// Flat records of the Bluetooth LE transport. Texts are NUL-terminated UTF-16 inside fixed arrays;
// records are copied whole into and out of the transport's queues.

// One report about one advertising device.
struct BleDeviceUpdate {
    char16_t id[100];         // address as twelve upper-case hexadecimal digits
    bool connectable;
    std::uint8_t reserved0;
    bool connectableUpdated;
    bool signalStrengthUpdated;
    std::uint32_t reserved1;
    std::int32_t signalStrength; // dBm
    char16_t name[50];        // advertised local name, at most 49 characters
    bool nameUpdated;
};

// One GATT service found by a service scan.
struct BleServiceRecord {
    char16_t uuid[100];
};

// One GATT characteristic found by a characteristic scan.
struct BleCharacteristicRecord {
    char16_t uuid[100];
    char16_t userDescription[100];
};

// One characteristic value: a notification, or a value to write or read.
struct BleDataRecord {
    std::uint8_t data[512];
    std::uint16_t size;
    char16_t deviceId[256];
    char16_t serviceUuid[256];
    char16_t characteristicUuid[256];
};

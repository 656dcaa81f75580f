/*
 * Defines the interfaces' virtual destructors out of line, giving their vtables one home.
 */
#include "platform/BleAdapter.h"

BleAdapter::~BleAdapter() = default;
BleAdapter::Watcher::~Watcher() = default;
BleAdapter::Device::~Device() = default;
BleAdapter::Service::~Service() = default;
BleAdapter::Characteristic::~Characteristic() = default;
BleAdapter::DeviceInformation::~DeviceInformation() = default;

#pragma once

#include "platform/HidDeviceLayer.h"

// Inside the library only (the version script keeps it out of the exports).
namespace HidTap {

// The layer OpenHID searches; null goes back to hidapi's hidraw back end. For tests: set it
// while no handle is open.
void useDeviceLayer(Hid::DeviceLayer* layer);

// The debug texts, written to standard error when KESTRILON_HIDTAP_DEBUG is set.
extern const char pendingReadText[];
extern const char endOfEnumerationText[];

}

#pragma once

class LogFile;

// The process-wide device-search log. The start-up registers its DeviceSearch.log right after
// opening it and keeps the object alive for the rest of its road; null unregisters.
void registerDeviceSearchLog(LogFile* log);

// Time stamp, the text and "\r\n" into the registered log; nothing while none is registered.
void deviceSearchLog(const char* text);

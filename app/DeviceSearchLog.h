#pragma once

class LogFile;

// The process-wide device-search log. The start-up registers its DeviceSearch.log right after
// opening it and keeps the object alive for the rest of its road; null unregisters.
void registerDeviceSearchLog(LogFile* log);

// Time stamp, the text and "\r\n" into the registered log; nothing while none is registered.
// Any thread may write: a line is written whole, and never into a log being unregistered.
void deviceSearchLog(const char* text);
// The same; answers whether a log was registered to take the line.
[[nodiscard]] bool deviceSearchLogLine(const char* text);

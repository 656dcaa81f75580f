/*
 * Keeps one process-wide LogFile pointer, not owned here, and writes stamped lines through it;
 * registering and writing take the same mutex, so registerDeviceSearchLog(nullptr) returns only
 * after a line in progress is finished.
 */
#include "app/DeviceSearchLog.h"

#include "app/LogFile.h"

#include <mutex>

namespace {

std::mutex registeredMutex;
LogFile* registered = nullptr;

}

void registerDeviceSearchLog(LogFile* log)
{
    std::lock_guard<std::mutex> lock(registeredMutex);
    registered = log;
}

bool deviceSearchLogLine(const char* text)
{
    std::lock_guard<std::mutex> lock(registeredMutex);
    if (!registered)
        return false;
    registered->writeTimestamp();
    registered->write(text);
    registered->write("\r\n");
    return true;
}

void deviceSearchLog(const char* text)
{
    // A line without a registered log is dropped by design.
    static_cast<void>(deviceSearchLogLine(text));
}

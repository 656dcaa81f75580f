#include "app/DeviceSearchLog.h"

#include "app/LogFile.h"

#include <atomic>

namespace {

std::atomic<LogFile*> registered{nullptr};

}

void registerDeviceSearchLog(LogFile* log)
{
    registered.store(log);
}

void deviceSearchLog(const char* text)
{
    LogFile* log = registered.load();
    if (!log)
        return;
    log->writeTimestamp();
    log->write(text);
    log->write("\r\n");
}

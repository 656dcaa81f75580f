#pragma once

#include "acquisition/DeviceLogSink.h"
#include "app/LogFile.h"

#include <QString>

// The device-search log: "DeviceSearch.log" in the data folder, emptied when opened at every classic
// start. Start-up and device discovery write their steps to it, each line with its time stamp and
// "\r\n". A log that cannot be created records nothing.
class DeviceSearchLog final : public DeviceLogSink {
public:
    static constexpr const char* fileName = "DeviceSearch.log";

    explicit DeviceSearchLog(const QString& dataFolder);
    bool isOpen() const { return m_file.isOpen(); }

    // Time stamp, text, "\r\n".
    void line(const QByteArray& text);

    void writeTimestamp() override { m_file.writeTimestamp(); }
    void write(const QByteArray& text) override { m_file.write(text); }
    void writeInt(int value) override { m_file.writeInt(value); }

private:
    LogFile m_file;
};

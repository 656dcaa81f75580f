#pragma once

#include "acquisition/DeviceLogSink.h"

#include <QByteArray>
#include <QStringList>

#include <mutex>

// Keeps everything logged, with "<ts>" where a time stamp was written.
class RecordingLogSink : public DeviceLogSink {
public:
    void writeTimestamp() override;
    void write(const QByteArray& text) override;
    void writeInt(int value) override;

    QByteArray text() const;
    // Complete lines (ending "\n" or "\r\n"), without their line end.
    QStringList lines() const;
    int count(const QString& line) const;

private:
    mutable std::mutex m_mutex;
    QByteArray m_text;
};

#pragma once

#include <QByteArray>

// Where the device engine and the device discovery write their log lines. The classic log file
// (time stamp, raw text, decimal integers) satisfies it through LogFileSink.
class DeviceLogSink {
public:
    virtual ~DeviceLogSink() = default;
    virtual void writeTimestamp() = 0;
    virtual void write(const QByteArray& text) = 0;
    virtual void writeInt(int value) = 0;
};

// Adapts any log object offering writeTimestamp(), write(const char*) and writeInt(int).
template <typename Log>
class LogFileSink final : public DeviceLogSink {
public:
    explicit LogFileSink(Log& log) : m_log(log) {}
    void writeTimestamp() override { m_log.writeTimestamp(); }
    void write(const QByteArray& text) override { m_log.write(text.constData()); }
    void writeInt(int value) override { m_log.writeInt(value); }

private:
    Log& m_log;
};

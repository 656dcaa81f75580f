#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <string>

struct HrvRecord;

// A write-only plain text log, emptied when opened. Every writer does nothing while the file
// is closed (never opened, or the open failed): a log that cannot be created records nothing
// and reports nothing. Texts are written as their bytes up to the first NUL.
// One writer thread at a time; each writer issues a single write, so its bytes stay together.
class LogFile
{
public:
    static constexpr int closedHandle = -1;

    LogFile() = default;
    ~LogFile();
    LogFile(LogFile &&other) noexcept;
    LogFile &operator=(LogFile &&other) noexcept;
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Creates or empties the file. Refused (the log stays closed) when the path is a
    // symbolic link or not a regular file, or another open log holds the file.
    bool open(const QString &path);
    // The same for a file name inside the given folder (the data folder, for the classic logs).
    bool openInFolder(const QString &folder, const QString &fileName);
    void close();
    bool isOpen() const { return m_handle != closedHandle; }
    int handle() const { return m_handle; }

    // Local time as "dd/MM/yyyy HH:mm:ss " (24-hour clock, trailing blank).
    void writeTimestamp();
    void write(const char *text);
    void write(const QByteArray &text);
    void writeInt(std::int32_t value);
    void writeIntLine(std::int32_t value);
    void writeDouble(double value);
    void writeDoubleLine(double value);
    // "RR intervals : \r\n", one value per line ending "\r\n", then one more "\r\n".
    void writeRrIntervals(const QVector<double> &intervals);
    // "********* Start Stress|Clam at h:m:s.ms\n", the time elapsed since startTickMs.
    void writeSessionMarker(bool stress, std::uint32_t startTickMs);
    // The first 45 values of the record, separated by separator, without line end.
    void writeValueRecord(const HrvRecord &record, const char *separator);

    // Milliseconds of the monotonic tick counter, wrapping at 32 bits; the start tick of
    // writeSessionMarker.
    static std::uint32_t tickCountMs();

    // Handle-level writers.
    static void writeNumber(std::int32_t value, int handle);
    // %.3g in the C locale; "." appended when the text has none; "0" appended up to 5 chars.
    static void writeReal(double value, int handle);
    static QByteArray formatReal(double value);

private:
    int m_handle = closedHandle;
};

void writeUnsignedToHandle(std::uint32_t value, int handle);
void writeStringToHandle(const std::string &text, int handle);
void writeCStringToHandle(const char *text, int handle);
void writeLineEndToHandle(int handle);

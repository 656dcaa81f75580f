/*
 * Writes a plain text log straight to a file descriptor, without a buffer of its own. Opening
 * takes an exclusive lock before emptying the file, and the object owns the descriptor until it is
 * closed, moved from or destroyed. The writers format their values and pass the bytes down to
 * writeBytes, which ignores a closed handle. Real numbers are formatted in the C locale.
 */
#include "app/LogFile.h"

#include "app/HrvRecord.h"
#include "platform/MonotonicClock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A write may accept only part of the data, so the loop continues from where it stopped: if 4 of
// 10 bytes were taken, the next call offers the other 6. An interrupted call is repeated; after
// another error the rest is dropped silently.
void writeBytes(int handle, const char *data, std::size_t size)
{
    if (handle == LogFile::closedHandle)
        return;
    while (size > 0) {
        const ssize_t written = ::write(handle, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeUpToNul(int handle, const char *data, std::size_t size)
{
    // Without a NUL the whole size is written. The five bytes "ab", NUL, "cd" are cut to two.
    const void *nul = std::memchr(data, '\0', size);
    if (nul)
        size = static_cast<std::size_t>(static_cast<const char *>(nul) - data);
    writeBytes(handle, data, size);
}

// printf's %g follows LC_NUMERIC; log numbers never take a decimal comma.
locale_t cLocaleLogFile()
{
    // Created once and kept until the process ends, so formatting a number does not build a locale
    // each time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

LogFile::~LogFile()
{
    close();
}

LogFile::LogFile(LogFile &&other) noexcept
    : m_handle(other.m_handle)
{
    // The source gives up the descriptor; otherwise its destructor would close the file under the
    // new owner.
    other.m_handle = closedHandle;
}

LogFile &LogFile::operator=(LogFile &&other) noexcept
{
    // On self-assignment, close() would throw away the very handle that is to be kept.
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        other.m_handle = closedHandle;
    }
    return *this;
}

bool LogFile::open(const QString &path)
{
    // The previous file is closed first, so a failed open leaves the log closed rather than still
    // writing to the old file.
    close();
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO planted under the log's name from blocking the open.
    const int handle = ::open(native.constData(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    struct stat status;
    // The exclusive lock stands in for opening without sharing: a second writer of the same
    // log (another instance of the program) gets nothing rather than interleaved lines, and
    // the file is emptied only once the lock is held.
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)
        || ::flock(handle, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(handle, 0) != 0) {
        ::close(handle);
        return false;
    }
    // O_NONBLOCK was wanted only for the open itself; later writes use the normal blocking mode.
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags != -1)
        ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    // Stored only after the checks, the lock and the truncation succeeded, so an early return
    // never leaves a half-opened log behind.
    m_handle = handle;
    return true;
}

bool LogFile::openInFolder(const QString &folder, const QString &fileName)
{
    if (folder.isEmpty() || fileName.isEmpty())
        return false;
    return open(QDir(folder).filePath(fileName));
}

// The flock lock belongs to the open file and ends with its last descriptor, after which another
// log can take the file. Repeated calls do nothing.
void LogFile::close()
{
    if (m_handle != closedHandle) {
        ::close(m_handle);
        m_handle = closedHandle;
    }
}

void LogFile::writeTimestamp()
{
    if (!isOpen())
        return;
    const std::time_t now = std::time(nullptr);
    struct tm local;
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local))
        return;
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, so 2 and 124 print as 03 and 2024.
    const int length = std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d ",
                                     local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                                     local.tm_hour, local.tm_min, local.tm_sec);
    // snprintf returns the length it needed, so a value that reaches the buffer size means cut
    // text, which is not written.
    if (length > 0 && length < int(sizeof text))
        writeBytes(m_handle, text, static_cast<std::size_t>(length));
}

void LogFile::write(const char *text)
{
    if (text)
        writeCStringToHandle(text, m_handle);
}

void LogFile::write(const QByteArray &text)
{
    writeUpToNul(m_handle, text.constData(), static_cast<std::size_t>(text.size()));
}

void LogFile::writeInt(std::int32_t value)
{
    writeNumber(value, m_handle);
}

void LogFile::writeIntLine(std::int32_t value)
{
    // The line feed is joined to the number first, so both go out in one write.
    write(QByteArray::number(value) + '\n');
}

void LogFile::writeDouble(double value)
{
    writeReal(value, m_handle);
}

void LogFile::writeDoubleLine(double value)
{
    write(formatReal(value) + '\n');
}

void LogFile::writeRrIntervals(const QVector<double> &intervals)
{
    if (!isOpen())
        return;
    write("RR intervals : \r\n");
    for (double interval : intervals) {
        writeReal(interval, m_handle);
        writeLineEndToHandle(m_handle);
    }
    writeLineEndToHandle(m_handle);
}

void LogFile::writeSessionMarker(bool stress, std::uint32_t startTickMs)
{
    if (!isOpen())
        return;
    // Unsigned subtraction stays right across one wrap of the tick counter: a start at 4294967000
    // and a current tick of 704 give 1000 ms.
    const std::uint32_t elapsed = tickCountMs() - startTickMs;
    char text[96];
    // The fields are not padded with zeros, so 3723004 ms prints as 1:2:3.4. Hours are not reduced
    // to days.
    const int length = std::snprintf(
        text, sizeof text, "********* Start %s at %d:%d:%d.%d\n", stress ? "Stress" : "Clam",
        static_cast<int>(elapsed / 3600000u), static_cast<int>(elapsed / 60000u % 60u),
        static_cast<int>(elapsed / 1000u % 60u), static_cast<int>(elapsed % 1000u));
    if (length > 0 && length < int(sizeof text))
        writeBytes(m_handle, text, static_cast<std::size_t>(length));
}

// The time comes first without a separator and every later value is preceded by one, so the line
// has none at its end. The order is fixed: time, the twelve short values, the time domain fields,
// the two nn50 counts, then the frequency domain fields. A null separator runs the values
// together.
void LogFile::writeValueRecord(const HrvRecord &record, const char *separator)
{
    if (!isOpen())
        return;
    const char *sep = separator ? separator : "";
    writeUnsignedToHandle(static_cast<std::uint32_t>(record.time), m_handle);
    // The record holds v before p2; the line keeps the pulse table's order, p2 first.
    const std::uint16_t shorts[12] = {record.t1, record.t2, record.t3, record.t4,
                                      record.s,  record.p1, record.p2, record.v,
                                      record.hr, record.p1_d, record.p1_p, record.spo2};
    for (std::uint16_t value : shorts) {
        writeCStringToHandle(sep, m_handle);
        writeUnsignedToHandle(value, m_handle);
    }
    for (auto field : PulseStatistics::timeDomainFields) {
        writeCStringToHandle(sep, m_handle);
        writeReal(record.stats.*field, m_handle);
    }
    writeCStringToHandle(sep, m_handle);
    writeNumber(record.stats.nn50Epoch, m_handle);
    writeCStringToHandle(sep, m_handle);
    writeNumber(record.stats.nn50Total, m_handle);
    for (auto field : PulseStatistics::frequencyDomainFields) {
        writeCStringToHandle(sep, m_handle);
        writeReal(record.stats.*field, m_handle);
    }
}

std::uint32_t LogFile::tickCountMs()
{
    // The cast keeps the low 32 bits, so the count returns to 0 after about 49.7 days.
    return static_cast<std::uint32_t>(MonotonicClock::ticks() / 1000000u);
}

void LogFile::writeNumber(std::int32_t value, int handle)
{
    const QByteArray text = QByteArray::number(value);
    writeBytes(handle, text.constData(), static_cast<std::size_t>(text.size()));
}

// Gives three significant digits, then a point if there is none, then zeros up to five characters:
// 812 becomes "812.0", 0.5 becomes "0.500" and 12.345 becomes "12.30". Longer texts such as
// "1.23e+03" for 1234 stay as they are.
QByteArray LogFile::formatReal(double value)
{
    char text[64] = {};
    // uselocale changes the calling thread only, and the previous locale is put back right after
    // formatting, so other code on this thread keeps its own.
    const locale_t previous = uselocale(cLocaleLogFile());
    std::snprintf(text, sizeof text, "%.3g", value);
    uselocale(previous);
    QByteArray result(text);
    if (!result.contains('.'))
        result += '.';
    while (result.size() < 5)
        result += '0';
    return result;
}

void LogFile::writeReal(double value, int handle)
{
    const QByteArray text = formatReal(value);
    writeBytes(handle, text.constData(), static_cast<std::size_t>(text.size()));
}

void writeUnsignedToHandle(std::uint32_t value, int handle)
{
    const QByteArray text = QByteArray::number(value);
    writeBytes(handle, text.constData(), static_cast<std::size_t>(text.size()));
}

void writeStringToHandle(const std::string &text, int handle)
{
    // A std::string can hold NUL bytes inside, so it takes the same cut at the first one as the
    // QByteArray writer.
    writeUpToNul(handle, text.data(), text.size());
}

void writeCStringToHandle(const char *text, int handle)
{
    // The test protects strlen, which must not be given a null pointer.
    if (text)
        writeBytes(handle, text, std::strlen(text));
}

void writeLineEndToHandle(int handle)
{
    writeBytes(handle, "\r\n", 2);
}

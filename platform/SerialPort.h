#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QSerialPort;

// A serial port named by its device path, run at 115200 baud 8N1 without flow control.
// QSerialPort opens, locks (by the device's resolved name) and configures it, in exclusive use
// (TIOCEXCL); reads go straight to the descriptor through a
// buffer of the port's own, one wait and one read per burst of bytes. Reads never spin: when
// nothing is waiting they block on the descriptor for at most the given time. The wait is an
// edge-triggered epoll rather than a poll: asking the terminal whether input is waiting makes
// the reader wait for the kernel's input worker whenever that worker is still busy with the
// burst just read, one more sleep and wake-up for every other frame. Used by one thread at a
// time; create it on the thread that reads it.
class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and configures the port; a port that opens but cannot be configured is closed again.
    bool open(const QString& devicePath);
    void close();
    bool isOpen() const;

    // Up to maxCount bytes; waits at most waitMs for the first byte when none is waiting.
    // Returns the count read (0 when the wait ended without data) or -1 on an error.
    qint64 read(char* destination, qint64 maxCount, int waitMs);
    // Bytes already taken from the port and not yet read: a read of up to this many neither
    // waits nor makes a system call.
    qint64 buffered() const { return m_end - m_begin; }
    // The count written, or -1.
    qint64 write(const char* data, qint64 count);
    // Drops every byte received and not yet read (the port's queue and this object's buffer)
    // without waiting for more; false when the port is not open or has failed.
    bool discardInput();

    QString errorText() const;

    // Device paths of the serial ports the system knows, in the system's order.
    static QStringList availablePorts();

private:
    std::unique_ptr<QSerialPort> m_port;
    int m_fd = -1;
    int m_epoll = -1;
    // The last read filled the buffer, so the port may hold more than the next edge reports.
    bool m_mayHoldMore = false;
    bool m_failed = false;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_begin = 0;
    qint64 m_end = 0;
};

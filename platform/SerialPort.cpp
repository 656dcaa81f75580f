#include "platform/SerialPort.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr qint64 kBufferSize = 4096;

}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const QString& devicePath)
{
    close();
    // Opened by the device's own name: the port's lock file is named after the path, and a
    // second program reaching the same terminal through a link must meet the same lock.
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    m_port = std::make_unique<QSerialPort>(device.isEmpty() ? devicePath : device);
    if (!m_port->open(QIODevice::ReadWrite))
        return false;
    // Exclusive use, so that no second program opens the terminal and takes frames from it.
    const int fd = static_cast<int>(m_port->handle());
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) {
        if (::ioctl(fd, TIOCEXCL) != 0) {
            m_port->close();
            return false;
        }
    }
    const bool configured = m_port->setBaudRate(QSerialPort::Baud115200)
                            && m_port->setDataBits(QSerialPort::Data8)
                            && m_port->setParity(QSerialPort::NoParity)
                            && m_port->setStopBits(QSerialPort::OneStop)
                            && m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        m_port->close();
        return false;
    }
    m_fd = static_cast<int>(m_port->handle());
    // A read after an edge whose input is gone must come back empty, never block.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ((flags & O_NONBLOCK) == 0 && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
        close();
        return false;
    }
    // Registered edge-triggered: input already waiting counts as the first edge.
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event watched{};
    watched.events = EPOLLIN | EPOLLET;
    watched.data.fd = m_fd;
    if (m_epoll < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_fd, &watched) != 0) {
        close();
        return false;
    }
    m_mayHoldMore = false;
    m_failed = false;
    m_buffer.reset(new char[kBufferSize]);
    m_begin = m_end = 0;
    return true;
}

void SerialPort::close()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    if (m_epoll >= 0)
        ::close(m_epoll);
    m_epoll = -1;
    m_fd = -1;
    m_begin = m_end = 0;
}

bool SerialPort::isOpen() const
{
    return m_port && m_port->isOpen();
}

qint64 SerialPort::read(char* destination, qint64 maxCount, int waitMs)
{
    if (!isOpen() || m_fd < 0 || m_failed)
        return -1;
    if (maxCount <= 0)
        return 0;
    if (m_begin == m_end) {
        m_begin = m_end = 0;
        // Each arrival of input raises an edge, and a read that did not fill the buffer took
        // everything the port held: without an edge or a full read, nothing is waiting.
        std::uint32_t events = 0;
        if (!m_mayHoldMore) {
            epoll_event ready{};
            int count;
            do {
                count = ::epoll_wait(m_epoll, &ready, 1, waitMs < 0 ? 0 : waitMs);
            } while (count < 0 && errno == EINTR);
            if (count < 0) {
                m_failed = true;
                return -1;
            }
            if (count == 0)
                return 0;
            events = ready.events;
            if (events & EPOLLERR) {
                m_failed = true;
                return -1;
            }
        }
        ssize_t n;
        do {
            n = ::read(m_fd, m_buffer.get(), static_cast<size_t>(kBufferSize));
        } while (n < 0 && errno == EINTR);
        m_mayHoldMore = n == kBufferSize;
        if (n < 0) {
            // An edge whose input an earlier read already took: the wait ends without data.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            m_failed = true; // EIO: the other end hung up
            return -1;
        }
        if (n == 0) {
            // Readable but nothing to read: the line was hung up.
            if (events & EPOLLHUP) {
                m_failed = true;
                return -1;
            }
            return 0;
        }
        m_end = n;
    }
    const qint64 count = std::min(maxCount, m_end - m_begin);
    std::memcpy(destination, m_buffer.get() + m_begin, static_cast<size_t>(count));
    m_begin += count;
    return count;
}

bool SerialPort::discardInput()
{
    if (!isOpen() || m_fd < 0 || m_failed)
        return false;
    m_begin = m_end = 0;
    ::tcflush(m_fd, TCIFLUSH);
    // Whatever reached the queue between the flush and now is old as well; a line that keeps
    // sending is read far faster than it fills, so this ends.
    for (int round = 0; round < 64; ++round) {
        char scratch[kBufferSize];
        const qint64 n = read(scratch, kBufferSize, 0);
        if (n < 0)
            return false;
        if (n == 0)
            break;
    }
    m_begin = m_end = 0;
    return true;
}

qint64 SerialPort::write(const char* data, qint64 count)
{
    if (!isOpen())
        return -1;
    const qint64 n = m_port->write(data, count);
    if (n < 0)
        return -1;
    m_port->waitForBytesWritten(1000);
    return n;
}

QString SerialPort::errorText() const
{
    if (m_failed)
        return QString::fromLocal8Bit(std::strerror(EIO));
    return m_port ? m_port->errorString() : QString();
}

QStringList SerialPort::availablePorts()
{
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        paths.append(info.systemLocation());
    return paths;
}

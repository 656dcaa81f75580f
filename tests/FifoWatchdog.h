#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

// A reader blocked in open() on a FIFO is let go after a few seconds by opening the FIFO for
// writing; finish() tells whether that was needed (the reader would have hung for good).
class FifoWatchdog
{
public:
    explicit FifoWatchdog(const QString &fifo) : m_fifo(QFile::encodeName(fifo))
    {
        m_thread = std::thread([this] {
            for (int waited = 0; waited < 500 && !m_done; ++waited)
                QThread::msleep(10);
            while (!m_done) {
                const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_hung = true;
                    ::close(fd);
                }
                QThread::msleep(20);
            }
        });
    }
    ~FifoWatchdog() { finish(); }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;
    bool finish()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_hung;
    }

private:
    QByteArray m_fifo;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_hung{false};
    std::thread m_thread;
};

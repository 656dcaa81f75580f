#pragma once

// Runs a reader's call against a FIFO that nobody writes to, without letting a reader that
// blocks on it hang the test: the call runs on its own thread, and if it is not done within the
// bound the writing end is opened and closed until it returns, so the test fails instead.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FifoCall {

inline bool make(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// True when call returned within boundMs milliseconds.
template <typename Call>
bool returnsWithin(const QStringList &fifoPaths, Call call, int boundMs = 1000)
{
    std::atomic_bool done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    for (int waited = 0; waited < boundMs && !done; waited += 5)
        QThread::msleep(5);
    const bool inTime = done;
    while (!done) {
        for (const QString &path : fifoPaths) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        QThread::msleep(5);
    }
    worker.join();
    return inTime;
}

template <typename Call>
bool returnsWithin(const QString &fifoPath, Call call, int boundMs = 1000)
{
    return returnsWithin(QStringList{fifoPath}, call, boundMs);
}

}

#pragma once

#include "FakeBleAdapter.h"

#include "acquisition/BleTransport.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <string>

// UTF-16 text for the transport's flat interface.
inline std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

inline QString transportError()
{
    char16_t buffer[1024];
    GetError(buffer);
    return QString::fromUtf16(buffer);
}

// A clean transport over a new fake platform: nothing held, queues empty, not quitting.
inline std::shared_ptr<FakeBleAdapter> freshTransport()
{
    auto fake = std::make_shared<FakeBleAdapter>();
    BleTransport::setPlatform(fake);
    BleTransport::setPairingConfirmation(nullptr);
    BleTransport::clearDeviceInformation();
    StopDeviceScan();
    while (PollDevice(nullptr, false) == 1) {
    }
    ResetDevice(nullptr);
    return fake;
}

// What should happen at once is given this long, so that only a hang fails on a loaded machine;
// a wait that it must cut short or must not sit out is made longer still.
constexpr int kPromptMs = 30000;
constexpr int kLongWaitMs = 120000;

// Waits until the condition holds or the time runs out; answers the condition.
template <typename F>
bool waitFor(F condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

inline QByteArray bytesOf(const BleDataRecord& record)
{
    return QByteArray(reinterpret_cast<const char*>(record.data), record.size);
}

#pragma once

#include "next/device/SessionMedia.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace RoomMediaTest {

// Copies the installed ffmpeg and ffprobe into 'folder' and points the engine's tools and pins at
// the copies; lavfi sources stand in for the devices: a device name "lavfi:<graph>" is captured
// from that filter graph in real time. The engine's deadlines are lifted (noDeadlines): a test
// about one sets it.
bool useToolCopies(const QString &folder);
void restoreTools();
KestrilonNext::SessionMedia::Deadlines noDeadlines();
QString ffmpegCopy();
QString ffprobeCopy();

// Camera and microphone names of the seam.
QString camera(double seconds = 0);
QString microphone(double seconds = 0);

// A session binding with a session id.
QJsonObject binding(const QString &session = QStringLiteral("session-a"));

// Waits for the condition (true), processing events; false only when it hangs past the guard.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 180000);
// The media time an engine's ffmpeg reports, followed from construction on.
class MediaTime
{
public:
    explicit MediaTime(KestrilonNext::SessionMedia &media);
    qint64 us() const { return *m_us; }
    // Waits until at least 'ms' of media were reported (true); false only on a hang.
    bool reach(int ms) const;

private:
    std::shared_ptr<qint64> m_us = std::make_shared<qint64>(0);
};

// Waits until the engine is idle again (true); false only when it hangs past the guard.
bool waitIdle(KestrilonNext::SessionMedia &media, int timeoutMs = 180000);

// Captures until ffmpeg reports 'ms' milliseconds of media, then stops; answers the receipt
// (empty on failure).
QJsonObject capture(const QString &folder, const QJsonObject &binding, bool video, bool audio, int ms = 1200);

// Runs a program to its end; answers its standard output ("<failed>" otherwise).
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr);
QString sha256sum(const QString &path);
QString mode(const QString &path);
QJsonObject readJson(const QString &path);
bool writeJson(const QString &path, const QJsonObject &object);

}

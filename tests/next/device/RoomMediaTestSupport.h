#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {
class SessionMedia;
}

namespace RoomMediaTest {

// Copies the installed ffmpeg and ffprobe into 'folder' and points the engine's tools and pins at
// the copies; lavfi sources stand in for the devices: a device name "lavfi:<graph>" is captured
// from that filter graph in real time.
bool useToolCopies(const QString &folder);
void restoreTools();
QString ffmpegCopy();
QString ffprobeCopy();

// Camera and microphone names of the seam.
QString camera(double seconds = 0);
QString microphone(double seconds = 0);

// A session binding with a session id.
QJsonObject binding(const QString &session = QStringLiteral("session-a"));

// Waits until the engine is idle again (true) or the time is up.
bool waitIdle(KestrilonNext::SessionMedia &media, int timeoutMs = 60000);

// Captures for 'ms' milliseconds and stops; answers the receipt (empty on failure).
QJsonObject capture(const QString &folder, const QJsonObject &binding, bool video, bool audio, int ms = 1200);

// Runs a program to its end; answers its standard output ("<failed>" otherwise).
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr);
QString sha256sum(const QString &path);
QString mode(const QString &path);
QJsonObject readJson(const QString &path);
bool writeJson(const QString &path, const QJsonObject &object);

}

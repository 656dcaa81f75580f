/*
 * Runs SessionMedia against copies of the pinned ffmpeg and ffprobe, with generated picture and
 * sound in place of real devices. useToolCopies installs the overrides and must succeed before
 * capture is called; restoreTools takes them away again. capture makes a complete recording and
 * answers its receipt, using waitFor to keep the event loop running and MediaTime to measure how
 * much was recorded. The remaining helpers inspect the resulting files, partly through
 * command-line tools.
 */
#include "RoomMediaTestSupport.h"

#include "next/device/RoomMediaTools.h"
#include "next/device/SessionMedia.h"
#include "platform/DecoderPins.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace RoomMediaTest {

namespace {
// Set by useToolCopies and empty before it; restoreTools leaves them as they are.
QString g_ffmpeg, g_ffprobe;
}

bool useToolCopies(const QString &folder)
{
    QDir().mkpath(folder);
    g_ffmpeg = QDir(folder).filePath("ffmpeg");
    g_ffprobe = QDir(folder).filePath("ffprobe");
    // QFile::copy does not overwrite, so copies from an earlier call have to go first.
    QFile::remove(g_ffmpeg);
    QFile::remove(g_ffprobe);
    if (!QFile::copy(QString::fromUtf8(DecoderPins::ffmpegPath), g_ffmpeg)
        || !QFile::copy(QString::fromUtf8(DecoderPins::ffprobePath), g_ffprobe))
        return false;
    // The pinned digests are passed along with the copied paths, so a test can alter a copy and
    // have it differ from its digest.
    KestrilonNext::setRoomMediaToolsForTesting(g_ffmpeg, QString::fromLatin1(DecoderPins::ffmpegSha256), g_ffprobe,
                                               QString::fromLatin1(DecoderPins::ffprobeSha256));
    KestrilonNext::setCaptureInputsForTesting([](const QString &, const QString &name) {
        // mid(6) drops the "lavfi:" that camera() and microphone() put in front, leaving the
        // filter text. With -re ffmpeg reads the generated source at its natural speed, like a
        // live device, instead of as fast as it can.
        return QStringList{"-re", "-f", "lavfi", "-i", name.mid(6)};
    });
    KestrilonNext::SessionMedia::setDeadlinesForTesting(noDeadlines());
    return true;
}

KestrilonNext::SessionMedia::Deadlines noDeadlines()
{
    KestrilonNext::SessionMedia::Deadlines none;
    // Zero stands for no limit, so a slow machine does not cut a test short.
    none.listingMs = none.captureMs = none.startupMs = none.stopMs = none.decodeMs = none.probeMs = none.exportMs = 0;
    return none;
}

// The overrides are not tied to one SessionMedia object and would otherwise carry over into later
// tests. Empty strings, a null function and default deadlines put the normal settings back.
void restoreTools()
{
    KestrilonNext::setRoomMediaToolsForTesting(QString(), QString(), QString(), QString());
    KestrilonNext::setCaptureInputsForTesting(nullptr);
    KestrilonNext::SessionMedia::setDeadlinesForTesting(KestrilonNext::SessionMedia::Deadlines());
}

QString ffmpegCopy() { return g_ffmpeg; }
QString ffprobeCopy() { return g_ffprobe; }

QString camera(double seconds)
{
    // A positive length makes a source that ends by itself: 2 s at 25 frames per second is 50
    // frames. Zero or less gives one that runs until it is stopped.
    return seconds > 0 ? QStringLiteral("lavfi:testsrc2=size=320x240:rate=25:d=%1").arg(seconds)
                       : QStringLiteral("lavfi:testsrc2=size=320x240:rate=25");
}

QString microphone(double seconds)
{
    return seconds > 0 ? QStringLiteral("lavfi:sine=frequency=440:sample_rate=48000:d=%1").arg(seconds)
                       : QStringLiteral("lavfi:sine=frequency=440:sample_rate=48000");
}

QJsonObject binding(const QString &session)
{
    return QJsonObject{{"contract", "next-session-binding-1"},
                       {"exam_id", "exam-1"},
                       {"snapshot_digest", QString(64, QLatin1Char('a'))},
                       {"session_id", session},
                       {"actor", "Examiner One"}};
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // timeout. qWait processes events between tests; without that, signals from the media object
    // and its processes would not arrive.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

MediaTime::MediaTime(KestrilonNext::SessionMedia &media)
{
    // The slot holds its own share of the counter, so it stays valid if this MediaTime is
    // destroyed before the media object. Taking the maximum keeps the time from going backwards.
    std::shared_ptr<qint64> us = m_us;
    QObject::connect(&media, &KestrilonNext::SessionMedia::captureProgress, &media,
                     [us](qint64 reported) { *us = std::max(*us, reported); });
}

bool MediaTime::reach(int ms) const
{
    // Progress is in microseconds: 1500 ms waits for 1500000. Widening before the multiplication
    // avoids int overflow for long times.
    return waitFor([this, ms] { return *m_us >= qint64(ms) * 1000; });
}

bool waitIdle(KestrilonNext::SessionMedia &media, int timeoutMs)
{
    return waitFor([&media] { return media.state() == QLatin1String("idle"); }, timeoutMs);
}

QJsonObject capture(const QString &folder, const QJsonObject &binding, bool video, bool audio, int ms)
{
    KestrilonNext::SessionMedia media;
    // The spy and both connections are in place before startCapture, so no early signal is missed.
    QSignalSpy finalized(&media, &KestrilonNext::SessionMedia::finalized);
    bool flowing = false;
    QObject::connect(&media, &KestrilonNext::SessionMedia::changed, [&flowing](const QString &message) {
        // Stays true once the message has been seen, although later messages replace it.
        flowing = flowing || message.contains(QLatin1String("media packets flowing"));
    });
    const MediaTime captured(media);
    media.startCapture(folder, binding, video ? camera() : QString(), audio ? microphone() : QString(), 250000, true);
    // Counted in media time, as ffmpeg reports it: a loaded machine may start or run ffmpeg late.
    if (!waitFor([&] { return flowing; }) || !captured.reach(ms))
        return QJsonObject();
    media.stop();
    // stop() only begins the shutdown; the receipt is read after the state is idle and finalized
    // was emitted exactly once. Any failed step answers an empty object.
    if (!waitIdle(media) || finalized.count() != 1)
        return QJsonObject();
    return readJson(QDir(folder).filePath("receipt.json"));
}

QString run(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(program, arguments);
    // Waits without a time limit. "<failed>" leaves exitCode untouched, while a program that ends
    // with an error code still has its standard output returned.
    if (!process.waitForFinished(-1))
        return QStringLiteral("<failed>");
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString sha256sum(const QString &path)
{
    // The tool prints the digest, spaces and the path, so the first field is the digest.
    return run("sha256sum", {path}).section(QLatin1Char(' '), 0, 0);
}

QString mode(const QString &path)
{
    // Permissions in octal, such as "600", without the trailing newline.
    return run("stat", {"-c", "%a", path}).trimmed();
}

QJsonObject readJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    // Malformed text, or JSON that is not an object, gives an empty object, just like a file that
    // cannot be opened.
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile f(path);
    // Even an empty object serialises to some bytes, so a count of zero or less means that the
    // write failed.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && f.write(QJsonDocument(object).toJson()) > 0;
}

}

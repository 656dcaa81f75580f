// Lays down, in a data folder, a recorded prepared session with everything the review side shows:
// the hand-off's receipt and journal, chart and camera rows with their source clock, room audio
// recorded from the synthetic microphone and closed by the close job, the camera support's sealed
// record with its H.264 face video, and a session video for the player. The program is then started
// on that folder by hand (same KESTRILON_DATA_DIR and KESTRILON_KEY_DIR) to look at those windows.
//
//   KESTRILON_DATA_DIR=<new folder> KESTRILON_KEY_DIR=<keys> media_session_maker
#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"
#include "CameraReferenceFixture.h"

#include "acquisition/CameraRow.h"
#include "acquisition/HostReceipt.h"
#include "acquisition/RecordingReport.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/handoff/SessionSidecar.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace PreparedFixture;

namespace {

constexpr int rows = 600;

void recordRows(SaverEngine &saver, int from, int to)
{
    for (int i = from; i < to; ++i) {
        HostReceipt receipt = decodedReceiptNow(i);
        DevicePacket packet;
        packet.setU16At(0, std::uint16_t(30000 + 2000 * std::sin(i / 9.0)));
        packet.setU16At(2, std::uint16_t(20000 + 15 * i));
        packet.setU16At(6, std::uint16_t(25000 + 3000 * std::sin(i / 40.0)));
        CameraRow camera;
        for (int k = 0; k < 20; ++k) {
            const float value = float(k) + float(i % 100) / 100.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            for (int b = 0; b < 4; ++b)
                camera.bytes[std::size_t(4 * k + b)] = std::uint8_t(bits >> (8 * b));
        }
        saver.notifyKind5Packet(packet, &camera, &receipt);
    }
}

void copyTree(const QString &from, const QString &to)
{
    QVERIFY(QDir().mkpath(to));
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        QVERIFY2(QFile::copy(it.filePath(), to + "/" + it.fileName()), qPrintable(it.filePath()));
    }
}

}

class MediaSessionMaker : public QObject
{
    Q_OBJECT

private slots:
    void make()
    {
        const QString data = QDir(qEnvironmentVariable("KESTRILON_DATA_DIR")).canonicalPath();
        QVERIFY2(!data.isEmpty() && !qEnvironmentVariableIsEmpty("KESTRILON_KEY_DIR"),
                 "KESTRILON_DATA_DIR (an existing folder) and KESTRILON_KEY_DIR must be set");
        QVERIFY2(!QFile::exists(data + "/Kestrilon.db"), "the data folder already holds Kestrilon.db");

        Session s;
        s.prepDatabase = data + "/prep.ksnext";
        s.classicDatabase = data + "/Kestrilon.db";
        s.sessionsFolder = data + "/sessions";
        QVERIFY(QDir().mkpath(s.sessionsFolder));
        QFile::setPermissions(s.sessionsFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        createClassicDatabase(s.classicDatabase);
        s.examId = createFrozenExam(s.prepDatabase, 3);
        s.offer = buildOffer(s.prepDatabase, s.examId);
        s.customerId = insertCustomer(s.classicDatabase);
        for (int i = 0; i < 3; ++i)
            s.answers.append(i % 2 == 0);
        s.transfer = transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder, true);
        reserve(s, allRequirements());

        // Ten seconds of room audio, closed as the window closes it.
        RoomAudioSessionFixture::recordAndClose(s, 48000 * 10);

        SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
        QVERIFY(saver.openPreparedSession(s.sessionId, s.receipt.value("source_clock").toObject(), jsonDigest(s.receipt)));
        recordRows(saver, 0, rows / 2);
        writeJournal(s);
        recordRows(saver, rows / 2, rows);
        saver.closeSourceGate();
        const RecordingReport report = saver.finalizeSession();
        QVERIFY2(report.success, qPrintable(report.error));
        ClassicDatabase db(s.classicDatabase);
        for (int q = 0; q < 3; ++q) {
            const int legacy = s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toInt();
            QVERIFY(db.insertSessionQuestion(s.sessionId, 100 * q + 20, legacy, 3, 0));
            QVERIFY(db.insertSessionAnswer(s.sessionId, 100 * q + 30, legacy, q % 2 == 0, 1));
        }
        writeSessionSidecar(preparedReceiptPath(s.sessionsFolder, s.sessionId) + ".save-result", saveResultOf(s.receipt, report));

        // The camera support's sealed record and its face video, made for the same session number.
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        CameraReferenceFixture::writeSealed(scratch.path(), s.sessionId, 30);
        const QString id = QString::number(s.sessionId);
        for (const QString &name : {"camera-v1-" + id + ".jsonl", "session-" + id + ".native-camera-host-result"})
            QVERIFY2(QFile::copy(scratch.filePath(name), s.sessionsFolder + "/" + name), qPrintable(name));
        copyTree(scratch.filePath("camera-media-" + id), s.sessionsFolder + "/camera-media-" + id);

        // The session video the player opens: picture and a tone, ten seconds.
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-f", "lavfi",
                                "-i", "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264",
                                "-pix_fmt", "yuv420p", "-c:a", "aac", "-n",
                                s.sessionsFolder + "/video" + id + ".mp4"});
        QVERIFY(ffmpeg.waitForFinished(-1));
        QCOMPARE(ffmpeg.exitCode(), 0);

        QFile ini(data + "/Kestrilon.ini");
        if (!ini.exists()) {
            QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            ini.write("[Setting]\nlogs=0\nLocal_Port=8080\n");
        }
        qInfo().noquote() << "session" << s.sessionId << "in" << s.sessionsFolder;
    }
};

QTEST_GUILESS_MAIN(MediaSessionMaker)
#include "MediaSessionMaker.moc"

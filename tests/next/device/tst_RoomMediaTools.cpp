/*
 * Runs Qt Test cases over the room media helpers: evidence JSON that may only go to a free name,
 * ffmpeg argument lists for capture and export, the parser of device listings, and the digests
 * that pin the two tools. The cases share one temporary folder, so they use different file names
 * and inspect the folder by name pattern. A refusal is turned into its message text and compared
 * as a string. Failing writes are provoked through a hook in NewFile that must be cleared before
 * the next case starts.
 */
#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaArguments.h"
#include "next/device/RoomMediaTools.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

using namespace KestrilonNext;

namespace {

// Only Error is caught, so an exception of another type passes through to the caller. The text for
// a run without an error differs from the expected messages, so a refusal that does not happen
// shows up as a mismatch.
QString failureOfRoomMediaTools(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// A file that cannot be opened gives the same empty result as an empty file. Only a comparison
// with non-empty bytes therefore proves that the file is there.
QByteArray bytesOfRoomMediaTools(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}

class tst_RoomMediaTools : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Qt Test calls this after each test function and each data row, also when a check failed and
    // returned early. The hook in neverOverwrites captures locals by reference, so it must not
    // outlive that function.
    void cleanup() { NewFile::setFaultForTesting(nullptr); }

    void writesIndentedJsonOwnerOnly()
    {
        const QString path = m_dir.filePath("receipt.json");
        // QJsonObject keeps its keys sorted, so the text starts with "a" although "b" is given
        // first.
        const QJsonObject object{{"b", 2}, {"a", "x"}};
        writeNewEvidenceJson(path, object);
        QCOMPARE(bytesOfRoomMediaTools(path), QJsonDocument(object).toJson(QJsonDocument::Indented));
        QVERIFY(bytesOfRoomMediaTools(path).startsWith("{\n    \"a\": \"x\",\n"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0600);
        // The pattern also matches hidden files and names that extend the receipt's own, so a
        // temporary file named after it would make the list longer than one entry.
        QCOMPARE(QDir(m_dir.path()).entryList({"receipt.json*"}, QDir::Files | QDir::Hidden), QStringList({"receipt.json"}));
    }

    void neverOverwrites_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("existing file") << "before";
        QTest::newRow("dangling link") << "link";
        QTest::newRow("appears while it is written") << "during";
    }

    void neverOverwrites()
    {
        QFETCH(QString, when);
        const QString path = m_dir.filePath("evidence-" + when + ".json");
        const QByteArray planted("{\"keep\": true}");
        // NewOnly fails on a name that exists, so planting cannot itself replace a file. The bytes
        // are flushed when 'f' is destroyed at the end of the lambda.
        auto plant = [&] {
            QFile f(path);
            QVERIFY(f.open(QIODevice::NewOnly));
            f.write(planted);
        };
        if (when == "before")
            plant();
        // QFileInfo::exists follows links and reports false for a link to a missing target. A
        // writer that relied on such a check would take this name for free.
        if (when == "link")
            QVERIFY(QFile::link(m_dir.filePath("nowhere"), path));
        if (when == "during") {
            // The name is taken just before the publication, after any check by name.
            NewFile::setFaultForTesting([&](NewFile::Operation operation, const QByteArray &) {
                // The check on the name keeps a second Rename call from planting again, which
                // NewOnly would refuse.
                if (operation == NewFile::Operation::Rename && !QFileInfo::exists(path))
                    plant();
                // Zero lets the operation go on, so the real publication step meets the name just
                // taken.
                return 0;
            });
        }
        QCOMPARE(failureOfRoomMediaTools([&] { writeNewEvidenceJson(path, QJsonObject{{"new", 1}}); }),
                 QStringLiteral("Existing evidence is never overwritten"));
        // The dangling link has no content to compare. For that row the next check matters
        // instead: writing through the link would have created "nowhere".
        if (when != "link")
            QCOMPARE(bytesOfRoomMediaTools(path), planted);
        QVERIFY(!QFileInfo::exists(m_dir.filePath("nowhere")));
        // Nothing pending is left behind.
        QCOMPARE(QDir(m_dir.path()).entryList({"*.pending-*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    void writeFailures_data()
    {
        // Failing to create the file has a message of its own, while the three later steps share
        // one. The operation number is also the value the hook compares against.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("create") << int(NewFile::Operation::Create) << "Cannot create media evidence";
        QTest::newRow("write") << int(NewFile::Operation::Write) << "Cannot persist media evidence";
        QTest::newRow("sync") << int(NewFile::Operation::SyncFile) << "Cannot persist media evidence";
        QTest::newRow("publish") << int(NewFile::Operation::Rename) << "Cannot persist media evidence";
    }

    void writeFailures()
    {
        QFETCH(int, operation);
        QFETCH(QString, message);
        // The number in the name gives each row its own file. The listing below covers all
        // "failing-*" names, so a leftover of an earlier row would be noticed too.
        const QString path = m_dir.filePath(QStringLiteral("failing-%1.json").arg(operation));
        NewFile::setFaultForTesting([operation](NewFile::Operation o, const QByteArray &) {
            return int(o) == operation ? EIO : 0;
        });
        QCOMPARE(failureOfRoomMediaTools([&] { writeNewEvidenceJson(path, QJsonObject{{"x", 1}}); }), message);
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QDir(m_dir.path()).entryList({"failing-*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    void missingFolder()
    {
        // The folder "none" does not exist, so creation fails in the file system itself and must
        // give the same message as the injected failure.
        QCOMPARE(failureOfRoomMediaTools([&] { writeNewEvidenceJson(m_dir.filePath("none/x.json"), QJsonObject()); }),
                 QStringLiteral("Cannot create media evidence"));
    }

    void captureArguments_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("microphone");
        QTest::addColumn<QStringList>("expected");
        // The order of these lists is part of the contract, as ffmpeg applies options to the next
        // input or output named after them. With -n it refuses to replace an existing output.
        const QStringList head{"-hide_banner", "-loglevel", "warning", "-n", "-progress", "pipe:1"};
        const QStringList cam{"-f", "v4l2", "-rtbufsize", "128M", "-i", "/dev/video0"};
        const QStringList mic{"-f", "pulse", "-rtbufsize", "128M", "-i", "alsa_input.usb-mic"};
        const QStringList video{"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-fps_mode", "vfr"};
        // With file=- the level readings go to standard output, the same stream that -progress
        // pipe:1 writes to, so a reader of it gets both mixed.
        const QStringList aac{"-c:a", "aac", "-b:a", "192k", "-af",
                              "astats=metadata=1:reset=1,ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-"};
        const QStringList tail{"-fs", "900000000", "-movflags", "+faststart", "/m/recording.part.mp4"};
        const QStringList wav{"-vn", "-c:a", "pcm_s32le", "-t", "180", "-fs", "512000000", "/m/audio-original.part.wav"};
        // The microphone is the second input here, hence 1:a:0, but 0:a:0 when it is recorded
        // alone. The limit -t 180 appears twice because output options hold for one output, and a
        // microphone adds the WAV as a second one.
        QTest::newRow("both") << "/dev/video0" << "alsa_input.usb-mic"
                              << head + cam + mic + QStringList{"-t", "180", "-map", "0:v:0"} + video
                                     + QStringList{"-map", "1:a:0"} + aac + tail + QStringList{"-map", "1:a:0"} + wav;
        QTest::newRow("camera") << "/dev/video0" << ""
                                << head + cam + QStringList{"-t", "180", "-map", "0:v:0"} + video + QStringList{"-an"} + tail;
        QTest::newRow("microphone") << "" << "alsa_input.usb-mic"
                                    << head + mic + QStringList{"-t", "180", "-vn", "-map", "0:a:0"} + aac + tail
                                           + QStringList{"-map", "0:a:0"} + wav;
    }

    void captureArguments()
    {
        QFETCH(QString, camera);
        QFETCH(QString, microphone);
        QFETCH(QStringList, expected);
        // Only the MP4 path is passed in, so the WAV path in the expected lists has to be derived
        // from its folder.
        QCOMPARE(buildCaptureArguments(camera, microphone, "/m/recording.part.mp4"), expected);
    }

    void exportArguments()
    {
        // The protocol whitelist and the forced mov format must stand before -i to apply to the
        // input.
        const QStringList head{"-hide_banner", "-loglevel", "warning", "-n", "-copyts", "-copytb", "1",
                               "-protocol_whitelist", "file", "-f", "mov", "-i", "/m/recording.mp4"};
        const QStringList tail{"-c", "copy", "-map_metadata", "-1", "-avoid_negative_ts", "disabled", "-movflags",
                               "+faststart", "/e/E.mp4.part.mp4"};
        const QStringList both = head + QStringList{"-map", "0:v:0", "-map", "0:a:0"} + tail;
        const QStringList video = head + QStringList{"-map", "0:v:0", "-an"} + tail;
        const QStringList audio = head + QStringList{"-vn", "-map", "0:a:0"} + tail;
        QCOMPARE(buildExportArguments("/m/recording.mp4", "/e/E.mp4.part.mp4", true, true), both);
        // The first flag selects audio and the second video: false, true gives the list with -an,
        // and true, false the one with -vn.
        QCOMPARE(buildExportArguments("/m/recording.mp4", "/e/E.mp4.part.mp4", false, true), video);
        QCOMPARE(buildExportArguments("/m/recording.mp4", "/e/E.mp4.part.mp4", true, false), audio);
        QCOMPARE(failureOfRoomMediaTools([] { buildExportArguments("/s", "/o", false, false); }), QStringLiteral("No selected media stream"));
    }

    void deviceListing_data()
    {
        QTest::addColumn<QString>("v4l2");
        QTest::addColumn<QString>("pulse");
        QTest::addColumn<QJsonObject>("expected");
        // Neither the heading lines nor the error text of ffmpeg may turn into devices.
        QTest::newRow("none") << "Auto-detected sources for video4linux2,v4l2:\n"
                              << "Auto-detected sources for pulse:\nCannot list sources: Generic error in an external library\n"
                              << QJsonObject{{"video", QJsonArray()}, {"audio", QJsonArray()}, {"labels", QJsonObject()}};
        // The star marks the default device in the listing, yet the result has no field for it and
        // keeps the listed order.
        QTest::newRow("default marked, nothing preselected")
            << "Auto-detected sources for video4linux2,v4l2:\n* /dev/video0 [Integrated Camera]\n  /dev/video2 [USB Cam]\n"
            << "Auto-detected sources for pulse:\n  alsa_output.monitor [Monitor of Speakers]\n* alsa_input.mic [Room Mic]\n"
            << QJsonObject{{"video", QJsonArray{"/dev/video0", "/dev/video2"}},
                           {"audio", QJsonArray{"alsa_output.monitor", "alsa_input.mic"}},
                           {"labels", QJsonObject{{"/dev/video0", "Integrated Camera"}, {"/dev/video2", "USB Cam"},
                                                  {"alsa_output.monitor", "Monitor of Speakers"},
                                                  {"alsa_input.mic", "Room Mic"}}}};
        // Both entries of a repeated name go, not just the second: video0 is listed as A and as B,
        // so only video1 remains. Repeated descriptions, as in the next row, do no harm because
        // the device name is the key.
        QTest::newRow("a name listed twice is dropped")
            << "  /dev/video0 [A]\n  /dev/video0 [B]\n  /dev/video1 [C]\n"
            << ""
            << QJsonObject{{"video", QJsonArray{"/dev/video1"}}, {"audio", QJsonArray()},
                           {"labels", QJsonObject{{"/dev/video1", "C"}}}};
        QTest::newRow("two devices with one description") << "  /dev/video0 [Cam]\n  /dev/video1 [Cam]\n" << ""
            << QJsonObject{{"video", QJsonArray{"/dev/video0", "/dev/video1"}}, {"audio", QJsonArray()},
                           {"labels", QJsonObject{{"/dev/video0", "Cam"}, {"/dev/video1", "Cam"}}}};
        QTest::newRow("noise lines") << "garbage\n[x]\n * [y]\n" << "\r\n"
            << QJsonObject{{"video", QJsonArray()}, {"audio", QJsonArray()}, {"labels", QJsonObject()}};
    }

    void deviceListing()
    {
        QFETCH(QString, v4l2);
        QFETCH(QString, pulse);
        QFETCH(QJsonObject, expected);
        QCOMPARE(parseCaptureDevices(v4l2, pulse), expected);
    }

    void occurringOnce()
    {
        // Numbers are counted like strings: "a" and 1 occur twice and vanish, and the rest keeps
        // its order.
        QCOMPARE(valuesOccurringOnce(QJsonArray{"a", "b", "a", "c", 1, 1, 2}), QJsonArray({"b", "c", 2}));
        QCOMPARE(valuesOccurringOnce(QJsonArray()), QJsonArray());
    }

    void pinnedToolsAreTheConfiguredBinaries()
    {
        setRoomMediaToolsForTesting(QString(), QString(), QString(), QString());
        QCOMPARE(ffmpegPinnedDigest().size(), 64);
        QProcess sum;
        // sha256sum prints one line per file in argument order, with the digest before the first
        // space. A file it cannot read gives no line on standard output, which the count of two
        // below would reveal.
        sum.start("sha256sum", {roomMediaFfmpegPath(), roomMediaFfprobePath()});
        QVERIFY(sum.waitForFinished(-1));
        const QStringList lines = QString::fromUtf8(sum.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).section(' ', 0, 0), ffmpegPinnedDigest());
        QCOMPARE(lines.at(1).section(' ', 0, 0), ffprobePinnedDigest());
        const auto tools = openPinnedTools();
        QVERIFY(tools.first && tools.second);
        // The ffmpeg path is paired with the digest of ffprobe, so the content cannot match. The
        // exception is caught here as std::runtime_error, since the helper above takes only Error.
        bool refused = false;
        try {
            openPinnedTool(roomMediaFfmpegPath(), ffprobePinnedDigest());
        } catch (const std::runtime_error &error) {
            refused = QByteArray(error.what()) == "room_media_tool_unverified";
        }
        QVERIFY(refused);
    }
};

QTEST_GUILESS_MAIN(tst_RoomMediaTools)
#include "tst_RoomMediaTools.moc"

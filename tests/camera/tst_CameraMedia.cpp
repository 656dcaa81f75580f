// The camera media of a reviewed session: the verified-video rule over the recording receipt,
// the summary with the media copy, and the per-sample CSV.
#include "CameraSessionTestSupport.h"
#include "CameraTestSupport.h"

#include "camera/CameraEvidenceFiles.h"
#include "camera/CameraGraphSeries.h"
#include "camera/CameraSummary.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include <sys/stat.h>
#include <sys/types.h>

using namespace CameraSessionTest;

namespace {

// A receipt that passes the rule for the given session. The rows of verifiedVideo_data() each
// spoil one member of it.
QJsonObject receipt(int sessionId)
{
    return QJsonObject{{"contract", "kestrilon-camera-recording-1.0.0"},
                       {"session_id", sessionId},
                       {"state", "verified"},
                       {"error", ""},
                       {"frames_recorded", 30},
                       {"actual_capture_fps", 29.97},
                       {"source_write_performed", false},
                       {"camera_clock_context", QJsonObject()},
                       {"host_clock_status", "unqualified_plaintext_host_observations"},
                       {"host_clock_rows", 0},
                       {"shared_clock_verified", false},
                       {"authenticated", false},
                       {"pts_verified", false},
                       {"exposure_time_verified", false},
                       {"speech_timing_verified", false},
                       {"professional_ready", false}};
}

// The raw and the graph value of tracking_quality differ (1234.5 and 12), so a test can tell which
// one was used. Yaw has a raw value only. Sample index and relative time are the same for every
// sequence.
QJsonObject frameRowCameraMedia(int sequence, const QJsonValue& faces = 1)
{
    return QJsonObject{{"kind", "frame"},
                       {"contract", "kestrilon-camera-1.0.0"},
                       {"provider", "computer_camera"},
                       {"sequence", sequence},
                       {"source_timestamp_ms", 1700000000000.0},
                       {"face_count", faces},
                       {"measurement_valid", true},
                       {"camera_ok", true},
                       {"metrics", QJsonObject{{"tracking_quality", 1234.5}, {"yaw", 1e20}}},
                       {"harrowfield_graph_metrics", QJsonObject{{"tracking_quality", 12}}},
                       {"relative_time_ms", 20},
                       {"recorded_sample_index", 1}};
}

// A failed QVERIFY here records the failure but returns from this helper only, so the calling test
// runs on. The file is closed on return, which makes its content visible to the code under test.
void write(const QString& path, const QByteArray& bytes)
{
    // QFile does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A session under review with one frame row, its face video and, when given, its receipt.
void prepare(CameraTestFolder& folder, CameraSupport& camera, int sessionId, bool receiptRequired,
             const QByteArray& receiptBytes, bool withVideo = true)
{
    QJsonObject session{{"contract", "kestrilon-camera-1.0.0"}, {"kind", "session"}, {"provider", "computer_camera"},
                        {"session_id", sessionId}};
    // The member is left out rather than set to false, which is how a record without the
    // requirement looks.
    if (receiptRequired)
        session.insert("recording_receipt_required", true);
    // The record is one compact JSON object per line, with the session row first.
    write(camera.recordFilePath(sessionId), QJsonDocument(session).toJson(QJsonDocument::Compact) + '\n'
                                                + QJsonDocument(frameRowCameraMedia(1)).toJson(QJsonDocument::Compact) + '\n');
    // Five bytes of text stand in for the video, so the verified-video rule cannot depend on
    // playable content.
    if (withVideo)
        write(CameraEvidenceFiles::faceVideoPath(folder.sessionsFolder(), sessionId), "video");
    // A null array means no receipt file at all. An empty array that is not null would still
    // create an empty file.
    if (!receiptBytes.isNull())
        write(CameraEvidenceFiles::receiptPath(folder.sessionsFolder(), sessionId), receiptBytes);
    // The review is opened last, when the record and the media are in place.
    QVERIFY(camera.openRecordedReview(sessionId, false));
}

QByteArray bytesOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

}

// Each test that touches files has its own CameraTestFolder, so the repeated session number 12
// does not clash between tests or rows.
class tst_CameraMedia : public QObject
{
    Q_OBJECT
private slots:
    // The columns say whether the record demands a receipt, the receipt's bytes, whether the video
    // exists and the expected answer. Every row that changes a member starts from a new
    // receipt(12), so one fault is tried at a time.
    void verifiedVideo_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<QByteArray>("receipt");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("verified");
        QTest::newRow("verified receipt") << true << bytesOf(receipt(12)) << true << true;
        QTest::newRow("no video") << true << bytesOf(receipt(12)) << false << false;
        QTest::newRow("required, missing") << true << QByteArray() << true << false;
        // Without the requirement a missing receipt is accepted, provided the video is there.
        QTest::newRow("older record without the requirement") << false << QByteArray() << true << true;
        QJsonObject r = receipt(12);
        r.insert("frames_recorded", 0);
        QTest::newRow("no frames") << true << bytesOf(r) << true << false;
        r = receipt(12);
        // The text "false" must not pass for the boolean, and in the next row a missing member
        // must not count as false.
        r.insert("source_write_performed", "false");
        QTest::newRow("source write as text") << true << bytesOf(r) << true << false;
        r = receipt(12);
        r.remove("source_write_performed");
        QTest::newRow("source write missing") << true << bytesOf(r) << true << false;
        r = receipt(12);
        r.insert("state", "failed");
        QTest::newRow("failed") << true << bytesOf(r) << true << false;
        QTest::newRow("another session") << true << bytesOf(receipt(13)) << true << false;
        r = receipt(12);
        // A session number of 12.5 must not be cut down to 12 and then match.
        r.insert("session_id", 12.5);
        QTest::newRow("fractional session") << true << bytesOf(r) << true << false;
        r = receipt(12);
        r.insert("contract", "kestrilon-camera-recording-2.0.0");
        QTest::newRow("another contract") << true << bytesOf(r) << true << false;
        // The receipt is not required here, yet one that exists is still checked and a broken one
        // refuses the video.
        QTest::newRow("not JSON") << false << QByteArray("{\"contract\":") << true << false;
        // Trailing spaces are legal JSON, so the two padded receipts differ in size alone: 65,536
        // bytes is the largest accepted and one byte more is refused.
        QByteArray padded = QJsonDocument(receipt(12)).toJson(QJsonDocument::Compact);
        QTest::newRow("65,536 bytes") << true << padded + QByteArray(65536 - padded.size(), ' ') << true << true;
        QTest::newRow("65,537 bytes") << true << padded + QByteArray(65537 - padded.size(), ' ') << true << false;
    }

    void verifiedVideo()
    {
        QFETCH(bool, required);
        // From here on the local variable hides the function receipt() in this test.
        QFETCH(QByteArray, receipt);
        QFETCH(bool, video);
        QFETCH(bool, verified);
        CameraTestFolder folder;
        // The tests in this file never call start(), so the Python path need not exist.
        folder.writeSettings(QStringLiteral("/nonexistent/python3"));
        auto camera = folder.makeCamera();
        prepare(folder, *camera, 12, required, receipt, video);
        QCOMPARE(camera->hasVerifiedRecordedVideo(), verified);
    }

    void aReceiptThatIsNoRegularFileIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to a verified receipt") << "link";
        QTest::newRow("folder") << "folder";
    }

    void aReceiptThatIsNoRegularFileIsRefusedAtOnce()
    {
        QFETCH(QString, kind);
        CameraTestFolder folder;
        folder.writeSettings(QStringLiteral("/nonexistent/python3"));
        auto camera = folder.makeCamera();
        // The null receipt leaves its path free for the special file made below.
        prepare(folder, *camera, 12, true, QByteArray());
        const QString path = CameraEvidenceFiles::receiptPath(folder.sessionsFolder(), 12);
        if (kind == "fifo") {
            // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
            // That is why the time is measured.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "link") {
            const QString real = folder.dataFolder() + "real-receipt.json";
            // The target is a receipt that would pass as a regular file, so the link itself must
            // be the reason for refusal.
            write(real, bytesOf(receipt(12)));
            QVERIFY(QFile::link(real, path));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!camera->hasVerifiedRecordedVideo());
        QVERIFY(timer.elapsed() < 30000); // a blocked open would never return
    }

    // Exports a reviewed session and checks the summary, the selection of copied media, the
    // folder's rights, and that a refused export leaves the earlier files as they were.
    void summaryAndMediaCopy()
    {
        CameraTestFolder folder;
        folder.writeSettings(QStringLiteral("/nonexistent/python3"));
        auto camera = folder.makeCamera();
        prepare(folder, *camera, 12, true, bytesOf(receipt(12)));
        const QString media = CameraEvidenceFiles::mediaFolder(folder.sessionsFolder(), 12);
        // The entries added here try the selection: a capital letter in the prefix, a valid extra
        // file, a hidden file, a folder and a link. Only the valid one may join the video and the
        // receipt in the copy.
        write(media + "/Session-12_other.txt", "capital");
        write(media + "/session-12_face.jsonl", "{}\n");
        write(media + "/.session-12_hidden", "hidden");
        QVERIFY(QDir().mkpath(media + "/session-12_sub"));
        write(folder.dataFolder() + "outside.txt", "outside");
        // The link has a matching name but leads out of the media folder, so its target must not
        // be exported.
        QVERIFY(QFile::link(folder.dataFolder() + "outside.txt", media + "/session-12_link"));

        const QString exportFolder = folder.dataFolder() + "export";
        QVERIFY(QDir().mkpath(exportFolder));
        QVERIFY(camera->writeSessionSummary(exportFolder));
        const QJsonObject summary =
            QJsonDocument::fromJson(fileBytes(exportFolder + "/computer-camera-summary.json")).object();
        QCOMPARE(summary.value("contract").toString(), QStringLiteral("kestrilon-camera-summary-1.0.0"));
        QCOMPARE(summary.value("sample_rate_hz").toInt(), 60);
        QCOMPARE(summary.value("metrics").toObject().value("tracking_quality").toObject().value("valid_samples").toInt(), 1);
        // The mean is the graph value 12, not the raw 1234.5.
        QCOMPARE(summary.value("metrics").toObject().value("tracking_quality").toObject().value("mean_graph_value").toDouble(),
                 12.0);
        // Yaw has only its raw 1e20, so there is nothing to average. isNull() is false for an
        // absent member, so the key must be there with an explicit null.
        QVERIFY(summary.value("metrics").toObject().value("yaw").toObject().value("mean_graph_value").isNull());
        QVERIFY(fileBytes(exportFolder + "/computer-camera-summary.json").contains("\n    \"contract\""));
        // Hidden entries are listed as well, so leftover temporary files would show up.
        QCOMPARE(QDir(exportFolder + "/camera-media-12").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"session-12_face.jsonl", "session-12_face.mp4", "session-12_recording-receipt.json"}));
        QCOMPARE(sha256Of(exportFolder + "/camera-media-12/session-12_face.mp4"), sha256Of(media + "/session-12_face.mp4"));
        // Mode 700 keeps the copied face video to its owner.
        QCOMPARE(run("stat", {"-c", "%a", exportFolder + "/camera-media-12"}), QStringLiteral("700"));

        // A second export into the same folder replaces nothing.
        const QByteArray before = sha256Of(exportFolder + "/computer-camera-summary.json");
        QVERIFY(!camera->writeSessionSummary(exportFolder));
        QCOMPARE(sha256Of(exportFolder + "/computer-camera-summary.json"), before);
        // The refused export must leave no partial or hidden file beside the first summary.
        QCOMPARE(QDir(exportFolder).entryList(QDir::Hidden | QDir::Files), QStringList{"computer-camera-summary.json"});

        // Refused while a live record is open.
        const QString other = folder.dataFolder() + "export2";
        QVERIFY(QDir().mkpath(other));
        // The review is closed before a live session begins, so the refusals below come from the
        // live record.
        camera->closeRecordedReview();
        QVERIFY(camera->beginSession(40, false, QJsonObject()));
        QVERIFY(!camera->writeSessionSummary(other));
        QVERIFY(!camera->writeCameraSamplesCsv(other + "/computer-camera.csv"));
        camera->closeSession();
        // Neither refused call may leave a file behind, hidden or not.
        QCOMPARE(QDir(other).entryList(QDir::Hidden | QDir::Files), QStringList());
    }

    // Writes a record with two samples, the second with two faces, and checks the CSV cell by
    // cell. No media is prepared, as the export needs the record alone.
    void samplesCsv()
    {
        CameraTestFolder folder;
        folder.writeSettings(QStringLiteral("/nonexistent/python3"));
        auto camera = folder.makeCamera();
        write(camera->recordFilePath(3),
              "{\"contract\":\"kestrilon-camera-1.0.0\",\"kind\":\"session\",\"provider\":\"computer_camera\",\"session_id\":3}\n"
                  + QJsonDocument(frameRowCameraMedia(1)).toJson(QJsonDocument::Compact) + '\n'
                  + QJsonDocument(frameRowCameraMedia(2, 2)).toJson(QJsonDocument::Compact) + '\n');
        QVERIFY(camera->openRecordedReview(3, false));
        const QString path = folder.dataFolder() + "computer-camera.csv";
        QVERIFY(camera->writeCameraSamplesCsv(path));
        const QList<QByteArray> lines = fileBytes(path).split('\n');
        // A header and two samples, each ended by CR LF, split at the line feed into three pieces
        // plus an empty last one. The pieces still carry their CR.
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 3; ++i)
            QVERIFY(lines.at(i).endsWith('\r'));
        // The 52 columns are 6 leading ones, then 23 raw metrics from index 6 and 23 graph metrics
        // from index 29.
        QCOMPARE(lines.at(0).count(',') + 1, 52);
        QVERIFY(lines.at(0).startsWith("recorded_sample_index,relative_wall_time_ms,source_timestamp_ms,camera_ok,"
                                       "face_count,measurement_valid,face_present,tracking_quality"));
        QVERIFY(lines.at(0).endsWith(",harrowfield_graph_arousal\r"));
        const QList<QByteArray> valid = lines.at(1).chopped(1).split(',');
        QCOMPARE(valid.size(), 52);
        // Booleans are written as 1 or 0, and the timestamp in full digits without an exponent.
        QCOMPARE(valid.mid(0, 6), (QList<QByteArray>{"1", "20", "1700000000000", "1", "1", "1"}));
        QCOMPARE(valid.at(6 + 1), QByteArray("1234.5"));
        // Raw values are not limited to the graph range: yaw appears as 1e+20.
        QCOMPARE(valid.at(6 + 5), QByteArray("1e+20"));
        QCOMPARE(valid.at(29 + 1), QByteArray("12"));
        const QList<QByteArray> twoFaces = lines.at(2).chopped(1).split(',');
        // The row was stored with measurement_valid true, but two faces turn the exported cell
        // into 0.
        QCOMPARE(twoFaces.mid(3, 3), (QList<QByteArray>{"1", "2", "0"}));
        // All 46 metric cells of such a sample stay empty, although the row holds values for some
        // of them.
        QCOMPARE(twoFaces.mid(6).count(QByteArray()), 46);
        // An existing CSV is never replaced.
        const QByteArray before = sha256Of(path);
        QVERIFY(!camera->writeCameraSamplesCsv(path));
        QCOMPARE(sha256Of(path), before);
    }

    // Builds the summary straight from a series, without a camera or files, to try missing samples
    // and the limits of the tick counter.
    void summaryOfGapsAndTicks()
    {
        CameraGraphSeries series;
        series.write(QJsonObject{{"harrowfield_graph_metrics", QJsonObject{{"yaw", 10}}}}, 0);
        // An empty object fills position 1 without a value. The mean is therefore (10 + 30) / 2 =
        // 20 over two samples, not 40 / 3.
        series.write(QJsonObject(), 1);
        series.write(QJsonObject{{"harrowfield_graph_metrics", QJsonObject{{"yaw", 30}}}}, 2);
        CameraHostClockState clock;
        clock.context = context(7);
        // The largest unsigned 64-bit number. A JSON number read as a double would lose its last
        // digits, so the summary carries the ticks as text.
        clock.lastSparseObservationTicks = 18446744073709551615ULL;
        const QJsonObject summary = CameraSummary::build(series, clock);
        const QJsonObject yaw = summary.value("metrics").toObject().value("yaw").toObject();
        QCOMPARE(yaw.value("valid_samples").toInt(), 2); // the camera stop left a gap
        QCOMPARE(yaw.value("mean_graph_value").toDouble(), 20.0);
        const QJsonObject pitch = summary.value("metrics").toObject().value("pitch").toObject();
        QCOMPARE(pitch.value("valid_samples").toInt(), 0);
        // A channel without samples gives null rather than 0, which would look like a measured
        // value.
        QVERIFY(pitch.value("mean_graph_value").isNull());
        const QJsonObject host = summary.value("host_clock").toObject();
        QCOMPARE(host.value("last_sparse_observation_ticks").toString(), QStringLiteral("18446744073709551615"));
        // keys() is sorted, so this pins the exact set of members; adding one to the summary means
        // extending this list.
        QCOMPARE(host.keys(), (QStringList{"acknowledged", "authenticated", "context", "failed",
                                           "last_sparse_observation_ticks", "professional_ready", "shared_clock_verified"}));
        // Zero ticks are written as null, not as the text "0".
        clock.lastSparseObservationTicks = 0;
        QVERIFY(CameraSummary::build(series, clock).value("host_clock").toObject().value("last_sparse_observation_ticks").isNull());
    }

private:
    // Runs a program to its end, without a time limit, and returns its output without the closing
    // newline. If it cannot start, the result is empty and the comparison in the caller fails.
    static QString run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(-1);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
};

// The dialog and camera classes come from the user interface, so this runs with a full application
// object and not the guiless one.
QTEST_MAIN(tst_CameraMedia)
#include "tst_CameraMedia.moc"

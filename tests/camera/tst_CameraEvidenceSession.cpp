// A recorded session through the real camera helper on synthetic frames: the record, the four
// media files as a user checks them, the close request, and the review of what was recorded.
#include "CameraSessionTestSupport.h"
#include "CameraTestSupport.h"

#include "camera/CameraEvidenceFiles.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>

#include <sys/stat.h>

using namespace CameraSessionTest;

namespace {

// Upper limit for each wait on the helper; the QTRY macros go on as soon as their condition holds,
// so a quick run does not pay for it.
const int helperTimeoutMsCameraEvidenceSession = 60000;

// Blocks without a time limit and returns standard output followed by standard error, trimmed. The
// exit code is not looked at: a tool's error text becomes part of the result, so a comparison that
// fails shows it.
QString runCameraEvidenceSession(const QString& program, const QStringList& arguments, const QString& folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// The format prints the permission bits in octal without a leading zero, such as 700.
QString modeOf(const QString& path)
{
    return runCameraEvidenceSession(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path});
}

// The window's 50 ms chart tick during a recording.
struct ChartTick
{
    QTimer timer;
    // Counts samples, while the camera is given the index of the newest one: three per tick, so
    // the calls pass 2, 5, 8 and so on, about 60 samples a second.
    qint64 samples = 0;
    explicit ChartTick(CameraSupport* camera)
    {
        timer.setInterval(50);
        // The camera is the context object, so the connection ends with it. The lambda also keeps
        // a pointer to this struct, which therefore has to stay where it was built while the timer
        // runs.
        QObject::connect(&timer, &QTimer::timeout, camera, [this, camera] {
            samples += 3;
            camera->setRecordedSampleIndex(samples - 1);
        });
        timer.start();
    }
};

}

class tst_CameraEvidenceSession : public QObject
{
    Q_OBJECT
private slots:
    // Runs one session from start to review. The order matters: a first frame must arrive before
    // the session begins, the session is closed before the helper is stopped, and the files are
    // read only once the helper process has ended.
    void aSyntheticSessionLeavesItsEvidence()
    {
        CameraTestFolder folder;
        folder.useRealHelper();
        auto camera = folder.makeCamera();
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(camera->lastFrameTimeMs() >= 0, helperTimeoutMsCameraEvidenceSession);

        const QJsonObject ctx = context(7);
        QVERIFY(camera->beginSession(7, false, ctx));
        ChartTick tick(camera.get());
        QTRY_VERIFY_WITH_TIMEOUT(camera->clockAcknowledged() && camera->lastSparseObservationTicks() > 0, helperTimeoutMsCameraEvidenceSession);
        // These waits keep the event loop turning, so chart ticks and helper output go on during
        // them. Together they give about three seconds of recording with one pause inside, enough
        // for the row counts demanded below.
        QTest::qWait(1500);
        camera->recordPauseAction(true);
        QTest::qWait(400);
        camera->recordPauseAction(false);
        QTest::qWait(1200);
        QVERIFY(!camera->clockFailed());
        camera->closeSession();
        // No event loop runs between the two lines, so the signal has to be emitted before
        // closeSession returns.
        QCOMPARE(closed.count(), 1);
        const QJsonObject request = closed.first().first().toJsonObject();
        QCOMPARE(request.value("camera_clock_failed").toBool(), false);
        camera->stop();
        QCOMPARE(camera->helperProcess()->state(), QProcess::NotRunning);

        const QString media = folder.sessionsFolder() + QStringLiteral("camera-media-7");
        // Hidden entries are listed too, so a leftover dot file in the folder would fail this
        // exact comparison.
        QCOMPARE(QDir(media).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"session-7_face.jsonl", "session-7_face.mp4", "session-7_face_meta.json",
                              "session-7_recording-receipt.json"}));
        QCOMPARE(modeOf(media), QStringLiteral("700"));
        for (const QString& name : QDir(media).entryList(QDir::Files))
            QCOMPARE(modeOf(media + QLatin1Char('/') + name), QStringLiteral("600"));
        // Nothing was left beside the folder.
        QCOMPARE(QDir(folder.sessionsFolder()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".pending")),
                 QStringList());

        // Reading through a redirect makes wc print the number without a file name, so the text
        // can be turned into an integer and also joined to the codec name below.
        const QString rows = runCameraEvidenceSession(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("wc -l < session-7_face.jsonl")}, media);
        QVERIFY(rows.toInt() > 10);
        // With -count_frames ffprobe decodes the stream and counts what it gets, rather than
        // trusting the container's header. For 90 dense rows the expected text is "h264,90".
        QCOMPARE(runCameraEvidenceSession(QStringLiteral("ffprobe"), {"-v", "error", "-count_frames", "-show_entries",
                                                 "stream=codec_name,nb_read_frames", "-of", "csv=p=0", "session-7_face.mp4"},
                     media),
                 QStringLiteral("h264,") + rows);
        // An edts box holds an MP4 edit list, which can shift or trim the timeline that a player
        // shows. Trace output names the boxes it parses, so the type must not turn up there.
        QVERIFY(!runCameraEvidenceSession(QStringLiteral("ffprobe"), {"-v", "trace", "session-7_face.mp4"}, media).contains("type:'edts'"));
        // A substring is enough here, because ffprobe may report the profile as "Constrained
        // Baseline".
        QVERIFY(runCameraEvidenceSession(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=profile", "-of", "csv=p=0",
                                                "session-7_face.mp4"},
                    media)
                    .contains(QStringLiteral("Baseline")));

        const QJsonObject receipt = QJsonDocument::fromJson(fileBytes(media + "/session-7_recording-receipt.json")).object();
        // Pins the number of keys, so a field added to or removed from the receipt must be matched
        // here.
        QCOMPARE(receipt.size(), 16);
        QCOMPARE(receipt.value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(receipt.value("error").toString(), QString());
        QCOMPARE(receipt.value("frames_recorded").toInt(), rows.toInt());
        QCOMPARE(receipt.value("host_clock_rows").toInt(), rows.toInt());
        QCOMPARE(receipt.value("camera_clock_context").toObject(), ctx);
        QVERIFY(receipt.value("actual_capture_fps").toDouble() > 0);
        const QJsonObject meta = QJsonDocument::fromJson(fileBytes(media + "/session-7_face_meta.json")).object();
        QCOMPARE(meta.value("frames_recorded").toInt(), rows.toInt());
        QCOMPARE(meta.value("finalization_verified").toBool(), true);

        // The dense rows: one per video frame, bound to the session's clock.
        QHash<int, QJsonObject> dense;
        const QList<QByteArray> denseLines = fileBytes(media + "/session-7_face.jsonl").split('\n');
        // Splitting text that ends in a newline leaves one empty last piece, so the loop stops one
        // short: "a\nb\n" gives three pieces and rows 0 and 1.
        for (int i = 0; i + 1 < denseLines.size(); ++i) {
            const QJsonObject row = QJsonDocument::fromJson(denseLines.at(i)).object();
            // QJsonObject returns its keys sorted, which is why the expected names are in
            // alphabetical order and not in the order written.
            QCOMPARE(row.keys(), (QStringList{"analysis_present", "capture_host_clock", "capture_sequence",
                                              "capture_timestamp_ms", "kind", "recording", "timestamp_ms"}));
            // The frame index equals the line number counted from zero, so a skipped, doubled or
            // reordered row fails at once.
            QCOMPARE(row.value("recording").toObject().value("frame_index").toInt(), i);
            QVERIFY(isValidCameraCaptureHostQpc(row.value("capture_host_clock").toObject(), ctx));
            dense.insert(i, row);
        }

        // The record: every referenced frame names its dense row exactly.
        QString fault;
        const QList<QJsonObject> record = recordRows(camera->recordFilePath(7), &fault);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // The end of the record has a fixed order: the close request comes before the summary, and
        // the end row is last.
        QCOMPARE(kinds(record).mid(record.size() - 3), (QStringList{"camera_close_request", "session_summary", "session_end"}));
        QVERIFY(kinds(record).contains("pause"));
        int anchored = 0;
        for (const QJsonObject& row : record) {
            if (row.value("kind") != QJsonValue("frame"))
                continue;
            // Preview pictures and the helper's instance fields must not reach the stored record.
            QVERIFY(!row.contains("preview_jpeg") && !row.contains("instance") && !row.contains("instance_token"));
            const double sourceMs = row.value("source_timestamp_ms").toDouble();
            // A value equal to its own floor is whole, so source times are stored in full
            // milliseconds; the next line asks the same of relative times.
            QCOMPARE(sourceMs, std::floor(sourceMs));
            QCOMPARE(row.value("relative_time_ms").toDouble(), std::floor(row.value("relative_time_ms").toDouble()));
            const QJsonObject status = row.value("recording").toObject();
            // A frame outside the video may have a null index or no index at all. Both are
            // skipped, since toInt would turn either into 0 and wrongly tie the row to the first
            // video frame.
            if (status.value("frame_index").isNull() || status.value("frame_index").isUndefined())
                continue;
            // An index without a dense row gives an empty object from the hash, which the next
            // check catches.
            const QJsonObject denseRow = dense.value(status.value("frame_index").toInt());
            QVERIFY(!denseRow.isEmpty());
            // The same clock reading, sequence number and capture time appear in the recording
            // status, the payload and the dense row. These comparisons tie all three together, so
            // a frame cannot be matched to its neighbour's data.
            QCOMPARE(status.value("capture_host_clock").toObject(), denseRow.value("capture_host_clock").toObject());
            const QJsonObject payload = row.value("harrowfield_payload").toObject();
            QCOMPARE(payload.value("capture_sequence"), denseRow.value("capture_sequence"));
            QCOMPARE(payload.value("capture_timestamp_ms").toDouble(), sourceMs);
            QCOMPARE(payload.value("capture_host_clock").toObject(), status.value("capture_host_clock").toObject());
            QCOMPARE(denseRow.value("capture_timestamp_ms").toDouble(), sourceMs);
            ++anchored;
        }
        // Without this count the loop would also pass if no frame named a video frame.
        QVERIFY(anchored > 5);

        // The review shows the rows and decoded frames of the verified video.
        QSignalSpy videoFrames(camera.get(), &CameraSupport::videoFramePresented);
        QVERIFY(camera->openRecordedReview(7, false));
        QVERIFY(camera->hasVerifiedRecordedVideo());
        QVERIFY(camera->recordedRowCount() > 5);
        QCOMPARE(camera->reviewHelper()->state(), QProcess::Running);
        // The count arrives from the review helper after the review opens, so it is awaited, not
        // read once.
        QTRY_COMPARE_WITH_TIMEOUT(camera->videoFrameCount(), qint64(rows.toInt()), helperTimeoutMsCameraEvidenceSession);
        // Rows before the helper took the session name no video frame; the others name theirs.
        int referenced = -1;
        for (int row = 0; row < camera->recordedRowCount() && referenced < 0; ++row)
            if (camera->recordedRow(row).value("recording").toObject().value("frame_index").isDouble())
                referenced = row;
        QVERIFY(referenced >= 0);
        // Tries both ends: the first row that names a video frame, then the last row of the
        // record.
        for (const int row : {referenced, camera->recordedRowCount() - 1}) {
            camera->onReviewSliderMoved(row);
            const qint64 wanted =
                qint64(camera->recordedRow(row).value("recording").toObject().value("frame_index").toDouble());
            // Moving the slider only asks for a frame. The test waits until the wanted one is
            // shown, then checks that the latest signal carried the same number.
            QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), wanted, helperTimeoutMsCameraEvidenceSession);
            QCOMPARE(videoFrames.last().first().toLongLong(), wanted);
        }
        camera->showMonitorDialog(true);
        QCOMPARE(camera->monitorDialog()->windowTitle(), QStringLiteral("Recorded camera video — REVIEW"));
        camera->closeRecordedReview();
        // Closing the review must have ended its helper by the time the call returns, as there is
        // no wait here.
        QCOMPARE(camera->reviewHelper()->state(), QProcess::NotRunning);
    }

    // Kills the helper during a recording, then starts the camera again within the same open
    // session. The files left by the first helper must stay under their pending names, and the
    // second must not add to the folder.
    void aHelperKilledMidRecordingPublishesNothingAndItsRestartIsRefused()
    {
        CameraTestFolder folder;
        folder.useRealHelper();
        auto camera = folder.makeCamera();
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(camera->lastFrameTimeMs() >= 0, helperTimeoutMsCameraEvidenceSession);
        QVERIFY(camera->beginSession(9, false, context(9)));
        QTRY_VERIFY_WITH_TIMEOUT(camera->lastSparseObservationTicks() > 0, helperTimeoutMsCameraEvidenceSession);
        QTest::qWait(500);
        // Created just before the kill, so the first message it holds is the one caused by the
        // helper's end.
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->helperProcess()->killGroup());
        QTRY_VERIFY_WITH_TIMEOUT(!camera->isActive(), helperTimeoutMsCameraEvidenceSession);
        QCOMPARE(status.first().first().toString(),
                 QStringLiteral("Computer camera helper could not start. Check the Python runtime and dependencies."));
        const QString media = folder.sessionsFolder() + QStringLiteral("camera-media-9");
        // No final name: only what was still pending.
        const QStringList left = QDir(media).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(!left.isEmpty());
        for (const QString& name : left)
            QVERIFY2(name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".pending")), qPrintable(name));

        // The session goes on; the restarted helper finds the folder and refuses the recording.
        status.clear();
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(
            status.contains(QVariantList{QStringLiteral(
                "Computer-camera video recording failed; measurements/sensors are independent.")}),
            helperTimeoutMsCameraEvidenceSession);
        // The same names as before show that the refused recording created, renamed and removed
        // nothing; the check is repeated after the close.
        QCOMPARE(QDir(media).entryList(QDir::Files | QDir::Hidden), left);
        camera->closeSession();
        camera->stop();
        // The loss of the video does not cut the record short: it notes a camera incident and
        // still finishes with its normal end row.
        const QList<QJsonObject> rows = recordRows(camera->recordFilePath(9));
        QVERIFY(kinds(rows).contains(QStringLiteral("camera_incident")));
        QCOMPARE(kinds(rows).last(), QStringLiteral("session_end"));
        QCOMPARE(QDir(media).entryList(QDir::Files | QDir::Hidden), left);
    }
};

// The first test opens the monitor dialog, so this program needs the full application object and
// not the variant without a GUI.
QTEST_MAIN(tst_CameraEvidenceSession)
#include "tst_CameraEvidenceSession.moc"

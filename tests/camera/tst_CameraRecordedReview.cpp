// Review of a recorded camera record: its safety limits, positions, and the video review
// helper's frames (a scripted helper that answers, floods, stalls or answers the wrong frame).
#include "CameraSessionTestSupport.h"
#include "CameraTestSupport.h"

#include "camera/CameraGraphChannels.h"
#include "camera/CameraRecordReader.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraPreview.h"
#include "camera/ui/CameraSupport.h"
#include "app/ApplicationUiTranslator.h"
#include "evidence/InterfaceLanguage.h"
#include "platform/ChildProcess.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QDialog>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QApplication>

#include <cmath>

#include <sys/stat.h>
#include <sys/types.h>

using namespace CameraSessionTest;

namespace {

// A ceiling and not a delay, since the waits end as soon as their condition holds. It has to stay
// above reviewDecodeBoundMs + 1500, the start delay that the slow start test sets.
const int helperTimeoutMsCameraRecordedReview = 20000;

// The id has to match the number in the name of the record file, or the record belongs to another
// session and does not open. The receipt key is left out, not written as false, unless it is asked
// for.
QJsonObject sessionRowCameraRecordedReview(int sessionId, const QString& provider = QStringLiteral("computer_camera"),
                       bool receiptRequired = false)
{
    QJsonObject row{{"automated_deception_scoring", false}, {"camera_active", true},  {"camera_index", 0},
                    {"contract", "kestrilon-camera-1.0.0"}, {"kind", "session"},       {"legacy_format_changed", false},
                    {"provider", provider},                  {"session_id", sessionId}};
    if (receiptRequired)
        row.insert("recording_receipt_required", true);
    return row;
}

// The graph value 1000 + sequence marks which row wrote a sample: 1003 in the series can only come
// from the row with sequence 3. The metrics hold a different number under the same name, so the
// two objects cannot be confused.
QJsonObject frameRowCameraRecordedReview(int sequence, double sampleIndex, double relativeMs, int frameIndex = -1)
{
    QJsonObject row{{"kind", "frame"},
                    {"contract", "kestrilon-camera-1.0.0"},
                    {"provider", "computer_camera"},
                    {"sequence", sequence},
                    {"source_timestamp_ms", 1700000000000.0 + relativeMs},
                    {"face_count", 1},
                    {"measurement_valid", true},
                    {"camera_ok", true},
                    {"metrics", QJsonObject{{"tracking_quality", 0.5}}},
                    {"harrowfield_graph_metrics", QJsonObject{{"tracking_quality", 1000 + sequence}}},
                    {"harrowfield_payload", QJsonObject{{"note", QString(40, QLatin1Char('p'))}}},
                    {"relative_time_ms", relativeMs},
                    {"recorded_sample_index", sampleIndex}};
    // A negative index means that the row names no video frame, and the whole "recording" object
    // is then absent.
    if (frameIndex >= 0)
        row.insert("recording", QJsonObject{{"frame_index", frameIndex}});
    return row;
}

// Each entry gets its own line feed, so callers pass lines without one. A failed open records the
// failure and leaves this function; the calling test goes on to its next statement.
void writeLines(const QString& path, const QList<QByteArray>& lines)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QByteArray& line : lines)
        file.write(line + '\n');
}

// The compact format writes no line breaks of its own and text is escaped, so a row stays on a
// single line of the record.
QByteArray compact(const QJsonObject& row)
{
    return QJsonDocument(row).toJson(QJsonDocument::Compact);
}

void writeRecord(const QString& path, const QJsonObject& session, const QList<QJsonObject>& rows)
{
    QList<QByteArray> lines{compact(session)};
    for (const QJsonObject& row : rows)
        lines << compact(row);
    writeLines(path, lines);
}

// The monitor's labels other than the preview: the status label, then the measurements text.
QList<QLabel*> textLabels(CameraSupport& camera)
{
    QList<QLabel*> labels;
    // findChildren also returns subclasses, so the preview, itself a QLabel, turns up here and is
    // taken out by the cast. The rest keep the order in which the dialog holds its children, and
    // the two functions below rely on that order.
    for (QLabel* label : camera.monitorDialog()->findChildren<QLabel*>())
        if (!dynamic_cast<CameraPreview*>(label))
            labels << label;
    return labels;
}

QString statusLabel(CameraSupport& camera)
{
    // value(0) gives a null pointer when the list is empty, and the text is then empty instead of
    // a crash.
    return textLabels(camera).value(0) ? textLabels(camera).value(0)->text() : QString();
}

QString measurementsLabel(CameraSupport& camera)
{
    return textLabels(camera).value(1) ? textLabels(camera).value(1)->text() : QString();
}

// Sets up a data folder and points the camera at a scripted helper. The script gets its orders
// through environment variables, which a child process inherits when it starts, so this has to
// exist before a review starts the helper.
struct ReviewFolder
{
    CameraTestFolder folder;
    QString log;

    explicit ReviewFolder(const QString& mode = QStringLiteral("normal"), int frames = 300)
    {
        // KESTRILON_SOURCE_DIR is a string literal from the build and joins the path at compile
        // time, so the test finds the script from any working directory.
        folder.writeSettings(QStringLiteral(KESTRILON_SOURCE_DIR "/tests/camera/fake_video_review.py"));
        log = folder.dataFolder() + QStringLiteral("review.log");
        // The environment belongs to the whole test process and outlasts this object. All three
        // variables are set again on each construction, so the mode of one test does not leak into
        // the next.
        qputenv("KESTRILON_FAKE_REVIEW_LOG", log.toUtf8());
        qputenv("KESTRILON_FAKE_REVIEW_MODE", mode.toUtf8());
        qputenv("KESTRILON_FAKE_REVIEW_FRAMES", QByteArray::number(frames));
    }

    // A face video (no receipt; the record does not require one) beside a record of `rows`.
    void withVideo(int sessionId, const QList<QJsonObject>& rows)
    {
        // QFile creates no folders, so the media folder has to be there before the video is
        // opened.
        QDir().mkpath(folder.sessionsFolder() + QStringLiteral("camera-media-%1").arg(sessionId));
        // arg replaces both %1 at once: session 5 gives camera-media-5/session-5_face.mp4.
        QFile video(folder.sessionsFolder() + QStringLiteral("camera-media-%1/session-%1_face.mp4").arg(sessionId));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write("not decoded by the fake");
        video.close();
        writeRecord(folder.sessionsFolder() + QStringLiteral("camera-v1-%1.jsonl").arg(sessionId), sessionRowCameraRecordedReview(sessionId),
                    rows);
    }

    // Reads the log afresh on each call, so the list grows while the helper works. The prefix
    // "request " is 8 characters long, and mid(8) leaves the JSON as the helper received it.
    QStringList requests() const
    {
        QStringList lines;
        for (const QByteArray& line : fileBytes(log).split('\n'))
            if (line.startsWith("request "))
                lines << QString::fromUtf8(line.mid(8));
        return lines;
    }

    QStringList frameRequests() const
    {
        QStringList frames;
        // The prefix {"frame_index": is 15 characters, and chopped(1) removes the closing brace:
        // {"frame_index":12} becomes 12. This works because the index is the sole key of the
        // request.
        for (const QString& line : requests())
            if (line.startsWith(QStringLiteral("{\"frame_index\":")))
                frames << line.mid(15).chopped(1);
        return frames;
    }
};

// Row i lies at sample 10 * i and names video frame i. Its time follows from 60 samples a second:
// row 6 is at sample 60 and 1000 ms. Row number and frame number are therefore the same in the
// tests with a fake video.
QList<QJsonObject> numberedRows(int count)
{
    QList<QJsonObject> rows;
    for (int i = 0; i < count; ++i)
        rows << frameRowCameraRecordedReview(i + 1, 10 * i, 1000.0 * i / 6, i);
    return rows;
}

}

class tst_CameraRecordedReview : public QObject
{
    Q_OBJECT
private slots:
    // In the status column an empty text means that no status may be sent. In the label column it
    // means that the label is not checked.
    void recordsThatDoNotLoad_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        const QString none;
        QTest::newRow("empty file") << QList<QByteArray>{} << none << none;
        // The session row itself is good, so the monitor names the provider and says that there
        // are no frames. Records that are not this session's get no such label.
        QTest::newRow("only the session row")
            << QList<QByteArray>{compact(sessionRowCameraRecordedReview(5))} << none
            << QStringLiteral("Recorded mode: computer_camera. No computer-camera frames in this exam.");
        QTest::newRow("another session") << QList<QByteArray>{compact(sessionRowCameraRecordedReview(6)), compact(frameRowCameraRecordedReview(1, 0, 0))} << none
                                         << none;
        QJsonObject contract = sessionRowCameraRecordedReview(5);
        contract.insert("contract", "kestrilon-camera-2.0.0");
        QTest::newRow("another contract") << QList<QByteArray>{compact(contract), compact(frameRowCameraRecordedReview(1, 0, 0))} << none
                                          << none;
        QTest::newRow("realsense_3d") << QList<QByteArray>{compact(sessionRowCameraRecordedReview(5, "realsense_3d")), compact(frameRowCameraRecordedReview(1, 0, 0))}
                                      << none
                                      << QStringLiteral("Recorded mode: realsense_3d. No computer-camera frames in this exam.");
        // The padding alone is 65,535 characters, and the other keys push the row past that
        // length.
        QJsonObject big = sessionRowCameraRecordedReview(5);
        big.insert("padding", QString(65535, QLatin1Char('x')));
        QTest::newRow("session row over 65,535 bytes") << QList<QByteArray>{compact(big), compact(frameRowCameraRecordedReview(1, 0, 0))}
                                                       << none << none;
        // 8,388,608 is 8 * 1024 * 1024, so the padding alone fills the limit and the rest of the
        // row goes over it. The good frame before it does not save the record: the load is refused
        // as a whole.
        QJsonObject huge = frameRowCameraRecordedReview(2, 1, 1);
        huge.insert("padding", QString(8388608, QLatin1Char('x')));
        QTest::newRow("a line over 8 MiB")
            << QList<QByteArray>{compact(sessionRowCameraRecordedReview(5)), compact(frameRowCameraRecordedReview(1, 0, 0)), compact(huge)}
            << QStringLiteral("Camera review exceeds safety limits; legacy chart review remains available.") << none;
        // A fractional sequence, a negative time, text that is not JSON and an array. Such lines
        // are passed over one by one, and the record then counts as having no frames, without a
        // warning about limits.
        QJsonObject fraction = frameRowCameraRecordedReview(1, 0, 0);
        fraction.insert("sequence", 1.5);
        QJsonObject negative = frameRowCameraRecordedReview(2, 0, -1);
        QTest::newRow("only refused frame rows")
            << QList<QByteArray>{compact(sessionRowCameraRecordedReview(5)), compact(fraction), compact(negative), "not json", "[1,2]"}
            << none << QStringLiteral("Recorded mode: computer_camera. No computer-camera frames in this exam.");
    }

    void recordsThatDoNotLoad()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, status);
        QFETCH(QString, label);
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        writeLines(camera->recordFilePath(5), lines);
        // The hash is taken before the open and again at the end: reviewing a record, even one
        // that is refused, may not change its file.
        const QByteArray before = sha256Of(camera->recordFilePath(5));
        QSignalSpy statusSpy(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(!camera->openRecordedReview(5, true));
        QCOMPARE(camera->recordedRowCount(), 0);
        // The count is exact, so a refusal that should stay silent fails here if it sends a
        // message, and a limit fails if it is reported twice.
        QCOMPARE(statusSpy.count(), status.isEmpty() ? 0 : 1);
        if (!status.isEmpty())
            QCOMPARE(statusSpy.first().first().toString(), status);
        if (!label.isEmpty())
            QCOMPARE(statusLabel(*camera), label);
        // A record that did not load has nothing to show, so no helper process may be left running
        // for it.
        QCOMPARE(camera->reviewHelper()->state(), QProcess::NotRunning);
        QCOMPARE(sha256Of(camera->recordFilePath(5)), before);
    }

    // The limit is inclusive: exactly 500,000 rows load. The extra line is a pause and not a
    // frame, and it still tips the record over.
    void theRowLimitHoldsAtHalfAMillion_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("extraLine");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("500,000 frame rows") << 500000 << false << true;
        QTest::newRow("one line more") << 500000 << true << false;
    }

    void theRowLimitHoldsAtHalfAMillion()
    {
        QFETCH(int, frames);
        QFETCH(bool, extraLine);
        QFETCH(bool, loaded);
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        {
            // The braces close the file before the review opens it. Without them the last rows
            // could still sit in the write buffer, and the count would come out short.
            QFile file(camera->recordFilePath(5));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(compact(sessionRowCameraRecordedReview(5)) + '\n');
            const QByteArray row = compact(QJsonObject{{"kind", "frame"},
                                                       {"contract", "kestrilon-camera-1.0.0"},
                                                       {"provider", "computer_camera"},
                                                       {"sequence", 1},
                                                       {"source_timestamp_ms", 1},
                                                       {"face_count", 0},
                                                       {"measurement_valid", false},
                                                       {"camera_ok", true},
                                                       {"metrics", QJsonObject()},
                                                       {"relative_time_ms", 5}})
                + '\n';
            // The rows go out in blocks of 1000, which makes 500 writes instead of half a million.
            // The number of frames has to be a multiple of 1000, since frames / 1000 drops a
            // remainder.
            QByteArray block;
            for (int i = 0; i < 1000; ++i)
                block += row;
            for (int i = 0; i < frames / 1000; ++i)
                file.write(block);
            if (extraLine)
                file.write("{\"kind\":\"pause\",\"relative_time_ms\":1}\n");
        }
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QCOMPARE(camera->openRecordedReview(5, false), loaded);
        // A refused record leaves no rows at all. The 500,000 rows read before the limit was met
        // are not kept as a partial review.
        QCOMPARE(camera->recordedRowCount(), loaded ? frames : 0);
        QCOMPARE(status.count(), loaded ? 0 : 1);
    }

    // 9223372036854775808 is one more than the largest qint64, the nearest case outside the range.
    // 125.9 is inside it and loses its fraction, giving sample 125 and not 126.
    void aSampleIndexTheSeriesCannotHoldIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<qint64>("sample");
        QTest::newRow("1e300") << QByteArray("1e300") << qint64(-1);
        QTest::newRow("-1e300") << QByteArray("-1e300") << qint64(-1);
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << qint64(-1);
        QTest::newRow("125.9") << QByteArray("125.9") << qint64(125);
    }

    void aSampleIndexTheSeriesCannotHoldIsIgnored()
    {
        // A camera stop with an index past what a 64-bit sample can hold (converting it is
        // undefined) reaches the series as -1, which it ignores.
        QFETCH(QByteArray, index);
        QFETCH(qint64, sample);
        QByteArray bytes = compact(sessionRowCameraRecordedReview(5)) + '\n'
                + "{\"active\":false,\"kind\":\"camera_state\",\"recorded_sample_index\":" + index + "}\n";
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QList<qint64> written;
        // A camera stop reaches the callback just as a frame does. The values are ignored here,
        // because the index is what is under test.
        CameraRecordReader::load(buffer, bytes.size(), 5, [&written](const float*, qint64 s) { written.append(s); });
        // Comparing whole lists also checks the number of writes: the stop has to arrive exactly
        // once, even when its index is replaced by -1.
        QCOMPARE(written, QList<qint64>{sample});
    }

    void aFifoNamedAsTheRecordDoesNotHang()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        // Opening a FIFO for reading normally waits until something opens it for writing, and
        // nothing here does. The record therefore has to be recognised as no regular file without
        // waiting.
        QCOMPARE(::mkfifo(QFile::encodeName(camera->recordFilePath(5)).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!camera->openRecordedReview(5, false));
        QVERIFY(timer.elapsed() < 30000); // a blocked open would never return
    }

    // The session list is modal: it hides the live monitor while it is up, and the review it
    // chooses opens as it closes. The monitor stays hidden for the review, and is not shown back
    // as the live monitor once the list has gone.
    void aReviewChosenInAModalListKeepsTheLiveMonitorHidden()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        writeRecord(camera->recordFilePath(5), sessionRowCameraRecordedReview(5),
                    {frameRowCameraRecordedReview(1, 100, 1000), frameRowCameraRecordedReview(2, 120, 2000)});
        // Shown first as the live monitor, with no review open, so the modal list has a visible
        // window to hide.
        camera->showMonitorDialog(true);
        QWidget* monitor = camera->monitorDialog();
        QVERIFY(monitor && monitor->isVisible());
        QCOMPARE(monitor->windowTitle(), QStringLiteral("Live camera — closing stops capture"));
        {
            QDialog list;
            list.setModal(true);
            list.show();
            QVERIFY(!monitor->isVisible());
            // The list is hidden but not yet destroyed when the review opens, the same order as a
            // choice made while the list closes. Opening the review after the braces would miss
            // the moment under test.
            list.hide();
            QVERIFY(camera->openRecordedReview(5, false));
        }
        // Lets queued events run first. A monitor that is shown again by a posted event would
        // otherwise appear after the check and go unnoticed.
        QCoreApplication::processEvents();
        QVERIFY(!monitor->isVisible());
        camera->showMonitorDialog(true);
        QVERIFY(monitor->isVisible());
        QCOMPARE(monitor->windowTitle(), QStringLiteral("Recorded camera data — no verified video"));
        // isVisibleTo asks whether the button would be seen along with the monitor, so it tests
        // the button's own hidden state. Stopping a live camera has no place in a recorded review.
        QVERIFY(!monitor->findChild<QPushButton*>(QStringLiteral("cameraLiveStop"))->isVisibleTo(monitor));
    }

    void loadedRowsFeedTheSeriesAndPositions()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        // Listed last in the record, so it becomes row 4, although the row at sample -5 before it
        // has the higher sequence. Row numbers follow the lines of the file.
        QJsonObject twoFaces = frameRowCameraRecordedReview(4, 130, 2200);
        twoFaces.insert("face_count", 2);
        const QJsonObject stop{{"kind", "camera_state"}, {"active", false}, {"recorded_sample_index", 125}, {"relative_time_ms", 2100}};
        writeRecord(camera->recordFilePath(5), sessionRowCameraRecordedReview(5),
                    {frameRowCameraRecordedReview(1, 100, 1000), frameRowCameraRecordedReview(2, 120, 2000), frameRowCameraRecordedReview(3, 120, 2050), frameRowCameraRecordedReview(5, -5, 2300),
                     twoFaces});
        {
            // The camera stop lies between the rows of sample 120 and 130.
            QList<QByteArray> lines = fileBytes(camera->recordFilePath(5)).split('\n');
            lines.insert(4, compact(stop));
            lines.removeLast();
            writeLines(camera->recordFilePath(5), lines);
        }
        QSignalSpy presented(camera.get(), &CameraSupport::framePresented);
        QVERIFY(camera->openRecordedReview(5, true));
        // Five frames out of six lines after the session row: the camera stop shapes the series
        // but is not a row of the review.
        QCOMPARE(camera->recordedRowCount(), 5);
        // Opening presents one row at once, so the monitor is not empty before the first move.
        QCOMPARE(presented.count(), 1);
        QCOMPARE(camera->reviewHelper()->state(), QProcess::NotRunning); // no face video
        QCOMPARE(statusLabel(*camera),
                 QStringLiteral("Recorded computer camera measurements. New recordings follow the graph cursor; older "
                                "sidecars use their own slider."));
        // The face count 2 row keeps no measures.
        QCOMPARE(camera->recordedRow(4).value("metrics").toObject(), QJsonObject());
        QCOMPARE(camera->recordedRow(4).value("harrowfield_graph_metrics").toObject(), QJsonObject());
        // The series: values at 100 and 120, a gap from the camera stop at 125.
        const QVector<float>& quality = camera->channelSamples(1);
        QVERIFY(quality.size() > 125);
        // Sample 120 holds 1003 and not 1002: the rows with sequence 2 and 3 share that sample,
        // and the one later in the file overwrites the earlier.
        QCOMPARE(quality.at(100), 1001.0f);
        QCOMPARE(quality.at(120), 1003.0f);
        QVERIFY(std::isnan(quality.at(125)));

        // Two rows at sample 120: the later one wins; 2,000 ms is sample 120.
        camera->showRecordedPosition(2000, false, 1, false);
        QCOMPARE(camera->currentRow(), 2);
        // 4,700 ms is sample 282: the row at 130 is 152 samples old, still fresh; 5,300 ms is not.
        camera->showRecordedPosition(4700, false, 1, false);
        QCOMPARE(camera->currentRow(), 4);
        // 5,300 ms is sample 318, which is 188 past the row at 130. The row counts as fresh at a
        // distance of 152 and not at 188, and beyond the limit the monitor says so instead of
        // showing old values.
        camera->showRecordedPosition(5300, false, 1, false);
        QCOMPARE(measurementsLabel(*camera), QStringLiteral("No synchronized fresh camera evidence at this graph position."));
        // The row at sample -5 is on the slider but never found by a position.
        camera->showRecordedPosition(0, false, 1, false);
        QCOMPARE(measurementsLabel(*camera), QStringLiteral("No synchronized fresh camera evidence at this graph position."));

        // The slider shows its row and asks the graph to follow.
        QSignalSpy position(camera.get(), &CameraSupport::reviewPositionRequested);
        // The slider counts rows from 0 and the label counts from 1, so row 1 is shown as frame
        // 2/5. The position sent to the graph is the row's sample, 120, not its number or its
        // time.
        camera->onReviewSliderMoved(1);
        QCOMPARE(position.count(), 1);
        QCOMPARE(position.first().first().toLongLong(), 120);
        QCOMPARE(statusLabel(*camera), QStringLiteral("Recorded camera frame 2/5; elapsed 2000 ms (independent camera review)"));
        // Graph-synchronized playback is the graph's.
        QSignalSpy playback(camera.get(), &CameraSupport::reviewPlaybackRequested);
        // The review was opened with true, which ties it to the graph. The button then sends a
        // request and starts no timer of its own; with false it runs the playback itself, as the
        // next test shows.
        camera->toggleRecordedPlayback();
        QCOMPARE(playback.count(), 1);
        QVERIFY(!camera->playbackRunning());

        // A live session open elsewhere keeps the review from moving.
        camera->closeRecordedReview();
        QCOMPARE(camera->recordedRowCount(), 0);
        // The session id goes back to -1 along with the rows, so later code can tell that no
        // review is open.
        QCOMPARE(camera->reviewSessionId(), -1);
    }

    void independentPlaybackFollowsTheRowTimes()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        // The rows are 100 ms and 6 samples apart, which fits 60 samples a second. Playback has to
        // wait for these times rather than run through the rows at once.
        writeRecord(camera->recordFilePath(5), sessionRowCameraRecordedReview(5),
                    {frameRowCameraRecordedReview(1, 0, 0), frameRowCameraRecordedReview(2, 6, 100), frameRowCameraRecordedReview(3, 12, 200), frameRowCameraRecordedReview(4, 18, 300)});
        QVERIFY(camera->openRecordedReview(5, false));
        camera->showMonitorDialog(true);
        QCOMPARE(camera->monitorDialog()->windowTitle(), QStringLiteral("Recorded camera data — no verified video"));
        // The spy starts after the open, so the row presented by the open is not counted. Playback
        // then adds rows 1, 2 and 3, which is why three presentations are expected for four rows.
        QSignalSpy presented(camera.get(), &CameraSupport::framePresented);
        camera->toggleRecordedPlayback();
        QVERIFY(camera->playbackRunning());
        QTRY_COMPARE_WITH_TIMEOUT(camera->currentRow(), 3, 30000);
        // Playback stops by itself at the last row; it neither wraps round to the start nor keeps
        // its timer going.
        QTRY_VERIFY_WITH_TIMEOUT(!camera->playbackRunning(), 30000);
        QCOMPARE(presented.count(), 3);
    }

    void largeRecordsKeepTheirPayloadOnDisk()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        QList<QJsonObject> rows;
        // 1200 rows with 16,000 characters of bulk are at least 19.2 million bytes, above the
        // 16,777,216 checked below. With a smaller bulk the record could stay under that size and
        // the test would lose its subject.
        for (int i = 0; i < 1200; ++i) {
            QJsonObject row = frameRowCameraRecordedReview(i + 1, i, i * 16.0);
            row.insert("harrowfield_payload", QJsonObject{{"index", i}, {"bulk", QString(16000, QLatin1Char('b'))}});
            rows << row;
        }
        writeRecord(camera->recordFilePath(5), sessionRowCameraRecordedReview(5), rows);
        QVERIFY(QFileInfo(camera->recordFilePath(5)).size() > 16777216);
        QVERIFY(camera->openRecordedReview(5, false));
        // The row as loaded leaves the payload out, and the full row fetches it from the file. The
        // index inside the payload shows that the right line was read: 700 for row 700.
        QVERIFY(!camera->recordedRow(700).contains("harrowfield_payload"));
        QCOMPARE(camera->fullRecordedRow(700).value("harrowfield_payload").toObject().value("index").toInt(), 700);
        // 1200 is one past the last row, so the answer is an empty object and not the last row
        // again.
        QCOMPARE(camera->fullRecordedRow(1200), QJsonObject());
    }

    // A large record keeps no row in memory: each is read back through the file held since the
    // load, as it was loaded. Once that file is renamed or rewritten in place, no row reads (a
    // file put in its place is not read either) and the samples export refuses.
    void largeRecordsReadTheirRowsBackAsLoaded()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        QList<QJsonObject> rows;
        QVector<QJsonObject> loaded;
        for (int i = 0; i < 1200; ++i) {
            QJsonObject row = frameRowCameraRecordedReview(i + 1, i, i * 16.0);
            row.insert("harrowfield_payload", QJsonObject{{"index", i}, {"bulk", QString(16000, QLatin1Char('b'))}});
            // Every seventh row, beginning with row 3, has an invalid measurement. Loading may
            // treat such a row differently from its text, and row 3 is among those compared below.
            if (i % 7 == 3)
                row.insert("measurement_valid", false);
            rows << row;
            // The expected rows come from loadedRow over the original objects, so the reading back
            // from the file is checked without going through the file.
            loaded << CameraRecordReader::loadedRow(row, true);
        }
        const QString path = camera->recordFilePath(5);
        writeRecord(path, sessionRowCameraRecordedReview(5), rows);
        QVERIFY(camera->openRecordedReview(5, false));
        QCOMPARE(camera->recordedRowCount(), 1200);
        // The first row, one with an invalid measurement, one from the middle and the last.
        // recordedRow has to match the loaded form, fullRecordedRow the row exactly as it was
        // written.
        for (int i : {0, 3, 700, 1199}) {
            QCOMPARE(camera->recordedRow(i), loaded.at(i));
            QCOMPARE(camera->fullRecordedRow(i), rows.at(i));
        }
        QCOMPARE(camera->recordedRow(1200), QJsonObject());
        QCOMPARE(camera->recordedRow(-1), QJsonObject());
        const QString csv = review.folder.dataFolder() + "large.csv";
        QVERIFY(camera->writeCameraSamplesCsv(csv));
        QCOMPARE(fileBytes(csv), CameraSummary::samplesCsv(loaded));

        // Another file put in the record's place.
        QVERIFY(QFile::rename(path, path + ".moved"));
        writeRecord(path, sessionRowCameraRecordedReview(5), {frameRowCameraRecordedReview(1, 0, 0)});
        QCOMPARE(camera->recordedRow(0), QJsonObject());
        QCOMPARE(camera->fullRecordedRow(700), QJsonObject());
        QVERIFY(!camera->writeCameraSamplesCsv(review.folder.dataFolder() + "moved.csv"));
        // A refused export leaves no file behind, so a partial or empty table cannot be taken for
        // a finished one.
        QVERIFY(!QFileInfo::exists(review.folder.dataFolder() + "moved.csv"));
        // Puts the original back under its name, so the second half starts from the same rows as
        // the first.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + ".moved", path));

        // Loaded again, then one digit of row 700 rewritten in place, at the same length.
        QVERIFY(camera->openRecordedReview(5, false));
        QCOMPARE(camera->recordedRow(700), loaded.at(700));
        QTest::qWait(20); // past the file system's time granularity
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Row 700 has sequence 701, so its graph value is 1701. The closing brace ties the match
        // to the graph object, whose sole key this is; the metrics hold 0.5 under the same name.
        const QByteArray from = "\"tracking_quality\":1701}";
        const int at = bytes.indexOf(from);
        QVERIFY(at > 0);
        // The search text ends in 1}, so size() - 2 is the position of the last digit and 1701
        // becomes 1709. The length stays the same and so do the line offsets: a check of the size
        // alone would see no change.
        bytes[at + from.size() - 2] = '9';
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        QCOMPARE(camera->recordedRow(700), QJsonObject());
        QCOMPARE(camera->fullRecordedRow(700), QJsonObject());
        // Row 699 was not touched and still does not read. The change is judged for the file as a
        // whole, because the reader cannot know which rows it reached.
        QCOMPARE(camera->recordedRow(699), QJsonObject());
        QVERIFY(!camera->writeCameraSamplesCsv(review.folder.dataFolder() + "changed.csv"));
        QVERIFY(!QFileInfo::exists(review.folder.dataFolder() + "changed.csv"));
        camera->closeRecordedReview();
        QCOMPARE(camera->recordedRowCount(), 0);
        QCOMPARE(camera->recordedRow(0), QJsonObject());
    }

    // A large record's lines take the compact road to the graph: the series are what the loaded
    // rows themselves write, one after the other, sized at once from the record's last line.
    void aLargeRecordFeedsTheSeriesAsItsRowsWould()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        QList<QJsonObject> rows;
        CameraGraphSeries expected;
        double sample = 0;
        for (int i = 0; i < 1100; ++i) {
            // A step of 40 on every fiftieth row and 2 on the others leaves gaps of differing
            // width. The 22 large steps give 880 and the 1078 small ones 2156, so the last sample
            // is 3036 and each series holds 3037 values.
            sample += i % 50 == 0 ? 40 : 2;
            QJsonObject row = frameRowCameraRecordedReview(i + 1, sample, i * 33.0);
            // Three channels with differing patterns, one of them negative on every third row, so
            // that swapped channels or a lost sign show up in the comparison.
            row.insert("harrowfield_graph_metrics",
                       QJsonObject{{"tracking_quality", 1000 + i}, {"yaw", 0.25 * i}, {"smile", i % 3 ? 7.5 : -1.0}});
            row.insert("harrowfield_payload", QJsonObject{{"bulk", QString(16000, QLatin1Char('b'))}});
            if (i % 9 == 4)
                row.insert("face_count", 2);
            rows << row;
            // The rows are written into the expected series in file order, one call for each, the
            // same order in which the record holds them. A row with two faces goes through
            // loadedRow first and so writes what the loader would.
            expected.write(CameraRecordReader::loadedRow(row, false), qint64(sample));
        }
        writeRecord(camera->recordFilePath(5), sessionRowCameraRecordedReview(5), rows);
        QVERIFY(QFileInfo(camera->recordFilePath(5)).size() > 16777216);
        QVERIFY(camera->openRecordedReview(5, false));
        QCOMPARE(camera->lastGraphIndex(), qint64(sample));
        for (int c = 0; c < cameraGraphChannelCount; ++c) {
            const QVector<float>& samples = camera->channelSamples(c);
            QCOMPARE(samples.size(), int(sample) + 1);
            // Spare capacity would mean that the vector had grown step by step. Equal numbers show
            // that the size was known before the first write.
            QVERIFY2(samples.capacity() == samples.size(), "sized once from the last line");
            // Compared as bytes, because the gaps are NaN and a comparison of floats would call
            // them different.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(samples.constData()), samples.size() * 4).toHex(),
                     QByteArray(reinterpret_cast<const char*>(expected.samples(c).constData()), samples.size() * 4)
                         .toHex());
        }
    }

    // The expected index is a hint for sizing, and -1 means that there is none. Lines that would
    // not write to the series, or that cannot be read from the end of the file, give -1 instead of
    // a guess.
    void theLastLineHintsTheGraphSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("index");
        const QByteArray session = compact(sessionRowCameraRecordedReview(5)) + '\n';
        const QByteArray frame = compact(frameRowCameraRecordedReview(3, 1200, 20));
        QJsonObject longFrame = frameRowCameraRecordedReview(3, 1200, 20);
        // With 70,000 characters of bulk this line is longer than the piece read from the end. As
        // the last line it gives no hint; followed by a short frame it does no harm.
        longFrame.insert("harrowfield_payload", QJsonObject{{"bulk", QString(70000, QLatin1Char('b'))}});
        QJsonObject badFrame = frameRowCameraRecordedReview(3, 1200, 20);
        badFrame.insert("sequence", 3.5);
        QTest::newRow("a frame") << session + frame + '\n' << qint64(1200);
        QTest::newRow("a frame without a line feed") << session + frame << qint64(1200);
        QTest::newRow("a frame ending in CRLF") << session + frame + "\r\n" << qint64(1200);
        QTest::newRow("a frame after a long line") << session + compact(longFrame) + '\n' + frame + '\n' << qint64(1200);
        QTest::newRow("a camera stop")
            << session + frame + "\n{\"active\":false,\"kind\":\"camera_state\",\"recorded_sample_index\":1300}\n"
            << qint64(1300);
        // A camera start puts no gap into the series, so its index says nothing about the size.
        // The frame before it is not used instead: the last line alone is consulted.
        QTest::newRow("a camera start")
            << session + frame + "\n{\"active\":true,\"kind\":\"camera_state\",\"recorded_sample_index\":1300}\n"
            << qint64(-1);
        QTest::newRow("a frame outside the envelope") << session + compact(badFrame) + '\n' << qint64(-1);
        QTest::newRow("a negative index") << session + compact(frameRowCameraRecordedReview(3, -4, 20)) + '\n' << qint64(-1);
        // Twelve hours at 60 samples a second are 12 * 3600 * 60 = 2,592,000 samples. That value
        // is still accepted in the next case and one more is not, which bounds what a damaged
        // index can make the graph allocate.
        QTest::newRow("past twelve hours") << session + compact(frameRowCameraRecordedReview(3, 2592001, 20)) + '\n' << qint64(-1);
        QTest::newRow("twelve hours") << session + compact(frameRowCameraRecordedReview(3, 2592000, 20)) + '\n' << qint64(2592000);
        QTest::newRow("a last line longer than the tail") << session + compact(longFrame) + '\n' << qint64(-1);
        QTest::newRow("a session row") << session << qint64(-1);
        QTest::newRow("nothing") << QByteArray() << qint64(-1);
    }

    void theLastLineHintsTheGraphSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, index);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // Starts from a position that is neither the beginning nor the end, so the last check can
        // tell whether the call put the reader back where it was. A load that asks for the hint
        // midway depends on that.
        QVERIFY(buffer.seek(bytes.size() / 3));
        QCOMPARE(CameraRecordReader::lastGraphIndex(buffer, bytes.size()), index);
        QCOMPARE(buffer.pos(), qint64(bytes.size() / 3));
    }

    void framesAreRequestedOneAtATime()
    {
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        review.withVideo(5, numberedRows(40));
        QSignalSpy shown(camera.get(), &CameraSupport::videoFramePresented);
        QVERIFY(camera->openRecordedReview(5, false));
        QVERIFY(camera->hasVerifiedRecordedVideo());
        QCOMPARE(camera->reviewHelper()->state(), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(0), helperTimeoutMsCameraRecordedReview);
        // 300 comes from the helper's first answer, not from the record, which has 40 rows.
        QCOMPARE(camera->videoFrameCount(), qint64(300));
        QVERIFY(fileBytes(review.log).contains("args " + QFile::encodeName(review.folder.sessionsFolder())));

        // The target moves from 7 to 9 before 7 is answered: 7 is not shown, 9 is asked next.
        camera->requestReviewFrame(7, false, 1);
        camera->requestReviewFrame(9, false, 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(9), helperTimeoutMsCameraRecordedReview);
        // A signal spy stores the arguments of each emission as a list of QVariant, so the frame
        // number is wrapped in the same way to be found.
        QVERIFY(!shown.contains(QVariantList{qlonglong(7)}));

        // Stepping forward from 10 to 15 asks 11, 12, 13, 14, 15 in turn.
        camera->requestReviewFrame(10, false, 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(10), helperTimeoutMsCameraRecordedReview);
        // Remembers how many requests there were, so mid(before) below looks at the new ones
        // alone.
        const int before = review.frameRequests().size();
        // With true the frames between are asked as well, each after the answer to the one before.
        // The earlier calls with false go straight to their target.
        camera->requestReviewFrame(15, true, 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(15), helperTimeoutMsCameraRecordedReview);
        QCOMPARE(review.frameRequests().mid(before), (QStringList{"11", "12", "13", "14", "15"}));
        // A target behind while travelling forward is asked directly.
        camera->requestReviewFrame(12, true, 1);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(12), helperTimeoutMsCameraRecordedReview);
        QCOMPARE(review.frameRequests().last(), QStringLiteral("12"));

        // At the last chart sample the last video frame is asked.
        camera->showRecordedPosition(6000, false, 1, true);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(299), helperTimeoutMsCameraRecordedReview);
        QCOMPARE(review.frameRequests().last(), QStringLiteral("299"));
        QVERIFY(!camera->requestInFlight());

        // The helper ends within its second when the review closes.
        camera->closeRecordedReview();
        // Checked without waiting: closing the review returns only after the helper process is
        // gone. The log is waited for, and its "done" shows that the script ended by itself.
        QCOMPARE(camera->reviewHelper()->state(), QProcess::NotRunning);
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(review.log).contains("done"), 30000);
    }

    // A helper still starting (Python, the video opening) when the first frame is wanted: the
    // request waits for the frame count, so the decode bound runs for the frame alone.
    void aSlowStartIsNotCountedAgainstTheFirstFrame()
    {
        ReviewFolder review(QStringLiteral("slow-metadata"));
        // The delay is longer than the time allowed for decoding one frame. If that time ran from
        // the start of the helper, it would be up before the frame count arrived and the review
        // would report a timeout.
        qputenv("KESTRILON_FAKE_REVIEW_METADATA_MS", QByteArray::number(CameraSupport::reviewDecodeBoundMs + 1500));
        auto camera = review.folder.makeCamera();
        review.withVideo(5, numberedRows(10));
        QSignalSpy statusSpy(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->openRecordedReview(5, false));
        // Frame 0 is wanted but not yet asked, and the target keeps the wish until the helper has
        // reported its frame count.
        QVERIFY(!camera->requestInFlight());
        QCOMPARE(camera->targetFrame(), qint64(0));
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(0), helperTimeoutMsCameraRecordedReview);
        QCOMPARE(statusSpy.count(), 0);
        QCOMPARE(review.folder.diagnostics(), QStringList());
        // A single request. Waiting for the frame count neither loses the first frame nor asks for
        // it twice.
        QCOMPARE(review.frameRequests(), QStringList{"0"});
        QCOMPARE(camera->reviewHelper()->state(), QProcess::Running);
        // The next ReviewFolder does not reset this variable, so it is removed here. Otherwise the
        // helpers of later tests would start as slowly.
        qunsetenv("KESTRILON_FAKE_REVIEW_METADATA_MS");
    }

    // The real helper over a 15-minute recording (30 frames a second, the recorder's encoder
    // settings): every frame, far ahead or far behind, comes within the program's own bound,
    // and it is exactly the frame asked. Each frame's stripes spell its index in base 4.
    void theRealHelperAnswersWithinTheBoundOverAQuarterHour()
    {
        // 15 * 60 * 30 is 27,000 frames. Eight stripes of two bits can spell 65,536 numbers, so
        // each frame has a pattern of its own.
        const int frames = 15 * 60 * 30;
        const int width = 64, height = 32, stripe = width / 8;
        CameraTestFolder folder;
        folder.useRealHelper();
        auto camera = folder.makeCamera();
        QVERIFY(QFileInfo(camera->videoReviewScript()).isFile());
        const QString media = folder.sessionsFolder() + QStringLiteral("camera-media-5");
        QVERIFY(QDir().mkpath(media));
        const QString raw = folder.dataFolder() + QStringLiteral("frames.gray");
        {
            // Uncompressed this is 27,000 frames of 64 * 32 bytes, about 55 MB. It is written to
            // disk frame by frame rather than held in memory, and removed once the video is made.
            QFile file(raw);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray picture(width * height, '\0');
            for (int n = 0; n < frames; ++n) {
                for (int x = 0; x < width; ++x)
                    picture[x] = char(85 * ((n >> (2 * (x / stripe))) & 3));
                for (int y = 1; y < height; ++y)
                    std::copy(picture.cbegin(), picture.cbegin() + width, picture.begin() + y * width);
                QCOMPARE(file.write(picture), qint64(picture.size()));
            }
        }
        const QString video = media + QStringLiteral("/session-5_face.mp4");
        QProcess ffmpeg;
        // Passthrough keeps the encoder from dropping or doubling pictures, and without B-frames
        // the pictures are stored in the order in which they are shown. Frame n of the video is
        // then picture n of the raw file, which the comparison of indexes depends on.
        ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                     {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                      QStringLiteral("%1x%2").arg(width).arg(height), "-r", "30", "-i", raw, "-threads", "1", "-c:v",
                      "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-bf", "0",
                      "-fps_mode", "passthrough", "-use_editlist", "0", "-f", "mp4", video});
        QVERIFY(ffmpeg.waitForFinished(-1));
        QCOMPARE(ffmpeg.exitCode(), 0);
        QFile::remove(raw);
        // One record row every three seconds, each naming its video frame.
        QList<QJsonObject> rows;
        // 300 rows. Three seconds are 180 samples at 60 a second and 90 frames at 30 a second, so
        // row i names frame 90 * i.
        for (int i = 0; i < frames / 90; ++i)
            rows << frameRowCameraRecordedReview(i + 1, 180 * i, 3000.0 * i, 90 * i);
        writeRecord(camera->recordFilePath(5), sessionRowCameraRecordedReview(5), rows);

        QSignalSpy statusSpy(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->openRecordedReview(5, false));
        QCOMPARE(camera->reviewHelper()->state(), QProcess::Running);
        auto* preview = camera->monitorDialog()->findChild<CameraPreview*>();
        QVERIFY(preview);
        // Reads the frame number back from the picture on the screen. This proves more than
        // shownFrame does, since that is the number the program believes it shows.
        auto shownIndex = [&]() {
            const QImage image = preview->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_Grayscale8);
            int n = 0;
            for (int s = 0; s < 8; ++s) {
                // Takes the middle of stripe s as a fraction of the width, (2s + 1) / 16, so the
                // preview may be scaled. The middle is also far from the edges, where compression
                // and scaling blend neighbouring stripes.
                const int level = qGray(image.pixel(image.width() * (2 * s + 1) / 16, image.height() / 2));
                // Adding 42 before dividing by 85 rounds to the nearest level: 160 gives 202 / 85
                // = 2, the digit for 170. The grey may thus be off by about 42 before a digit is
                // misread.
                n |= qBound(0, (level + 42) / 85, 3) << (2 * s);
            }
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(0), helperTimeoutMsCameraRecordedReview);
        QCOMPARE(camera->videoFrameCount(), qint64(frames));
        QCOMPARE(shownIndex(), 0);
        // Far ahead, the last frame, far back, a little back, one on, the start again.
        const QList<qint64> asked{frames - 90, frames - 1, 13001, 12999, 100, 99, 13100, 5000, 0, 251};
        for (qint64 frame : asked) {
            camera->requestReviewFrame(frame, false, 1);
            // The wait also ends when the helper stops, so a failed decode is reported at once
            // with its frame number and not after the full timeout.
            QTRY_VERIFY_WITH_TIMEOUT(camera->shownFrame() == frame || camera->reviewHelper()->state() != QProcess::Running,
                                     helperTimeoutMsCameraRecordedReview);
            QVERIFY2(camera->shownFrame() == frame, qPrintable(QStringLiteral("frame %1 not shown").arg(frame)));
            QCOMPARE(shownIndex(), int(frame));
        }
        // The review slider moves backward over the record rows.
        camera->onReviewSliderMoved(250);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(250 * 90), helperTimeoutMsCameraRecordedReview);
        camera->onReviewSliderMoved(3);
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(3 * 90), helperTimeoutMsCameraRecordedReview);
        QCOMPARE(shownIndex(), 3 * 90);
        // Not one status message or diagnostic may have come up on the way, so a timeout that was
        // followed by a recovery fails the test too.
        QCOMPARE(statusSpy.count(), 0);
        QCOMPARE(folder.diagnostics(), QStringList());
        QCOMPARE(camera->reviewHelper()->state(), QProcess::Running);
        camera->closeRecordedReview();
        QCOMPARE(camera->reviewHelper()->state(), QProcess::NotRunning);
    }

    void misbehavingHelpers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("diagnostic");
        // A helper that answers with the wrong frame number ends in the same timeout as one that
        // says nothing. A stale answer does not count as the frame that was asked and does not
        // stop the clock.
        QTest::newRow("stalls") << "stall" << "Recorded video decoder timed out; graph review remains available."
                                << "review_video_decode_timeout";
        QTest::newRow("answers a stale index") << "stale"
                                               << "Recorded video decoder timed out; graph review remains available."
                                               << "review_video_decode_timeout";
        // The empty status sends this case down the first branch below, where the end of the
        // process is awaited instead of a message.
        QTest::newRow("floods") << "flood" << QString() << QString();
        QTest::newRow("answers no picture") << "undecodable"
                                            << "Recorded video frame could not be decoded; no replacement frame was invented."
                                            << "review_video_decode_failed";
    }

    void misbehavingHelpers()
    {
        QFETCH(QString, mode);
        QFETCH(QString, status);
        QFETCH(QString, diagnostic);
        ReviewFolder review(mode);
        auto camera = review.folder.makeCamera();
        review.withVideo(5, numberedRows(10));
        QSignalSpy statusSpy(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->openRecordedReview(5, false));
        if (status.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(camera->reviewHelper()->state(), QProcess::NotRunning, helperTimeoutMsCameraRecordedReview);
            // The overflow stops the helper silently; on a machine too busy to drain 8 MiB within
            // the decode limit, the timeout may stop it first. Nothing is parsed either way.
            if (statusSpy.count() == 1)
                QCOMPARE(statusSpy.first().first().toString(),
                         QStringLiteral("Recorded video decoder timed out; graph review remains available."));
            QVERIFY(statusSpy.count() <= 1);
            // Neither a count nor a picture is taken from a flood: the frame count stays at or
            // below zero.
            QVERIFY(camera->videoFrameCount() <= 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(statusSpy.count(), 1, helperTimeoutMsCameraRecordedReview);
            QCOMPARE(statusSpy.first().first().toString(), status);
            // Exactly one diagnostic. A helper that fails is not started again and again, each
            // time leaving another entry.
            QCOMPARE(review.folder.diagnostics(), QStringList{diagnostic});
        }
        // No frame was shown, and the request does not stay open after the failure. One left in
        // flight would block later requests, as they go out one at a time.
        QCOMPARE(camera->shownFrame(), qint64(-1));
        QVERIFY(!camera->requestInFlight());
        // Rows and graph review go on.
        QCOMPARE(camera->recordedRowCount(), 10);
        // The slider still selects rows without a helper, because the measurements come from the
        // record and not from the video.
        camera->onReviewSliderMoved(3);
        QCOMPARE(camera->currentRow(), 3);
    }

    void aCarelessCallerMayCloseOrDestroyFromTheHandlers()
    {
        {
            ReviewFolder review;
            auto camera = review.folder.makeCamera();
            review.withVideo(5, numberedRows(10));
            CameraSupport* raw = camera.get();
            // The review closes inside the signal that reports its first frame, while the camera
            // is still handling the helper's answer. The code that emits the signal has to expect
            // the review and its helper to be gone when the emission returns.
            connect(raw, &CameraSupport::videoFramePresented, raw, [raw] { raw->closeRecordedReview(); });
            QVERIFY(camera->openRecordedReview(5, false));
            QTRY_COMPARE_WITH_TIMEOUT(camera->reviewSessionId(), -1, helperTimeoutMsCameraRecordedReview);
            QCOMPARE(camera->reviewHelper()->state(), QProcess::NotRunning);
        }
        {
            ReviewFolder review(QStringLiteral("undecodable"));
            auto camera = review.folder.makeCamera();
            review.withVideo(5, numberedRows(10));
            // release hands the object to the handler below, which deletes it. With the smart
            // pointer still owning it, the object would be deleted a second time at the end of the
            // block.
            CameraSupport* raw = camera.release();
            bool destroyed = false;
            connect(raw, &CameraSupport::statusChanged, raw, [raw, &destroyed] {
                // Set before the delete, because the connection and what the handler captured may
                // go with the object. The wait below reads this local flag and not the camera,
                // whose pointer is no longer valid by then.
                destroyed = true;
                delete raw;
            });
            QVERIFY(raw->openRecordedReview(5, false));
            QTRY_VERIFY_WITH_TIMEOUT(destroyed, helperTimeoutMsCameraRecordedReview);
        }
    }

    // Run by hand under Xvfb: KESTRILON_SCREENSHOT=<png> [KESTRILON_SCREENSHOT_LANGUAGE=he] shows
    // the recorded review monitor with its measurements opened.
    void screenshot()
    {
        const QByteArray target = qgetenv("KESTRILON_SCREENSHOT");
        if (target.isEmpty())
            QSKIP("only for a screenshot");
        const QString language = QString::fromLocal8Bit(qgetenv("KESTRILON_SCREENSHOT_LANGUAGE"));
        // The translator, the locale property and the layout direction are set before the camera
        // exists, so its windows are built in the chosen language and direction.
        KestrilonNext::ApplicationUiTranslator translator(language.isEmpty() ? QStringLiteral("en") : language);
        qApp->setProperty("kestrilonUiLocale", translator.language());
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(uiLayoutDirection());
        ReviewFolder review;
        auto camera = review.folder.makeCamera();
        QList<QJsonObject> rows = numberedRows(40);
        for (QJsonObject& row : rows) {
            row.insert("camera_name", "/dev/video0");
            row.insert("capture_backend", "platform_default");
            row.insert("metrics", QJsonObject{{"tracking_quality", 0.93}, {"yaw", -4.25}, {"pitch", 2.5}, {"roll", -3.25}});
            row.insert("harrowfield_graph_metrics",
                       QJsonObject{{"face_present", 65535}, {"tracking_quality", 60947.55}, {"roll", 32175.2}});
            // insert replaces the whole "recording" object, so the frame index is read from the
            // old one and carried over. Without it the rows would no longer name their video
            // frames.
            row.insert("recording", QJsonObject{{"frame_index", row.value("recording").toObject().value("frame_index")},
                                                {"actual_capture_fps", 29.97}});
        }
        review.withVideo(5, rows);
        QVERIFY(camera->openRecordedReview(5, false));
        camera->showMonitorDialog(true);
        camera->monitorDialog()->findChild<QToolButton*>(QStringLiteral("cameraMeasurementsToggle"))->setChecked(true);
        camera->onReviewSliderMoved(12);
        // Row 12 names frame 12. The picture has to be there before the grab, or the image would
        // show an earlier frame beside the measurements of this row.
        QTRY_COMPARE_WITH_TIMEOUT(camera->shownFrame(), qint64(12), helperTimeoutMsCameraRecordedReview);
        // Gives the opened measurements and the new picture time to be laid out and painted before
        // the window is grabbed.
        QTest::qWait(500);
        QVERIFY(camera->monitorDialog()->grab().save(QString::fromLocal8Bit(target)));
        // Taken out while the translator is still alive: it is a local object, and the application
        // would otherwise hold on to it up to its destruction.
        QCoreApplication::removeTranslator(&translator);
    }
};

// These tests build real windows, so this main creates a full QApplication and needs a display
// platform.
QTEST_MAIN(tst_CameraRecordedReview)
#include "tst_CameraRecordedReview.moc"

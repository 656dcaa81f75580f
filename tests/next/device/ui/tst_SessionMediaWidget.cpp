/*
 * Drives a SessionMediaWidget as a user and a device capture would: finds its controls by object
 * name, feeds it a made-up device list and reads back status texts, player state and the files
 * beside the journal. A capture needs a fixed order: session context, device list, mode and
 * devices, consent, then deviceCaptureStarted and deviceCaptureStopped. Recording, export and
 * playback finish in the event loop, so those steps are polled, while refusals are expected as
 * soon as the call returns. The test slots share one temporary folder and a counter that gives
 * each session its own journal path.
 */
#include "RoomMediaTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "camera/ui/CameraMonitorDialog.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/SessionMedia.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/device/ui/SessionMediaWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QTextEdit>

#include <functional>

#include <csignal>
#include <unistd.h>

using namespace KestrilonNext;
using namespace RoomMediaTest;

namespace {

// Stands in for the file dialogs, so no window blocks the test. Only the save dialog has an answer
// that a test can set; the folder and open dialogs return a null string. The arguments of the last
// save request are kept so that a test can compare the texts the panel asked with.
class FakeAskSessionMediaWidget : public DeviceAskUser
{
public:
    // Must be filled in before the export button is clicked, because the panel asks for the name
    // during the click.
    QString saveName;
    QString caption, filter, objectName;
    QString chooseFolder(QWidget *, const QString &, const QString &) override { return QString(); }
    QString chooseOpenFile(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString chooseSaveFile(QWidget *, const QString &c, const QString &f, const QString &n) override
    {
        caption = c;
        filter = f;
        objectName = n;
        return saveName;
    }
};

// Searches all descendants, not just direct children, and gives null when no widget of type T has
// that object name. The callers use most results without a check, so a control renamed or changed
// to another class in the panel has to be changed here as well.
template <typename T>
T *childSessionMediaWidget(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

// Turns a thrown Error into text that QCOMPARE can show next to the expected message. The marker
// for a normal return is not empty, so an Error with an empty message would still differ from
// success. Exceptions of other types pass through to the test.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}

class tst_SessionMediaWidget : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Qt Test runs all slots on one object, so this count carries on from test to test and no two
    // sessions share a path or a media folder.
    int m_sessions = 0;

    // Only makes up a name: the first call gives session-1.ksnsession, the next
    // session-2.ksnsession. No file is created, and the panel's media folder is this path with
    // .media added. Each call uses up a number, so a path needed again must be kept by the caller.
    QString journal() { return m_dir.filePath(QStringLiteral("session-%1.ksnsession").arg(++m_sessions)); }

    // Emits the engine's own signal by hand, as if a device query had been answered, so the lists
    // do not depend on the hardware of the machine. One camera and one microphone are offered,
    // each with a label to show in place of its identifier.
    void offerDevices(SessionMediaWidget &panel)
    {
        emit panel.engine().devicesReady(QJsonObject{
            {"video", QJsonArray{camera()}},
            {"audio", QJsonArray{microphone()}},
            {"labels", QJsonObject{{camera(), "Test pattern camera"}, {microphone(), "Sine microphone"}}}});
    }

    // A verified capture loaded in the panel; answers the journal path.
    QString captureThroughThePanel(SessionMediaWidget &panel, int mode, qint64 hostUs = 2000000)
    {
        const QString path = journal();
        panel.setSessionContext(path, binding());
        offerDevices(panel);
        // The mode is an index in the combo box: 1 records the microphone alone, 3 is "Video +
        // audio". Both device lists are set below whatever the mode, so one helper serves every
        // mode.
        childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode")->setCurrentIndex(mode);
        // Entry 0 is the prompt "Select camera", so the single device offered sits at index 1. The
        // microphone list is used the same way.
        childSessionMediaWidget<QComboBox>(&panel, "roomCamera")->setCurrentIndex(1);
        childSessionMediaWidget<QComboBox>(&panel, "roomMicrophone")->setCurrentIndex(1);
        childSessionMediaWidget<QCheckBox>(&panel, "roomMediaConsent")->setChecked(true);
        QSignalSpy status(&panel, &SessionMediaWidget::statusChanged);
        panel.deviceCaptureStarted(hostUs);
        // Checked with no event loop in between: the panel has to enter "recording" inside
        // deviceCaptureStarted or not at all. A refused start gives the caller an empty path,
        // which it checks before going on.
        if (panel.mediaState() != "recording")
            return QString();
        // Polls every 20 ms for at most 120000 ms, that is 6000 rounds, while qWait keeps the
        // engine's events running. Running out of time is not reported here; the stop follows
        // anyway and the final state decides the result.
        for (int waited = 0; !panel.statusText().contains("media packets flowing") && waited < 120000; waited += 20)
            QTest::qWait(20);
        // Lets the recording grow by about 1.5 s after the first packets. The tests that follow
        // seek to 700 ms and mark 100 to 600 ms, which must lie inside the recorded duration.
        QTest::qWait(1500);
        panel.deviceCaptureStopped();
        // The stop only starts the finalization, so the state is polled for up to 180000 ms.
        // Anything but "idle" at the end gives an empty path instead of a journal whose media is
        // not finished.
        for (int waited = 0; panel.mediaState() != "idle" && waited < 180000; waited += 20)
            QTest::qWait(20);
        return panel.mediaState() == "idle" ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both folders are redirected into the temporary directory before a panel exists, so
        // neither data nor keys of the test land in the user's own folders.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QVERIFY(useToolCopies(m_dir.filePath("tools")));
    }

    // Opening a session again finishes what a killed writer left in its media folder, or keeps
    // it visibly, and says so.
    void openingASessionSettlesItsMediaFolder_data()
    {
        // A small code says what is put in the media folder beforehand: a plain name gets a whole
        // record, "torn:" before a name gets a cut record, a name starting with "recording" gets
        // part media, and a null string adds nothing.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("namesAfter");
        QTest::addColumn<QString>("status");
        // Gives a name such as receipt.json.pending- followed by 32 letters d, the form of a
        // receipt that was written but not yet given its final name.
        const QString pending = QStringLiteral(".pending-") + QString(32, QLatin1Char('d'));
        QTest::newRow("whole pending receipt")
            << "receipt.json" + pending << QStringList({"receipt.json", "recording.mp4"})
            << "An interrupted room media save was completed: receipt.json.";
        // "quarantine" here and "part" in the next row are keywords, not status texts. The real
        // messages contain the media folder, whose path is only known when the test runs, so the
        // test replaces the keyword with the full sentence.
        QTest::newRow("torn pending receipt")
            << "torn:receipt.json" + pending << QStringList({"recording.mp4"}) << "quarantine";
        QTest::newRow("part recording of a killed capture")
            << "recording.part.mp4" << QStringList({"recording.part.mp4"}) << "part";
        QTest::newRow("nothing left over")
            << QString() << QStringList({"recording.mp4"})
            << "Room media Off until explicitly selected and authorized. Open verified media if present.";
    }

    void openingASessionSettlesItsMediaFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, namesAfter);
        QFETCH(QString, status);
        const QString path = journal();
        const QString media = path + QStringLiteral(".media");
        QVERIFY(QDir().mkdir(media));
        // NewOnly fails if the name exists already, so two puts can't overwrite each other
        // unnoticed. The checks return from the lambda only: a failure is recorded, but the test
        // goes on after the call.
        const auto put = [&](const QString &name, const QByteArray &bytes) {
            QFile f(media + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::NewOnly));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        };
        // The cut version below is the first 7 bytes: a brace, a newline, four spaces and a quote.
        // That is not complete JSON, so it can't be finished into a receipt as the whole one can.
        const QByteArray record("{\n    \"state\": \"failed\"\n}\n");
        // Finished media is present in each row except the killed capture, where
        // recording.part.mp4 must be the only file in the folder.
        if (kind.isEmpty() || !kind.startsWith(QLatin1String("recording")))
            put(QStringLiteral("recording.mp4"), QByteArray("media"));
        // Tested before the other forms because the prefix is not part of the file name: mid(5)
        // drops the five characters of "torn:" and leaves receipt.json.pending- and its suffix.
        if (kind.startsWith(QLatin1String("torn:")))
            put(kind.mid(5), record.left(7));
        else if (kind.startsWith(QLatin1String("recording")))
            put(kind, QByteArray("part"));
        else if (!kind.isEmpty())
            put(kind, record);
        // Lies beside the media folder, not in it, which is why the torn row expects only
        // recording.mp4 in the listing and the existence of this folder is checked separately.
        const QString quarantine = media + QStringLiteral(".quarantine");
        if (status == QLatin1String("quarantine"))
            status = QStringLiteral("Interrupted room media files were moved to %1 for inspection.").arg(quarantine);
        else if (status == QLatin1String("part"))
            status = QStringLiteral("Partial room media that was never verified is kept in %1: recording.part.mp4.").arg(media);

        SessionMediaWidget panel;
        // Settling the folder happens inside this call: the status and the files are compared
        // straight after it, without waiting.
        panel.setSessionContext(path, binding());
        QCOMPARE(panel.statusText(), status);
        // Hidden and system entries are listed too, so a pending file or a helper folder left
        // behind would show up as an extra name. Sorting by name makes the order fixed:
        // receipt.json comes before recording.mp4.
        QCOMPARE(QDir(media).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 namesAfter);
        QCOMPARE(QFileInfo::exists(quarantine), kind.startsWith(QLatin1String("torn:")));
    }

    // In a right-to-left interface the folders and file names in the status keep their own order.
    void mediaFolderStatusIsolatesItsPaths_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("close");
        // U+2066 opens a left-to-right isolate and U+2069 closes it. Without the pair, a
        // right-to-left sentence could reorder the slashes and dots of a path. The English row
        // expects no added characters at all.
        QTest::newRow("he") << "he" << QString(QChar(0x2066)) << QString(QChar(0x2069));
        QTest::newRow("en") << "en" << QString() << QString();
    }

    void mediaFolderStatusIsolatesItsPaths()
    {
        QFETCH(QString, language);
        QFETCH(QString, open);
        QFETCH(QString, close);
        const QString path = journal();
        const QString media = path + QStringLiteral(".media");
        QVERIFY(QDir().mkdir(media));
        QFile part(media + QStringLiteral("/recording.part.mp4"));
        QVERIFY(part.open(QIODevice::NewOnly));
        // The file stays empty: its presence under this name is enough for the panel to report it.
        part.close();
        qApp->setProperty("kestrilonUiLocale", language);
        // The property belongs to the application and would carry over into later tests. The guard
        // clears it even when a failed comparison returns early.
        const auto english = qScopeGuard([] { qApp->setProperty("kestrilonUiLocale", QVariant()); });
        SessionMediaWidget panel;
        panel.setSessionContext(path, binding());
        // Folder and file name are isolated one by one, not as a single run. The two-argument
        // arg() replaces both places in one pass, so a percent sign in the temporary path would
        // not be taken for another place.
        QCOMPARE(panel.statusText(),
                 QStringLiteral("Partial room media that was never verified is kept in %1: %2.")
                     .arg(open + media + close, open + QStringLiteral("recording.part.mp4") + close));
    }

    void builtAsDescribed()
    {
        // No session context and no device list are given here, so the checks show what a panel
        // looks like before anything is known: lists empty, review and export buttons disabled,
        // consent not given.
        SessionMediaWidget panel;
        QCOMPARE(panel.statusText(), QStringLiteral("Room media Off. Devices are not opened automatically."));
        QCOMPARE(childSessionMediaWidget<QLabel>(&panel, "roomMediaLevel")->text(), QStringLiteral("Microphone level: not recording"));
        auto *mode = childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode");
        QCOMPARE(mode->count(), 4);
        QCOMPARE(mode->itemText(3), QStringLiteral("Video + audio"));
        QCOMPARE(mode->currentIndex(), 0);
        auto *speed = childSessionMediaWidget<QComboBox>(&panel, "roomMediaSpeed");
        QStringList speeds;
        // Collected into one list so that a single comparison covers the number, the order and the
        // text of the speeds. Index 1, checked next, is therefore normal speed.
        for (int i = 0; i < speed->count(); ++i)
            speeds << speed->itemText(i);
        QCOMPARE(speeds, QStringList({"0.5x", "1x", "1.5x", "2x"}));
        QCOMPARE(speed->currentIndex(), 1);
        QCOMPARE(childSessionMediaWidget<QSlider>(&panel, "roomMediaVolume")->value(), 75);
        QCOMPARE(childSessionMediaWidget<QSlider>(&panel, "roomMediaPosition")->maximum(), 180000);
        QCOMPARE(childSessionMediaWidget<QComboBox>(&panel, "roomMediaSpeaker")->currentData().toString(), QStringLiteral("unknown"));
        QCOMPARE(childSessionMediaWidget<QComboBox>(&panel, "roomCamera")->count(), 0);
        QVERIFY(!childSessionMediaWidget<QCheckBox>(&panel, "roomMediaConsent")->isChecked());
        QVERIFY(childSessionMediaWidget<QScrollArea>(&panel, "roomMediaScroll"));
        QVERIFY(!childSessionMediaWidget<QPushButton>(&panel, "roomMediaOpen")->isEnabled());
        QVERIFY(!childSessionMediaWidget<QPushButton>(&panel, "roomMediaPlay")->isEnabled());
        QVERIFY(!childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithAudio")->isEnabled());
        QVERIFY(!childSessionMediaWidget<QComboBox>(&panel, "roomCamera")->isEnabled());
        // Compared with the slider's 75 above, because the player must start at the volume that is
        // shown, not at its own default.
        QCOMPARE(panel.player().volume(), 75);
        // Linux: the back end is Qt's own choice.
        QVERIFY(qgetenv("QT_MULTIMEDIA_PREFERRED_PLUGINS").isEmpty());
    }

    void devicesAreListedWithoutPreselection()
    {
        SessionMediaWidget panel;
        offerDevices(panel);
        auto *cameras = childSessionMediaWidget<QComboBox>(&panel, "roomCamera");
        // One camera was offered, but the list also has the prompt in front, and the selection
        // stays on that prompt until the user picks a device.
        QCOMPARE(cameras->count(), 2);
        QCOMPARE(cameras->currentIndex(), 0);
        QCOMPARE(cameras->itemText(0), QStringLiteral("Select camera"));
        QCOMPARE(cameras->itemData(0).toString(), QString());
        QCOMPARE(cameras->itemText(1), QStringLiteral("Test pattern camera"));
        QCOMPARE(cameras->itemData(1).toString(), camera());
        // Audio alone: the camera list is locked although it has entries, and only the microphone
        // can be chosen.
        childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode")->setCurrentIndex(1);
        QVERIFY(!cameras->isEnabled());
        QVERIFY(childSessionMediaWidget<QComboBox>(&panel, "roomMicrophone")->isEnabled());
    }

    void missingDeviceRecordsNothing()
    {
        SessionMediaWidget panel;
        const QString path = journal();
        panel.setSessionContext(path, binding());
        offerDevices(panel);
        // Asks for video and audio but then picks only a microphone; the camera list stays at its
        // prompt. The panel must refuse as a whole and not fall back to recording sound alone.
        childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode")->setCurrentIndex(3);
        childSessionMediaWidget<QComboBox>(&panel, "roomMicrophone")->setCurrentIndex(1);
        childSessionMediaWidget<QCheckBox>(&panel, "roomMediaConsent")->setChecked(true);
        QSignalSpy status(&panel, &SessionMediaWidget::statusChanged);
        panel.deviceCaptureStarted(0);
        QCOMPARE(panel.statusText(),
                 QStringLiteral("Media Not Recording — Select every requested device; no silent fallback"));
        // The text sent with the signal has to be the same as the stored one, because listeners
        // show the argument without asking the panel again.
        QCOMPARE(status.last().at(0).toString(), panel.statusText());
        // The refusal comes before anything is written, so not even an empty media folder may
        // appear beside the journal.
        QVERIFY(!QFileInfo::exists(path + ".media"));
        // Busy until the device capture stops.
        QCOMPARE(failureOf([&] { panel.setSessionContext(journal(), binding()); }),
                 QStringLiteral("Wait for media finalization before switching sessions"));
        // The choices stay locked for the length of the device capture, even though no media is
        // being recorded, and are released by deviceCaptureStopped below.
        QVERIFY(!childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode")->isEnabled());
        panel.deviceCaptureStopped();
        QVERIFY(childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode")->isEnabled());
    }

    void modeOffStaysBusyUntilTheDeviceCaptureStops()
    {
        SessionMediaWidget panel;
        const QString path = journal();
        panel.setSessionContext(path, binding());
        // The mode is left at index 0, so no media is started, yet the panel still counts as busy.
        // What blocks a session switch is the running device capture, not a recording of its own.
        panel.deviceCaptureStarted(0);
        QVERIFY(!childSessionMediaWidget<QPushButton>(&panel, "roomMediaOpen")->isEnabled());
        QVERIFY(!QFileInfo::exists(path + ".media"));
        QCOMPARE(failureOf([&] { panel.setSessionContext(journal(), binding()); }),
                 QStringLiteral("Wait for media finalization before switching sessions"));
        panel.deviceCaptureStopped();
        // The same call as above, now accepted: the refusal is an exception thrown to the caller
        // and leaves nothing behind that blocks a later switch.
        QCOMPARE(failureOf([&] { panel.setSessionContext(journal(), binding()); }), QStringLiteral("<no error>"));
    }

    void captureLoadsTheVerifiedMedia()
    {
        SessionMediaWidget panel;
        // Set up before the capture, so that it sees activity both begin and end; two signals are
        // the least that a whole capture gives.
        QSignalSpy activity(&panel, &SessionMediaWidget::activityChanged);
        // The parts of this test build on each other: seeking needs the loaded media, the
        // annotation needs the player to reach its marks, and the export and the review window use
        // the same media until the new session unloads it.
        const QString path = captureThroughThePanel(panel, 3);
        QVERIFY(!path.isEmpty());
        QVERIFY(panel.hasReviewLease());
        QCOMPARE(panel.receipt().value("state").toString(), QStringLiteral("verified"));
        QCOMPARE(panel.statusText(),
                 QStringLiteral("Verified room media bytes ready. Audio/video use the media timeline; graph offset "
                                "remains an unverified host-request estimate. Operator requested media stop; this does "
                                "not certify room coverage."));
        QVERIFY(childSessionMediaWidget<QPushButton>(&panel, "roomMediaPlay")->isEnabled());
        QVERIFY(childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithAudio")->isEnabled());
        QVERIFY(activity.count() >= 2);
        // The minus sign is part of the check: a level in dBFS is measured down from full scale,
        // so a real signal reads below zero.
        QVERIFY(childSessionMediaWidget<QLabel>(&panel, "roomMediaLevel")->text().startsWith("Microphone RMS: -"));
        QVERIFY(childSessionMediaWidget<QLabel>(&panel, "roomMediaLevel")->text().endsWith(" dBFS — signal present (not speaker/voice verification)"));

        // Seeks: before the capture request, at its end, inside.
        const double duration = panel.receipt().value("duration_ms").toDouble();
        QSignalSpy status(&panel, &SessionMediaWidget::statusChanged);
        // A boundary is host time in microseconds and the capture was requested at 2000000. This
        // one is a single microsecond earlier, so it falls before the media and must not be moved
        // to position 0.
        panel.seekToQuestionBoundary(1999999);
        QCOMPARE(panel.statusText(), QStringLiteral("No media at this question boundary (before capture request)."));
        // Exactly the end: with a duration of 1600 ms this is 2000000 + 1600000 = 3600000. The end
        // itself does not belong to the media, so the seek is refused.
        panel.seekToQuestionBoundary(2000000 + qint64(duration * 1000));
        QCOMPARE(panel.statusText(), QStringLiteral("No media at this question boundary (at or after recorded media end). "
                                                    "No seek was performed."));
        // 2700500 minus 2000000 is 700500 microseconds, or 700.5 ms; the player works in whole
        // milliseconds and is expected at 700.
        panel.seekToQuestionBoundary(2000000 + 700500);
        QCOMPARE(panel.statusText(), QStringLiteral("Media positioned using estimated host-request offset, not "
                                                    "validated sample/speech timing."));
        // One status for each of the three seeks, refused or not. Counted before the wait for the
        // player, whose position changes later.
        QCOMPARE(status.count(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(panel.player().position(), qint64(700), 30000);

        // Follow the charts on the host clock.
        QSignalSpy follow(&panel, &SessionMediaWidget::mediaPosition);
        childSessionMediaWidget<QCheckBox>(&panel, "roomMediaFollow")->setChecked(true);
        // Emitted by hand to get an exact number: 1500 ms of media plus the capture request at 2 s
        // is 3.5 s on the host clock. The label keeps showing the media's own time, 1.500 s.
        emit panel.player().positionChanged(1500);
        QCOMPARE(follow.count(), 1);
        QCOMPARE(follow.at(0).at(0).toString(), QStringLiteral("session-a"));
        QCOMPARE(follow.at(0).at(1).toDouble(), 3.5);
        QCOMPARE(childSessionMediaWidget<QLabel>(&panel, "roomMediaTimeline")->text(), QStringLiteral("1.500 s (media timeline)"));

        // Annotations: the plaintext acknowledgement first, then the marks.
        auto *save = childSessionMediaWidget<QPushButton>(&panel, "roomMediaSaveNote");
        childSessionMediaWidget<QTextEdit>(&panel, "roomMediaNote")->setPlainText("Examinee answered yes.");
        // Clicked three times in this part to show the order of the checks: the acknowledgement
        // comes first, then the interval, and only then is something saved.
        save->click();
        QCOMPARE(panel.statusText(), QStringLiteral("Acknowledge plaintext notes first"));
        childSessionMediaWidget<QCheckBox>(&panel, "roomMediaExportConsent")->setChecked(true);
        save->click();
        QCOMPARE(panel.statusText(), QStringLiteral("Select an interval inside the actual audio duration"));
        panel.player().setPosition(100);
        // Marking uses the player's current position and setPosition takes effect later, so the
        // click has to wait until the player has arrived. Otherwise the mark would get the old
        // position.
        QTRY_COMPARE_WITH_TIMEOUT(panel.player().position(), qint64(100), 30000);
        childSessionMediaWidget<QPushButton>(&panel, "roomMediaMarkIn")->click();
        QCOMPARE(panel.statusText(), QStringLiteral("Audio IN: 100 ms"));
        panel.player().setPosition(600);
        QTRY_COMPARE_WITH_TIMEOUT(panel.player().position(), qint64(600), 30000);
        childSessionMediaWidget<QPushButton>(&panel, "roomMediaMarkOut")->click();
        QCOMPARE(panel.statusText(), QStringLiteral("Audio OUT: 600 ms"));
        childSessionMediaWidget<QComboBox>(&panel, "roomMediaSpeaker")->setCurrentIndex(2);
        save->click();
        QVERIFY2(panel.statusText().startsWith("Saved New human-review annotation "), qPrintable(panel.statusText()));
        // The identifier is the last word of the status, and it also forms the file name,
        // annotation-<id>.json in the media folder. That lets the test read back exactly the
        // record it has just saved.
        const QString id = panel.statusText().section(' ', -1);
        const QJsonObject annotation = readJson(QDir(path + ".media").filePath("annotation-" + id + ".json"));
        QCOMPARE(annotation.value("speaker_declared").toString(), QStringLiteral("examinee"));
        QCOMPARE(annotation.value("begin_ms").toDouble(), 100.0);
        QCOMPARE(annotation.value("end_ms").toDouble(), 600.0);
        QCOMPARE(annotation.value("actor_declared").toString(), QStringLiteral("Examiner One"));
        QVERIFY(childSessionMediaWidget<QTextEdit>(&panel, "roomMediaNote")->toPlainText().isEmpty());

        // An export through the asked name.
        FakeAskSessionMediaWidget ask;
        panel.setAskUser(&ask);
        ask.saveName = m_dir.filePath("review-copy.mp4");
        childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithoutAudio")->click();
        QCOMPARE(ask.caption, QStringLiteral("New MP4 export (never overwrite)"));
        QCOMPARE(ask.filter, QStringLiteral("MP4 (*.mp4)"));
        // The state changes inside the click, and until the export has been verified the panel
        // refuses another session, just as it does during a capture.
        QCOMPARE(panel.mediaState(), QStringLiteral("exporting"));
        QCOMPARE(failureOf([&] { panel.setSessionContext(journal(), binding()); }),
                 QStringLiteral("Wait for media finalization before switching sessions"));
        QTRY_VERIFY_WITH_TIMEOUT(panel.mediaState() == "idle", 60000);
        QCOMPARE(panel.statusText(), QStringLiteral("Export verified. Original media unchanged."));
        // The default is true, so a missing with_audio entry fails the comparison instead of
        // passing as false.
        QCOMPARE(readJson(ask.saveName + ".json").value("with_audio").toBool(true), false);
        // The fake still answers with the same name, so this second export meets the files of the
        // first and must leave them alone.
        childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithoutAudio")->click();
        QCOMPARE(panel.statusText(), QStringLiteral("Export files already exist"));

        // The review window takes the video and gives it back when closed.
        childSessionMediaWidget<QPushButton>(&panel, "roomMediaMonitor")->click();
        CameraMonitorDialog *window = panel.reviewWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Session media review — recorded audio / video"));
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->isVisible());
        panel.player().play();
        // Closing the window must also end playback, or sound would go on with no picture. The
        // player reports its new state later, hence the wait.
        window->close();
        QTRY_VERIFY(panel.player().state() != QMediaPlayer::PlayingState);

        // A new session unloads everything.
        panel.setSessionContext(journal(), binding("session-b"));
        QVERIFY(!panel.hasReviewLease());
        QVERIFY(panel.receipt().isEmpty());
        // The window object is kept and only hidden, so the pointer taken earlier can still be
        // used here.
        QVERIFY(!window->isVisible());
        QCOMPARE(panel.statusText(), QStringLiteral("Room media Off until explicitly selected and authorized. Open "
                                                    "verified media if present."));
        // A click on a disabled button does nothing, so the new status also shows that the button
        // is enabled. The fresh journal has no media folder, and that is reported with the same
        // message as changed bytes.
        childSessionMediaWidget<QPushButton>(&panel, "roomMediaOpen")->click();
        QCOMPARE(panel.statusText(), QStringLiteral("Media Not Loaded — Media bytes changed; review/export blocked"));
    }

    void aCaptureThatEndsByItselfWarns()
    {
        // Replaces the endless input by a tone of 1.2 s. "-re" reads it at its natural speed, so
        // the capture runs for about that long and then ends with no stop from the panel.
        setCaptureInputsForTesting([](const QString &, const QString &) {
            return QStringList{"-re", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:d=1.2"};
        });
        SessionMediaWidget panel;
        panel.setSessionContext(journal(), binding());
        offerDevices(panel);
        childSessionMediaWidget<QComboBox>(&panel, "roomMediaMode")->setCurrentIndex(1);
        childSessionMediaWidget<QComboBox>(&panel, "roomMicrophone")->setCurrentIndex(1);
        childSessionMediaWidget<QCheckBox>(&panel, "roomMediaConsent")->setChecked(true);
        panel.deviceCaptureStarted(0);
        // No deviceCaptureStopped so far: the panel has to notice the end of the tool, verify the
        // media and load it on its own.
        QTRY_VERIFY_WITH_TIMEOUT(panel.hasReviewLease(), 30000);
        QVERIFY(panel.statusText().endsWith(" WARNING: Media ended without an operator stop request (limit or "
                                            "source/process end). Check room coverage; sensor recording is independent."));
        // The media is loaded, but the device capture is still running, and that keeps the export
        // locked. After the stop only the export with audio opens up, as a recording of sound
        // alone has no picture to export without it.
        QVERIFY(!childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithoutAudio")->isEnabled());
        panel.deviceCaptureStopped();
        QVERIFY(!childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithoutAudio")->isEnabled());
        QVERIFY(childSessionMediaWidget<QPushButton>(&panel, "roomMediaExportWithAudio")->isEnabled());
        useToolCopies(m_dir.filePath("tools"));
    }

    void seekWithoutTimingEvidence()
    {
        SessionMediaWidget panel;
        QSignalSpy status(&panel, &SessionMediaWidget::statusChanged);
        // With no media loaded there is no capture request time to measure from, so the call must
        // pass without a status instead of guessing a position.
        panel.seekToQuestionBoundary(5000000);
        QCOMPARE(status.count(), 0);
    }

    void destroyedWhileCapturing()
    {
        // Created on the heap so that it can be deleted in the middle of a recording, at a moment
        // the test chooses.
        auto *panel = new SessionMediaWidget;
        panel->setSessionContext(journal(), binding());
        offerDevices(*panel);
        childSessionMediaWidget<QComboBox>(panel, "roomMediaMode")->setCurrentIndex(1);
        childSessionMediaWidget<QComboBox>(panel, "roomMicrophone")->setCurrentIndex(1);
        childSessionMediaWidget<QCheckBox>(panel, "roomMediaConsent")->setChecked(true);
        panel->deviceCaptureStarted(0);
        QCOMPARE(panel->mediaState(), QStringLiteral("recording"));
        // Waits until data is really flowing, so the process identifier read next belongs to a
        // tool that is at work.
        QTRY_VERIFY_WITH_TIMEOUT(panel->statusText().contains("media packets flowing"), 120000);
        // Has to be read before the delete, since the engine belongs to the panel.
        const qint64 pid = panel->engine().toolProcessForTesting().processId();
        delete panel;
        // Signal 0 is not delivered; it only asks whether the process exists. An ended child that
        // nobody has waited for would still count as existing, so the destructor must both end the
        // tool and collect it.
        QVERIFY(::kill(pid_t(pid), 0) != 0);
    }

    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("code");
        // Column 0 is the English text already in the code and needs no translator; column 1
        // supplies the Hebrew one.
        QTest::newRow("en") << 0 << "en";
        QTest::newRow("he") << 1 << "he";
    }

    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, code);
        if (qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR"))
            QSKIP("screenshots only when KESTRILON_SCREENSHOT_DIR is set");
        // Declared outside the inner block because the application keeps only a pointer to it
        // while it is installed.
        RowsTranslator translator(column);
        if (column)
            qApp->installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", code);
        {
            SessionMediaWidget panel;
            const QString path = captureThroughThePanel(panel, 3);
            QVERIFY(!path.isEmpty());
            panel.resize(900, 1000);
            panel.show();
            QTest::qWait(300);
            QVERIFY(panel.grab().save(QDir(qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR"))
                                          .filePath("session-media-" + code + ".png")));
        }
        qApp->removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", "en");
    }
};

QTEST_MAIN(tst_SessionMediaWidget)
#include "tst_SessionMediaWidget.moc"

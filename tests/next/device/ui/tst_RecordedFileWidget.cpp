/*
 * Drives a recorded file page through its public calls and its named buttons, from choosing a file
 * through the check to windows, playback and the question review. Most tests write generated
 * packets to a temporary file, have the page check it and wait for the job to end, because window
 * and playback calls work on the checked copy. Results are read back from the status text,
 * counters, button states and shown frames. Playback runs on a clock the test sets, so frame
 * counts are exact. The job flag and the snapshot budget are shared by the whole process and must
 * be back at rest after a test.
 */
#include "acquisition/tools/FrameGenerator.h"
#include "next/device/RecordedPlaybackText.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/device/ui/RecordedFileWidget.h"
#include "next/review/ui/RecordedSourceReviewDialog.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace KestrilonNext;

namespace {

// Builds one byte stream of packets laid end to end. The counter passed to the payload is cut to 8
// bits, so packet 256 gets 0 again, and the value climbs from 0 to 1960 in steps of 40 before it
// restarts at every 50th packet.
QByteArray packets(int count, int kind = 5)
{
    QByteArray out;
    out.reserve(count * 40);
    for (int i = 0; i < count; ++i) {
        QByteArray p = FrameGenerator::frame(std::uint8_t(kind), 0x1234,
                                             FrameGenerator::payload(std::uint8_t(kind), std::uint8_t(i),
                                                                     std::uint16_t(i % 50 * 40)));
        p[6] = 0;
        out += p;
    }
    return out;
}

// English is looked up by the text itself, and a key that is not in the table comes back
// unchanged. A mistyped key therefore shows up when it is compared with the page's status, not
// here.
QString enRecordedFileWidget(const char *key, const QStringList &arguments = QStringList())
{
    return recordedPlaybackText("en", QString::fromUtf8(key), arguments);
}

// Takes the place of the file chooser so that no dialog blocks the test. An empty file stands for
// a cancelled choice, and asked proves that the page did ask.
class FakeAskRecordedFileWidget : public DeviceAskUser
{
public:
    QString file;
    int asked = 0;
    QString chooseFolder(QWidget *, const QString &, const QString &) override { return QString(); }
    QString chooseOpenFile(QWidget *, const QString &, const QString &, const QString &) override
    {
        ++asked;
        return file;
    }
};

}

class tst_RecordedFileWidget : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Gives each written file its own name, so a later selection in the same test is a real change
    // of path and never overwrites an earlier recording.
    int m_counter = 0;

    // The file object closes and flushes when it leaves this function, so the page finds the
    // complete bytes at the returned path.
    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("recorded-%1.bin").arg(++m_counter));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

    // Selects and checks a file, waiting for the check to end.
    void checked(RecordedFileWidget &page, const QString &path)
    {
        // A failed check macro returns from this helper only. The test is marked as failed, but
        // the calling slot carries on with its next line.
        QVERIFY(page.selectRecordedFile(path));
        page.toggleFileCheck();
        QTRY_VERIFY_WITH_TIMEOUT(!page.isJobRunning(), 30000);
    }

    // Finds buttons by object name, so these names are part of what the page must keep. An unknown
    // name gives null.
    QPushButton *button(QWidget *page, const char *name) { return page->findChild<QPushButton *>(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs after every test. A flag left set would make the next test's file check be refused as a
    // second job.
    void cleanup() { QCOMPARE(recordedJobRunning.load(), false); }

    void initialPage()
    {
        RecordedFileWidget page(nullptr, nullptr);
        QVERIFY(page.workScope());
        // The status is a message followed by the playback counter. Most other tests compare just
        // the beginning, so that they do not depend on the counter.
        QCOMPARE(page.statusText(), enRecordedFileWidget("Choose a recorded file. No COM port is opened.")
                                        + enRecordedFileWidget(" | Playback frames consumed: %1; chart holds up to 300", {"0"}));
        QVERIFY(!button(&page, "recordedFilePlay")->isEnabled());
        QVERIFY(!button(&page, "recordedFileAudit")->isEnabled());
        QVERIFY(button(&page, "recordedFileOpen")->isEnabled());
    }

    void checkAdmitsTheCopy()
    {
        const QByteArray bytes = packets(1200);
        RecordedFileWidget page(nullptr, nullptr);
        checked(page, write(bytes));
        QCOMPARE(page.checkedPacketCount(), qint64(1200));
        // The digest covers the whole file as raw SHA-256 bytes, not as hex text.
        QCOMPARE(page.checkedDigest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("File check: %1 packets at the selected path matched across two reads. "
                                                "Playback uses that fixed memory snapshot, not later path changes. "
                                                "Timing, sensor identity and calibration remain unverified; this is "
                                                "not examination approval.",
                                                {"1200"})));
        auto *spin = page.findChild<QSpinBox *>("recordedFileFrameStart");
        // Frame indices start at 0, so 1200 packets end at 1199.
        QCOMPARE(spin->maximum(), 1199);
        QVERIFY(button(&page, "recordedFilePlay")->isEnabled());
        QVERIFY(!button(&page, "recordedFileReviewQuestions")->isEnabled()); // no provider yet

        // A window at 1100 holds the last 100 frames.
        spin->setValue(1100);
        // Reading a window is a job of its own, so its results may be read only after the job has
        // ended.
        page.inspectFrameWindow();
        QTRY_VERIFY(!page.isJobRunning());
        // A window holds up to 300 frames, but from 1100 only the indices 1100 to 1199 remain.
        QCOMPARE(page.shownFrames().size(), 100);
        QCOMPARE(page.windowStart(), qint64(1100));
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("Showing recorded frame indices %1 to %2 from the fixed checked memory "
                                                "snapshot, not the current path. No question timing, sensor identity "
                                                "or examination approval is inferred. Playback cursor is unchanged.",
                                                {"1100", "1199"})));
        QVERIFY(!button(&page, "recordedFileNextWindow")->isEnabled());
        QVERIFY(button(&page, "recordedFilePreviousWindow")->isEnabled());
        button(&page, "recordedFilePreviousWindow")->click();
        QTRY_VERIFY(!page.isJobRunning());
        // Going back moves by a full window: 1100 - 300 = 800. That window ends at 1099, so there
        // is a next one again.
        QCOMPARE(page.windowStart(), qint64(800));
        QVERIFY(button(&page, "recordedFileNextWindow")->isEnabled());

        // Choosing another file clears the window and the charts.
        FakeAskRecordedFileWidget ask;
        ask.file = write(packets(3));
        // Must be set before the click, or the page would not ask the fake.
        page.setAskUser(&ask);
        button(&page, "recordedFileOpen")->click();
        QCOMPARE(page.shownFrames().size(), 0);
        // -1 means that no window is shown; 0 would be a valid first index.
        QCOMPARE(page.windowStart(), qint64(-1));
        QVERIFY(page.checkedDigest().isEmpty());
        // A cancelled chooser changes nothing, not even the status.
        const QString before = page.statusText();
        ask.file.clear();
        button(&page, "recordedFileOpen")->click();
        QCOMPARE(page.statusText(), before);
        // Two requests show that the second click reached the chooser and that the unchanged
        // status is not just a button that did nothing.
        QCOMPARE(ask.asked, 2);
    }

    // Damaged content and an unreadable path give different messages. An empty file counts as
    // unreadable, not as a recording with no packets.
    void failedChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("truncated") << "truncated"
                                   << "File check encountered incomplete, unsupported or changed data; no result was "
                                      "accepted. Verify the original recording before reopening.";
        QTest::newRow("fifo") << "fifo"
                              << "File check could not read the selected path; no result was accepted. Check file "
                                 "access, then reopen it.";
        QTest::newRow("empty") << "empty"
                               << "File check could not read the selected path; no result was accepted. Check file "
                                  "access, then reopen it.";
    }

    void failedChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        QString path;
        // One byte is missing from the last of ten packets. The nine whole packets before it must
        // not be accepted as a partial result.
        if (kind == "truncated")
            path = write(packets(10).chopped(1));
        if (kind == "empty")
            path = write(QByteArray());
        // Opening a pipe for reading normally blocks until a writer appears, and none does here.
        // The page has to turn the path down without waiting, or the wait in checked() runs out.
        if (kind == "fifo") {
            path = m_dir.filePath("fifo");
            // mkfifo() fails if the path already exists.
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        RecordedFileWidget page(nullptr, nullptr);
        checked(page, path);
        QVERIFY(page.statusText().startsWith(recordedPlaybackText("en", status)));
        QVERIFY(!button(&page, "recordedFileAudit")->isEnabled()); // the file was given up
        QVERIFY(!button(&page, "recordedFilePlay")->isEnabled());
    }

    void oneJobInTheProcess()
    {
        RecordedFileWidget page(nullptr, nullptr);
        QVERIFY(page.selectRecordedFile(write(packets(5))));
        // The flag is set by hand, so the page sees a running job that it did not start. It must
        // refuse at once and not report the job as its own.
        recordedJobRunning.store(true); // another page's or the review dialog's job
        page.toggleFileCheck();
        QVERIFY(!page.isJobRunning());
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("Another recorded-file operation is still running or cancelling. "
                                                "Wait for it to finish, then retry.")));
        // The refusal kept the selection, so after the flag is cleared the same page can check the
        // file without choosing it again.
        clearRecordedJobRunning();
        page.toggleFileCheck();
        QTRY_VERIFY(!page.isJobRunning());
        QCOMPARE(page.checkedPacketCount(), qint64(5));
    }

    void cancelACheckAndLanguageDuringIt()
    {
        RecordedFileWidget page(nullptr, nullptr);
        // The file is large so that the check is still under way when the cancel click comes.
        QVERIFY(page.selectRecordedFile(write(packets(400000))));
        page.toggleFileCheck();
        QVERIFY(page.isJobRunning());
        QCOMPARE(button(&page, "recordedFileAudit")->text(), enRecordedFileWidget("Cancel check"));
        // The language cannot change during a job. The call returns false and the selector must
        // stay at the language in use.
        QVERIFY(!page.setInterfaceLanguage("he"));
        QCOMPARE(page.findChild<QComboBox *>("recordedFileLanguage")->currentData().toString(), QStringLiteral("en"));
        // The same button starts and cancels. After the click it stays disabled until the job has
        // really ended, so a second click cannot start a new check meanwhile.
        button(&page, "recordedFileAudit")->click();
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("Cancelling file check; waiting for the current read to return.")));
        QVERIFY(!button(&page, "recordedFileAudit")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!page.isJobRunning(), 30000);
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("File check cancelled; no result was accepted.")));
        QVERIFY(page.checkedDigest().isEmpty());
        QVERIFY(button(&page, "recordedFileAudit")->isEnabled()); // the selection stays
        // A cancelled check must leave nothing counted in the process-wide snapshot budget.
        QCOMPARE(recordedSnapshotBudget.load(), qint64(0));
    }

    void playbackPacing()
    {
        RecordedFileWidget page(nullptr, nullptr);
        qint64 now = 0;
        // The clock reads the local variable by reference, so setting now is enough to move time.
        // No event loop runs between the ticks below, so no timer can add one of its own.
        page.setPlaybackClockForTesting([&now] { return now; });
        checked(page, write(packets(1000)));
        page.findChild<QComboBox *>("recordedFileSpeed")->setCurrentIndex(2);
        page.startPlayback();
        QVERIFY(page.isPlaying());
        QCOMPARE(page.framesPlayed(), qint64(1)); // the tick at start
        // At this speed 1500 ms make 180 frames due on top of the first. They arrive as 120 and
        // then 60, and a third tick at the same time adds none.
        now = 1500;
        page.playbackTick();
        QCOMPARE(page.framesPlayed(), qint64(121)); // at most 120 a tick
        page.playbackTick();
        QCOMPARE(page.framesPlayed(), qint64(181)); // 120 + 60 + 1
        page.playbackTick();
        QCOMPARE(page.framesPlayed(), qint64(181));
        QCOMPARE(page.shownFrames().size(), 181);
        // The raw packet is left out of the frames kept for the charts.
        QVERIFY(!page.shownFrames().first().toObject().contains("raw_frame_base64"));

        // Pause, then resume: the next frame, no catch-up burst.
        button(&page, "recordedFilePause")->click();
        QVERIFY(!page.isPlaying());
        // More than 98 seconds pass while paused. Resuming has to restart the time base, as
        // otherwise these seconds would count as frames due.
        now = 100000;
        page.startPlayback();
        QCOMPARE(page.framesPlayed(), qint64(182));
        QCOMPARE(page.shownFrames().size(), 182);
        // One minute makes 7200 frames due, but only 818 are left. They take six ticks of 120 and
        // one of 98, and playback then stops by itself, which ends the loop.
        now = 100000 + 60000;
        while (page.isPlaying())
            page.playbackTick();
        QCOMPARE(page.framesPlayed(), qint64(1000));
        // The charts keep the newest 300 frames, here the indices 700 to 999, and drop the older
        // ones.
        QCOMPARE(page.shownFrames().size(), 300);
        QCOMPARE(page.shownFrames().last().toObject().value("receipt_index").toInt(), 999);
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("End of recorded file. Playback bytes matched the earlier file check. "
                                                "A fixed memory snapshot was played, not the current path; identity, "
                                                "timing and examination validity remain unverified. No automatic "
                                                "repeat.")));
        QVERIFY(!button(&page, "recordedFilePlay")->isEnabled());
        // Reaching the end gives up the file as well as the snapshot, so a file must be chosen
        // again before another check or playback.
        QVERIFY(!button(&page, "recordedFileAudit")->isEnabled());
        QCOMPARE(recordedSnapshotBudget.load(), qint64(0));
    }

    void reviewThroughTheFactory()
    {
        // The page's own factory opens the recorded source review dialog over its checked copy.
        const QByteArray bytes = packets(50);
        RecordedFileWidget page(nullptr, nullptr);
        checked(page, write(bytes));
        QJsonArray questions{QJsonObject{{"id", "q1"}, {"text", "Did you take it?"}, {"type", "relevant"}}};
        // The provider must return a filled binding for the dialog to open; an empty object is
        // refused, as reviewRefusals() shows.
        const QJsonObject binding{{"contract", "recorded-review-exam-binding-1"},
                                  {"source_database", "/tmp/edition.ksnext"},
                                  {"exam_id", "exam-1"},
                                  {"person_id", "person-1"},
                                  {"case_id", "case-1"},
                                  {"snapshot_id", "snapshot-1"},
                                  {"snapshot_digest", QString(64, 'c')},
                                  {"questions", questions},
                                  {"actor", "Reviewer A"}};
        int calls = 0;
        page.setExamBindingProvider([&] {
            ++calls;
            return binding;
        });
        QVERIFY(page.setInterfaceLanguage("he"));
        QString language;
        QString identity;
        int statusAfterCheck = -1;
        int statusAfterSourceChange = -1;
        bool sameScope = false;
        // Queued before the click because the click does not return while the dialog is open. The
        // lambda runs in the dialog's own event loop, stores what it sees in the locals above and
        // ends the dialog with reject().
        QTimer::singleShot(0, &page, [&] {
            auto *dialog = page.findChild<RecordedSourceReviewDialog *>();
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->sourceSnapshot().isEmpty(), 10000);
            language = dialog->reviewLanguage();
            sameScope = dialog->workScope() == page.workScope();
            statusAfterCheck = dialog->statusTextKey();
            identity = dialog->findChild<QLabel *>("recordedReviewIdentity")->text();
            // The page's source guard: once the page lets go of its file, the next check is refused.
            page.stopPlayback();
            dialog->findChild<QPushButton *>("recordedReviewRetry")->click();
            statusAfterSourceChange = dialog->statusTextKey();
            dialog->reject();
        });
        button(&page, "recordedFileReviewQuestions")->click();
        QCOMPARE(language, QStringLiteral("he"));
        // The dialog works in the page's scope and does not create a second one.
        QVERIFY(sameScope);
        QCOMPARE(statusAfterCheck, 6);
        QVERIFY2(identity.contains(QString::fromLatin1(page.checkedDigest().toHex().left(12))), qPrintable(identity));
        QVERIFY(identity.contains("50"));
        QCOMPARE(statusAfterSourceChange, 7);
        // The binding is not fetched once and kept: the provider is asked again during the review,
        // at least three times in this run.
        QVERIFY(calls >= 3);
        QVERIFY(page.findChildren<QDialog *>().isEmpty());
    }

    void reviewRefusals_data()
    {
        QTest::addColumn<bool>("providerThrows");
        QTest::addColumn<bool>("factory");
        QTest::newRow("provider throws") << true << true;
        QTest::newRow("the dialog refuses an invalid binding") << false << false;
    }

    // In the first row the provider fails before any dialog is made, so the counting factory must
    // stay unused. In the second the page's own factory is in place and the dialog turns down the
    // empty binding. Both must end in the same status with no dialog left under the page.
    void reviewRefusals()
    {
        QFETCH(bool, providerThrows);
        QFETCH(bool, factory);
        RecordedFileWidget page(nullptr, nullptr);
        checked(page, write(packets(5)));
        int made = 0;
        if (factory)
            page.setReviewDialogFactory([&](auto, auto, auto, auto, QWidget *parent, auto, auto) -> QDialog * {
                ++made;
                return new QDialog(parent);
            });
        page.setExamBindingProvider([providerThrows]() -> QJsonObject {
            if (providerThrows)
                throw std::runtime_error("gone");
            return QJsonObject();
        });
        // Nothing is queued here to close a dialog, so one that opened and waited for the user
        // would hold up the test at this call.
        page.launchFrozenQuestionReview();
        QCOMPARE(made, 0);
        QVERIFY(page.statusText().startsWith(enRecordedFileWidget("Index review was not opened. Select an exact frozen examination and "
                                                "enter the current reviewer; the source and access must still match. "
                                                "No question or examination was created automatically.")));
        QVERIFY(page.findChildren<QDialog *>().isEmpty());
    }

    // English returns each key unchanged and the other five languages must have a text for it. An
    // unknown language gives an empty string, and so does an unknown key in any language but
    // English.
    void textTable()
    {
        for (int row = 0; row < recordedPlaybackTextCount; ++row) {
            const QString key = recordedPlaybackKey(row);
            QCOMPARE(recordedPlaybackText("en", key), key);
            for (const char *language : {"he", "ar", "ru", "fr", "es"})
                QVERIFY2(!recordedPlaybackText(language, key).isEmpty(), qPrintable(key));
        }
        QCOMPARE(recordedPlaybackText("ar", "Play"), QStringLiteral("تشغيل"));
        QCOMPARE(recordedPlaybackText("xx", "Play"), QString());
        QCOMPARE(recordedPlaybackText("he", "Not in the table"), QString());
        QCOMPARE(recordedPlaybackText("en", "Not in the table"), QStringLiteral("Not in the table"));
        const QString window = QStringLiteral("Showing recorded frame indices %1 to %2 from the fixed checked memory "
                                              "snapshot, not the current path. No question timing, sensor identity or "
                                              "examination approval is inferred. Playback cursor is unchanged.");
        // The argument looks like a placeholder itself. It must appear as it is, and %2, which has
        // no argument, must stay in the text.
        QVERIFY(recordedPlaybackText("en", window, {"%1"}).startsWith("Showing recorded frame indices %1 to %2"));
    }

    void screenshotsWhilePlaying_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
        QTest::newRow("ar") << "ar";
    }

    // Runs only on request and saves one picture per language, named like playback-he.png.
    void screenshotsWhilePlaying()
    {
        QFETCH(QString, language);
        const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("screenshots only when KESTRILON_SCREENSHOT_DIR is set");
        RecordedFileWidget page(nullptr, nullptr);
        QVERIFY(page.setInterfaceLanguage(language));
        qint64 now = 0;
        page.setPlaybackClockForTesting([&now] { return now; });
        checked(page, write(packets(2000)));
        page.startPlayback();
        now = 4000;
        // Three ticks of at most 120 frames after the first frame reach 361 at the most, well
        // short of 2000, so the page is still playing when it is grabbed.
        for (int i = 0; i < 3; ++i)
            page.playbackTick();
        QVERIFY(page.isPlaying());
        page.resize(1100, 980);
        page.show();
        // Lets the event loop lay out and paint the page before the grab. The test clock stands
        // still meanwhile.
        QTest::qWait(300);
        QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath("playback-" + language + ".png")));
        page.pausePlayback();
    }
};

// The pages are widgets, so an application object has to exist before the first one is built; this
// macro provides it.
QTEST_MAIN(tst_RecordedFileWidget)
#include "tst_RecordedFileWidget.moc"

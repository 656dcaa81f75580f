#include "RoomMediaTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/PlanTestSupport.h"

#include "tests/WriteSizeLimit.h"

#include "acquisition/tools/FrameGenerator.h"
#include "next/device/SessionJournal.h"
#include "next/device/SessionMedia.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/device/ui/LiveDeviceWidget.h"
#include "next/device/ui/SessionMediaWidget.h"
#include "next/device/ui/SessionRecordingWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>

#include <cstdio>

#include <unistd.h>

using namespace KestrilonNext;
using namespace StoreTest;

namespace {

// Given to the probe in place of the machine's real process list, so the outcome does not depend
// on what else is running. Its one entry has the identifier of this test process under a fixed
// name and path.
QVector<RunningProcess> cleanListSessionRecordingWidget()
{
    RunningProcess self;
    self.pid = ::getpid();
    self.name = QStringLiteral("kestrilon-self");
    self.executable = QStringLiteral("/usr/local/bin/kestrilon");
    return {self};
}

// Answers the folder and open dialogs with values the tests set, and keeps the captions and the
// filter it was asked with. An empty folder plays the part of a user who chose none.
class FakeAskSessionRecordingWidget : public DeviceAskUser
{
public:
    QString folder, file;
    QString folderCaption, fileCaption, fileFilter;
    QString chooseFolder(QWidget *, const QString &c, const QString &) override
    {
        folderCaption = c;
        return folder;
    }
    QString chooseOpenFile(QWidget *, const QString &c, const QString &f, const QString &) override
    {
        fileCaption = c;
        fileFilter = f;
        return file;
    }
};

template <typename T>
T *childSessionRecordingWidget(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}

// For buttons that are looked up by their caption instead of an object name. The text must match
// completely, so this works with the English interface only; without a match the result is null.
QPushButton *buttonSessionRecordingWidget(QWidget *w, const QString &text)
{
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

struct Bench
{
    Folders folders;
    std::unique_ptr<Store> store;
    Scene scene;
    // The spaces around the name are intended: the session binding is later expected to contain
    // "Examiner One" without them.
    QLineEdit examiner{QStringLiteral("  Examiner One ")};
    FakeAskSessionRecordingWidget ask;
    std::unique_ptr<SessionRecordingWidget> page;

    // Each question has five boundaries to mark, so the default of two questions needs ten marks
    // for a complete session and a bench with one question needs five.
    explicit Bench(int questions = 2)
    {
        store = openStore(folders.path(QStringLiteral("bench.ksnext")));
        scene = makeScene(*store);
        // The exam is frozen before the page exists, because only a frozen exam can be prepared
        // for recording.
        PlanTest::freezeManual(*store, scene, questions);
        page = std::make_unique<SessionRecordingWidget>(store.get(), &examiner);
        page->probe().setProcessList(cleanListSessionRecordingWidget);
        page->setAskUser(&ask);
        // A folder of its own for the journals, so sessions() counts nothing but what the page has
        // created.
        ask.folder = folders.path(QStringLiteral("sessions"));
        QDir().mkpath(ask.folder);
    }

    void arm(const FrameGenerator &generator)
    {
        auto *ports = childSessionRecordingWidget<QComboBox>(&page->probe(), "liveDevicePort");
        // The terminal made by the generator is added to the port list by hand, with its path as
        // the entry's data. Being appended, it is the last entry, which the next line selects
        // whatever ports the machine has.
        ports->addItem(generator.devicePath() + " | pty", generator.devicePath());
        ports->setCurrentIndex(ports->count() - 1);
        childSessionRecordingWidget<QCheckBox>(&page->probe(), "liveDeviceConsent")->setChecked(true);
    }

    // Only journals are counted: the media folder beside one ends in .media and is a directory, so
    // it fails both the name pattern and the file filter.
    QStringList sessions() const { return QDir(ask.folder).entryList({"session-*.ksnsession"}, QDir::Files); }
};

}

class tst_SessionRecordingWidget : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tools;

    // Prepares, captures with 'marks' boundary marks and stops; the page's status afterwards.
    QString record(Bench &bench, int marks, const std::function<void()> &beforeStop = nullptr,
                   const std::function<void()> &afterPrepare = nullptr)
    {
        bench.page->setExam(bench.scene.examId);
        // Counted before the click because a bench may record more than once; success means
        // exactly one more journal, not exactly one.
        const int before = bench.sessions().size();
        // A failure here or at the probe start is returned as text in angle brackets. It can't
        // match a status a test expects, and it shows the page's or the probe's own reason in the
        // test output.
        childSessionRecordingWidget<QPushButton>(bench.page.get(), "prepareRecordedSession")->click();
        if (bench.sessions().size() != before + 1 || !bench.page->probe().isEnabled())
            return "<not prepared: " + bench.page->statusText() + ">";
        // Runs when the journal exists and the probe is enabled but not yet started, which is the
        // moment to choose the room media that should start together with the probe.
        if (afterPrepare)
            afterPrepare();
        FrameGenerator generator;
        bench.arm(generator);
        childSessionRecordingWidget<QPushButton>(&bench.page->probe(), "startDeviceProbe")->click();
        if (!bench.page->probe().isCapturing())
            return "<not capturing: " + bench.page->probe().statusText() + ">";
        FrameGenerator::Stream stream;
        stream.rateHz = 500;
        generator.startStream(stream);
        auto *mark = childSessionRecordingWidget<QPushButton>(bench.page.get(), "recordedSessionNextMark");
        // The mark button is not enabled at once after the start, so it is polled for up to 10000
        // ms. Clicks on a disabled button would be lost without a message and leave too few marks.
        for (int waited = 0; !mark->isEnabled() && waited < 10000; waited += 10)
            QTest::qWait(10);
        for (int i = 0; i < marks; ++i) {
            // Keeps the boundaries apart: 120 ms is about 60 periods of the 500 Hz stream, so each
            // interval has data of its own.
            QTest::qWait(120);
            mark->click();
        }
        QTest::qWait(120);
        // Called while the capture is still running. Some callbacks use that to look at the active
        // state, others to cause a fault that the stop must then report.
        if (beforeStop)
            beforeStop();
        // The journal is finished and read back within this click, so the status can be returned
        // right after it. When a full disk has already ended the capture, the click comes too late
        // to change anything and must not replace the storage message.
        childSessionRecordingWidget<QPushButton>(bench.page.get(), "recordedSessionStop")->click();
        // The stream ends after the stop, so the device is still sending while the session is
        // being closed.
        generator.stopStream();
        return bench.page->statusText();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tools.isValid());
        QVERIFY(RoomMediaTest::useToolCopies(m_tools.filePath("tools")));
    }

    void builtAsDescribed()
    {
        Bench bench;
        SessionRecordingWidget &page = *bench.page;
        QCOMPARE(page.objectName(), QStringLiteral("sessionRecordingWorkspace"));
        QCOMPARE(page.statusText(), QStringLiteral("Prepare a frozen Ready synthetic exam. No capture starts automatically."));
        // Disabled because no exam has been set, although the bench holds a frozen one. The
        // setExam call at the end of this test is what enables it.
        QVERIFY(!childSessionRecordingWidget<QPushButton>(&page, "prepareRecordedSession")->isEnabled());
        QVERIFY(!page.probe().isEnabled());
        QVERIFY(!childSessionRecordingWidget<QPushButton>(&page, "analyzeRecordedSession")->isEnabled());
        QCOMPARE(childSessionRecordingWidget<QPushButton>(&page, "recordedSessionNextMark")->text(), QStringLiteral("Mark next boundary"));
        QVERIFY(!childSessionRecordingWidget<QPushButton>(&page, "recordedSessionNextMark")->isEnabled());
        QCOMPARE(childSessionRecordingWidget<QLabel>(&page, "roomMediaIndicator")->text(), QStringLiteral("Room audio/video: Off (optional)"));
        QCOMPARE(childSessionRecordingWidget<QTreeWidget>(&page, "recordedSessionEvents")->layoutDirection(), Qt::LeftToRight);
        // The stored marker names stay as they are in the journal; only what is shown goes through
        // this function, and the marker list further down is compared with the same labels.
        QCOMPARE(sessionMarkerLabel("question_onset"), QStringLiteral("Question Start"));
        QCOMPARE(sessionMarkerLabel("recovery_end"), QStringLiteral("Recovery End / next question"));
        QCOMPARE(sessionMarkerLabel(""), QStringLiteral("All boundaries complete"));
        page.setExam(bench.scene.examId);
        QVERIFY(childSessionRecordingWidget<QPushButton>(&page, "prepareRecordedSession")->isEnabled());
        QVERIFY(!page.isActive());
    }

    void completeSessionWithMediaAndAnalysis()
    {
        Bench bench(2);
        SessionRecordingWidget &page = *bench.page;
        // Connected before record() sets the exam, so the count of 2 below covers both moments:
        // the exam being set and the session being prepared. Stopping must not add a third.
        QSignalSpy context(&page, &SessionRecordingWidget::recoveryContextChanged);
        QSignalSpy saved(&page, &SessionRecordingWidget::analysisSaved);
        QSignalSpy activity(&page, &SessionRecordingWidget::activityChanged);
        // Room audio rides along with the device capture.
        SessionMediaWidget &panel = page.mediaPanel();
        // Takes the place of a device query with one microphone and no camera, then picks audio
        // alone. Index 1 is that microphone, as the list starts with a prompt.
        auto selectMicrophone = [&] {
            emit panel.engine().devicesReady(QJsonObject{{"video", QJsonArray()},
                                                         {"audio", QJsonArray{RoomMediaTest::microphone()}},
                                                         {"labels", QJsonObject()}});
            childSessionRecordingWidget<QComboBox>(&panel, "roomMediaMode")->setCurrentIndex(1);
            childSessionRecordingWidget<QComboBox>(&panel, "roomMicrophone")->setCurrentIndex(1);
            childSessionRecordingWidget<QCheckBox>(&panel, "roomMediaConsent")->setChecked(true);
        };
        // The recording state exists only while the capture runs, so it is noted inside the
        // callback and checked afterwards. A check in there would return from the callback alone.
        bool mediaRecorded = false;
        bool prepareDisabled = false;
        const QString status = record(bench, 10, [&] {
            mediaRecorded = panel.mediaState() == "recording" && page.isActive();
            // Media that covers every marker: it started with the probe, give it time past the last one.
            QTRY_VERIFY_WITH_TIMEOUT(panel.statusText().contains("media packets flowing"), 120000);
            // Adds 1.5 s of media after the last mark, so each boundary falls inside the recording
            // and can be used for a seek later.
            QTest::qWait(1500);
            prepareDisabled = !childSessionRecordingWidget<QPushButton>(&page, "prepareRecordedSession")->isEnabled();
        }, selectMicrophone);
        QVERIFY(mediaRecorded);
        QVERIFY(prepareDisabled);
        const QString journal = page.journalPath();
        // The number of frames depends on timing, so the expected text takes it from the verified
        // session, which ties what is shown to what was read back from the journal.
        QCOMPARE(status, QStringLiteral("complete_operator_marked_bench | %1 original frames | %2\nTime axis is Host "
                                        "Receipt, not verified device/speech time. Partial sessions are never completed "
                                        "automatically.")
                             .arg(page.verifiedSession().value("frames").toArray().size())
                             .arg(journal));
        QVERIFY(page.verifiedSession().value("frames").toArray().size() > 50);
        QCOMPARE(context.count(), 2);
        // The last context announces the journal just prepared together with its binding. The
        // binding must name the same session as the journal's header, so that receivers do not
        // work on another one.
        QCOMPARE(context.last().at(0).toString(), journal);
        const QJsonObject binding = context.last().at(1).toJsonObject();
        QCOMPARE(binding.value("actor").toString(), QStringLiteral("Examiner One"));
        QCOMPARE(binding.value("session_id"),
                 page.verifiedSession().value("header").toObject().value("session_id"));
        QCOMPARE(childSessionRecordingWidget<QTextEdit>(&page, "recordedSessionQuestion")->toPlainText(),
                 QStringLiteral("All question/answer/recovery boundaries marked. Stop to finalize."));
        QVERIFY(childSessionRecordingWidget<QPushButton>(&page, "recordedSessionNextMark")->text().endsWith("All boundaries complete (operator declaration)"));
        auto *markers = childSessionRecordingWidget<QTreeWidget>(&page, "recordedSessionEvents");
        // Two questions with five boundaries each. Row 0 starts the first question and row 4 ends
        // its recovery, so the second question begins at row 5.
        QCOMPARE(markers->topLevelItemCount(), 10);
        QCOMPARE(markers->topLevelItem(0)->text(1), QStringLiteral("Question Start"));
        QCOMPARE(markers->topLevelItem(4)->text(1), QStringLiteral("Recovery End / next question"));
        // Host time in seconds with exactly six decimals, such as 12.345678, so microseconds are
        // shown in full.
        QVERIFY(QRegularExpression("^[0-9]+\\.[0-9]{6}$").match(markers->topLevelItem(0)->text(2)).hasMatch());

        // The room media finishes by itself, is verified and loaded.
        QTRY_VERIFY_WITH_TIMEOUT(panel.hasReviewLease(), 60000);
        QVERIFY(QFileInfo::exists(journal + ".media/receipt.json"));
        QVERIFY(childSessionRecordingWidget<QLabel>(&page, "roomMediaIndicator")->text().startsWith("Verified room media bytes ready."));
        QVERIFY(!page.isActive());
        QCOMPARE(activity.last().at(0).toBool(), false);
        // A marker row seeks the media to that boundary.
        markers->itemClicked(markers->topLevelItem(2), 0);
        QCOMPARE(panel.statusText(),
                 QStringLiteral("Media positioned using estimated host-request offset, not validated sample/speech timing."));

        // Analysis of the complete session, saved to the database.
        auto *analyze = childSessionRecordingWidget<QPushButton>(&page, "analyzeRecordedSession");
        QVERIFY(analyze->isEnabled());
        analyze->click();
        QVERIFY2(page.statusText().startsWith("Saved descriptive analysis "), qPrintable(page.statusText()));
        QCOMPARE(saved.count(), 1);
        // The status reads "Saved descriptive analysis <id>." Counting words from 0, the
        // identifier is word 3, and chopped(1) removes the full stop.
        const QString id = page.statusText().section(' ', 3, 3).chopped(1);
        // Asks the database file itself instead of the page, so the analysis must really be stored
        // under both its own identifier and the exam's.
        QCOMPARE(sqlite(bench.folders.path("bench.ksnext"),
                        QStringLiteral("SELECT COUNT(*) FROM analyses WHERE id='%1' AND exam_id='%2'").arg(id, bench.scene.examId)),
                 QStringLiteral("1"));

        // A cut journal is caught when the analysis reads it again.
        QFile file(journal);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Seven bytes less are enough to break the verification. The button is still enabled from
        // the earlier good check, so only a fresh read of the file can notice the change.
        QVERIFY(file.resize(file.size() - 7));
        file.close();
        analyze->click();
        QVERIFY2(page.statusText().startsWith("Not Analyzed — "), qPrintable(page.statusText()));
        // Still the one analysis from before: a refused run must not announce anything as saved.
        QCOMPARE(saved.count(), 1);
    }

    void partialSessionAndOtherExams()
    {
        Bench bench(1);
        SessionRecordingWidget &page = *bench.page;
        // Three of the five boundaries of the only question: the session ends regularly but is not
        // complete, and an incomplete one is not offered for analysis.
        const QString status = record(bench, 3);
        QVERIFY2(status.startsWith("stopped_partial | "), qPrintable(status));
        QVERIFY(!childSessionRecordingWidget<QPushButton>(&page, "analyzeRecordedSession")->isEnabled());
        const QString journal = page.journalPath();

        // Reopened for the same exam: verified again, still partial.
        bench.ask.file = journal;
        auto *open = buttonSessionRecordingWidget(&page, "Open / verify saved encrypted session (exact exam only)");
        open->click();
        QVERIFY2(page.statusText().startsWith("stopped_partial | "), qPrintable(page.statusText()));
        QCOMPARE(bench.ask.fileCaption, QStringLiteral("Encrypted session for current frozen exam"));
        QCOMPARE(bench.ask.fileFilter, QStringLiteral("Recorded session (*.ksnsession)"));

        // Another frozen exam refuses it.
        Scene other = makeScene(*bench.store);
        for (int i = 0; i < 1; ++i)
            bench.store->addManualQuestion(other.examId, manualQuestion(QStringLiteral("Other %1?").arg(i)));
        PlanTest::approveAll(*bench.store, other.examId);
        PlanTest::confirmPreparation(*bench.store, other.examId);
        bench.store->freezeExam(other.examId, PlanTest::examiner);
        page.setExam(other.examId);
        open->click();
        QCOMPARE(page.statusText(), QStringLiteral("Not Loaded — Session belongs to another exam/frozen snapshot"));
        // The session loaded before must not stay available for analysis after the refusal.
        QVERIFY(!childSessionRecordingWidget<QPushButton>(&page, "analyzeRecordedSession")->isEnabled());
    }

    void switchingWhileCapturingIsRefused()
    {
        Bench bench(1);
        SessionRecordingWidget &page = *bench.page;
        QString examDuring;
        QString switchMessage;
        // The attempt is made while the probe is capturing. The error is caught inside the
        // callback, because record() still has to reach its stop.
        record(bench, 0, [&] {
            try {
                page.setExam(QStringLiteral("another"));
            } catch (const Error &error) {
                switchMessage = QString::fromUtf8(error.what());
            }
            // Read after the refused switch and compared again after the stop: the page must go on
            // with the same journal.
            examDuring = page.journalPath();
        });
        QCOMPARE(switchMessage, QStringLiteral("Cannot switch an active recording"));
        QVERIFY(!examDuring.isEmpty());
        QCOMPARE(page.journalPath(), examDuring);
    }

    void preparationRefusals()
    {
        Bench bench;
        bench.page->setExam(bench.scene.examId);
        // Spaces alone count as no name, in keeping with the trimming of the examiner field.
        bench.examiner.setText("   ");
        childSessionRecordingWidget<QPushButton>(bench.page.get(), "prepareRecordedSession")->click();
        QCOMPARE(bench.page->statusText(), QStringLiteral("Examiner attribution required"));
        QCOMPARE(bench.sessions(), QStringList());
        // The caption was recorded although the preparation failed, so the folder is asked for
        // before the examiner is checked. The last step of this test relies on that order.
        QCOMPARE(bench.ask.folderCaption, QStringLiteral("Secure folder for New encrypted recorded session"));
        // An exam that is not frozen.
        Bench draft(1);
        const Scene other = makeScene(*draft.store);
        draft.page->setExam(other.examId);
        childSessionRecordingWidget<QPushButton>(draft.page.get(), "prepareRecordedSession")->click();
        QCOMPARE(draft.page->statusText(),
                 QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
        QCOMPARE(draft.sessions(), QStringList());
        // No folder chosen: nothing happens.
        bench.examiner.setText("E");
        bench.ask.folder.clear();
        childSessionRecordingWidget<QPushButton>(bench.page.get(), "prepareRecordedSession")->click();
        // The old message is still there although the examiner is now valid: with no folder chosen
        // the page returns early and leaves its status as it was.
        QCOMPARE(bench.page->statusText(), QStringLiteral("Examiner attribution required"));
    }

    void recoveryReceiverRefuses()
    {
        Bench bench;
        SessionRecordingWidget &page = *bench.page;
        QString refusal;
        // Plays a receiver that is busy. It answers during the signal, so the page learns of the
        // refusal before it goes on. While the text is empty it lets everything pass, which is how
        // the test switches it on and off.
        connect(&page, &SessionRecordingWidget::recoveryContextChanged, this,
                [&] { if (!refusal.isEmpty()) page.refuseRecoveryContext(refusal); });
        page.setExam(bench.scene.examId);
        refusal = QStringLiteral("Wait for session recovery operation");
        childSessionRecordingWidget<QPushButton>(&page, "prepareRecordedSession")->click();
        QCOMPARE(page.statusText(), QStringLiteral("Wait for session recovery operation"));
        // A refused preparation must not leave the probe ready to start, as there would be no
        // accepted session to write to.
        QVERIFY(!page.probe().isEnabled());
        // Open: "Not Loaded — %1".
        refusal.clear();
        const QString first = record(bench, 0);
        QVERIFY2(first.startsWith("stopped_partial | "), qPrintable(first));
        bench.ask.file = page.journalPath();
        // Switched on only after the recording, so that record() gets through its own context
        // changes first.
        refusal = QStringLiteral("Wait for session recovery operation");
        auto *open = buttonSessionRecordingWidget(&page, "Open / verify saved encrypted session (exact exam only)");
        QVERIFY(open);
        open->click();
        QCOMPARE(page.statusText(), QStringLiteral("Not Loaded — Wait for session recovery operation"));
        // The journal itself is good, but a session the receiver did not accept must not count as
        // loaded.
        QVERIFY(page.verifiedSession().isEmpty());
        // The exam switch throws it to its caller.
        bool thrown = false;
        try {
            // Unlike the two buttons, which put the refusal in the status, setExam throws it, so
            // the caller knows that the switch did not happen.
            page.setExam(QStringLiteral("another-exam"));
        } catch (const Error &error) {
            thrown = QString::fromUtf8(error.what()) == refusal;
        }
        QVERIFY(thrown);
        // Once the receiver is free, nothing is refused.
        refusal.clear();
        // A refusal is not remembered: the next switch works and the page returns to its first
        // message.
        page.setExam(QStringLiteral("third-exam"));
        QCOMPARE(page.statusText(), QStringLiteral("Prepare a frozen Ready synthetic exam. No capture starts automatically."));
    }

    // What the journal's own storage does to a running capture: a disk that fills (no write past
    // the journal's size) stops it with the partial file kept; a journal that another program
    // replaced under its name is finished but not verified.
    void storageRefusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::newRow("disk full") << "full"
                                   << "Storage Failure — partial file retained: Session write failed; stop acquisition "
                                      "and retain partial file";
        QTest::newRow("journal replaced under its name") << "replaced" << "Incomplete / Unverified — ";
    }

    void storageRefusals()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        Bench bench(1);
        SessionRecordingWidget &page = *bench.page;
        // Starts at -1 so that a callback that never ran can't be mistaken for a measured size.
        qint64 sizeAtFault = -1;
        QString probeOutcome;
        const QString shown = record(bench, 0, [&] {
            const QString journal = page.journalPath();
            sizeAtFault = QFileInfo(journal).size();
            QVERIFY(sizeAtFault > 0);
            if (fault == "full") {
                // The limit is the journal's present size, so the first write past it fails as on
                // a full disk. The object stays alive during the wait, until the capture has
                // stopped itself.
                const WriteSizeLimit full{rlim_t(sizeAtFault)};
                // The next frames the device sends cannot be stored: the capture stops itself.
                QTRY_VERIFY_WITH_TIMEOUT(!page.probe().isCapturing(), 120000);
                // Kept before the callback returns, so it is the probe's own result and not one
                // from the later click on stop.
                probeOutcome = page.probe().outcome();
                return;
            }
            // Made under another name in the same folder first, so that it can take the journal's
            // place in one step.
            const QString other = journal + ".other";
            QFile replacement(other);
            QVERIFY(replacement.open(QIODevice::WriteOnly));
            QVERIFY(replacement.write(QByteArray(512, 'x')) == 512);
            replacement.close();
            // The system call is used because it replaces an existing target, which QFile::rename
            // refuses. The writer keeps its open file and can finish without an error; only a read
            // by name finds the 512 foreign bytes.
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(journal).constData()) == 0);
        });
        QVERIFY2(shown.startsWith(status), qPrintable(shown));
        // In both cases nothing may count as verified, whatever the writer believes it has stored.
        QVERIFY(page.verifiedSession().isEmpty());
        QVERIFY(!childSessionRecordingWidget<QPushButton>(&page, "analyzeRecordedSession")->isEnabled());
        if (fault == "full") {
            QCOMPARE(probeOutcome, QStringLiteral("storage_failure"));
            QCOMPARE(shown, status);
            // The partial journal stays as it was and opens as the incomplete session it is.
            QCOMPARE(QFileInfo(page.journalPath()).size(), sizeAtFault);
            bench.ask.file = page.journalPath();
            buttonSessionRecordingWidget(&page, "Open / verify saved encrypted session (exact exam only)")->click();
            // A different state from the stopped_partial of a regular stop with marks missing: the
            // file could not be given its proper end.
            QVERIFY2(page.statusText().startsWith("incomplete_unterminated | "), qPrintable(page.statusText()));
        } else {
            // The refusal stays in sight: the writer's own summary does not stand in for the read-back.
            QVERIFY(shown.size() > status.size());
            QCOMPARE(shown, QStringLiteral("Incomplete / Unverified — Invalid or oversized encrypted session"));
        }
    }

    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("code");
        QTest::newRow("en") << 0 << "en";
        QTest::newRow("he") << 1 << "he";
    }

    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, code);
        if (qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR"))
            QSKIP("screenshots only when KESTRILON_SCREENSHOT_DIR is set");
        RowsTranslator translator(column);
        if (column)
            qApp->installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", code);
        {
            Bench bench(1);
            // Five marks complete the one question of this bench, so the picture shows a finished
            // session.
            const QString status = record(bench, 5);
            // The English wording is required in the first row only, since the Hebrew interface
            // may show the status translated.
            QVERIFY2(status.contains("complete_operator_marked_bench") || column, qPrintable(status));
            bench.page->resize(1100, 1000);
            bench.page->show();
            QTest::qWait(300);
            QVERIFY(bench.page->grab().save(
                QDir(qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR")).filePath("session-recording-" + code + ".png")));
            // The lower half: marker list, buttons and the room media panel.
            for (QScrollArea *area : bench.page->findChildren<QScrollArea *>()) {
                // The room media panel has its own scroll area, which stays at its top while the
                // page around it is moved to the end.
                if (area->objectName() != "roomMediaScroll")
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            }
            // Gives the scrolled page time to be laid out and painted before it is grabbed again.
            QTest::qWait(200);
            QVERIFY(bench.page->grab().save(QDir(qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR"))
                                                .filePath("session-recording-lower-" + code + ".png")));
        }
        // Comes after the block, when the bench and its page are gone. In the English row nothing
        // was installed, and the call then does nothing.
        qApp->removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", "en");
    }
};

QTEST_MAIN(tst_SessionRecordingWidget)
#include "tst_SessionRecordingWidget.moc"

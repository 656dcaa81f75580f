// The prepared start over real evidence: the hand-off's transfer into a migrated classic database,
// the session control's start, the reserved receipt, the journal, the saver with its source clock,
// the room audio over the synthetic microphone, and the stop with its finalization.
#include "classic/window/PreparedStart.h"

#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"

#include "acquisition/SaverEngine.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "classic/AskUser.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/PreparedFinalizer.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/SessionSidecar.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

namespace {

// Answers every question from preset fields and keeps the texts it was given, so a test can steer
// a dialog and afterwards read what the examiner would have seen.
struct AskPreparedStart : AskUser {
    QStringList titles, texts;
    bool confirmAnswer = true;
    // Room recording is declined by default, so a test has to opt in to both the answer and the
    // box.
    bool roomAnswer = false, roomChecked = false;
    int roomQuestions = 0;
    void warn(const QString& text) override { texts << text; }
    void inform(const QString& text) override { texts << text; }
    bool confirm(const QString& text) override
    {
        texts << text;
        return confirmAnswer;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
    void warnTitled(const QString& title, const QString& text) override
    {
        titles << title;
        texts << text;
    }
    bool confirmTitled(const QString& title, const QString& text, Answer) override
    {
        titles << title;
        texts << text;
        return confirmAnswer;
    }
    bool confirmWithCheckBox(const QString& title, const QString& text, const QString& box, bool& checked) override
    {
        // Counted apart from the other boxes so that a test can tell whether the room question was
        // reached at all.
        ++roomQuestions;
        titles << title;
        // The label of the box is stored as a text of its own, so titles and texts do not run in
        // parallel by index.
        texts << text << box;
        // The box is set whatever the answer is, which makes "no" with a ticked box possible.
        checked = roomChecked;
        return roomAnswer;
    }
};

// Waits for the job while running this thread's event loop in slices of up to 20 ms, so events
// queued for this thread are still delivered. It returns when the job stops or after 60 seconds,
// and does not report which.
void waitUntilIdlePreparedStart(NativeAudioCloseJob& job)
{
    QElapsedTimer timer;
    timer.start();
    while (job.isRunning() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The window's side of the session control, the marks, the prepared start and the finalizer.
struct PortPreparedStart : QuestionMarks::Port, SessionControl::Port, PreparedStart::Port, PreparedFinalizer::Port {
    // Both are references to members of Window, which declares them ahead of the port and so
    // outlives them with it.
    ClassicWindowState& state;
    SaverEngine& saver;
    QJsonObject setup;
    QJsonArray inventory; // the machine's inputs when empty
    bool dialogOpen = false;
    RoomAudioController controller;
    // nativeAudioSession() gives out a reference to this pointer, so the start can place its
    // session here. It is set after a start with room audio and empty again after the stop.
    std::shared_ptr<NativeAudioSession> audio;
    // Both pointers stay null until the Window constructor has built the two objects, because
    // those need the port first. A call to finalizePreparedRecording() before that would
    // dereference null.
    PreparedFinalizer* finalizer = nullptr;
    PreparedStart* start = nullptr;
    // Calls are logged as short words in the order they arrive, so tests can ask which window
    // actions took place.
    QStringList statuses, events;

    PortPreparedStart(ClassicWindowState& s, SaverEngine& sv) : state(s), saver(sv) {}

    // Both.
    void showStatus(const QString& text) override { statuses << text; }
    // The display time is dropped and both forms land in one list. Where several of the base ports
    // declare the same function, a single override here serves them all.
    void showStatus(const QString& text, int) override { statuses << text; }
    void resetLiveView() override
    {
        // Does real work besides logging: the saver's session is closed and the pause flag
        // cleared, so a new start finds neither left over.
        events << QStringLiteral("reset");
        saver.closeSession();
        state.paused = false;
    }
    bool preparationDialogOpen() override { return dialogOpen; }

    // Marks.
    int currentSampleIndex() override { return 42; }
    void showAskButton(bool) override {}
    void allAnswered() override {}
    int stripWidth() override { return 600; }
    // Only logs the message. Whether evidence was halted is read from the state object, not from
    // this log.
    void haltOnEvidenceFailure(const QString& message) override { events << QStringLiteral("halt ") + message; }

    // Session control.
    QString audioSetupMode() override { return setup.value(QStringLiteral("mode")).toString(); }
    // Start is null while the window is being put together, and that counts as not authorized.
    bool roomAudioAuthorized() override { return start && start->roomAudioAuthorized(); }
    bool sensorConnected() override { return true; }
    void runStartDialog(int&, int&) override { events << QStringLiteral("start dialog"); }
    void discardSamples() override {}
    void setSessionUiMode(bool review, bool) override { events << QStringLiteral("ui mode %1").arg(review); }
    void showRecordingUi() override { events << QStringLiteral("recording ui"); }
    void setWindowTitleFor(const QString& name) override { events << QStringLiteral("title ") + name; }
    void appendToWindowTitle(const QString& text) override { events << QStringLiteral("title+") + text; }
    void setQuestionButtonsEnabled(bool) override {}
    void setPauseText(const QString&) override {}
    // The same 42 as currentSampleIndex(), so marks and session length agree although no sensor
    // delivers samples.
    int sampleCount() override { return 42; }
    void addPendingMux(ChildProcess*, const QString&) override {}
    // Returns at once, so pauses requested by the session control cost the tests no time.
    void waitMs(int) override {}

    // Prepared start.
    QJsonObject audioSetup() override { return setup; }
    QJsonArray microphoneInventory() override
    {
        // An empty list means the fixture's own inputs, so an empty inventory cannot be used to
        // describe a machine without microphones.
        return inventory.isEmpty() ? RoomAudioSessionFixture::inventory() : inventory;
    }
    RoomAudioController* roomAudio() override { return &controller; }
    std::shared_ptr<NativeAudioSession>& nativeAudioSession() override { return audio; }
    void resetSessionControls() override { events << QStringLiteral("controls reset"); }
    // Closes the circle between the parts: a request made through the port ends in the real
    // finalizer.
    bool finalizePreparedRecording(QString& text) override { return finalizer->finalizePreparedRecording(text); }
    QString customerName(int) override { return QStringLiteral("Dana Levi"); }

    // Finalizer: waits for real, verifies on the calling thread.
    PreparedFinalizer::Wait waitForAudioClose(NativeAudioCloseJob& job) override
    {
        waitUntilIdlePreparedStart(job);
        return PreparedFinalizer::Wait::Finished;
    }
    PreparedFinalizer::Wait runFileWork(const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out) override
    {
        // The work runs on the calling thread and cannot be cancelled. A failed result is not
        // copied to out, and Finished is returned either way, so the caller has to recognise a
        // failure from out and not from the wait.
        NativeAudioFileWork::Result result = work([] { return false; });
        if (result.success)
            out = result;
        return PreparedFinalizer::Wait::Finished;
    }
};

// One window's worth of parts over a transferred examination.
struct Window {
    // Members are built in the order of declaration, whatever the initializer list says, and each
    // one takes references or pointers to earlier ones: the port needs state and saver, the marks
    // need db and port, the start needs control and marks. Destruction runs backwards, so users go
    // before what they use. Keep this order when adding a part.
    PreparedFixture::Session session;
    ClassicWindowState state;
    ClassicDatabase db;
    SaverEngine saver;
    AskPreparedStart ask;
    PortPreparedStart port;
    NativeAudioCloseJob job;
    QuestionMarks marks;
    SessionControl control;
    PreparedFinalizer finalizer;
    PreparedStart start;

    explicit Window(const PreparedFixture::Session& s)
        : session(s), db(s.classicDatabase), saver(s.sessionsFolder + QLatin1Char('/')), port(state, saver),
          marks(state, &db, port),
          control(state, marks, &db, &saver, nullptr, ask, port, s.sessionsFolder + QLatin1Char('/')),
          finalizer(state, &saver, &port.controller, port.audio, &job, port, s.sessionsFolder),
          start(state, control, marks, &saver, nullptr, ask, port, s.sessionsFolder, s.classicDatabase)
    {
        // The control needs the start and the finalizer, while the start needs the control, so
        // this link can be made only once all of them exist.
        control.setPreparedParts(&start, &finalizer);
        port.finalizer = &finalizer;
        port.start = &start;
        // With the transfer pending, a new Window is ready to start; the tests then spoil one
        // condition at a time.
        state.pendingPreparedSelection = s.transfer;
    }
    int sessionRows() const
    {
        // Counted by an SQL query on the database file rather than through db, so the number
        // reflects what is really stored.
        return StoreTest::sqlite(session.classicDatabase, QStringLiteral("SELECT count(*) FROM sessions")).toInt();
    }
};

}

class TestPreparedStart : public QObject {
    Q_OBJECT
    PreparedFixture::TransferredExam exam;

private slots:
    // Three questions, which is the number of mark entries startsMarksAndStops() expects.
    void initTestCase() { exam.make(3); }
    void cleanupTestCase() { exam.release(); }
    // Called before each test function and each data row.
    void init() { exam.useFolders(); }

    void refusesUnlessStoppedWithATransfer_data()
    {
        // Each row spoils one of four conditions in a Window that could otherwise start, so each
        // must be enough by itself to refuse.
        QTest::addColumn<QString>("condition");
        QTest::newRow("session active") << "active";
        QTest::newRow("review") << "review";
        QTest::newRow("preparation open") << "dialog";
        QTest::newRow("no transfer") << "empty";
    }
    void refusesUnlessStoppedWithATransfer()
    {
        QFETCH(QString, condition);
        Window w(exam.base);
        if (condition == QLatin1String("active"))
            w.state.sessionActive = true;
        if (condition == QLatin1String("review"))
            w.state.reviewMode = true;
        if (condition == QLatin1String("dialog"))
            w.port.dialogOpen = true;
        if (condition == QLatin1String("empty"))
            w.state.pendingPreparedSelection = QJsonObject();
        // Taken after the Window is built and compared after the attempt: a refusal must not leave
        // a session row behind.
        const int rows = w.sessionRows();
        QString message;
        QVERIFY(!w.start.startPreparedSession(message));
        QCOMPARE(message, QStringLiteral("Return to stopped original graphs and prepare a transfer first"));
        QCOMPARE(w.sessionRows(), rows);
        QVERIFY(w.state.preparedReceipt.isEmpty());
    }

    // A transfer that no longer matches the databases is refused with the hand-off's own reason.
    void refusesAChangedTransfer()
    {
        Window w(exam.base);
        QJsonObject changed = exam.base.transfer;
        // One changed field is enough to make the transfer disagree with the databases.
        changed.insert(QStringLiteral("customer_id"), exam.base.customerId + 50);
        w.state.pendingPreparedSelection = changed;
        const int rows = w.sessionRows();
        QString message;
        QVERIFY(!w.start.startPreparedSession(message));
        QVERIFY(!message.isEmpty());
        // A different text shows that the attempt passed the first guard and was refused by the
        // check of the transfer itself.
        QVERIFY(message != QLatin1String("Return to stopped original graphs and prepare a transfer first"));
        QCOMPARE(w.sessionRows(), rows);
        // The refused transfer is left pending exactly as it was, neither cleared nor corrected.
        QCOMPARE(w.state.pendingPreparedSelection, changed);
    }

    // The hand-off refuses in English; a Hebrew examiner reads its Hebrew row in the box.
    void refusalBoxSpeaksTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("shown");
        QTest::newRow("altered transfer") << "altered" << QStringLiteral("קבלת ההעברה המוכנה אינה תקינה");
        QTest::newRow("another database") << "database" << QStringLiteral("ההעברה שייכת למסד נתונים מקורי אחר");
        QTest::newRow("another microphone")
            << "microphone" << QStringLiteral("מיקרופון החדר שנבחר השתנה; רעננו את ההגדרה לפני ההקלטה");
    }
    void refusalBoxSpeaksTheInterfaceLanguage()
    {
        QFETCH(QString, cause);
        QFETCH(QString, shown);
        KestrilonNext::ApplicationUiTranslator hebrew(QStringLiteral("he"));
        QCoreApplication::installTranslator(&hebrew);
        // Declared after the translator, so it runs first and removes it before it is destroyed,
        // also when a failing check leaves the function early. Without it the later tests would
        // compare English texts against Hebrew ones.
        const auto restore = qScopeGuard([&hebrew] { QCoreApplication::removeTranslator(&hebrew); });
        // A copy of the fixture's session, so a changed database path does not reach the other
        // tests.
        PreparedFixture::Session session = exam.base;
        if (cause == QLatin1String("database")) {
            // The same examination, but the window now works on a copy of the original database.
            session.classicDatabase = QFileInfo(exam.base.classicDatabase).absolutePath() + QStringLiteral("/copy.db");
            // QFile::copy() does not overwrite, so a file left by an earlier run would make the
            // copy fail.
            QFile::remove(session.classicDatabase);
            QVERIFY(QFile::copy(exam.base.classicDatabase, session.classicDatabase));
        }
        Window w(session);
        if (cause == QLatin1String("altered"))
            w.state.pendingPreparedSelection.insert(QStringLiteral("customer_id"), exam.base.customerId + 50);
        if (cause == QLatin1String("microphone")) {
            w.port.setup = RoomAudioSessionFixture::monoSetup();
            // A list with one other device, so the microphone chosen in the setup is no longer
            // among the inputs.
            w.port.inventory = QJsonArray{QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("label"), QStringLiteral("USB headset")}}};
        }
        // Read after the cause is applied, so for the altered transfer the comparison below
        // expects the altered form to be kept.
        const QJsonObject pending = w.state.pendingPreparedSelection;
        const int rows = w.sessionRows();
        w.start.startFromAction();
        // Two titled boxes appear in each case, and the second is the refusal whose title and text
        // are checked.
        QCOMPARE(w.ask.titles.size(), 2);
        QCOMPARE(w.ask.titles.last(), QStringLiteral("המפגש המוכן לא הותחל"));
        QCOMPARE(w.ask.texts.last(), shown);
        // Even with the wrong microphone the room question is not asked: the refusal comes before
        // consent is sought.
        QCOMPARE(w.ask.roomQuestions, 0);
        QVERIFY(w.port.statuses.isEmpty());
        QCOMPARE(w.sessionRows(), rows);
        QCOMPARE(w.state.pendingPreparedSelection, pending);
        QVERIFY(w.state.preparedReceipt.isEmpty());
    }

    // A failed reservation's reason reaches the box through the session start in the same way.
    void reservationRefusalSpeaksTheInterfaceLanguage()
    {
        KestrilonNext::ApplicationUiTranslator hebrew(QStringLiteral("he"));
        QCoreApplication::installTranslator(&hebrew);
        const auto restore = qScopeGuard([&hebrew] { QCoreApplication::removeTranslator(&hebrew); });
        Window w(exam.base);
        QString error;
        // Calls the reservation directly, without startPreparedSession() around it. The reason
        // must already be translated when it comes back in error, and neither journal nor receipt
        // may be left.
        QVERIFY(!w.start.reserveSession(0, error));
        QCOMPARE(error, QStringLiteral("יצירת הפגישה המקורית נכשלה"));
        QVERIFY(!w.start.hasJournal());
        QVERIFY(w.state.preparedReceipt.isEmpty());
    }

    void roomRecordingNeedsYesAndTheBox_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("checked");
        // The three combinations that must refuse. The fourth, yes with the box ticked, is covered
        // by startsWithRoomAudio().
        QTest::newRow("no") << false << true;
        QTest::newRow("yes without the box") << true << false;
        QTest::newRow("no without the box") << false << false;
    }
    void roomRecordingNeedsYesAndTheBox()
    {
        QFETCH(bool, answer);
        QFETCH(bool, checked);
        // With a microphone present, the refusal can only come from the answer or the box.
        SyntheticRoomMicrophone mic;
        Window w(exam.base);
        w.port.setup = RoomAudioSessionFixture::monoSetup();
        w.ask.roomAnswer = answer;
        w.ask.roomChecked = checked;
        const int rows = w.sessionRows();
        QString message;
        QVERIFY(!w.start.startPreparedSession(message));
        QCOMPARE(message, QStringLiteral("Room recording not authorized. No session started."));
        // Asked exactly once: a refusal is not followed by a second question.
        QCOMPARE(w.ask.roomQuestions, 1);
        QVERIFY(w.ask.titles.contains(QStringLiteral("Record Room Audio")));
        QVERIFY(!w.start.roomAudioAuthorized());
        QCOMPARE(w.sessionRows(), rows);
        // The transfer stays pending, so the examiner can try again without preparing it anew.
        QVERIFY(!w.state.pendingPreparedSelection.isEmpty());
    }

    void roomRecordingNeedsItsMicrophone()
    {
        Window w(exam.base); // no synthetic microphone installed
        w.port.setup = RoomAudioSessionFixture::monoSetup();
        // Consent is preset in full, so the missing microphone is the only reason left to refuse.
        w.ask.roomAnswer = w.ask.roomChecked = true;
        QString message;
        QVERIFY(!w.start.startPreparedSession(message));
        QVERIFY(!message.isEmpty());
        // The microphone is checked before the question, so nobody is asked to approve a recording
        // that cannot be made.
        QCOMPARE(w.ask.roomQuestions, 0);
    }

    void recorderNeedsFollowTheContract_data()
    {
        QTest::addColumn<QString>("contract");
        QTest::addColumn<bool>("clock");
        QTest::addColumn<bool>("room");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("expectClock");
        QTest::addColumn<bool>("expectRoom");
        // Contract 3 needs neither part, 4 needs room audio, 5 the source clock and 6 both; 2 is
        // not accepted at all. A required part that is missing makes the context unavailable, and
        // then neither need is reported. A clock flag on contract 4 does not make up for missing
        // room audio.
        QTest::newRow("3 without either") << "native-prepared-session-3" << false << false << true << false << false;
        QTest::newRow("4 without either") << "native-prepared-session-4" << false << false << false << false << false;
        QTest::newRow("4 with room audio") << "native-prepared-session-4" << false << true << true << false << true;
        QTest::newRow("4 ignores a clock") << "native-prepared-session-4" << true << false << false << false << false;
        QTest::newRow("5 with clock") << "native-prepared-session-5" << true << false << true << true << false;
        QTest::newRow("5 without clock") << "native-prepared-session-5" << false << false << false << false << false;
        QTest::newRow("6 with both") << "native-prepared-session-6" << true << true << true << true << true;
        QTest::newRow("2 with room audio") << "native-prepared-session-2" << false << true << false << false << false;
    }
    void recorderNeedsFollowTheContract()
    {
        QFETCH(QString, contract);
        QFETCH(bool, clock);
        QFETCH(bool, room);
        QFETCH(bool, available);
        QFETCH(bool, expectClock);
        QFETCH(bool, expectRoom);
        const QJsonObject receipt{{"contract", contract},
                                  {"session_id", 12},
                                  {"recording_finalization_required", true},
                                  {"recording_content_digest_required", true},
                                  {"source_clock_required", clock},
                                  {"room_audio_required", room}};
        // The receipt names session 12 and the same id is passed, so with these arguments only the
        // contract and its two flags decide the outcome.
        const PreparedStart::RecorderNeeds needs = PreparedStart::recorderNeeds(receipt, 12, false, true);
        QCOMPARE(needs.available, available);
        QCOMPARE(needs.sourceClock, expectClock);
        QCOMPARE(needs.roomAudio, expectRoom);
        // Rows that are already unavailable would pass the checks below without proving anything.
        if (!available)
            return;
        // Every other condition of the context on its own makes it unavailable.
        QVERIFY(!PreparedStart::recorderNeeds(receipt, 13, false, true).available);
        QVERIFY(!PreparedStart::recorderNeeds(receipt, 12, true, true).available);
        QVERIFY(!PreparedStart::recorderNeeds(receipt, 12, false, false).available);
        for (const char* key : {"recording_finalization_required", "recording_content_digest_required"}) {
            QJsonObject without = receipt;
            // The word "true" as text must not count; both flags have to be JSON booleans.
            without.insert(QLatin1String(key), QStringLiteral("true"));
            QVERIFY(!PreparedStart::recorderNeeds(without, 12, false, true).available);
        }
    }

    void recorderRefusesWithoutContext()
    {
        Window w(exam.base);
        QString error;
        // Called without a start before it, so there is no receipt to take the recorder's needs
        // from.
        QVERIFY(!w.start.openPreparedRecorder(error));
        QCOMPARE(error, QStringLiteral("Prepared recording context is unavailable; no recorder was opened."));
        // No event at all shows that the refusal comes before the live view or any control is
        // reset.
        QVERIFY(w.port.events.isEmpty());
    }

    // The whole prepared session: start, marks into the journal, Stop with the sealed result.
    void startsMarksAndStops()
    {
        Window w(exam.base);
        const int rows = w.sessionRows();
        QString message;
        QVERIFY2(w.start.startPreparedSession(message), qPrintable(message));
        // A successful start also fills the message, so only the return value tells success from
        // refusal.
        QCOMPARE(message, QStringLiteral("Prepared snapshot linked to the original session. Operator marks and legacy "
                                         "display positions are not verified speech/device timestamps."));
        QCOMPARE(w.sessionRows(), rows + 1);
        QVERIFY(w.state.sessionActive);
        // The transfer is used up by a successful start, unlike after a refusal, where it stays
        // pending.
        QVERIFY(w.state.pendingPreparedSelection.isEmpty());
        QVERIFY(w.port.events.contains(QStringLiteral("title+ | Prepared Development Session")));
        // Kept in a local because the receipt in the state is cleared by the stop, and the file
        // paths are still needed after it.
        const int id = w.state.sessionId;
        // The port's audio setup is empty here, so the receipt asks for the source clock but not
        // for room audio, which is contract 5.
        QCOMPARE(w.state.preparedReceipt.value("contract").toString(), QStringLiteral("native-prepared-session-5"));
        QCOMPARE(w.state.preparedReceipt.value("session_id").toInt(), id);
        // The receipt in memory and the one on disk must be equal, since later steps read the
        // file.
        QCOMPARE(readSessionSidecar(preparedReceiptPath(exam.base.sessionsFolder, id)), w.state.preparedReceipt);
        QVERIFY(QFileInfo::exists(w.saver.sourceClockPath(id)));
        QVERIFY(w.start.hasJournal());
        QCOMPARE(w.marks.entries().size(), 3);

        // Onset, asked and answer are marked in the order in which they happen for one question;
        // the other two questions stay unmarked, which does not prevent a normal stop.
        w.marks.recordQuestionOnset();
        w.marks.recordQuestionAsked();
        w.marks.markAnswer(true);
        w.control.stop();
        QVERIFY(!w.state.evidenceHalted);
        // The stop clears the receipt and releases the journal, so the next session does not
        // inherit them. From here on the test relies on the files.
        QVERIFY(w.state.preparedReceipt.isEmpty());
        QVERIFY(!w.start.hasJournal());
        const QString receiptPath = preparedReceiptPath(exam.base.sessionsFolder, id);
        const QJsonObject saved = readSessionSidecar(receiptPath + QStringLiteral(".save-result"));
        QCOMPARE(saved.value("contract").toString(), QStringLiteral("native-prepared-save-result-3"));
        QVERIFY(saved.value("success").toBool());
        const QJsonObject receipt = readSessionSidecar(receiptPath);
        // The journal is read together with its receipt, so it is checked as belonging to this
        // session and not just parsed.
        const QJsonObject journal = readPreparedEventJournal(receiptPath + QStringLiteral(".events"), receipt);
        QStringList kinds;
        for (const QJsonValue& e : journal.value("events").toArray())
            kinds << e.toObject().value("kind").toString();
        // The journal is bounded by the start and the stop; everything the operator marks lies
        // between them.
        QCOMPARE(kinds.first(), QStringLiteral("session_started"));
        QCOMPARE(kinds.last(), QStringLiteral("operator_stopped"));
        QVERIFY(kinds.contains(QStringLiteral("answer_selected")));
    }

    // The saver refuses (a chart file of the next id already exists): journal and receipt undone,
    // the transfer kept for another attempt, the existing file untouched.
    void saverRefusalUndoesJournalAndReceipt()
    {
        Window w(exam.base);
        // Works out the id the next session will get, so that its chart path can be occupied
        // beforehand. If the highest id were 4, the file of session 5 would be created; on an
        // empty table the conversion gives 0 and the next id is 1.
        const int next = StoreTest::sqlite(exam.base.classicDatabase, QStringLiteral("SELECT max(id) FROM sessions")).toInt() + 1;
        const QString chart = w.saver.chartPath(next);
        {
            // The inner block closes the file, so its content is on disk before the start is
            // attempted.
            QFile f(chart);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }
        QString message;
        QVERIFY(!w.start.startPreparedSession(message));
        QCOMPARE(message, QStringLiteral("Prepared recorder could not create both NEW files or has pending prior data. "
                                         "Retain all files and the incomplete journal; no overwrite or automatic retry "
                                         "was performed."));
        QVERIFY(w.state.preparedReceipt.isEmpty());
        // -1 means that no session is selected; the id tried before the refusal must not remain in
        // the state.
        QCOMPARE(w.state.sessionId, -1);
        QVERIFY(!w.state.sessionActive);
        // Both the start and the marks hold on to the journal, so both have to let go of it.
        // Otherwise later marks would go to a session that was not recorded.
        QVERIFY(!w.start.hasJournal());
        QVERIFY(!w.marks.hasJournal());
        // Compared with the fixture's transfer as a whole: a failed attempt returns it unchanged.
        QCOMPARE(w.state.pendingPreparedSelection, exam.base.transfer);
        QFile f(chart);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The same seven bytes as before prove that the saver neither truncated nor appended to
        // the existing file.
        QCOMPARE(f.readAll(), QByteArray("earlier"));
        QVERIFY(w.port.events.contains(QStringLiteral("controls reset")));
    }

    // Room audio authorized through the question: contract 6, the microphone recording, and a Stop
    // that closes it, verifies it and certifies the recording.
    void startsWithRoomAudio()
    {
        // Declared before the Window, so the synthetic microphone is in place while the parts are
        // built and is removed only after they are gone.
        SyntheticRoomMicrophone mic;
        Window w(exam.base);
        w.port.setup = RoomAudioSessionFixture::monoSetup();
        // Answer and box are both needed; either one alone is refused in
        // roomRecordingNeedsYesAndTheBox().
        w.ask.roomAnswer = w.ask.roomChecked = true;
        QString message;
        QVERIFY2(w.start.startPreparedSession(message), qPrintable(message));
        QVERIFY(!w.start.roomAudioAuthorized()); // restored after the start
        // Room audio is added to the source clock, so the contract is 6 instead of the 5 of a
        // start without a microphone.
        QCOMPARE(w.state.preparedReceipt.value("contract").toString(), QStringLiteral("native-prepared-session-6"));
        QVERIFY(w.port.audio);
        // Feeds 4800 frames through the port's own controller, the one the finalizer was given, so
        // the stop has real audio to close and verify.
        mic.record(w.port.controller, 4800);
        // Keeps the event loop running for a quarter of a second before the stop; a plain sleep
        // would hold up events queued for this thread.
        QTest::qWait(250);
        w.control.stop();
        // The status lines are printed on failure, because the reason for a halt reaches the
        // window as status text.
        QVERIFY2(!w.state.evidenceHalted, qPrintable(w.port.statuses.join('\n')));
        QVERIFY(w.state.preparedReceipt.isEmpty());
        // The audio session is released by the stop, so no part keeps the recording open
        // afterwards.
        QVERIFY(!w.port.audio);
    }
};

// Runs without a GUI, as the dialogs and the window are replaced by the classes above. The moc
// file is included last because it needs the complete Q_OBJECT class.
QTEST_GUILESS_MAIN(TestPreparedStart)
#include "tst_PreparedStart.moc"

#include "classic/window/SessionControl.h"
#include "tests/StoredPulseTimes.h"
#include "tests/WriteSizeLimit.h"
#include "evidence/JsonDigest.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/PulseWave.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "app/SqliteSingleAttempt.h"
#include "app/PulseRecord.h"
#include "classic/AskUser.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "platform/ChildProcess.h"
#include "platform/NewFile.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <ctime>
#include <memory>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Answers at once and keeps what was shown, so a test can compare whole lists and thereby also
// prove that nothing else appeared. A titled box adds to titles and to warnings or questions; an
// untitled one leaves titles alone, so the lists need not have equal lengths.
struct AskSessionControl : AskUser {
    QStringList warnings, informs, titles, questions;
    bool confirmAnswer = false;
    void warn(const QString& text) override { warnings << text; }
    void inform(const QString& text) override { informs << text; }
    bool confirm(const QString& text) override
    {
        questions << text;
        // False by default: a start that has to ask the examiner is refused unless the test agrees
        // beforehand.
        return confirmAnswer;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
    void warnTitled(const QString& title, const QString& text) override
    {
        titles << title;
        warnings << text;
    }
    bool confirmTitled(const QString& title, const QString& text, Answer) override
    {
        titles << title;
        questions << text;
        return confirmAnswer;
    }
};

// The window's side, as the examination window does it over a LiveIntake.
struct PortSessionControl : QuestionMarks::Port, SessionControl::Port {
    // Borrowed from the fixture. The destructor touches only muxes, which is why cleanup may
    // destroy the saver and the HRV engine before this port.
    ClassicWindowState& state;
    LiveIntake& intake;
    SaverEngine& saver;
    HrvEngine& hrv;
    // Null at first because QuestionMarks takes this port in its constructor, so the port has to
    // exist before it. Init fills the pointer in afterwards, and resetLiveView checks it.
    QuestionMarks* marks = nullptr;

    // The defaults describe a window that is free to start: no close running, no dialog open,
    // sensor connected. A refusal test turns individual flags the other way.
    bool audioClose = false, cameraClose = false, audioSetup = false, preparation = false, connected = true;
    bool camera = false, video = false, audioRecording = false;
    QString setupMode;
    // Age of the last face measurement in milliseconds; -1 stands for no frame at all and must be
    // treated as stale, although it is below the limit of 3000.
    qint64 faceAge = -1;
    // What the start dialog will hand back. A customer of -1 is a cancelled dialog; init puts in
    // the ids of the customer and set it has just stored. dialogRuns shows how far a start got,
    // since the early refusals come before the dialog.
    int dialogCustomer = -1, dialogSet = -1, dialogRuns = 0;
    QStringList statuses, events;
    QList<int> timeouts;
    QList<ChildProcess*> muxes;
    QStringList muxOutputs;

    PortSessionControl(ClassicWindowState& s, LiveIntake& i, SaverEngine& sv, HrvEngine& h) : state(s), intake(i), saver(sv), hrv(h) {}
    // addPendingMux takes the processes over, so they are deleted here and stay valid for a test
    // that waits on them.
    ~PortSessionControl() override { qDeleteAll(muxes); }

    int currentSampleIndex() override
    {
        // Arrived samples are taken over before counting, so the result covers the packets fed so
        // far. After 150 packets it is 150, which is the index of the row the next packet will
        // get; this is how marks share the time axis of the chart rows.
        intake.takeSamples(0);
        return intake.channelData[0].size();
    }
    int sampleCount() override { return currentSampleIndex(); }
    void showStatus(const QString& text) override { showStatus(text, 0); }
    void showStatus(const QString& text, int timeoutMs) override
    {
        statuses << text;
        timeouts << timeoutMs;
    }
    // The raw packets the writer refused reach the control, as the window passes them on.
    SessionControl* control = nullptr;
    void rowRefused(const PendingMark& mark, const QString&) override
    {
        // Only a refused raw fill matters to the control. The success comes by another way, the
        // raw fill listener set in init, and both end in rawFillSettled, so the control learns the
        // outcome either way. The pointer is null until init has built the control.
        if (mark.kind == PendingMark::Kind::RawFill && control)
            control->rawFillSettled(mark.sessionId);
    }
    void showAskButton(bool) override {}
    void allAnswered() override {}
    int stripWidth() override { return 600; }
    // Recorded without further effect; the halt test calls the control's own haltOnEvidenceFailure
    // instead.
    void haltOnEvidenceFailure(const QString& message) override { events << QStringLiteral("halt ") + message; }

    bool audioCloseRunning() override { return audioClose; }
    bool cameraCloseRunning() override { return cameraClose; }
    bool audioSetupOpen() override { return audioSetup; }
    QString audioSetupMode() override { return setupMode; }
    bool preparationDialogOpen() override { return preparation; }
    bool sensorConnected() override { return connected; }
    void runStartDialog(int& customerId, int& questionSetId) override
    {
        ++dialogRuns;
        customerId = dialogCustomer;
        questionSetId = dialogSet;
    }
    bool computerCameraRunning() override { return camera; }
    qint64 faceMeasurementAgeMs() override { return faceAge; }
    // Does for the fixture what the window's reset does: empties the series and the beats, closes
    // the recorder's files, clears the marks and lifts all pauses. The session id and the evidence
    // halt are left as they are, since setting them is the control's affair and the tests check
    // both after a stop.
    void resetLiveView() override
    {
        events << QStringLiteral("reset");
        intake.resetSeries();
        hrv.reset();
        // This closes the chart file during Stop. The size checks after a stop rely on it, because
        // the rows must have reached the file by then.
        saver.closeSession();
        if (marks)
            marks->clear();
        state.paused = false;
        state.examinerPaused = false;
        state.officeHold = false;
    }
    void discardSamples() override { intake.resetSeries(); }
    // Only the review flag goes into the event, so "ui mode 0" means that the window left review
    // or stayed out of it.
    void setSessionUiMode(bool review, bool) override { events << QStringLiteral("ui mode %1").arg(review); }
    void showRecordingUi() override { events << QStringLiteral("recording ui"); }
    void setWindowTitleFor(const QString& name) override { events << QStringLiteral("title ") + name; }
    void setQuestionButtonsEnabled(bool enabled) override { events << QStringLiteral("buttons %1").arg(enabled); }
    void setPauseText(const QString& text) override { events << QStringLiteral("pause text ") + text; }
    bool videoWanted() override { return video; }
    bool roomAudioRecording() override { return audioRecording; }
    // Clears the flag that roomAudioRecording reports, so a test can see from it that the control
    // asked for the stop.
    void stopRoomAudio() override { audioRecording = false; }
    void addPendingMux(ChildProcess* process, const QString& output) override
    {
        muxes << process;
        muxOutputs << output;
    }
    // Returns at once, so a wait the control asks for costs the tests no time.
    void waitMs(int) override {}
    QList<QByteArray> logs;
    void logMain(const QByteArray& line) override { logs << line; }
    void beginCameraSession(int id, const QJsonObject& context) override
    {
        // The context is written as compact JSON, so a session without a clock context gives
        // "camera begin 1 {}" and a test can compare the whole event.
        events << QStringLiteral("camera begin %1 %2")
                      .arg(id)
                      .arg(QString::fromUtf8(QJsonDocument(context).toJson(QJsonDocument::Compact)));
    }
    void recordCameraPause(bool paused) override { events << QStringLiteral("camera pause %1").arg(paused); }
    void closeCameraSession() override { events << QStringLiteral("camera close"); }
};

DevicePacket kind5PacketSessionControl(std::uint16_t bvp, std::uint16_t gsr = 300)
{
    DevicePacket p;
    const int offsets[] = {0, 4, 8, 12, 17, 22, 24, 29};
    // Words other than BVP and GSR hold 100 * (i + 1), so each is told apart by its value: the
    // third word, at offset 8, is 300, the fourth 400 and the last, at offset 29, 800. The raw
    // packet test reads that third word back as temp.
    for (int i = 0; i < 8; ++i)
        p.setU16At(offsets[i], std::uint16_t(i == 0 ? bvp : i == 1 ? gsr : 100 * (i + 1)));
    return p;
}

void deliverSessionControl(PackageNotify& listener, const DevicePacket& packet)
{
    // The receipt lives on this stack frame and is passed by pointer, so it is valid only during
    // the call. All packets carry the same tick count and run generation; the chart time of a
    // packet comes from its position, not from here.
    HostReceipt r;
    r.hostTicks = 1;
    r.runGeneration = 1;
    r.origin = HostReceipt::Decoded;
    listener.notifyKind5Packet(packet, nullptr, &r);
}

QByteArray sha256(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty digest. Two empty digests compare equal, which
    // the test of the removed chart file uses: the file was gone before the stop and must still be
    // gone after it.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    // The wait has no time limit, so false comes back when the program could not be run, for
    // example because it is not installed. exitCode is then left as the caller set it, and a
    // caller that starts with -1 still sees a failure.
    if (!p.waitForFinished(-1))
        return QStringLiteral("<timeout>");
    if (exitCode)
        *exitCode = p.exitCode();
    // Only standard output is returned, trimmed at both ends. A statement that yields no row
    // therefore compares equal to an empty string.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Has the form that isPreparedSetName accepts: the word, one space and 64 lower-case hexadecimal
// digits.
const QString preparedName = QStringLiteral("Prepared ") + QString(64, QLatin1Char('a'));

}

class tst_SessionControl : public QObject {
    Q_OBJECT
private:
    // One folder serves the whole run. Init makes a numbered subfolder in it for each test and
    // each data row, so ids and file names can start at 1 again without meeting earlier files.
    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_sessions;
    QString m_dbPath;
    std::unique_ptr<ClassicDatabase> m_db;
    // Lives through all tests, unlike the objects held by pointer, because those keep references
    // to it. Init sets the fields it lists back by hand; a new field that a test changes needs a
    // place there or a reset in the test.
    ClassicWindowState m_state;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    std::unique_ptr<LiveIntake> m_intake;
    std::unique_ptr<PortSessionControl> m_port;
    std::unique_ptr<MarkWriter> m_writer;
    std::unique_ptr<QuestionMarks> m_marks;
    AskSessionControl m_ask;
    std::unique_ptr<SessionControl> m_control;
    int m_customer = 0;
    int m_set = 0;
    int m_preparedSet = 0;

    // The shell waits for a writer's lock (a hang guard) instead of answering "database is locked"
    // with no rows, which a check would read as an answer.
    QString sqlite3(const QString& sql)
    {
        // The shell prints columns separated by a bar and NULL as nothing: count, min and max over
        // no rows read "0||". It runs as its own process and so sees only what has been committed.
        // Inside this class the method's name hides the library type, which is why the tests write
        // ::sqlite3 for a connection.
        return run(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 60000"), m_dbPath, sql});
    }
    // Looks at session 1, the first id a fresh database gives. Row is a chart index, so with 600
    // stored rows pulseStoredAtOrPast(600) asks whether some beat lies beyond the chart.
    bool pulseStoredAtOrPast(int row)
    {
        const std::vector<int> times = storedPulseTimes(*m_db, 1);
        return std::any_of(times.begin(), times.end(), [row](int t) { return t >= row; });
    }
    // A failed check here marks the test as failed but returns from this helper only, so the
    // caller's next lines still run.
    void exec(const char* sql) { QVERIFY2(m_db->execute(QString::fromLatin1(sql)), sql); }

    void feed(const std::vector<std::uint16_t>& bvp)
    {
        // One packet per value, delivered directly on the test's thread and in order, so the n-th
        // value of a session belongs to chart row n - 1. Writing the row is another matter: tests
        // that depend on the file wait for sessionReport first.
        for (std::uint16_t v : bvp)
            deliverSessionControl(*m_intake, kind5PacketSessionControl(v));
    }

    // Stop, then what it handed the session's writer stored (or refused) and told to the control:
    // Stop itself never waits for the database.
    void stopSettled()
    {
        m_control->stop();
        QTRY_COMPARE(m_writer->waiting(), 0);
        // A count of zero says that nothing waits in the writer, not that its answers have
        // arrived. Events already posted to this thread are delivered here, so that lastRawFill
        // and lastWorkflowStop are settled when the test reads them.
        QCoreApplication::sendPostedEvents();
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // The counter goes up for each data row as well, so no run sees another's database, chart
        // files or pending marks.
        const QString root = m_dir.filePath(QStringLiteral("run%1").arg(++m_counter));
        m_sessions = root + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        m_dbPath = root + QStringLiteral("/Kestrilon.db");
        m_db = std::make_unique<ClassicDatabase>(m_dbPath);
        QVERIFY(m_db->createTables());
        QVERIFY(m_db->insertCustomer(QStringLiteral("Dana Levi"), QString()));
        // The ids are read from the connection right after each insert; another insert in between
        // would change the answer.
        m_customer = int(sqlite3_last_insert_rowid(m_db->handle()));
        QVERIFY(m_db->insertQuestionSet(QStringLiteral("Morning set")));
        m_set = int(sqlite3_last_insert_rowid(m_db->handle()));
        QVERIFY(m_db->insertQuestionSet(preparedName));
        m_preparedSet = int(sqlite3_last_insert_rowid(m_db->handle()));
        for (int k = 0; k < 3; ++k) {
            // Only Q2 gets true as its second argument. Q1 therefore appears as "Q1 (No)" in the
            // status bar, which classicStart expects.
            QVERIFY(m_db->insertQuestion(QStringLiteral("Q%1").arg(k + 1), k == 1, QStringLiteral("green"),
                                         QStringLiteral("R"), k + 1, 0));
            QVERIFY(m_db->addQuestionToSet(m_set, int(sqlite3_last_insert_rowid(m_db->handle())), 1));
        }
        // The state object survives from the previous test, which may have ended early in a failed
        // check with a session still marked active. These lines come before the objects that read
        // the state are built.
        m_state.sessionActive = false;
        m_state.paused = false;
        m_state.examinerPaused = false;
        m_state.officeHold = false;
        m_state.reviewMode = false;
        m_state.sessionId = -1;
        m_state.nativeFileWorkActive = false;
        m_state.evidenceHalted = false;
        m_state.preparedReceipt = QJsonObject();
        m_state.reviewJson = QJsonObject();
        m_state.sessionLabel.clear();
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(m_db.get());
        m_intake = std::make_unique<LiveIntake>(m_state, m_saver.get(), m_hrv.get());
        // The intake needs the engine's pointer in its constructor and the engine needs the intake
        // as its notifier, so one direction can be set only after both exist. Cleanup cuts this
        // link again before it destroys the engine.
        m_hrv->setNotifier(m_intake.get());
        m_port = std::make_unique<PortSessionControl>(m_state, *m_intake, *m_saver, *m_hrv);
        m_marks = std::make_unique<QuestionMarks>(m_state, m_db.get(), *m_port);
        // The writer gets the database's path and not the open connection, so its writes can meet
        // the lock of another connection, including the one these tests open on purpose.
        m_writer = std::make_unique<MarkWriter>(m_dbPath, m_sessions);
        m_marks->setMarkWriter(m_writer.get());
        m_port->marks = m_marks.get();
        m_port->dialogCustomer = m_customer;
        m_port->dialogSet = m_set;
        // Assigned and not replaced by a new object, because the control keeps a reference to
        // m_ask; the same holds where a test clears it between attempts.
        m_ask = AskSessionControl();
        m_control = std::make_unique<SessionControl>(m_state, *m_marks, m_db.get(), m_saver.get(), m_hrv.get(), m_ask,
                                                     *m_port, m_sessions);
        // The writer's word reaches the control as the window wires it.
        m_port->control = m_control.get();
        // Together with rowRefused in the port this covers both ends of a raw fill: stored rows
        // are reported here, refused ones there. Without these two listeners a stop would leave
        // its outcomes unsettled.
        m_writer->setRawFillListener([this](int session, qint64) { m_control->rawFillSettled(session); });
        m_writer->setCompletionListener(
            [this](const MarkWriter::Completion& completion) { m_control->workflowExamCompletionSettled(completion); });
    }
    void cleanup()
    {
        // The fault hook is global to the process. It is removed here as well as in the test that
        // sets it, because a failed check leaves that test before its own reset.
        NewFile::setFaultForTesting(nullptr);
        m_control.reset();
        m_writer.reset();
        m_hrv->setNotifier(nullptr);
        m_hrv.reset();
        m_saver.reset();
        m_marks.reset();
        m_port.reset();
        m_intake.reset();
        // The database goes last: the control, the marks and the HRV engine were all given its
        // pointer.
        m_db.reset();
    }

    // The refusals of the start in their order: each row makes its own step and every later
    // one refuse, so only the first can answer. With a message nothing is shown but the
    // sensor box and the camera question.
    // A file an earlier run left under the new session's name (a restored database gives the id
    // again, a copied folder, a torn file) goes into the quarantine and the session keeps its own
    // marks file; with nowhere to put the leftover, the screen says that the marks are not kept
    // across a crash.
    void leftoverUnderTheNewSessionsName_data()
    {
        QTest::addColumn<bool>("quarantineUsable");
        QTest::newRow("set aside") << true;
        QTest::newRow("no place to set it aside") << false;
    }
    void leftoverUnderTheNewSessionsName()
    {
        QFETCH(bool, quarantineUsable);
        // The start of a marks file cut off in the middle of a key and without a line end, so that
        // readLine later returns the whole of it when it was left in place.
        const QByteArray stale("{\"pending_marks\":1,\"sess");
        // A fresh database gives its first session the id 1, so this is the name the new session
        // will want for its own marks.
        const QString leftover = m_sessions + QStringLiteral("marks-1.pending");
        {
            QFile file(leftover);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QCOMPARE(file.write(stale), qint64(stale.size()));
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const QString quarantine = m_sessions + QStringLiteral("quarantine");
        if (!quarantineUsable) {
            QVERIFY(QDir().mkpath(quarantine));
            // Set by chmod because the mode that mkpath gives depends on the umask. A quarantine
            // folder that everybody may write to has to be turned down, which leaves the leftover
            // without a place to go.
            QCOMPARE(::chmod(QFile::encodeName(quarantine).constData(), 0777), 0);
        }
        // With -1 for both ids the start takes customer and question set from the dialog, here
        // from dialogCustomer and dialogSet.
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        QCOMPARE(m_state.sessionId, 1);
        const bool said = std::any_of(m_port->statuses.begin(), m_port->statuses.end(), [](const QString& text) {
            return text.contains(QStringLiteral("not kept across a crash"));
        });
        // The session starts in both cases; the difference is whether the examiner is told that
        // the marks would not survive a crash.
        QCOMPARE(said, !quarantineUsable);
        QFile now(leftover);
        QVERIFY(now.open(QIODevice::ReadOnly));
        // With the leftover set aside, the first line must belong to the new session, naming the
        // database and session 1. Otherwise the old bytes must still be there untouched: the new
        // session may not write over them.
        const QByteArray head = now.readLine();
        if (quarantineUsable) {
            QVERIFY2(head.contains("\"database\":") && head.contains("\"session\":1"), head.constData());
            QFile aside(quarantine + QStringLiteral("/marks-1.pending"));
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), stale);
        } else {
            QCOMPARE(head, stale);
        }
        stopSettled();
    }

    void refusalsInOrder_data()
    {
        // The step numbers give the order of the checks, and 101 is the second cause of refusal 1.
        // A statusTimeout of -1 means that the status bar must stay empty, and an empty boxTitle
        // that no titled warning is expected.
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("withMessage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("boxTitle");
        QTest::addColumn<int>("statusTimeout");
        const QString s1 = QStringLiteral("Room audio preservation is finishing in the background. Keep all session "
                                          "files; no complete recording is certified yet.");
        const QString s2 = QStringLiteral("Camera media preservation is finishing in the background. Keep all session "
                                          "files; synchronization is not yet verified.");
        const QString s3 = QStringLiteral("Close audio setup before starting a session.");
        const QString s4 = QStringLiteral("Room audio requires Start Prepared and fresh recording authorization. Select "
                                          "Off in Audio Setup for a non-prepared session.");
        const QString s5 = QStringLiteral("Previous recording finalization failed. Retain this process and files for "
                                          "recovery; no new recorder was opened.");
        const QString s6 = QStringLiteral("Close integrated preparation before starting original acquisition. No "
                                          "automatic exam transfer is enabled.");
        const QString s8 = QStringLiteral("Please, connect sensor to the PC.");
        const QString s9 = QStringLiteral("Live exam launch was canceled before selecting the legacy session inputs.");
        const QString s10 = QStringLiteral("Use the reviewed prepared-transfer path for this set. It cannot start "
                                           "without its frozen session receipt.");
        // Eleven causes in two forms make 22 rows. With a message pointer the text goes to the
        // caller; without one the control has to show it itself.
        for (bool m : {true, false}) {
            const char* tag = m ? "with message" : "without message";
            QTest::addRow("1 file work, %s", tag) << 1 << m << s1 << QString() << 20000;
            QTest::addRow("1b audio close, %s", tag) << 101 << m << s1 << QString() << 20000;
            QTest::addRow("2 camera close, %s", tag) << 2 << m << s2 << QString() << 20000;
            QTest::addRow("3 audio setup open, %s", tag) << 3 << m << s3 << QString() << -1;
            QTest::addRow("4 room audio, %s", tag) << 4 << m << s4 << QStringLiteral("Room Audio Not Started") << -1;
            QTest::addRow("5 finalization failed, %s", tag)
                << 5 << m << s5 << QStringLiteral("Recorder Not Started") << -1;
            QTest::addRow("6 preparation open, %s", tag) << 6 << m << s6 << QString() << -1;
            QTest::addRow("8 no sensor, %s", tag) << 8 << m << s8 << QString() << -1;
            QTest::addRow("9 dialog cancelled, %s", tag) << 9 << m << s9 << QString() << -1;
            QTest::addRow("10 prepared set, %s", tag)
                << 10 << m << s10 << QStringLiteral("Prepared Set Requires a Receipt") << -1;
            QTest::addRow("11 camera not ready, %s", tag) << 11 << m << QString() << QString() << -1;
        }
    }
    void refusalsInOrder()
    {
        QFETCH(int, step);
        QFETCH(bool, withMessage);
        QFETCH(QString, text);
        QFETCH(QString, boxTitle);
        QFETCH(int, statusTimeout);
        // Rows 1 and 101 share the first place in the order but set different flags, so each cause
        // is shown to refuse without the other.
        const int order = step == 101 ? 1 : step;
        PortSessionControl& p = *m_port;
        // This step and every later one refuse.
        m_state.nativeFileWorkActive = step == 1;
        p.audioClose = step == 101;
        // The comparisons with order switch on this step's cause and those after it, while the
        // earlier ones stay harmless. For step 5 no close runs and no audio setup is open, but the
        // receipt demands a finalization, preparation is open, the sensor is missing and the
        // camera is stale; only the text of step 5 may come back.
        p.cameraClose = order <= 2;
        p.audioSetup = order <= 3;
        if (order <= 4)
            p.setupMode = QStringLiteral("prepared_metadata_only");
        if (order <= 5) {
            // The receipt and the halt are set together: a receipt that demands finalization, with
            // the evidence halted, describes an earlier recording that was not finished.
            m_state.preparedReceipt = QJsonObject{{QStringLiteral("recording_finalization_required"), true}};
            m_state.evidenceHalted = true;
        }
        p.preparation = order <= 6;
        // Step 8 is the missing sensor itself, so the sensor counts as connected only from step 9
        // on, where the dialog is reached.
        p.connected = order > 8;
        if (order <= 9)
            p.dialogCustomer = -1;
        if (order <= 10)
            p.dialogSet = m_preparedSet;
        p.camera = true;
        // One millisecond past the limit, with the answer set to no. This is the last refusal, and
        // its cause is present in all rows.
        p.faceAge = 3001;
        m_ask.confirmAnswer = false;

        QString message;
        QVERIFY(!m_control->startSession(withMessage ? &message : nullptr, -1, -1));
        QCOMPARE(message, withMessage ? text : QString());
        QVERIFY(!m_state.sessionActive);
        // A refusal must leave nothing behind: no id, no row, no file, and no reset of the live
        // view. The last matters because a reset would also throw away what the window was
        // showing.
        QCOMPARE(m_state.sessionId, -1);
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("0"));
        QVERIFY(QDir(m_sessions).entryList(QDir::Files).isEmpty());
        QVERIFY(!p.events.contains(QStringLiteral("reset")));
        // The dialog opens once the checks up to the sensor have passed, so steps 9, 10 and 11 see
        // one run and the earlier ones none.
        QCOMPARE(p.dialogRuns, order >= 9 ? 1 : 0);

        // What was shown besides the message.
        if (step == 8) {
            // The sensor box appears in both forms, also when the caller receives the text as a
            // message.
            QCOMPARE(m_ask.informs, QStringList{text});
        } else {
            QVERIFY(m_ask.informs.isEmpty());
        }
        // The camera refusal is the examiner's own answer to a question. It therefore has no text:
        // the message stays empty in both forms and the question's title is all there is to
        // compare.
        if (step == 11) {
            QCOMPARE(m_ask.titles, QStringList{QStringLiteral("Camera not ready")});
            QCOMPARE(m_ask.questions.size(), 1);
            return;
        }
        QVERIFY(m_ask.questions.isEmpty());
        if (withMessage) {
            QVERIFY(m_ask.warnings.isEmpty());
            QVERIFY(p.statuses.isEmpty());
            return;
        }
        // Without a message pointer, steps 4, 5 and 10 open a titled box. Step 10 shows a
        // different sentence there from the one it gives to a caller, so its box is compared
        // separately.
        if (!boxTitle.isEmpty()) {
            QCOMPARE(m_ask.titles, QStringList{boxTitle});
            QCOMPARE(m_ask.warnings.size(), 1);
            if (step == 10)
                QCOMPARE(m_ask.warnings.first(),
                         QStringLiteral("Open preparation and prepare this frozen set explicitly before starting."));
            else
                QCOMPARE(m_ask.warnings.first(), text);
        } else {
            QVERIFY(m_ask.warnings.isEmpty());
        }
        // Steps 1, 101 and 2 report background work and use the status bar for 20000 ms. Steps 3,
        // 6 and 9 expect neither box nor status, so such a start is refused without a word from
        // the control.
        if (statusTimeout >= 0) {
            QCOMPARE(p.statuses, QStringList{text});
            QCOMPARE(p.timeouts, QList<int>{statusTimeout});
        } else {
            QVERIFY(p.statuses.isEmpty());
        }
    }

    // Only "Prepared " and 64 lower-case hexadecimal digits is a prepared set.
    void preparedSetNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("prepared");
        // Both ends of the hexadecimal range, 0 and f, in one accepted name. The rows after it
        // each break a single part of the form: the length, the case of the digits, the space or
        // the first word.
        QTest::newRow("64 lower-case digits") << QStringLiteral("Prepared ") + QString(32, QLatin1Char('0')) + QString(32, QLatin1Char('f')) << true;
        QTest::newRow("63 digits") << QStringLiteral("Prepared ") + QString(63, QLatin1Char('a')) << false;
        QTest::newRow("65 digits") << QStringLiteral("Prepared ") + QString(65, QLatin1Char('a')) << false;
        QTest::newRow("upper-case digits") << QStringLiteral("Prepared ") + QString(64, QLatin1Char('A')) << false;
        QTest::newRow("two spaces") << QStringLiteral("Prepared  ") + QString(64, QLatin1Char('a')) << false;
        QTest::newRow("lower-case word") << QStringLiteral("prepared ") + QString(64, QLatin1Char('a')) << false;
    }
    void preparedSetNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, prepared);
        QCOMPARE(SessionControl::isPreparedSetName(name), prepared);
        // And the start goes on for a set that only looks like one.
        QVERIFY(m_db->renameQuestionSet(m_set, name));
        QString message;
        // The renamed set is the one the dialog returns, so the name alone decides whether the
        // start is refused.
        QCOMPARE(m_control->startSession(&message, -1, -1), !prepared);
        if (!prepared)
            stopSettled();
    }

    void cameraFreshness_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("asked");
        // 3000 ms is still fresh and 3001 ms is not. The row with -1 guards against a plain
        // comparison, by which a missing frame would pass as a very recent one.
        QTest::newRow("3,000 ms") << qint64(3000) << false;
        QTest::newRow("3,001 ms") << qint64(3001) << true;
        QTest::newRow("no frame") << qint64(-1) << true;
    }
    void cameraFreshness()
    {
        QFETCH(qint64, age);
        QFETCH(bool, asked);
        m_port->camera = true;
        m_port->faceAge = age;
        m_ask.confirmAnswer = true; // Continue without camera data
        QString message;
        QVERIFY(m_control->startSession(&message, -1, -1));
        // The examiner agrees to go on, so the start succeeds in all rows and the number of
        // questions tells whether the camera was found stale.
        QCOMPARE(m_ask.questions.size(), asked ? 1 : 0);
        stopSettled();
    }

    // A start whose session row cannot be created opens nothing: no chart file "0", no marks.
    // Another program's lock is said as such at once: the window's thread never waits it out.
    void sessionRowFailureOpensNothing_data()
    {
        QTest::addColumn<bool>("withMessage");
        QTest::addColumn<bool>("locked");
        QTest::newRow("refused, with message") << true << false;
        QTest::newRow("refused, without message") << false << false;
        QTest::newRow("another program's lock, with message") << true << true;
        QTest::newRow("another program's lock, without message") << false << true;
    }
    void sessionRowFailureOpensNothing()
    {
        QFETCH(bool, withMessage);
        QFETCH(bool, locked);
        ::sqlite3* other = nullptr;
        if (locked) {
            QCOMPARE(sqlite3_open(QFile::encodeName(m_dbPath).constData(), &other), SQLITE_OK);
            // BEGIN IMMEDIATE takes the write lock without writing anything, so the other
            // connection blocks the session's insert from here until its ROLLBACK.
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            // The trigger makes the insert itself fail with the database free. This is the general
            // failure, whose text must not speak of a busy database.
            exec("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(FAIL, 'no'); END");
        }
        const QString said = locked ? QStringLiteral("Original session creation failed: the database is busy (another "
                                                     "program is writing to it). Nothing was started; try again in a "
                                                     "moment.")
                                    : QStringLiteral("Original session creation failed");
        const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
        QString message;
        QVERIFY(!m_control->startSession(withMessage ? &message : nullptr, -1, -1));
        // The counter belongs to the calling thread. An unchanged value proves that the start gave
        // up at its first busy answer and did not pause the window's thread to try again.
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
        if (other) {
            QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        }
        if (withMessage) {
            QCOMPARE(message, said);
        } else {
            QCOMPARE(m_ask.titles, QStringList{QStringLiteral("Recorder Not Started")});
            QCOMPARE(m_ask.warnings, QStringList{said});
        }
        QVERIFY(!m_state.sessionActive);
        QVERIFY(!m_state.paused);
        QCOMPARE(m_state.sessionId, -1);
        QVERIFY(m_marks->entries().isEmpty());
        // Thirty packets after the refused start, and then a close: if the saver had been opened
        // for a session in spite of the refusal, a file would now be in the folder.
        feed(std::vector<std::uint16_t>(30, 500));
        m_saver->closeSession();
        QVERIFY(QDir(m_sessions).entryList(QDir::Files).isEmpty());
        QVERIFY(m_port->events.contains(QStringLiteral("ui mode 0")));
    }

    // The recorder refuses (a chart file of that id exists): the start undoes itself. In a
    // right-to-left sentence the file's path stays whole, isolated left to right.
    void recorderRefusal_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Hebrew") << QStringLiteral("he");
    }
    void recorderRefusal()
    {
        QFETCH(QString, language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->setProperty("kestrilonUiLocale", language);
        // Runs on each way out of the test, failed checks included, so the Hebrew setting does not
        // reach the next one. The translator is a local object, and Qt removes a translator from
        // the application when it is destroyed.
        const auto english = qScopeGuard([] { qApp->setProperty("kestrilonUiLocale", QStringLiteral("en")); });
        if (language != QLatin1String("en"))
            QCoreApplication::installTranslator(&translator);
        // Takes the name that the first session, id 1, will need for its chart. The recorder must
        // refuse and leave the file's content alone.
        QFile existing(m_sessions + QStringLiteral("1"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
        existing.close();
        QString message;
        QVERIFY(!m_control->startSession(&message, -1, -1));
        const char source[] = "The recording file %1 could not be created: %2. No recorder was opened and no session "
                              "was kept.";
        const QString path = m_sessions + QStringLiteral("1");
        // The system's own reason, in the language the system speaks (LC_ALL), not always English.
        const QString exists = qt_error_string(EEXIST);
        if (language == QLatin1String("en")) {
            // The arg call with two values fills both places in a single pass, so a percent sign
            // followed by a digit inside the path is not taken for a place to fill.
            QCOMPARE(message, QString::fromLatin1(source).arg(path, exists));
        } else {
            const QString sentence = translator.translate("KestrilonInterface", source, nullptr, -1);
            // Without this check a missing translation would make the test compare the English
            // sentence with itself.
            QVERIFY(!sentence.isEmpty() && sentence != QLatin1String(source));
            // U+2066 and U+2069 are the Unicode marks that open and close a left-to-right isolate.
            // Without them the slashes and the digit of the path could be reordered within the
            // Hebrew sentence.
            QCOMPARE(message, sentence.arg(QChar(0x2066) + path + QChar(0x2069), exists));
        }
        QVERIFY(!m_state.sessionActive);
        QCOMPARE(m_state.sessionId, -1);
        QCOMPARE(sha256(m_sessions + QStringLiteral("1")), sha256Of("keep"));
        // No row is left to present that file as this session's recording.
        QCOMPARE(sqliteshell::query(m_dbPath, QStringLiteral("SELECT COUNT(*) FROM sessions;")), QStringLiteral("0"));
    }
    // A sessions counter restored from a file (or planted) whose next id does not fit 32 bits: the
    // start is refused before any recorder, and the sessions already stored stay as they were.
    void sessionCounterPastThirtyTwoBits_data()
    {
        QTest::addColumn<QString>("counter");
        // SQLite gives the stored counter plus one. 4294967296 + 1 cut to 32 bits is 1, the id of
        // the session that already exists; 2147483647 + 1 becomes -2147483648; after the 64-bit
        // top there is no next id and the insert fails. A start that trusted the cut value of the
        // first row would take over session 1 and its files.
        QTest::newRow("next id cuts to session 1") << "4294967296";
        QTest::newRow("next id cuts below zero") << "2147483647";
        QTest::newRow("64-bit top") << "9223372036854775807";
    }
    void sessionCounterPastThirtyTwoBits()
    {
        QFETCH(QString, counter);
        // Besides giving the test an older session to protect, this insert creates the counter's
        // row in sqlite_sequence. The UPDATE below would otherwise change nothing, which the
        // SELECT after it would reveal.
        QCOMPARE(m_db->insertSession(m_customer), 1);
        QFile existing(m_sessions + QStringLiteral("1"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("session one");
        existing.close();
        QCOMPARE(sqlite3(QStringLiteral("UPDATE sqlite_sequence SET seq=%1 WHERE name='sessions'; "
                                        "SELECT seq FROM sqlite_sequence WHERE name='sessions';")
                             .arg(counter)),
                 counter);
        // The rows are compared as text before and after, so an added, removed or altered session
        // would show.
        const QString before = sqlite3(QStringLiteral("SELECT id, userID, time FROM sessions ORDER BY id"));
        QString message;
        QVERIFY(!m_control->startSession(&message, -1, -1));
        QCOMPARE(message, QStringLiteral("Original session creation failed"));
        QVERIFY(!m_state.sessionActive);
        QCOMPARE(m_state.sessionId, -1);
        QCOMPARE(sqlite3(QStringLiteral("SELECT id, userID, time FROM sessions ORDER BY id")), before);
        QCOMPARE(sha256(m_sessions + QStringLiteral("1")), sha256Of("session one"));
    }

    // A start whose recording files cannot be created says why, with the file and the system's
    // reason, and keeps no session row: three such starts leave none.
    void fileCreationFailureNamesTheCause_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("withMessage");
        QTest::newRow("read-only folder, chart file") << false << EROFS << true;
        QTest::newRow("read-only folder, without message") << false << EROFS << false;
        QTest::newRow("no room for the camera file") << true << ENOSPC << true;
        QTest::newRow("no permission") << false << EACCES << true;
    }
    void fileCreationFailureNamesTheCause()
    {
        QFETCH(bool, camera);
        QFETCH(int, error);
        QFETCH(bool, withMessage);
        // Returns the error to inject, or 0 for no fault. With camera true it hits the creation of
        // names that begin with "cam"; with camera false it hits the creation of the others, the
        // chart file among them. Other operations go through in both cases.
        NewFile::setFaultForTesting([camera, error](NewFile::Operation op, const QByteArray& name) {
            return op == NewFile::Operation::Create && name.startsWith("cam") == camera ? error : 0;
        });
        // A refused start takes its session row back, but the counter goes on: the attempts use
        // the ids 1, 2 and 3, and so the file names end in the number of the attempt.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // Cleared for each attempt, since the lists are compared as a whole and would
            // otherwise hold the earlier boxes too.
            m_ask = AskSessionControl();
            QString message;
            QVERIFY(!m_control->startSession(withMessage ? &message : nullptr, -1, -1));
            const QString file = m_sessions + (camera ? QStringLiteral("cam") : QString()) + QString::number(attempt);
            const QString text = QStringLiteral("The recording file %1 could not be created: %2. No recorder was opened "
                                                "and no session was kept.")
                                     .arg(file, qt_error_string(error));
            if (withMessage) {
                QCOMPARE(message, text);
                QVERIFY(m_ask.warnings.isEmpty());
            } else {
                QCOMPARE(m_ask.titles, QStringList{QStringLiteral("Recorder Not Started")});
                QCOMPARE(m_ask.warnings, QStringList{text});
            }
            QVERIFY(!m_state.sessionActive);
            QVERIFY(!m_state.paused);
            QCOMPARE(m_state.sessionId, -1);
            QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("0"));
        }
        NewFile::setFaultForTesting(nullptr);
        // The next start that can create its files records under a new id.
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        // Three refused starts have used up ids 1 to 3. Giving one of them again could join the
        // new session to files left under the old number.
        QCOMPARE(m_state.sessionId, 4);
        feed(std::vector<std::uint16_t>(20, 500));
        stopSettled();
        QCOMPARE(sqlite3(QStringLiteral("SELECT group_concat(id) FROM sessions")), QStringLiteral("4"));
        // Twenty packets at 26 bytes each, 520 bytes, and no header.
        QCOMPARE(QFileInfo(m_sessions + QStringLiteral("4")).size(), qint64(20 * 26));
    }

    // A classic recording whose writer fails (a full disk): the tick's check tells the examiner
    // once, with the rows kept; Stop names the rows kept against the packets received, logs both,
    // stores the whole rows kept and does not complete the linked workflow exam. A healthy one
    // only logs its rows.
    void classicWriterFailure_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("disk full after 40 rows") << true;
        QTest::newRow("healthy") << false;
    }
    void classicWriterFailure()
    {
        QFETCH(bool, fails);
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        // Linked after the start, so that the stop has an exam to complete. This database holds no
        // exam 7, so the completion cannot succeed in either row; what differs is the reason
        // given.
        m_state.workflowExam.exam_id = 7;
        m_state.workflowExamLinked = true;
        feed(std::vector<std::uint16_t>(40, 500));
        // The writer works behind the packets. The 1040 bytes must be in the file before the size
        // limit comes, or the number of rows kept would depend on timing.
        QTRY_COMPARE(m_saver->sessionReport().chart_bytes, std::uint64_t(40 * 26));
        QVERIFY(!m_control->checkClassicRecorder());
        if (fails) {
            // 1040 + 13 bytes leave room for half of row 41. The write comes up short in the
            // middle of a record, as on a disk that fills up, and the count of whole rows must
            // stay at 40.
            WriteSizeLimit limit(40 * 26 + 13);
            feed(std::vector<std::uint16_t>(10, 600));
            QTRY_COMPARE(m_saver->sessionReport().error, QStringLiteral("chart_short_write"));
        } else {
            feed(std::vector<std::uint16_t>(10, 600));
        }
        // These packets come after the failure. They count as received, 40 + 10 + 50 = 100, but
        // none of them may be stored once the writer has failed.
        feed(std::vector<std::uint16_t>(50, 700));
        const QString warning = QStringLiteral("Recorder write failed after 40 rows: the rows received since are not "
                                               "stored. Keep all session files and check the disk of the sessions "
                                               "folder.");
        QCOMPARE(m_control->checkClassicRecorder(), fails);
        // The check runs at each tick, so it has to report a failure once and then be quiet;
        // otherwise the examiner would get the same warning over and over.
        QVERIFY(!m_control->checkClassicRecorder());
        QCOMPARE(m_port->statuses.contains(warning), fails);
        QVERIFY(m_ask.titles.isEmpty()); // the box comes from the event loop
        if (fails) {
            QTRY_COMPARE(m_ask.titles, QStringList{QStringLiteral("Recording Incomplete")});
            QCOMPARE(m_ask.warnings, QStringList{warning});
            QCOMPARE(m_port->logs, QList<QByteArray>{"Session 1: recorder error chart_short_write after 40 stored rows\n"});
        }
        // Gives a stop posted to the event loop time to run, which would show that the failure had
        // ended the session without the examiner.
        QTest::qWait(50);
        QVERIFY(m_state.sessionActive); // the recording goes on: the examiner decides

        stopSettled();
        const SessionControl::RecordingOutcome& recording = m_control->lastRecording();
        QCOMPARE(recording.incomplete, fails);
        // Received and kept are counted separately, and their difference is what the final warning
        // reports. Here 100 were received, and 40 or all 100 were kept.
        QCOMPARE(recording.packetsReceived, quint64(100));
        QCOMPARE(recording.rowsKept, quint64(fails ? 40 : 100));
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")),
                 fails ? QStringLiteral("40") : QStringLiteral("100"));
        // The torn 41st row is cut off again.
        QCOMPARE(QFileInfo(m_sessions + QStringLiteral("1")).size(), qint64(fails ? 40 * 26 : 100 * 26));
        QVERIFY(m_port->logs.contains(fails ? QByteArray("Session 1 stopped: 40 of 100 rows stored; recorder error "
                                                         "chart_short_write\n")
                                            : QByteArray("Session 1 stopped: 100 of 100 rows stored\n")));
        const QString incomplete = QStringLiteral("The recording is incomplete: 40 of the 100 rows received were "
                                                  "stored. Keep all session files.");
        const SessionControl::WorkflowStopOutcome& workflow = m_control->lastWorkflowStop();
        QCOMPARE(workflow.examId, 7);
        // An incomplete recording must not complete its exam. The healthy row cannot complete it
        // either, for want of the exam in the database, so the failure text below is what tells
        // the two apart.
        QVERIFY(!workflow.examCompleted);
        QVERIFY(!workflow.analyticsRun);
        if (fails) {
            QCOMPARE(m_ask.warnings, (QStringList{warning, incomplete}));
            QCOMPARE(m_ask.titles.last(), QStringLiteral("Recording Incomplete"));
            QVERIFY(m_port->statuses.contains(incomplete));
            QCOMPARE(workflow.failure,
                     QStringLiteral("The workflow exam was not marked completed: the recording is incomplete."));
            QCOMPARE(m_port->statuses.last(), workflow.failure);
        } else {
            QVERIFY(m_ask.warnings.isEmpty());
            // The session's writer attempts the completion; this database holds no workflow exam,
            // which it says (with the database free, let go rather than retried).
            QVERIFY2(workflow.failure.startsWith(QStringLiteral("The workflow exam was not marked completed: ")),
                     qPrintable(workflow.failure));
            // The completion is tried by the writer, so its failure arrives after the stop has
            // returned; stopSettled has waited for it, and it is the last thing in the status bar.
            QCOMPARE(m_port->statuses.last(), workflow.failure);
            QVERIFY(!workflow.examCompleted);
        }
    }

    static QByteArray sha256Of(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

    // A classic start: session row, recorder, question list; the first question in the status bar.
    void classicStart()
    {
        QString message;
        QVERIFY(m_control->startSession(&message, -1, -1));
        // The fixed text a successful start gives to a caller that passed a message pointer; the
        // refusals use the same pointer for their reasons.
        QCOMPARE(message, QStringLiteral("Live exam started in the protected runtime."));
        QVERIFY(m_state.sessionActive);
        QVERIFY(!m_state.paused);
        QCOMPARE(m_state.sessionId, 1);
        QCOMPARE(m_marks->entries().size(), 3);
        QCOMPARE(m_port->statuses.last(), QStringLiteral("Q1 (No)"));
        QVERIFY(m_port->events.contains(QStringLiteral("title Dana Levi")));
        QVERIFY(m_port->events.contains(QStringLiteral("recording ui")));
        QVERIFY(m_port->events.contains(QStringLiteral("buttons 1")));
        // The HRV engine must have the same id as the state, since its beats are stored under it.
        QCOMPARE(m_hrv->sessionId(), 1);
        QVERIFY(QFileInfo::exists(m_sessions + QStringLiteral("1")));
        stopSettled();
        QVERIFY(!m_state.sessionActive);
        // The stop gives the id back to -1, so nothing later can write under the finished session.
        QCOMPARE(m_state.sessionId, -1);
    }

    // Pause keeps recording: every packet becomes a chart row, paused or not.
    void pauseKeepsRecording()
    {
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(40, 500));
        m_control->pause();
        QVERIFY(m_state.paused);
        feed(std::vector<std::uint16_t>(40, 600));
        m_control->pause();
        QVERIFY(!m_state.paused);
        feed(std::vector<std::uint16_t>(40, 700));
        // The button's text names what the next press will do, so the first pause shows Resume and
        // the second Pause.
        QCOMPARE(m_port->events.filter(QStringLiteral("pause text")),
                 (QStringList{QStringLiteral("pause text Resume"), QStringLiteral("pause text Pause")}));
        stopSettled();
        QCOMPARE(QFileInfo(m_sessions + QStringLiteral("1")).size(), qint64(120 * 26));
        // Times 0 to 119 without a gap: the 40 packets fed during the pause keep their places, and
        // later rows are not moved forward.
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*), min(time), max(time) FROM rawpacket WHERE sessionID=1")),
                 QStringLiteral("120|0|119"));
    }

    // A second start while one records is refused before anything changes: the running session
    // keeps its id, its row, its open recorder and its marks; with or without a message.
    void secondStartWhileRecording_data()
    {
        QTest::addColumn<bool>("withMessage");
        QTest::newRow("with message") << true;
        QTest::newRow("without message") << false;
    }
    void secondStartWhileRecording()
    {
        QFETCH(bool, withMessage);
        const QString text = QStringLiteral("A session is recording. Stop it before starting another session.");
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(40, 500));
        const int entries = m_marks->entries().size();
        QVERIFY(entries > 0);
        // The first start has reset the view and left its events here. They are dropped so that a
        // reset found below can only come from the second start.
        m_port->events.clear();
        QString message;
        QVERIFY(!m_control->startSession(withMessage ? &message : nullptr, -1, -1));
        QCOMPARE(message, withMessage ? text : QString());
        if (withMessage) {
            QVERIFY(m_ask.titles.isEmpty());
        } else {
            QCOMPARE(m_ask.titles, QStringList{QStringLiteral("Recorder Not Started")});
            QCOMPARE(m_ask.warnings, QStringList{text});
        }
        // The single run belongs to the first start; the second is refused before the dialog
        // opens.
        QCOMPARE(m_port->dialogRuns, 1);
        QVERIFY(!m_port->events.contains(QStringLiteral("reset")));
        QVERIFY(m_state.sessionActive);
        QCOMPARE(m_state.sessionId, 1);
        QCOMPARE(m_marks->entries().size(), entries);
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM sessions")), QStringLiteral("1"));
        // Forty more packets after the refusal must reach the same file, 80 rows in all. A
        // recorder that had been closed or opened anew would fall short.
        feed(std::vector<std::uint16_t>(40, 600));
        stopSettled();
        QCOMPARE(QFileInfo(m_sessions + QStringLiteral("1")).size(), qint64(80 * 26));
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")), QStringLiteral("80"));
    }

    // The camera's record follows the session: it opens with the started session's id, notes each
    // pause and closes at stop, before the chart is reset.
    void cameraFollowsSession()
    {
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(10, 500));
        m_control->pause();
        m_control->pause();
        stopSettled();
        const QStringList camera = m_port->events.filter(QStringLiteral("camera "));
        // No clock context is due for a classic session, hence the empty object. The pauses arrive
        // as 1 and then 0, and the close comes once.
        QCOMPARE(camera, (QStringList{QStringLiteral("camera begin 1 {}"), QStringLiteral("camera pause 1"),
                                      QStringLiteral("camera pause 0"), QStringLiteral("camera close")}));
        // The camera's record may open only after the recording view is up, when the start can no
        // longer be refused.
        QVERIFY(m_port->events.indexOf(QStringLiteral("camera begin 1 {}")) >
                m_port->events.indexOf(QStringLiteral("recording ui")));
    }

    // A refused start opens no camera record.
    void refusedStartOpensNoCameraRecord()
    {
        m_port->connected = false;
        QVERIFY(!m_control->startSession(nullptr, -1, -1));
        QVERIFY(m_port->events.filter(QStringLiteral("camera ")).isEmpty());
    }

    // The tick halts a prepared recording once its recorder reports a failure, and only then.
    void recorderHealthFailure_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<bool>("halted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("halts");
        // The halt needs all four: an active session, a prepared receipt, no earlier halt and an
        // error text. Each row that does not halt lacks just one of them.
        QTest::newRow("prepared, writer failed") << true << true << false << "writer_failed" << true;
        QTest::newRow("prepared, clock admission failed") << true << true << false << "source_clock_admission_failed" << true;
        QTest::newRow("prepared, healthy") << true << true << false << "" << false;
        QTest::newRow("already halted") << true << true << true << "writer_failed" << false;
        QTest::newRow("classic session") << true << false << false << "writer_failed" << false;
        QTest::newRow("stopped") << false << true << false << "writer_failed" << false;
    }
    void recorderHealthFailure()
    {
        QFETCH(bool, active);
        QFETCH(bool, prepared);
        QFETCH(bool, halted);
        QFETCH(QString, error);
        QFETCH(bool, halts);
        // A state of its own suffices, because the function is static and reads only what it is
        // given; the fixture's session is not involved.
        ClassicWindowState state;
        state.sessionActive = active;
        state.evidenceHalted = halted;
        if (prepared)
            state.preparedReceipt = QJsonObject{{"contract", "native-prepared-session-6"}};
        const QString message = SessionControl::recorderHealthFailure(state, error);
        // An empty result is the answer for no halt, so the caller needs no separate flag.
        QCOMPARE(message.isEmpty(), !halts);
        if (halts)
            QCOMPARE(message, QStringLiteral("Recorder write failed. The recording will stop; keep all partial files "
                                             "and this process for recovery."));
    }

    void cameraClockContext_data()
    {
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("cameraRunning");
        QTest::addColumn<bool>("expectContext");
        // The context needs both a receipt that requires a source clock and a running camera. The
        // receipt below carries a clock in all rows, so its mere presence must not be enough.
        QTest::newRow("classic") << false << true << false;
        QTest::newRow("required, no camera") << true << false << false;
        QTest::newRow("required, camera") << true << true << true;
    }

    // The host-clock context binds the camera record to the prepared receipt by its digest.
    void cameraClockContext()
    {
        QFETCH(bool, required);
        QFETCH(bool, cameraRunning);
        QFETCH(bool, expectContext);
        const QJsonObject clock{{QStringLiteral("clock_id"), QStringLiteral("host")}};
        QJsonObject receipt{{QStringLiteral("session_id"), 7}, {QStringLiteral("source_clock"), clock}};
        if (required)
            receipt.insert(QStringLiteral("source_clock_required"), true);
        const QJsonObject context = SessionControl::cameraClockContext(7, receipt, cameraRunning);
        if (!expectContext) {
            QVERIFY(context.isEmpty());
            return;
        }
        // QJsonObject returns its keys sorted, so the list does not depend on the order of
        // insertion. An extra key would fail the comparison as well.
        QCOMPARE(context.keys(), (QStringList{QStringLiteral("contract"), QStringLiteral("session_digest"),
                                              QStringLiteral("session_id"), QStringLiteral("source_clock")}));
        QCOMPARE(context.value(QStringLiteral("contract")).toString(), QStringLiteral("native-camera-host-clock-1"));
        QCOMPARE(context.value(QStringLiteral("session_id")).toInt(), 7);
        // The digest covers the whole receipt, so a change to any of its fields would break the
        // tie between the camera record and the session.
        QCOMPARE(context.value(QStringLiteral("session_digest")).toString(), jsonDigest(receipt));
        QCOMPARE(context.value(QStringLiteral("source_clock")).toObject(), clock);
    }

    // Stop stores the chart file as raw packets: one row per record, time = its index, the seven
    // words and the key byte; the marks carry the same indices.
    void stopFillsRawPackets()
    {
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        std::vector<std::uint16_t> values;
        // BVP is 1000 plus the index of the packet, so a stored row shows by itself whether its
        // time is right: row 123 must hold 1123.
        for (int i = 0; i < 300; ++i)
            values.push_back(std::uint16_t(1000 + i));
        feed(std::vector<std::uint16_t>(values.begin(), values.begin() + 100));
        // The key mark holds for the packets that follow, until it is exchanged again. Set after
        // 100 packets and cleared after 150, it marks rows 100 to 149, which the query on key 65,
        // the code of 'A', counts as 50.
        m_saver->exchangeKeyMark('A');
        feed(std::vector<std::uint16_t>(values.begin() + 100, values.begin() + 150));
        m_saver->exchangeKeyMark(0);
        // The mark falls between packets 150 and 151 of the session and so gets the index 150, the
        // row that arrives next and holds BVP 1150.
        m_marks->recordQuestionOnset();
        m_marks->recordQuestionAsked();
        feed(std::vector<std::uint16_t>(values.begin() + 150, values.end()));
        // Given after the last packet, so the answer's time is 300, one past the last row, 299. A
        // mark may lie at the end of the chart without a row of its own.
        m_marks->markAnswer(true);
        // An earlier video of this session stays.
        QFile video(m_sessions + QStringLiteral("video1.mp4"));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write("earlier video");
        video.close();

        stopSettled();
        QCOMPARE(m_control->lastRawFill(), SessionControl::RawFillOutcome::Stored);
        QCOMPARE(m_control->lastRawFillRows(), qint64(300));
        QCOMPARE(sha256(m_sessions + QStringLiteral("video1.mp4")), sha256Of("earlier video"));
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*), min(time), max(time) FROM rawpacket WHERE sessionID=1")),
                 QStringLiteral("300|0|299"));
        // 300 for GSR is the default of the packet helper, and 300 for temp is 100 * (2 + 1), its
        // third word.
        QCOMPARE(sqlite3(QStringLiteral("SELECT bvp, gsr, temp FROM rawpacket WHERE sessionID=1 AND time=123")),
                 QStringLiteral("1123|300|300"));
        QCOMPARE(sqlite3(QStringLiteral("SELECT min(time), max(time), count(*) FROM rawpacket WHERE key=65")),
                 QStringLiteral("100|149|50"));
        QCOMPARE(sqlite3(QStringLiteral("SELECT time FROM sessionquestions WHERE sessionID=1")),
                 QStringLiteral("150"));
        QCOMPARE(sqlite3(QStringLiteral("SELECT time FROM sessionanswers WHERE sessionID=1")), QStringLiteral("300"));
        QCOMPARE(sqlite3(QStringLiteral("SELECT bvp FROM rawpacket WHERE sessionID=1 AND time=150")),
                 QStringLiteral("1150"));
        // A second fill of the same session adds nothing.
        QCOMPARE(m_db->fillRawPacketsFromChart(1, m_sessions + QStringLiteral("1")),
                 ClassicDatabase::RawFill::AlreadyStored);
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM rawpacket")), QStringLiteral("300"));
        QVERIFY(m_ask.warnings.isEmpty());
    }

    // Stop in a review only leaves it: the reviewed session (here one a killed program left with a
    // chart file and no raw packets) gets no raw packets, no multiplexer run, no new label and no
    // workflow exam completion from it.
    void leavingAReviewRunsNoStopSteps()
    {
        QVERIFY(m_db->insertSession(m_customer) >= 1);
        const int reviewed = int(sqlite3_last_insert_rowid(m_db->handle()));
        QFile chart(m_sessions + QString::number(reviewed));
        QVERIFY(chart.open(QIODevice::WriteOnly));
        // Ten whole records. A fill started by mistake would find a readable chart and store ten
        // rows, so the zero below means that no fill was tried.
        chart.write(QByteArray(10 * 26, '\x01'));
        chart.close();
        QFile video(m_sessions + QStringLiteral("video%1.bin").arg(reviewed));
        QVERIFY(video.open(QIODevice::WriteOnly));
        video.write("camera frames");
        video.close();
        // With video wanted and a camera stream in the folder, the multiplexer would have
        // something to do. The empty list of processes then proves that it was not asked.
        m_port->video = true;
        // Review is set while sessionActive stays false: a session is open to look at, but nothing
        // is recording.
        m_state.reviewMode = true;
        m_state.paused = true;
        m_state.sessionId = reviewed;
        m_state.sessionLabel = QStringLiteral("earlier label");
        m_state.reviewJson = QJsonObject{{QStringLiteral("contract"), QStringLiteral("review")}};
        m_state.workflowExamLinked = true;
        m_state.workflowExam.exam_id = 5;

        stopSettled();
        // Init does not clear the workflow exam, so the linked exam would otherwise carry over
        // into the next test.
        m_state.clearWorkflowExam();
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM rawpacket")), QStringLiteral("0"));
        QCOMPARE(m_control->lastRawFill(), SessionControl::RawFillOutcome::None);
        // -1 and, below, an exam id of 0 say that no session was stopped and no exam touched,
        // although the state named both before the call.
        QCOMPARE(m_control->lastStoppedSessionId(), -1);
        QCOMPARE(m_control->lastWorkflowStop().examId, 0);
        QVERIFY(m_port->muxes.isEmpty());
        QVERIFY(!QFile::exists(m_sessions + QStringLiteral("video%1.mp4").arg(reviewed)));
        QCOMPARE(m_state.sessionLabel, QStringLiteral("earlier label"));
        QCOMPARE(m_state.sessionId, -1);
        QVERIFY(m_state.reviewJson.isEmpty());
        QVERIFY(m_port->events.contains(QStringLiteral("ui mode 0")));
        QVERIFY(m_port->events.contains(QStringLiteral("reset")));
        // The camera's record belongs to a recording. Leaving a review must not close one it never
        // opened.
        QVERIFY(!m_port->events.contains(QStringLiteral("camera close")));
        QVERIFY(m_ask.warnings.isEmpty());
    }

    // The fill's failures leave no row and say so; rows already present are kept as they are.
    void fillFailures_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected");
        // The expected text is count, first time and last time. 39 whole records and a torn one
        // give 39 rows, 0 to 38: the remainder is dropped and the fill still counts as stored.
        QTest::newRow("truncated last record") << QStringLiteral("truncate") << QStringLiteral("39|0|38");
        QTest::newRow("missing chart file") << QStringLiteral("remove") << QStringLiteral("0||");
        QTest::newRow("link in its place") << QStringLiteral("link") << QStringLiteral("0||");
        // The trigger refuses time 20, after 20 rows have gone in. They have to be taken back as
        // well, since a partly filled session would look like a stored one the next time.
        QTest::newRow("insert refused half-way") << QStringLiteral("trigger") << QStringLiteral("0||");
        // A single row with time 7 is enough to count as stored already. It is neither completed
        // nor replaced, and the examiner gets no warning.
        QTest::newRow("rows already present") << QStringLiteral("present") << QStringLiteral("1|7|7");
        QTest::newRow("ids past the last one") << QStringLiteral("ids") << QStringLiteral("0||");
    }
    void fillFailures()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        const QString chart = m_sessions + QStringLiteral("1");
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(40, 500));
        // The saver closes its files at the reset of Stop; damage the chart just before.
        m_saver->closeSession();
        if (damage == QLatin1String("truncate")) {
            QVERIFY(QFile::resize(chart, 39 * 26 + 11));
        } else if (damage == QLatin1String("remove")) {
            QVERIFY(QFile::remove(chart));
        } else if (damage == QLatin1String("link")) {
            // The real file keeps its content under another name and a symbolic link takes its
            // place. The fill has to refuse the link itself, since the data behind it would be
            // perfectly readable.
            QVERIFY(QFile::rename(chart, chart + QStringLiteral(".real")));
            QVERIFY(QFile::link(chart + QStringLiteral(".real"), chart));
        } else if (damage == QLatin1String("trigger")) {
            exec("CREATE TRIGGER refuse BEFORE INSERT ON rawpacket WHEN NEW.time = 20 BEGIN "
                 "SELECT RAISE(FAIL, 'no'); END");
        } else if (damage == QLatin1String("ids")) {
            // The counter has a row only after a first insert into the table. Deleting and
            // inserting covers both cases and leaves exactly one row.
            exec("DELETE FROM sqlite_sequence WHERE name='rawpacket'");
            // Leaves a single id, 2147483647, within 32 bits for 40 rows. The fill has to refuse
            // as a whole and not store the one row that would fit.
            exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('rawpacket', 2147483646)");
        } else {
            QVERIFY(m_db->insertRawPacket(1, 7, ClassicDatabase::ChartRow{}));
        }
        // Taken after the damage, so the comparison shows that the stop left the file as it found
        // it. For the linked file the digest is that of the target, and for the removed one it is
        // empty both times.
        const QByteArray before = sha256(chart);
        stopSettled();
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*), min(time), max(time) FROM rawpacket WHERE sessionID=1")),
                 expected);
        QCOMPARE(sha256(chart), before);
        // Truncated and present are not failures: the first stores what is whole, the second keeps
        // what is there. The other four must warn and leave no row.
        const bool failed = damage == QLatin1String("remove") || damage == QLatin1String("link")
                         || damage == QLatin1String("trigger") || damage == QLatin1String("ids");
        const QString text = damage == QLatin1String("ids")
            ? QStringLiteral("Raw signal rows were not stored: the database has no free ids left for them. The "
                             "recording files are unchanged.")
            : QStringLiteral("Raw signal rows could not be stored; the recording files are unchanged.");
        QCOMPARE(m_control->lastRawFill(), failed ? SessionControl::RawFillOutcome::Failed
                                        : damage == QLatin1String("present")
                                            ? SessionControl::RawFillOutcome::AlreadyStored
                                            : SessionControl::RawFillOutcome::Stored);
        QCOMPARE(m_ask.warnings, failed ? QStringList{text} : QStringList());
        QCOMPARE(m_port->statuses.contains(text), failed);
    }

    // The recorded pulse wave: every HRV beat the engine stored lies on the chart row that holds
    // its end trough, so the marks, the chart rows and the beats share one time axis.
    void beatsLieOnTroughRows()
    {
        const PulseWave wave = PulseWave::regular(60, 5);
        // The recording starts 17 samples into the wave, as a real one starts mid-beat.
        const int offset = 17;
        std::set<int> troughRows;
        // Beats are stored with chart rows, which count from the first packet fed. A trough at
        // sample 100 of the wave therefore lies on row 83. One that ends before sample 17 gives a
        // negative number, which no beat can match.
        for (std::size_t b = 0; b < wave.beats.size(); ++b)
            troughRows.insert(wave.endOf(b) - offset);
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(wave.samples.begin() + offset, wave.samples.end()));
        const int rows = int(wave.samples.size()) - offset;
        // Each stored beat is a durable commit: a busy disk takes its time.
        QTRY_VERIFY_WITH_TIMEOUT(storedPulseTimes(*m_db, 1).size() >= 50, 60000);
        // Gives beats still in the engine a moment to be stored, so that late ones are checked
        // against the troughs too.
        QTest::qWait(300);
        stopSettled();
        QCOMPARE(sqlite3(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1")), QString::number(rows));
        const QStringList times =
            sqlite3(QStringLiteral("SELECT time FROM pulse WHERE sessionID=1 ORDER BY id")).split(QLatin1Char('\n'));
        QVERIFY(times.size() >= 50);
        for (const QString& t : times) {
            // Membership in the set, and not an equal count, is required: the engine may leave out
            // beats, but it may not place one between troughs.
            QVERIFY2(troughRows.count(t.toInt()) == 1, qPrintable(t));
            // Checks the same claim from the chart's side: the row at the beat's time must hold
            // the base value of the wave.
            QCOMPARE(sqlite3(QStringLiteral("SELECT bvp FROM rawpacket WHERE sessionID=1 AND time=%1").arg(t)),
                     QString::number(wave.base));
        }
    }

    // A full disk stops the chart while the HRV engine, which stores its beats as it goes, runs on
    // ahead of it: once the tick has seen the failure, no pulse row lies past the last stored chart
    // row, neither the ones stored before it looked nor any made later. A healthy recording loses
    // none.
    void beatsEndWithTheStoredChart_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("disk full after 600 rows") << true;
        QTest::newRow("healthy") << false;
    }
    void beatsEndWithTheStoredChart()
    {
        QFETCH(bool, fails);
        const PulseWave wave = PulseWave::regular(90, 3);
        const std::vector<std::uint16_t>& bvp = wave.samples;
        // 600 rows are 15600 bytes; the feed below goes far past them, so the engine has many
        // beats beyond the end of the stored chart.
        constexpr int kept = 600;
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(bvp.begin(), bvp.begin() + kept));
        QTRY_COMPARE(m_saver->sessionReport().chart_bytes, std::uint64_t(kept * 26));
        // The beats of the kept rows are stored before the limit, which holds for every file of
        // this process, the database's included.
        QTRY_VERIFY_WITH_TIMEOUT(storedPulseTimes(*m_db, 1).size() >= 5, 60000);
        {
            // The failing case leaves 13 bytes, half a row. RLIM_INFINITY lets the healthy case
            // run through the same lines without a limit. The braces end the limit before the
            // database has to store further beats.
            WriteSizeLimit limit(fails ? kept * 26 + 13 : RLIM_INFINITY);
            feed(std::vector<std::uint16_t>(bvp.begin() + kept, bvp.begin() + kept + 10));
            if (fails)
                QTRY_COMPARE(m_saver->sessionReport().error, QStringLiteral("chart_short_write"));
        }
        // The engine goes on with the wave before the tick looks.
        feed(std::vector<std::uint16_t>(bvp.begin() + kept + 10, bvp.begin() + 3000));
        // Waits until a beat at row 700 or later is stored. Without one, the check below would
        // have nothing to remove and would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(pulseStoredAtOrPast(kept + 100), 60000);
        QCOMPARE(m_control->limitBeatsToStoredChart(), fails);
        // The second call finds the failure already dealt with, so the tick acts on it once.
        QVERIFY(!m_control->limitBeatsToStoredChart());
        feed(std::vector<std::uint16_t>(bvp.begin() + 3000, bvp.end()));
        if (fails) {
            // The live view still gets the beats made after the check, the device being fine; the
            // pulse table keeps none past the chart, those stored before the check included.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    // The engine's records arrive while the test reads them, so the list is read
                    // under its mutex. A record past 3000 shows that beats are still being made
                    // and shown after the check, while the table must not take them.
                    std::lock_guard<std::mutex> pulses(m_intake->pulseMutex);
                    return !m_intake->pulseRecords.empty() && m_intake->pulseRecords.back().time > 3000;
                }(),
                60000);
            QVERIFY(!pulseStoredAtOrPast(kept));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(pulseStoredAtOrPast(3001), 60000);
        }
        stopSettled();
        // Taken from the file and not from a counter, so the beats are compared with the rows that
        // really lie on the disk.
        const qint64 rows = QFileInfo(m_sessions + QStringLiteral("1")).size() / 26;
        QCOMPARE(rows, qint64(fails ? kept : int(bvp.size())));
        QVERIFY(sqlite3(QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=1")).toInt() >= 5);
        // Rows count from 0, so a beat on the last stored row has a time of rows - 1 and the
        // comparison has to be strict.
        QVERIFY(sqlite3(QStringLiteral("SELECT max(time) FROM pulse WHERE sessionID=1")).toLongLong() < rows);
        // Where storing stopped is kept with the session for its review and exports.
        QCOMPARE(sqlite3(QStringLiteral("SELECT chart_row FROM session_storage_stop WHERE session_id=1")),
                 fails ? QString::number(kept) : QString());
        // A value that storageStop does not use: the result is either a row or -1 for a recording
        // without a stop. A call that left the variable untouched would be noticed.
        qint64 stop = -2;
        QVERIFY(m_db->storageStop(1, stop));
        QCOMPARE(stop, fails ? qint64(kept) : qint64(-1));
    }

    // Another program holding the database's write lock for longer than a statement's retries
    // costs no beat: the records made meanwhile are stored once it lets go, the stop between
    // included, in their order.
    // The writer fails while another program holds the database (or the same full disk refuses
    // it): where storing stopped waits in the mark writer, off the window's thread, and is kept
    // as soon as the database takes writes again, by the writer's next try during the recording or
    // by the stop.
    void storageStopHeldBackIsKeptLater_data()
    {
        QTest::addColumn<bool>("byWriter");
        QTest::newRow("the writer's next try") << true;
        QTest::newRow("the stop") << false;
    }
    void storageStopHeldBackIsKeptLater()
    {
        QFETCH(bool, byWriter);
        m_writer->setRetryPauseMs(-1);
        const PulseWave wave = PulseWave::regular(20, 5);
        constexpr int kept = 300;
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        feed(std::vector<std::uint16_t>(wave.samples.begin(), wave.samples.begin() + kept));
        // The 7800 bytes have to be on the disk before the limit, so that the stop is known to lie
        // at row 300.
        QTRY_COMPARE(m_saver->sessionReport().chart_bytes, std::uint64_t(kept * 26));
        {
            // The limit ends with this block, so the database can be written again afterwards and
            // only the lock below stands in the way.
            WriteSizeLimit limit(kept * 26 + 13);
            feed(std::vector<std::uint16_t>(wave.samples.begin() + kept, wave.samples.begin() + kept + 10));
            QTRY_COMPARE(m_saver->sessionReport().error, QStringLiteral("chart_short_write"));
        }
        ::sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(m_dbPath).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        sqlite3_busy_timeout(other, 60000); // a hang guard: the session's own writes are short
        // From here to the ROLLBACK the other connection holds the write lock, and nothing the
        // session stores can be committed.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Returns true although the database cannot be written: the failure has been dealt with,
        // and the row where storing stopped waits in the writer as one entry.
        QVERIFY(m_control->limitBeatsToStoredChart());
        QCOMPARE(m_writer->waiting(), 1);
        // Draining fails while the lock is held, and the entry must still be there afterwards; a
        // failed try may not lose it.
        QVERIFY(!m_writer->drain());
        QCOMPARE(m_writer->waiting(), 1);
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_close(other), SQLITE_OK);
        // A try the writer had under way when the lock went may already have stored it.
        if (byWriter) {
            m_writer->retryNow();
            QTRY_COMPARE(m_writer->waiting(), 0);
            // The check must not hand the stop over a second time now that it has been stored.
            QVERIFY(!m_control->limitBeatsToStoredChart());
        } else {
            stopSettled();
        }
        // A single line of output proves that the stop was stored once, whichever of the two ways
        // led there.
        QCOMPARE(sqlite3(QStringLiteral("SELECT session_id, chart_row FROM session_storage_stop")),
                 QStringLiteral("1|%1").arg(kept));
        if (byWriter)
            stopSettled();
        // Stored once: its file goes with the session.
        QTRY_VERIFY(!QFileInfo::exists(m_sessions + QStringLiteral("marks-1.pending")));
    }

    void beatsHeldBackByAnotherWriterAreStored()
    {
        // The detector finds its first beats only after a few of them.
        const PulseWave wave = PulseWave::regular(60, 7);
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        ::sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(m_dbPath).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                 SQLITE_OK);
        sqlite3_busy_timeout(other, 60000); // a hang guard: the session's own writes are short
        // Taken before the first packet, so each beat of the recording meets a locked database at
        // first.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        feed(wave.samples);
        // The end of the fourth beat from the last. The detector may hold back the final ones, so
        // waiting for the very last beat could last until the timeout.
        const int late = wave.endOf(wave.beats.size() - 4);
        // Copies the times under the mutex, since the engine adds records while the test runs.
        // Callers work on their copy and may compare without holding the lock.
        const auto liveTimes = [&] {
            std::lock_guard<std::mutex> pulses(m_intake->pulseMutex);
            std::vector<int> times;
            for (const PulseRecord& record : m_intake->pulseRecords)
                times.push_back(record.time);
            return times;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!liveTimes().empty() && liveTimes().back() >= late, 60000);
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_close(other), SQLITE_OK);
        // What the live view got so far; a record or two more may still come before the stop.
        QStringList shown;
        // Read after the lock has gone, so these are the beats the examiner saw while nothing
        // could be stored, with perhaps a few more.
        for (int t : liveTimes())
            shown << QString::number(t);
        QVERIFY2(shown.size() >= 20, qPrintable(shown.join(QLatin1Char(' '))));
        stopSettled();
        // The engine keeps unstored records and catches up on its own time. The table may be read
        // only when that count is down to zero.
        QTRY_COMPARE_WITH_TIMEOUT(m_hrv->unstoredRecords(), std::size_t(0), 60000);
        const auto stored = [&] {
            return sqlite3(QStringLiteral("SELECT time FROM pulse WHERE sessionID=1 ORDER BY id")).split(QLatin1Char('\n'));
        };
        // Only the beginning is compared, because records can arrive after shown was filled. The
        // query sorts by id, the order of storing, so beats stored late but in the wrong order
        // would fail.
        QCOMPARE(stored().mid(0, shown.size()), shown);
        std::set<int> troughs;
        for (std::size_t b = 0; b < wave.beats.size(); ++b)
            troughs.insert(wave.endOf(b));
        for (const QString& t : stored())
            QVERIFY2(troughs.count(t.toInt()) == 1, qPrintable(t));
    }

    // The label's stamp is C-locale digits of the session's local time, also under a French locale.
    void sessionLabelUnderFrenchLocale()
    {
        // setlocale returns a pointer that a later call may overwrite, so the name is copied into
        // a QByteArray before the locale changes.
        const QByteArray savedLocale = std::setlocale(LC_ALL, nullptr);
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "the fr_FR.UTF-8 locale must exist");
        // The decimal comma proves that the French locale is really in force; otherwise the test
        // would pass under the C locale and show nothing.
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
        const QLocale savedDefault;
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        stopSettled();
        int customer = 0, time = 0;
        QVERIFY(m_db->session(1, customer, time));
        char expected[80];
        const std::time_t t = time;
        std::tm local{};
        localtime_r(&t, &local);
        // These conversions yield only digits: month, day and four-digit year, then hour, minute
        // and second. Names of months or days would depend on the locale.
        std::strftime(expected, sizeof expected, "-%m_%d_%Y-%H_%M_%S", &local);
        QCOMPARE(m_state.sessionLabel, QStringLiteral("Dana Levi") + QString::fromLatin1(expected));
        // The start time is the one stored in the session's row, so label, state and database
        // cannot differ by a second.
        QCOMPARE(m_state.sessionStartTime, std::uint32_t(time));
        QLocale::setDefault(savedDefault);
        std::setlocale(LC_ALL, savedLocale.constData());
    }

    // A session whose customer row is gone keeps the previous label.
    void labelWithoutCustomerKeepsThePrevious()
    {
        m_state.sessionLabel = QStringLiteral("previous");
        m_state.sessionStartTime = 5;
        // No customer has the id 999, so the session exists while the name for its label does not.
        QVERIFY(m_db->insertSession(999) > 0);
        const int id = int(sqlite3_last_insert_rowid(m_db->handle()));
        m_control->composeSessionLabel(id);
        QCOMPARE(m_state.sessionLabel, QStringLiteral("previous"));
        // The start time stays together with the label it belongs to; taking over only one of them
        // would mix two sessions.
        QCOMPARE(m_state.sessionStartTime, std::uint32_t(5));
    }

    void muxArguments()
    {
        // An empty audio path leaves out the second input altogether. The output comes last, -n
        // makes ffmpeg refuse an existing output, and -nostdin keeps it from waiting for an
        // answer. Paths with spaces stay single arguments and need no quotes.
        QCOMPARE(SessionControl::muxArguments(QStringLiteral("/a b/video3.bin"), QString(), QStringLiteral("/a b/video3.mp4")),
                 (QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-n"), QStringLiteral("-i"),
                              QStringLiteral("/a b/video3.bin"), QStringLiteral("/a b/video3.mp4")}));
        // -y would let ffmpeg overwrite an earlier video, so it must be missing in the form with
        // audio as well.
        QVERIFY(!SessionControl::muxArguments(QStringLiteral("v"), QStringLiteral("a"), QStringLiteral("o"))
                     .contains(QStringLiteral("-y")));
    }

    // The multiplexer over a camera stream and room audio made by ffmpeg, in a folder whose name
    // is neither ASCII nor free of spaces; a second run never replaces the first's video.
    void muxRun()
    {
        const QString folder = m_dir.filePath(QStringLiteral("חדר ישיבות/")) ;
        QVERIFY(QDir().mkpath(folder));
        // A second control with its own folder, sharing state, port and database with the
        // fixture's. The media names follow from the folder and the session id, here 9.
        SessionControl control(m_state, *m_marks, m_db.get(), m_saver.get(), m_hrv.get(), m_ask, *m_port, folder);
        int code = -1;
        // Makes one second of test picture, 64 by 48 at 10 frames a second, as a bare H.264 stream
        // like the camera's file. The next call makes one second of tone for the room audio.
        run(SessionControl::muxProgram(),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=d=1:s=64x48:r=10"),
             QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-f"), QStringLiteral("h264"),
             folder + QStringLiteral("video9.bin")},
            &code);
        QCOMPARE(code, 0);
        run(SessionControl::muxProgram(),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=1"),
             folder + QStringLiteral("audio-9.native.wav")},
            &code);
        QCOMPARE(code, 0);

        m_port->video = true;
        m_port->audioRecording = true;
        m_state.sessionId = 9;
        QVERIFY(control.muxSessionMedia());
        // The call gives the session id back, so the test has to set 9 again before each further
        // run.
        QCOMPARE(m_state.sessionId, -1);
        // The room audio has to be stopped first, since the multiplexer needs a finished sound
        // file to read.
        QVERIFY(!m_port->audioRecording);
        QCOMPARE(m_port->muxOutputs, QStringList{folder + QStringLiteral("video9.mp4")});
        ChildProcess* first = m_port->muxes.first();
        QVERIFY(first->waitForFinished(-1));
        QCOMPARE(first->exitCode(), 0);
        const QString streams = run(QStringLiteral("ffprobe"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                     QStringLiteral("stream=codec_type"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                     folder + QStringLiteral("video9.mp4")});
        // One video and one audio stream, in the order of the inputs.
        QCOMPARE(streams.split(QLatin1Char('\n')), (QStringList{QStringLiteral("video"), QStringLiteral("audio")}));

        const QByteArray before = sha256(folder + QStringLiteral("video9.mp4"));
        m_state.sessionId = 9;
        QVERIFY(control.muxSessionMedia());
        ChildProcess* second = m_port->muxes.last();
        QVERIFY(second != first);
        QVERIFY(second->waitForFinished(-1));
        // The output exists already and -n makes ffmpeg leave with an error. The process is still
        // started and handed to the port; what protects the first video is the refusal of ffmpeg.
        QVERIFY(second->exitCode() != 0);
        QCOMPARE(sha256(folder + QStringLiteral("video9.mp4")), before);

        // Without a wanted video nothing starts and nothing is deleted.
        m_port->video = false;
        m_state.sessionId = 9;
        // True also when there is nothing to do, so a caller cannot take the result as a sign that
        // a video is being made.
        QVERIFY(control.muxSessionMedia());
        QCOMPARE(m_port->muxes.size(), 2);
        QCOMPARE(sha256(folder + QStringLiteral("video9.mp4")), before);
    }

    // A recording whose receipt demands a finalization that cannot be certified here: Stop says so
    // once per session, keeps the receipt and marks the evidence halted; the session still stops.
    void uncertifiedFinalizationAtStop()
    {
        const QString text =
            QStringLiteral("Recorder finalization state is unavailable. Keep this process and all files for recovery.");
        // The first round finds no earlier halt and opens the box. The second starts its stop
        // already halted, so only the status bar speaks, and the two rounds together give one box.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(m_control->startSession(nullptr, -1, -1));
            // Put in after the start, because a start with this receipt and a halt is refused as
            // an unfinished recording. For the same reason both are cleared at the end of the
            // round.
            m_state.preparedReceipt = QJsonObject{{QStringLiteral("recording_finalization_required"), true}};
            m_state.evidenceHalted = round == 1; // the second session had already reported a failure
            stopSettled();
            QVERIFY(!m_state.sessionActive);
            QVERIFY(m_state.evidenceHalted);
            // The receipt has to outlive the stop: it is what makes the next start refuse until
            // the recording has been dealt with.
            QVERIFY(!m_state.preparedReceipt.isEmpty());
            QCOMPARE(m_port->statuses.last(), text);
            m_state.preparedReceipt = QJsonObject();
            m_state.evidenceHalted = false;
        }
        QCOMPARE(m_ask.titles, QStringList{QStringLiteral("Recording Save Failed")});
        QCOMPARE(m_ask.warnings, QStringList{text});
        // A classic recording needs none.
        QString unused;
        // With an empty receipt there is nothing to finalize: the call succeeds and leaves the
        // failure text empty.
        QVERIFY(m_control->finalizePreparedRecording(unused));
        QVERIFY(unused.isEmpty());
    }

    // An evidence failure halts once: the buttons go off, the message stays, the session stops
    // from the event loop and one box says so.
    void haltStopsOnce()
    {
        QVERIFY(m_control->startSession(nullptr, -1, -1));
        m_control->haltOnEvidenceFailure(QStringLiteral("first"));
        // The first cause is the one to keep. The second call must change neither the status nor
        // the number of boxes.
        m_control->haltOnEvidenceFailure(QStringLiteral("second"));
        QVERIFY(m_state.evidenceHalted);
        // Still active here: the stop waits in the event loop, so the code that found the failure
        // can return before its session is taken down.
        QVERIFY(m_state.sessionActive);
        QVERIFY(m_port->events.contains(QStringLiteral("buttons 0")));
        QVERIFY(m_port->statuses.contains(QStringLiteral("first")));
        QVERIFY(!m_port->statuses.contains(QStringLiteral("second")));
        // QTRY_VERIFY runs the event loop while it waits, which lets the posted stop and then the
        // box happen.
        QTRY_VERIFY(!m_state.sessionActive);
        QTRY_COMPARE(m_ask.titles, QStringList{QStringLiteral("Partial Prepared Evidence")});
        QCOMPARE(m_ask.warnings.size(), 1);
        QVERIFY(m_ask.warnings.first().startsWith(QStringLiteral("first The recording was stopped.")));
    }
};

// Creates an application object, which the tests need for qApp, for installed translators and for
// the posted events that carry the halt and the warnings.
QTEST_MAIN(tst_SessionControl)
#include "tst_SessionControl.moc"

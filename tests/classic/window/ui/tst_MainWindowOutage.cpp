#include "classic/window/ui/MainWindow.h"
#include "LiveWindowSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "app/MigrationRunner.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionCsvExport.h"
#include "classic/window/ui/MainWindowForm.h"
#include "tests/SqliteShell.h"
#include "evidence/InterfaceText.h"
#include "tests/acquisition/HoldingSaver.h"
#include "platform/MonotonicClock.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QComboBox>
#include <QAbstractScrollArea>
#include <QAbstractButton>
#include <QGraphicsView>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

QString sqliteShell(const QString& database, const QString& sql)
{
    return sqliteshell::query(database, sql);
}

QStringList logLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The window's own connection, counting the busy retries it makes: one means the window waited
// on another program's lock.
struct CountingOutageDatabase : ClassicDatabase {
    using ClassicDatabase::ClassicDatabase;
    std::atomic<int> retries{0};
    void pauseBeforeRetry() override
    {
        ++retries;
        ClassicDatabase::pauseBeforeRetry();
    }
};

// The start dialog picks the first examinee and the first set; the export dialog exports to the
// folder it offers. Nothing else is run.
class DialogsOutage : public DialogRunner {
public:
    QStringList seen;
    int exec(QDialog& dialog) override
    {
        seen << dialog.objectName();
        auto* customers = dialog.findChild<QTableWidget*>(QStringLiteral("usersTable"));
        auto* sets = dialog.findChild<QTableWidget*>(QStringLiteral("questionsTable"));
        if (customers && sets && customers->rowCount() > 0 && sets->rowCount() > 0) {
            customers->setCurrentCell(0, 0);
            sets->setCurrentCell(0, 0);
        }
        const char* button = dialog.objectName() == QLatin1String("Export") ? "exportButton" : "okButton";
        if (auto* ok = dialog.findChild<QPushButton*>(QLatin1String(button)))
            ok->click();
        return dialog.result();
    }
    void show(QWidget&) override {}
};

// A cell of the export's timestamp column ("dd/MM/yyyy HH:mm:ss:<ms>", local time) as
// milliseconds since 1970; -1 when it is not one.
qint64 exportedTimeMs(const QString& cell)
{
    const int colon = cell.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int ms = cell.mid(colon + 1).toInt(&ok);
    const QDateTime at = QDateTime::fromString(cell.left(colon), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return colon > 0 && ok && at.isValid() ? at.toMSecsSinceEpoch() + ms : -1;
}

// Another program's write lock on the database, taken after the program's own writers finished
// what they had under way, and let go however the test ends.
class OtherProgramsLock {
public:
    explicit OtherProgramsLock(const QString& database)
    {
        if (sqlite3_open(QFile::encodeName(database).constData(), &m_db) != SQLITE_OK)
            return;
        sqlite3_busy_timeout(m_db, 30000);
        m_held = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~OtherProgramsLock() { release(); }
    bool held() const { return m_held; }
    bool release()
    {
        const bool ok = !m_held || sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        m_held = false;
        sqlite3_close(m_db);
        m_db = nullptr;
        return ok;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

// Quick retries, and no port listing: the device is found only behind its link. The tests make
// their outages by hanging the line up; a line that only falls silent (a simulator starved on a
// loaded machine) is never taken for one.
DeviceEngine::Timing outageTiming(int firstPacketWaitMs)
{
    DeviceEngine::Timing timing;
    timing.linkSilenceLimitMs = 600000;
    timing.serialSettleMs = 50;
    timing.firstPacketWaitMs = firstPacketWaitMs;
    timing.minAttemptIntervalMs = 100;
    timing.portLister = [](QStringList& ports) {
        ports.clear();
        return true;
    };
    return timing;
}

// The window over a device behind `data`/ttyDEVICE, a link that a returning device takes over,
// with the engines the road lends it.
struct OutageRig {
    QString link;
    std::unique_ptr<FrameGenerator> first = std::make_unique<FrameGenerator>();
    std::unique_ptr<DeviceEngine> engine;
    std::unique_ptr<SaverEngine> saver;
    std::unique_ptr<HrvEngine> hrv;
    std::unique_ptr<QMainWindow> window;
    MainWindow* main = nullptr;
};

// Shows the rig's window over its streaming device (at `size` when given) and waits for live
// samples.
void openOutageWindow(OutageRig& rig, const QString& data, ClassicDatabase& db, LogFile* mainLog,
                      int firstPacketWaitMs, const QSize& size = QSize(), AskUser* ask = nullptr,
                      DialogRunner* dialogs = nullptr)
{
    rig.link = data + QStringLiteral("ttyDEVICE");
    QVERIFY(QFile::link(rig.first->devicePath(), rig.link));
    rig.first->startStream(FrameGenerator::Stream());
    DeviceDescriptor descriptor;
    descriptor.comPort = rig.link;
    rig.engine = std::make_unique<DeviceEngine>(descriptor, nullptr, outageTiming(firstPacketWaitMs));
    rig.saver = std::make_unique<SaverEngine>(data + QStringLiteral("sessions/"));
    rig.hrv = std::make_unique<HrvEngine>(nullptr);
    ClassicWindowInputs inputs = liveWindowInputs(rig.engine.get(), rig.saver.get(), rig.hrv.get(), &db,
                                                  data + QStringLiteral("sessions/"), ask, dialogs);
    inputs.mainLog = mainLog;
    rig.window = createClassicMainWindow(inputs);
    rig.main = qobject_cast<MainWindow*>(rig.window.get());
    QVERIFY(rig.main);
    if (size.isValid())
        rig.window->resize(size);
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->isConnected() && rig.main->liveIntake()->channelData[0].size() > 10, 15000);
}

// Starts recording `session` on the rig's window and waits for its first rows.
void recordOutageSession(OutageRig& rig, int session)
{
    QVERIFY(rig.saver->openLegacySession(session));
    rig.main->state().sessionId = session;
    rig.main->state().sessionActive = true;
    QTRY_VERIFY_WITH_TIMEOUT(rig.saver->sessionReport().accepted_chart_records >= 60, 15000);
}

// Ends the rig's recording: no session, the chart closed.
void endOutageSession(OutageRig& rig)
{
    rig.main->state().sessionActive = false;
    rig.main->state().sessionId = -1;
    rig.saver->closeSession();
}

// A widget's place in its window (a window manager may still move the window itself as it
// settles).
QRect onScreen(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Lets every layout the last change asked for run.
void settleLayouts()
{
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Writing direction of the whole application, for a test's length.
struct ScopedDirection {
    explicit ScopedDirection(Qt::LayoutDirection direction) { qApp->setLayoutDirection(direction); }
    ~ScopedDirection() { qApp->setLayoutDirection(Qt::LeftToRight); }
};

// The window at `size` even where the screen is smaller (the offscreen one is 800x600): the
// tool bar and the charts are laid out as on a screen of that size.
void showAtSize(QMainWindow* window, const QSize& size)
{
    window->resize(size);
    QTRY_COMPARE(window->size(), size);
    // On an X server with a window manager, the window fits its zoom row to the screen once its
    // frame is known, as it does long before an examiner starts a session.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (!QTest::qWaitFor([window] { return window->frameGeometry().width() > window->width(); }, 15000))
            qInfo("no window manager frames the window");
        QTRY_VERIFY_WITH_TIMEOUT(
            [window] {
                auto* slider = window->findChild<QWidget*>(QStringLiteral("zoomScrollBar"));
                const int before = slider->x();
                QTest::qWait(200); // two ticks of the window's own timer
                return slider->x() == before;
            }(),
            15000);
    }
    settleLayouts();
}

// Examinee "Examinee"'s question set 1: `count` questions, each with a next-question delay of
// `delaySeconds`. False when a step failed.
bool addQuestionSet(ClassicDatabase& db, int count, int delaySeconds)
{
    if (!db.insertQuestionSet(QStringLiteral("Set")))
        return false;
    const int set = int(sqlite3_last_insert_rowid(db.handle()));
    for (int k = 0; k < count; ++k)
        if (!db.insertQuestion(QStringLiteral("Question %1").arg(k + 1), k % 2 == 0, QStringLiteral("yellow"),
                               k % 2 == 0 ? QStringLiteral("R") : QStringLiteral("I"), k + 1, delaySeconds)
            || !db.addQuestionToSet(set, int(sqlite3_last_insert_rowid(db.handle())), 1))
            return false;
    return true;
}

// Every control the examiner may click while a session records, where it stands now: whatever
// the tool bars hold (buttons, the line width, the prompt's room, their spacers), the zoom row and
// the question strip with Ask, Yes and No, the status bar and the countdown's room at its end.
// Hidden ones are left out.
QMap<QString, QRect> recordingControlPlaces(QMainWindow* window, MainWindowForm* ui)
{
    QMap<QString, QRect> places;
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        if (!bar->isVisible())
            continue;
        const QList<QAction*> actions = bar->actions();
        for (int k = 0; k < actions.size(); ++k) {
            QWidget* widget = bar->widgetForAction(actions[k]);
            if (widget && widget->isVisible())
                places.insert(QStringLiteral("%1 #%2 %3 (%4)")
                                  .arg(bar->objectName())
                                  .arg(k)
                                  .arg(actions[k]->objectName(), QLatin1String(widget->metaObject()->className())),
                              onScreen(widget));
        }
    }
    for (QWidget* widget : {static_cast<QWidget*>(ui->deviceModelComboBox), static_cast<QWidget*>(ui->zoomSpinBox),
                            static_cast<QWidget*>(ui->zoomScrollBar), static_cast<QWidget*>(ui->scrollQuestionsLeft),
                            static_cast<QWidget*>(ui->questionsView), static_cast<QWidget*>(ui->scrollQuestionsRight),
                            static_cast<QWidget*>(ui->askButton), static_cast<QWidget*>(ui->yesButton),
                            static_cast<QWidget*>(ui->noButton), static_cast<QWidget*>(window->statusBar()),
                            window->findChild<QWidget*>(QStringLiteral("nextQuestionPrompt"))})
        if (widget->isVisible())
            places.insert(widget->objectName(), onScreen(widget));
    return places;
}
}

// The window over a device that is lost during a recording and comes back: the warning while it is
// away, the outage kept at its chart row with its length, in the main log, and for the review.
class tst_MainWindowOutage : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // A migrated database in `data` with its sessions folder, one examinee and a question set of
    // one question, for a session started as the examiner starts it; false when a step failed.
    static bool officeWithQuestionSet(const QString& data)
    {
        const QString database = data + QStringLiteral("Kestrilon.db");
        if (!QDir().mkpath(data + QStringLiteral("sessions/")))
            return false;
        {
            LogFile migrationLog;
            MigrationRunner runner(database, &migrationLog);
            if (!runner.addStandardSources(data) || !runner.run().ok)
                return false;
        }
        ClassicDatabase db(database);
        if (!db.createTables() || !db.insertCustomer(QStringLiteral("Examinee"), QString())
            || !db.insertQuestion(QStringLiteral("Is it Monday?"), true, QStringLiteral("green"), QStringLiteral("R"), 1,
                                  0)
            || !db.insertQuestionSet(QStringLiteral("Outage set")))
            return false;
        const int question = sqliteShell(database, QStringLiteral("SELECT max(id) FROM questions")).toInt();
        const int set = sqliteShell(database, QStringLiteral("SELECT max(id) FROM questionsset")).toInt();
        return question >= 1 && set >= 1 && db.addQuestionToSet(set, question, 1);
    }

    // A kind 5 packet as the device engine hands it over, with its receipt, on the calling thread.
    static void deliverPacket(PackageNotify* listener, const HostReceipt& receipt)
    {
        DevicePacket packet;
        packet.setU16At(0, 2000);
        listener->notifyKind5Packet(packet, nullptr, &receipt);
    }

    // A migrated database in `data` with its sessions folder and one examinee's classic session:
    // the session's id, or 0 when a step failed.
    static int officeWithSession(const QString &data)
    {
        if (!QDir().mkpath(data + QStringLiteral("sessions/")))
            return 0;
        const QString database = data + QStringLiteral("Kestrilon.db");
        {
            LogFile migrationLog;
            MigrationRunner runner(database, &migrationLog);
            if (!runner.addStandardSources(data) || !runner.run().ok)
                return 0;
        }
        ClassicDatabase db(database);
        if (!db.createTables() || !db.insertCustomer(QStringLiteral("Examinee"), QString()))
            return 0;
        return std::max(0, db.insertSession(db.findCustomerByName(QStringLiteral("Examinee"))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QFile ini(m_dir.filePath(QStringLiteral("Kestrilon.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nDeviceModel=Arvo-2\n");
    }

    // Stop and Exit end a recording the same way: an outage still open when it ends is closed
    // with its length ("when its recording ended"), and a gap the last packets showed, too late
    // for the window's last tick, is stored under the session.
    void theEndOfARecordingClosesItsOutageAndKeepsItsLastGap_data()
    {
        QTest::addColumn<bool>("exit");
        QTest::newRow("Stop") << false;
        QTest::newRow("Exit") << true;
    }
    void theEndOfARecordingClosesItsOutageAndKeepsItsLastGap()
    {
        QFETCH(bool, exit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString database = data + QStringLiteral("Kestrilon.db");
        QVERIFY(officeWithQuestionSet(data));
        ClassicDatabase db(database);
        LogFile mainLog;
        QVERIFY(mainLog.open(data + QStringLiteral("MainLog.log")));
        DialogsOutage dialogs;
        NotingAsk ask;
        OutageRig rig;
        openOutageWindow(rig, data, db, &mainLog, 3000, QSize(), &ask, &dialogs);
        if (QTest::currentTestFailed())
            return;
        rig.main->form()->actionStart_New_Session->trigger();
        QVERIFY2(rig.main->state().sessionActive, qPrintable(ask.said.join(QLatin1Char('|'))));
        const int session = rig.main->state().sessionId;
        QVERIFY(session >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.saver->sessionReport().accepted_chart_records >= 60, 15000);

        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        const qint64 lostAt = qint64(rig.saver->sessionReport().accepted_chart_records);
        QTRY_COMPARE_WITH_TIMEOUT(sqliteShell(database, QStringLiteral("SELECT chart_row, ifnull(duration_ms, 'NULL') "
                                                                   "FROM session_device_outage WHERE session_id=%1")
                                                          .arg(session)),
                                  QStringLiteral("%1|NULL").arg(lostAt), 30000);
        // The device's line back for one frame of a new run, right before the end: no tick
        // of the window comes between.
        HostReceipt back;
        back.origin = HostReceipt::Decoded;
        back.runGeneration = quint64(1) << 40;
        back.hostTicks = MonotonicClock::ticks();
        deliverPacket(rig.main->liveIntake(), back);
        QCOMPARE(qint64(rig.saver->sessionReport().accepted_chart_records), lostAt + 1);
        if (exit)
            QVERIFY(rig.main->close());
        else
            rig.main->form()->actionStop->trigger();
        QVERIFY(!rig.main->state().sessionActive);

        QTRY_VERIFY_WITH_TIMEOUT(sqliteShell(database, QStringLiteral("SELECT ifnull(duration_ms, 'NULL') FROM "
                                                                  "session_device_outage WHERE session_id=%1")
                                                     .arg(session))
                                     != QLatin1String("NULL"),
                                 30000);
        const QString duration = sqliteShell(
            database, QStringLiteral("SELECT duration_ms FROM session_device_outage WHERE session_id=%1").arg(session));
        bool numeric = false;
        QVERIFY2(duration.toLongLong(&numeric) >= 0 && numeric, qPrintable(duration));
        QTRY_COMPARE_WITH_TIMEOUT(
            sqliteShell(database, QStringLiteral("SELECT session_id, chart_row, cause FROM session_recording_gap")),
            QStringLiteral("%1|%2|2").arg(session).arg(lostAt), 30000);
        QVERIFY(rig.main->questionMarks()->markWriter()->drain());
        QCOMPARE(sqliteShell(database, QStringLiteral("SELECT count(*) FROM session_recording_gap")), QStringLiteral("1"));
        QVERIFY(logLines(data + QStringLiteral("MainLog.log"))
                    .contains(QStringLiteral("Device outage of session %1 at chart row %2 lasted %3 ms when its "
                                             "recording ended")
                                  .arg(session)
                                  .arg(lostAt)
                                  .arg(duration)));
        rig.window.reset();
        rig.engine->stop();
        mainLog.close();
    }

    // A packet in flight across Stop (its thread held where a preemption would) shows a gap after
    // the recording ended. The gap is the stopped session's: opening another session in Review
    // stores nothing, and the review shows no gap of another session.
    void reviewStoresNoGapOfTheSessionStoppedBefore()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString sessions = data + QStringLiteral("sessions/");
        const QString database = data + QStringLiteral("Kestrilon.db");
        const int reviewed = officeWithSession(data);
        QVERIFY(reviewed >= 1);
        ClassicDatabase db(database);
        const int stopped = db.insertSession(db.findCustomerByName(QStringLiteral("Examinee")));
        QVERIFY(stopped > reviewed);
        HoldingSaver saver(sessions);
        NotingAsk ask;
        DialogsOutage dialogs;
        std::unique_ptr<QMainWindow> window =
            createClassicMainWindow(liveWindowInputs(nullptr, &saver, nullptr, &db, sessions, &ask, &dialogs));
        auto* main = qobject_cast<MainWindow*>(window.get());
        QVERIFY(main);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        MarkWriter* writer = main->questionMarks()->markWriter();
        QVERIFY(writer);

        // 20 packets of a steady line from `counter` on, as the device thread hands them over.
        std::uint64_t ticks = MonotonicClock::ticks();
        const auto record = [&](int session) {
            QVERIFY(saver.openLegacySession(session));
            QVERIFY(writer->openSession(session));
            main->state().sessionId = session;
            main->state().sessionActive = true;
            for (int i = 0; i < 20; ++i, ticks += 16666667ULL) {
                HostReceipt r;
                r.origin = HostReceipt::Decoded;
                r.runGeneration = 1;
                r.hostTicks = ticks;
                r.deltaAvailable = 1;
                r.counterDelta = 1;
                r.continuitySeen = i > 0 ? 1 : 0;
                deliverPacket(main->liveIntake(), r);
            }
            QTRY_VERIFY(main->liveIntake()->channelData[0].size() >= 20);
        };
        record(reviewed);
        if (QTest::currentTestFailed())
            return;
        main->form()->actionStop->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(writer->waiting(), 0, 30000);

        record(stopped);
        if (QTest::currentTestFailed())
            return;
        // The device's line drops 20 frames; the packet after them is taken in by the recorder,
        // and its thread held before the gap is noted.
        saver.arm(false);
        HostReceipt jump;
        jump.origin = HostReceipt::Decoded;
        jump.runGeneration = 1;
        jump.hostTicks = ticks + 20 * 16666667ULL;
        jump.deltaAvailable = 1;
        jump.counterDelta = 21;
        jump.continuitySeen = 1;
        std::thread device([&] { deliverPacket(main->liveIntake(), jump); });
        const auto joined = qScopeGuard([&] {
            saver.release();
            if (device.joinable())
                device.join();
        });
        QVERIFY(saver.waitHeld());
        main->form()->actionStop->trigger();
        QVERIFY(!main->state().sessionActive);
        saver.release();
        device.join();

        QString error;
        QVERIFY2(main->openReview(reviewed, &error), qPrintable(error));
        QVERIFY(main->recordingGaps().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            sqliteShell(database, QStringLiteral("SELECT session_id, chart_row, frames_lost, lost_ms, cause FROM "
                                                 "session_recording_gap")),
            QStringLiteral("%1|20|20|333|1").arg(stopped), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(writer->waiting(), 0, 30000);
        QCOMPARE(sqliteShell(database, QStringLiteral("SELECT count(*) FROM session_recording_gap")), QStringLiteral("1"));
        // Reopened, the review still shows the reviewed session's gaps only.
        QVERIFY2(main->openReview(reviewed, &error), qPrintable(error));
        QVERIFY(main->recordingGaps().isEmpty());
        window.reset();
    }

    void deviceLostDuringARecording()
    {
        constexpr quint16 staleBvp = 1111;
        const QString data = m_dir.path() + QLatin1Char('/');
        const QString sessions = data + QStringLiteral("sessions/");
        const QString database = data + QStringLiteral("Kestrilon.db");
        const int session = officeWithSession(data);
        QVERIFY(session >= 1);
        ClassicDatabase db(database);
        LogFile mainLog;
        QVERIFY(mainLog.open(data + QStringLiteral("MainLog.log")));

        // The device behind a path that a returning device takes over.
        OutageRig rig;
        openOutageWindow(rig, data, db, &mainLog, 3000, QSize(1400, 800));
        if (QTest::currentTestFailed())
            return;
        recordOutageSession(rig, session);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!rig.main->deviceOutageWarningShown());

        // Lost: the warning shows, the row is kept at once.
        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        const qint64 lostAt = qint64(rig.saver->sessionReport().accepted_chart_records);
        auto* warning = rig.window->findChild<QLabel*>(QStringLiteral("deviceOutageWarning"));
        QVERIFY(warning);
        QVERIFY2(warning->text().startsWith(QStringLiteral("RECORDING WITHOUT THE DEVICE")), qPrintable(warning->text()));
        QVERIFY(warning->isVisible());
        QTest::qWait(1200);
        saveScreenshot(rig.window.get(), QStringLiteral("device-outage-warning"));
        // Stored by the session's writer, off the window's thread.
        QTRY_COMPARE(sqliteShell(database, QStringLiteral("SELECT session_id, chart_row, ifnull(duration_ms, 'NULL') "
                                                      "FROM session_device_outage")),
                     QStringLiteral("%1|%2|NULL").arg(session).arg(lostAt));
        QCOMPARE(rig.main->deviceOutages().size(), 1);

        // Back on the same path: the warning goes, the length is kept and logged. The device had
        // been sending before the program reconnected; none of those frames may become a row. Later
        // its line drops 20 frames at once.
        FrameGenerator second;
        QByteArray stale;
        for (int i = 0; i < 40; ++i)
            stale += FrameGenerator::frame(5, 0x1234,
                                           FrameGenerator::withBvp(FrameGenerator::payload(5, std::uint8_t(i), 3), staleBvp));
        QVERIFY(second.write(stale));
        QVERIFY(QFile::remove(rig.link));
        QVERIFY(QFile::link(second.devicePath(), rig.link));
        FrameGenerator::Stream live;
        live.firstCounter = 100;
        live.gapEvery = 90;
        live.gapSize = 20;
        second.startStream(live);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.main->deviceOutageWarningShown(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(qint64(rig.saver->sessionReport().accepted_chart_records) > lostAt + 200, 15000);
        QTRY_VERIFY(!sqliteShell(database, QStringLiteral("SELECT duration_ms FROM session_device_outage")).isEmpty());
        const QString stored = sqliteShell(database, QStringLiteral("SELECT chart_row, duration_ms FROM session_device_outage"));
        const QStringList cells = stored.split(QLatin1Char('|'));
        QCOMPARE(cells.size(), 2);
        QCOMPARE(cells[0].toLongLong(), lostAt);
        QVERIFY2(cells[1].toLongLong() >= 1000, qPrintable(stored));
        QCOMPARE(rig.main->deviceOutages().first().durationMs, cells[1].toLongLong());
        // The reconnection is timed by its two rows' host clocks: the device stayed away at least
        // through the wait above.
        QTRY_VERIFY(rig.main->recordingGaps().size() >= 2);
        QTRY_VERIFY(sqliteShell(database, QStringLiteral("SELECT count(*) FROM session_recording_gap WHERE session_id=%1")
                                              .arg(session))
                        .toInt()
                    >= 2);
        const QStringList gaps =
            sqliteShell(database, QStringLiteral("SELECT chart_row, frames_lost, lost_ms, cause FROM session_recording_gap "
                                                 "WHERE session_id=%1 ORDER BY id")
                                      .arg(session))
                .split(QLatin1Char('\n'));
        QVERIFY2(gaps.size() >= 2, qPrintable(gaps.join(QLatin1Char(';'))));
        const QStringList reconnection = gaps[0].split(QLatin1Char('|'));
        QCOMPARE(reconnection.value(0).toLongLong(), lostAt);
        QCOMPARE(reconnection.value(3), QStringLiteral("2"));
        QVERIFY2(reconnection.value(2).toLongLong() >= 1200, qPrintable(gaps[0]));
        for (int g = 1; g < gaps.size(); ++g) {
            const QStringList jump = gaps[g].split(QLatin1Char('|'));
            QVERIFY2(jump.value(0).toLongLong() > lostAt && jump.value(1) == QLatin1String("20")
                         && jump.value(2) == QLatin1String("333") && jump.value(3) == QLatin1String("1"),
                     qPrintable(gaps[g]));
        }
        const QStringList lines = logLines(data + QStringLiteral("MainLog.log"));
        QVERIFY(lines.size() >= 4);
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{QStringLiteral("Device lost during the recording of session %1 at chart row %2")
                                  .arg(session)
                                  .arg(lostAt),
                              QStringLiteral("Device outage of session %1 at chart row %2 lasted %3 ms")
                                  .arg(session)
                                  .arg(lostAt)
                                  .arg(cells[1]),
                              QStringLiteral("Device reconnected in session %1 at chart row %2: %3 frames, %4 ms lost")
                                  .arg(session)
                                  .arg(lostAt)
                                  .arg(reconnection.value(1), reconnection.value(2))}));
        QVERIFY2(lines[3].startsWith(QStringLiteral("Device frame counter jumped in session %1 at chart row ").arg(session))
                     && lines[3].endsWith(QStringLiteral(": 20 frames, 333 ms lost")),
                 qPrintable(lines[3]));

        endOutageSession(rig);
        QTRY_VERIFY(rig.main->deviceOutages().isEmpty());
        second.stopStream();

        // No row of the chart holds a frame the device sent before the reconnection.
        QFile chart(sessions + QString::number(session));
        QVERIFY(chart.open(QIODevice::ReadOnly));
        const QByteArray rows = chart.readAll();
        QVERIFY(rows.size() / 26 > lostAt + 200);
        for (int r = 0; r < rows.size() / 26; ++r)
            QVERIFY2(qFromLittleEndian<quint16>(rows.constData() + 26 * r) != staleBvp, qPrintable(QString::number(r)));

        // The review of the session finds its outage, once the writer has stored what it holds.
        QVERIFY(rig.main->questionMarks()->markWriter()->drain());
        QString error;
        QVERIFY2(rig.main->openReview(session, &error), qPrintable(error));
        QTRY_COMPARE(rig.main->deviceOutages().size(), 1);
        QCOMPARE(rig.main->deviceOutages().first().chartRow, lostAt);
        // The line went on dropping frames after the rows above were read, and the window stores
        // a recording's gaps as it goes: the review finds every gap stored, the reconnection first.
        const QStringList storedGaps =
            sqliteShell(database, QStringLiteral("SELECT chart_row, frames_lost, lost_ms, cause FROM session_recording_gap "
                                                 "WHERE session_id=%1 ORDER BY id")
                                      .arg(session))
                .split(QLatin1Char('\n'));
        QVERIFY2(storedGaps.size() >= gaps.size() && storedGaps.mid(0, gaps.size()) == gaps,
                 qPrintable(storedGaps.join(QLatin1Char(';'))));
        QCOMPARE(rig.main->recordingGaps().size(), storedGaps.size());
        QCOMPARE(rig.main->recordingGaps().first().chartRow, lostAt);
        for (int g = 0; g < storedGaps.size(); ++g)
            QCOMPARE(rig.main->recordingGaps().at(g).chartRow, storedGaps[g].section(QLatin1Char('|'), 0, 0).toLongLong());
        saveScreenshot(rig.window.get(), QStringLiteral("device-outage-review"));
        rig.window.reset();
        rig.engine->stop();
        mainLog.close();
    }

    // Another program holds the database's write lock (BEGIN IMMEDIATE on a connection of its
    // own) while the device is lost and comes back: the window's own connection runs no
    // statement for it, and once the lock goes the outage (with its length) and the reconnection
    // gap are stored at the chart row where the device was lost, so that the review and the
    // exports count the time the gap took.
    void outageDuringAnotherProgramsLockIsKept()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString sessions = data + QStringLiteral("sessions/");
        const QString database = data + QStringLiteral("Kestrilon.db");
        const int session = officeWithSession(data);
        QVERIFY(session >= 1);
        CountingOutageDatabase db(database);
        LogFile mainLog;
        QVERIFY(mainLog.open(data + QStringLiteral("MainLog.log")));

        OutageRig rig;
        openOutageWindow(rig, data, db, &mainLog, 3000);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rig.saver->openLegacySession(session));
        QVERIFY(rig.main->questionMarks()->markWriter());
        QVERIFY(rig.main->questionMarks()->markWriter()->openSession(session));
        rig.main->state().sessionId = session;
        rig.main->state().sessionActive = true;
        QTRY_VERIFY_WITH_TIMEOUT(rig.saver->sessionReport().accepted_chart_records >= 60, 15000);

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(database).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        db.retries = 0;

        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        const qint64 lostAt = qint64(rig.saver->sessionReport().accepted_chart_records);
        FrameGenerator second;
        QVERIFY(QFile::remove(rig.link));
        QVERIFY(QFile::link(second.devicePath(), rig.link));
        second.startStream(FrameGenerator::Stream());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.main->deviceOutageWarningShown(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(qint64(rig.saver->sessionReport().accepted_chart_records) > lostAt + 120, 15000);
        QTRY_VERIFY(!rig.main->recordingGaps().isEmpty());
        QCOMPARE(rig.main->deviceOutages().size(), 1);
        const qint64 duration = rig.main->deviceOutages().first().durationMs;
        QVERIFY(duration >= 0);
        // Held back by the lock, kept in the session's pending file meanwhile.
        QCOMPARE(sqliteShell(database, QStringLiteral("SELECT count(*) FROM session_device_outage")), QStringLiteral("0"));
        QVERIFY(QFileInfo::exists(sessions + QStringLiteral("marks-%1.pending").arg(session)));
        QCOMPARE(db.retries, 0);

        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        rig.main->questionMarks()->markWriter()->retryNow();
        QTRY_COMPARE_WITH_TIMEOUT(
            sqliteShell(database, QStringLiteral("SELECT session_id||'|'||chart_row||'|'||ifnull(duration_ms, 'NULL') "
                                                 "FROM session_device_outage")),
            QStringLiteral("%1|%2|%3").arg(session).arg(lostAt).arg(duration), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            sqliteShell(database, QStringLiteral("SELECT chart_row||'|'||cause FROM session_recording_gap WHERE "
                                                 "session_id=%1 ORDER BY id LIMIT 1")
                                      .arg(session))
                == QStringLiteral("%1|2").arg(lostAt),
            30000);
        QCOMPARE(db.retries, 0);

        endOutageSession(rig);
        second.stopStream();
        rig.window.reset();
        rig.engine->stop();
        mainLog.close();
    }

    // A classic session started and stopped on the window while another program holds the
    // database's write lock from before the device is lost until after it came back: the export
    // of the session's review counts the time the gap took. The row after the gap is stamped the
    // stored gap's length after the row before it, and the last row at Stop's time.
    void exportTimesFollowTheClockAcrossAGapDuringAnotherProgramsLock()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString sessions = data + QStringLiteral("sessions/");
        const QString database = data + QStringLiteral("Kestrilon.db");
        QVERIFY(QDir().mkpath(sessions));
        {
            LogFile migrationLog;
            MigrationRunner runner(database, &migrationLog);
            QVERIFY(runner.addStandardSources(data));
            QVERIFY(runner.run().ok);
        }
        ClassicDatabase db(database);
        QVERIFY(db.createTables());
        QVERIFY(db.insertCustomer(QStringLiteral("Examinee"), QString()));
        QVERIFY(db.insertQuestion(QStringLiteral("Is it Monday?"), true, QStringLiteral("green"), QStringLiteral("R"),
                                  1, 0));
        const int question = sqliteShell(database, QStringLiteral("SELECT max(id) FROM questions")).toInt();
        QVERIFY(db.insertQuestionSet(QStringLiteral("Outage set")));
        const int set = sqliteShell(database, QStringLiteral("SELECT max(id) FROM questionsset")).toInt();
        QVERIFY(question >= 1 && set >= 1);
        QVERIFY(db.addQuestionToSet(set, question, 1));
        LogFile mainLog;
        QVERIFY(mainLog.open(data + QStringLiteral("MainLog.log")));

        DialogsOutage dialogs;
        NotingAsk ask;
        OutageRig rig;
        openOutageWindow(rig, data, db, &mainLog, 3000, QSize(), &ask, &dialogs);
        if (QTest::currentTestFailed())
            return;

        rig.main->form()->actionStart_New_Session->trigger();
        QVERIFY2(rig.main->state().sessionActive, qPrintable(ask.said.join(QLatin1Char('|'))));
        const int session = rig.main->state().sessionId;
        QVERIFY(session >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.saver->sessionReport().accepted_chart_records >= 120, 15000);

        OtherProgramsLock lock(database);
        QVERIFY(lock.held());
        // Away at least this long: its gap can be no shorter, less the reading of its last frame.
        constexpr qint64 awayMs = 6000;
        rig.first->stopStream();
        QElapsedTimer away;
        away.start();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        const qint64 lostAt = qint64(rig.saver->sessionReport().accepted_chart_records);
        QTest::qWait(int(std::max<qint64>(0, awayMs - away.elapsed())));
        FrameGenerator second;
        QVERIFY(QFile::remove(rig.link));
        QVERIFY(QFile::link(second.devicePath(), rig.link));
        second.startStream(FrameGenerator::Stream());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.main->deviceOutageWarningShown(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(qint64(rig.saver->sessionReport().accepted_chart_records) > lostAt + 60, 15000);
        // Held back while the lock holds.
        QCOMPARE(sqliteShell(database, QStringLiteral("SELECT count(*) FROM session_recording_gap")),
                 QStringLiteral("0"));
        QVERIFY(lock.release());

        const qint64 resumed = qint64(rig.saver->sessionReport().accepted_chart_records);
        QTRY_VERIFY_WITH_TIMEOUT(qint64(rig.saver->sessionReport().accepted_chart_records) > resumed + 60, 15000);
        const qint64 stopMs = QDateTime::currentMSecsSinceEpoch();
        rig.main->form()->actionStop->trigger();
        QVERIFY(!rig.main->state().sessionActive);
        QTRY_COMPARE_WITH_TIMEOUT(rig.main->questionMarks()->markWriter()->waiting(), 0, 30000);

        QString error;
        QVERIFY2(rig.main->openReview(session, &error), qPrintable(error));
        rig.main->form()->actionExport->trigger();
        QCOMPARE(dialogs.seen, (QStringList{QStringLiteral("StartSession"), QStringLiteral("Export")}));
        QVERIFY2(ask.said.isEmpty(), qPrintable(ask.said.join(QLatin1Char('|'))));
        QCOMPARE(rig.main->statusBar()->currentMessage(), QStringLiteral("Export process is finished."));
        const QString folder = SessionCsvExport::defaultFolder(m_dir.path() + QLatin1Char('/'));
        QFile csv(SessionCsvExport::filePaths(folder, rig.main->state().sessionLabel).signalsFile);
        QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(csv.fileName()));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        const qint64 rows = QFileInfo(sessions + QString::number(session)).size() / 26;
        // A header, a row a chart row, and nothing after the last CR LF.
        QCOMPARE(qint64(lines.size()), rows + 2);
        QVERIFY(lostAt >= 1 && lostAt < rows);
        const auto timeOfRow = [&lines](qint64 row) {
            return exportedTimeMs(QString::fromUtf8(lines[int(row) + 1].split(',').value(0)));
        };
        const qint64 before = timeOfRow(lostAt - 1);
        const qint64 after = timeOfRow(lostAt);
        const qint64 last = timeOfRow(rows - 1);
        QVERIFY(before > 0 && after > 0 && last > 0);
        const QString times = QStringLiteral("row %1 at %2, row %3 at %4, last row at %5, Stop at %6")
                                  .arg(lostAt - 1)
                                  .arg(before)
                                  .arg(lostAt)
                                  .arg(after)
                                  .arg(last)
                                  .arg(stopMs);
        QVERIFY2(after - before >= awayMs - 1000, qPrintable(times));
        // Within a second of Stop, past the session's start stamped in whole seconds.
        QVERIFY2(last >= stopMs - 2000 && last <= stopMs + 1000, qPrintable(times));
        // The step is the reconnection's stored length, plus one row.
        const qint64 lostMs = sqliteShell(database, QStringLiteral("SELECT lost_ms FROM session_recording_gap WHERE "
                                                                   "session_id=%1 AND cause=2 AND chart_row=%2")
                                                        .arg(session)
                                                        .arg(lostAt))
                                  .toLongLong();
        QVERIFY2(after - before >= lostMs + 16 && after - before <= lostMs + 17,
                 qPrintable(times + QStringLiteral(", %1 ms lost").arg(lostMs)));

        rig.window.reset();
        second.stopStream();
        rig.engine->stop();
        mainLog.close();
    }

    // The warning of a lost device takes room that is always there: no control the examiner may
    // click moves when it shows, and Yes is still under the pointer where it was.
    void theOutageWarningMovesNoControl()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString database = data + QStringLiteral("Kestrilon.db");
        const int session = officeWithSession(data);
        QVERIFY(session >= 1);
        ClassicDatabase db(database);
        QVERIFY(db.insertQuestion(QStringLiteral("Outage question"), true, QStringLiteral("yellow"),
                                  QStringLiteral("R"), 1, 0));
        QVector<int> ids;
        {
            QStringList texts, colors, types;
            QVector<bool> badflags;
            QVector<int> sns, timernexts;
            const auto keepAll = [](int, const QString &, const QString &) { return true; };
            QVERIFY(db.questionsMatching(keepAll, ids, texts, badflags, colors, types, sns, timernexts));
        }
        QVERIFY(!ids.isEmpty());

        OutageRig rig;
        openOutageWindow(rig, data, db, nullptr, 3000, QSize(1024, 768));
        if (QTest::currentTestFailed())
            return;
        showAtSize(rig.window.get(), QSize(1024, 768));
        recordOutageSession(rig, session);
        if (QTest::currentTestFailed())
            return;
        rig.main->showRecordingUi();
        QuestionMarks* marks = rig.main->questionMarks();
        QVERIFY(marks);
        marks->load(ids);
        MainWindowForm* ui = rig.main->form();
        // A question asked: Yes and No wait for the answer.
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY(ui->yesButton->isVisible());
        const auto settle = [] {
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        };
        settle();
        QList<QWidget*> controls;
        for (QWidget* widget : rig.window->findChildren<QWidget*>())
            if (widget->isVisible() && widget->focusPolicy() != Qt::NoFocus
                && (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
                    || qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractScrollArea*>(widget)))
                controls << widget;
        QVERIFY(controls.contains(ui->yesButton));
        QVERIFY(controls.contains(ui->noButton));
        const auto globalRect = [](const QWidget* widget) {
            return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        };
        QVector<QRect> before;
        for (const QWidget* control : controls)
            before << globalRect(control);
        const QPoint yesCentre = rig.window->mapFromGlobal(globalRect(ui->yesButton).center());

        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        auto* bar = rig.window->findChild<QWidget*>(QStringLiteral("deviceOutageBar"));
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        auto* warning = rig.window->findChild<QLabel*>(QStringLiteral("deviceOutageWarning"));
        QVERIFY(warning);
        QVERIFY(warning->isVisible());
        settle();
        for (int k = 0; k < controls.size(); ++k) {
            const QRect now = globalRect(controls[k]);
            QVERIFY2(now == before[k],
                     qPrintable(QStringLiteral("%1 (%2) moved from %3,%4 %5x%6 to %7,%8 %9x%10")
                                    .arg(controls[k]->objectName(), QLatin1String(controls[k]->metaObject()->className()))
                                    .arg(before[k].x()).arg(before[k].y()).arg(before[k].width()).arg(before[k].height())
                                    .arg(now.x()).arg(now.y()).arg(now.width()).arg(now.height())));
            if (controls[k] != ui->mainGraphics)
                QVERIFY2(!globalRect(bar).intersects(before[k]), qPrintable(controls[k]->objectName()));
        }
        QCOMPARE(rig.window->childAt(yesCentre), static_cast<QWidget*>(ui->yesButton));
        // The warning is read whole over the main chart.
        QVERIFY(globalRect(ui->mainGraphics).contains(globalRect(bar)));
        auto* scroll = bar->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY2(scroll->viewport()->height() >= warning->heightForWidth(scroll->viewport()->width()),
                 qPrintable(QStringLiteral("%1 high, %2 wanted")
                                .arg(scroll->viewport()->height())
                                .arg(warning->heightForWidth(scroll->viewport()->width()))));

        endOutageSession(rig);
        rig.window.reset();
        rig.engine->stop();
    }

    // While the device is away nothing is recorded: a question asked or answered then would be
    // placed at the gap's row, as if asked when the device came back. Every mark is refused with
    // the row where the device was lost (an ask already under way loses its onset), said in the
    // status bar and in the notice that stays, and logged; nothing is stored at the gap's row. Once
    // the device is back the question is asked again and lands after the gap.
    void marksAreRefusedWhileTheDeviceIsAway()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString database = data + QStringLiteral("Kestrilon.db");
        const int session = officeWithSession(data);
        QVERIFY(session >= 1);
        ClassicDatabase db(database);
        for (int k = 1; k <= 3; ++k)
            QVERIFY(db.insertQuestion(QStringLiteral("Outage question %1").arg(k), true, QStringLiteral("yellow"),
                                      QStringLiteral("R"), k, 0));
        QVector<int> ids;
        {
            QStringList texts, colors, types;
            QVector<bool> badflags;
            QVector<int> sns, timernexts;
            const auto keepAll = [](int, const QString &, const QString &) { return true; };
            QVERIFY(db.questionsMatching(keepAll, ids, texts, badflags, colors, types, sns, timernexts));
            QVector<int> ours;
            for (int k = 0; k < ids.size(); ++k)
                if (texts[k].startsWith(QStringLiteral("Outage question ")))
                    ours << ids[k];
            std::sort(ours.begin(), ours.end()); // in the order they were added
            ids = ours;
        }
        QCOMPARE(ids.size(), 3);
        LogFile mainLog;
        QVERIFY(mainLog.open(data + QStringLiteral("MainLog.log")));

        OutageRig rig;
        openOutageWindow(rig, data, db, &mainLog, 3000, QSize(1400, 800));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rig.saver->openLegacySession(session));
        rig.main->state().sessionId = session;
        rig.main->state().sessionActive = true;
        QuestionMarks* marks = rig.main->questionMarks();
        QVERIFY(marks);
        marks->load(ids);
        QTRY_VERIFY_WITH_TIMEOUT(rig.saver->sessionReport().accepted_chart_records >= 60, 15000);
        const auto sample = [&] { return rig.main->liveIntake()->channelData[0].size(); };

        // Question 1 with the device there; question 2's ask button goes down.
        rig.main->recordQuestionOnset();
        rig.main->recordQuestionAsked();
        rig.main->markAnswerYes(false);
        QCOMPARE(marks->answerMarks().size(), 1);
        rig.main->recordQuestionOnset();
        QCOMPARE(marks->questionMarks().size(), 2);
        // A mark takes the row the next sample fills: the device sends a few more before it goes,
        // so that question 1's rows lie before the gap on a slow machine too.
        const int markedAt = sample();
        QTRY_VERIFY_WITH_TIMEOUT(sample() > markedAt + 3, 15000);

        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        QCOMPARE(rig.main->deviceOutages().size(), 1);
        const qint64 lostAt = rig.main->deviceOutages().first().chartRow;
        const int samplesAtLoss = sample();
        const QString refusal = QuestionMarks::deviceAwayText(lostAt);
        QVERIFY(refusal.contains(QString::number(lostAt)));

        // Released in the outage: not asked, its onset gone.
        rig.main->recordQuestionAsked();
        QCOMPARE(rig.main->statusBar()->currentMessage(), refusal);
        QCOMPARE(marks->questionMarks().size(), 1);
        QVERIFY(!marks->questionPending());
        // Asked and answered in the outage: nothing taken.
        rig.main->recordQuestionOnset();
        rig.main->recordQuestionAsked();
        rig.main->markAnswerYes(false);
        rig.main->markAnswerNo(false);
        QCOMPARE(rig.main->statusBar()->currentMessage(), refusal);
        QCOMPARE(marks->questionMarks().size(), 1);
        QCOMPARE(marks->answerMarks().size(), 1);
        QVERIFY(marks->entries()[1].current);
        QVERIFY(!marks->entries()[1].answered);
        auto* notice = rig.main->findChild<QWidget*>(QStringLiteral("markRefusal"));
        QVERIFY(notice);
        QVERIFY(notice->isVisible());
        auto* noticeText = notice->findChild<QLabel*>(QStringLiteral("markRefusalText"));
        QVERIFY(noticeText);
        QVERIFY(noticeText->text().startsWith(refusal));
        QCOMPARE(sample(), samplesAtLoss);

        // Back: question 2 asked again lands after the gap.
        FrameGenerator second;
        QVERIFY(QFile::remove(rig.link));
        QVERIFY(QFile::link(second.devicePath(), rig.link));
        second.startStream(FrameGenerator::Stream());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.main->deviceOutageWarningShown(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(sample() > samplesAtLoss + 5, 15000);
        rig.main->recordQuestionOnset();
        rig.main->recordQuestionAsked();
        rig.main->markAnswerNo(false);
        QCOMPARE(marks->questionMarks().size(), 2);
        QCOMPARE(marks->answerMarks().size(), 2);
        QVERIFY(marks->answerMarks()[1].sample > samplesAtLoss);
        QVERIFY(marks->entries()[1].answered);

        // Stored: two asks and two answers, none at the gap's row.
        const QString asks = QStringLiteral("SELECT group_concat(question||'@'||(time > %1)||(time = %1), ',') FROM "
                                            "(SELECT * FROM sessionquestions WHERE sessionID=%2 ORDER BY rowid)")
                                 .arg(samplesAtLoss)
                                 .arg(session);
        const QString answers = QStringLiteral("SELECT group_concat(question||'@'||answer||(time > %1)||(time = %1), "
                                               "',') FROM (SELECT * FROM sessionanswers WHERE sessionID=%2 ORDER BY "
                                               "rowid)")
                                    .arg(samplesAtLoss)
                                    .arg(session);
        QTRY_COMPARE_WITH_TIMEOUT(sqliteShell(database, asks), QStringLiteral("%1@00,%2@10").arg(ids[0]).arg(ids[1]),
                                  30000);
        QTRY_COMPARE_WITH_TIMEOUT(sqliteShell(database, answers),
                                  QStringLiteral("%1@100,%2@010").arg(ids[0]).arg(ids[1]), 30000);

        // Every refusal is in the main log with the row.
        const QStringList refused = logLines(data + QStringLiteral("MainLog.log")).filter(QStringLiteral("Mark refused"));
        // The release, the second onset and both answers (the release after a refused onset has
        // nothing left to refuse).
        QCOMPARE(refused.size(), 4);
        for (const QString& line : refused)
            QCOMPARE(line, QStringLiteral("Mark refused in session %1: ").arg(session) + refusal);

        endOutageSession(rig);
        second.stopStream();
        rig.window.reset();
        rig.engine->stop();
        mainLog.close();
    }

    // The simulator of a recording is killed and another device starts behind the same port name:
    // the window says which device answered, and none of its frames becomes a row of the session.
    // A device of another kind with the session's serial is another device.
    void anotherDeviceBehindThePortIsNotRecorded_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("serial");
        QTest::addColumn<QString>("said");
        QTest::newRow("other serial") << 5 << 7 << QStringLiteral("Another device (serial 7) answered on %1; it is not recorded.");
        QTest::newRow("other kind, same serial")
            << 4 << 0x1234
            << QStringLiteral("Another device (Tarnovelle Classic II, serial 4660) answered on %1; it is not recorded.");
    }

    void anotherDeviceBehindThePortIsNotRecorded()
    {
        QFETCH(int, kind);
        QFETCH(int, serial);
        QFETCH(QString, said);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        const QString sessions = data + QStringLiteral("sessions/");
        const QString database = data + QStringLiteral("Kestrilon.db");
        const int session = officeWithSession(data);
        QVERIFY(session >= 1);
        ClassicDatabase db(database);

        OutageRig rig;
        openOutageWindow(rig, data, db, nullptr, 1500);
        if (QTest::currentTestFailed())
            return;
        recordOutageSession(rig, session);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(rig.engine->sessionDevice().serialNumberText, QStringLiteral("4660"));
        QCOMPARE(rig.engine->sessionDevice().kind, 5);

        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        const qint64 lostAt = qint64(rig.saver->sessionReport().accepted_chart_records);
        FrameGenerator other;
        QVERIFY(QFile::remove(rig.link));
        QVERIFY(QFile::link(other.devicePath(), rig.link));
        FrameGenerator::Stream stream;
        stream.kind = std::uint8_t(kind);
        stream.serial = std::uint16_t(serial);
        other.startStream(stream);
        auto* warning = rig.window->findChild<QLabel*>(QStringLiteral("deviceOutageWarning"));
        QVERIFY(warning);
        said = said.arg(rig.link);
        QTRY_VERIFY_WITH_TIMEOUT(warning->text().contains(said), 30000);
        if (kind == 5)
            saveScreenshot(rig.window.get(), QStringLiteral("another-device-answered"));
        // Several more attempts meet the other device; the recording stays without its device.
        const int attempts = rig.engine->connectionAttempts();
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->connectionAttempts() >= attempts + 3, 30000);
        QVERIFY(rig.main->deviceOutageWarningShown());
        QCOMPARE(qint64(rig.saver->sessionReport().accepted_chart_records), lostAt);
        QTRY_COMPARE(sqliteShell(database, QStringLiteral("SELECT count(*) FROM session_device_outage WHERE duration_ms IS NULL")),
                     QStringLiteral("1"));
        other.stopStream();

        // Outside a recording the engine holds to no device.
        endOutageSession(rig);
        QTRY_VERIFY(rig.engine->sessionDevice().isEmpty());
        QFile chart(sessions + QString::number(session));
        QVERIFY(chart.open(QIODevice::ReadOnly));
        QCOMPARE(chart.size() / 26, lostAt);
        rig.window.reset();
        rig.engine->stop();
    }

    // While a session records, no control the examiner may click moves, from Start to Stop: not
    // when the next-question countdown comes, counts, blinks at zero and goes, not when Pause
    // becomes Resume and back, not when the device goes away or a mark is refused. Every action
    // of the recording bar stays on the bar, Exit included, none behind the overflow arrow.
    void everyControlKeepsItsPlaceWhileRecording_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("English, 1024x768") << "en" << QSize(1024, 768);
        QTest::newRow("Hebrew, 1024x768") << "he" << QSize(1024, 768);
        QTest::newRow("English, 1600x900") << "en" << QSize(1600, 900);
        QTest::newRow("Hebrew, 1600x900") << "he" << QSize(1600, 900);
        // The other languages' texts are longer or shorter: the bar still holds them at 1024.
        QTest::newRow("Arabic, 1024x768") << "ar" << QSize(1024, 768);
        QTest::newRow("Russian, 1024x768") << "ru" << QSize(1024, 768);
        QTest::newRow("French, 1024x768") << "fr" << QSize(1024, 768);
        QTest::newRow("Spanish, 1024x768") << "es" << QSize(1024, 768);
    }

    void everyControlKeepsItsPlaceWhileRecording()
    {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        ScopedInterfaceLanguage shown(language);
        ScopedDirection direction(language == QLatin1String("he") || language == QLatin1String("ar")
                                      ? Qt::RightToLeft
                                      : Qt::LeftToRight);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        QVERIFY(officeWithSession(data) >= 1);
        ClassicDatabase db(data + QStringLiteral("Kestrilon.db"));
        QVERIFY(addQuestionSet(db, 3, 2));
        DialogsOutage dialogs;
        NotingAsk ask;
        OutageRig rig;
        openOutageWindow(rig, data, db, nullptr, 3000, size, &ask, &dialogs);
        if (QTest::currentTestFailed())
            return;
        showAtSize(rig.window.get(), size);
        MainWindowForm* ui = rig.main->form();
        ui->actionStart_New_Session->trigger();
        QVERIFY2(rig.main->state().sessionActive, qPrintable(ask.said.join(QLatin1Char('|'))));
        QTRY_VERIFY(ui->askButton->isVisible());
        auto* prompt = rig.window->findChild<QLabel*>(QStringLiteral("nextQuestionPrompt"));
        QVERIFY(prompt);
        QToolBar* bar = ui->mainToolBar;
        QVERIFY(bar->actions().contains(ui->actionExit));

        QMap<QString, QRect> seen;
        const auto check = [&](const QString& state) {
            settleLayouts();
            const QMap<QString, QRect> now = recordingControlPlaces(rig.window.get(), ui);
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const auto first = seen.constFind(it.key());
                if (first == seen.cend()) {
                    seen.insert(it.key(), it.value());
                    continue;
                }
                const QRect was = first.value(), is = it.value();
                QVERIFY2(was == is, qPrintable(QStringLiteral("%1: %2 moved from %3,%4 %5x%6 to %7,%8 %9x%10")
                                                   .arg(state, it.key())
                                                   .arg(was.x()).arg(was.y()).arg(was.width()).arg(was.height())
                                                   .arg(is.x()).arg(is.y()).arg(is.width()).arg(is.height())));
            }
            for (QAction* action : bar->actions()) {
                QWidget* widget = bar->widgetForAction(action);
                if (!action->isVisible() || !widget)
                    continue;
                const QRect r = widget->geometry();
                QVERIFY2(widget->isVisible() && bar->rect().contains(r),
                         qPrintable(QStringLiteral("%1: %2 is not on the bar (%3,%4 %5x%6 in %7x%8)")
                                        .arg(state, action->iconText())
                                        .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                        .arg(bar->width()).arg(bar->height())));
            }
            // The countdown is read whole, when it shows.
            if (!prompt->text().isEmpty())
                QVERIFY2(prompt->isVisible()
                             && prompt->contentsRect().width() >= prompt->fontMetrics().horizontalAdvance(prompt->text()),
                         qPrintable(state + QStringLiteral(": ") + prompt->text()));
            auto* overflow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            QVERIFY2(!overflow || !overflow->isVisible(), qPrintable(state + QStringLiteral(": the bar overflows")));
        };
        const auto checked = [&](const QString& state) {
            check(state);
            return !QTest::currentTestFailed();
        };
        QVERIFY(checked(QStringLiteral("started")));
        QVERIFY(bar->widgetForAction(ui->actionExit)->isVisible());

        // Asked: Yes and No wait, the countdown shows.
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QVERIFY(checked(QStringLiteral("ask held")));
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY(ui->yesButton->isVisible());
        QTRY_VERIFY(!prompt->text().isEmpty());
        QVERIFY(checked(QStringLiteral("asked, countdown")));
        QTest::mouseClick(ui->yesButton, Qt::LeftButton);
        QTRY_VERIFY(ui->askButton->isVisible());
        QVERIFY(checked(QStringLiteral("answered")));
        // At zero the prompt blinks: both of its halves.
        const QRegularExpression zero(QStringLiteral("(^|\\s)0(\\s|$)"));
        QTRY_VERIFY_WITH_TIMEOUT(zero.match(prompt->text()).hasMatch(), 15000);
        QVERIFY(checked(QStringLiteral("countdown at zero")));
        QTRY_VERIFY_WITH_TIMEOUT(prompt->text().isEmpty(), 15000);
        QVERIFY(checked(QStringLiteral("countdown blinking off")));

        // Paused and resumed; the countdown goes while paused.
        ui->actionPause->trigger();
        QCOMPARE(ui->actionPause->iconText(), interfaceText("Resume"));
        QTRY_VERIFY(prompt->text().isEmpty());
        QVERIFY(checked(QStringLiteral("paused")));
        ui->actionPause->trigger();
        QCOMPARE(ui->actionPause->iconText(), interfaceText("Pause"));
        QVERIFY(checked(QStringLiteral("resumed")));

        // The next question, its countdown anew.
        QTest::mousePress(ui->askButton, Qt::LeftButton);
        QTest::mouseRelease(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY(ui->noButton->isVisible());
        QTRY_VERIFY(!prompt->text().isEmpty());
        QVERIFY(checked(QStringLiteral("second question asked")));

        // The device goes; the answer given meanwhile is refused.
        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        QVERIFY(checked(QStringLiteral("device away")));
        QTest::mouseClick(ui->noButton, Qt::LeftButton);
        QWidget* notice = nullptr;
        QTRY_VERIFY((notice = rig.window->findChild<QWidget*>(QStringLiteral("markRefusal"))) && notice->isVisible());
        QVERIFY(checked(QStringLiteral("answer refused")));
        ui->actionPause->trigger();
        QVERIFY(checked(QStringLiteral("paused while the device is away")));
        ui->actionPause->trigger();
        QVERIFY(checked(QStringLiteral("resumed while the device is away")));

        // Stop with the notice not yet confirmed: it keeps its text, still off the chart, and goes
        // with the window.
        ui->actionStop->trigger();
        QVERIFY(!rig.main->state().sessionActive);
        settleLayouts();
        QVERIFY(notice->isVisible());
        QVERIFY(!onScreen(notice).intersects(onScreen(ui->mainGraphics)));
        rig.window.reset();
        rig.engine->stop();
    }

    // A refused mark's notice stays until OK but never lies over the main chart, whose foot holds
    // every mark's label (the one asked again once the device is back too): it lies over the HRV
    // strip, or, with the strip hidden, in a room of its own that the chart gives up while it
    // shows. No control moves either way.
    void theRefusalNoticeLeavesTheMarksInSight_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Hebrew") << "he";
    }

    void theRefusalNoticeLeavesTheMarksInSight()
    {
        QFETCH(QString, language);
        ScopedInterfaceLanguage shown(language);
        ScopedDirection direction(language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString data = dir.path() + QLatin1Char('/');
        QVERIFY(officeWithSession(data) >= 1);
        ClassicDatabase db(data + QStringLiteral("Kestrilon.db"));
        QVERIFY(addQuestionSet(db, 3, 0));
        DialogsOutage dialogs;
        NotingAsk ask;
        OutageRig rig;
        openOutageWindow(rig, data, db, nullptr, 3000, QSize(1024, 768), &ask, &dialogs);
        if (QTest::currentTestFailed())
            return;
        showAtSize(rig.window.get(), QSize(1024, 768));
        MainWindowForm* ui = rig.main->form();
        ui->actionStart_New_Session->trigger();
        QVERIFY2(rig.main->state().sessionActive, qPrintable(ask.said.join(QLatin1Char('|'))));
        QTRY_VERIFY(ui->askButton->isVisible());
        QVERIFY(ui->hrvGraphics->isVisible());
        QuestionMarks* marks = rig.main->questionMarks();
        const auto sample = [&] { return rig.main->liveIntake()->channelData[0].size(); };
        // Question 1 asked and answered with the device there.
        QTest::mouseClick(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY(ui->yesButton->isVisible());
        QTest::mouseClick(ui->yesButton, Qt::LeftButton);
        QTRY_VERIFY(ui->askButton->isVisible());
        QCOMPARE(marks->answerMarks().size(), 1);
        settleLayouts();
        const QMap<QString, QRect> controls = recordingControlPlaces(rig.window.get(), ui);
        const int chartHeight = ui->mainGraphics->height();

        rig.first->stopStream();
        rig.first->hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->deviceOutageWarningShown(), 15000);
        const qint64 lostAt = rig.main->deviceOutages().first().chartRow;
        QTest::mouseClick(ui->askButton, Qt::LeftButton);
        QCOMPARE(marks->questionMarks().size(), 1);
        QWidget* notice = nullptr;
        QTRY_VERIFY((notice = rig.window->findChild<QWidget*>(QStringLiteral("markRefusal"))) && notice->isVisible());
        auto* text = notice->findChild<QLabel*>(QStringLiteral("markRefusalText"));
        QVERIFY(text);
        QVERIFY(text->text().startsWith(QuestionMarks::deviceAwayText(lostAt)));

        // Where the notice lies: off the main chart, whole, over no control, nothing moved.
        const auto check = [&](const QString& state) {
            settleLayouts();
            QVERIFY2(notice->isVisible(), qPrintable(state));
            const QRect at = onScreen(notice);
            const QRect chart = onScreen(ui->mainGraphics);
            QVERIFY2(!at.intersects(chart),
                     qPrintable(QStringLiteral("%1: the notice (%2..%3) lies over the chart (%4..%5)")
                                    .arg(state).arg(at.top()).arg(at.bottom()).arg(chart.top()).arg(chart.bottom())));
            QVERIFY2(onScreen(rig.window->centralWidget()).contains(at), qPrintable(state));
            QVERIFY2(at.height() > text->fontMetrics().lineSpacing(), qPrintable(state));
            const QMap<QString, QRect> now = recordingControlPlaces(rig.window.get(), ui);
            for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
                if (!now.contains(it.key()))
                    continue;
                const QRect was = it.value(), is = now.value(it.key());
                QVERIFY2(is == was, qPrintable(QStringLiteral("%1: %2 moved from %3,%4 %5x%6 to %7,%8 %9x%10")
                                                   .arg(state, it.key())
                                                   .arg(was.x()).arg(was.y()).arg(was.width()).arg(was.height())
                                                   .arg(is.x()).arg(is.y()).arg(is.width()).arg(is.height())));
                QVERIFY2(!at.intersects(it.value()), qPrintable(state + QStringLiteral(": over ") + it.key()));
            }
        };
        const auto checked = [&](const QString& state) {
            check(state);
            return !QTest::currentTestFailed();
        };
        QVERIFY(checked(QStringLiteral("over the HRV strip")));
        QWidget* room = rig.window->findChild<QWidget*>(QStringLiteral("markRefusalRoom"));
        QVERIFY(room);
        QVERIFY(onScreen(ui->hrvGraphics).contains(onScreen(notice)));
        QVERIFY(room->isHidden());
        QCOMPARE(ui->mainGraphics->height(), chartHeight);

        // The strip hidden and shown again under the notice.
        ui->actionHRV->trigger();
        QVERIFY(ui->hrvGraphics->isHidden());
        QVERIFY(checked(QStringLiteral("strip hidden")));
        QVERIFY(room->isVisible());
        QCOMPARE(onScreen(notice), onScreen(room));
        ui->actionHRV->trigger();
        QVERIFY(checked(QStringLiteral("strip shown again")));
        QVERIFY(room->isHidden());
        QVERIFY(onScreen(ui->hrvGraphics).contains(onScreen(notice)));

        // Back: question 2 asked again, its mark kept after the gap; the notice, not yet
        // confirmed, still leaves the chart's foot free. The strip hidden for the rest.
        FrameGenerator second;
        QVERIFY(QFile::remove(rig.link));
        QVERIFY(QFile::link(second.devicePath(), rig.link));
        second.startStream(FrameGenerator::Stream());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.main->deviceOutageWarningShown(), 30000);
        const int back = sample();
        QTRY_VERIFY_WITH_TIMEOUT(sample() > back + 5, 15000);
        ui->actionHRV->trigger();
        QTest::mouseClick(ui->askButton, Qt::LeftButton);
        QTRY_VERIFY(ui->noButton->isVisible());
        QCOMPARE(marks->questionMarks().size(), 2);
        QVERIFY(marks->questionMarks()[1].sample > lostAt);
        QVERIFY(checked(QStringLiteral("asked again")));
        QVERIFY(text->text().startsWith(QuestionMarks::deviceAwayText(lostAt)));

        // OK: the room goes, the chart takes its height back.
        auto* seen = notice->findChild<QPushButton*>(QStringLiteral("markRefusalSeen"));
        QVERIFY(seen);
        QTest::mouseClick(seen, Qt::LeftButton);
        QVERIFY(!notice->isVisible());
        QVERIFY(room->isHidden());
        settleLayouts();
        QCOMPARE(ui->mainGraphics->height(), chartHeight + ui->hrvGraphics->height());
        // Confirmed twice, or after Stop: nothing to do.
        QTest::mouseClick(seen, Qt::LeftButton);
        ui->actionStop->trigger();
        QVERIFY(!rig.main->state().sessionActive);
        QVERIFY(!notice->isVisible() && room->isHidden());
        rig.window.reset();
        second.stopStream();
        rig.engine->stop();
    }
};

QTEST_MAIN(tst_MainWindowOutage)
#include "tst_MainWindowOutage.moc"

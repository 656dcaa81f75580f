#include "UiTestSupport.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/PackageNotify.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/PulseWave.h"
#include "app/ApplicationUiTranslator.h"
#include "app/DataFolderLock.h"
#include "app/InterfaceLanguageRestart.h"
#include "app/ui/ClassicStartup.h"
#include "app/ui/InterfaceLanguageUi.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/InterfaceLanguage.h"
#include "platform/DataLocations.h"
#include "workflow/migrations/MigrationResources.h"
#include "tests/NameExchanger.h"
#include "tests/SqliteShell.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QtEndian>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The digest as a user would take it.
QByteArray sha256sum(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {path});
    if (!tool.waitForFinished(-1))
        return QByteArray();
    return tool.readAllStandardOutput().left(64);
}

QString sqlite3(const QString& database, const QString& sql)
{
    return sqliteshell::query(database, sql);
}

// Log lines without their time stamps ("dd/MM/yyyy HH:mm:ss ") and line ends.
QStringList logLines(const QString& path)
{
    QStringList lines;
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d "));
    for (QString line : QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        line.remove(stamp);
        lines << line;
    }
    return lines;
}

// Answers the road's dialogs and records every dialog and notice it ran.
class ScriptedRunner : public DialogRunner
{
public:
    struct Seen {
        QString className;
        QString objectName;
        QString text;
        QString detail;
        QImage icon;
    };

    int exec(QDialog& dialog) override
    {
        execs << seen(dialog);
        if (!dialog.isVisible()) {
            dialog.show();
            QCoreApplication::processEvents();
            saveScreenshot(&dialog, QStringLiteral("startup-") + dialog.objectName());
        }
        if (answer)
            return answer(dialog);
        return QDialog::Rejected;
    }
    void show(QWidget& notice) override
    {
        shows << seen(notice);
        notice.show();
        QCoreApplication::processEvents();
        saveScreenshot(&notice, QStringLiteral("startup-") + notice.objectName());
    }

    QStringList execNames() const
    {
        QStringList names;
        for (const Seen& s : execs)
            names << s.objectName;
        return names;
    }
    QImage iconOf(const QString& objectName) const
    {
        for (const QList<Seen>* list : {&execs, &shows}) {
            for (const Seen& s : *list) {
                if (s.objectName == objectName)
                    return s.icon;
            }
        }
        return QImage();
    }
    QStringList showNames() const
    {
        QStringList names;
        for (const Seen& s : shows)
            names << s.objectName;
        return names;
    }

    std::function<int(QDialog&)> answer;
    QList<Seen> execs;
    QList<Seen> shows;

private:
    static Seen seen(QWidget& widget)
    {
        Seen s;
        s.className = QString::fromLatin1(widget.metaObject()->className());
        s.objectName = widget.objectName();
        s.icon = widget.windowIcon().pixmap(32, 32).toImage();
        if (auto* box = qobject_cast<QMessageBox*>(&widget)) {
            s.text = box->text();
            s.detail = box->informativeText();
        } else if (auto* progress = qobject_cast<QProgressDialog*>(&widget))
            s.text = progress->labelText();
        return s;
    }
};

class RecordingAsk : public AskUser
{
public:
    void warn(const QString& text) override { questions << text; }
    void inform(const QString& text) override { questions << text; }
    bool confirm(const QString& text) override
    {
        questions << text;
        return false;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
    QStringList questions;
};

// Picks row `row` of the device list and presses its OK button; -1 presses Cancel.
std::function<int(QDialog&)> pickDevice(int row)
{
    return [row](QDialog& dialog) {
        if (dialog.objectName() != QLatin1String("DevicesList"))
            return int(QDialog::Rejected);
        if (row < 0) {
            dialog.findChild<QPushButton*>(QStringLiteral("exitButton"))->click();
            return int(QDialog::Rejected);
        }
        dialog.findChild<QListWidget*>(QStringLiteral("listWidget"))->setCurrentRow(row);
        dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        return int(QDialog::Accepted);
    };
}

// What a window saw of the road: its inputs, and what held while it was destroyed.
struct WindowRecord {
    bool built = false;
    ClassicWindowInputs inputs;
    std::atomic<int> packets{0};
    bool destroyed = false;
    bool engineRunningAtDestruction = false;
    QStringList* trace = nullptr;
    QString officeText;
    QString officeName;
    bool languageToolbar = false;
};

// A small examination window stand-in: an "Incidents" action, a packet counter on the engine,
// and a close of its own after `closeAfterMs` (or once `closeAfterPackets` arrived).
class TestWindow : public QMainWindow, public PackageNotify
{
public:
    TestWindow(const ClassicWindowInputs& inputs, WindowRecord& record, int closeAfterMs, int closeAfterPackets,
               int exitCode)
        : m_record(record), m_exitCode(exitCode)
    {
        m_record.built = true;
        m_record.inputs = inputs;
        QToolBar* bar = addToolBar(QStringLiteral("Main"));
        bar->addAction(QStringLiteral("Start"));
        bar->addAction(QStringLiteral("Incidents"));
        inputs.deviceEngine->setListener(this);
        connect(&m_timer, &QTimer::timeout, this, [this, closeAfterMs, closeAfterPackets] {
            m_elapsed += 20;
            const bool enoughPackets = closeAfterPackets > 0 && m_record.packets.load() >= closeAfterPackets;
            if (enoughPackets || (closeAfterMs >= 0 && m_elapsed >= closeAfterMs) || m_elapsed > 30000) {
                m_timer.stop();
                seeRoadAdditions();
                if (m_exitCode != 0)
                    QCoreApplication::exit(m_exitCode);
                else
                    close();
            }
        });
        m_timer.start(20);
    }
    ~TestWindow() override
    {
        m_record.destroyed = true;
        if (m_record.trace)
            *m_record.trace << QStringLiteral("window destructor");
        // The engines are stopped only after the window is gone: packets still arrive here.
        const int before = m_record.packets.load();
        QThread::msleep(150);
        m_record.engineRunningAtDestruction = m_record.packets.load() > before;
        m_record.inputs.deviceEngine->setListener(nullptr);
    }

    void onKind5Packet(const DevicePacket&, const CameraRow*) override { ++m_record.packets; }
    void onKind4Packet(const DevicePacket&, const CameraRow*) override { ++m_record.packets; }

private:
    void seeRoadAdditions()
    {
        for (QAction* action : findChildren<QAction*>()) {
            if (action->objectName() == QLatin1String("nativeOfficeAction")) {
                m_record.officeText = action->text();
                m_record.officeName = action->objectName();
            }
        }
        auto* toolbar = findChild<QToolBar*>(QStringLiteral("interfaceLanguageToolbar"));
        m_record.languageToolbar = toolbar && !toolbar->isMovable()
            && toolbar->findChild<QWidget*>(QStringLiteral("interfaceLanguageButton"));
    }

    WindowRecord& m_record;
    int m_exitCode;
    QTimer m_timer;
    int m_elapsed = 0;
};

// What a window saw of the start-up fill's progress line in the status bar.
struct FillWatch {
    QStringList texts;       // each text it showed, once
    bool endedHidden = false; // hidden once the fill ended without a failure
    bool sawEnd = false;
    std::function<void(const QString&)> seen; // told each new text (on the window's thread)
    bool closeAtFirstText = false;
    bool destroyed = false;
};

// A window that closes once the road's start-up fill said its end (or, with closeAtFirstText,
// once it said anything), and after two minutes whatever it saw.
class FillWatchWindow : public QMainWindow
{
public:
    explicit FillWatchWindow(FillWatch& watch) : m_watch(watch)
    {
        addToolBar(QStringLiteral("Main"))->addAction(QStringLiteral("Incidents"));
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* label = findChild<QLabel*>(QStringLiteral("startupRawFillProgress"));
            if (label && !label->text().isEmpty() && !m_watch.texts.contains(label->text())) {
                m_watch.texts << label->text();
                if (m_watch.seen)
                    m_watch.seen(label->text());
            }
            const bool ended = label && label->property("finished").toBool();
            if (ended || (m_watch.closeAtFirstText && !m_watch.texts.isEmpty()) || m_clock.elapsed() > 120000) {
                m_watch.sawEnd = ended;
                m_watch.endedHidden = ended && label->isHidden();
                m_timer.stop();
                close();
            }
        });
        m_timer.start(20);
    }
    ~FillWatchWindow() override { m_watch.destroyed = true; }

private:
    FillWatch& m_watch;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

ClassicWindowFactory fillWatchWindow(FillWatch& watch)
{
    return [&watch](const ClassicWindowInputs&) { return std::unique_ptr<QMainWindow>(new FillWatchWindow(watch)); };
}

ClassicWindowFactory testWindow(WindowRecord& record, int closeAfterMs, int closeAfterPackets = 0, int exitCode = 0)
{
    return [&record, closeAfterMs, closeAfterPackets, exitCode](const ClassicWindowInputs& inputs) {
        return std::unique_ptr<QMainWindow>(new TestWindow(inputs, record, closeAfterMs, closeAfterPackets, exitCode));
    };
}

DeviceSelectionData selectionOf(const QStringList& ports, const QStringList& bleIds)
{
    DeviceSelectionData selection;
    selection.comPorts = ports;
    selection.bleDeviceIds = bleIds;
    selection.labels = ports;
    for (const QString& id : bleIds)
        selection.labels << QStringLiteral("Arvo ") + id.right(4);
    return selection;
}

// What the util-linux flock tool says of the lock file: 0 when it could take the lock, 1 when
// another holder has it.
int flockProbe(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-E"), QStringLiteral("1"), path,
                                          QStringLiteral("true")});
    if (!probe.waitForFinished(-1))
        return -1;
    return probe.exitCode();
}

// Chart rows whose words and key byte tell each row apart: words k of row i hold i + k, byte 24
// holds i mod 256.
QByteArray chartRows(int rows, int extraBytes = 0)
{
    QByteArray bytes(rows * 26 + extraBytes, '\0');
    for (int i = 0; i < rows; ++i) {
        for (int k = 0; k < 12; ++k)
            qToLittleEndian<quint16>(static_cast<quint16>(i + k), bytes.data() + 26 * i + 2 * k);
        bytes[26 * i + 24] = static_cast<char>(i % 256);
    }
    return bytes;
}

const QStringList teardownOrder = {
    QStringLiteral("window built"),       QStringLiteral("event loop"),
    QStringLiteral("destroy window"),     QStringLiteral("window destructor"),
    QStringLiteral("stop device engine"), QStringLiteral("shut down saver"),
    QStringLiteral("stop hrv engine"),    QStringLiteral("quit ble transport"),
    QStringLiteral("restart for interface language"), QStringLiteral("destroy engines"),
    QStringLiteral("road ended"),
};

}

class tst_ClassicStartup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_data;
    ScriptedRunner m_runner;
    RecordingAsk m_ask;
    QStringList m_trace;
    InterfaceLanguageRestart m_restart;
    QStringList m_restartArguments;
    QString m_restartData;

    ClassicStartupSeams fastSeams(const ClassicWindowFactory& factory)
    {
        ClassicStartupSeams seams;
        seams.windowFactory = factory;
        seams.ask = &m_ask;
        seams.dialogs = &m_runner;
        useQuickStartupWaits(seams);
        seams.portLister = [](QStringList& ports) {
            ports.clear();
            return true;
        };
        seams.trace = [this](const QString& step) { m_trace << step; };
        seams.restartStarter = [this](const RestartCommand& command) {
            m_restartArguments = command.arguments;
            m_restartData = command.environment.value(QStringLiteral("KESTRILON_DATA_DIR"));
            return true;
        };
        return seams;
    }

    int runRoad(const ClassicStartupSeams& seams, const QString& language = QStringLiteral("en"))
    {
        // As the program entry does: its translator is installed for every language but English.
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->setProperty("kestrilonUiLocale", language);
        if (language != QLatin1String("en"))
            QCoreApplication::installTranslator(&translator);
        return runClassicStartup(QStringList{QStringLiteral("Kestrilon-camera-preview")}, language, nullptr,
                                 m_restart, translator, seams);
    }

    void writeSettings(int logs, int port = 8080)
    {
        writeFile(m_data + QStringLiteral("Kestrilon.ini"),
                  QStringLiteral("[Setting]\nlogs=%1\nLocal_Port=%2\n").arg(logs).arg(port).toUtf8());
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        useTemporaryDataFolders(m_dir->path());
        m_data = QDir(m_dir->path()).filePath(QStringLiteral("data")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(m_data));
        m_runner = ScriptedRunner();
        m_ask.questions.clear();
        m_trace.clear();
        m_restart = InterfaceLanguageRestart();
        m_restart.settingsPath = m_data + QStringLiteral("interface-language.ini");
        m_restartArguments.clear();
        m_restartData.clear();
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }

    // One program per data folder: while another holder (this process through its own open of
    // the lock file, or another process) has the folder's lock, the road says so and ends with -1
    // before searching for devices or touching the database. A holder killed with SIGKILL leaves
    // nothing behind that blocks the next start.
    void secondProgramOnTheFolderEnds_data()
    {
        QTest::addColumn<bool>("otherProcess");
        QTest::newRow("held in this process") << false;
        QTest::newRow("held by another process, then killed") << true;
    }

    void secondProgramOnTheFolderEnds()
    {
        QFETCH(bool, otherProcess);
        writeSettings(1);
        const QString lockPath = m_data + QStringLiteral("Kestrilon.lock");
        DataFolderLock inProcess;
        QProcess holder;
        if (otherProcess) {
            // -o: the lock stays with flock itself, not with the sleep it runs, so killing flock frees it.
            holder.start(QStringLiteral("flock"),
                         {QStringLiteral("-o"), lockPath, QStringLiteral("sleep"), QStringLiteral("120")});
            QVERIFY(holder.waitForStarted(-1));
            QTRY_COMPARE_WITH_TIMEOUT(flockProbe(lockPath), 1, 10000);
        } else {
            QCOMPARE(inProcess.acquire(m_data), DataFolderLock::Result::Acquired);
            QCOMPARE(flockProbe(lockPath), 1);
        }
        WindowRecord refused;
        QCOMPARE(runRoad(fastSeams(testWindow(refused, 0))), -1);
        QCOMPARE(m_runner.execNames(), QStringList{QStringLiteral("startupBox")});
        QCOMPARE(m_runner.execs.first().text, QStringLiteral("Kestrilon is already running for this data folder."));
        QVERIFY(!refused.built);
        QVERIFY(!QFile::exists(m_data + QStringLiteral("Kestrilon.db")));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("DeviceSearch.log")));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("MainLog.log")));

        if (otherProcess) {
            holder.kill();
            QVERIFY(holder.waitForFinished(-1));
            QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        } else {
            inProcess.release();
        }
        m_runner = ScriptedRunner();
        WindowRecord started;
        QCOMPARE(runRoad(fastSeams(testWindow(started, 50))), 0);
        QVERIFY(started.built);
        QVERIFY(QFile::exists(m_data + QStringLiteral("Kestrilon.db")));
    }

    // The lock is held for the whole road and let go when it ends; a restart for a new interface
    // language starts the next program only once the lock is free, or that program would refuse.
    void folderLockHeldForTheRoad_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("closed") << QString();
        QTest::newRow("language change") << QStringLiteral("fr");
    }

    void folderLockHeldForTheRoad()
    {
        QFETCH(QString, language);
        writeSettings(0);
        const QString lockPath = m_data + QStringLiteral("Kestrilon.lock");
        WindowRecord record;
        ClassicStartupSeams seams = fastSeams(testWindow(record, language.isEmpty() ? 50 : 100000));
        int probeInLoop = -1;
        QStringList teardownProbes;
        seams.trace = [&](const QString& step) {
            m_trace << step;
            if (step == QLatin1String("event loop"))
                probeInLoop = flockProbe(lockPath);
            if (step == QLatin1String("stop device engine"))
                teardownProbes << QString::number(flockProbe(lockPath));
        };
        int probeAtRestart = -1;
        seams.restartStarter = [&](const RestartCommand& command) {
            m_restartArguments = command.arguments;
            probeAtRestart = flockProbe(lockPath);
            return true;
        };
        auto inner = seams.windowFactory;
        seams.windowFactory = [&](const ClassicWindowInputs& inputs) {
            auto built = inner(inputs);
            if (!language.isEmpty()) {
                QMainWindow* window = built.get();
                QTimer::singleShot(200, window, [&, window] { requestInterfaceLanguageChange(m_restart, window, language); });
            }
            return built;
        };
        QCOMPARE(runRoad(seams), 0);
        QCOMPARE(probeInLoop, 1);
        QCOMPARE(teardownProbes, QStringList{QStringLiteral("1")});
        QCOMPARE(probeAtRestart, language.isEmpty() ? -1 : 0);
        QCOMPARE(flockProbe(lockPath), 0);
        QVERIFY((QFileInfo(lockPath).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther)) == 0);
    }

    // A link in place of the lock file is not followed: the road refuses and names the reason.
    void linkInPlaceOfTheLockIsRefused()
    {
        writeSettings(0);
        const QString target = m_dir->filePath(QStringLiteral("elsewhere.lock"));
        QVERIFY(QFile::link(target, m_data + QStringLiteral("Kestrilon.lock")));
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0))), -1);
        QCOMPARE(m_runner.execs.size(), 1);
        const QString text = m_runner.execs.first().text;
        QVERIFY2(text.startsWith(QStringLiteral("The data folder cannot be locked: ")) && text.size() > 36,
                 qPrintable(text));
        QVERIFY(!record.built);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("Kestrilon.db")));
    }

    // A program killed during a recording leaves a whole chart file and no raw packets. The next
    // start stores them as Stop would, names each session and its row count in the main log, and
    // a later start stores nothing twice.
    void startFillsRawPacketsOfSessionsLeftWithout()
    {
        writeSettings(1);
        const QString folder = m_data + QStringLiteral("sessions/");
        QVERIFY(QDir().mkpath(folder));
        const QString database = m_data + QStringLiteral("Kestrilon.db");
        // The classic tables as an earlier run left them: six sessions, rows for session 2 only.
        QCOMPARE(sqlite3(database,
                         QStringLiteral(
                             "CREATE TABLE sessions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'userID' INTEGER, "
                             "'time' INTEGER);"
                             "CREATE TABLE rawpacket ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'sessionID' INTEGER, "
                             "'time' INTEGER, 'bvp' INTEGER, 'gsr' INTEGER, 'temp' INTEGER, 'resp' INTEGER, "
                             "'resp2' INTEGER, 'bheg' INTEGER, 'pressure' INTEGER, 'key' INTEGER);"
                             "INSERT INTO sessions (userID, time) VALUES (1, 0), (1, 0), (1, 0), (1, 0), (1, 0), (1, 0);"
                             "INSERT INTO rawpacket (sessionID, time, bvp) VALUES (2, 0, 1), (2, 1, 1), (2, 2, 1);"
                             "SELECT count(*) FROM sessions;")),
                 QStringLiteral("6"));
        writeFile(folder + QStringLiteral("1"), chartRows(857));       // killed mid-recording
        writeFile(folder + QStringLiteral("2"), chartRows(5));         // stopped: rows stored
        // 3: no chart file at all
        writeFile(folder + QStringLiteral("4"), chartRows(10, 7));     // torn last row
        writeFile(folder + QStringLiteral("5"), QByteArray(20, 'x'));  // not one whole row
        writeFile(m_dir->filePath(QStringLiteral("elsewhere")), chartRows(4));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere")), folder + QStringLiteral("6")));
        const QString perSession = QStringLiteral("SELECT sessionID, count(*) FROM rawpacket GROUP BY sessionID");
        const auto mainLog = [this] {
            return QString::fromUtf8(readAll(m_data + QStringLiteral("MainLog.log"))).split(QLatin1Char('\n'));
        };
        FillWatch first;
        QCOMPARE(runRoad(fastSeams(fillWatchWindow(first))), 0);
        QVERIFY(first.sawEnd);
        // One chart could not be read: the line says so and stays.
        QCOMPARE(first.texts.last(),
                 QStringLiteral("Raw signal rows of 1 earlier sessions could not be stored; the next start tries again."));
        QCOMPARE(sqlite3(database, perSession), QStringLiteral("1|857\n2|3\n4|10"));
        QCOMPARE(sqlite3(database, QStringLiteral("SELECT time, bvp, gsr, pressure, key FROM rawpacket "
                                                  "WHERE sessionID=1 AND time IN (0, 300, 856) ORDER BY time")),
                 QStringLiteral("0|0|1|6|0\n300|300|301|306|44\n856|856|857|862|88"));
        const QStringList lines = mainLog();
        QVERIFY2(lines.contains(QStringLiteral("Raw packets stored at start-up for session 1: 857 rows")),
                 qPrintable(lines.join('|')));
        QVERIFY(lines.contains(QStringLiteral("Raw packets stored at start-up for session 4: 10 rows")));
        QVERIFY(lines.contains(
            QStringLiteral("Raw packets of session 6 not stored at start-up: the chart file could not be read")));
        QCOMPARE(lines.filter(QStringLiteral("session 2")).size(), 0);
        QCOMPARE(lines.filter(QStringLiteral("session 3")).size(), 0);
        QCOMPARE(lines.filter(QStringLiteral("session 5")).size(), 0);

        m_runner = ScriptedRunner();
        m_trace.clear();
        FillWatch second;
        QCOMPARE(runRoad(fastSeams(fillWatchWindow(second))), 0);
        QVERIFY(second.sawEnd);
        QCOMPARE(sqlite3(database, perSession), QStringLiteral("1|857\n2|3\n4|10"));
        QCOMPARE(mainLog().filter(QStringLiteral("Raw packets stored")).size(), 0);
    }

    // However long the start-up fill takes, the window comes up first and answers while the rows
    // are stored behind it, on another thread, and its status bar says how far the fill is; once
    // every session is whole the line goes.
    void windowComesUpWhileEarlierSessionsFill()
    {
        writeSettings(1);
        const QString folder = m_data + QStringLiteral("sessions/");
        QVERIFY(QDir().mkpath(folder));
        const QString database = m_data + QStringLiteral("Kestrilon.db");
        QCOMPARE(sqlite3(database,
                         QStringLiteral(
                             "CREATE TABLE sessions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'userID' INTEGER, "
                             "'time' INTEGER);"
                             "CREATE TABLE rawpacket ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'sessionID' INTEGER, "
                             "'time' INTEGER, 'bvp' INTEGER, 'gsr' INTEGER, 'temp' INTEGER, 'resp' INTEGER, "
                             "'resp2' INTEGER, 'bheg' INTEGER, 'pressure' INTEGER, 'key' INTEGER);"
                             "INSERT INTO sessions (userID, time) VALUES (1, 0), (1, 0);"
                             "SELECT count(*) FROM sessions;")),
                 QStringLiteral("2"));
        writeFile(folder + QStringLiteral("1"), chartRows(3000));
        writeFile(folder + QStringLiteral("2"), chartRows(40));

        // The fill stops inside its second slice until the window has shown its progress.
        std::mutex lock;
        std::condition_variable changed;
        bool shown = false;
        bool waitedForWindow = false;
        Qt::HANDLE fillThread = nullptr;
        useRawFillSlices(500, [&](qint64 next, bool holding) {
            if (!holding || next != 1000)
                return;
            std::unique_lock<std::mutex> held(lock);
            fillThread = QThread::currentThreadId();
            waitedForWindow = changed.wait_for(held, std::chrono::seconds(60), [&] { return shown; });
        });
        const auto noHook = qScopeGuard([] { useRawFillSlices(0, nullptr); });
        FillWatch watch;
        watch.seen = [&](const QString&) {
            {
                std::lock_guard<std::mutex> held(lock);
                shown = true;
            }
            changed.notify_all();
        };
        QCOMPARE(runRoad(fastSeams(fillWatchWindow(watch))), 0);
        QVERIFY2(waitedForWindow, "the fill held the start-up until no window could show its progress");
        QVERIFY(fillThread && fillThread != QThread::currentThreadId());
        QVERIFY(!watch.texts.isEmpty());
        QCOMPARE(watch.texts.first(), QStringLiteral("Storing raw signal rows of earlier sessions: 0 of 2"));
        QVERIFY(watch.sawEnd);
        QVERIFY(watch.endedHidden);
        QCOMPARE(sqlite3(database, QStringLiteral("SELECT sessionID, count(*), max(time) FROM rawpacket GROUP BY sessionID")),
                 QStringLiteral("1|3000|2999\n2|40|39"));
        const QString log = QString::fromUtf8(readAll(m_data + QStringLiteral("MainLog.log")));
        QVERIFY2(log.contains(QStringLiteral("Raw packets stored at start-up for session 1: 3000 rows")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("Raw packets stored at start-up for session 2: 40 rows")));
    }

    // Exit while the start-up fill runs: the road ends without waiting for the rest, the rows
    // stored are the chart's first records, and the next start stores the others, each once.
    void exitWhileFillingLeavesTheRestForTheNextStart()
    {
        writeSettings(1);
        const QString folder = m_data + QStringLiteral("sessions/");
        QVERIFY(QDir().mkpath(folder));
        const QString database = m_data + QStringLiteral("Kestrilon.db");
        QCOMPARE(sqlite3(database,
                         QStringLiteral(
                             "CREATE TABLE sessions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'userID' INTEGER, "
                             "'time' INTEGER);"
                             "CREATE TABLE rawpacket ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'sessionID' INTEGER, "
                             "'time' INTEGER, 'bvp' INTEGER, 'gsr' INTEGER, 'temp' INTEGER, 'resp' INTEGER, "
                             "'resp2' INTEGER, 'bheg' INTEGER, 'pressure' INTEGER, 'key' INTEGER);"
                             "INSERT INTO sessions (userID, time) VALUES (1, 0);"
                             "SELECT count(*) FROM sessions;")),
                 QStringLiteral("1"));
        const int records = 20000;
        writeFile(folder + QStringLiteral("1"), chartRows(records));

        // The fill waits after its first slice until the window is gone.
        std::mutex lock;
        std::condition_variable changed;
        bool gone = false;
        useRawFillSlices(500, [&](qint64 next, bool holding) {
            if (holding || next != 500)
                return;
            std::unique_lock<std::mutex> held(lock);
            changed.wait_for(held, std::chrono::seconds(60), [&] { return gone; });
        });
        const auto noHook = qScopeGuard([] { useRawFillSlices(0, nullptr); });
        FillWatch watch;
        watch.closeAtFirstText = true;
        ClassicWindowFactory factory = [&](const ClassicWindowInputs& inputs) {
            auto window = fillWatchWindow(watch)(inputs);
            QObject::connect(window.get(), &QObject::destroyed, [&] {
                {
                    std::lock_guard<std::mutex> held(lock);
                    gone = true;
                }
                changed.notify_all();
            });
            return window;
        };
        QCOMPARE(runRoad(fastSeams(factory)), 0);
        QVERIFY(watch.destroyed);
        QVERIFY(!watch.sawEnd);
        const QStringList stored =
            sqlite3(database, QStringLiteral("SELECT count(*), max(time) FROM rawpacket WHERE sessionID=1"))
                .split(QLatin1Char('|'));
        QCOMPARE(stored.size(), 2);
        // Asked to stop before the window went: nothing after the slice under way.
        QCOMPARE(stored.join('|'), QStringLiteral("500|499"));

        useRawFillSlices(0, nullptr);
        m_runner = ScriptedRunner();
        m_trace.clear();
        FillWatch next;
        QCOMPARE(runRoad(fastSeams(fillWatchWindow(next))), 0);
        QVERIFY(next.sawEnd);
        QCOMPARE(sqlite3(database, QStringLiteral("SELECT count(*), count(DISTINCT time), min(time), max(time) FROM "
                                                  "rawpacket WHERE sessionID=1")),
                 QStringLiteral("%1|%1|0|%2").arg(records).arg(records - 1));
        QCOMPARE(sqlite3(database, QStringLiteral("SELECT time, bvp, gsr, pressure, key FROM rawpacket "
                                                  "WHERE sessionID=1 AND time IN (0, 19999) ORDER BY time")),
                 QStringLiteral("0|0|1|6|0\n19999|19999|20000|20005|31"));
    }

    // Another process exchanges chart 1 with an abandoned import's pending name in a loop while
    // the program starts, 20 times: chart 1's rows are never lost, nor the import's; what is not
    // under a chart name is kept in the visible quarantine folder, and the main log says so.
    void startKeepsEveryChartWhileNamesAreExchanged()
    {
        writeSettings(1);
        const QString folder = m_data + QStringLiteral("sessions/");
        QVERIFY(QDir().mkpath(folder));
        const QString database = m_data + QStringLiteral("Kestrilon.db");
        QCOMPARE(sqlite3(database,
                         QStringLiteral("CREATE TABLE sessions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, 'userID' "
                                        "INTEGER, 'time' INTEGER);"
                                        "INSERT INTO sessions (userID, time) VALUES (1, 0);"
                                        "SELECT count(*) FROM sessions;")),
                 QStringLiteral("1"));
        const QString chart = folder + QStringLiteral("1");
        const QString pending = folder + QStringLiteral(".import-7-") + QString(32, QLatin1Char('a'));
        const QString quarantine = folder + QStringLiteral("quarantine/");
        const QByteArray chartBytes = chartRows(40), importBytes = chartRows(3);
        for (int run = 0; run < 20; ++run) {
            QDir(quarantine).removeRecursively();
            QFile::remove(chart);
            QFile::remove(pending);
            writeFile(chart, chartBytes);
            writeFile(pending, importBytes);
            NameExchanger exchanger(chart, pending);
            QVERIFY(exchanger.started());
            m_runner = ScriptedRunner();
            m_trace.clear();
            WindowRecord record;
            const int code = runRoad(fastSeams(testWindow(record, 50)));
            QVERIFY(exchanger.stop());
            QCOMPARE(code, 0);
            int charts = 0, imports = 0;
            for (const QString &where : {folder, quarantine}) {
                for (const QString &name : QDir(where).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                    const QByteArray bytes = readAll(where + name);
                    charts += bytes == chartBytes;
                    imports += bytes == importBytes;
                }
            }
            QVERIFY2(charts == 1 && imports == 1,
                     qPrintable(QStringLiteral("run %1: chart %2, import %3").arg(run).arg(charts).arg(imports)));
            QVERIFY(QDir(folder).entryList({QStringLiteral(".removing-*")}, QDir::Files | QDir::Hidden).isEmpty());
            if (!QDir(quarantine).isEmpty()) {
                const QString log = QString::fromUtf8(readAll(m_data + QStringLiteral("MainLog.log")));
                QVERIFY2(log.contains(QStringLiteral("moved to quarantine/")), qPrintable(log));
            }
        }
    }

    // Without the settings file: the box, -1, and nothing of the previous run touched.
    void missingSettingsEndsAfterTheBox()
    {
        const QByteArray oldLog = "12/12/2026 10:00:00 Application startup\r\n";
        writeFile(m_data + QStringLiteral("DeviceSearch.log"), oldLog);
        const QByteArray before = sha256sum(m_data + QStringLiteral("DeviceSearch.log"));
        QCOMPARE(before.size(), 64);
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0))), -1);
        QCOMPARE(m_runner.execNames(), QStringList{QStringLiteral("startupBox")});
        QCOMPARE(m_runner.execs.first().text,
                 QStringLiteral("Please, make sure your all files present in installation, can't find settings file."));
        QCOMPARE(m_runner.execs.first().detail,
                 QStringLiteral("Looked for: %1. Run scripts/start once to write the default settings file.")
                     .arg(DataLocations::resolvedPath(m_data) + QStringLiteral("/Kestrilon.ini")));
        QCOMPARE(sha256sum(m_data + QStringLiteral("DeviceSearch.log")), before);
        QVERIFY(!QFile::exists(m_data + QStringLiteral("Kestrilon.db")));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("WorkflowMigrations.log")));
        QVERIFY(!record.built);
        QVERIFY(m_runner.shows.isEmpty());
    }

    // The box speaks the road's language, also for the first text it shows. In a right-to-left
    // sentence the path is isolated, so that it reads whole from its leading "/".
    void missingSettingsBoxIsTranslated_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("isolated");
        QTest::newRow("French") << QStringLiteral("fr")
                                << QStringLiteral("Vérifiez que tous les fichiers de l'installation sont présents : "
                                                  "fichier de paramètres introuvable.")
                                << QStringLiteral("Emplacement cherché : %1. Lancez scripts/start une fois pour écrire "
                                                  "le fichier de paramètres par défaut.")
                                << false;
        QTest::newRow("Hebrew") << QStringLiteral("he") << QString()
                                << QString::fromUtf8("נבדק הנתיב: %1. יש להריץ את scripts/start פעם אחת כדי לכתוב את "
                                                     "קובץ ההגדרות המוגדר כברירת מחדל.")
                                << true;
    }
    void missingSettingsBoxIsTranslated()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(bool, isolated);
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0)), language), -1);
        QCOMPARE(m_runner.execs.size(), 1);
        if (!text.isEmpty())
            QCOMPARE(m_runner.execs.first().text, text);
        const QString path = DataLocations::resolvedPath(m_data) + QStringLiteral("/Kestrilon.ini");
        QCOMPARE(m_runner.execs.first().detail,
                 detail.arg(isolated ? QChar(0x2066) + path + QChar(0x2069) : path));
    }

    void brokenMigrationEndsWithTheRunnersMessage()
    {
        writeSettings(1);
        writeFile(m_data + QStringLiteral("migrations/030_broken.sql"), "CREATE TABLE broken (;\n");
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0))), -1);
        QCOMPARE(m_runner.execNames(), QStringList{QStringLiteral("startupBox")});
        const QString message = m_runner.execs.first().text;
        QVERIFY2(message.contains(QStringLiteral("030_broken.sql")), qPrintable(message));
        QVERIFY(!record.built);
        // No engine was created: with logs on, it would have written its log at once.
        QVERIFY(!QFile::exists(m_data + QStringLiteral("Mendoray.log")));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("MainLog.log")));
        QVERIFY(QFile::exists(m_data + QStringLiteral("WorkflowMigrations.log")));
        QVERIFY(!readAll(m_data + QStringLiteral("WorkflowMigrations.log")).isEmpty());
        // Every script before the broken one was applied and recorded; the broken one was not.
        QCOMPARE(sqlite3(m_data + QStringLiteral("Kestrilon.db"),
                         QStringLiteral("SELECT count(*) FROM schema_migrations WHERE success=1")),
                 QStringLiteral("29"));
        QCOMPARE(sqlite3(m_data + QStringLiteral("Kestrilon.db"),
                         QStringLiteral("SELECT count(*) FROM schema_migrations WHERE migration_name LIKE '030%'")),
                 QStringLiteral("0"));
        // The search ran; no device was chosen.
        const QStringList search = logLines(m_data + QStringLiteral("DeviceSearch.log"));
        QVERIFY(search.size() >= 2);
        QCOMPARE(search.first(), QStringLiteral("Application startup"));
        QCOMPARE(search.last(), QStringLiteral("Device selection data collected"));
    }

    void deviceChoice_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("bleIds");
        QTest::addColumn<int>("pick");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("chosenPort");
        QTest::addColumn<QString>("chosenBle");

        const QString none = QStringLiteral("User/device selection returned no device");
        QTest::newRow("no device") << QStringList() << QStringList() << -1 << false << none << QString() << QString();
        QTest::newRow("one serial") << QStringList{"/dev/ttyNOPE0"} << QStringList() << -1 << false
                                    << "User/device selection resolved to /dev/ttyNOPE0" << "/dev/ttyNOPE0" << QString();
        QTest::newRow("one BLE") << QStringList() << QStringList{"A1B2C3D4E5F6"} << -1 << false
                                 << "User/device selection resolved to BLE device" << QString() << "A1B2C3D4E5F6";
        QTest::newRow("two serial, second") << QStringList{"/dev/ttyNOPE0", "/dev/ttyNOPE1"} << QStringList() << 1
                                            << true << "User/device selection resolved to /dev/ttyNOPE1"
                                            << "/dev/ttyNOPE1" << QString();
        QTest::newRow("two serial and BLE, index 2")
            << QStringList{"/dev/ttyNOPE0", "/dev/ttyNOPE1"} << QStringList{"A1B2C3D4E5F6"} << 2 << true
            << "User/device selection resolved to BLE device" << QString() << "A1B2C3D4E5F6";
        QTest::newRow("list closed") << QStringList{"/dev/ttyNOPE0", "/dev/ttyNOPE1"} << QStringList() << -1 << true
                                     << none << QString() << QString();
    }

    // The choice, its log line, the device the engine got, and the window opening either way.
    void deviceChoice()
    {
        QFETCH(QStringList, ports);
        QFETCH(QStringList, bleIds);
        QFETCH(int, pick);
        QFETCH(bool, listShown);
        QFETCH(QString, lastLine);
        QFETCH(QString, chosenPort);
        QFETCH(QString, chosenBle);

        writeSettings(0, 18080);
        WindowRecord record;
        ClassicStartupSeams seams = fastSeams(testWindow(record, 50));
        seams.collectSelection = [&](DiscoveryProgress*) { return selectionOf(ports, bleIds); };
        DeviceDescriptor engineDevice;
        seams.windowFactory = [&](const ClassicWindowInputs& inputs) {
            engineDevice = inputs.deviceEngine->descriptor();
            return testWindow(record, 50)(inputs);
        };
        m_runner.answer = pickDevice(pick);

        QCOMPARE(runRoad(seams), 0);
        QCOMPARE(m_runner.execNames().contains(QStringLiteral("DevicesList")), listShown);
        // The Bluetooth transport's own reports (a device that does not answer here) go to the
        // same log, after the choice; the road's lines end with the choice.
        QStringList lines = logLines(m_data + QStringLiteral("DeviceSearch.log"));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString& line) {
                                       static const QRegularExpression report(QStringLiteral("^Ble\\w+\\.cpp:\\d+ "));
                                       return report.match(line).hasMatch();
                                   }),
                    lines.end());
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), lastLine);
        QCOMPARE(engineDevice.comPort, chosenPort);
        QCOMPARE(engineDevice.bleDeviceId, chosenBle);
        // The connecting notice only for a chosen device (it does not connect here).
        QCOMPARE(m_runner.showNames().contains(QStringLiteral("connectingNotice")), !lastLine.endsWith(QLatin1String("no device")));
        QVERIFY(record.built);
        QVERIFY(record.destroyed);
        QCOMPARE(record.inputs.localPort, quint16(18080));
        QCOMPARE(record.inputs.sessionsFolder, m_data + QStringLiteral("sessions/"));
        QVERIFY(QFileInfo(record.inputs.sessionsFolder).isDir());
        QVERIFY(record.inputs.classicDb && record.inputs.saver && record.inputs.hrvEngine);
        QVERIFY(record.inputs.workflowService != nullptr); // built by the road on the migrated database
        QCOMPARE(record.officeText, QStringLiteral("Office"));
        QVERIFY(record.languageToolbar);
    }

    // Under a permissive umask the road still makes its folders 0700 and its files 0600.
    // The start-up box and the connecting notice carry the examination window's icon.
    void startupBoxesCarryTheProgramIcon()
    {
        writeSettings(0, 18080);
        WindowRecord record;
        ClassicStartupSeams seams = fastSeams(testWindow(record, 50));
        seams.collectSelection = [&](DiscoveryProgress*) {
            return selectionOf(QStringList{QStringLiteral("/dev/ttyNOPE0")}, QStringList());
        };
        QCOMPARE(runRoad(seams), 0);
        const QImage expected = QIcon(QStringLiteral(":/main/res/Kestrilon.ico")).pixmap(32, 32).toImage();
        QVERIFY(!expected.isNull());
        QCOMPARE(m_runner.iconOf(QStringLiteral("connectingNotice")), expected);
        QCOMPARE(m_runner.iconOf(QStringLiteral("startupBox")), expected);
    }

    void createdEntriesAreTheUsersAlone()
    {
        writeSettings(1);
        QVERIFY(QFile::setPermissions(m_data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const mode_t kept = ::umask(022);
        WindowRecord record;
        const int code = runRoad(fastSeams(testWindow(record, 0)));
        ::umask(kept);
        QCOMPARE(code, 0);
        QStringList open;
        QDirIterator it(m_data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName() == QLatin1String("Kestrilon.ini"))
                continue;
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(path).constData(), &st) == 0);
            if ((st.st_mode & 07777) != (S_ISDIR(st.st_mode) ? 0700 : 0600))
                open << QStringLiteral("%1 %2").arg(st.st_mode & 07777, 0, 8).arg(path);
        }
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        for (const char *made : {"Kestrilon.db", "MainLog.log", "WorkflowMigrations.log", "sessions"})
            QVERIFY2(QFile::exists(m_data + QLatin1String(made)), made);
    }

    // A data folder that others may read is left as it is and named once in the main log.
    void folderOpenToOthersIsNamedOnce()
    {
        writeSettings(1);
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(m_data, open));
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0))), 0);
        const QByteArray log = readAll(m_data + QStringLiteral("MainLog.log"));
        QCOMPARE(log.count("Data folder is open to other users (mode 755): " + QFile::encodeName(m_data) + "\n"), 1);
        QVERIFY(log.startsWith("Application started\nData folder is open to other users"));
        QCOMPARE(QFileInfo(m_data).permissions() & open, open);
    }

    // logs=0: no main log and no device log, but both start-up logs are recreated.
    void logSwitch_data()
    {
        QTest::addColumn<int>("logs");
        QTest::newRow("logs=0") << 0;
        QTest::newRow("logs=1") << 1;
        QTest::newRow("logs=-1") << -1;
    }

    void logSwitch()
    {
        QFETCH(int, logs);
        const QByteArray old = "left from the previous run\r\n";
        writeFile(m_data + QStringLiteral("DeviceSearch.log"), old);
        writeFile(m_data + QStringLiteral("WorkflowMigrations.log"), old);
        writeFile(m_data + QStringLiteral("MainLog.log"), old);
        writeSettings(logs);
        // A data folder as an installer makes it: the user's alone, so the log has nothing to say about it.
        QVERIFY(QFile::setPermissions(m_data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0))), 0);
        QVERIFY(!readAll(m_data + QStringLiteral("DeviceSearch.log")).contains(old));
        QVERIFY(!readAll(m_data + QStringLiteral("WorkflowMigrations.log")).contains(old));
        if (logs > 0) {
            QCOMPARE(readAll(m_data + QStringLiteral("MainLog.log")),
                     QByteArray("Application started\nDevice connected\nPrepare to the session\n"
                                "Prepare to the main window\n"));
            const QStringList device = logLines(m_data + QStringLiteral("Mendoray.log"));
            QVERIFY2(device.join('|').contains(QStringLiteral("Mendoray is started, no device")),
                     qPrintable(device.join('|')));
            QVERIFY2(device.join('|').contains(QStringLiteral("Mendoray is stopped")), qPrintable(device.join('|')));
        } else {
            QCOMPARE(readAll(m_data + QStringLiteral("MainLog.log")), old);
            QVERIFY(!QFile::exists(m_data + QStringLiteral("Mendoray.log")));
        }
    }

    // Pulse records the database still refuses when the program ends (another program holds its
    // lock to the last) are lost, but not silently: the main log gives their number.
    void pulseRowsRefusedToTheEndAreLogged()
    {
        writeSettings(1);
        WindowRecord record;
        // Another program: the shell's exclusive lock keeps the engine's writes out until it ends.
        QProcess other;
        bool held = false, made = false;
        const ClassicWindowFactory closes = testWindow(record, 50);
        const ClassicWindowFactory factory = [&](const ClassicWindowInputs& inputs) {
            other.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 60000"),
                                                    m_data + QStringLiteral("Kestrilon.db")});
            other.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
            while (!other.canReadLine() && other.waitForReadyRead(-1)) {
            }
            held = other.readLine().trimmed() == "held";
            inputs.hrvEngine->setSessionId(1);
            for (std::uint16_t sample : PulseWave::regular(40).samples)
                inputs.hrvEngine->pushSample(sample);
            made = QTest::qWaitFor([&] { return inputs.hrvEngine->unstoredRecords() >= 3; }, 60000);
            return closes(inputs);
        };
        runRoad(fastSeams(factory));
        QVERIFY(held);
        QVERIFY(made);
        other.write("ROLLBACK;\n.quit\n");
        QVERIFY(other.waitForFinished(-1));
        QCOMPARE(other.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(readAll(m_data + QStringLiteral("MainLog.log"))).split(QLatin1Char('\n'));
        const QStringList lost = lines.filter(QStringLiteral("Pulse rows not stored in the database at exit: "));
        QCOMPARE(lost.size(), 1);
        const int count = lost.first().section(QLatin1Char(' '), -1).toInt();
        QVERIFY2(count >= 3, qPrintable(lost.first()));
        QCOMPARE(sqlite3(m_data + QStringLiteral("Kestrilon.db"), QStringLiteral("SELECT count(*) FROM pulse")),
                 QStringLiteral("0"));
    }

    // Without a factory the road cannot open the window: -1, the engines still go down in order.
    void emptyFactoryFailsClearly()
    {
        writeSettings(1);
        QCOMPARE(runRoad(fastSeams(ClassicWindowFactory())), -1);
        QCOMPARE(m_trace, (QStringList{QStringLiteral("destroy window"), QStringLiteral("stop device engine"),
                                       QStringLiteral("shut down saver"), QStringLiteral("stop hrv engine"),
                                       QStringLiteral("quit ble transport"), QStringLiteral("destroy engines"),
                                       QStringLiteral("road ended")}));
        QVERIFY(readAll(m_data + QStringLiteral("MainLog.log")).endsWith("Prepare to the main window\nMain window could not be built\n"));
        QVERIFY(logLines(m_data + QStringLiteral("Mendoray.log")).join('|').contains(QStringLiteral("Mendoray is stopped")));
    }

    void factoryAnsweringNothingFailsClearly()
    {
        writeSettings(0);
        ClassicStartupSeams seams = fastSeams([](const ClassicWindowInputs&) { return std::unique_ptr<QMainWindow>(); });
        QCOMPARE(runRoad(seams), -1);
        QVERIFY(m_trace.contains(QStringLiteral("road ended")));
        QVERIFY(!m_trace.contains(QStringLiteral("event loop")));
    }

    // The event loop's code goes through the language restart: without a pending language it is
    // the loop's own; with one, the restarted program gets the language and the code stays.
    void exitCodeIsTheRestartsAnswer_data()
    {
        QTest::addColumn<int>("loopCode");
        QTest::addColumn<QString>("language");
        QTest::newRow("closed") << 0 << QString();
        QTest::newRow("loop exit 3") << 3 << QString();
        QTest::newRow("language change") << 0 << QStringLiteral("fr");
    }

    void exitCodeIsTheRestartsAnswer()
    {
        QFETCH(int, loopCode);
        QFETCH(QString, language);
        writeSettings(0);
        WindowRecord record;
        ClassicStartupSeams seams = fastSeams(testWindow(record, language.isEmpty() ? 50 : 100000, 0, loopCode));
        auto inner = seams.windowFactory;
        bool requested = false;
        seams.windowFactory = [&](const ClassicWindowInputs& inputs) {
            auto built = inner(inputs);
            if (!language.isEmpty()) {
                QMainWindow* window = built.get();
                QTimer::singleShot(200, window, [&, window] {
                    requested = requestInterfaceLanguageChange(m_restart, window, language);
                });
            }
            return built;
        };
        QCOMPARE(runRoad(seams), loopCode);
        QCOMPARE(requested, !language.isEmpty());
        if (language.isEmpty()) {
            QVERIFY(m_restartArguments.isEmpty());
        } else {
            QCOMPARE(m_restartArguments.mid(m_restartArguments.size() - 2),
                     (QStringList{QStringLiteral("--ui-language"), language}));
            QCOMPARE(m_restartData, DataLocations::resolvedPath(m_data));
            QVERIFY(readAll(m_restart.settingsPath).contains("fr"));
        }
    }

    // A careless window: it closes (and deletes) itself while it is being built.
    void windowClosingItselfDuringConstruction()
    {
        writeSettings(0);
        ClassicStartupSeams seams = fastSeams([](const ClassicWindowInputs&) {
            auto window = std::make_unique<QMainWindow>();
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->addToolBar(QStringLiteral("Main"))->addAction(QStringLiteral("Incidents"));
            window->close();
            return window;
        });
        QCOMPARE(runRoad(seams), 0);
        QVERIFY(m_trace.contains(QStringLiteral("road ended")));
        const int destroyAt = m_trace.indexOf(QStringLiteral("destroy window"));
        QVERIFY(destroyAt > m_trace.indexOf(QStringLiteral("event loop")));
        QVERIFY(destroyAt < m_trace.indexOf(QStringLiteral("stop device engine")));
    }

    // The road builds the workflow service after the migrations and hands it to the window; the
    // start-up checks' warnings go one per line into a file that a start with warnings rewrites.
    void workflowStartupChecks()
    {
        writeSettings(0);
        WindowRecord clean;
        QCOMPARE(runRoad(fastSeams(testWindow(clean, 0))), 0);
        QVERIFY(clean.inputs.workflowService != nullptr);
        QVERIFY(!QFile::exists(m_data + QStringLiteral("WorkflowStartupWarnings.log")));
        QVERIFY(readAll(m_data + QStringLiteral("logs/WorkflowStartup.log"))
                    .endsWith("| Startup hardening checks passed.\r\n"));

        const QString database = m_data + QStringLiteral("Kestrilon.db");
        sqlite3(database, QStringLiteral("INSERT INTO app_settings (backup_path, attachment_root_path) "
                                         "VALUES ('D:\\Kestrilon\\Backups', '/nonexistent/attachments');"));
        QCOMPARE(sqlite3(database, QStringLiteral("SELECT backup_path FROM app_settings;")),
                 QStringLiteral("D:\\Kestrilon\\Backups"));
        writeFile(m_data + QStringLiteral("WorkflowStartupWarnings.log"), "Warning: from an older start\n");
        WindowRecord record;
        QCOMPARE(runRoad(fastSeams(testWindow(record, 0))), 0);
        QVERIFY(record.inputs.workflowService != nullptr);
        QCOMPARE(readAll(m_data + QStringLiteral("WorkflowStartupWarnings.log")),
                 QByteArray("Warning: Configured backup path is not accessible.\n"
                            "Warning: Configured attachment path does not exist.\n"));
        QVERIFY(readAll(m_data + QStringLiteral("logs/WorkflowStartup.log"))
                    .endsWith("| Startup warnings: Configured backup path is not accessible. | "
                              "Configured attachment path does not exist.\r\n"));
    }

    // A window that deletes itself from its event loop (not through a close) still ends the road.
    void windowDeletingItself()
    {
        writeSettings(0);
        ClassicStartupSeams seams = fastSeams([](const ClassicWindowInputs&) {
            auto window = std::make_unique<QMainWindow>();
            QTimer::singleShot(50, window.get(), [w = window.get()] { w->deleteLater(); });
            return window;
        });
        QCOMPARE(runRoad(seams), 0);
        QVERIFY(m_trace.contains(QStringLiteral("road ended")));
    }

    // The whole road over the device simulator: discovery through KESTRILON_SERIAL_PORTS, the
    // embedded migrations, live packets, and the teardown in its order.
    void roadOverTheSimulator_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("simulatorEndsEarly");
        QTest::newRow("kind 5") << QStringLiteral("5") << false;
        QTest::newRow("kind 4") << QStringLiteral("4") << false;
        QTest::newRow("simulator ends mid-run") << QStringLiteral("5") << true;
    }

    void roadOverTheSimulator()
    {
        QFETCH(QString, kind);
        QFETCH(bool, simulatorEndsEarly);
        QProcess simulator;
        simulator.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-simulator"),
                        {QStringLiteral("--kind"), kind});
        QVERIFY(simulator.waitForStarted(-1));
        QVERIFY(simulator.waitForReadyRead(-1));
        const QString path = QString::fromLocal8Bit(simulator.readLine()).trimmed();
        QVERIFY2(path.startsWith(QStringLiteral("/dev/pts/")), qPrintable(path));

        writeSettings(1);
        qputenv("KESTRILON_SERIAL_PORTS", QByteArray("/nonexistent/tty:") + path.toLocal8Bit());
        WindowRecord record;
        record.trace = &m_trace;
        ClassicStartupSeams seams = fastSeams(testWindow(record, -1, simulatorEndsEarly ? 0 : 60));
        seams.portLister = DeviceDiscovery::PortLister(); // the system's ports and the variable
        if (simulatorEndsEarly) {
            seams.windowFactory = [&](const ClassicWindowInputs& inputs) {
                // Closed by the quiet check below (or, when packets never stop, after 30 s).
                auto window = testWindow(record, -1)(inputs);
                QMainWindow* shown = window.get();
                QTimer::singleShot(1500, shown, [&simulator, &record, shown] {
                    simulator.terminate();
                    simulator.waitForFinished(-1);
                    // What the link still held may be read on a loaded machine; after that
                    // nothing more may arrive. The window closes once no packet came for 300 ms.
                    auto* quiet = new QTimer(shown);
                    auto last = std::make_shared<int>(record.packets.load());
                    QObject::connect(quiet, &QTimer::timeout, shown, [quiet, last, &record, shown] {
                        const int now = record.packets.load();
                        if (now == *last) {
                            quiet->stop();
                            shown->close();
                        }
                        *last = now;
                    });
                    quiet->start(300);
                });
                return window;
            };
        }
        const int code = runRoad(seams);
        qunsetenv("KESTRILON_SERIAL_PORTS");
        if (simulator.state() != QProcess::NotRunning) {
            simulator.terminate();
            QVERIFY(simulator.waitForFinished(-1));
        }
        QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(simulator.exitCode(), 0);

        QCOMPARE(code, 0);
        const QStringList lines = logLines(m_data + QStringLiteral("DeviceSearch.log"));
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last(), QStringLiteral("User/device selection resolved to ") + path);
        QCOMPARE(sqlite3(m_data + QStringLiteral("Kestrilon.db"),
                         QStringLiteral("SELECT count(*) FROM schema_migrations WHERE success=1")),
                 QString::number(workflowMigrationFileNames().size()));
        QVERIFY2(record.packets.load() > 0, "no packets reached the window");
        if (!simulatorEndsEarly)
            QVERIFY(record.packets.load() >= 60);
        QCOMPARE(record.engineRunningAtDestruction, !simulatorEndsEarly);
        QCOMPARE(m_trace, teardownOrder);
        const QString deviceLog = logLines(m_data + QStringLiteral("Mendoray.log")).join('|');
        QVERIFY2(deviceLog.contains(QStringLiteral("Mendoray is started, COM port - ") + path), qPrintable(deviceLog));
        QVERIFY2(deviceLog.endsWith(QStringLiteral("Mendoray is stopped - ")) || deviceLog.contains(QStringLiteral("Mendoray is stopped")),
                 qPrintable(deviceLog));
        QCOMPARE(m_runner.showNames().first(), QStringLiteral("startupProgress"));
        QVERIFY(m_runner.showNames().contains(QStringLiteral("startupBox")));
    }

    // The program's own road: the examination window over the simulator, offscreen. It charts
    // live packets, serves them on the settings file's port, names the device in its title, and
    // closing it takes everything down in order with the exit code 0.
    void roadOverTheSimulatorToTheExaminationWindow()
    {
        QProcess simulator;
        simulator.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-simulator"), QStringList());
        QVERIFY(simulator.waitForStarted(-1));
        QVERIFY(simulator.waitForReadyRead(-1));
        const QString path = QString::fromLocal8Bit(simulator.readLine()).trimmed();
        const int port = 21000 + int(QCoreApplication::applicationPid() % 20000);
        writeSettings(0, port);
        qputenv("KESTRILON_SERIAL_PORTS", path.toLocal8Bit());
        ClassicStartupSeams seams = fastSeams(ClassicWindowFactory());
        seams.portLister = DeviceDiscovery::PortLister();
        QString title;
        int samples = 0;
        QList<QByteArray> served;
        QPointer<MainWindow> shown;
        seams.windowFactory = [&](const ClassicWindowInputs& inputs) {
            std::unique_ptr<QMainWindow> window = createClassicMainWindow(inputs);
            shown = qobject_cast<MainWindow*>(window.get());
            auto* poll = new QTimer(window.get());
            QElapsedTimer since;
            since.start();
            QObject::connect(poll, &QTimer::timeout, window.get(), [&, poll, since] {
                if (!shown)
                    return;
                samples = shown->liveIntake()->channelData[0].size();
                if (samples < 120 && since.elapsed() < 20000)
                    return;
                poll->stop();
                title = shown->windowTitle();
                for (int k = 0; k < 2; ++k) {
                    QProcess curl;
                    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"),
                                                        QStringLiteral("3"),
                                                        QStringLiteral("http://127.0.0.1:%1/GetData.html").arg(port)});
                    curl.waitForFinished(-1);
                    served << curl.readAllStandardOutput();
                    QTest::qWait(1000);
                }
                shown->close();
            });
            poll->start(100);
            return window;
        };
        const int code = runRoad(seams);
        qunsetenv("KESTRILON_SERIAL_PORTS");
        simulator.terminate();
        QVERIFY(simulator.waitForFinished(-1));

        QCOMPARE(code, 0);
        QVERIFY2(samples >= 120, qPrintable(QString::number(samples)));
        QVERIFY2(title.startsWith(QStringLiteral("Kestrilon: serial(")), qPrintable(title));
        QVERIFY2(title.endsWith(QStringLiteral(", model(Arvo-2)")), qPrintable(title));
        QCOMPARE(served.size(), 2);
        QVERIFY(!served[0].isEmpty());
        QVERIFY(served[0] != served[1]);
        QStringList expected = teardownOrder;
        expected.removeAll(QStringLiteral("window destructor")); // the test window's own line
        QCOMPARE(m_trace, expected);
        QCOMPARE(logLines(m_data + QStringLiteral("DeviceSearch.log")).last(),
                 QStringLiteral("User/device selection resolved to ") + path);
        QCOMPARE(sqlite3(m_data + QStringLiteral("Kestrilon.db"),
                         QStringLiteral("SELECT count(*) FROM schema_migrations WHERE success=1")),
                 QString::number(workflowMigrationFileNames().size()));
    }
};

QTEST_MAIN(tst_ClassicStartup)
#include "tst_ClassicStartup.moc"

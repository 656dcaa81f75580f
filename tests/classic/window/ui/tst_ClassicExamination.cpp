// A whole classic examination as an examiner runs it: the program's start-up road over the
// device simulator, the real examination window, a 20-second recording with three questions and
// one held key, Stop and close; then the files are checked from outside with sqlite3, od and
// sha256sum.
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "app/InterfaceLanguageRestart.h"
#include "app/ui/ClassicStartup.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/MainWindowForm.h"
#include "audio/NativeAudioCloseJob.h"
#include "classic/window/ui/PrepareOriginalSessionDialog.h"
#include "evidence/InterfaceText.h"
#include "classic/window/RoomAudioSetup.h"
#include "classic/ui/RecordingReview.h"
#include "platform/AudioInputSource.h"
#include "platform/SyntheticAudioInput.h"

#include "LiveWindowSupport.h"
#include "PreparedSessionFixture.h"

#include "UiTestSupport.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace {

QString runClassicExamination(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(-1))
        return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The file's SHA-256 as sha256sum prints it, read from outside the program.
QString digestClassicExamination(const QString& path)
{
    return runClassicExamination(QStringLiteral("sha256sum"), {path}).section(QLatin1Char(' '), 0, 0);
}

// The examiner's answers to the modal dialogs: the start dialog picks the first examinee and
// the first set; every box is only recorded.
class RunnerClassicExamination : public DialogRunner {
public:
    QStringList execs;
    int exec(QDialog& dialog) override
    {
        execs << dialog.objectName();
        if (dialog.objectName() == QLatin1String("StartSession")) {
            pickFirstExamineeAndSet(dialog);
            return dialog.result();
        }
        if (dialog.objectName() == QLatin1String("Export")) {
            // The default channels into the default folder.
            if (auto* button = dialog.findChild<QPushButton*>(QStringLiteral("exportButton")))
                button->click();
            return dialog.result();
        }
        // The prepared transfer: the one classic examinee, Yes and No in turn, the consent.
        if (auto* transfer = qobject_cast<PrepareOriginalSessionDialog*>(&dialog)) {
            dialog.findChild<QComboBox*>(QStringLiteral("nativeTransferCustomer"))->setCurrentIndex(1);
            auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("nativeTransferQuestions"));
            for (int row = 0; row < table->rowCount(); ++row)
                qobject_cast<QComboBox*>(table->cellWidget(row, 2))->setCurrentIndex(1 + row % 2);
            dialog.findChild<QCheckBox*>(QStringLiteral("nativeTransferConsent"))->setChecked(true);
            transfer->acceptPreparedTransfer();
            return dialog.result();
        }
        if (dialog.objectName() == QLatin1String("nativeSessionEvidenceDialog") && evidence) {
            evidence(dialog);
            return QDialog::Rejected;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            execs << box->text();
        return QDialog::Rejected;
    }
    void show(QWidget&) override {}
    // Looks at the prepared session's evidence dialog while it is open.
    std::function<void(QDialog&)> evidence;
};

class AskClassicExamination : public AskUser {
public:
    QStringList said;
    QString folder; // the .bst export's folder
    void warn(const QString& text) override { said << text; }
    void inform(const QString& text) override { said << text; }
    bool confirm(const QString& text) override
    {
        said << text;
        return false;
    }
    // The prepared start's question and the room-recording authorization, answered Yes.
    bool startPrepared = false;
    bool confirmTitled(const QString& title, const QString& text, Answer) override
    {
        said << text;
        // In the window's language.
        return startPrepared && title == interfaceText("Start Prepared Session");
    }
    bool confirmWithCheckBox(const QString& title, const QString&, const QString&, bool& checked) override
    {
        said << title;
        checked = startPrepared;
        return startPrepared;
    }
    bool chooseFolder(const QString&, QString& chosen) override
    {
        chosen = folder;
        return !folder.isEmpty();
    }
    // The import takes the one file the export wrote.
    bool chooseOpenFile(const QString&, const QString&, const QString&, QString& chosen) override
    {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.bst")}, QDir::Files);
        if (files.size() != 1)
            return false;
        chosen = QDir(folder).filePath(files.first());
        return true;
    }
};

// Spins the event loop until the condition holds or the time is up.
bool waitForClassicExamination(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A data folder under `root` holding the program's settings (no logs, no local port), the
// data variables pointed at it; its path with a closing slash, empty when it cannot be made.
QString dataFolderClassicExamination(const QString& root)
{
    useTemporaryDataFolders(root);
    const QString data = QDir(root).filePath(QStringLiteral("data")) + QLatin1Char('/');
    QFile ini(data + QStringLiteral("Kestrilon.ini"));
    if (!QDir().mkpath(data) || !ini.open(QIODevice::WriteOnly)
        || ini.write("[Setting]\nlogs=0\nLocal_Port=0\n") < 0)
        return QString();
    return data;
}

// A prepared office in `data`: its sessions folder its owner's alone, the classic database with
// one examinee, and a frozen exam of three questions in a preparation database under `root`;
// that exam's transfer offer, empty when a step failed.
QJsonObject preparedOfficeClassicExamination(const QString& root, const QString& data)
{
    const QString sessions = data + QStringLiteral("sessions/");
    if (!QDir().mkpath(sessions))
        return QJsonObject();
    QFile::setPermissions(sessions, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString dbPath = data + QStringLiteral("Kestrilon.db");
    PreparedFixture::createClassicDatabase(dbPath);
    const QString prep = QDir(root).filePath(QStringLiteral("prep.ksnext"));
    const QString examId = PreparedFixture::createFrozenExam(prep, 3);
    const QJsonObject offer = PreparedFixture::buildOffer(prep, examId);
    if (PreparedFixture::insertCustomer(dbPath) < 1)
        return QJsonObject();
    return offer;
}

// Starts the device simulator and lists its terminal as the only serial port; the port's name
// (a /dev/pts/ path when it started).
QString startSimulatorClassicExamination(QProcess& simulator)
{
    simulator.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-simulator"), QStringList());
    if (!simulator.waitForStarted(-1) || !simulator.waitForReadyRead(-1))
        return QStringLiteral("<the simulator did not start>");
    const QString port = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    if (port.startsWith(QStringLiteral("/dev/pts/")))
        qputenv("KESTRILON_SERIAL_PORTS", port.toLocal8Bit());
    return port;
}

bool stopSimulatorClassicExamination(QProcess& simulator)
{
    qunsetenv("KESTRILON_SERIAL_PORTS");
    simulator.terminate();
    return simulator.waitForFinished(-1);
}

// The road's seams: the examiner's answers, quick waits, no restart, and the examination window
// kept in `window` once built. The caller adds the event loop.
ClassicStartupSeams seamsClassicExamination(AskUser& ask, DialogRunner& runner, QPointer<MainWindow>& window)
{
    ClassicStartupSeams seams;
    seams.ask = &ask;
    seams.dialogs = &runner;
    useQuickStartupWaits(seams);
    seams.restartStarter = [](const RestartCommand&) { return true; };
    seams.windowFactory = [&window](const ClassicWindowInputs& inputs) {
        std::unique_ptr<QMainWindow> built = createClassicMainWindow(inputs);
        window = qobject_cast<MainWindow*>(built.get());
        return built;
    };
    return seams;
}

// The program's start-up road in `language`; the translator is installed unless it is English
// (the caller takes it back).
int runRoadClassicExamination(const QString& data, const QString& language,
                              KestrilonNext::ApplicationUiTranslator& translator, const ClassicStartupSeams& seams)
{
    qApp->setProperty("kestrilonUiLocale", language);
    if (language != QLatin1String("en"))
        QCoreApplication::installTranslator(&translator);
    InterfaceLanguageRestart restart;
    restart.settingsPath = data + QStringLiteral("interface-language.ini");
    return runClassicStartup(QStringList{QStringLiteral("Kestrilon-camera-preview")}, language, nullptr, restart,
                             translator, seams);
}

// What went wrong inside the event loop, where a failed check cannot end the test.
struct ProblemsClassicExamination {
    QStringList list;
    bool operator()(bool ok, const QString& what)
    {
        if (!ok)
            list << what;
        return ok;
    }
};

// The other program: the sqlite3 shell holding BEGIN IMMEDIATE until told to commit.
class ShellLockClassicExamination {
public:
    explicit ShellLockClassicExamination(QString dbPath) : m_dbPath(std::move(dbPath)) {}
    ~ShellLockClassicExamination() { end(); }
    ShellLockClassicExamination(const ShellLockClassicExamination&) = delete;
    ShellLockClassicExamination& operator=(const ShellLockClassicExamination&) = delete;

    bool hold()
    {
        m_shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), m_dbPath});
        if (!m_shell.waitForStarted(-1))
            return false;
        m_shell.write("BEGIN IMMEDIATE;\nSELECT 'held';\n");
        while (!m_shell.canReadLine())
            if (!m_shell.waitForReadyRead(-1))
                return false;
        return m_shell.readLine().trimmed() == "held";
    }
    bool release()
    {
        m_shell.write("COMMIT;\n.quit\n");
        m_shell.closeWriteChannel();
        return m_shell.waitForFinished(-1) && m_shell.exitCode() == 0;
    }
    // A shell left holding the lock by a failed run must not outlive the test.
    void end()
    {
        if (m_shell.state() != QProcess::NotRunning) {
            m_shell.kill();
            m_shell.waitForFinished(-1);
        }
    }

private:
    QString m_dbPath;
    QProcess m_shell;
};

const QString hebrewQuestion = QStringLiteral("האם לקחת את הכסף, \"כולו\"?");

}

class tst_ClassicExamination : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void examinationOnTheSimulatedDevice_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Hebrew") << QStringLiteral("he");
    }
    void examinationOnTheSimulatedDevice()
    {
        QFETCH(QString, language);
        const QString root = m_dir.filePath(language);
        const QString data = dataFolderClassicExamination(root);
        QVERIFY(!data.isEmpty());
        const QString dbPath = data + QStringLiteral("Kestrilon.db");
        {
            // The catalogue an examiner prepared: one examinee, three questions in one set.
            ClassicDatabase db(dbPath);
            QVERIFY(db.createTables());
            QVERIFY(db.insertCustomer(QStringLiteral("Dana Levi"), QString()));
            QVERIFY(db.insertQuestionSet(QStringLiteral("Morning set")));
            const QStringList texts{QStringLiteral("Is your name Dana?"), hebrewQuestion,
                                    QStringLiteral("Are you in Tel Aviv?")};
            const QStringList types{QStringLiteral("N"), QStringLiteral("R"), QStringLiteral("N")};
            for (int k = 0; k < 3; ++k) {
                QVERIFY(db.insertQuestion(texts[k], k != 1, k == 1 ? QStringLiteral("red") : QStringLiteral("green"),
                                          types[k], k + 1, 0));
                QVERIFY(db.addQuestionToSet(1, int(sqlite3_last_insert_rowid(db.handle())), 1));
            }
        }

        QProcess simulator;
        const QString port = startSimulatorClassicExamination(simulator);
        QVERIFY2(port.startsWith(QStringLiteral("/dev/pts/")), qPrintable(port));

        RunnerClassicExamination runner;
        AskClassicExamination ask;
        ask.folder = QDir(root).filePath(QStringLiteral("bst"));
        QVERIFY(QDir().mkpath(ask.folder));
        QStringList digestsAfterStop;
        QString label;
        QPointer<MainWindow> window;
        ProblemsClassicExamination expect;
        SessionControl::RawFillOutcome fill = SessionControl::RawFillOutcome::None;
        int marksShown = 0;

        ClassicStartupSeams seams = seamsClassicExamination(ask, runner, window);
        seams.eventLoop = [&]() -> int {
            if (!expect(window, QStringLiteral("no examination window")))
                return 1;
            MainWindow* w = window;
            MainWindowForm* ui = w->form();
            if (!expect(waitForClassicExamination([w] { return w->liveIntake()->channelData[0].size() > 60; }, 60000),
                        QStringLiteral("no live samples")))
                return 1;
            // Without a window manager nothing maximizes; the examiner's screen size, and a zoom
            // at which 20 s of samples fill the chart.
            w->resize(1600, 1000);
            ui->zoomSpinBox->setValue(1.5);
            ui->actionStart_New_Session->trigger();
            if (!expect(w->state().sessionActive && w->state().sessionId == 1, QStringLiteral("the session did not start")))
                return 1;
            QElapsedTimer recording;
            recording.start();
            const auto question = [&](bool yes) {
                QTest::qWait(1000);
                QTest::mousePress(ui->askButton, Qt::LeftButton);
                QTest::qWait(1500);
                QTest::mouseRelease(ui->askButton, Qt::LeftButton);
                QTest::qWait(1200);
                expect(ui->yesButton->isVisible(), QStringLiteral("no answer buttons"));
                QTest::mouseClick(yes ? ui->yesButton : ui->noButton, Qt::LeftButton);
            };
            question(true);
            QTest::qWait(800);
            QTest::keyPress(w, Qt::Key_A);
            QTest::qWait(1000);
            QTest::keyRelease(w, Qt::Key_A);
            question(false);
            question(true);
            QTest::qWait(1500);
            marksShown = w->questionMarks()->questionMarks().size() + w->questionMarks()->answerMarks().size();
            saveScreenGrab(w, QStringLiteral("examination-recording-") + language);
            while (recording.elapsed() < 20000)
                QTest::qWait(50);
            ui->actionStop->trigger();
            // The session's writer stores the raw packets after Stop, which never waits for them.
            waitForClassicExamination(
                [w] { return w->sessionControl()->lastRawFill() != SessionControl::RawFillOutcome::None; }, 60000);
            fill = w->sessionControl()->lastRawFill();
            expect(!w->state().sessionActive, QStringLiteral("still recording after Stop"));
            const QString sessions = data + QStringLiteral("sessions/");
            for (const QString& f : {QStringLiteral("1"), QStringLiteral("cam1")})
                digestsAfterStop << digestClassicExamination(sessions + f);
            // The camera's record of the session: opened at the start, closed by Stop (its summary and end rows).
            {
                QFile record(sessions + QStringLiteral("camera-v1-1.jsonl"));
                expect(record.open(QIODevice::ReadOnly), QStringLiteral("no camera record for session 1"));
                const QList<QByteArray> rows = record.readAll().trimmed().split('\n');
                const auto kind = [&](int k) {
                    return QJsonDocument::fromJson(rows.value(k)).object().value(QStringLiteral("kind")).toString();
                };
                expect(rows.size() >= 3 && kind(0) == QStringLiteral("session")
                           && kind(rows.size() - 1) == QStringLiteral("session_end"),
                       QStringLiteral("the camera record is not a closed session: ") + QString::fromUtf8(rows.join('|')));
            }

            // The review of the session just recorded, with its marks.
            QString error;
            // Opened first: the message must carry the refusal's text, not the empty text before it.
            const bool opened = w->openReview(1, &error);
            expect(opened, QStringLiteral("review not opened: ") + error);
            expect(w->state().reviewMode, QStringLiteral("not in review"));
            expect(w->questionMarks()->questionMarks().size() == 3 && w->questionMarks()->answerMarks().size() == 3,
                   QStringLiteral("the review shows no marks"));
            expect(qint64(w->liveIntake()->channelData[0].size()) * 26
                       == QFileInfo(sessions + QStringLiteral("1")).size(),
                   QStringLiteral("the review holds another number of samples"));
            QTest::qWait(300);
            saveScreenGrab(w, QStringLiteral("examination-review-") + language);
            label = w->state().sessionLabel;
            // CSV export into the data folder's export/; .bst export, then its import.
            ui->actionExport->trigger();
            ui->actionexport_from_DB->trigger();
            ui->actionImport_to_DB->trigger();
            // The import runs off the window's thread: its box comes once it is done.
            QElapsedTimer importing;
            importing.start();
            while (!ui->actionImport_to_DB->isEnabled() && importing.elapsed() < 120000)
                QTest::qWait(20);
            QTest::qWait(300);
            w->close();
            return 0;
        };

        KestrilonNext::ApplicationUiTranslator translator(language);
        const int code = runRoadClassicExamination(data, language, translator, seams);
        // The boxes' texts in the road's language.
        const auto inLanguage = [&translator](const char* text) {
            const QString translated = translator.translate("KestrilonInterface", text, nullptr, -1);
            return translated.isEmpty() ? QString::fromUtf8(text) : translated;
        };
        const QStringList successes{inLanguage("Session was exported successfully!"),
                                    inLanguage("Session was imported successfully!")};
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(stopSimulatorClassicExamination(simulator));

        QVERIFY2(expect.list.isEmpty(), qPrintable(expect.list.join(QStringLiteral("; "))));
        QCOMPARE(code, 0);
        QVERIFY(window.isNull());
        QCOMPARE(fill, SessionControl::RawFillOutcome::Stored);
        QCOMPARE(marksShown, 6);
        // The only boxes: the .bst export's and import's successes.
        QCOMPARE(ask.said, successes);

        // From outside, as the examiner's checks do.
        const QString sessions = data + QStringLiteral("sessions/");
        const QString chart = sessions + QStringLiteral("1");
        const qint64 size = runClassicExamination(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%s"), chart}).toLongLong();
        QCOMPARE(size % 26, qint64(0));
        const qint64 n = size / 26;
        QVERIFY2(n >= 60 * 17, qPrintable(QString::number(n)));
        const auto sql = [&](const QString& query) { return sqliteshell::query(dbPath, query); };
        QCOMPARE(sql(QStringLiteral("SELECT count(*), min(time), max(time) FROM rawpacket WHERE sessionID=1")),
                 QStringLiteral("%1|0|%2").arg(n).arg(n - 1));
        for (qint64 k : {qint64(0), n / 3, n / 2, n - 1}) {
            const QString od = runClassicExamination(QStringLiteral("od"), {QStringLiteral("-An"), QStringLiteral("-tu2"),
                                                          QStringLiteral("-j"), QString::number(26 * k),
                                                          QStringLiteral("-N2"), chart});
            QCOMPARE(sql(QStringLiteral("SELECT bvp FROM rawpacket WHERE sessionID=1 AND time=%1").arg(k)), od);
            const QString key = runClassicExamination(QStringLiteral("od"), {QStringLiteral("-An"), QStringLiteral("-tu1"),
                                                           QStringLiteral("-j"), QString::number(26 * k + 24),
                                                           QStringLiteral("-N1"), chart});
            QCOMPARE(sql(QStringLiteral("SELECT key FROM rawpacket WHERE sessionID=1 AND time=%1").arg(k)), key);
        }
        // 'A' held about a second: about 60 rows carry 65, every other row 0.
        const int held = sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1 AND key=65")).toInt();
        QVERIFY2(held >= 30 && held <= 120, qPrintable(QString::number(held)));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=1 AND key NOT IN (0, 65)")),
                 QStringLiteral("0"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=1 AND time < %1").arg(n)),
                 QStringLiteral("3"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionanswers WHERE sessionID=1 AND time < %1").arg(n)),
                 QStringLiteral("3"));
        QCOMPARE(sql(QStringLiteral("SELECT group_concat(answer) FROM (SELECT answer FROM sessionanswers "
                                    "WHERE sessionID=1 ORDER BY id)")),
                 QStringLiteral("1,0,1"));
        // Each question's release comes before its answer.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionquestions q JOIN sessionanswers a ON "
                                    "a.sessionID=q.sessionID AND a.question=q.question WHERE q.sessionID=1 AND "
                                    "q.time < a.time")),
                 QStringLiteral("3"));
        // Every detected HRV beat lies on the chart row of its end trough (the simulator's wave bottoms
        // at 20000); the rows the HRV series fills into a gap ("fake") are not detections.
        const int beats = sql(QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=1 AND fake=0")).toInt();
        QVERIFY2(beats >= 5, qPrintable(QString::number(beats)));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM pulse p LEFT JOIN rawpacket r ON r.sessionID=1 AND "
                                    "r.time=p.time WHERE p.sessionID=1 AND p.fake=0 AND "
                                    "(r.bvp IS NULL OR r.bvp <> 20000)")),
                 QStringLiteral("0"));
        // Review, CSV and .bst export left the recording as it was; the imported session's chart
        // file is the same file.
        for (int k = 0; k < 2; ++k) {
            const QString f = sessions + (k == 0 ? QStringLiteral("1") : QStringLiteral("cam1"));
            QCOMPARE(digestClassicExamination(f), digestsAfterStop[k]);
        }
        QCOMPARE(sql(QStringLiteral("SELECT max(id) FROM sessions")), QStringLiteral("2"));
        QCOMPARE(digestClassicExamination(sessions + QStringLiteral("2")),
                 digestsAfterStop[0]);
        // Python's csv reads " all.csv": the Hebrew question with its comma and quotes in one cell.
        QVERIFY(!label.isEmpty());
        const QString all = data + QStringLiteral("export/") + label + QStringLiteral(" all.csv");
        QCOMPARE(runClassicExamination(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), all}), QStringLiteral("600"));
        const QString script = QStringLiteral(
            "import csv, sys\n"
            "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
            "width = len(rows[0])\n"
            "assert all(len(r) == width for r in rows), 'ragged rows'\n"
            "cells = [c for r in rows[1:] for c in r]\n"
            "print(len(rows) - 1, rows[0][0], rows[0][2], rows[0][-2], sum(1 for c in cells if c.startswith(sys.argv[2])))\n");
        QCOMPARE(runClassicExamination(QStringLiteral("python3"), {QStringLiteral("-c"), script, all, hebrewQuestion}),
                 QStringLiteral("%1 timestamp bvp question 1").arg(n));
        // Stop deleted nothing and left no second fill behind.
        QVERIFY(!QFileInfo::exists(sessions + QStringLiteral("0")));
        const QString digest = digestClassicExamination(chart);
        QCOMPARE(digest.size(), 64);
    }

    // A prepared examination on the simulated device while another program (the sqlite3 shell,
    // as an office save or a restore does) holds the database's write lock from question 2's
    // ask to question 3's answer: a busy database is no refusal. The examination goes on without
    // a halt, each click keeps its chart row, and once the lock goes every row is stored at the
    // row of its click; Stop certifies the recording and stores its raw packets.
    void preparedExaminationOutlastsAnotherProgramsLock()
    {
        const QString root = m_dir.filePath(QStringLiteral("prepared-locked"));
        const QString data = dataFolderClassicExamination(root);
        QVERIFY(!data.isEmpty());
        const QString sessions = data + QStringLiteral("sessions/");
        const QString dbPath = data + QStringLiteral("Kestrilon.db");
        const QJsonObject offer = preparedOfficeClassicExamination(root, data);
        QVERIFY(!offer.isEmpty());

        QProcess simulator;
        const QString port = startSimulatorClassicExamination(simulator);
        QVERIFY2(port.startsWith(QStringLiteral("/dev/pts/")), qPrintable(port));

        ShellLockClassicExamination shell(dbPath);

        RunnerClassicExamination runner;
        AskClassicExamination ask;
        ask.startPrepared = true;
        QPointer<MainWindow> window;
        ProblemsClassicExamination expect;
        int sessionId = 0;
        QVector<int> answerRows;
        QString rowsWhileLocked;

        ClassicStartupSeams seams = seamsClassicExamination(ask, runner, window);
        seams.eventLoop = [&]() -> int {
            if (!expect(window, QStringLiteral("no examination window")))
                return 1;
            MainWindow* w = window;
            MainWindowForm* ui = w->form();
            if (!expect(waitForClassicExamination([w] { return w->liveIntake()->channelData[0].size() > 60; }, 60000),
                        QStringLiteral("no live samples")))
                return 1;
            w->prepareOriginalSession(offer);
            ui->actionStart_New_Session->trigger();
            if (!expect(w->state().sessionActive, QStringLiteral("the prepared session did not start: ")
                                                      + ask.said.join(QStringLiteral(" | "))))
                return 1;
            sessionId = w->state().sessionId;
            const auto question = [&](bool yes, bool lockBeforeAsk) {
                QTest::qWait(500);
                if (lockBeforeAsk) {
                    // The earlier rows are in before the shell takes the lock.
                    expect(waitForClassicExamination([w] { return w->questionMarks()->pendingWriteCount() == 0; },
                                                     60000),
                           QStringLiteral("question 1's rows were not stored"));
                    expect(shell.hold(), QStringLiteral("the shell did not take the lock"));
                }
                QTest::mousePress(ui->askButton, Qt::LeftButton);
                QTest::qWait(600);
                QTest::mouseRelease(ui->askButton, Qt::LeftButton);
                QTest::qWait(500);
                expect(ui->yesButton->isVisible(), QStringLiteral("no answer buttons"));
                QTest::mouseClick(yes ? ui->yesButton : ui->noButton, Qt::LeftButton);
                if (!w->questionMarks()->answerMarks().isEmpty())
                    answerRows << w->questionMarks()->answerMarks().last().sample;
            };
            question(true, false);
            question(false, true);
            question(true, false);
            // Still under the lock: nothing halted, the marks are on the chart and wait.
            QTest::qWait(1500);
            expect(!w->state().evidenceHalted, QStringLiteral("the examination halted: ")
                                                   + w->statusBar()->currentMessage());
            expect(w->state().sessionActive, QStringLiteral("the recording was stopped"));
            // Every question is answered, so the ask button rests; a halt would disable the answers too.
            expect(ui->yesButton->isEnabled() && ui->noButton->isEnabled(),
                   QStringLiteral("the answer buttons were disabled"));
            expect(w->questionMarks()->answerMarks().size() == 3, QStringLiteral("an answer mark is missing"));
            expect(w->questionMarks()->pendingWriteCount() > 0, QStringLiteral("nothing waits behind the lock"));
            rowsWhileLocked = sqliteshell::query(dbPath, QStringLiteral("SELECT count(*) FROM sessionanswers"));
            expect(shell.release(), QStringLiteral("the shell did not commit"));
            expect(waitForClassicExamination([w] { return w->questionMarks()->pendingWriteCount() == 0; }, 60000),
                   QStringLiteral("the waiting rows were not stored"));
            ui->actionStop->trigger();
            expect(!w->state().sessionActive, QStringLiteral("still recording after Stop"));
            expect(!w->state().evidenceHalted, QStringLiteral("the prepared recording was not certified: ")
                                                   + w->statusBar()->currentMessage());
            // The session's writer stores them after Stop, which never waits for the database.
            expect(waitForClassicExamination(
                       [w] { return w->sessionControl()->lastRawFill() == SessionControl::RawFillOutcome::Stored; },
                       60000),
                   QStringLiteral("the raw packets were not stored after Stop"));
            QTest::qWait(300);
            w->close();
            return 0;
        };

        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("en"));
        const int code = runRoadClassicExamination(data, QStringLiteral("en"), translator, seams);
        QVERIFY(stopSimulatorClassicExamination(simulator));
        shell.end();

        QVERIFY2(expect.list.isEmpty(), qPrintable(expect.list.join(QStringLiteral("; "))));
        QCOMPARE(code, 0);
        QVERIFY(!ask.said.contains(QStringLiteral("Original answer marker could not be saved. The recording was "
                                                  "stopped. Retain the original database, recording and sidecars for "
                                                  "independent review.")));
        // Read while the shell held the lock: the first answer only.
        QCOMPARE(rowsWhileLocked, QStringLiteral("1"));
        QCOMPARE(answerRows.size(), 3);
        const auto sql = [&](const QString& query) { return sqliteshell::query(dbPath, query); };
        QCOMPARE(sql(QStringLiteral("SELECT group_concat(time||':'||answer, ',') FROM (SELECT * FROM sessionanswers "
                                    "WHERE sessionID=%1 ORDER BY id)")
                         .arg(sessionId)),
                 QStringLiteral("%1:1,%2:0,%3:1").arg(answerRows[0]).arg(answerRows[1]).arg(answerRows[2]));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=%1").arg(sessionId)),
                 QStringLiteral("3"));
        const QString saveResult = sessions + QStringLiteral("session-%1.native-prepared.save-result").arg(sessionId);
        const QJsonObject saved = QJsonDocument::fromJson(
                                      runClassicExamination(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {saveResult})
                                          .toUtf8())
                                      .object();
        QVERIFY(saved.value("success").toBool());
        // Nothing waits in the session's pending file any more.
        QVERIFY(!QFileInfo::exists(sessions + QStringLiteral("marks-%1.pending").arg(sessionId)));
    }

    // Another program takes the write lock between two questions; the next question's mark waits
    // and the window says so. An answer clicked where Yes stood before the lock lands on Yes, as
    // a click from the examiner's hand would: the waiting text moves no button. Both answers are
    // stored once the lock goes.
    void answerClickedUnderALockLandsWhereYesStood_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("language");
        for (const bool prepared : {false, true})
            for (const QSize size : {QSize(1024, 768), QSize(1600, 900)})
                for (const QString language : {QStringLiteral("en"), QStringLiteral("he")})
                    QTest::addRow("%s %dx%d %s", prepared ? "prepared" : "classic", size.width(), size.height(),
                                  qPrintable(language))
                        << prepared << size << language;
    }
    void answerClickedUnderALockLandsWhereYesStood()
    {
        QFETCH(bool, prepared);
        QFETCH(QSize, size);
        QFETCH(QString, language);
        const QString root = m_dir.filePath(QStringLiteral("locked-click-%1-%2-%3")
                                                .arg(prepared ? QStringLiteral("prepared") : QStringLiteral("classic"))
                                                .arg(size.width())
                                                .arg(language));
        const QString data = dataFolderClassicExamination(root);
        QVERIFY(!data.isEmpty());
        const QString dbPath = data + QStringLiteral("Kestrilon.db");
        QJsonObject offer;
        if (prepared) {
            offer = preparedOfficeClassicExamination(root, data);
            QVERIFY(!offer.isEmpty());
        } else {
            ClassicDatabase db(dbPath);
            QVERIFY(db.createTables());
            QVERIFY(db.insertCustomer(QStringLiteral("Dana Levi"), QString()));
            QVERIFY(db.insertQuestionSet(QStringLiteral("Morning set")));
            for (int k = 0; k < 3; ++k) {
                QVERIFY(db.insertQuestion(QStringLiteral("Question %1?").arg(k + 1), true, QStringLiteral("green"),
                                          QStringLiteral("N"), k + 1, 0));
                QVERIFY(db.addQuestionToSet(1, int(sqlite3_last_insert_rowid(db.handle())), 1));
            }
        }

        QProcess simulator;
        const QString port = startSimulatorClassicExamination(simulator);
        QVERIFY2(port.startsWith(QStringLiteral("/dev/pts/")), qPrintable(port));

        ShellLockClassicExamination shell(dbPath);

        RunnerClassicExamination runner;
        AskClassicExamination ask;
        ask.startPrepared = prepared;
        QPointer<MainWindow> window;
        ProblemsClassicExamination expect;
        int sessionId = 0;
        QString hit, rowsWhileLocked;
        int answersShownUnderTheLock = 0;

        ClassicStartupSeams seams = seamsClassicExamination(ask, runner, window);
        seams.eventLoop = [&]() -> int {
            if (!expect(window, QStringLiteral("no examination window")))
                return 1;
            MainWindow* w = window;
            MainWindowForm* ui = w->form();
            if (!expect(waitForClassicExamination([w] { return w->liveIntake()->channelData[0].size() > 60; }, 60000),
                        QStringLiteral("no live samples")))
                return 1;
            // Out of the maximized state first: the platform would give it back its own size,
            // and may do so late; the size must hold a while.
            int held = 0;
            const bool sized = waitForClassicExamination(
                [&] {
                    if (w->windowState() != Qt::WindowNoState)
                        w->setWindowState(Qt::WindowNoState);
                    if (w->size() != size) {
                        w->resize(size);
                        held = 0;
                        return false;
                    }
                    return ++held >= 15;
                },
                60000);
            if (!expect(sized && QTest::qWaitForWindowExposed(w) && w->size() == size,
                        QStringLiteral("the window is %1x%2").arg(w->width()).arg(w->height())))
                return 1;
            if (prepared)
                w->prepareOriginalSession(offer);
            ui->actionStart_New_Session->trigger();
            if (!expect(w->state().sessionActive, QStringLiteral("the session did not start: ")
                                                      + ask.said.join(QStringLiteral(" | "))))
                return 1;
            sessionId = w->state().sessionId;
            const auto askNext = [&] {
                QTest::qWait(300);
                QTest::mousePress(ui->askButton, Qt::LeftButton);
                QTest::qWait(400);
                QTest::mouseRelease(ui->askButton, Qt::LeftButton);
                return waitForClassicExamination([ui] { return ui->yesButton->isVisible(); }, 60000);
            };
            const auto globalRect = [](QWidget* button) {
                return QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
            };
            // Question 1, answered Yes; its rows stored before the lock.
            if (!expect(askNext(), QStringLiteral("no answer buttons for question 1")))
                return 1;
            QTest::qWait(200);
            const QRect yesBefore = globalRect(ui->yesButton);
            const QRect noBefore = globalRect(ui->noButton);
            QTest::mouseClick(ui->yesButton, Qt::LeftButton);
            expect(waitForClassicExamination([w] { return w->questionMarks()->pendingWriteCount() == 0; }, 60000),
                   QStringLiteral("question 1's rows were not stored"));
            saveScreenGrab(w, QStringLiteral("answer-before-a-lock-") + QString::fromLatin1(QTest::currentDataTag()));
            if (!expect(shell.hold(), QStringLiteral("the shell did not take the lock")))
                return 1;
            // Question 2 under the lock: its mark waits and the window says so.
            if (!expect(askNext(), QStringLiteral("no answer buttons for question 2")))
                return 1;
            auto* label = w->findChild<QLabel*>(QStringLiteral("pendingMarkWrites"));
            expect(label && waitForClassicExamination([label] { return label->isVisible(); }, 60000),
                   QStringLiteral("no waiting text"));
            QTest::qWait(200);
            saveScreenGrab(w, QStringLiteral("answer-under-a-lock-") + QString::fromLatin1(QTest::currentDataTag()));
            expect(globalRect(ui->yesButton) == yesBefore && globalRect(ui->noButton) == noBefore,
                   QStringLiteral("Yes moved from (%1,%2) to (%3,%4), No from (%5,%6) to (%7,%8)")
                       .arg(yesBefore.x()).arg(yesBefore.y())
                       .arg(globalRect(ui->yesButton).x()).arg(globalRect(ui->yesButton).y())
                       .arg(noBefore.x()).arg(noBefore.y())
                       .arg(globalRect(ui->noButton).x()).arg(globalRect(ui->noButton).y()));
            expect(w->size() == size, QStringLiteral("the window is %1x%2 under the lock").arg(w->width()).arg(w->height()));
            // The examiner's hand goes where Yes stood: whatever is there now takes the click.
            const QPoint spot = yesBefore.center();
            // (Found in the window: the platform's screen may be smaller than the examiner's.)
            QWidget* under = w->childAt(w->mapFromGlobal(spot));
            hit = under ? under->objectName() : QStringLiteral("<nothing>");
            if (under)
                QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFromGlobal(spot));
            answersShownUnderTheLock = w->questionMarks()->answerMarks().size();
            rowsWhileLocked = sqliteshell::query(dbPath, QStringLiteral("SELECT count(*) FROM sessionanswers"));
            if (!expect(shell.release(), QStringLiteral("the shell did not commit")))
                return 1;
            expect(waitForClassicExamination([w] { return w->questionMarks()->pendingWriteCount() == 0; }, 60000),
                   QStringLiteral("the waiting rows were not stored"));
            expect(waitForClassicExamination([label] { return !label->isVisible(); }, 60000),
                   QStringLiteral("the waiting text stayed"));
            expect(globalRect(ui->yesButton) == yesBefore || !ui->yesButton->isVisible(),
                   QStringLiteral("Yes moved when the waiting text went"));
            // Question 3, answered No, so that every question is asked before Stop.
            if (askNext())
                QTest::mouseClick(ui->noButton, Qt::LeftButton);
            expect(waitForClassicExamination([w] { return w->questionMarks()->pendingWriteCount() == 0; }, 60000),
                   QStringLiteral("question 3's rows were not stored"));
            ui->actionStop->trigger();
            expect(!w->state().sessionActive, QStringLiteral("still recording after Stop"));
            expect(waitForClassicExamination(
                       [w] { return w->sessionControl()->lastRawFill() != SessionControl::RawFillOutcome::None; },
                       60000),
                   QStringLiteral("the raw packets were not stored after Stop"));
            QTest::qWait(300);
            w->close();
            return 0;
        };

        KestrilonNext::ApplicationUiTranslator translator(language);
        const int code = runRoadClassicExamination(data, language, translator, seams);
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QVERIFY(stopSimulatorClassicExamination(simulator));
        shell.end();

        QVERIFY2(expect.list.isEmpty(), qPrintable(expect.list.join(QStringLiteral("; "))));
        QCOMPARE(code, 0);
        QCOMPARE(hit, QStringLiteral("yesButton"));
        QCOMPARE(answersShownUnderTheLock, 2);
        // Read while the shell held the lock: question 1's answer only.
        QCOMPARE(rowsWhileLocked, QStringLiteral("1"));
        const auto sql = [&](const QString& query) { return sqliteshell::query(dbPath, query); };
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=%1").arg(sessionId)),
                 QStringLiteral("3"));
        QCOMPARE(sql(QStringLiteral("SELECT group_concat(answer) FROM (SELECT answer FROM sessionanswers "
                                    "WHERE sessionID=%1 ORDER BY id)")
                         .arg(sessionId)),
                 QStringLiteral("1,1,0"));
    }

    // A prepared examination on the simulated device with the synthetic room microphone: the
    // transfer of a frozen exam, Start Prepared with the authorization answered, three questions,
    // Stop with the room-audio close, then the sealed save result checked from outside. With
    // "Leave pending" pressed in the close's wait, the close goes on and a second Stop certifies.
    void preparedExaminationOnTheSimulatedDevice_data()
    {
        QTest::addColumn<bool>("leavePending");
        QTest::newRow("Stop waits") << false;
        QTest::newRow("Leave pending, then Stop again") << true;
    }
    void preparedExaminationOnTheSimulatedDevice()
    {
        QFETCH(bool, leavePending);
        const QString root = m_dir.filePath(leavePending ? QStringLiteral("prepared-pending") : QStringLiteral("prepared"));
        const QString data = dataFolderClassicExamination(root);
        QVERIFY(!data.isEmpty());
        const QString sessions = data + QStringLiteral("sessions/");
        const QString dbPath = data + QStringLiteral("Kestrilon.db");
        const QJsonObject offer = preparedOfficeClassicExamination(root, data);
        QVERIFY(!offer.isEmpty());

        SyntheticSignal sine;
        sine.frequencyHz = 1000.0;
        sine.amplitude = 0.3;
        SyntheticAudioInputBackend microphone({{QStringLiteral("Room microphone"), sine, true}}, 1.0);
        AudioInput::setBackendForTesting(&microphone);

        QProcess simulator;
        const QString port = startSimulatorClassicExamination(simulator);
        QVERIFY2(port.startsWith(QStringLiteral("/dev/pts/")), qPrintable(port));

        RunnerClassicExamination runner;
        AskClassicExamination ask;
        ask.startPrepared = true;
        QPointer<MainWindow> window;
        ProblemsClassicExamination expect;
        int sessionId = 0;
        QString receiptContract, statusAfterStart;
        QByteArray saveResultAfterStop, saveResultAfterSecondStop;
        bool evidenceShown = false;
        bool cursorMoved = false;
        int marksShown = 0;

        ClassicStartupSeams seams = seamsClassicExamination(ask, runner, window);
        const auto fileDigest = [](const QString& path) {
            return digestClassicExamination(path).toLatin1();
        };
        seams.eventLoop = [&]() -> int {
            if (!expect(window, QStringLiteral("no examination window")))
                return 1;
            MainWindow* w = window;
            MainWindowForm* ui = w->form();
            if (!expect(waitForClassicExamination([w] { return w->liveIntake()->channelData[0].size() > 60; }, 60000),
                        QStringLiteral("no live samples")))
                return 1;
            w->resize(1600, 1000);
            ui->zoomSpinBox->setValue(1.5);
            // The kept microphone choice, then the transfer through the Prepare Original Session dialog.
            w->setAudioSetup(preparedAudioSetup(0, QStringLiteral("Room microphone"), 1, 48000));
            w->prepareOriginalSession(offer);
            if (!expect(!w->state().pendingPreparedSelection.isEmpty(), QStringLiteral("no prepared transfer")))
                return 1;
            ui->actionStart_New_Session->trigger();
            statusAfterStart = w->statusBar()->currentMessage();
            if (!expect(w->state().sessionActive, QStringLiteral("the prepared session did not start: ")
                                                      + ask.said.join(QStringLiteral(" | "))))
                return 1;
            sessionId = w->state().sessionId;
            receiptContract = w->state().preparedReceipt.value(QStringLiteral("contract")).toString();
            expect(w->state().pendingPreparedSelection.isEmpty(), QStringLiteral("the transfer was not consumed"));
            QElapsedTimer recording;
            recording.start();
            const auto question = [&](bool yes) {
                QTest::qWait(700);
                QTest::mousePress(ui->askButton, Qt::LeftButton);
                QTest::qWait(900);
                QTest::mouseRelease(ui->askButton, Qt::LeftButton);
                QTest::qWait(700);
                expect(ui->yesButton->isVisible(), QStringLiteral("no answer buttons"));
                QTest::mouseClick(yes ? ui->yesButton : ui->noButton, Qt::LeftButton);
            };
            question(true);
            question(false);
            question(true);
            marksShown = w->questionMarks()->questionMarks().size() + w->questionMarks()->answerMarks().size();
            saveScreenGrab(w, QStringLiteral("examination-prepared-recording"));
            while (recording.elapsed() < 8000)
                QTest::qWait(50);
            if (leavePending) {
                // The close's worker waits until the wait has been left, so the close is running then.
                auto gate = std::make_shared<std::atomic<bool>>(false);
                w->audioCloseJob()->setThreadStartForTesting([gate](std::thread& thread, std::function<void()> body) {
                    thread = std::thread([gate, body] {
                        while (!gate->load())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        body();
                    });
                    return true;
                });
                QString buttonText;
                QTimer leave;
                QObject::connect(&leave, &QTimer::timeout, [&] {
                    for (QWidget* top : QApplication::topLevelWidgets()) {
                        auto* progress = qobject_cast<QProgressDialog*>(top);
                        if (!progress || progress->objectName() != QLatin1String("nativeAudioCloseProgress")
                            || !progress->isVisible())
                            continue;
                        for (QPushButton* button : progress->findChildren<QPushButton*>())
                            buttonText = button->text();
                        leave.stop();
                        progress->cancel();
                    }
                });
                leave.start(20);
                ui->actionStop->trigger();
                leave.stop();
                expect(buttonText == QLatin1String("Leave pending"), QStringLiteral("no Leave pending wait: ") + buttonText);
                expect(w->state().evidenceHalted, QStringLiteral("Leave pending certified the recording"));
                expect(!w->state().preparedReceipt.isEmpty(), QStringLiteral("the receipt was dropped"));
                expect(w->statusBar()->currentMessage().startsWith(QStringLiteral("Room audio preservation failed")),
                       QStringLiteral("no room-audio failure text: ") + w->statusBar()->currentMessage());
                gate->store(true);
                expect(waitForClassicExamination([w] { return !w->audioCloseJob()->isRunning(); }, 60000),
                       QStringLiteral("the close did not end"));
                expect(QFileInfo::exists(sessions + QStringLiteral("session-%1.native-prepared.audio-close-outcome")
                                                        .arg(sessionId)),
                       QStringLiteral("no close outcome after Leave pending"));
                w->statusBar()->clearMessage();
            }
            ui->actionStop->trigger();
            expect(!w->state().sessionActive, QStringLiteral("still recording after Stop"));
            if (!leavePending)
                expect(!w->state().evidenceHalted, QStringLiteral("the prepared recording was not certified: ")
                                                       + w->statusBar()->currentMessage());
            expect(w->statusBar()->currentMessage().isEmpty()
                       || !w->statusBar()->currentMessage().contains(QStringLiteral("failed")),
                   QStringLiteral("the second Stop failed: ") + w->statusBar()->currentMessage());
            expect(w->state().preparedReceipt.isEmpty(), QStringLiteral("the receipt still waits for finalization"));
            const QString saveResult =
                sessions + QStringLiteral("session-%1.native-prepared.save-result").arg(sessionId);
            saveResultAfterStop = fileDigest(saveResult);
            // A repeated Stop changes nothing.
            ui->actionStop->trigger();
            saveResultAfterSecondStop = fileDigest(saveResult);
            if (!leavePending) {
                // The review proves the prepared evidence before it loads; the evidence dialog
                // lists the presentations and moves the review cursor to a question's start.
                QString reviewError;
                const bool reviewOpened = w->openReview(sessionId, &reviewError);
                if (!expect(reviewOpened, QStringLiteral("review refused: ") + reviewError))
                    return 1;
                expect(w->state().reviewMode, QStringLiteral("not in review"));
                runner.evidence = [&](QDialog& dialog) {
                    evidenceShown = true;
                    auto* summary = dialog.findChild<QLabel*>(QStringLiteral("nativePresentationSummary"));
                    auto* page = dialog.findChild<QLabel*>(QStringLiteral("nativePresentationTablePage"));
                    expect(summary && summary->text().contains(QStringLiteral(
                                          "Operator stopped; this does not certify signal coverage.")),
                           QStringLiteral("evidence summary: ") + (summary ? summary->text() : QString()));
                    expect(page && page->text() == QStringLiteral("1-3 of 3"),
                           QStringLiteral("pager: ") + (page ? page->text() : QString()));
                    const int before = w->recordingReview()->currentReviewSample();
                    if (auto* start = dialog.findChild<QPushButton*>(QStringLiteral("nativeJumponset")))
                        start->click();
                    cursorMoved = w->recordingReview()->currentReviewSample() != before;
                };
                w->findChild<QAction*>(QStringLiteral("nativeSessionEvidenceAction"))->trigger();
            }
            QTest::qWait(300);
            w->close();
            return 0;
        };

        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("en"));
        const int code = runRoadClassicExamination(data, QStringLiteral("en"), translator, seams);
        QVERIFY(stopSimulatorClassicExamination(simulator));
        AudioInput::setBackendForTesting(nullptr);

        QVERIFY2(expect.list.isEmpty(), qPrintable(expect.list.join(QStringLiteral("; "))));
        QCOMPARE(code, 0);
        QVERIFY(window.isNull());
        QCOMPARE(receiptContract, QStringLiteral("native-prepared-session-6"));
        QCOMPARE(statusAfterStart, QStringLiteral("Prepared snapshot linked to the original session. Operator marks and "
                                                  "legacy display positions are not verified speech/device timestamps."));
        QCOMPARE(marksShown, 6);
        // Only Leave pending brings the save failure's box, once.
        const QString roomFailure = QStringLiteral(
            "Room audio preservation failed or remains incomplete. Keep all session files; no automatic retry was performed.");
        QCOMPARE(ask.said.count(roomFailure), leavePending ? 1 : 0);
        QVERIFY(ask.said.contains(QStringLiteral("Record Room Audio")));

        // From outside: the sidecar tool, sha256sum and stat, as the examiner's checks do.
        const QString chart = sessions + QString::number(sessionId);
        const QString clock = sessions + QStringLiteral("session-%1.native-source-clock").arg(sessionId);
        const QString saveResult = sessions + QStringLiteral("session-%1.native-prepared.save-result").arg(sessionId);
        const QJsonObject saved = QJsonDocument::fromJson(
                                      runClassicExamination(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {saveResult})
                                          .toUtf8())
                                      .object();
        QCOMPARE(saved.value("contract").toString(), QStringLiteral("native-prepared-save-result-3"));
        QVERIFY(saved.value("success").toBool());
        QCOMPARE(saved.value("chart_sha256").toString().toLatin1(), fileDigest(chart));
        const qint64 chartSize = QFileInfo(chart).size();
        QVERIFY(chartSize > 26 * 60 * 5);
        QVERIFY(saved.value("accepted_chart_records").isDouble());
        QCOMPARE(qint64(saved.value("accepted_chart_records").toDouble()), chartSize / 26);
        QCOMPARE(saved.value("source_clock_sha256").toString().toLatin1(), fileDigest(clock));
        QCOMPARE(QFileInfo(clock).size(), qint64(72 + 72 * saved.value("source_clock_rows").toDouble()));
        QVERIFY(saved.value("source_gate_ticks").isString());
        QCOMPARE(saveResultAfterSecondStop, saveResultAfterStop);
        QCOMPARE(fileDigest(saveResult), saveResultAfterStop);
        // The room audio was closed with its outcome, and the journal ended with the stop.
        QVERIFY(QFileInfo::exists(sessions + QStringLiteral("session-%1.native-prepared.audio-close-outcome").arg(sessionId)));
        QVERIFY(QFileInfo(sessions + QStringLiteral("audio-%1.native.wav").arg(sessionId)).size() > 48000 * 2);
        QVERIFY(QFileInfo::exists(sessions + QStringLiteral("session-%1.native-prepared.events").arg(sessionId)));
        QCOMPARE(evidenceShown, !leavePending);
        QCOMPARE(cursorMoved, !leavePending);
    }
};

QTEST_MAIN(tst_ClassicExamination)
#include "tst_ClassicExamination.moc"

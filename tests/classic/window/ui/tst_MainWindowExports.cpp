#include "classic/window/SessionCsvExport.h"
#include "classic/window/ui/MainWindow.h"

#include "RecordedSessionFixture.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "camera/CameraGraphChannels.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ReviewCsvExport.h"
#include "classic/window/ui/ChartImageExportCommand.h"
#include "classic/window/ui/MainWindowForm.h"
#include "platform/NewFile.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Answers the window's questions from preset fields and keeps what it was told, so a test can
// compare texts exactly. Titled variants are stored as "title: text", the form the expected
// strings use.
class AskMainWindowExports : public AskUser {
public:
    void warn(const QString& text) override { warnings << text; }
    void inform(const QString& text) override { messages << text; }
    bool confirm(const QString&) override { return true; }
    // Notes the proposed start folder even when the answer is a refusal. An empty folderAnswer
    // plays the user cancelling: chosen is left untouched and false is returned.
    bool chooseFolder(const QString& current, QString& chosen) override
    {
        starts << current;
        if (folderAnswer.isEmpty())
            return false;
        chosen = folderAnswer;
        return true;
    }
    void warnTitled(const QString& title, const QString& text) override { warnings << title + QStringLiteral(": ") + text; }
    void informTitled(const QString& title, const QString& text) override { messages << title + QStringLiteral(": ") + text; }
    // The action label is appended in brackets, so a test can see which button was offered, as in
    // "... [Open folder]". The result is openFolder, false unless a test sets it.
    bool informWithAction(const QString& title, const QString& text, const QString& action) override
    {
        messages << title + QStringLiteral(": ") + text + QStringLiteral(" [") + action + QLatin1Char(']');
        return openFolder;
    }
    // Goes through chooseFolder, so a titled request adds to both titles and starts.
    bool chooseFolderTitled(const QString& title, const QString& current, QString& chosen) override
    {
        titles << title;
        return chooseFolder(current, chosen);
    }
    QStringList warnings, messages, starts, titles;
    QString folderAnswer;
    bool openFolder = false;
};

// Takes the place of modal execution. A test sets act to play the user on each dialog; without it
// a dialog is accepted at once and does not appear.
class DialogsMainWindowExports : public DialogRunner {
public:
    int exec(QDialog& dialog) override
    {
        // Noted before act runs, so seen keeps the order in which dialogs were opened even if act
        // runs a nested event loop.
        seen << dialog.objectName();
        if (act)
            return act(dialog);
        return QDialog::Accepted;
    }
    void show(QWidget&) override {}
    std::function<int(QDialog&)> act;
    QStringList seen;
};

// Hidden and system entries are listed too, because pending export files have names starting with
// a dot. An exact comparison with this list therefore also shows that no such file was left
// behind.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void shotMainWindowExports(QWidget& widget, const QString& name)
{
    // Pictures are saved only when this variable names a folder; in an ordinary run the function
    // does nothing.
    const QString dir = qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The computer camera's record of a session: a frame every second chart row.
void writeCameraRecordExports(const QString& path, int sessionId)
{
    QFile file(path);
    // A failed QVERIFY returns from this helper alone. The test is marked failed, but the caller
    // carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const auto compact = [](const QJsonObject& row) { return QJsonDocument(row).toJson(QJsonDocument::Compact); };
    // The format is one JSON object per line: first this session row, then the frames. The session
    // id here must be the one in the file name the caller builds.
    file.write(compact(QJsonObject{{"automated_deception_scoring", false}, {"camera_active", true},
                                   {"camera_index", 0}, {"contract", "kestrilon-camera-1.0.0"},
                                   {"kind", "session"}, {"legacy_format_changed", false},
                                   {"provider", "computer_camera"}, {"session_id", sessionId}})
               + '\n');
    // 100 frames at chart rows 0, 2, ... 198, spaced 33 ms apart, so frame 10 sits at row 20 and
    // 330 ms. Yaw rises with the frame, while eye_openness stays at 5000 so a test can look for
    // that exact value.
    for (int i = 0; i < 100; ++i) {
        const QJsonObject row{{"kind", "frame"},
                              {"contract", "kestrilon-camera-1.0.0"},
                              {"provider", "computer_camera"},
                              {"sequence", i},
                              {"source_timestamp_ms", 1700000000000.0 + i * 33.0},
                              {"face_count", 1},
                              {"measurement_valid", true},
                              {"camera_ok", true},
                              {"metrics", QJsonObject{{"tracking_quality", 0.5}}},
                              {"harrowfield_graph_metrics",
                               QJsonObject{{"yaw", 100 + i}, {"eye_openness", 5000}, {"face_present", 65535}}},
                              {"relative_time_ms", i * 33.0},
                              {"recorded_sample_index", 2 * i}};
        file.write(compact(row) + '\n');
    }
}

// The cells of a CSV header line whose names are all quoted.
QStringList headerCells(QByteArray line)
{
    // The UTF-8 byte order mark is three bytes; left in place it would become part of the first
    // column's name.
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    // A plain split is enough as long as no column name contains a comma. The quotes stay in the
    // cells, so lookups must include them: "\"eye_openness\"", not the bare key.
    return QString::fromUtf8(line.trimmed()).split(QLatin1Char(','));
}

// Chooses Overview and leaves the rest as offered.
int acceptOverview(QDialog& dialog)
{
    // A dialog without this combo box is simply accepted, so the function can serve as a general
    // answer.
    auto* interval = dialog.findChild<QComboBox*>(QStringLiteral("imageExportInterval"));
    if (interval)
        interval->setCurrentIndex(3);
    return QDialog::Accepted;
}

}

// The recordings, database and engines are built once in initTestCase and reused; windows are made
// anew in each test. A test may open the recordings but should not change them, since later tests
// count their rows and markers.
class tst_MainWindowExports : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_data;
    QString m_sessions;
    std::unique_ptr<ClassicDatabase> m_db;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    AskMainWindowExports m_ask;
    DialogsMainWindowExports m_dialogs;
    RecordedSession m_session;
    RecordedSession m_cameraSession; // chart rows and a computer-camera record

    // The window gets plain pointers to the members, so it must be destroyed before
    // cleanupTestCase releases them. Tests ensure this by holding it in a local variable.
    std::unique_ptr<QMainWindow> makeWindow()
    {
        ClassicWindowInputs inputs;
        inputs.saver = m_saver.get();
        inputs.hrvEngine = m_hrv.get();
        inputs.classicDb = m_db.get();
        inputs.localPort = 0;
        inputs.sessionsFolder = m_sessions;
        inputs.ask = &m_ask;
        inputs.dialogs = &m_dialogs;
        return createClassicMainWindow(inputs);
    }

    // Ownership goes to the caller's window, and the returned pointer is a view of the same
    // object, valid as long as that variable holds it. Null means the window or the review failed
    // to open; the reason is printed, and the caller must check.
    MainWindow* openReview(std::unique_ptr<QMainWindow>& window)
    {
        window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        if (!main || !main->openReview(m_session.id, &error)) {
            qWarning() << error;
            return nullptr;
        }
        return main;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = m_data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        // Both folders are redirected before the database and engines are created, so that the run
        // works in the temporary directory and not on a user's data.
        qputenv("KESTRILON_DATA_DIR", m_data.toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        m_db = std::make_unique<ClassicDatabase>(m_data + QStringLiteral("/Kestrilon.db"));
        QVERIFY(m_db->isOpen());
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(nullptr);
        // The plan fixes numbers the tests rely on: 1200 rows become 1200 lines in signals.csv,
        // and the question at row 120 and the key held from row 300 reappear in the event index.
        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        plan.rows = 1200;
        // The second question has a leading equals sign, a comma and double quotes, the characters
        // that need care in a CSV field.
        plan.questions = QStringList{QStringLiteral("Is your name Dana?"), QStringLiteral("=Is it, \"Monday\"?")};
        plan.askedAt = {120, 420};
        plan.answeredAt = {200, 500};
        plan.answers = {true, false};
        plan.keyFrom = 300;
        plan.keyTo = 360;
        plan.pulseAt = {60, 130, 250, 820, 900};
        m_session = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_session.id > 0);
        // The plan is reused with another customer and fewer rows. This session is kept apart so
        // that the first one has no camera record beside it.
        plan.customer = QStringLiteral("Avi Cohen");
        plan.rows = 300;
        m_cameraSession = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_cameraSession.id > m_session.id);
        writeCameraRecordExports(m_sessions + QStringLiteral("camera-v1-%1.jsonl").arg(m_cameraSession.id),
                                 m_cameraSession.id);
    }

    void cleanupTestCase()
    {
        // Released in the reverse order of creation, the database last. They go here, while the
        // temporary directory still exists.
        m_hrv.reset();
        m_saver.reset();
        m_db.reset();
    }

    // Qt Test calls this before every test function and again for every data row, so counts such
    // as one message or one folder request start from zero.
    void init()
    {
        // Assigned in place, so the object keeps the address that makeWindow hands out.
        m_ask = AskMainWindowExports();
        m_dialogs.act = nullptr;
        m_dialogs.seen.clear();
        // Drops any file hook an earlier test installed; such a hook may refer to that test's
        // local variables.
        NewFile::setFaultForTesting(nullptr);
    }

    // The window opens on a default export folder where a killed export left its pending files
    // and a removal name: they go before anything is shown; other files stay.
    void killedExportsLeftoversGoWhenTheWindowOpens()
    {
        const QString folder = SessionCsvExport::defaultFolder(m_data + QLatin1Char('/'));
        QVERIFY(QDir().mkpath(folder));
        // Each pending name carries 32 hexadecimal digits, here all "a", between its prefix and
        // its ending.
        const QString hex(32, QLatin1Char('a'));
        const QStringList left{QStringLiteral(".hrv-") + hex + QStringLiteral(".part"),
                               QStringLiteral(".signals-") + hex + QStringLiteral(".part"),
                               QStringLiteral(".all-") + hex + QStringLiteral(".part"),
                               QStringLiteral(".removing-") + hex};
        // "Dana hrv.csv" is the counterexample: an ordinary file in the same folder that the
        // cleanup must leave alone.
        for (const QString& name : left + QStringList{QStringLiteral("Dana hrv.csv")}) {
            QFile file(QDir(folder).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Dana Levi,1,2\r\n");
        }
        // Creating the window is the whole action under test. It is not shown, which proves the
        // cleanup does not wait for that.
        auto window = makeWindow();
        QVERIFY(window);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"Dana hrv.csv"});
        QFile::remove(QDir(folder).filePath(QStringLiteral("Dana hrv.csv")));
    }

    // Follows a chart export from the menu action to the files: the options offered, the folder
    // request, the single published folder, the closing message and the event index.
    void chartImagesOfTheReview()
    {
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = openReview(window);
        QVERIFY(main);
        m_ask.folderAnswer = m_dir.filePath(QStringLiteral("charts"));
        QVERIFY(QDir().mkpath(m_ask.folderAnswer));
        QStringList offered;
        // Stands in for the user. The options dialog is read and accepted without being executed,
        // while the progress dialog falls through to a real exec.
        m_dialogs.act = [&](QDialog& dialog) -> int {
            if (dialog.objectName() == QLatin1String("chartImageExportOptions")) {
                auto* list = dialog.findChild<QListWidget*>(QStringLiteral("imageExportChannels"));
                // Each channel is kept as its shown text, with "*" added when it is ticked by
                // default. "Heart rate  [beats/min]*" is thus offered and ticked, while the HRV
                // entries are offered unticked.
                for (int i = 0; list && i < list->count(); ++i)
                    offered << list->item(i)->text() + (list->item(i)->checkState() == Qt::Checked ? "*" : "");
                dialog.show();
                QTest::qWait(50);
                shotMainWindowExports(dialog, QStringLiteral("chart-export-options"));
                dialog.hide();
                return acceptOverview(dialog);
            }
            // The progress dialog needs its event loop to run until the export ends; returning a
            // result straight away would skip that.
            return dialog.exec();
        };
        // The dialogs run inside this call, so the export is over when it returns and the checks
        // below need no waiting.
        main->form()->actionActionSaveJpeg->trigger();
        QCOMPARE(m_dialogs.seen, (QStringList{QStringLiteral("chartImageExportOptions"), QStringLiteral("chartImageExportProgress")}));
        QVERIFY2(m_ask.warnings.isEmpty(), qPrintable(m_ask.warnings.join('\n')));
        // Sensor channels, then the stored camera measures past the device's channels (not camera
        // graph channels: the camera panel's own test says so), then heart rate and HRV.
        QVERIFY2(offered.contains(QStringLiteral("BVP  [recorded units]*")), qPrintable(offered.join('|')));
        QVERIFY(offered.contains(QStringLiteral("Intel / Yaw  [recorded units]")));
        QVERIFY(offered.filter(QStringLiteral("Webcam / ")).isEmpty());
        // Heart rate and the three HRV powers must close the list, in this order, however many
        // channels come before them.
        QCOMPARE(offered.mid(offered.size() - 4),
                 (QStringList{QStringLiteral("Heart rate  [beats/min]*"), QStringLiteral("HRV LF relative power  [%]"),
                              QStringLiteral("HRV HF relative power  [%]"), QStringLiteral("HRV VLF relative power  [%]")}));
        QCOMPARE(m_ask.titles, QStringList{QStringLiteral("Choose parent folder for the new chart export")});
        QCOMPARE(m_ask.starts, QStringList{m_data + QStringLiteral("/export/")});

        // Exactly one entry, hidden ones included, means the export was published as one folder
        // with nothing pending next to it.
        const QStringList made = entries(m_ask.folderAnswer);
        QCOMPARE(made.size(), 1);
        QVERIFY(made[0].startsWith(QStringLiteral("chart-session-%1-").arg(m_session.id)));
        const QString folder = m_ask.folderAnswer + QLatin1Char('/') + made[0];
        QCOMPARE(entries(folder), (QStringList{QStringLiteral("chart-001.png"), QStringLiteral("events.csv")}));
        QCOMPARE(main->statusBar()->currentMessage(), QStringLiteral("Exported 1 PNG images."));
        QCOMPARE(m_ask.messages.size(), 1);
        QVERIFY(m_ask.messages[0].startsWith(QStringLiteral("Chart export complete: Saved 1 images and the complete "
                                                            "event index in:\n")
                                             + folder));
        QVERIFY(m_ask.messages[0].endsWith(QStringLiteral("[Open folder]")));
        // Question, answer and key markers in position order, labels intact.
        const QByteArray index = [&] {
            QFile f(folder + QStringLiteral("/events.csv"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Times follow from the row at 60 rows per second: row 120 is 2 s and row 300 is 5 s. The
        // leading line break ties the match to the start of a row.
        QVERIFY2(index.contains("\r\n120,00:00:02.000,\"Q1 "), index.constData());
        QVERIFY(index.contains("\r\n300,00:00:05.000,\"Key marker 65\"\r\n"));
        QVERIFY(index.contains("\"A1 Yes\""));
        QVERIFY(!main->chartImageExport()->busy());
    }

    // With no review open the command must stop at its message, before the options dialog is run.
    void notInReview()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        main->form()->actionActionSaveJpeg->trigger();
        QCOMPARE(m_ask.messages, QStringList{QStringLiteral("Export chart: Open a recorded session in Review Mode before "
                                                            "exporting an image.")});
        QVERIFY(m_dialogs.seen.isEmpty());
    }

    // Accepting the options with no channel ticked must end in a warning before a folder is
    // requested; the empty starts list shows that. Cancelling the options must end the command
    // silently.
    void nothingChecked()
    {
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = openReview(window);
        QVERIFY(main);
        m_ask.folderAnswer = m_dir.filePath(QStringLiteral("unused"));
        m_dialogs.act = [](QDialog& dialog) -> int {
            dialog.findChild<QPushButton*>(QStringLiteral("imageExportClearAll"))->click();
            return QDialog::Accepted;
        };
        main->form()->actionActionSaveJpeg->trigger();
        QCOMPARE(m_ask.warnings, QStringList{QStringLiteral("Export chart: Select 1-32 channels within the 96 MiB "
                                                            "snapshot budget. Reduce the number of channels and retry.")});
        QVERIFY(m_ask.starts.isEmpty());
        // Rejected options end the command without a word.
        m_ask.warnings.clear();
        // The same window is used again, so this also shows that the refused attempt did not block
        // the next one.
        m_dialogs.act = [](QDialog&) -> int { return QDialog::Rejected; };
        main->form()->actionActionSaveJpeg->trigger();
        QVERIFY(m_ask.warnings.isEmpty());
        QVERIFY(!main->chartImageExport()->busy());
    }

    // Escape and closing during the export only ask to cancel; the dialog stays until the worker
    // has ended, and nothing is published.
    void cancelWhileRendering_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void cancelWhileRendering()
    {
        // Runs once per language. The file hook holds the worker at a known point, the dialog is
        // dismissed in two ways while it waits, and the state is sampled before the worker may go
        // on.
        QFETCH(QString, language);
        qApp->setProperty("kestrilonUiLocale", language);
        qApp->setLayoutDirection(language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = openReview(window);
        QVERIFY(main);
        m_ask.folderAnswer = m_dir.filePath(QStringLiteral("cancel-") + language);
        QVERIFY(QDir().mkpath(m_ask.folderAnswer));
        // Two flags pass control between the worker and the test: waiting says the worker has
        // reached the first image, release lets it continue. They are atomic because two threads
        // use them.
        std::atomic<bool> release{false};
        std::atomic<bool> waiting{false};
        // Blocks the creation of the first image's pending file until release is set. It returns 0
        // on every path, so the hook is here for timing and not to report an error.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray& name) {
            if (op == NewFile::Operation::Create && name == ".chart-001.png.part") {
                waiting = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return 0;
        });
        bool stayed = false;
        QString label;
        bool cancelEnabled = true;
        m_dialogs.act = [&](QDialog& dialog) -> int {
            if (dialog.objectName() != QLatin1String("chartImageExportProgress"))
                return acceptOverview(dialog);
            // Shown rather than executed, so that this function keeps control and can act on the
            // dialog while the worker is held.
            dialog.show();
            QTest::qWait(100);
            shotMainWindowExports(dialog, QStringLiteral("chart-export-progress-") + language);
            // Waits at most 500 x 10 ms, about 5 s, for the worker to reach the hook, while events
            // keep being handled. The limit keeps a worker that does not arrive from hanging the
            // run here.
            for (int i = 0; i < 500 && !waiting.load(); ++i)
                QTest::qWait(10);
            dialog.reject(); // Escape
            dialog.close();  // the window's close button
            QTest::qWait(150);
            // Sampled while the worker is still held. After the release the dialog may finish at
            // any moment, and these values would depend on timing.
            stayed = dialog.isVisible();
            label = dialog.findChild<QLabel*>(QStringLiteral("chartImageExportStatus"))->text();
            cancelEnabled = dialog.findChild<QPushButton*>(QStringLiteral("chartImageExportCancel"))->isEnabled();
            shotMainWindowExports(dialog, QStringLiteral("chart-export-canceling-") + language);
            // Must come before exec: the dialog stays until the worker ends, and the worker cannot
            // end while the hook holds it, so the opposite order would hang.
            release = true;
            return dialog.exec();
        };
        main->form()->actionActionSaveJpeg->trigger();
        // The hook refers to release and waiting, which are local, so it must be gone before they
        // are.
        NewFile::setFaultForTesting(nullptr);
        qApp->removeTranslator(&translator);
        qApp->setLayoutDirection(Qt::LeftToRight);
        // The checks wait until the hook, translator and layout direction are undone, because a
        // failed check returns at once and would leave them in force for the next test.
        QVERIFY(stayed);
        QVERIFY(!cancelEnabled);
        if (language == QLatin1String("en"))
            QCOMPARE(label, QStringLiteral("Canceling safely; finishing the current bounded image write..."));
        else
            QCOMPARE(label, QString::fromUtf8("מבטל בבטחה; מסיים את כתיבת התמונה הנוכחית..."));
        // The listing includes hidden files, so an empty one rules out a leftover ".part" file as
        // well as a finished folder.
        QCOMPARE(entries(m_ask.folderAnswer), QStringList());
        QVERIFY(m_ask.warnings.isEmpty());
        QVERIFY(m_ask.messages.isEmpty());
        if (language == QLatin1String("en"))
            QCOMPARE(main->statusBar()->currentMessage(),
                     QStringLiteral("Image export canceled. No partial export was published."));
    }

    // Checks the folder the CSV export writes, then that event data cannot be built from a
    // snapshot taken before the review was loaded again.
    void completeCsvOfTheReview()
    {
        std::unique_ptr<QMainWindow> window;
        MainWindow* main = openReview(window);
        QVERIFY(main);
        m_ask.folderAnswer = m_dir.filePath(QStringLiteral("csv"));
        QVERIFY(main->exportCompleteCsv());
        QCOMPARE(m_ask.starts, QStringList{m_data + QStringLiteral("/export/")});
        const QStringList made = entries(m_ask.folderAnswer);
        QCOMPARE(made.size(), 1);
        const QString folder = m_ask.folderAnswer + QLatin1Char('/') + made[0];
        const QStringList files = entries(folder);
        // Only these four names are required; the folder may hold others without failing the test.
        QVERIFY2(files.contains(QStringLiteral("manifest.json")) && files.contains(QStringLiteral("signals.csv"))
                     && files.contains(QStringLiteral("hrv.csv")) && files.contains(QStringLiteral("events.csv")),
                 qPrintable(files.join(' ')));
        QFile signalFile(folder + QStringLiteral("/signals.csv"));
        QVERIFY(signalFile.open(QIODevice::ReadOnly));
        const QByteArray header = signalFile.readLine();
        // The byte order mark and the first column can share one literal because "s" is not a
        // hexadecimal digit and so ends the escape.
        QVERIFY2(header.startsWith("\xEF\xBB\xBFsample_index,recorded_time_ms,key,\"BVP\","), header.constData());
        // The header has already been read, so this counts the data lines alone: one line ending
        // for each of the 1200 recorded rows.
        QCOMPARE(signalFile.readAll().count("\r\n"), 1200);

        // A reload in between makes an earlier snapshot stale.
        const EvidenceReviewSnapshot before = EvidenceReviewRules::captureEvidenceSnapshot(main->loadedReview());
        QString error;
        QVERIFY(main->openReview(m_session.id, &error));
        QByteArray csv;
        QJsonObject member;
        QVERIFY(!main->buildOperatorEventsCsv(before, csv, member));
    }

    // The window shows the camera lanes under their translated labels, but signals.csv names
    // their columns by the channel keys whatever the interface language: a reader keyed on the
    // headers reads a file made under Hebrew as one made under English.
    void completeCsvCameraColumnsAreKeys_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void completeCsvCameraColumnsAreKeys()
    {
        // Opens the session with the camera record in each language and compares two things: the
        // lane names in the window, which follow the language, and the column names in
        // signals.csv, which do not.
        QFETCH(QString, language);
        qApp->setProperty("kestrilonUiLocale", language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);
        // Runs on every way out, a failed check included. It is declared after the translator and
        // before the window, so the window is destroyed first and the translator is removed while
        // it still exists.
        const auto restore = qScopeGuard([&] {
            qApp->removeTranslator(&translator);
            qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        });
        std::unique_ptr<QMainWindow> window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QVERIFY(main);
        QString error;
        QVERIFY2(main->openReview(m_cameraSession.id, &error), qPrintable(error));
        // Makes sure the key is still a known channel; otherwise the later comparisons would fail
        // with a less clear reason.
        const int eye = cameraGraphChannelIndex(QStringLiteral("eye_openness"));
        QVERIFY(eye >= 0);
        // The lane itself is shown in the interface language.
        const QString shown = language == QLatin1String("he") ? QString::fromUtf8("פתיחות העיניים")
                                                               : QStringLiteral("Eye openness");
        QVERIFY2(main->channelNames().contains(shown), qPrintable(main->channelNames().toList().join('|')));

        m_ask.folderAnswer = m_dir.filePath(QStringLiteral("csv-camera-") + language);
        QVERIFY(QDir().mkpath(m_ask.folderAnswer));
        QVERIFY(main->exportCompleteCsv());
        const QStringList made = entries(m_ask.folderAnswer);
        QCOMPARE(made.size(), 1);
        QFile signalFile(m_ask.folderAnswer + QLatin1Char('/') + made[0] + QStringLiteral("/signals.csv"));
        QVERIFY(signalFile.open(QIODevice::ReadOnly));
        const QStringList cells = headerCells(signalFile.readLine());
        // The expected names are built from the key list itself, quoted as in the file, so a
        // channel added there is covered without changing this test.
        QStringList expected;
        for (const QString& key : cameraGraphChannelKeys())
            expected << QLatin1Char('"') + key + QLatin1Char('"');
        // Three fixed columns, sample_index, recorded_time_ms and key, come before one column per
        // channel. The camera channels are the last of these, in key order.
        QCOMPARE(cells.size(), 3 + main->channelSampleVectors().size());
        QCOMPARE(cells.mid(cells.size() - cameraGraphChannelCount), expected);
        // The values under the keys are the camera's: "eye_openness" at sample 0.
        const QStringList first = QString::fromUtf8(signalFile.readLine().trimmed()).split(QLatin1Char(','));
        QCOMPARE(first.size(), cells.size());
        QCOMPARE(first.value(cells.indexOf(QStringLiteral("\"eye_openness\""))).toDouble(), 5000.0);
    }
};

// Supplies main with the application object and runs the private slots. The moc include below is
// needed because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(tst_MainWindowExports)
#include "tst_MainWindowExports.moc"

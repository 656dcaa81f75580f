#include "classic/window/ui/MainWindow.h"
#include "tests/app/ui/UiTestSupport.h"

#include "RecordedSessionFixture.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>
#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "app/RawPacketBackfill.h"
#include "app/SessionExportFile.h"
#include "app/SqliteConnection.h"
#include "tests/SqliteShell.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindowForm.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/RecordingReview.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTableWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace {

// Answers every question of the window and keeps what it was asked.
class AskMainWindowReview : public AskUser {
public:
    void warn(const QString& text) override { warnings << text; }
    void inform(const QString& text) override { messages << text; }
    bool confirm(const QString& text) override
    {
        // The question is kept before the answer is returned, so a test that answers No can still
        // check its wording.
        confirmations << text;
        return confirmAnswer;
    }
    // An empty folderAnswer plays a cancelled chooser: false comes back and chosen is left alone.
    // The request is counted first, so a test can tell a cancelled chooser from one that was never
    // opened.
    bool chooseFolder(const QString&, QString& chosen) override
    {
        ++folderRequests;
        if (folderAnswer.isEmpty())
            return false;
        chosen = folderAnswer;
        return true;
    }
    // Title and text are joined into one entry of the same list that warn() fills, so a test
    // compares a single string such as "Review Not Opened: Stop recording before opening Review".
    void warnTitled(const QString& title, const QString& text) override { warnings << title + QStringLiteral(": ") + text; }
    // Title and filter are recorded even when the answer is a cancel. The second argument is not
    // kept, so no test can check it.
    bool chooseOpenFile(const QString& title, const QString&, const QString& filter, QString& chosen) override
    {
        openRequests << title + QStringLiteral(" | ") + filter;
        if (openAnswer.isEmpty())
            return false;
        chosen = openAnswer;
        return true;
    }

    QStringList warnings, messages, confirmations, openRequests;
    int folderRequests = 0;
    // Yes unless a test says otherwise; init() brings this default back before the next test.
    bool confirmAnswer = true;
    QString folderAnswer, openAnswer;
};

// Acts on each dialog instead of running it.
class DialogsMainWindowReview : public DialogRunner {
public:
    // Runs act on the dialog synchronously, inside the trigger() that opened it, so act has to be
    // set before the action is triggered. Accepted is returned whatever act clicked, even the
    // cancel button, so the return value tells the window nothing about which button was used.
    int exec(QDialog& dialog) override
    {
        seen << dialog.objectName();
        if (act)
            act(dialog);
        return QDialog::Accepted;
    }
    void show(QWidget&) override {}
    // May be empty: the dialog is then recorded in seen and accepted without being touched.
    std::function<void(QDialog&)> act;
    QStringList seen;
};

// Finds the button by object name, so a renamed button fails the test with that name in the
// message. A failed check returns from this helper alone; the caller's next lines still run.
void click(QDialog& dialog, const char* name)
{
    QPushButton* button = dialog.findChild<QPushButton*>(QLatin1String(name));
    QVERIFY2(button, name);
    button->click();
}

// Gives the permission bits without the file type, so a private folder compares equal to 0700. A
// path that cannot be read gives -1, which equals no mode, so a missing file fails the comparison
// as well.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Despite the name, these are the object names of the actions, which stay the same in any
// interface language.
QStringList toolbarTexts(MainWindow* window)
{
    QStringList texts;
    for (QAction* a : window->form()->mainToolBar->actions())
        texts << a->objectName();
    return texts;
}

}

// Holds what the tests share. The engines and the database are created once and lent to the
// windows, so a window must be gone before cleanupTestCase() releases them.
class tst_MainWindowReview : public QObject {
    Q_OBJECT
private:
    // Declared first and therefore destroyed last: the folder is deleted after the members that
    // work inside it.
    QTemporaryDir m_dir;
    QString m_data;
    // Ends in a slash, because paths are made by plain concatenation: m_sessions + "7" has to name
    // a file inside the folder.
    QString m_sessions;
    std::unique_ptr<ClassicDatabase> m_db;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    AskMainWindowReview m_ask;
    DialogsMainWindowReview m_dialogs;
    // Id, file paths and row count of the one recording; filled in initTestCase() and read by the
    // tests after that.
    RecordedSession m_session;
    QString m_hebrew;

    // Builds a new window for a test, so review state, zoom and status text do not carry over from
    // the one before. The inputs are raw pointers to members of this class, which keeps their
    // ownership. The concrete MainWindow is reached by a cast, since the factory returns the base
    // type.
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

    // DB Import as the examiner starts it: the click only starts it; what it says comes once done.
    void importNow(MainWindow* main)
    {
        // The number of messages is the signal for "done": a successful import and a refused one
        // both end in a message, so the same helper serves both. The first two checks prove that
        // the click returned before the outcome was told and that a second import cannot be
        // started meanwhile. The wait then runs the event loop for up to 120 seconds until the
        // message arrives.
        const int said = m_ask.messages.size();
        main->form()->actionImport_to_DB->trigger();
        QCOMPARE(m_ask.messages.size(), said);
        QVERIFY(!main->form()->actionImport_to_DB->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_ask.messages.size() > said, 120000);
        QVERIFY(main->form()->actionImport_to_DB->isEnabled());
    }

    // Chart first, camera second. transferFiles() relies on this order when it compares an
    // imported chart with before[0].
    QStringList digests() const
    {
        return {sha256sum(m_session.chartPath), sha256sum(m_session.cameraPath)};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = m_data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        // Both variables are set before the database, the engines and the windows exist, so that
        // whatever reads them finds the temporary folder and not the user's own data.
        qputenv("KESTRILON_DATA_DIR", m_data.toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QFile ini(m_data + QStringLiteral("/Kestrilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nDeviceModel=Arvo-2\nLineThickness=2\n");
        ini.close();
        m_db = std::make_unique<ClassicDatabase>(m_data + QStringLiteral("/Kestrilon.db"));
        QVERIFY(m_db->isOpen());
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(nullptr);

        // The comma and the quotation marks are there on purpose: they force the CSV export to
        // quote the field, and the text also covers right-to-left script.
        m_hebrew = QString::fromUtf8("האם, לפני 2020, לקחת את ה\"כסף\"?");
        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        // The positions below are row indexes from 0 to 1199. At 60 rows a second this is a
        // recording of 20 seconds; the third question, at row 800, falls a little after 13
        // seconds.
        plan.rows = 1200;
        plan.questions = QStringList{QStringLiteral("Is your name Dana?"), QStringLiteral("Is it Monday?"), m_hebrew};
        plan.askedAt = {120, 420, 800};
        plan.answeredAt = {200, 500, 880};
        plan.answers = {true, false, true};
        plan.keyFrom = 300;
        plan.keyTo = 360;
        plan.pulseAt = {60, 130, 250, 820, 900};
        // Needs the open database and the existing sessions folder, so it comes last. Its id, row
        // count, questions and key press are what the later tests expect to find.
        m_session = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_session.id > 0);
    }

    // Releases in the reverse order of creation, the database after the engines.
    void cleanupTestCase()
    {
        m_hrv.reset();
        m_saver.reset();
        m_db.reset();
    }

    void init()
    {
        m_ask = AskMainWindowReview();
        m_dialogs.act = nullptr;
        m_dialogs.seen.clear();
    }

    // The whole way through the user interface: the action opens the list, act picks the first row
    // and presses OK, and the window must then show the session paused and complete. The expected
    // counts come from the plan in initTestCase().
    void reviewFromTheSessionList()
    {
        const QStringList before = digests();
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 1000);
        window->show();
        m_dialogs.act = [](QDialog& dialog) {
            auto* table = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"));
            QVERIFY(table);
            QTRY_VERIFY(table->model()->rowCount() >= 1); // the list's rows come from its worker
            table->setCurrentIndex(table->model()->index(0, 0));
            click(dialog, "okButton");
        };
        main->form()->actionReview_Session->trigger();
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("EditSessions")});
        // Checked before the state, so that a refusal shows its reason in the log and not just a
        // false flag.
        QVERIFY2(m_ask.warnings.isEmpty(), qPrintable(m_ask.warnings.join('\n')));
        QVERIFY(main->state().reviewMode);
        QVERIFY(main->state().paused);
        QCOMPARE(main->state().sessionId, m_session.id);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Legacy chart review opened for session %1.").arg(m_session.id));
        QCOMPARE(main->liveIntake()->channelData[0].size(), 1200);
        QCOMPARE(main->liveIntake()->cameraChannelData[0].size(), 1200);
        QCOMPARE(int(main->liveIntake()->sampleEvents.size()), 1200);
        // Row 300 is where the plan's key press begins, so the event has landed on its own sample.
        QCOMPARE(int(main->liveIntake()->sampleEvents[300]), int('A'));
        QCOMPARE(int(main->liveIntake()->pulseRecords.size()), 5);
        QCOMPARE(main->reviewMarkers().entries.size(), 3);
        // The marker joins the question with its answer; the third planned answer is true, hence
        // Yes.
        QCOMPARE(main->reviewMarkers().entries[2].text, m_hebrew + QStringLiteral(" (Yes)"));
        QCOMPARE(main->reviewMarkers().answerMarks.size(), 3);
        QVERIFY(main->channelTableReady());
        QCOMPARE(main->deviceChannelCount(), 8);
        QVERIFY(main->state().sessionLabel.startsWith(QStringLiteral("Dana Levi-")));
        // The review tool bar.
        const QStringList bar = toolbarTexts(main);
        QVERIFY(bar.contains(QStringLiteral("actionExport")));
        QVERIFY(bar.contains(QStringLiteral("actionexport_from_DB")));
        QVERIFY(!bar.contains(QStringLiteral("actionImport_to_DB")));
        // No packet source, yet the tick draws the loaded review.
        main->form()->zoomSpinBox->setValue(1.0);
        // Drawing happens on a timer tick, so the scene is polled. The short wait after it lets
        // more ticks paint before the picture is taken.
        QTRY_VERIFY(main->mainScene()->pooledItemCount() > 0);
        QTest::qWait(300);
        saveScreenGrab(window.get(), QStringLiteral("review-en"));
        QCOMPARE(digests(), before);
    }

    // 25,002 newer sessions of another examinee: Review Session's list holds the newest 25,000 and
    // says it is cut; typing the recorded session's examinee finds it, and it opens.
    void reviewFindsTheOldestPastTheList()
    {
        // The list must overflow for this test: 25,002 added sessions and the recorded one make at
        // least 25,003, against a limit of 25,000. They get times from one second after now
        // upwards, so the recorded session sorts behind them and is cut from the first list.
        QVERIFY(m_db->execute(QStringLiteral("INSERT INTO customer (name, note) VALUES ('Busy Examinee', '')")));
        const QString busy = QStringLiteral("(SELECT max(id) FROM customer WHERE name = 'Busy Examinee')");
        QVERIFY(m_db->execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25002) "
            "INSERT INTO sessions (userID, time) SELECT %1, strftime('%s', 'now') + i FROM n").arg(busy)));
        // The sessions go before the examinee, because the subquery finds their user id through
        // the examinee's row; in the other order it would give NULL and match no session. The
        // guard is declared before the window and so runs after the window is destroyed, even when
        // a check fails early.
        const auto restore = qScopeGuard([this, busy] {
            m_db->execute(QStringLiteral("DELETE FROM sessions WHERE userID = %1").arg(busy));
            m_db->execute(QStringLiteral("DELETE FROM customer WHERE name = 'Busy Examinee'"));
        });
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        // Copied out of the dialog while it exists, to be compared after the trigger has returned.
        // A hidden note counts as an empty text, so a note that is filled but not shown fails the
        // comparison.
        QString seenNote;
        m_dialogs.act = [&seenNote](QDialog& dialog) {
            auto* table = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"));
            auto* note = dialog.findChild<QLabel*>(QStringLiteral("sessionsStatusLabel"));
            QVERIFY(table && note);
            QTRY_COMPARE(table->model()->rowCount(), ClassicDatabase::sessionListLimit);
            seenNote = note->isHidden() ? QString() : note->text();
            dialog.findChild<QLineEdit*>(QStringLiteral("sessionsEdit"))->setText(QStringLiteral("Dana Levi"));
            // The filtered list also arrives later. Choosing row 0 before it has shrunk to one row
            // would open a session of the busy examinee.
            QTRY_COMPARE(table->model()->rowCount(), 1);
            table->setCurrentIndex(table->model()->index(0, 0));
            click(dialog, "okButton");
        };
        main->form()->actionReview_Session->trigger();
        QCOMPARE(seenNote, QStringLiteral("Only the newest 25000 entries are listed."));
        QVERIFY2(m_ask.warnings.isEmpty(), qPrintable(m_ask.warnings.join('\n')));
        QVERIFY2(m_ask.messages.isEmpty(), qPrintable(m_ask.messages.join('\n')));
        QVERIFY(main->state().reviewMode);
        QCOMPARE(main->state().sessionId, m_session.id);
    }

    // Goes through the reasons for a refusal one at a time. A flag is cleared before the next
    // case, since it would otherwise answer in place of the refusal under test. After a refusal
    // the window must still be out of review, with no samples loaded.
    void refusalsOpenNothing()
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        main->state().sessionActive = true;
        QVERIFY(!main->openReview(m_session.id, &error));
        QCOMPARE(error, QStringLiteral("Stop recording before opening Review"));
        QVERIFY(!main->state().reviewMode);
        QCOMPARE(main->liveIntake()->channelData[0].size(), 0);
        main->state().sessionActive = false;
        main->state().nativeFileWorkActive = true;
        QVERIFY(!main->openReview(m_session.id, &error));
        QVERIFY(error.startsWith(QStringLiteral("Room audio preservation is finishing")));
        main->state().nativeFileWorkActive = false;
        // A session recorded as prepared whose receipt went missing.
        QVERIFY(m_db->writeOption(QStringLiteral("native-prepared-session-%1").arg(9999), 1));
        QVERIFY(!main->openReview(9999, &error));
        QVERIFY(error.startsWith(QStringLiteral("Prepared session receipt is missing.")));
        QVERIFY(!main->openReview(0, &error));
        QCOMPARE(error, QStringLiteral("Invalid legacy session selected."));
        // A prepared receipt is never loaded without its checks.
        const QString receipt = m_sessions + QStringLiteral("session-%1.native-prepared").arg(m_session.id + 50);
        QFile r(receipt);
        QVERIFY(r.open(QIODevice::WriteOnly));
        r.close();
        QVERIFY(!main->openReview(m_session.id + 50, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!main->state().reviewMode);
        QFile::remove(receipt);

        // From the action, a refusal is shown as a titled warning.
        main->state().sessionActive = true;
        // The choice in the list succeeds here; it is the opening afterwards that has to refuse.
        m_dialogs.act = [](QDialog& dialog) {
            auto* table = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"));
            QTRY_VERIFY(table->model()->rowCount() >= 1);
            table->setCurrentIndex(table->model()->index(0, 0));
            click(dialog, "okButton");
        };
        main->form()->actionReview_Session->trigger();
        QCOMPARE(m_ask.warnings, QStringList{QStringLiteral("Review Not Opened: Stop recording before opening Review")});
        main->state().sessionActive = false;
        // A successful opening pauses the view, as reviewFromTheSessionList() checks; a refused
        // one must leave it running.
        QVERIFY(!main->state().paused);
    }

    // The steps build on one another: the files of the first export are the existing files of the
    // second, and the folder chosen later shows that the default is not forced. The recording's
    // digests are compared around the whole sequence.
    void exportOfAReview()
    {
        const QStringList before = digests();
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        QVERIFY2(main->openReview(m_session.id, &error), qPrintable(error));

        // Into the default folder: the data folder's export/, 0700.
        m_dialogs.act = [](QDialog& dialog) { click(dialog, "exportButton"); };
        main->form()->actionExport->trigger();
        QCOMPARE(m_dialogs.seen, QStringList{QStringLiteral("Export")});
        const QString folder = m_data + QStringLiteral("/export/");
        QCOMPARE(modeOf(folder), 0700);
        const QString base = folder + main->state().sessionLabel;
        const QStringList files = {base + QStringLiteral(" hrv.csv"), base + QStringLiteral(" signals.csv"),
                                   base + QStringLiteral(" all.csv")};
        for (const QString& f : files)
            QCOMPARE(modeOf(f), 0600);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Export process is finished."));
        // The folder held no files of this session yet, so nothing had to be asked.
        QVERIFY(m_ask.confirmations.isEmpty());

        // Python's csv module reads the combined file with every column and the marks in place.
        const QString script = QStringLiteral(
            "import csv, json, sys\n"
            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
            "    print(json.dumps(list(csv.reader(f))))\n");
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, files[2]});
        QVERIFY(python.waitForFinished(-1));
        QCOMPARE(python.exitCode(), 0);
        const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        // One header line and 1200 samples. Sample n is therefore rows[n + 1]: the question asked
        // at 800 is looked up at 801, its answer at 880 is found at 881, and the key pressed at
        // 300 at 301.
        QCOMPARE(rows.size(), 1201);
        const QJsonArray header = rows[0].toArray();
        // That makes 77 columns. Two lead the line, so the first signal is column 2, and the last
        // three carry the key, the question and the answer; counting these from the end keeps the
        // checks below independent of the number of signals.
        QCOMPARE(header.size(), 2 + 28 + 44 + 3);
        QCOMPARE(header[2].toString(), QStringLiteral("bvp"));
        QCOMPARE(header[header.size() - 2].toString(), QStringLiteral("question"));
        // A comma or quotation mark left unquoted in a question would split its row into more
        // fields than the header has.
        for (const QJsonValue& row : rows)
            QCOMPARE(row.toArray().size(), header.size());
        QCOMPARE(rows[801].toArray()[header.size() - 2].toString(), m_hebrew + QStringLiteral(" (Yes)"));
        QCOMPARE(rows[881].toArray()[header.size() - 1].toString(), QStringLiteral("Yes"));
        QCOMPARE(rows[501].toArray()[header.size() - 1].toString(), QStringLiteral("No"));
        QCOMPARE(rows[301].toArray()[header.size() - 3].toString(), QStringLiteral("A"));
        // The first sample of the first signal, written with six decimals, is compared with the
        // value the fixture generates for it.
        QCOMPARE(rows[1].toArray()[2].toString(),
                 QString::number(double(fixtureChannelWord(0, 0, false)), 'f', 6));

        // Again: one question, naming the folder and the new name, covers the three files; No
        // writes nothing, Yes writes new files beside the old ones, which are never rewritten.
        QFile::remove(files[0]);
        QFile::remove(files[1]);
        const QString combined = sha256sum(files[2]);
        m_ask.confirmAnswer = false;
        main->form()->actionExport->trigger();
        const QString renamed = main->state().sessionLabel + QStringLiteral(" (2)");
        QCOMPARE(m_ask.confirmations,
                 QStringList{QStringLiteral("Export data files of this session already exist in %1. The new files "
                                            "will be named \"%2\" and the existing ones kept.").arg(folder, renamed)});
        QVERIFY(!QFile::exists(files[0]));
        // After No, the combined file of the first export is still the one file in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
        m_ask.confirmAnswer = true;
        main->form()->actionExport->trigger();
        // One question for the No and one for the Yes: the total shows that an export asks once,
        // not once for each file.
        QCOMPARE(m_ask.confirmations.size(), 2);
        QVERIFY(!QFile::exists(files[0]));
        QCOMPARE(sha256sum(files[2]), combined);
        QCOMPARE(sha256sum(folder + renamed + QStringLiteral(" all.csv")), combined); // the same bytes again

        // A folder chosen in the dialog, without a trailing separator.
        const QString chosen = m_dir.filePath(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(chosen));
        m_ask.folderAnswer = chosen;
        m_dialogs.act = [](QDialog& dialog) {
            click(dialog, "exploreButton");
            click(dialog, "exportButton");
        };
        main->form()->actionExport->trigger();
        // If the separator were not added, the file would land beside the folder, under a name
        // beginning with "chosen".
        QVERIFY(QFile::exists(chosen + QLatin1Char('/') + main->state().sessionLabel + QStringLiteral(" all.csv")));

        // Exit in the dialog writes nothing.
        const QString other = m_dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        m_ask.folderAnswer = other;
        // The runner still returns Accepted here, so the window has to learn of the exit from the
        // dialog itself.
        m_dialogs.act = [](QDialog& dialog) {
            click(dialog, "exploreButton");
            click(dialog, "cancelButton");
        };
        main->form()->actionExport->trigger();
        QVERIFY(QDir(other).entryList(QDir::Files).isEmpty());

        // A folder that cannot be written is reported, not announced as finished.
        m_ask.folderAnswer = m_dir.filePath(QStringLiteral("no/such/folder"));
        m_dialogs.act = [](QDialog& dialog) {
            click(dialog, "exploreButton");
            click(dialog, "exportButton");
        };
        main->form()->actionExport->trigger();
        QCOMPARE(m_ask.warnings.size(), 1);
        QVERIFY(m_ask.warnings[0].startsWith(QStringLiteral("Export data files could not be written: ")));
        // The first export put this very text into the status bar; it must no longer stand there
        // after a failure.
        QVERIFY(window->statusBar()->currentMessage() != QStringLiteral("Export process is finished."));

        QCOMPARE(digests(), before);
    }

    // The session's raw fill was cut short (a full disk left the chart's first records): the
    // review opens from the whole chart and says the raw rows are incomplete, and no export, chart
    // image or transfer file is made from it. Once the fill has gone on to the chart's end, the
    // review says so and its exports are made again.
    void cutRawFillHoldsTheReviewsExports()
    {
        const int session = m_session.id;
        // Deletes the rows of the database and leaves the chart file alone. Times count the
        // chart's records from 0, so rows 0 to 699 stay and 500 of the 1200 are missing.
        QVERIFY(m_db->execute(QStringLiteral("DELETE FROM rawpacket WHERE sessionID=%1 AND time >= 700").arg(session)));
        // Whole again however the test ends, for the tests after it.
        const auto refill = qScopeGuard([&] { (void)m_db->fillRawPacketsFromChart(session, m_session.chartPath); });
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        QVERIFY2(main->openReview(session, &error), qPrintable(error));
        QCOMPARE(main->reviewRows(), MainWindow::ReviewRows::RawIncomplete);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("The raw signal rows of session %1 are incomplete: the rest is stored from its "
                                "recording once the database has room, at the latest at the next start.")
                     .arg(session));
        // All 1200 samples are present although the table holds 700, which shows that the display
        // is loaded from the chart.
        QCOMPARE(main->liveIntake()->channelData[0].size(), 1200);

        const QString refused = QStringLiteral("Nothing was exported: the raw signal rows of session %1 are "
                                               "incomplete. Export it once they are stored.")
                                    .arg(session);
        // Set although no dialog is expected: if one opened, its name would appear in seen and the
        // check below would fail.
        m_dialogs.act = [](QDialog& dialog) { click(dialog, "exportButton"); };
        main->form()->actionExport->trigger();
        QVERIFY(!main->exportCompleteCsv());
        main->form()->actionActionSaveJpeg->trigger();
        main->form()->actionexport_from_DB->trigger();
        // Four ways out of a review, in the order called: the export dialog, the complete CSV, the
        // picture and the transfer file. They must refuse with the same text. The outer
        // parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(m_ask.warnings, (QStringList{refused, refused, refused, refused}));
        QCOMPARE(m_dialogs.seen, QStringList());
        QCOMPARE(window->statusBar()->currentMessage(), refused);

        // The fill goes on after the stored rows, as the writer's next try or the next start does.
        QCOMPARE(m_db->fillRawPacketsFromChart(session, m_session.chartPath), ClassicDatabase::RawFill::Stored);
        // The window is not told about the fill; it has to notice the stored rows by itself, hence
        // the wait.
        QTRY_COMPARE_WITH_TIMEOUT(main->reviewRows(), MainWindow::ReviewRows::Stored, 30000);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("The waiting rows of session %1 were stored; the review shows them now.").arg(session));
        QVERIFY(!main->refuseReviewExport());
        QCOMPARE(m_ask.warnings.size(), 4);
    }

    // Takes the session out to a transfer file and back in, then feeds the import files it must
    // refuse. After a refusal the list of sessions has to equal the one taken after the good
    // import.
    void transferFiles()
    {
        const QStringList before = digests();
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QString error;
        QVERIFY2(main->openReview(m_session.id, &error), qPrintable(error));

        // Cancelled chooser: nothing.
        main->form()->actionexport_from_DB->trigger();
        QCOMPARE(m_ask.folderRequests, 1);
        QVERIFY(m_ask.messages.isEmpty());

        const QString out = m_dir.filePath(QStringLiteral("bst"));
        QVERIFY(QDir().mkpath(out));
        m_ask.folderAnswer = out;
        main->form()->actionexport_from_DB->trigger();
        QCOMPARE(m_ask.messages, QStringList{QStringLiteral("Session was exported successfully!")});
        // The exporter picks the file name, so the test finds the file by its extension.
        const QStringList written = QDir(out).entryList({QStringLiteral("*.bst")}, QDir::Files);
        QCOMPARE(written.size(), 1);
        const QString bst = out + QLatin1Char('/') + written[0];
        // A second export finds its file and replaces nothing.
        main->form()->actionexport_from_DB->trigger();
        QCOMPARE(m_ask.messages.last(), QStringLiteral("Can't export session"));

        // Imported, the session comes back as a new one with the same chart bytes.
        QVector<int> idsBefore, customers, times;
        QVERIFY(m_db->sessions(idsBefore, customers, times));
        m_ask.openAnswer = bst;
        importNow(main);
        QCOMPARE(m_ask.openRequests, QStringList{QStringLiteral("Import from DB | Data (*.bst)")});
        QCOMPARE(m_ask.messages.last(), QStringLiteral("Session was imported successfully!"));
        QVector<int> idsAfter;
        QVERIFY(m_db->sessions(idsAfter, customers, times));
        QCOMPARE(idsAfter.size(), idsBefore.size() + 1);
        int imported = 0;
        for (int id : idsAfter)
            if (!idsBefore.contains(id))
                imported = id;
        // A chart is stored under the bare session id, so the imported copy can be compared byte
        // for byte with the original.
        QCOMPARE(sha256sum(m_sessions + QString::number(imported)), before[0]);
        QCOMPARE(main->state().sessionId, m_session.id); // the window's own session is unchanged

        // A broken file.
        const QString broken = out + QStringLiteral("/broken.bst");
        QFile b(broken);
        QVERIFY(b.open(QIODevice::WriteOnly));
        // Read as a little-endian number, like the name length in the next case, the first four
        // bytes give 2147483647, far more than the file can hold. The space after the last escape
        // also ends it, so the following letters are not read as hex digits.
        b.write("\xff\xff\xff\x7f garbage");
        b.close();
        m_ask.openAnswer = broken;
        importNow(main);
        QCOMPARE(m_ask.messages.last(), QStringLiteral("Can't import, file is broken"));
        QVector<int> idsBroken, moreCustomers, moreTimes;
        QVERIFY(m_db->sessions(idsBroken, moreCustomers, moreTimes));
        QCOMPARE(idsBroken, idsAfter);

        // A name past the limit is refused with the limit named, and nothing is stored.
        const QString longName = m_dir.filePath(QStringLiteral("long.bst"));
        QFile l(longName);
        QVERIFY(l.open(QIODevice::WriteOnly));
        // Begins with a name length of 300, followed by the 600 bytes that such a name takes at
        // two bytes a character. The data for the name is really there, so the import has to stop
        // at the limit of 255 and not at a file that is too short.
        QByteArray bytes(4, '\0');
        qToLittleEndian<qint32>(300, bytes.data());
        bytes += QByteArray(600, 'L') + QByteArray(8, '\0') + QByteArray(26, '\1');
        l.write(bytes);
        l.close();
        m_ask.openAnswer = longName;
        importNow(main);
        QCOMPARE(m_ask.messages.last(), QStringLiteral("Can't import: the customer's name is longer than 255 characters"));
        QVector<int> idsLong, longCustomers, longTimes;
        QVERIFY(m_db->sessions(idsLong, longCustomers, longTimes));
        QCOMPARE(idsLong, idsAfter);

        // A prepared session is refused, nothing is written.
        QVERIFY(m_db->writeOption(QStringLiteral("native-prepared-session-%1").arg(m_session.id), 1));
        const int folderRequests = m_ask.folderRequests;
        main->form()->actionexport_from_DB->trigger();
        // An unchanged count shows that the refusal comes before the folder chooser.
        QCOMPARE(m_ask.folderRequests, folderRequests);
        QVERIFY(m_ask.warnings.last().startsWith(
            QStringLiteral("Prepared Session Backup Required: Legacy .bst export does not preserve")));
        QVERIFY(m_db->writeOption(QStringLiteral("native-prepared-session-%1").arg(m_session.id), 0));
        // The two files are the first export and broken.bst; the file with the long name was
        // written outside this folder.
        QCOMPARE(QDir(out).entryList({QStringLiteral("*.bst")}, QDir::Files).size(), 2);

        QCOMPARE(digests(), before);
    }

    // An imported session's raw packets are stored by the session's writer, as Stop's are: the
    // import's click never runs the fill's slices, and the session counts as filled only once
    // every record of its chart is a row.
    void importFillsOnTheSessionsWriter()
    {
        const QString out = m_dir.filePath(QStringLiteral("bst-writer"));
        QVERIFY(QDir().mkpath(out));
        QString bst;
        // Exports without a window and receives the path of the written file in bst, which the
        // chooser then hands to the import.
        QVERIFY(SessionExportFile::exportSession(*m_db, m_session.id, m_sessions, out, nullptr, &bst));
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QVERIFY(main);
        // Guards the set of thread ids, which the hook fills from whatever thread runs a slice
        // while the test reads it from its own.
        std::mutex threadsLock;
        std::set<Qt::HANDLE> sliceThreads;
        ClassicDatabase::setRawFillSliceForTesting(100, [&](qint64, bool holding) {
            if (!holding)
                return;
            std::lock_guard<std::mutex> held(threadsLock);
            sliceThreads.insert(QThread::currentThreadId());
        });
        // The hook refers to the mutex and the set above. This guard is declared after them and so
        // runs first, taking the hook away before they are destroyed.
        const auto noHook = qScopeGuard([] { ClassicDatabase::setRawFillSliceForTesting(0, nullptr); });
        QVector<int> idsBefore, customers, times;
        QVERIFY(m_db->sessions(idsBefore, customers, times));
        m_ask.openAnswer = bst;
        importNow(main);
        QCOMPARE(m_ask.messages.last(), QStringLiteral("Session was imported successfully!"));
        QVector<int> idsAfter;
        QVERIFY(m_db->sessions(idsAfter, customers, times));
        int imported = 0;
        for (int id : idsAfter)
            if (!idsBefore.contains(id))
                imported = id;
        QVERIFY(imported > 0);
        const QString chart = m_sessions + QString::number(imported);
        // The chart consists of records of a fixed size, so its length gives the number of rows
        // the fill must reach.
        const qint64 records = QFileInfo(chart).size() / ClassicDatabase::chartRowSize;
        // More than the 100 given to the hook's setter, so that the fill has enough records for
        // more than one slice.
        QVERIFY(records > 100);
        // The import's message may come before the fill has finished, so completion is waited for
        // separately.
        QTRY_COMPARE_WITH_TIMEOUT(m_db->rawFillDone(imported, chart), 1, 120000);
        QVector<int> rowTimes;
        QVector<ClassicDatabase::ChartRow> rows;
        QVERIFY(m_db->rawPackets(imported, rowTimes, rows));
        QCOMPARE(qint64(rowTimes.size()), records);
        // Times run from 0, so the last of n rows has time n - 1; together with the row count this
        // shows that the fill reached the end of the chart.
        QCOMPARE(rowTimes.last(), int(records - 1));
        {
            std::lock_guard<std::mutex> held(threadsLock);
            QVERIFY(!sliceThreads.empty());
            // The test runs on the window's thread, so its own id must not be among those
            // collected. The check before it makes sure the set is not merely empty because the
            // hook was never called.
            QVERIFY2(!sliceThreads.count(QThread::currentThreadId()), "a slice of the import's fill ran on the window's thread");
        }
        // Its writer's file goes once the fill is stored.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_sessions + QStringLiteral("marks-%1.pending").arg(imported)), 120000);
    }

    // The window closed while its import runs waits for it: the session is stored whole (its
    // chart under its own name) or not at all, nothing is said to a window that is gone, and the
    // next start stores its raw packets.
    void windowClosedWhileImportingKeepsTheImportWhole()
    {
        const QString out = m_dir.filePath(QStringLiteral("bst-close"));
        QVERIFY(QDir().mkpath(out));
        QString bst;
        QVERIFY(SessionExportFile::exportSession(*m_db, m_session.id, m_sessions, out, nullptr, &bst));
        QVector<int> idsBefore, customers, times;
        QVERIFY(m_db->sessions(idsBefore, customers, times));
        {
            auto window = makeWindow();
            auto* main = qobject_cast<MainWindow*>(window.get());
            QVERIFY(main);
            m_ask.openAnswer = bst;
            main->form()->actionImport_to_DB->trigger();
            QVERIFY(!main->form()->actionImport_to_DB->isEnabled());
        }
        // Delivers calls still waiting in the queue; one aimed at the destroyed window would show
        // up here as a message or a crash.
        QCoreApplication::processEvents();
        QVERIFY(m_ask.messages.isEmpty());
        QVector<int> idsAfter;
        QVERIFY(m_db->sessions(idsAfter, customers, times));
        // Of the two permitted outcomes, this test expects the stored one: the destructor has
        // waited and the session is in the list.
        QCOMPARE(idsAfter.size(), idsBefore.size() + 1);
        int imported = 0;
        for (int id : idsAfter)
            if (!idsBefore.contains(id))
                imported = id;
        const QString chart = m_sessions + QString::number(imported);
        QVERIFY(QFileInfo(chart).isFile());
        // The names searched for start with a dot, so without the Hidden flag a leftover would not
        // be listed and the check would prove nothing.
        QCOMPARE(QDir(m_sessions).entryList({QStringLiteral(".import-*")}, QDir::Files | QDir::Hidden), QStringList());
        // Plays the next start, which goes over the sessions whose raw rows are missing. Another
        // session may already be complete, so both results are accepted for the entries.
        const QVector<RawPacketBackfillEntry> filled = fillMissingRawPackets(*m_db, m_sessions, nullptr);
        QCOMPARE(m_db->rawFillDone(imported, chart), 1);
        for (const RawPacketBackfillEntry& entry : filled)
            QVERIFY(entry.result == ClassicDatabase::RawFill::Stored || entry.result == ClassicDatabase::RawFill::AlreadyStored);
    }

    // A busy database is said as busy, never as a broken file: nothing is stored, no chart is
    // left, and once the lock is gone the same file imports.
    void importIntoABusyDatabaseSaysBusy_data()
    {
        // The two cases hold the same kind of lock from different sides: a separate program, or a
        // thread of this process. The expected texts differ, so the window must tell whose lock it
        // met.
        QTest::addColumn<bool>("ownWriter");
        QTest::addColumn<QString>("said");
        QTest::newRow("another program")
            << false
            << QStringLiteral("The database is busy: another program is writing to it. Nothing was changed; try again in a "
                              "moment.");
        QTest::newRow("this program's own writer")
            << true
            << QStringLiteral("The database is busy with this program's own work. Nothing was changed; try again in a "
                              "moment.");
    }
    void importIntoABusyDatabaseSaysBusy()
    {
        QFETCH(bool, ownWriter);
        QFETCH(QString, said);
        // A folder for each case, ending in 0 or 1: transferFiles() shows that a second export
        // into the same folder does not replace the first file.
        const QString out = m_dir.filePath(QStringLiteral("bst-busy-%1").arg(ownWriter));
        QVERIFY(QDir().mkpath(out));
        QString bst;
        QVERIFY(SessionExportFile::exportSession(*m_db, m_session.id, m_sessions, out, nullptr, &bst));
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QVERIFY(main);
        const QString database = m_data + QStringLiteral("/Kestrilon.db");
        QVector<int> idsBefore, customers, times;
        QVERIFY(m_db->sessions(idsBefore, customers, times));
        // Charts and pending imports; the writers' own files come and go with their marks.
        const auto charts = [this] {
            QStringList names = QDir(m_sessions).entryList(QDir::Files | QDir::Hidden);
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [](const QString& name) { return name.startsWith(QLatin1String("marks-")); }),
                        names.end());
            return names;
        };
        const QStringList filesBefore = charts();

        std::unique_ptr<sqliteshell::WriteLock> other;
        std::mutex lock;
        std::condition_variable changed;
        // Tells how the thread's attempt went: 0 not known yet, 1 lock held, -1 failed. A failure
        // thus wakes the waiting test, which then fails instead of waiting for good.
        int holding = 0;
        bool release = false;
        std::thread own;
        // Frees whichever lock was taken. The flag is set under the mutex so that the thread
        // cannot miss it between its test and its sleep, and the join makes sure the rollback is
        // done on return.
        const auto letGo = [&] {
            if (other)
                other->release();
            {
                std::lock_guard<std::mutex> held(lock);
                release = true;
            }
            changed.notify_all();
            if (own.joinable())
                own.join();
        };
        // Covers the early returns of failed checks: destroying a std::thread that was not joined
        // ends the process. After the explicit call below it runs once more, when the thread is no
        // longer joinable.
        const auto released = qScopeGuard(letGo);
        if (ownWriter) {
            // A writer of this program that holds its lock past the window's bounded wait.
            own = std::thread([&] {
                SqliteConnection writer(database);
                // BEGIN IMMEDIATE takes SQLite's write lock at once, not at the first write, so
                // the lock is held without changing any data.
                const bool held = writer.execute(QStringLiteral("BEGIN IMMEDIATE;"));
                {
                    std::lock_guard<std::mutex> g(lock);
                    holding = held ? 1 : -1;
                }
                changed.notify_all();
                std::unique_lock<std::mutex> g(lock);
                changed.wait(g, [&] { return release; });
                g.unlock();
                if (held)
                    (void)writer.execute(QStringLiteral("ROLLBACK;"));
            });
            // The import may start after the thread has reported its lock; otherwise it could slip
            // in first and succeed.
            std::unique_lock<std::mutex> g(lock);
            changed.wait(g, [&] { return holding != 0; });
            QCOMPARE(holding, 1);
        } else {
            other = std::make_unique<sqliteshell::WriteLock>(database);
            QVERIFY(other->held());
        }
        m_ask.openAnswer = bst;
        importNow(main);
        QCOMPARE(m_ask.messages.last(), said);
        QVector<int> idsBusy;
        // Reading the list works while the other side holds the lock, since SQLite's reserved lock
        // keeps out writers and not readers.
        QVERIFY(m_db->sessions(idsBusy, customers, times));
        QCOMPARE(idsBusy, idsBefore);
        QCOMPARE(charts(), filesBefore);

        // Returns after the lock is gone, so the second attempt with the same file and the same
        // window has no one to wait for.
        letGo();
        importNow(main);
        QCOMPARE(m_ask.messages.last(), QStringLiteral("Session was imported successfully!"));
        QVector<int> idsAfter;
        QVERIFY(m_db->sessions(idsAfter, customers, times));
        QCOMPARE(idsAfter.size(), idsBefore.size() + 1);
    }

    // The session's video opens in the player, unless its conversion still runs.
    void sessionVideo()
    {
        const QString video = m_sessions + QStringLiteral("video%1.mp4").arg(m_session.id);
        QProcess ffmpeg;
        // Generates a test picture of one second, 160 by 120 pixels at 10 frames a second. With -n
        // ffmpeg refuses to overwrite, so a video left by another test shows up as a bad exit
        // code.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=1:size=160x120:rate=10"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), video});
        QVERIFY(ffmpeg.waitForFinished(-1));
        QCOMPARE(ffmpeg.exitCode(), 0);
        const QString digest = sha256sum(video);

        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        // A sleeping process plays the conversion; what counts is that it is still running when
        // the review opens.
        auto* conversion = new QProcess;
        conversion->start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(conversion->waitForStarted());
        main->addPendingMux(conversion, video);
        QString error;
        // The review itself must open while the conversion runs; it is the player alone that is
        // held back.
        QVERIFY2(main->openReview(m_session.id, &error), qPrintable(error));
        QVERIFY(!main->playerDialog());
        QVERIFY(!main->state().reviewVideoAllowed);

        conversion->kill();
        // Waits for the end, because kill() returns before the process is gone and the next
        // opening would still find it running.
        QVERIFY(conversion->waitForFinished());
        QVERIFY2(main->openReview(m_session.id, &error), qPrintable(error));
        QVERIFY(main->playerDialog());
        QVERIFY(main->playerDialog()->isVisible());
        QVERIFY(main->state().reviewVideoAllowed);
        // Closing the window stops and hides the player and ends the review's generation.
        QVERIFY(window->close());
        QVERIFY(!main->playerDialog()->isVisible());
        QVERIFY(!main->reviewGeneration());
        // The window is destroyed before the digest is taken, so the comparison also covers what
        // happens to the file while the player closes.
        window.reset();
        QCOMPARE(sha256sum(video), digest);
        QVERIFY(QFile::remove(video));
    }

    // Dragging the overview moves the paused video to the dragged window's first sample at 60 rows
    // a second; a drag deep into a long recording does not overflow on the way.
    void overviewDragSeeksTheVideo_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("rows"); // samples the review holds; 0: the recording as loaded
        QTest::addColumn<double>("at"); // the cursor across the overview, 0 left to 1 right
        QTest::newRow("left edge") << 0.1 << 0 << 0.0;
        QTest::newRow("a third") << 0.1 << 0 << 0.33;
        QTest::newRow("middle, wider window") << 0.3 << 0 << 0.5;
        QTest::newRow("right edge") << 0.1 << 0 << 1.0;
        QTest::newRow("eleven hours, near the end") << 1.0 << 2400000 << 0.95;
    }

    void overviewDragSeeksTheVideo()
    {
        QFETCH(double, zoom);
        QFETCH(int, rows);
        QFETCH(double, at);
        const QString video = m_sessions + QStringLiteral("video%1.mp4").arg(m_session.id);
        // Declared before the window, so the file is removed after the window and its player are
        // gone, however the test ends.
        const auto removeVideo = qScopeGuard([&] { QFile::remove(video); });
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=duration=1:size=160x120:rate=10"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), video});
        QVERIFY(ffmpeg.waitForFinished(-1));
        QCOMPARE(ffmpeg.exitCode(), 0);

        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QString error;
        QVERIFY2(main->openReview(m_session.id, &error), qPrintable(error));
        PlayerDialog* player = main->playerDialog();
        QVERIFY(player && player->isVisible());
        QVERIFY(!main->recordingReview()->hostReplay());

        LiveIntake* intake = main->liveIntake();
        if (rows > 0) {
            // Stands in for a recording of many hours: the loaded rows repeated.
            std::lock_guard<std::mutex> lock(intake->drawMutex);
            for (QVector<float>& series : intake->channelData) {
                // The length is taken before anything is appended, so i % loaded keeps repeating
                // the original rows: sample 1200 is sample 0 again. An empty series is skipped, as
                // the remainder by zero is undefined.
                const int loaded = series.size();
                if (loaded == 0)
                    continue;
                series.reserve(rows);
                for (int i = loaded; i < rows; ++i)
                    series.append(series[i % loaded]);
            }
            // Kept as long as the series; the added samples carry no key event.
            intake->sampleEvents.resize(std::size_t(rows), 0);
        }
        main->form()->zoomSpinBox->setValue(zoom);
        // A spin box rounds and limits what it is given. The expected position is computed from
        // zoom itself, so the box must hold exactly that value.
        QCOMPARE(main->form()->zoomSpinBox->value(), zoom);
        // Runs one tick by hand, so that the overview is drawn for the new zoom and length without
        // waiting for the timer.
        main->timer_overflow();
        const int count = intake->channelData[0].size();
        QCOMPARE(count, rows > 0 ? rows : m_session.rows);

        QGraphicsView* overview = main->form()->scrollGraphics;
        QVERIFY(overview->isVisible());
        QWidget* viewport = overview->viewport();
        // At 1.0 the product is the full width, one pixel past the last; the limit brings it back
        // onto the viewport.
        const QPoint local(std::min(int(at * viewport->width()), viewport->width() - 1), viewport->height() / 2);
        // The window is wider than the test screen: it is moved so that the drag point is on it,
        // the player kept off the overview.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPoint inWindow = viewport->mapTo(window.get(), local);
        window->move(screen.center().x() - inWindow.x(), screen.bottom() - window->frameGeometry().height() + 1);
        player->move(screen.topLeft());
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        const QPoint global = viewport->mapToGlobal(local);
        QVERIFY(screen.contains(global));
        // Makes sure that nothing lies over the drag point, or the press would go to another
        // widget.
        QWidget* under = QApplication::widgetAt(global);
        QVERIFY(under == viewport || viewport->isAncestorOf(under));

        // The dragged window: centred on the cursor, kept inside the overview.
        const int width = overview->width();
        // With an overview 1000 pixels wide, 1200 rows, zoom 0.1 and the cursor at 330: shown is
        // 12000, the span 1000 * 1000 / 12000 = 83 pixels, its left edge 330 - 41 = 289, the first
        // sample 346 and the position 346 * 1000 / 60 = 5766 milliseconds. The span never falls
        // below 10 pixels unless the overview itself is narrower.
        const long long shown = static_cast<long long>(count * (1.0 / zoom));
        const int span = int(std::min<long long>(width, std::max<long long>(10, (long long)width * width / shown)));
        const int left = std::max(0, std::min(local.x() - span / 2, width - span));
        const int start = std::min(int(left / (double(width) / count)), count - 1);
        // Proves that the long case tests what it claims: a start row above 2,147,483 times 1000
        // no longer fits in 32 bits. The division by 60 brings the result back into range.
        if (rows > 0)
            QVERIFY(qint64(start) * 1000 > std::numeric_limits<qint32>::max());
        const qint32 expected = qint32(qint64(start) * 1000 / 60);

        // The drag starts elsewhere, so that the player is first moved away from the end point.
        const QPoint from(local.x() < viewport->width() / 2 ? local.x() + 300 : local.x() - 300, local.y());
        QVERIFY(screen.contains(viewport->mapToGlobal(from)));
        // The press goes to the native window, so that the application's own button state changes,
        // which the next check confirms. The cursor is moved as well, and each step is followed by
        // a tick run by hand.
        QWindow* handle = window->windowHandle();
        QCursor::setPos(viewport->mapToGlobal(from));
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, viewport->mapTo(window.get(), from));
        QCOMPARE(QApplication::mouseButtons(), Qt::MouseButtons(Qt::LeftButton));
        main->timer_overflow();
        QVERIFY(player->requestedPosition() >= 0);
        // Without this, the comparison after the move could pass on a position that was there
        // already.
        QVERIFY(player->requestedPosition() != expected);
        QTest::mouseMove(handle, inWindow);
        QCursor::setPos(global);
        main->timer_overflow();
        QCOMPARE(player->requestedPosition(), expected);

        // A released button drags nothing: the player stays where the drag left it.
        const qint32 dragged = player->requestedPosition();
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, inWindow);
        // Moves 40 pixels towards the middle, far enough to ask for a different position if the
        // drag were still active.
        QCursor::setPos(global + QPoint(local.x() > viewport->width() / 2 ? -40 : 40, 0));
        main->timer_overflow();
        QCOMPARE(player->requestedPosition(), dragged);
        QVERIFY(window->close());
    }

    void hebrewReview()
    {
        // Language, translator and direction are set before the window is built, because its texts
        // are made during construction. All three belong to the application, not to the window,
        // and are put back at the end.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(Qt::RightToLeft);
        {
            auto window = makeWindow();
            auto* main = qobject_cast<MainWindow*>(window.get());
            window->resize(1600, 1000);
            window->show();
            QString error;
            QVERIFY2(main->openReview(m_session.id, &error), qPrintable(error));
            QVERIFY(error != QStringLiteral("Legacy chart review opened for session %1.").arg(m_session.id));
            // The answer appended to the marker is translated, while the question before it stays
            // as it was asked.
            QVERIFY(main->reviewMarkers().entries[0].text.endsWith(QString::fromUtf8(" (כן)")));
            main->form()->zoomSpinBox->setValue(1.0);
            QTRY_VERIFY(main->mainScene()->pooledItemCount() > 0);
            QTest::qWait(300);
            saveScreenGrab(window.get(), QStringLiteral("review-he"));
        }
        qApp->setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }
};

// Provides main() with a QApplication, which the widgets need. The class is declared in a source
// file, so its generated meta-object code has to be included here for the test slots to be found.
QTEST_MAIN(tst_MainWindowReview)
#include "tst_MainWindowReview.moc"

#include "QueuePagesFixture.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "tests/ToolDigests.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/admin/ui/SystemHealthPage.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <functional>
#include <QFile>
#include <QProcess>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QRegularExpression>
#include <QTableWidget>
#include <QScrollArea>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

using ServiceTestSupport::scalar;

namespace {

const QString kPasswordSystemHealthPage = QString::fromLatin1(QueuePagesFixture::password);

// Chooses the given file (or cancels with an empty one) and answers the staging question.
class HealthAskUser : public RecordingAskUser
{
public:
    QString fileToChoose;
    bool stage = false;
    std::function<bool(const QString &text)> answerFor; // when set, answers in place of 'stage'
    // When set, what the page's rows show each time it informs.
    std::function<QString()> rowsWhenTold;
    QStringList rowsSeen;

    void informOver(QWidget *parent, const QString &title, const QString &text) override
    {
        if (rowsWhenTold)
            rowsSeen << rowsWhenTold();
        RecordingAskUser::informOver(parent, title, text);
    }

    bool chooseOpenFileOver(QWidget *, const QString &title, const QString &folder, const QString &filter,
                            QString &chosen) override
    {
        asked << "choose|" + title + "|" + folder + "|" + filter;
        chosen = fileToChoose;
        return !fileToChoose.isEmpty();
    }
    bool confirmTitled(const QString &title, const QString &text, Answer defaultAnswer) override
    {
        asked << "confirm|" + title + "|" + text + (defaultAnswer == Answer::No ? "|default No" : "|default Yes");
        return answerFor ? answerFor(text) : stage;
    }
};

// Runs only the events already posted, round after round, until the page shows its newest count,
// and no further: what the count started (the integrity check) has not answered yet. `each` sees
// the page after every round.
void waitForCount(const SystemHealthPage &page, const std::function<void()> &each = nullptr)
{
    while (page.isCounting()) {
        QCoreApplication::sendPostedEvents();
        if (each)
            each();
        if (page.isCounting())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QStringList filesIn(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

}

class tst_SystemHealthPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<HealthAskUser> m_ask;
    std::unique_ptr<SystemHealthPage> m_page;

    QString path() const { return m_db->path(); }
    QLabel *row(const QString &label) const
    {
        auto *form = m_page->findChild<QFormLayout *>();
        for (int r = 0; r < form->rowCount(); ++r) {
            auto *l = qobject_cast<QLabel *>(form->itemAt(r, QFormLayout::LabelRole)->widget());
            if (l && l->text() == label)
                return qobject_cast<QLabel *>(form->itemAt(r, QFormLayout::FieldRole)->widget());
        }
        return nullptr;
    }
    // The verdict line of the integrity row, without the line that says when it was taken.
    QString verdict() const { return row("Integrity Check")->text().section(QLatin1Char('\n'), 0, 0); }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QString createBackupThroughService()
    {
        QString backup;
        return m_service->createBackup(backup).ok ? backup : QString();
    }

private slots:
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        qputenv("KESTRILON_DATA_DIR", m_db->folder().toUtf8());
        QCOMPARE(QueuePagesFixture::addUser(path(), "ada", "Ada Admin", {"admin"}), QString());
        m_service = std::make_unique<WorkflowService>(path());
        QVERIFY(m_service->login("ada", kPasswordSystemHealthPage).ok);
        m_ask = std::make_unique<HealthAskUser>();
        m_page = std::make_unique<SystemHealthPage>(m_service.get(), nullptr, m_ask.get());
    }

    void cleanup()
    {
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void reloadShowsTheReport()
    {
        QCOMPARE(row("Local DB Path")->text(), QString());
        m_page->reload();
        waitForCount(*m_page);
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(row("Local DB Path")->text(), QFileInfo(path()).absoluteFilePath());
        // The whole-file check answers later, from its own thread; every other row is there now.
        QCOMPARE(row("Integrity Check")->text(), QStringLiteral("checking…"));
        QVERIFY(row("Schema Health")->text().startsWith("checking…\nDB file size: "
                                                        + QString::number(QFileInfo(path()).size()) + " bytes"));
        m_page->resize(900, 700);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        saveScreenGrab(m_page.get(), QStringLiteral("system-health-checking"));
        QTRY_COMPARE(verdict(), QStringLiteral("Passed")); // SQLite said "ok"
        QCOMPARE(row("Local DB Path")->layoutDirection(), Qt::LeftToRight);
        QVERIFY(row("Schema Health")->text().startsWith("Database integrity check passed.\nDB file size: "
                                                        + QString::number(QFileInfo(path()).size()) + " bytes"));
        QCOMPARE(row("Autosave")->text(), QStringLiteral("No autosaves recorded yet."));
        QCOMPARE(row("Backup Status")->text().count('\n'), 1);
        auto *migrations = m_page->findChild<QTableWidget *>();
        QVERIFY(migrations->rowCount() > 20);
        QCOMPARE(migrations->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(migrations->item(0, 2)->text(), QStringLiteral("Yes"));
        QVERIFY(!migrations->verticalHeader()->isVisible());
    }

    // The check runs on a thread of its own, once however often the page is shown meanwhile, and
    // its result is kept while the file stays as it was; a change to the file checks it again.
    void integrityCheckLeavesTheCallingThreadRunsOnceAndIsReused()
    {
        IntegrityCheckRunner &check = m_service->integrityCheck();
        const int before = check.checksStarted();
        m_page->reload();
        m_page->reload();
        waitForCount(*m_page);
        QCOMPARE(check.checksStarted(), before + 1);
        QCOMPARE(row("Integrity Check")->text(), QStringLiteral("checking…"));
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
        QVERIFY(check.lastCheckThread() != std::this_thread::get_id());

        m_page->reload();
        waitForCount(*m_page);
        QCOMPARE(verdict(), QStringLiteral("Passed"));
        QCOMPARE(check.checksStarted(), before + 1);
        SystemHealthReport report;
        QVERIFY(m_service->loadSystemHealth(report).ok);
        QCOMPARE(report.integrityResult, QStringLiteral("ok"));
        QCOMPARE(check.checksStarted(), before + 1);

        // Another connection's commit changes the file's data version.
        QCOMPARE(ServiceTestSupport::exec(path(), "CREATE TABLE scratch_change (x INTEGER);"), QString());
        m_page->reload();
        waitForCount(*m_page);
        QCOMPARE(check.checksStarted(), before + 2);
        QCOMPARE(row("Integrity Check")->text(), QStringLiteral("checking…"));
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
    }

    // The check reads the whole file in one read transaction; a save of the program's own made
    // while it runs is not turned away (under the write-ahead log a read holds off no commit).
    void aSaveWhileTheCheckRunsGoesThrough()
    {
        QCOMPARE(ServiceTestSupport::exec(path(), "CREATE TABLE bulk (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 "
                                                  "UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) INSERT INTO bulk "
                                                  "SELECT randomblob(16) FROM n; CREATE INDEX bulk_x ON bulk (x);"),
                 QString());
        m_page->reload();
        waitForCount(*m_page);
        QVERIFY(m_service->integrityCheck().isRunning());
        WorkflowAppSettings settings;
        QVERIFY(m_service->loadAppSettings(settings).ok);
        settings.attachment_root_path = m_db->folder();
        const WorkflowResult saved = m_service->saveAppSettings(settings);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QTRY_COMPARE_WITH_TIMEOUT(verdict(), QStringLiteral("Passed"), 120000);
    }

    // One byte of an index leaf changed in place by another program: no commit, so SQLite's data
    // version stays, and the size stays too. The verdict kept from before the change must not be
    // shown again, whether the page is shown again or Refresh is pressed.
    void anOutsideChangeOfTheSameSizeIsCheckedAgain_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<bool>("putModificationTimeBack");
        QTest::newRow("Refresh") << true << false;
        QTest::newRow("shown again") << false << false;
        QTest::newRow("shown again, modification time put back") << false << true;
    }
    void anOutsideChangeOfTheSameSizeIsCheckedAgain()
    {
        QFETCH(bool, refresh);
        QFETCH(bool, putModificationTimeBack);
        QCOMPARE(ServiceTestSupport::exec(path(), "CREATE TABLE outside_probe (id INTEGER PRIMARY KEY, label TEXT);"
                                                  "CREATE INDEX outside_probe_label ON outside_probe (label);"
                                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                  "WHERE i < 60) INSERT INTO outside_probe (label) SELECT "
                                                  "printf('probe-%04d', i) FROM n;"),
                 QString());
        m_page->reload();
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));

        const int pageSize = scalar(path(), "PRAGMA page_size;").toInt();
        const int root = scalar(path(), "SELECT rootpage FROM sqlite_master WHERE name = 'outside_probe_label';").toInt();
        // The file runs with the write-ahead log: its pages are first folded into the file, where
        // the change below is made.
        QCOMPARE(scalar(path(), "PRAGMA wal_checkpoint(TRUNCATE);"), QStringLiteral("0"));
        QVERIFY(pageSize > 0 && root > 1);
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &before), 0);
        // The change time has a coarse clock: let it move past the last write before changing.
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch()
                    > qint64(before.st_ctim.tv_sec) * 1000 + before.st_ctim.tv_nsec / 1000000 + 50);
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(qint64(root - 1) * pageSize));
            QByteArray leaf = file.read(pageSize);
            // The key as the database stores its text (UTF-8 or UTF-16 little-endian); one of
            // its digits becomes another.
            const QString key = QStringLiteral("probe-0042");
            const QByteArray wide(reinterpret_cast<const char *>(key.utf16()), key.size() * 2);
            int at = leaf.indexOf(key.toUtf8());
            int digit = at + 6;
            if (at < 0) {
                at = leaf.indexOf(wide);
                digit = at + 12;
            }
            QVERIFY(at > 0);
            QVERIFY(file.seek(qint64(root - 1) * pageSize + digit));
            QCOMPARE(file.write("9", 1), qint64(1));
        }
        if (putModificationTimeBack) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path()).constData(), times, 0), 0);
        }
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &after), 0);
        QCOMPARE(after.st_size, before.st_size);
        // SQLite's own shell sees the damage.
        const QString independent = sqliteshell::query(path(), "PRAGMA integrity_check;");
        QVERIFY2(independent.contains("missing from index outside_probe_label"), qPrintable(independent));

        if (refresh)
            button("Refresh")->click();
        else
            m_page->reload();
        waitForCount(*m_page);
        QTRY_VERIFY(verdict() != QStringLiteral("checking…"));
        QVERIFY2(verdict().contains("missing from index outside_probe_label"), qPrintable(verdict()));
        QVERIFY(row("Schema Health")->text().startsWith("Database integrity check returned warnings."));
    }

    // Refresh takes a new verdict even where nothing changed, and says when it was taken.
    void refreshTakesANewVerdict()
    {
        IntegrityCheckRunner &check = m_service->integrityCheck();
        m_page->reload();
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
        const int before = check.checksStarted();
        m_page->reload();
        waitForCount(*m_page);
        QCOMPARE(check.checksStarted(), before);
        button("Refresh")->click();
        waitForCount(*m_page);
        QCOMPARE(check.checksStarted(), before + 1);
        QCOMPARE(row("Integrity Check")->text(), QStringLiteral("checking…"));
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
        QVERIFY(row("Integrity Check")->text().contains(QRegularExpression("\\n.+ \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")));
    }

    // A check the engine turns away as busy (under the write-ahead log only a connection that
    // keeps the file to itself does: one in exclusive locking mode, or a recovery) is not a
    // verdict: the page says the check did not finish, with the last verdict, and never reads it
    // as warnings or as passed; once the file is quiet the check runs again by itself.
    void aCheckKeptBusyIsNotAVerdict()
    {
        IntegrityCheckRunner &check = m_service->integrityCheck();
        m_page->reload();
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
        const QString firstTaken = row("Integrity Check")->text().section(QLatin1Char('\n'), 1);
        check.setIdleInterval(100);
        std::atomic<bool> turnedAway{true};
        check.setFaultForTesting([&turnedAway] { return turnedAway ? SQLITE_BUSY : SQLITE_OK; });
        button("Refresh")->click();
        waitForCount(*m_page);
        QCOMPARE(verdict(), QStringLiteral("checking…"));
        QTRY_VERIFY_WITH_TIMEOUT(verdict() != QStringLiteral("checking…"), 120000);
        const QString busy = row("Integrity Check")->text();
        const QString schema = row("Schema Health")->text();
        turnedAway = false;
        QCOMPARE(busy.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Not finished: the database was busy. It is checked again when the database is idle."));
        // The last verdict and when it was taken, as shown before.
        QCOMPARE(busy.section(QLatin1Char('\n'), 1),
                 "Last verdict: Passed, " + firstTaken.mid(QStringLiteral("Verdict ").size()));
        QVERIFY2(schema.startsWith("Database integrity check not finished.\nDB file size: "), qPrintable(schema));
        QVERIFY(!schema.contains("warnings") && !schema.contains("passed"));
        QVERIFY(!busy.contains("interrupted"));

        QTRY_VERIFY_WITH_TIMEOUT(verdict() == QStringLiteral("Passed"), 120000);
        QVERIFY(row("Schema Health")->text().startsWith("Database integrity check passed."));
        check.setFaultForTesting(nullptr);
    }

    // A check that could not run says why, with the engine's own reason, and is never shown as a
    // verdict: neither "returned warnings" nor "not an error".
    void aCheckThatCouldNotRunSaysWhy()
    {
        IntegrityCheckRunner &check = m_service->integrityCheck();
        check.setFaultForTesting([] { return SQLITE_FULL; });
        m_page->reload();
        // The rows come with the facts, counted on the page's worker.
        waitForCount(*m_page);
        QTRY_VERIFY_WITH_TIMEOUT(verdict() != QStringLiteral("checking…"), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(row("Integrity Check")->text(),
                                  QStringLiteral("Failed to execute integrity check: database or disk is full"), 120000);
        const QString schema = row("Schema Health")->text();
        QVERIFY2(schema.startsWith("Database integrity check could not run.\nDB file size: "), qPrintable(schema));
        QVERIFY(!schema.contains("warnings") && !schema.contains("not an error"));
        check.setFaultForTesting(nullptr);
    }

    // Another program saving while the check runs: its save gets through within its own retries
    // (the sqlite3 shell's second), since under the write-ahead log the check's read holds off no
    // commit.
    void anotherProgramSavesWhileTheCheckRuns()
    {
        QCOMPARE(ServiceTestSupport::exec(path(), "CREATE TABLE bulk (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 "
                                                  "UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) INSERT INTO bulk "
                                                  "SELECT randomblob(16) FROM n; CREATE INDEX bulk_x ON bulk (x);"
                                                  "CREATE TABLE other_saves (n INTEGER);"),
                 QString());
        IntegrityCheckRunner &check = m_service->integrityCheck();
        m_page->reload();
        waitForCount(*m_page);
        QVERIFY(check.isRunning());
        int saves = 0;
        bool overlapped = false;
        do {
            QProcess other;
            other.start("sqlite3", {"-cmd", ".timeout 1000", path(), "INSERT INTO other_saves VALUES (1);"});
            QVERIFY(other.waitForFinished(-1));
            QVERIFY2(other.exitCode() == 0, other.readAllStandardError().constData());
            QCOMPARE(other.readAllStandardError(), QByteArray());
            ++saves;
            overlapped = overlapped || check.isWorking();
        } while (check.isWorking() && saves < 5);
        QVERIFY2(overlapped, "the saves were to run while the check did");
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM other_saves;").toInt(), saves);
        QTRY_COMPARE_WITH_TIMEOUT(verdict(), QStringLiteral("Passed"), 120000);
    }

    // Create Backup runs on a worker: while it is held at its first copy step the page answers
    // events and its buttons wait; Cancel in its progress dialog ends it with nothing published.
    void createBackupRunsOnAWorkerAndCancels()
    {
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread::id workerThread;
        m_page->setTaskHook([&](WorkflowBackupTask &task) {
            task.setProgressObserver([&](int) {
                workerThread = std::this_thread::get_id();
                held = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        });
        m_page->resize(900, 700);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        button("Create Backup")->click();
        QVERIFY2(m_page->isBusy(), qPrintable(m_ask->asked.join(" // ")));
        auto *progress = m_page->findChild<QProgressDialog *>();
        QVERIFY(progress);
        QTRY_VERIFY(held && progress->isVisible());
        QVERIFY(workerThread != std::this_thread::get_id());
        for (const char *name : {"Refresh", "Create Backup", "Validate Backup", "Stage Restore"})
            QVERIFY(!button(name)->isEnabled());
        saveScreenGrab(m_page.get(), QStringLiteral("system-health-backup-running"));
        // The event loop runs meanwhile: a timer of this thread fires.
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(m_page->isBusy());
        auto *cancel = progress->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isBusy(), 60000);
        QCOMPARE(m_ask->asked, QStringList{"warn|System Health|Cancelled: nothing was published."});
        QCOMPARE(filesIn(m_db->folder() + "/backups"), QStringList());
        QVERIFY(button("Create Backup")->isEnabled());
        QVERIFY(!m_page->findChild<QProgressDialog *>() || !m_page->findChild<QProgressDialog *>()->isVisible());
    }

    // The click only starts the job: the rights, the settings and the backup folder are checked
    // on the worker (held there at its first step), and what they refuse reaches the page from
    // there, said as the same check made on the service's own thread says it.
    void createBackupChecksRunOnTheWorker_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("allowed") << "";
        QTest::newRow("not an administrator") << "examiner";
        QTest::newRow("account deactivated since sign-in") << "deactivated";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("backup folder is a file") << "file";
        QTest::newRow("backup folder open to others") << "open";
    }
    void createBackupChecksRunOnTheWorker()
    {
        QFETCH(QString, setup);
        const QString backups = m_db->folder() + "/backups";
        QVERIFY(!QFileInfo::exists(backups));
        QString configured;
        if (setup == "examiner") {
            QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
            QVERIFY(m_service->login("eve", kPasswordSystemHealthPage).ok);
        } else if (setup == "deactivated") {
            QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE workflow_users SET active_flag = 0 WHERE login_name = 'ada';"),
                     QString());
        } else if (setup == "signed out") {
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        } else if (setup == "file") {
            configured = m_db->folder() + "/a-file";
            QFile file(configured);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == "open") {
            configured = m_db->folder() + "/open-folder";
            QVERIFY(QDir().mkpath(configured));
            QVERIFY(::chmod(QFile::encodeName(configured).constData(), 0777) == 0);
        }
        if (!configured.isEmpty()) {
            // Saved through the service (which makes the settings row), then pointed where it
            // should not lead, as another program could have left it.
            WorkflowAppSettings settings;
            QVERIFY(m_service->loadAppSettings(settings).ok);
            settings.backup_path = m_db->folder();
            QVERIFY(m_service->saveAppSettings(settings).ok);
            QCOMPARE(ServiceTestSupport::exec(path(), "UPDATE app_settings SET backup_path = '" + configured + "';"),
                     QString());
            QCOMPARE(scalar(path(), "SELECT count(*) FROM app_settings WHERE backup_path = ?1", {configured}),
                     QStringLiteral("1"));
        }
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread::id checkThread;
        // Whatever the verdict, the worker is let go and waited for before this test's state goes.
        struct EndHeldChecks
        {
            std::atomic<bool> &release;
            std::unique_ptr<SystemHealthPage> &page;
            ~EndHeldChecks()
            {
                release = true;
                page.reset();
            }
        } ending{release, m_page};
        m_page->setTaskHook([&](WorkflowBackupTask &task) {
            task.setProgressObserver([&](int) {
                if (held)
                    return;
                checkThread = std::this_thread::get_id();
                held = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        });
        button("Create Backup")->click();
        QVERIFY(m_page->isBusy());
        QTRY_VERIFY(held);
        QVERIFY(checkThread != std::this_thread::get_id());
        // Nothing was checked or made by the click: the default folder is made by the checks.
        QVERIFY(!QFileInfo::exists(backups));
        QCoreApplication::processEvents();
        QVERIFY(m_ask->asked.isEmpty());
        release = true;
        QTRY_VERIFY(!m_page->isBusy() && !m_page->isCounting());
        QCOMPARE(m_ask->asked.size(), 1);
        if (setup.isEmpty()) {
            QVERIFY2(m_ask->asked.first().startsWith("inform|System Health|Backup created successfully:\n"),
                     qPrintable(m_ask->asked.first()));
            QVERIFY(QFileInfo::exists(m_ask->asked.first().section('\n', 1)));
            return;
        }
        // The same refusal from the service's own thread, made after the page's.
        const WorkflowResult refused = m_service->createBackupTask().run();
        QVERIFY(!refused.ok);
        QVERIFY(!refused.message.isEmpty());
        QCOMPARE(m_ask->asked.first(), "warn|System Health|" + refused.message);
        QCOMPARE(filesIn(backups), QStringList());
        if (setup == "open")
            QCOMPARE(filesIn(configured), QStringList());
    }

    // The page closed while its job's checks run on the worker: the checks end without making
    // anything, the worker is waited for, and nothing is said.
    void pageClosedWhileTheChecksRun()
    {
        std::atomic<bool> held{false};
        std::atomic<bool> sawCancel{false};
        m_page->setTaskHook([&](WorkflowBackupTask &task) {
            task.setProgressObserver([&](int permille) {
                if (permille != 0 || held)
                    return;
                held = true;
                while (!task.isCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                sawCancel = true;
            });
        });
        button("Create Backup")->click();
        QTRY_VERIFY(held);
        m_page.reset();
        QVERIFY(sawCancel);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(m_db->folder() + "/backups"));
        QVERIFY(m_ask->asked.isEmpty());
        // The service and its session are untouched: a backup made now is published.
        QVERIFY(!createBackupThroughService().isEmpty());
    }

    // The page closed while its backup runs: the task is cancelled, its worker waited for, and
    // nothing is published.
    void pageClosedWhileABackupRuns()
    {
        std::atomic<bool> held{false};
        m_page->setTaskHook([&](WorkflowBackupTask &task) {
            // Held at its first step until the page's end cancels it.
            task.setProgressObserver([&](int) {
                held = true;
                while (!task.isCancelled())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        });
        button("Create Backup")->click();
        QTRY_VERIFY(held);
        m_page.reset();
        QCoreApplication::processEvents();
        QCOMPARE(filesIn(m_db->folder() + "/backups"), QStringList());
        QVERIFY(m_ask->asked.isEmpty());
    }

    // A page gone before its check ends is not called back, and the runner's owner can go while
    // a check runs.
    void pageOrServiceGoneWhileChecking()
    {
        auto page = std::make_unique<SystemHealthPage>(m_service.get(), nullptr, m_ask.get());
        page->reload();
        page.reset();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        m_page->reload();
        m_page.reset();
        m_service.reset();
        QCoreApplication::processEvents();
    }

    // The facts (every attachment stat-ed, the tables counted) are counted on the page's worker:
    // a reload returns at once, the page says that it is counting and its event loop runs, and
    // the rows keep what they showed until the count comes.
    void factsCountedOnAWorkerWhileThePageSaysSo()
    {
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread::id countThread;
        m_page->setCountHook([&](const std::function<bool()> &) {
            countThread = std::this_thread::get_id();
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        const std::shared_ptr<void> released(nullptr, [&release](void *) { release = true; });
        QLabel *counting = nullptr;
        for (QLabel *label : m_page->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("Counting the records and attachment files…"))
                counting = label;
        QVERIFY(counting);
        QVERIFY(!counting->isVisibleTo(m_page.get()));

        m_page->reload();
        QVERIFY(m_page->isCounting());
        QVERIFY(counting->isVisibleTo(m_page.get()));
        QTRY_VERIFY(held);
        QVERIFY(countThread != std::this_thread::get_id());
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(m_page->isCounting());
        QCOMPARE(row("Local DB Path")->text(), QString());
        QCOMPARE(row("Schema Health")->text(), QString());

        release = true;
        waitForCount(*m_page);
        QVERIFY(!counting->isVisibleTo(m_page.get()));
        QCOMPARE(row("Local DB Path")->text(), QFileInfo(path()).absoluteFilePath());
        QVERIFY2(row("Schema Health")->text().contains("\nMissing attachment files: 0\n"),
                 qPrintable(row("Schema Health")->text()));
        QVERIFY(m_ask->asked.isEmpty());
    }

    // Refresh pressed again while a count runs: one count at a time, the one replaced is never
    // shown (not even for a moment before the newer one), and the newer shows what is stored now.
    void aSecondRefreshWhileCountingShowsOnlyTheNewest()
    {
        const auto addMissing = [this](int from, int to) {
            QString sql;
            for (int i = from; i <= to; ++i)
                sql += QStringLiteral("INSERT INTO incident_attachments (incident_id, file_name, storage_reference) "
                                      "VALUES (1, 'f%1', '/nonexistent/kestrilon/f%1.pdf');")
                           .arg(i);
            return ServiceTestSupport::exec(path(), sql.toUtf8().constData());
        };
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO incidents (case_number, incident_title, incident_type, "
                                                  "allegation_summary) VALUES ('C1','T','theft','A');"),
                 QString());
        m_page->reload();
        waitForCount(*m_page);
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
        const auto missingLine = [this] {
            return row("Schema Health")->text().section(QLatin1Char('\n'), 2, 2);
        };
        QCOMPARE(missingLine(), QStringLiteral("Missing attachment files: 0"));

        std::atomic<int> counts{0};
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::atomic<bool> firstToldStopped{false};
        m_page->setCountHook([&](const std::function<bool()> &stopped) {
            const int now = ++inside;
            most = std::max(most.load(), now);
            if (++counts == 1) {
                held = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                firstToldStopped = stopped();
            }
            --inside;
        });
        const std::shared_ptr<void> released(nullptr, [&release](void *) { release = true; });
        QCOMPARE(addMissing(1, 3), QString());
        IntegrityCheckRunner &check = m_service->integrityCheck();
        const int checksBefore = check.checksStarted();
        button("Refresh")->click();
        QTRY_VERIFY(held); // the first count has read three missing files
        QCOMPARE(addMissing(4, 5), QString());
        button("Refresh")->click();
        release = true;
        QStringList shown;
        waitForCount(*m_page, [&] { shown << missingLine(); });
        QVERIFY2(!shown.contains(QStringLiteral("Missing attachment files: 3")), qPrintable(shown.join(" / ")));
        QCOMPARE(missingLine(), QStringLiteral("Missing attachment files: 5"));
        QCOMPARE(counts.load(), 2);
        QCOMPARE(most.load(), 1);
        QVERIFY(firstToldStopped);
        QVERIFY(m_ask->asked.isEmpty());
        // Refresh still takes one new verdict, once the newest count is in.
        QCOMPARE(check.checksStarted(), checksBefore + 1);
        QTRY_COMPARE(verdict(), QStringLiteral("Passed"));
    }

    // The page closed while it counts: the count is told to stop (its worker is not waited for:
    // closing never waits on a read), and nothing is shown or said after.
    void pageClosedWhileCounting()
    {
        std::atomic<bool> held{false};
        std::atomic<bool> sawStop{false};
        m_page->setCountHook([&](const std::function<bool()> &stopped) {
            held = true;
            while (!stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sawStop = true;
        });
        m_page->reload();
        QTRY_VERIFY(held);
        m_page.reset();
        QTRY_VERIFY(sawStop);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_ask->asked.isEmpty());
    }

    // The progress dialog of a backup is a window of its own: it follows the interface language
    // as the message boxes do, mirrored (Cancel on the left) under Hebrew and Arabic.
    void progressDialogFollowsTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("direction");
        QTest::newRow("en") << "en" << int(Qt::LeftToRight);
        QTest::newRow("he") << "he" << int(Qt::RightToLeft);
        QTest::newRow("ar") << "ar" << int(Qt::RightToLeft);
    }
    void progressDialogFollowsTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(int, direction);
        const ScopedInterfaceLanguage shownLanguage(language);
        SystemHealthPage page(m_service.get(), nullptr, m_ask.get());
        QVERIFY(QMetaObject::invokeMethod(&page, "onCreateBackup"));
        auto *progress = page.findChild<QProgressDialog *>();
        QVERIFY(progress);
        QVERIFY(progress->isWindow());
        QCOMPARE(int(progress->layoutDirection()), direction);
        QTRY_VERIFY(!page.isBusy() && !page.isCounting());
    }

    // The check of the copy, the longest part of a backup, moves the bar: the values the task
    // reports rise through it instead of resting at the copy's end until the check is over.
    void backupProgressMovesThroughTheCheck()
    {
        // Rows of the program's own tables: the check refuses a schema the program does not make.
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO incidents (case_number, incident_title, incident_type, "
                                                  "allegation_summary) VALUES ('C1','T','theft','A');"
                                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                  "WHERE i < 40000) INSERT INTO incident_attachments (incident_id, "
                                                  "file_name, storage_reference) SELECT 1, printf('f%06d', i), "
                                                  "printf('/nonexistent/kestrilon/f%06d.pdf', i) FROM n;"),
                 QString());
        std::mutex lock;
        QVector<int> reported;
        m_page->setTaskHook([&](WorkflowBackupTask &task) {
            task.setProgressObserver([&](int permille) {
                std::lock_guard<std::mutex> held(lock);
                reported << permille;
            });
        });
        button("Create Backup")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isBusy() && !m_page->isCounting(), 120000);
        QVERIFY2(!m_ask->asked.isEmpty() && m_ask->asked.last().startsWith("inform|System Health|Backup created"),
                 qPrintable(m_ask->asked.join(" // ")));
        std::lock_guard<std::mutex> held(lock);
        QVector<int> duringCheck;
        for (int permille : qAsConst(reported))
            if (permille > 600 && permille < 850)
                duringCheck << permille;
        QVERIFY2(duringCheck.size() >= 3, qPrintable(QString::number(duringCheck.size())));
        QVERIFY(std::is_sorted(reported.cbegin(), reported.cend()));
        QVERIFY(duringCheck.last() > duringCheck.first());
        QCOMPARE(reported.last(), 1000);
    }

    void aConfiguredBackupPathGivesThreeLines()
    {
        WorkflowAppSettings settings;
        QVERIFY(m_service->loadAppSettings(settings).ok);
        settings.backup_path = m_db->folder() + "/chosen";
        QVERIFY(QDir().mkpath(settings.backup_path));
        QVERIFY(m_service->saveAppSettings(settings).ok);
        m_page->reload();
        waitForCount(*m_page);
        const QStringList lines = row("Backup Status")->text().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(1), "Configured backup path: " + settings.backup_path);
    }

    // The published backup's path stays whole, left to right, in the Hebrew message; the English
    // message carries it as it is.
    void createBackupNamesThePathWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void createBackupNamesThePathWhole()
    {
        QFETCH(QString, language);
        const ScopedInterfaceLanguage shownLanguage(language);
        SystemHealthPage page(m_service.get(), nullptr, m_ask.get());
        QVERIFY(QMetaObject::invokeMethod(&page, "onCreateBackup"));
        // The message comes once the rows show the state after the backup.
        QTRY_VERIFY(!page.isBusy() && !page.isCounting());
        QCOMPARE(m_ask->asked.size(), 1);
        const QString info = m_ask->asked.first();
        const QString shownPath = info.section('\n', 1);
        if (language == QLatin1String("he")) {
            QVERIFY2(shownPath.startsWith(QChar(0x2066)) && shownPath.endsWith(QChar(0x2069)), qPrintable(info));
            QVERIFY(QFileInfo(shownPath.mid(1, shownPath.size() - 2)).isFile());
        } else {
            QVERIFY2(QFileInfo(shownPath).isFile(), qPrintable(info));
        }
    }

    void createBackupPublishesAVerifiedCopy()
    {
        const QString liveDigest = ToolDigests::sha256sum(path());
        m_ask->rowsWhenTold = [this] { return row("Local DB Path")->text(); };
        button("Create Backup")->click();
        // The operation runs on its worker; the page answers once it ended and its rows show the
        // state after it.
        QTRY_VERIFY(!m_page->isBusy() && !m_page->isCounting());
        QCOMPARE(m_ask->asked.size(), 1);
        QCOMPARE(m_ask->rowsSeen, QStringList{QFileInfo(path()).absoluteFilePath()});
        const QString info = m_ask->asked.first();
        QVERIFY2(info.startsWith("inform|System Health|Backup created successfully:\n"), qPrintable(info));
        const QString backup = info.section('\n', 1);
        QVERIFY2(QRegularExpression("Kestrilon_Backup_[0-9]{8}_[0-9]{6}_[0-9a-f-]{36}\\.db$").match(backup).hasMatch()
                     || QFileInfo(backup).fileName().startsWith("Kestrilon_Backup_"),
                 qPrintable(backup));
        QVERIFY(QFileInfo::exists(backup));
        QFile manifest(backup.left(backup.size() - 3) + ".manifest.txt");
        if (!manifest.exists())
            manifest.setFileName(backup + ".manifest.txt");
        QVERIFY2(manifest.open(QIODevice::ReadOnly), qPrintable(manifest.fileName()));
        const QString manifestText = QString::fromUtf8(manifest.readAll());
        QVERIFY2(manifestText.contains("SHA256=" + ToolDigests::sha256sum(backup)), qPrintable(manifestText));
        QCOMPARE(scalar(backup, "PRAGMA integrity_check"), QStringLiteral("ok"));
        for (const QString &file : filesIn(QFileInfo(backup).absolutePath()))
            QVERIFY2(!file.contains(".partial"), qPrintable(file));
        QCOMPARE(ToolDigests::sha256sum(path()), liveDigest);
        // The rows already show the state after the backup.
        QVERIFY(!row("Local DB Path")->text().isEmpty());
    }

    void signedOutNothingIsCreated()
    {
        m_page->reload();
        const QStringList before = filesIn(m_db->folder());
        (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        button("Create Backup")->click();
        // The operation runs on its worker; the page answers once it ended.
        QTRY_VERIFY(!m_page->isBusy());
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().startsWith("warn|System Health|"), qPrintable(m_ask->asked.first()));
        QStringList after = filesIn(m_db->folder());
        after.removeAll(QString());
        // Only log files may have been written.
        for (const QString &file : after)
            QVERIFY2(before.contains(file) || file.endsWith(".log"), qPrintable(file));
    }

    void validateAndStage_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("stage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("validate text file") << "text" << false << "warn|System Health|Backup integrity or workflow schema validation failed.";
        QTest::newRow("validate missing") << "missing" << false << "warn|System Health|";
        QTest::newRow("validate backup") << "backup" << false << "inform|System Health|";
        QTest::newRow("validate cancelled") << "" << false << "";
        QTest::newRow("validate planted sqlite trigger")
            << "planted" << false
            << "warn|System Health|The backup's schema holds an object the program does not make "
               "(trigger sqlite_planted_wipe).";
        QTest::newRow("validate audit counter at the top")
            << "counter" << false
            << "warn|System Health|The backup's SQLite counters hold a value the program does not make "
               "(sqlite_sequence audit_log).";
        QTest::newRow("stage planted sqlite trigger")
            << "planted" << true
            << "warn|System Health|The backup's schema holds an object the program does not make "
               "(trigger sqlite_planted_wipe).";
        QTest::newRow("stage live") << "live" << true << "warn|System Health|The active database cannot be used as a restore candidate.";
        QTest::newRow("stage answered No") << "backup" << false << "confirm|";
        QTest::newRow("stage backup") << "backup" << true << "inform|System Health|Restore candidate staged successfully:\n";
        QTest::newRow("stage cancelled") << "" << true << "";
    }
    void validateAndStage()
    {
        QFETCH(QString, which);
        QFETCH(bool, stage);
        QFETCH(QString, expected);
        const bool staging = QString(QTest::currentDataTag()).startsWith("stage");
        m_page->reload();
        waitForCount(*m_page);
        QString chosen;
        if (which == "text") {
            chosen = m_db->folder() + "/notes.db";
            QFile f(chosen);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("just text\n");
        } else if (which == "missing") {
            chosen = m_db->folder() + "/none.db";
        } else if (which == "backup") {
            chosen = createBackupThroughService();
            QVERIFY(!chosen.isEmpty());
        } else if (which == "live") {
            chosen = path();
        } else if (which == "planted" || which == "counter") {
            // Changed with the sqlite3 program, its manifest's digest rewritten to match: only the
            // backup's own content can give it away.
            chosen = createBackupThroughService();
            QVERIFY(!chosen.isEmpty());
            const QString sql = which == "planted"
                ? QStringLiteral("PRAGMA writable_schema=ON; INSERT INTO sqlite_master (type, name, tbl_name, "
                                 "rootpage, sql) VALUES ('trigger', 'sqlite_planted_wipe', 'audit_log', 0, "
                                 "'CREATE TRIGGER sqlite_planted_wipe AFTER INSERT ON audit_log BEGIN DELETE FROM "
                                 "audit_log; UPDATE incidents SET incident_title=''Forged''; END');")
                : QStringLiteral("INSERT INTO audit_log (entity_name, entity_id, action_type) VALUES ('x', 1, 'seen');"
                                 "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit_log';");
            const sqliteshell::Result planted = sqliteshell::run(chosen, sql);
            QVERIFY2(planted.ok(), qPrintable(planted.text()));
            QFile manifest(chosen + ".manifest.txt");
            QVERIFY(manifest.open(QIODevice::ReadOnly));
            QByteArray text = manifest.readAll();
            manifest.close();
            const int at = text.indexOf("SHA256=");
            QVERIFY(at > 0);
            text = text.left(at) + "SHA256=" + ToolDigests::sha256sum(chosen).toLatin1() + "\r\n";
            QVERIFY(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(manifest.write(text), qint64(text.size()));
            manifest.close();
        }
        const QString liveDigest = ToolDigests::sha256sum(path());
        m_ask->fileToChoose = chosen;
        m_ask->stage = stage;
        button(staging ? "Stage Restore" : "Validate Backup")->click();
        // The operation runs on its worker; the page answers once it ended.
        QTRY_VERIFY(!m_page->isBusy() && !m_page->isCounting());
        QVERIFY(!m_ask->asked.isEmpty());
        QCOMPARE(m_ask->asked.first(),
                 QString("choose|%1|%2|SQLite Database (*.db *.sqlite);;All Files (*.*)")
                     .arg(staging ? "Stage Restore Backup" : "Validate Backup", QFileInfo(path()).absoluteFilePath()));
        if (expected.isEmpty()) {
            QCOMPARE(m_ask->asked.size(), 1);
        } else {
            QVERIFY2(m_ask->asked.last().startsWith(expected), qPrintable(m_ask->asked.join(" // ")));
            if (staging)
                QVERIFY2(m_ask->asked.at(1).endsWith("|default No"), qPrintable(m_ask->asked.at(1)));
        }
        if (which == "backup" && staging && stage) {
            const QString staged = m_ask->asked.last().section('\n', 1);
            QVERIFY(QFileInfo::exists(staged));
            QCOMPARE(ToolDigests::sha256sum(staged), ToolDigests::sha256sum(chosen));
            // The page then says where the candidate is and what to do with it, also when opened anew.
            const QString steps = QStringLiteral("Staged restore candidate: %1\nThe program never replaces the live "
                                                 "database itself. To restore: close Kestrilon, keep a copy of the "
                                                 "live database %2, replace it with the candidate file, then start "
                                                 "Kestrilon again and check this page.")
                                      .arg(staged, QFileInfo(path()).absoluteFilePath());
            QCOMPARE(row("Staged Restore")->text(), steps);
            SystemHealthPage reopened(m_service.get(), nullptr, m_ask.get());
            reopened.reload();
            waitForCount(reopened);
            QLabel *shown = nullptr;
            for (QLabel *label : reopened.findChildren<QLabel *>())
                if (label->text() == steps)
                    shown = label;
            QVERIFY(shown);
        } else {
            QCOMPARE(row("Staged Restore")->text(), QStringLiteral("No restore candidate is staged."));
        }
        QCOMPARE(ToolDigests::sha256sum(path()), liveDigest);
    }

    // A backup without its manifest: the page asks a second time, naming the risk, No the default.
    // The chooser's file types are named in the interface language; the patterns stay as they are.
    void backupChooserFilterInTheInterfaceLanguage()
    {
        const ScopedInterfaceLanguage shownLanguage(QStringLiteral("he"));
        SystemHealthPage page(m_service.get(), nullptr, m_ask.get());
        page.reload();
        m_ask->fileToChoose.clear();
        QPushButton *validate = nullptr;
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == trInterface("Validate Backup"))
                validate = b;
        QVERIFY(validate);
        validate->click();
        QVERIFY(!m_ask->asked.isEmpty());
        QVERIFY2(m_ask->asked.first().endsWith(QString::fromUtf8("|מסד נתונים SQLite (*.db *.sqlite);;כל הקבצים (*.*)")),
                 qPrintable(m_ask->asked.first()));
    }

    void stageWithoutManifestAsksAgain()
    {
        m_page->reload();
        const QString backup = createBackupThroughService();
        QVERIFY(QFile::remove(backup + ".manifest.txt"));
        m_ask->fileToChoose = backup;
        m_ask->stage = true;
        button("Stage Restore")->click();
        // The operation runs on its worker; the page answers once it ended.
        QTRY_VERIFY(!m_page->isBusy() && !m_page->isCounting());
        const QString risk = "confirm|Stage Restore|No backup manifest was found beside this backup, so its digest "
                             "cannot be compared: a changed or substituted file would not be noticed. Stage it "
                             "anyway?|default No";
        QCOMPARE(m_ask->asked.size(), 4);
        QCOMPARE(m_ask->asked.at(2), risk);
        QVERIFY2(m_ask->asked.at(3).startsWith("inform|System Health|Restore candidate staged successfully:\n"),
                 qPrintable(m_ask->asked.at(3)));
    }

    void stageWithoutManifestRefusedOnNo()
    {
        m_page->reload();
        const QString backup = createBackupThroughService();
        QVERIFY(QFile::remove(backup + ".manifest.txt"));
        m_ask->fileToChoose = backup;
        // Yes to staging, No to the risk.
        int answers = 0;
        m_ask->answerFor = [&answers](const QString &) { return ++answers == 1; };
        button("Stage Restore")->click();
        // The operation runs on its worker; the page answers once it ended.
        QTRY_VERIFY(!m_page->isBusy());
        QCOMPARE(m_ask->asked.size(), 4);
        QVERIFY(m_ask->asked.at(2).endsWith("Stage it anyway?|default No"));
        QCOMPARE(m_ask->asked.at(3), QStringLiteral("warn|System Health|Restore staging was not done: the backup has "
                                                    "no manifest, so its digest could not be compared."));
        QVERIFY(filesIn(m_db->folder() + "/restore-staging").isEmpty());
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }
    void screenshots()
    {
        QFETCH(QString, language);
        const ScopedInterfaceLanguage shownLanguage(language);
        WorkflowAppSettings settings;
        QVERIFY(m_service->loadAppSettings(settings).ok);
        settings.backup_path = m_db->folder() + "/chosen";
        QVERIFY(QDir().mkpath(settings.backup_path));
        QVERIFY(m_service->saveAppSettings(settings).ok);
        QString candidate;
        QVERIFY(m_service->stageRestore(createBackupThroughService(), candidate).ok);
        SystemHealthPage page(m_service.get(), nullptr, m_ask.get());
        page.reload();
        waitForCount(page);
        const auto checking = [&page] {
            const QList<QLabel *> labels = page.findChildren<QLabel *>();
            return std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
                return label->text().startsWith(trInterface("checking…"));
            });
        };
        QTRY_VERIFY(!checking());
        if (language == "he") {
            // The staged copy's path and the live path stay whole inside the Hebrew steps.
            bool stagedShown = false;
            for (QLabel *label : page.findChildren<QLabel *>())
                stagedShown |= label->text().contains(QChar(0x2066) + candidate + QChar(0x2069))
                               && label->text().contains(QChar(0x2066) + QFileInfo(path()).absoluteFilePath()
                                                         + QChar(0x2069));
            QVERIFY(stagedShown);
            QCOMPARE(page.layoutDirection(), Qt::RightToLeft);
            auto *form = page.findChild<QFormLayout *>();
            QLabel *backup = nullptr;
            for (int r = 0; r < form->rowCount(); ++r) {
                auto *value = qobject_cast<QLabel *>(form->itemAt(r, QFormLayout::FieldRole)->widget());
                if (value && value->text().contains(settings.backup_path))
                    backup = value;
            }
            QVERIFY(backup);
            QVERIFY(backup->text().contains(QChar(0x2066) + settings.backup_path + QChar(0x2069)));
        }
        page.resize(1100, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        saveScreenshot(&page, "system-health-" + language);
        // The staged restore row, scrolled into view.
        auto *scroll = page.findChild<QScrollArea *>();
        QLabel *staged = nullptr;
        for (QLabel *label : page.findChildren<QLabel *>())
            if (label->text().contains(candidate))
                staged = label;
        QVERIFY(scroll && staged);
        scroll->ensureWidgetVisible(staged);
        QCoreApplication::processEvents();
        saveScreenshot(&page, "system-health-staged-" + language);
    }
};

QTEST_MAIN(tst_SystemHealthPage)
#include "tst_SystemHealthPage.moc"

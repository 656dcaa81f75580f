#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "tests/KilledChild.h"

#include "workflow/service/PendingAuditRows.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QDir>
#include <QTemporaryDir>
#include <QProcess>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServiceTestSupport;

namespace {

AuditLogRecord keptSignInRow(int userId, const QString &action, const QString &at)
{
    AuditLogRecord row;
    row.entity_name = QStringLiteral("workflow_users");
    row.entity_id = userId;
    row.action_type = action;
    row.new_value = QStringLiteral("Alice Example");
    row.performed_by = QStringLiteral("Alice Example");
    row.performed_at = at;
    row.note = action == QLatin1String("login") ? QStringLiteral("Workflow shell login.")
                                                 : QStringLiteral("Workflow shell logout.");
    return row;
}

// The answer of the sqlite3 program (with a busy timeout: a read lost to a lock fails the test).
QString keptRowsSqlite(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

// Another program holding the write lock until released.
struct KeptRowsWriteLock
{
    sqlite3 *db = nullptr;
    explicit KeptRowsWriteLock(const QString &path)
    {
        // A pass of the program's own writer is waited out, however slow the machine.
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK || sqlite3_busy_timeout(db, 120000) != SQLITE_OK
            || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
    }
    void release()
    {
        if (db)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    ~KeptRowsWriteLock() { release(); }
};

QStringList keptRowsNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A mount namespace of this (forked, single-threaded) process with a small file system of its own
// at `mountPoint`, seen by no other process. False when this machine allows none.
bool privateSmallDisk(const QString &mountPoint, const char *size)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount: as root of a user namespace of our own.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        const auto put = [](const char *path, const QByteArray &text) {
            const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            || !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                   (QByteArray("size=") + size + ",mode=0700").constData())
        == 0;
}

// Fills the file system of `folder` to its last byte; the filler's path, empty when it could not.
QString fillDisk(const QString &folder)
{
    const QString path = folder + QStringLiteral("/filler");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString();
    static char block[4096];
    std::memset(block, 0x5a, sizeof block);
    for (size_t size : {sizeof block, size_t(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block, size);
            if (n < 0 && errno == ENOSPC)
                break;
            if (n <= 0) {
                ::close(fd);
                return QString();
            }
        }
    }
    ::close(fd);
    return path;
}

}

class tst_PendingAuditRows : public QObject
{
    Q_OBJECT

private:
    static QString allRows(const QString &path)
    {
        return keptRowsSqlite(path, QStringLiteral("SELECT action_type||'|'||performed_at||'|'||performed_by||'|'||note "
                                           "FROM audit_log ORDER BY audit_id"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    // Kept rows are stored in the order they were kept, with the time they happened, and their
    // files go.
    void keptRowsAreStoredInOrderWithTheirTime()
    {
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        PendingAuditRows rows(db.path(), folder);
        QCOMPARE(rows.waiting(), 0);
        QString error;
        QVERIFY2(rows.keep(keptSignInRow(7, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")), error),
                 qPrintable(error));
        QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:09")), error));
        QCOMPARE(rows.waiting(), 2);
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        QVERIFY2(rows.settle(&error), qPrintable(error));
        QCOMPARE(rows.waiting(), 0);
        QCOMPARE(allRows(db.path()), QStringLiteral("login|2031-02-03 04:05:06|Alice Example|Workflow shell login.\n"
                                                   "logout|2031-02-03 04:05:09|Alice Example|Workflow shell logout."));
        QCOMPARE(keptRowsNames(folder), QStringList());
        // Nothing is written twice.
        QVERIFY(rows.settle(&error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("2"));
    }

    // A row the database refuses holds back the rows kept after it; once it goes in, they follow
    // in order.
    void refusedRowHoldsBackTheLaterOnes()
    {
        WorkflowTestDatabase db;
        PendingAuditRows rows(db.path(), PendingAuditRows::folderFor(db.path()));
        QString error;
        QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")), error));
        QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:07")), error));
        QVERIFY(rows.keep(keptSignInRow(8, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:08")), error));
        QCOMPARE(exec(db.path(), "CREATE TRIGGER no_logout BEFORE INSERT ON audit_log WHEN NEW.action_type='logout' "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"),
                 QString());
        QVERIFY(!rows.settle(&error));
        QVERIFY2(error.contains(QStringLiteral("disk full")), qPrintable(error));
        QCOMPARE(rows.waiting(), 2);
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT group_concat(action_type||entity_id) FROM audit_log"), QStringLiteral("login7"));
        // Tried again while refused: still nothing passes it, nothing doubles.
        QVERIFY(!rows.settle(&error));
        QCOMPARE(rows.waiting(), 2);
        QCOMPARE(exec(db.path(), "DROP TRIGGER no_logout;"), QString());
        QVERIFY2(rows.settle(&error), qPrintable(error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT group_concat(action_type||entity_id, ',') FROM "
                                   "(SELECT * FROM audit_log ORDER BY audit_id)"),
                 QStringLiteral("login7,logout7,login8"));
        QCOMPARE(keptRowsNames(PendingAuditRows::folderFor(db.path())), QStringList());
    }

    // A row file whose values the database cannot hold as written (text that is not Unicode: the
    // engine would store other characters, and a claim would then never match the stored row) or
    // whose id is beyond any stored id: refused with its name, left byte for byte, nothing stored,
    // and the rows kept after it wait.
    void rowThatCannotBeStoredAsWrittenIsLeft_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("lone high surrogate") << QByteArray("\"performed_by\":\"Alice \\ud800 Example\"");
        QTest::newRow("lone low surrogate") << QByteArray("\"performed_by\":\"Alice \\udc00\"");
        QTest::newRow("surrogates in reverse order") << QByteArray("\"performed_by\":\"\\udc00\\ud800\"");
        QTest::newRow("entity id beyond 64 bits") << QByteArray("\"performed_by\":\"Alice\",\"entity_id\":1e300");
    }

    void rowThatCannotBeStoredAsWrittenIsLeft()
    {
        QFETCH(QByteArray, field);
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        QByteArray bytes = "{\"action_type\":\"login\",\"entity_name\":\"workflow_users\",\"new_value\":\"\","
                           "\"note\":\"Workflow shell login.\",\"old_value\":\"\",\"performed_at\":\"2031-02-03 04:05:06\","
                           + field + "}";
        if (!field.contains("entity_id"))
            bytes.insert(1, "\"entity_id\":7,");
        const QString name = QStringLiteral("row-0000000000000000001-1.json");
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        PendingAuditRows rows(db.path(), folder);
        QString error;
        QVERIFY(rows.keep(keptSignInRow(8, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:07")), error));
        QVERIFY(!rows.settle(&error));
        QVERIFY2(error.contains(name), qPrintable(error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("0"));
        QCOMPARE(rows.waiting(), 2);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    // Only the examiner's own kept rows are stored (a folder of this account that no other can
    // reach into, row files of this account with one name that no other can write, judged on the
    // opened descriptors). A folder that is not is moved aside whole beside the database; a row
    // file that is not goes to the folder's quarantine. Nothing of them is stored, both stay
    // listed for System Health, and a row kept afterwards goes into a folder of the examiner's
    // own and is stored.
    void onlyTheExaminersOwnRowsAreStored_data()
    {
        QTest::addColumn<bool>("folderOtherOwner");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("rowOtherOwner");
        QTest::addColumn<int>("rowMode");
        QTest::addColumn<bool>("secondName");
        QTest::addColumn<QString>("aside"); // "", "folder" or "row"
        QTest::newRow("own folder and row") << false << 0700 << false << 0600 << false << "";
        QTest::newRow("folder and row of another account, 0777") << true << 0777 << true << 0666 << false << "folder";
        QTest::newRow("folder of another account, 0700") << true << 0700 << false << 0600 << false << "folder";
        QTest::newRow("own folder anyone may write") << false << 0777 << false << 0600 << false << "folder";
        QTest::newRow("own folder others may enter") << false << 0755 << false << 0600 << false << "folder";
        QTest::newRow("row of another account") << false << 0700 << true << 0600 << false << "row";
        QTest::newRow("own row anyone may write") << false << 0700 << false << 0666 << false << "row";
        QTest::newRow("own row the group may write") << false << 0700 << false << 0620 << false << "row";
        QTest::newRow("own row with a second name") << false << 0700 << false << 0600 << true << "row";
    }
    void onlyTheExaminersOwnRowsAreStored()
    {
        QFETCH(bool, folderOtherOwner);
        QFETCH(int, folderMode);
        QFETCH(bool, rowOtherOwner);
        QFETCH(int, rowMode);
        QFETCH(bool, secondName);
        QFETCH(QString, aside);
        if ((folderOtherOwner || rowOtherOwner) && ::geteuid() != 0)
            QSKIP("giving a file to another account needs root");
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        const QByteArray path = QFile::encodeName(folder);
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        const QString name = QStringLiteral("row-0000000000000000001-1.json");
        const QByteArray forged = "{\"action_type\":\"login\",\"entity_id\":1,\"entity_name\":\"workflow_users\","
                                  "\"new_value\":\"Office Administrator\",\"note\":\"Workflow shell login.\","
                                  "\"old_value\":\"\",\"performed_at\":\"2026-12-01 03:14:15\","
                                  "\"performed_by\":\"Office Administrator\"}";
        const QByteArray rowPath = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = ::open(rowPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, forged.constData(), size_t(forged.size())), ssize_t(forged.size()));
        QCOMPARE(::fchmod(fd, mode_t(rowMode)), 0);
        if (rowOtherOwner)
            QCOMPARE(::fchown(fd, 65534, 65534), 0);
        ::close(fd);
        if (secondName)
            QCOMPARE(::link(rowPath.constData(), QFile::encodeName(db.folder() + QStringLiteral("/other-name")).constData()), 0);
        QCOMPARE(::chmod(path.constData(), mode_t(folderMode)), 0);
        if (folderOtherOwner)
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);

        const QString forgedRows = QStringLiteral("SELECT COUNT(*) FROM audit_log WHERE performed_at='2026-12-01 03:14:15'");
        {
            PendingAuditRows rows(db.path(), folder);
            QString error;
            QVERIFY2(rows.settle(&error), qPrintable(error));
            QCOMPARE(keptRowsSqlite(db.path(), forgedRows), aside.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"));
            QStringList expected;
            if (aside == QLatin1String("folder"))
                expected << folder + QStringLiteral(".untrusted");
            else if (aside == QLatin1String("row") && !secondName)
                expected << folder + QStringLiteral("/quarantine/") + name;
            QCOMPARE(rows.setAside(), expected);
            QCOMPARE(rows.waiting(), 0);
            // A row kept now goes into a folder of the examiner's own, and only it is stored.
            QVERIFY2(rows.keep(keptSignInRow(8, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:06")), error),
                     qPrintable(error));
            struct stat st {};
            QCOMPARE(::lstat(path.constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_uid, ::geteuid());
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
            QVERIFY2(rows.settle(&error), qPrintable(error));
            QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='logout'"),
                     QStringLiteral("1"));
        }
        // A later start stores nothing more from what was set aside.
        PendingAuditRows again(db.path(), folder);
        QString error;
        QVERIFY2(again.settle(&error), qPrintable(error));
        QCOMPARE(keptRowsSqlite(db.path(), forgedRows), aside.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // System Health says what was set aside.
    void systemHealthSaysWhatWasSetAside()
    {
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        {
            QFile row(folder + QStringLiteral("/row-0000000000000000001-1.json"));
            QVERIFY(row.open(QIODevice::WriteOnly));
            row.write("{}");
        }
        WorkflowService service(db.path());
        QTRY_VERIFY(QFileInfo::exists(folder + QStringLiteral(".untrusted")));
        SystemHealthReport report;
        const WorkflowResult r = service.loadSystemHealth(report);
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY2(report.schemaHealth.endsWith(QStringLiteral("\nKept audit entries set aside, not stored: ") + folder
                                              + QStringLiteral(".untrusted")),
                 qPrintable(report.schemaHealth));
    }

    // Another program holds the write lock: the writer keeps trying and stores the row once the
    // lock is gone, without being asked again.
    void writerStoresOnceTheLockIsGone()
    {
        WorkflowTestDatabase db;
        PendingAuditRows rows(db.path(), PendingAuditRows::folderFor(db.path()));
        KeptRowsWriteLock lock(db.path());
        QVERIFY(lock.db);
        QString error;
        QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:06")), error));
        rows.startWriter(20);
        QTRY_VERIFY_WITH_TIMEOUT(!rows.lastFailure().isEmpty(), 120000);
        QCOMPARE(rows.waiting(), 1);
        lock.release();
        QTRY_COMPARE_WITH_TIMEOUT(rows.waiting(), 0, 120000);
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log WHERE action_type='logout'"), QStringLiteral("1"));
    }

    // A kept sign-in row stamps its own time as the user's last sign-in when it is stored, in the
    // same transaction: a pass cut after the insert stamps nothing either, and the next pass
    // stores and stamps once. A later sign-in stamped already is not moved back; a sign-out
    // stamps nothing.
    void keptSignInStampsItsTimeAsTheLastSignIn_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("one pass") << false;
        QTest::newRow("first pass killed after the insert") << true;
    }

    void keptSignInStampsItsTimeAsTheLastSignIn()
    {
        QFETCH(bool, cut);
        WorkflowTestDatabase db;
        const int alice = addUser(db.path(), QStringLiteral("alice"), QStringLiteral("Alice Example"),
                                  QStringLiteral("h"), QStringLiteral("s"), true, {QStringLiteral("admin")});
        const int bob = addUser(db.path(), QStringLiteral("bob"), QStringLiteral("Bob"), QStringLiteral("h"),
                                QStringLiteral("t"), true, {QStringLiteral("examiner")});
        QVERIFY(alice > 0 && bob > 0);
        QCOMPARE(exec(db.path(), QStringLiteral("UPDATE workflow_users SET last_login_at='2031-02-03 05:00:00' "
                                                "WHERE workflow_user_id=%1").arg(bob)),
                 QString());
        const QString folder = PendingAuditRows::folderFor(db.path());
        {
            PendingAuditRows rows(db.path(), folder);
            QString error;
            QVERIFY(rows.keep(keptSignInRow(alice, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")),
                              error, true));
            QVERIFY(rows.keep(keptSignInRow(alice, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:09")),
                              error));
            QVERIFY(rows.keep(keptSignInRow(bob, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:08")),
                              error, true));
        }
        if (cut) {
            QVERIFY(diedKilled([&] {
                PendingAuditRows rows(db.path(), folder);
                rows.setStepHookForTesting([](PendingAuditRows::Step at, const QString &) {
                    if (at == PendingAuditRows::Step::Inserted)
                        ::raise(SIGKILL);
                });
                (void)rows.settle(); // killed inside
            }));
            QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("0"));
            QCOMPARE(keptRowsSqlite(db.path(), QStringLiteral("SELECT COALESCE(last_login_at, 'none') FROM workflow_users "
                                                              "WHERE workflow_user_id=%1").arg(alice)),
                     QStringLiteral("none"));
        }
        PendingAuditRows rows(db.path(), folder);
        QString error;
        QVERIFY2(rows.settle(&error), qPrintable(error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT group_concat(action_type||'|'||performed_at, ',') FROM "
                                           "(SELECT * FROM audit_log ORDER BY audit_id)"),
                 QStringLiteral("login|2031-02-03 04:05:06,logout|2031-02-03 04:05:09,login|2031-02-03 04:05:08"));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT group_concat(login_name||'|'||last_login_at, ',') FROM "
                                           "(SELECT * FROM workflow_users ORDER BY workflow_user_id)"),
                 QStringLiteral("alice|2031-02-03 04:05:06,bob|2031-02-03 05:00:00"));
    }

    // A row file whose sign-in stamp is not a yes or no is not read: it and the rows after it wait.
    void keptRowWithAnUnreadableStampWaits()
    {
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        PendingAuditRows rows(db.path(), folder);
        QString error;
        QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")), error, true));
        const QString name = keptRowsNames(folder).value(0);
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(bytes.contains("\"stamps_last_login\":true"));
        bytes.replace("\"stamps_last_login\":true", "\"stamps_last_login\":\"yes\"");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        QVERIFY(!rows.settle(&error));
        QVERIFY2(error.contains(name), qPrintable(error));
        QCOMPARE(rows.waiting(), 1);
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("0"));
    }

    // A power cut at each step of a pass (kill -9 in a child that settles): the next pass stores
    // every row exactly once, in order.
    void killedDuringAPass_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("atRow");
        QTest::newRow("first row claimed") << int(PendingAuditRows::Step::Claimed) << 1;
        QTest::newRow("first row inserted") << int(PendingAuditRows::Step::Inserted) << 1;
        QTest::newRow("second row claimed") << int(PendingAuditRows::Step::Claimed) << 2;
        QTest::newRow("second row inserted") << int(PendingAuditRows::Step::Inserted) << 2;
        QTest::newRow("committed, files not yet removed") << int(PendingAuditRows::Step::Committed) << 1;
    }

    void killedDuringAPass()
    {
        QFETCH(int, step);
        QFETCH(int, atRow);
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        {
            PendingAuditRows rows(db.path(), folder);
            QString error;
            QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")), error));
            QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:07")), error));
        }
        const bool killed = diedKilled([&] {
            PendingAuditRows rows(db.path(), folder);
            int seen = 0;
            rows.setStepHookForTesting([&](PendingAuditRows::Step at, const QString &) {
                if (int(at) == step && ++seen == (step == int(PendingAuditRows::Step::Committed) ? 1 : atRow))
                    ::raise(SIGKILL);
            });
            (void)rows.settle(); // killed inside
        });
        QVERIFY(killed);
        PendingAuditRows again(db.path(), folder);
        QCOMPARE(again.waiting(), 2);
        QString error;
        QVERIFY2(again.settle(&error), qPrintable(error));
        QCOMPARE(allRows(db.path()), QStringLiteral("login|2031-02-03 04:05:06|Alice Example|Workflow shell login.\n"
                                                   "logout|2031-02-03 04:05:07|Alice Example|Workflow shell logout."));
        QCOMPARE(keptRowsNames(folder), QStringList());
    }

    // A claim whose id another copy's row took meanwhile (the pass that made it was cut before
    // its commit) is not taken for the kept row.
    void claimOfAnIdAnotherRowTookIsNotTheRow()
    {
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        {
            PendingAuditRows rows(db.path(), folder);
            QString error;
            QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:06")), error));
        }
        QVERIFY(diedKilled([&] {
            PendingAuditRows rows(db.path(), folder);
            rows.setStepHookForTesting([](PendingAuditRows::Step at, const QString &) {
                if (at == PendingAuditRows::Step::Claimed)
                    ::raise(SIGKILL);
            });
            (void)rows.settle(); // killed inside
        }));
        // Another copy's own row (same user, same action, written at once) takes that id.
        QCOMPARE(exec(db.path(), "INSERT INTO audit_log (entity_name, entity_id, action_type, new_value, performed_by, note) "
                                 "VALUES ('workflow_users', 7, 'logout', 'Alice Example', 'Alice Example', "
                                 "'Workflow shell logout.');"),
                 QString());
        PendingAuditRows again(db.path(), folder);
        QString error;
        QVERIFY2(again.settle(&error), qPrintable(error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log WHERE performed_at='2031-02-03 04:05:06'"),
                 QStringLiteral("1"));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("2"));
    }

    // A power cut while a row is kept: its own name holds either the whole row or nothing; a
    // row cut before it was linked is never stored (nobody was told it was kept).
    void killedWhileKeeping_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("stored");
        QTest::newRow("writing") << int(NewFile::Operation::Write) << QByteArray(".row-") << 0;
        QTest::newRow("syncing the file") << int(NewFile::Operation::SyncFile) << QByteArray(".row-") << 0;
        QTest::newRow("linking") << int(NewFile::Operation::Rename) << QByteArray("row-") << 0;
        QTest::newRow("syncing the folder") << int(NewFile::Operation::SyncFolder) << QByteArray("row-") << 1;
        QTest::newRow("removing the pending name") << int(NewFile::Operation::Remove) << QByteArray(".row-") << 1;
    }

    void killedWhileKeeping()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, name);
        QFETCH(int, stored);
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        QVERIFY(diedKilled([&] {
            PendingAuditRows rows(db.path(), folder);
            killAtNewFileStep(operation, 1, name);
            QString error;
            (void)rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:06")), error); // killed inside
        }));
        PendingAuditRows again(db.path(), folder);
        QCOMPARE(again.waiting(), stored);
        QString error;
        QVERIFY2(again.settle(&error), qPrintable(error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QString::number(stored));
        // Only the quarantine may hold what the cut left.
        const QStringList left = keptRowsNames(folder);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
        QVERIFY(again.settle(&error));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QString::number(stored));
    }

    // Two copies start at once over the same kept rows: each row is stored once.
    void twoProcessesSettleTheSameRows()
    {
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        {
            PendingAuditRows rows(db.path(), folder);
            QString error;
            for (int i = 0; i < 12; ++i)
                QVERIFY(rows.keep(keptSignInRow(100 + i, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")),
                                  error));
        }
        int go[2];
        QCOMPARE(::pipe(go), 0);
        pid_t children[2];
        for (pid_t &child : children) {
            child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(go[1]);
                char c;
                (void)::read(go[0], &c, 1);
                PendingAuditRows rows(db.path(), folder);
                // Busy answers while the other copy holds the lock: tried again until done.
                for (int pass = 0; pass < 200 && !rows.settle(); ++pass)
                    ::usleep(10000);
                ::_exit(rows.waiting() == 0 ? 0 : 3);
            }
        }
        ::close(go[0]);
        ::close(go[1]); // both start
        for (pid_t child : children) {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*), COUNT(DISTINCT entity_id), MIN(entity_id), MAX(entity_id) FROM audit_log"),
                 QStringLiteral("12|12|100|111"));
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM (SELECT entity_id, audit_id, "
                                   "LAG(entity_id) OVER (ORDER BY audit_id) AS before FROM audit_log) "
                                   "WHERE before IS NOT NULL AND before > entity_id"),
                 QStringLiteral("0"));
        QCOMPARE(keptRowsNames(folder), QStringList());
    }

    // The disk of the database is full: every commit of the writer fails. The writer says so and
    // waits its retry pause instead of claiming rows again at once; its owner's destructor
    // returns; the rows stay kept, and with room again each is stored once.
    void fullDiskWaitsItsPauseAndTheOwnerStillGoes()
    {
        WorkflowTestDatabase db;
        QVERIFY(!QFileInfo::exists(db.path() + QStringLiteral("-wal")));
        QTemporaryDir mountDir;
        QVERIFY(mountDir.isValid());
        const QString mountPoint = mountDir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const auto fail = [](int code, const char *what) {
                std::fprintf(stderr, "%s\n", what);
                std::fflush(stderr);
                ::_exit(code);
            };
            if (!privateSmallDisk(mountPoint, "16m"))
                fail(77, "no small file system here");
            const QString path = mountPoint + QStringLiteral("/Kestrilon.db");
            if (!QFile::copy(db.path(), path))
                fail(10, "copy");
            const QString folder = PendingAuditRows::folderFor(path);
            // Another connection stays open: the shared memory of the log is made while there is
            // room, as it is for the program's own window.
            sqlite3 *reader = nullptr;
            if (sqlite3_open(path.toUtf8().constData(), &reader) != SQLITE_OK
                || sqlite3_busy_timeout(reader, 120000) != SQLITE_OK
                || sqlite3_exec(reader, "PRAGMA journal_mode=WAL; SELECT COUNT(*) FROM audit_log;", nullptr, nullptr,
                                nullptr)
                    != SQLITE_OK)
                fail(11, "reader");
            const auto stored = [reader]() {
                sqlite3_stmt *s = nullptr;
                int count = -1;
                if (sqlite3_prepare_v2(reader, "SELECT COUNT(*), COUNT(DISTINCT entity_id) FROM audit_log "
                                               "WHERE entity_id >= 1000", -1, &s, nullptr) == SQLITE_OK
                    && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == sqlite3_column_int(s, 1))
                    count = sqlite3_column_int(s, 0);
                sqlite3_finalize(s);
                return count;
            };
            constexpr int kept = 300;
            std::atomic<int> claims{0};
            int afterFailure = 0;
            {
                PendingAuditRows rows(path, folder);
                QString error;
                for (int i = 0; i < kept; ++i) {
                    if (!rows.keep(keptSignInRow(1000 + i, QStringLiteral("login"), QStringLiteral("2031-02-03 04:05:06")),
                                   error))
                        fail(12, "keep");
                }
                if (fillDisk(mountPoint).isEmpty())
                    fail(13, "fill");
                // Each claim takes a little while, so that every slice runs out of its time and
                // ends in its commit.
                rows.setStepHookForTesting([&claims](PendingAuditRows::Step step, const QString &) {
                    if (step == PendingAuditRows::Step::Claimed) {
                        ++claims;
                        ::usleep(2000);
                    }
                });
                // A pause far longer than the test: a second pass would come only from a spin.
                rows.startWriter(3600 * 1000);
                for (int waited = 0; rows.lastFailure().isEmpty(); ++waited) {
                    if (waited > 240 * 100)
                        fail(3, "the writer never said its failure");
                    ::usleep(10000);
                }
                afterFailure = claims;
                if (afterFailure < 1)
                    fail(4, "nothing was tried");
                if (stored() != 0)
                    fail(5, "a row was stored on a full disk");
            }
            // The destructor returned (the parent bounds it) without another pass.
            const int claimedInAll = claims;
            if (claimedInAll != afterFailure)
                fail(9, "claimed again after the failure");
            PendingAuditRows again(path, folder);
            if (again.waiting() != kept)
                fail(6, "a kept row was lost");
            if (::unlink(QFile::encodeName(mountPoint + QStringLiteral("/filler")).constData()) != 0)
                fail(14, "unlink");
            QString error;
            if (!again.settle(&error))
                fail(7, qPrintable(error));
            if (stored() != kept || again.waiting() != 0)
                fail(8, "not every row stored once");
            sqlite3_close(reader);
            ::_exit(0);
        }
        // The destructor's bound: generous, for a loaded machine; a writer that spins never
        // returns at all.
        int status = 0;
        pid_t done = 0;
        for (int waited = 0; (done = ::waitpid(child, &status, WNOHANG)) == 0 && waited < 300 * 10; ++waited)
            QTest::qWait(100);
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            QFAIL("the writer on a full disk never returned");
        }
        QCOMPARE(done, child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            QSKIP("no small file system here");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A careless owner destroys the rows while the writer waits on another program's lock: the
    // destructor returns, the row stays kept, and the next start stores it.
    void destroyedWhileTheWriterWaits()
    {
        WorkflowTestDatabase db;
        const QString folder = PendingAuditRows::folderFor(db.path());
        KeptRowsWriteLock lock(db.path());
        QVERIFY(lock.db);
        {
            PendingAuditRows rows(db.path(), folder);
            QString error;
            QVERIFY(rows.keep(keptSignInRow(7, QStringLiteral("logout"), QStringLiteral("2031-02-03 04:05:06")), error));
            rows.startWriter(1);
            QTRY_VERIFY_WITH_TIMEOUT(!rows.lastFailure().isEmpty(), 120000);
        }
        QCOMPARE(PendingAuditRows(db.path(), folder).waiting(), 1);
        lock.release();
        PendingAuditRows next(db.path(), folder);
        next.startWriter();
        QTRY_COMPARE_WITH_TIMEOUT(next.waiting(), 0, 120000);
        QCOMPARE(keptRowsSqlite(db.path(), "SELECT COUNT(*) FROM audit_log"), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(tst_PendingAuditRows)
#include "tst_PendingAuditRows.moc"

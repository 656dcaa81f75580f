#include "platform/HeldDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts its calls: the side effect a planted view or trigger would have.
int g_calls = 0;

void noteCall(sqlite3_context *context, int, sqlite3_value **)
{
    ++g_calls;
    sqlite3_result_int(context, 1);
}

bool execute(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString makeDatabase(const QTemporaryDir &dir, const char *sql)
{
    const QString path = dir.filePath(QStringLiteral("chosen.db"));
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK && execute(db, sql);
    sqlite3_close(db);
    return ok ? path : QString();
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

}

class tst_HeldDatabase : public QObject
{
    Q_OBJECT

private slots:
    // A view that calls a function with a side effect runs it on a trusted connection, never on a
    // held (distrusted) one.
    void heldConnectionRunsNoSchemaFunction()
    {
        QTemporaryDir dir;
        const QString path = makeDatabase(dir, "CREATE TABLE t(x); INSERT INTO t VALUES (1);"
                                               "CREATE VIEW v AS SELECT note_call() AS n FROM t;");
        QVERIFY(!path.isEmpty());
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        for (const bool held : {false, true}) {
            g_calls = 0;
            sqlite3 *db = nullptr;
            if (held)
                db = HeldDatabase::openReadOnly(fd);
            else
                QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
                         SQLITE_OK);
            QVERIFY(db);
            QCOMPARE(sqlite3_create_function(db, "note_call", 0, SQLITE_UTF8, nullptr, noteCall, nullptr, nullptr),
                     SQLITE_OK);
            QCOMPARE(execute(db, "SELECT n FROM v;"), !held);
            QCOMPARE(g_calls, held ? 0 : 1);
            if (held)
                QVERIFY(QByteArray(sqlite3_errmsg(db)).contains("unsafe use of note_call()"));
            sqlite3_close(db);
        }
        ::close(fd);
    }

    // Distrusted, a writable connection cannot rewrite its schema by hand.
    void distrustedSchemaCannotBeWrittenByHand()
    {
        QTemporaryDir dir;
        const QString path = makeDatabase(dir, "CREATE TABLE t(x);");
        QVERIFY(!path.isEmpty());
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QVERIFY(HeldDatabase::distrust(db));
        execute(db, "PRAGMA writable_schema=ON;");
        QVERIFY(!execute(db, "UPDATE sqlite_master SET sql='CREATE TABLE t(x, y)' WHERE name='t';"));
        sqlite3_close(db);
        QVERIFY(!HeldDatabase::distrust(nullptr));
    }

    void journalBeside_data()
    {
        QTest::addColumn<QString>("beside"); // "" none; "link:" a dangling link; "dir:" a folder
        QTest::addColumn<QString>("found");
        QTest::newRow("none") << "" << "";
        QTest::newRow("rollback journal") << "chosen.db-journal" << "chosen.db-journal";
        QTest::newRow("write-ahead log") << "chosen.db-wal" << "chosen.db-wal";
        QTest::newRow("shared memory") << "chosen.db-shm" << "chosen.db-shm";
        QTest::newRow("dangling link as the log") << "link:chosen.db-wal" << "chosen.db-wal";
        QTest::newRow("folder as the journal") << "dir:chosen.db-journal" << "chosen.db-journal";
        QTest::newRow("another file's journal") << "other.db-journal" << "";
    }

    void journalBeside()
    {
        QFETCH(QString, beside);
        QFETCH(QString, found);
        QTemporaryDir dir;
        const QString path = makeDatabase(dir, "CREATE TABLE t(x);");
        QVERIFY(!path.isEmpty());
        const QString name = beside.section(QLatin1Char(':'), -1);
        if (beside.startsWith(QLatin1String("link:")))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(name)));
        else if (beside.startsWith(QLatin1String("dir:")))
            QVERIFY(QDir(dir.path()).mkdir(name));
        else if (!beside.isEmpty())
            QVERIFY(touch(dir.filePath(name)));
        QCOMPARE(HeldDatabase::journalBeside(path), found);
        const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QCOMPARE(HeldDatabase::journalBeside(folder, "chosen.db"), found.toUtf8());
        ::close(folder);
    }

    void folderTrust_data()
    {
        QTest::addColumn<QString>("change"); // a mode in octal, or "chown", or "file"
        QTest::addColumn<int>("trust");
        QTest::newRow("private") << "0700" << int(HeldDatabase::FolderTrust::Trusted);
        QTest::newRow("readable by others") << "0755" << int(HeldDatabase::FolderTrust::Trusted);
        QTest::newRow("group writable") << "0770" << int(HeldDatabase::FolderTrust::OpenToOthers);
        QTest::newRow("others writable") << "0703" << int(HeldDatabase::FolderTrust::OpenToOthers);
        QTest::newRow("open to all") << "0777" << int(HeldDatabase::FolderTrust::OpenToOthers);
        QTest::newRow("sticky and open") << "1777" << int(HeldDatabase::FolderTrust::OpenToOthers);
        QTest::newRow("another account's") << "chown" << int(HeldDatabase::FolderTrust::NotOwned);
        QTest::newRow("a file, not a folder") << "file" << int(HeldDatabase::FolderTrust::Unavailable);
    }

    void folderTrust()
    {
        QFETCH(QString, change);
        QFETCH(int, trust);
        QTemporaryDir dir;
        QString folder = dir.filePath(QStringLiteral("backups"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("backups")));
        const QByteArray native = QFile::encodeName(folder);
        if (change == QLatin1String("chown")) {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another account");
            QCOMPARE(::chown(native.constData(), 4242, 4242), 0);
        } else if (change == QLatin1String("file")) {
            folder += QStringLiteral("/file");
            QVERIFY(touch(folder));
        } else {
            QCOMPARE(::chmod(native.constData(), mode_t(change.toInt(nullptr, 8))), 0);
        }
        const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(int(HeldDatabase::folderTrust(fd)), trust);
        ::close(fd);
        QCOMPARE(int(HeldDatabase::folderTrustOf(folder + QStringLiteral("/member.db"))),
                 change == QLatin1String("file") ? int(HeldDatabase::FolderTrust::Unavailable) : trust);
        QCOMPARE(int(HeldDatabase::folderTrust(-1)), int(HeldDatabase::FolderTrust::Unavailable));
    }
};

QTEST_GUILESS_MAIN(tst_HeldDatabase)
#include "tst_HeldDatabase.moc"

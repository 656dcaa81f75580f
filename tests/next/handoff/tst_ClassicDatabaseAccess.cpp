/*
 * Checks which paths requireExistingLocalFile accepts and which journal settings a
 * ClassicDatabaseConnection leaves on an SQLite database. One temporary folder serves the whole
 * run: initTestCase fills it, and the path tests refer to its entries by name. The journal tests
 * add databases of their own and read the settings through raw SQLite handles, while a second
 * connection may hold a lock.
 */
#include "next/handoff/ClassicDatabaseAccess.h"

#include "evidence/KestrilonNextError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

class tst_ClassicDatabaseAccess : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Turns the outcome into text for QCOMPARE: the error's message, or a null string when the
    // path was accepted. result is written only on success, so after a refusal it keeps its
    // earlier value.
    static QString messageOf(const QString &path, QString *result = nullptr)
    {
        try {
            const QString r = requireExistingLocalFile(path);
            if (result)
                *result = r;
        } catch (const KestrilonNext::Error &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile f(m_dir.filePath("Kestrilon.db"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("db");
        f.close();
        QVERIFY(QDir().mkdir(m_dir.filePath("folder")));
        QVERIFY(QFile::link(m_dir.filePath("Kestrilon.db"), m_dir.filePath("link.db")));
        QVERIFY(QFile::link(m_dir.path(), m_dir.filePath("linked-folder")));
        QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath("fifo")).constData(), 0600), 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.db";
        QTest::newRow("symbolic link") << "link.db";
        QTest::newRow("directory") << "folder";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("empty path") << "";
    }

    void refusals()
    {
        QFETCH(QString, name);
        // filePath("") would give the folder itself and repeat the directory row.
        const QString path = name.isEmpty() ? QString() : m_dir.filePath(name);
        QCOMPARE(messageOf(path), QStringLiteral("An existing local database/file is required"));
    }

    // A link on the way to the file is resolved: the canonical path comes back.
    void canonicalPath()
    {
        QString canonical;
        QCOMPARE(messageOf(m_dir.filePath("linked-folder/Kestrilon.db"), &canonical), QString());
        QCOMPARE(canonical, QFileInfo(m_dir.filePath("Kestrilon.db")).canonicalFilePath());
        QCOMPARE(messageOf(m_dir.filePath("Kestrilon.db"), &canonical), QString());
        QCOMPARE(canonical, QFileInfo(m_dir.filePath("Kestrilon.db")).canonicalFilePath());
    }

    // The hand-off's writer keeps the write-ahead log to the size every other connection keeps it
    // to, also where another reader turns its change of mode away.
    void writerKeepsTheLogLimit_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("otherReader");
        QTest::addColumn<QString>("modeAfter");
        QTest::newRow("rollback file") << "delete" << false << "wal";
        QTest::newRow("file already in the log") << "wal" << false << "wal";
        QTest::newRow("another reader keeps the mode") << "delete" << true << "delete";
    }

    void writerKeepsTheLogLimit()
    {
        QFETCH(QString, mode);
        QFETCH(bool, otherReader);
        QFETCH(QString, modeAfter);
        // The folder outlives each row and two rows share the mode delete, so the reader flag
        // keeps their files apart.
        const QString path = m_dir.filePath(QStringLiteral("limit-%1-%2.db").arg(mode).arg(otherReader));
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        const QByteArray setUp = "PRAGMA journal_mode=" + mode.toLatin1() + "; CREATE TABLE t (x); INSERT INTO t VALUES (1);";
        QCOMPARE(sqlite3_exec(other, setUp.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The SELECT takes a read lock that the open transaction holds until COMMIT. Going from
        // delete mode to WAL needs the file exclusively, so the writer's switch can't succeed in
        // this row.
        if (otherReader)
            QCOMPARE(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
        // Gives the first column of the first row, or a null string if there is none. The text
        // belongs to the statement, so it is copied before finalize.
        const auto pragma = [](sqlite3 *db, const char *sql) {
            sqlite3_stmt *statement = nullptr;
            QString value;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
            return value;
        };
        {
            ClassicDatabaseConnection writer(path, false);
            QCOMPARE(pragma(writer.handle(), "PRAGMA journal_size_limit;"),
                     QString::number(64 * 1024 * 1024));
            QCOMPARE(pragma(writer.handle(), "PRAGMA journal_mode;"), modeAfter);
            // A reader leaves the connection's settings alone.
            ClassicDatabaseConnection reader(path, true);
            // SQLite keeps this limit per connection and not in the file, so the writer's 67108864
            // doesn't show here; -1 means no limit.
            QCOMPARE(pragma(reader.handle(), "PRAGMA journal_size_limit;"), QStringLiteral("-1"));
        }
        // In rows that began no transaction this COMMIT fails, and its result is left unread.
        sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
};

QTEST_GUILESS_MAIN(tst_ClassicDatabaseAccess)
#include "tst_ClassicDatabaseAccess.moc"

#include "app/SqliteConnection.h"
#include "tests/SyscallTrace.h"
#include "workflow/service/IntegrityCheckRunner.h"
#include "tests/SqliteShell.h"

#include <QDateTime>
#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>

// The whole-file integrity check reads the live file itself in one read transaction: another
// copy's saves made while it reads all go through, nothing of the file is written outside its
// folder, and a check that could not run says so with the engine's own reason, never as a
// verdict.
namespace {

QString shell(const QString &database, const QString &sql)
{
    return sqliteshell::query(database, sql);
}

// A live database of the program's own making, larger than SQLite's page cache.
bool makeDatabase(const QString &path)
{
    SqliteConnection connection(path);
    return connection.execute(QStringLiteral("CREATE TABLE saves (n INTEGER);"))
        && connection.execute(QStringLiteral("CREATE TABLE bulk (x BLOB);"))
        && connection.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                             "WHERE i < 4000) INSERT INTO bulk SELECT randomblob(1000) FROM n;"))
        && connection.execute(QStringLiteral("CREATE INDEX bulk_x ON bulk (x);"));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The report as the service fills it before the check's outcome is applied.
SystemHealthReport factsOnly()
{
    SystemHealthReport report;
    report.schemaHealth = QStringLiteral("\nDB file size: 4096 bytes");
    return report;
}

}

class tst_IntegrityCheckRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_counter = 0;

    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("data-%1").arg(++m_counter));
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void aSoundFilePasses()
    {
        const QString path = freshFolder() + QStringLiteral("/Kestrilon.db");
        QVERIFY(makeDatabase(path));
        IntegrityCheckRunner runner(path);
        const IntegrityOutcome outcome = runner.outcome();
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.result, QStringLiteral("ok"));
        QVERIFY(outcome.checkedAt.isValid());
        SystemHealthReport report = factsOnly();
        applyIntegrityOutcome(report, outcome);
        QCOMPARE(report.schemaHealth, QStringLiteral("Database integrity check passed.\nDB file size: 4096 bytes"));
    }

    // Another copy saves while the check's read of the file is open: through a connection of
    // this process with the program's own retries, and through another program with no busy
    // wait at all. Every save goes through; the check still answers for the file as it was when
    // its read began.
    void savesWhileTheCheckReadsAllGoThrough()
    {
        const QString path = freshFolder() + QStringLiteral("/Kestrilon.db");
        QVERIFY(makeDatabase(path));
        IntegrityCheckRunner runner(path);
        int saved = 0;
        QStringList failures;
        bool reading = false;
        runner.setWhileReadingForTesting([&] {
            reading = true;
            SqliteConnection other(path);
            for (int i = 0; i < 10; ++i) {
                if (other.execute(QStringLiteral("INSERT INTO saves VALUES (%1);").arg(i)))
                    ++saved;
                else
                    failures << other.lastErrorMessage();
            }
            for (int i = 0; i < 5; ++i) {
                const QString out = shell(path, QStringLiteral("INSERT INTO saves VALUES (%1);").arg(100 + i));
                if (out.isEmpty())
                    ++saved;
                else
                    failures << out;
            }
        });
        const IntegrityOutcome outcome = runner.outcome();
        QVERIFY(reading);
        QCOMPARE(failures, QStringList());
        QCOMPARE(saved, 15);
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QCOMPARE(outcome.result, QStringLiteral("ok"));
        QCOMPARE(shell(path, QStringLiteral("SELECT count(*) FROM saves;")), QStringLiteral("15"));
    }

    // Files the check cannot read: it says why with SQLite's own text of the code, and the
    // schema health says the check could not run, never that it returned warnings.
    void aCheckThatCouldNotRunSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a database") << "garbage" << "Failed to prepare integrity check: file is not a database";
        QTest::newRow("truncated") << "truncated"
                                   << "Failed to prepare integrity check: database disk image is malformed";
        QTest::newRow("missing") << "missing" << "Failed to prepare integrity check: unable to open database file";
        QTest::newRow("disk full") << "full" << "Failed to execute integrity check: database or disk is full";
        QTest::newRow("read error") << "ioerr" << "Failed to execute integrity check: disk I/O error";
    }
    void aCheckThatCouldNotRunSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/Kestrilon.db");
        IntegrityCheckRunner runner(path);
        if (kind == QLatin1String("garbage")) {
            QVERIFY(writeFile(path, QByteArray("This was never a database. ").repeated(200)));
        } else if (kind == QLatin1String("truncated")) {
            QVERIFY(makeDatabase(path));
            QVERIFY(QFile::resize(path, QFileInfo(path).size() / 3));
        } else if (kind == QLatin1String("missing")) {
            QVERIFY(QDir(folder).removeRecursively());
        } else {
            QVERIFY(makeDatabase(path));
            const int code = kind == QLatin1String("full") ? SQLITE_FULL : SQLITE_IOERR_READ;
            runner.setFaultForTesting([code] { return code; });
        }
        const IntegrityOutcome outcome = runner.outcome();
        QVERIFY(!outcome.ok);
        QVERIFY(!outcome.busy);
        QCOMPARE(outcome.error, error);
        QVERIFY(!outcome.error.contains(QLatin1String("not an error")));
        SystemHealthReport report = factsOnly();
        applyIntegrityOutcome(report, outcome);
        QCOMPARE(report.schemaHealth, QStringLiteral("Database integrity check could not run.\nDB file size: 4096 bytes"));
        QCOMPARE(report.integrityResult, QString());
    }

    // A check the engine turns away as busy is neither a verdict nor a failure of the file.
    void aCheckTurnedAwayIsBusy()
    {
        const QString path = freshFolder() + QStringLiteral("/Kestrilon.db");
        QVERIFY(makeDatabase(path));
        IntegrityCheckRunner runner(path);
        runner.setFaultForTesting([] { return SQLITE_BUSY; });
        const IntegrityOutcome outcome = runner.outcome();
        QVERIFY(outcome.busy);
        QVERIFY(!outcome.ok);
        SystemHealthReport report = factsOnly();
        applyIntegrityOutcome(report, outcome);
        QCOMPARE(report.schemaHealth, QStringLiteral("Database integrity check not finished.\nDB file size: 4096 bytes"));
    }

    // Another program rewrites one index key in the write-ahead log's newest frame of that index,
    // in place: no commit, so the data version stays, and the database file itself is untouched.
    // The verdict taken before must not be handed out again: the file's state covers the log.
    void aChangeOnlyToTheLogIsCheckedAgain()
    {
        const QString path = freshFolder() + QStringLiteral("/Kestrilon.db");
        const QString log = path + QStringLiteral("-wal");
        // The program's own connection stays open, as the office's does: the log stays beside the file.
        SqliteConnection live(path);
        QVERIFY(live.execute(QStringLiteral("CREATE TABLE outside_probe (id INTEGER PRIMARY KEY, label TEXT);")));
        QVERIFY(live.execute(QStringLiteral("CREATE INDEX outside_probe_label ON outside_probe (label);")));
        QVERIFY(live.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                                            "i < 60) INSERT INTO outside_probe (label) SELECT printf('probe-%04d', i) "
                                            "FROM n;")));
        QCOMPARE(shell(path, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));
        const int root =
            shell(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name='outside_probe_label';")).toInt();
        QVERIFY(root > 1);
        IntegrityCheckRunner runner(path);
        IntegrityOutcome outcome = runner.outcome();
        QCOMPARE(outcome.result, QStringLiteral("ok"));
        const int started = runner.checksStarted();
        QCOMPARE(runner.outcome().result, QStringLiteral("ok"));
        QCOMPARE(runner.checksStarted(), started);

        struct stat fileBefore, logBefore;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &fileBefore), 0);
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &logBefore), 0);
        // The file times have a coarse clock: let it move past the last write before changing.
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch()
                    > qint64(logBefore.st_mtim.tv_sec) * 1000 + logBefore.st_mtim.tv_nsec / 1000000 + 50);
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            QVERIFY(bytes.size() > 32);
            const quint32 pageSize = qFromBigEndian<quint32>(bytes.constData() + 8);
            const QByteArray salts = bytes.mid(16, 8);
            const qint64 frameSize = 24 + qint64(pageSize);
            // The newest frame of the index's page of this log generation (its salts match the header's).
            qint64 newest = -1;
            for (qint64 at = 32; at + frameSize <= bytes.size(); at += frameSize) {
                if (qFromBigEndian<quint32>(bytes.constData() + at) == quint32(root) && bytes.mid(at + 8, 8) == salts)
                    newest = at;
            }
            QVERIFY2(newest > 0, "the index page has no frame in the log");
            const QByteArray page = bytes.mid(newest + 24, pageSize);
            // The key as the database stores its text (UTF-8 or UTF-16 little-endian); one of its
            // digits becomes another.
            const QString text = QStringLiteral("probe-0042");
            int digit = page.indexOf(text.toUtf8());
            if (digit >= 0) {
                digit += 6;
            } else {
                digit = page.indexOf(QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
                if (digit >= 0)
                    digit += 12;
            }
            QVERIFY(digit >= 0);
            QVERIFY(file.seek(newest + 24 + digit));
            QCOMPARE(file.write("9", 1), qint64(1));
        }
        struct stat fileAfter, logAfter;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &fileAfter), 0);
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &logAfter), 0);
        QCOMPARE(fileAfter.st_size, fileBefore.st_size);
        QCOMPARE(fileAfter.st_mtim.tv_nsec, fileBefore.st_mtim.tv_nsec);
        QCOMPARE(fileAfter.st_ctim.tv_nsec, fileBefore.st_ctim.tv_nsec);
        QCOMPARE(logAfter.st_size, logBefore.st_size);
        // SQLite's own shell, reading through the log, sees the damage.
        QVERIFY(shell(path, QStringLiteral("PRAGMA integrity_check;")).contains(QLatin1String("missing from index")));

        QObject context;
        IntegrityOutcome called;
        bool calledBack = false;
        const bool answered = runner.outcomeOrWhenDone(outcome, &context, [&](const IntegrityOutcome &o) {
            called = o;
            calledBack = true;
        });
        QVERIFY2(!answered, qPrintable(outcome.result));
        // Waits for the check just started, and calls back before it returns.
        const IntegrityOutcome after = runner.outcome();
        QVERIFY(calledBack);
        QCOMPARE(runner.checksStarted(), started + 1);
        QVERIFY2(called.result.contains(QLatin1String("missing from index outside_probe_label")), qPrintable(called.result));
        QCOMPARE(after.result, called.result);
    }

    // strace shows that the check creates no file anywhere but beside the database (its
    // write-ahead log and shared memory): nothing of the office is copied to a temporary folder,
    // which may be small, shared, or on a volume that is not encrypted.
    void theCheckWritesNothingOutsideTheDataFolder()
    {
        const QString childFolder = SyscallTrace::childFolder();
        if (!childFolder.isEmpty()) {
            const QString path = childFolder + QStringLiteral("/Kestrilon.db");
            QVERIFY(makeDatabase(path));
            // The traced part begins here.
            ::unlink(QFile::encodeName(childFolder + QStringLiteral("/check-starts")).constData());
            IntegrityCheckRunner runner(path);
            const IntegrityOutcome outcome = runner.outcome();
            QVERIFY2(outcome.ok && outcome.result == QLatin1String("ok"), qPrintable(outcome.error));
            SyscallTrace::markReturn(childFolder);
            return;
        }
        const QString folder = freshFolder();
        QString real;
        QStringList lines;
        const QString failed = SyscallTrace::traceChild(QStringLiteral("theCheckWritesNothingOutsideTheDataFolder"),
                                                        folder, QStringLiteral("open,openat,creat,unlink,unlinkat"),
                                                        real, lines);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString starts = QLatin1Char('"') + real + QStringLiteral("/check-starts\"");
        const QString ends = QLatin1Char('"') + SyscallTrace::markerOf(real) + QLatin1Char('"');
        const QRegularExpression created(QStringLiteral("(?:open(?:at)?\\((?:AT_FDCWD, )?|creat\\()\"([^\"]*)\"(.*)$"));
        int from = -1;
        int to = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (from < 0 && lines.at(i).contains(starts))
                from = i;
            else if (from >= 0 && lines.at(i).contains(ends)) {
                to = i;
                break;
            }
        }
        QVERIFY2(from >= 0 && to > from, qPrintable(lines.join('\n')));
        for (int i = from + 1; i < to; ++i) {
            const QRegularExpressionMatch match = created.match(lines.at(i));
            if (!match.hasMatch() || !(match.captured(2).contains(QLatin1String("O_CREAT"))
                                       || lines.at(i).contains(QLatin1String("creat("))))
                continue;
            QVERIFY2(match.captured(1).startsWith(real + QLatin1Char('/')),
                     qPrintable(QStringLiteral("a file made outside the data folder:\n") + lines.at(i)));
        }
    }
};

QTEST_GUILESS_MAIN(tst_IntegrityCheckRunner)
#include "tst_IntegrityCheckRunner.moc"

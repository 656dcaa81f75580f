/*
 * Exercises the low-level file, folder, disk-space and SQLite access that recovery builds on,
 * mostly by provoking a refusal and comparing its exact message. Each call under test runs inside
 * failureOf, whose result is either the message of the failure or a fixed no-error text, so
 * accepted and refused cases share one comparison. Data functions supply the inputs and expected
 * texts, and the matching test builds the real file, link, FIFO or database in a temporary folder.
 * Some checks call on the sqlite3 and sha256sum tools, so that results are confirmed outside this
 * process. Probes that stand in for the volume or the folder check are process-wide state and are
 * reset after every test.
 */
#include "NativeRecoveryTestSupport.h"

#include "next/recovery/native/RecoveryFilePrimitives.h"
#include "next/recovery/native/ScopedSqlConnection.h"
#include "platform/NewFile.h"

#include <QTemporaryDir>

#include <sqlite3.h>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace KestrilonNext;
using namespace NativeTest;

namespace {

// Not a message of the code under test: this is the text failureOf is expected to give when the
// lambda finishes without failing.
const QString noErrorRecoveryFilePrimitives = QStringLiteral("<no error>");
const QString notRegular = QStringLiteral("A regular nonredirecting file is required");
const QString busy = QStringLiteral("Recovery source is busy or unreadable");
const QString bound = QStringLiteral("Recovery file redirects or exceeds its bound");
const QString readFailed = QStringLiteral("Recovery file read failed");
const QString sizeChanged = QStringLiteral("Recovery source size changed");
const QString cancelledRecoveryFilePrimitives = QStringLiteral("Cancelled; no completed archive/restore published");
const QString noSpace = QStringLiteral("Insufficient available space for isolated copies plus safety reserve; no backup published");
const QString chooseFolder = QStringLiteral("Choose an existing protected local directory");
// SHA-256 of zero bytes, a constant that checks the empty case without relying on the external
// tool.
const QString emptySha = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// Gives repeatable content whose 256-byte blocks differ. Without i / 7 the pattern would repeat
// every 256 bytes; with it, the bytes at i and i + 256 differ by 36 or 37 modulo 256. Exchanged or
// repeated chunks therefore change the digest. Example: i = 7 gives 917 + 1 = 918, stored as 150.
QByteArray patternRecoveryFilePrimitives(int size)
{
    // The array starts with indeterminate bytes, so the loop has to write every index.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

}

class tst_RecoveryFilePrimitives : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test runs this after each test function and each data row, even when a check has failed
    // and returned early. A probe set by one row therefore cannot leak into the next.
    void cleanup()
    {
        setRecoveryVolumeProbeForTesting({});
        setRecoveryLocalFolderProbeForTesting({});
    }

    void lockedFileRefusesWhatIsNotAPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("link to a file") << "link" << notRegular;
        QTest::newRow("dangling link") << "dangling" << notRegular;
        QTest::newRow("folder") << "folder" << notRegular;
        QTest::newRow("missing") << "missing" << notRegular;
        // Here the last path component is a plain file and only a parent folder is a link, so
        // examining the final name alone would not be enough.
        QTest::newRow("link on the folder path") << "linked-folder" << notRegular;
        QTest::newRow("fifo") << "fifo" << notRegular;
    }
    // Both LockedFile and requireRegularFile must refuse with the same text. The folder is local
    // to the call, so every row starts without leftovers; for "missing" no branch applies and the
    // target is simply not created.
    void lockedFileRefusesWhatIsNotAPlainFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("real/target"), "evidence"));
        QString target = dir.filePath(kind);
        if (kind == "link")
            QVERIFY(QFile::link(dir.filePath("real/target"), target));
        else if (kind == "dangling")
            QVERIFY(QFile::link(dir.filePath("nowhere"), target));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(target));
        else if (kind == "linked-folder") {
            QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("via")));
            // Points at the real file through the linked folder, replacing the default target
            // named after the row.
            target = dir.filePath("via/target");
        } else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        // For the FIFO row this must also return: a plain blocking open for reading would wait for
        // a writer that does not exist, and the test would hang instead of failing.
        QCOMPARE(failureOf([&] { LockedFile file(target, 1024); }), expected);
        QCOMPARE(failureOf([&] { requireRegularFile(target); }), expected);
    }

    void lockedFileBound_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("expected");
        // The bound is inclusive, even at zero: 0 bytes fit a bound of 0 and 4096 fit 4096, while
        // 4097 against 4096 is refused.
        QTest::newRow("empty") << 0 << qint64(0) << noErrorRecoveryFilePrimitives;
        QTest::newRow("exactly the bound") << 4096 << qint64(4096) << noErrorRecoveryFilePrimitives;
        QTest::newRow("one byte over") << 4097 << qint64(4096) << bound;
    }
    void lockedFileBound()
    {
        QFETCH(int, size);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, expected);
        const QString file = path(QStringLiteral("bound-%1").arg(size));
        QVERIFY(writeFile(file, patternRecoveryFilePrimitives(size)));
        QCOMPARE(failureOf([&] {
                     LockedFile held(file, maxBytes);
                     // A failed QCOMPARE here returns only from the lambda. The failure is still
                     // recorded by Qt Test, although failureOf sees a normal return.
                     QCOMPARE(held.size(), qint64(size));
                 }),
                 expected);
    }

    // Digests equal sha256sum's, twice in a row, over chunk boundaries.
    void sha256MatchesTheToolAndRewinds_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        // The sizes sit around the 262144-byte chunk: none, exactly one, one plus a single byte,
        // and 1000003 = 3 * 262144 + 213571, which ends in a partial chunk.
        QTest::newRow("one chunk") << 262144;
        QTest::newRow("chunk and a byte") << 262145;
        QTest::newRow("several chunks") << 1000003;
    }
    void sha256MatchesTheToolAndRewinds()
    {
        QFETCH(int, size);
        const QString file = path(QStringLiteral("digest-%1").arg(size));
        QVERIFY(writeFile(file, patternRecoveryFilePrimitives(size)));
        LockedFile held(file, 1 << 30);
        const QString first = held.sha256Hex(RecoveryCancelFlag());
        QCOMPARE(first, sha256sum(file));
        // The digest reads the whole file, so it has to put the position back to 0. Otherwise the
        // second digest and the chunk loop below would start at the end and see nothing.
        QCOMPARE(held.position(), qint64(0));
        QCOMPARE(held.sha256Hex(RecoveryCancelFlag()), first);
        if (size == 0)
            QCOMPARE(first, emptySha);
        // Chunks are at most 256 KiB and end empty.
        qint64 total = 0;
        // An empty chunk is the end marker, so the loop finishes without knowing the size. For the
        // empty file the body does not run and the total stays 0.
        for (QByteArray chunk = held.readChunk(); !chunk.isEmpty(); chunk = held.readChunk()) {
            QVERIFY(chunk.size() <= 262144);
            total += chunk.size();
        }
        QCOMPARE(total, qint64(size));
    }

    // As long as the NewFile is open, locking the same path for reading fails as busy; after
    // close() the same call succeeds. The half-written content itself does not matter, only that
    // the writer still holds the file.
    void ourWriterMakesTheSourceBusy()
    {
        NewFile::Status status = NewFile::Status::Ok;
        NewFile writer = NewFile::create(path("being-written"), 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        QCOMPARE(writer.write(QByteArray("half")), NewFile::Status::Ok);
        QCOMPARE(failureOf([&] { LockedFile held(path("being-written"), 1024); }), busy);
        writer.close();
        QCOMPARE(failureOf([&] { LockedFile held(path("being-written"), 1024); }), noErrorRecoveryFilePrimitives);
    }

    // Another program changes a held file: every form is seen at the next read.
    void changesWhileHeldAreSeen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("appended") << "append" << sizeChanged;
        QTest::newRow("truncated") << "truncate" << sizeChanged;
        QTest::newRow("rewritten, same size") << "rewrite" << readFailed;
        QTest::newRow("renamed away") << "rename" << readFailed;
        QTest::newRow("replaced under its name") << "replace" << readFailed;
        QTest::newRow("deleted") << "delete" << readFailed;
    }
    // The file is held and partly read before it is changed by name through a separate handle. Of
    // 600000 bytes, 262144 are consumed, so 337856 remain and the next readChunk has real work on
    // which it must notice the change.
    void changesWhileHeldAreSeen()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        const QString file = path("changed-" + change);
        const QByteArray original = patternRecoveryFilePrimitives(600000);
        QVERIFY(writeFile(file, original));
        LockedFile held(file, 1 << 30);
        QCOMPARE(held.readChunk().size(), 262144);
        QTest::qWait(20); // a later modification time on coarse clocks
        if (change == "append") {
            // The QFile lives only in this branch. Its destructor flushes and closes it, so the
            // extra byte is on the file before the held handle reads again.
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            f.write("x");
        } else if (change == "truncate") {
            QVERIFY(QFile::resize(file, 1000));
        } else if (change == "rewrite") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Offset 300000 lies in the part not yet read, and seven bytes are overwritten in
            // place, so the size stays 600000 and cannot give the change away.
            f.seek(300000);
            f.write("changed");
        } else if (change == "rename") {
            QVERIFY(QFile::rename(file, file + ".moved"));
        } else if (change == "replace") {
            QVERIFY(writeFile(file + ".new", original));
            // The POSIX rename replaces an existing target in one step, whereas QFile::rename
            // refuses when the target exists. The held descriptor still refers to the old,
            // unchanged file, so the change shows only when the name is looked at.
            QCOMPARE(::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()), 0);
        } else if (change == "delete") {
            QVERIFY(QFile::remove(file));
        }
        QCOMPARE(failureOf([&] { held.readChunk(); }), expected);
        // A held file that has changed must not yield a digest either. Only the fact of a failure
        // is required here, not which message it carries.
        QVERIFY(failureOf([&] { held.sha256Hex(RecoveryCancelFlag()); }) != noErrorRecoveryFilePrimitives);
    }

    void cancelStopsTheDigest()
    {
        const QString file = path("cancel");
        QVERIFY(writeFile(file, patternRecoveryFilePrimitives(10)));
        LockedFile held(file, 1024);
        // The flag is already set before the digest starts, so even a 10-byte file must be
        // refused. The default-constructed flag in the last check means that nobody can cancel,
        // and it must pass.
        auto cancel = std::make_shared<std::atomic_bool>(true);
        QCOMPARE(failureOf([&] { held.sha256Hex(cancel); }), cancelledRecoveryFilePrimitives);
        QCOMPARE(failureOf([&] { throwIfRecoveryCancelled(cancel); }), cancelledRecoveryFilePrimitives);
        QCOMPARE(failureOf([&] { throwIfRecoveryCancelled(RecoveryCancelFlag()); }), noErrorRecoveryFilePrimitives);
    }

    void stagingRequirement_data()
    {
        QTest::addColumn<qint64>("payload");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("nothing") << qint64(0) << qint64(536870912);
        // The requirement is four times the payload plus 134217728 bytes. A zero payload thus
        // needs 4 * 134217728 = 536870912, and 2147483648 needs 4 * 2281701376 = 9126805504.
        QTest::newRow("1 MiB") << qint64(1048576) << qint64(4 * (1048576 + 134217728LL));
        QTest::newRow("2 GiB") << qint64(2147483648LL) << qint64(9126805504LL);
        // An expected value of -1 is only a marker for this table: it sends the test to the branch
        // that looks for a refusal. Exactly 2 GiB is still accepted.
        QTest::newRow("2 GiB and a byte") << qint64(2147483649LL) << qint64(-1);
    }
    void stagingRequirement()
    {
        QFETCH(qint64, payload);
        QFETCH(qint64, expected);
        if (expected < 0) {
            QCOMPARE(failureOf([&] { recoveryStagingRequirement(payload); }),
                     QStringLiteral("Native payload exceeds2GiB development bound before copying"));
            return;
        }
        QCOMPARE(recoveryStagingRequirement(payload), expected);
    }

    void freeSpace()
    {
        // The real volume: a byte fits, an exabyte does not.
        QCOMPARE(failureOf([&] { requireFreeSpace(m_dir.path(), 1); }), noErrorRecoveryFilePrimitives);
        // The cast comes before the shift because 1 << 60 does not fit an int. The missing folder
        // below must give the same no-space message as a full volume.
        QCOMPARE(failureOf([&] { requireFreeSpace(m_dir.path(), qint64(1) << 60); }), noSpace);
        QCOMPARE(failureOf([&] { requireFreeSpace(path("missing-folder"), 1); }), noSpace);
        // A read-only mount never has room, whatever it reports.
        setRecoveryVolumeProbeForTesting([](const QString &, RecoveryVolumeState &state) {
            state.availableBytes = qint64(1) << 50;
            state.readOnly = true;
            return true;
        });
        QCOMPARE(failureOf([&] { requireFreeSpace(m_dir.path(), 1); }), noSpace);
        setRecoveryVolumeProbeForTesting([](const QString &, RecoveryVolumeState &state) {
            state.availableBytes = 1000;
            return true;
        });
        // Asking for exactly what is available is allowed: 1000 of 1000 passes and 1001 does not.
        QCOMPARE(failureOf([&] { requireFreeSpace(m_dir.path(), 1000); }), noErrorRecoveryFilePrimitives);
        QCOMPARE(failureOf([&] { requireFreeSpace(m_dir.path(), 1001); }), noSpace);
    }

    void protectedLocalDirectory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder") << "folder" << noErrorRecoveryFilePrimitives;
        QTest::newRow("folder with trailing slash") << "trailing" << noErrorRecoveryFilePrimitives;
        QTest::newRow("link to a folder") << "link" << chooseFolder;
        QTest::newRow("link on the path") << "below-link" << chooseFolder;
        QTest::newRow("file") << "file" << chooseFolder;
        QTest::newRow("missing") << "missing" << chooseFolder;
        QTest::newRow("network form") << "network" << chooseFolder;
        QTest::newRow("empty") << "empty" << chooseFolder;
        // The folder used for this row is the valid one; only the probe returning false makes it
        // unacceptable.
        QTest::newRow("remote file system") << "remote" << chooseFolder;
    }
    void protectedLocalDirectory()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("real/inner")));
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
        QVERIFY(writeFile(dir.filePath("file"), "x"));
        QString folder = dir.filePath("real");
        if (kind == "trailing")
            folder += "/";
        else if (kind == "link")
            folder = dir.filePath("link");
        else if (kind == "below-link")
            folder = dir.filePath("link/inner");
        else if (kind == "file")
            folder = dir.filePath("file");
        else if (kind == "missing")
            folder = dir.filePath("nothing");
        else if (kind == "network")
            folder = "//server/share";
        else if (kind == "empty")
            folder = QString();
        else if (kind == "remote")
            setRecoveryLocalFolderProbeForTesting([](const QString &, bool) { return false; });
        // Declared outside the lambda so the result outlives the call. On acceptance it must equal
        // the canonical path of the folder, which also shows that the trailing slash is dropped.
        QString canonical;
        QCOMPARE(failureOf([&] { canonical = requireProtectedLocalDirectory(folder); }), expected);
        if (expected == noErrorRecoveryFilePrimitives)
            QCOMPARE(canonical, QFileInfo(dir.filePath("real")).canonicalFilePath());
    }

    void connectionBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exactly 256 MiB") << qint64(268435456) << noErrorRecoveryFilePrimitives;
        QTest::newRow("a byte more") << qint64(268435457)
                                     << QStringLiteral("Recovery database exceeds256MiB development bound");
    }
    void connectionBound()
    {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        const QString db = path(QStringLiteral("sized-%1.db").arg(size));
        QCOMPARE(sqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"), QString());
        // The database is made valid first and only then grown to the wanted size, so an accepted
        // row really opens a database. 268435456 bytes pass and 268435457 do not.
        QVERIFY(QFile::resize(db, size)); // sparse: costs no disk
        QCOMPARE(failureOf([&] { ScopedSqlConnection connection(db); }), expected);
    }

    void connectionRefusesLinksAndIsReadOnly()
    {
        const QString db = path("plain.db");
        QCOMPARE(sqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"), QString());
        QVERIFY(QFile::link(db, path("plain-link.db")));
        QCOMPARE(failureOf([&] { ScopedSqlConnection connection(path("plain-link.db")); }), notRegular);
        const QString before = sha256sum(db);
        {
            // The inner scope closes the connection before the file is hashed again. The statement
            // is declared after the connection and so is destroyed before it.
            ScopedSqlConnection connection(db);
            QVERIFY(!connection.connectionName().isEmpty());
            RecoveryStatement rows = execRecoveryStatement(connection, "SELECT a FROM t");
            QVERIFY(rows.next());
            QCOMPARE(rows.value(0), QVariant(qlonglong(1)));
            QVERIFY(!rows.next());
            // Two failures have to stay distinguishable: a valid INSERT that a read-only
            // connection cannot carry out, and a query naming a table that does not exist.
            QCOMPARE(failureOf([&] { execRecoveryStatement(connection, "INSERT INTO t VALUES(2)"); }),
                     QStringLiteral("Recovery read/snapshot failed"));
            QCOMPARE(failureOf([&] { execRecoveryStatement(connection, "SELECT nothing FROM nowhere"); }),
                     QStringLiteral("Recovery SQL unavailable"));
        }
        QCOMPARE(sha256sum(db), before);
        QCOMPARE(sqlite(db, "SELECT count(*) FROM t"), QStringLiteral("1"));
        // Two connections at once have names of their own.
        ScopedSqlConnection a(db);
        ScopedSqlConnection b(db);
        QVERIFY(a.connectionName() != b.connectionName());
    }

    // A read-only connection opened and closed beside a live writer of this process must not drop
    // the writer's lock: another process still finds the database locked afterwards.
    void liveWriterKeepsItsLock()
    {
        const QString db = path("live.db");
        QCOMPARE(sqlite(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"), QString());
        sqlite3 *writer = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(db).constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // BEGIN IMMEDIATE takes SQLite's write lock at once and leaves the transaction open.
        // Readers are still admitted, and they see only the one committed row.
        QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO t VALUES(2);", nullptr, nullptr, nullptr), SQLITE_OK);
        {
            // On POSIX, closing any descriptor of a file drops all fcntl locks the process holds
            // on it. The scope makes the reader close while the writer is still in its
            // transaction, which is the moment this test is about.
            ScopedSqlConnection reader(db);
            RecoveryStatement rows = execRecoveryStatement(reader, "SELECT count(*) FROM t");
            QVERIFY(rows.next());
            QCOMPARE(rows.value(0).toLongLong(), qlonglong(1)); // the writer's row is not committed
        }
        int code = 0;
        QByteArray error;
        // The contender has to be a separate process, since such locks do not conflict within one.
        // With a timeout of 0 the tool fails immediately instead of waiting for the writer.
        run("sqlite3", {"-batch", "-cmd", ".timeout 0", db, "BEGIN IMMEDIATE; INSERT INTO t VALUES(3); COMMIT;"},
            &code, &error);
        QVERIFY2(code != 0 && error.contains("locked"), error.constData());
        QCOMPARE(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(writer);
        // Two rows remain: the first one and the writer's. The value 3 from the other process was
        // refused, so a count of 3 would mean that the lock had been lost.
        QCOMPARE(sqlite(db, "SELECT count(*) FROM t"), QStringLiteral("2"));
    }
};

QTEST_GUILESS_MAIN(tst_RecoveryFilePrimitives)
#include "tst_RecoveryFilePrimitives.moc"

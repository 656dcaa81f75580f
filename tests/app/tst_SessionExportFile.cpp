/*
 * Drives the export and import of recorded sessions against real databases, folders and files, and
 * checks both the bytes that travel and the state left on disk. The helpers build an input file
 * field by field (name length, UTF-16 name, time, pulse count, 179-byte pulse records, 26-byte
 * chart rows), and the test slots compare what comes out with database rows, file listings and
 * error codes. Failure cases add injected faults: a SQLite file layer whose log sync fails, a
 * statement trace that swaps two names, processes killed at chosen file operations, and failing
 * renames. The slots share the database, the folders and the paths that init() builds anew before
 * a test or data row and cleanup() closes. File-scope fault switches must be back at rest before
 * the next test starts.
 */
#include "app/ClassicDatabase.h"
#include "app/HrvRecord.h"
#include "app/PulseRecord.h"
#include "app/SessionExportFile.h"
#include "platform/NewFile.h"

#include "SqliteTestSupport.h"
#include "tests/FifoCall.h"
#include "tests/WriteSizeLimit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include "tests/ToolDigests.h"
#include "tests/NameExchanger.h"
#include "tests/KilledChild.h"

using ToolDigests::sha256sum;

namespace {

// A file that cannot be opened and an empty file both come back as an empty array, so a comparison
// proves something only when the expected bytes are not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing truncates, so a second call on the same path replaces the contents. Empty
// input succeeds with an empty file, because writing 0 bytes equals a size of 0; the empty
// malformed import relies on that.
bool writeFileSessionExportFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Builds rows of 26 bytes: twelve little-endian 16-bit words with the value i * 13 + w, then a key
// byte that is 0x41 on rows 0, 3, 6 and so on, then a byte that alternates 0 and 1. Row 1
// therefore starts with 13, 14, 15. The values differ between rows, so a lost, repeated or shifted
// row shows up in a comparison. 'extraBytes' appends 0x7f filler, which with fewer than 26 bytes
// forms a partial last row.
QByteArray chartRows(int rows, int extraBytes = 0)
{
    QByteArray bytes;
    for (int i = 0; i < rows; ++i) {
        char row[26] = {};
        for (int w = 0; w < 12; ++w)
            qToLittleEndian<quint16>(quint16(i * 13 + w), row + 2 * w);
        row[24] = char(i % 3 == 0 ? 0x41 : 0);
        row[25] = char(i % 2);
        bytes.append(row, 26);
    }
    return bytes + QByteArray(extraBytes, '\x7f');
}

// Fills a record whose values depend on 'i', so that rows cannot be mistaken for one another. Some
// fields drop to 0 in a pattern: t3 at multiples of 5, p1 at multiples of 7. The rate is an
// integer division, for example 60000 / 800 = 75 for row 0. The statistics include fractions such
// as 1/3 that have no exact binary form, so a round trip has to keep the float's bits.
HrvRecord pulse(int i)
{
    HrvRecord r;
    r.time = 50 * i;
    r.t1 = quint16(800 + i);
    r.t2 = 133;
    r.t3 = quint16(i % 5 ? 350 : 0);
    r.t4 = 420;
    r.s = 20000;
    r.p1 = quint16(i % 7 ? 1000 + i : 0);
    r.v = 450;
    r.p2 = 550;
    r.hr = quint16(60000 / r.t1);
    r.spo2 = 97;
    r.fake = quint16(i % 4 == 0 ? 1 : 0);
    r.stats.meanRrEpoch = 0.8f + 0.001f * float(i);
    r.stats.sdnnTotal = 0.05f / float(i + 1);
    r.stats.nn50Epoch = i;
    r.stats.nn50Total = 2 * i;
    r.stats.hfPowerNuTotal = 33.3f + float(i);
    r.stats.lfDivHfPrcntEpoch = 1.0f / 3.0f;
    return r;
}

// One 4-byte field of the export format, least significant byte first whatever the host's byte
// order. Negative values are allowed, and the malformed imports use that: -1 becomes ff ff ff ff.
QByteArray int32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

// Writes the code units little-endian with no byte order mark and no terminator, so the caller
// puts the unit count in front. A character outside the basic plane gives two units, 4 bytes.
QByteArray utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s) {
        char u[2];
        qToLittleEndian<quint16>(c.unicode(), u);
        b.append(u, 2);
    }
    return b;
}

// The default file layer with one fault in the deletion of a rollback journal: the journal is
// kept (the commit never became durable), or deleted and the folder sync after it fails (the
// commit is durable but COMMIT answers an error).
// Faults of the write-ahead log the live database runs with: its sync fails before anything
// reached the disk, or after (the frames are on disk, the engine is told the sync failed). Either
// way the engine takes the commit as failed and the transaction's rows are not in the database.
enum class JournalFault { None, LogNotSynced, LogSyncedThenFailed };
// SQLite calls the replaced functions through plain function pointers, so the real layer, its
// method table and the chosen fault are kept at file scope. That also lets a connection opened
// through the faulty layer outlive the FaultyJournalLayer object: the layer's structure is still
// there when cleanup() closes the database.
sqlite3_vfs *g_realVfs = nullptr;
sqlite3_vfs g_faultVfs;
JournalFault g_journalFault = JournalFault::None;
const sqlite3_io_methods *g_realLogMethods = nullptr;
sqlite3_io_methods g_faultyLogMethods;

// Stands in for xSync of the write-ahead log. With LogNotSynced the real sync is skipped; with
// LogSyncedThenFailed it runs first and its success is turned into an error. A genuine failure
// code of the real sync is passed on unchanged, and without a fault the call behaves like the real
// one.
int faultyLogSync(sqlite3_file *file, int flags)
{
    if (g_journalFault == JournalFault::LogNotSynced)
        return SQLITE_IOERR_FSYNC;
    const int code = g_realLogMethods->xSync(file, flags);
    return code == SQLITE_OK && g_journalFault == JournalFault::LogSyncedThenFailed ? SQLITE_IOERR_FSYNC : code;
}

// Opens through the real layer, then gives a write-ahead log a copy of its method table in which
// xSync alone is replaced. The database file and other files keep their own methods, so a fault
// hits the log's sync and nothing else. The real layer is passed as the first argument because its
// own function expects its own structure.
int faultyOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const int code = g_realVfs->xOpen(g_realVfs, name, file, flags, outFlags);
    // A layer may leave pMethods null, so it is tested before the table is copied from it.
    if (code == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && file->pMethods) {
        g_realLogMethods = file->pMethods;
        g_faultyLogMethods = *file->pMethods;
        g_faultyLogMethods.xSync = faultyLogSync;
        file->pMethods = &g_faultyLogMethods;
    }
    return code;
}

// Makes the faulty layer SQLite's default for as long as the object lives. The layer is picked
// when a database is opened, so a connection opened before this object is untouched and has to be
// opened again to see the faults.
class FaultyJournalLayer
{
public:
    // The structure is copied whole, which keeps the real layer's file object size and its other
    // functions; the name and xOpen are then changed before the copy is registered. Registering
    // with 1 makes it the default, so ClassicDatabase uses it without being told.
    FaultyJournalLayer()
    {
        g_realVfs = sqlite3_vfs_find(nullptr);
        g_faultVfs = *g_realVfs;
        g_faultVfs.zName = "journal-fault";
        g_faultVfs.xOpen = faultyOpen;
        sqlite3_vfs_register(&g_faultVfs, 1);
    }
    ~FaultyJournalLayer()
    {
        // The fault is switched off first, because a connection opened through this layer may
        // still sync its log when it is closed later. The real layer becomes the default again
        // before the copy is taken off the list.
        g_journalFault = JournalFault::None;
        sqlite3_vfs_register(g_realVfs, 1);
        sqlite3_vfs_unregister(&g_faultVfs);
    }
};

// Exchanges two names of a folder the first time the session lookup runs on a connection: a
// second process swapping names at the worst moment of a start-up step.
struct SwapAtLookup {
    QByteArray first;
    QByteArray second;
    // Set only when the exchange succeeded, so the test can prove that the swap took place, and a
    // failed attempt is tried again at the next lookup.
    bool done = false;
};

// A statement trace callback: SQLite calls it as a statement starts to run, with the statement as
// third argument. The exchange is thus done just before the lookup reads its row, after the caller
// has already chosen the name it is asking about.
int swapAtLookup(unsigned, void *context, void *statement, void *)
{
    auto *swap = static_cast<SwapAtLookup *>(context);
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
    // The lookup is recognised by its SQL text. If that query is worded differently in the
    // database class, no swap happens and the test fails at its check of 'done' instead of passing
    // without having tested anything.
    if (!swap->done && sql && std::strstr(sql, "FROM sessions WHERE id")) {
        // RENAME_EXCHANGE swaps the two names in one atomic step and needs both to exist; there is
        // no moment at which either name is absent.
        swap->done = ::renameat2(AT_FDCWD, swap->first.constData(), AT_FDCWD, swap->second.constData(),
                                 RENAME_EXCHANGE) == 0;
    }
    return 0;
}

}

// Each slot gets a folder of its own holding a database, a sessions folder with charts named by
// session id, and an output folder. A slot with a "_data" partner runs once per row of that
// partner's table. The Qt check macros return from the function they stand in, so shared state
// such as a fault hook has to be reset before the first check that may fail.
class tst_SessionExportFile : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole run. init() gives each test a subfolder, but files
    // that tests put directly in here share one namespace and need distinct names.
    QTemporaryDir dir;
    QString dbPath;
    // Ends in a slash, so that appending a session id gives the chart's path; 'destination' has no
    // trailing slash.
    QString sessions;
    QString destination;
    std::unique_ptr<ClassicDatabase> db;

    // A customer with one session of 'pulses' pulse rows; the session's id.
    int makeSession(const QString &name, int pulses, qint32 time = 1700000000)
    {
        // A name stored before the program bounded names is found, not added again.
        if (db->findCustomerByName(name) < 0 && !db->insertCustomer(name, QStringLiteral("note")))
            return 0;
        // Looks the id up by name for a new customer as well as for one stored earlier, so calling
        // this twice with one name adds a second session to the same customer.
        const int customer = db->findCustomerByName(name);
        const int session = db->insertSession(customer);
        RawConnection raw(dbPath);
        // The time is set directly in the table because it goes into the export's header and file
        // name. With the default the name ends in "_1700000000.bst", which the tests can spell out
        // in advance.
        raw.exec(QStringLiteral("UPDATE sessions SET time=%1 WHERE id=%2").arg(time).arg(session));
        for (int i = 0; i < pulses; ++i)
            if (!db->insertPulse(session, 50 * i, 70 + i, 50 * i - 1, pulse(i)))
                return 0;
        return session;
    }

    // Lists hidden entries and special files too, so leftover pending names and removal names are
    // seen. Subfolders are not listed, which is why the quarantine folder does not show up beside
    // the charts. Sorting puts names starting with a dot before digits, and a folder that does not
    // exist gives an empty list.
    QStringList files(const QString &folder) const
    {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }

private slots:
    // Builds the test's own tree and opens a new database in it. The environment variables point
    // the program's data and key folders into the temporary folder, and they are set before the
    // database object is made.
    void init()
    {
        QVERIFY(dir.isValid());
        qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        // The data tag is hashed because tags hold spaces and punctuation; the number keeps the
        // rows of one test in separate folders.
        if (QTest::currentDataTag())
            name += QLatin1Char('-') + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag())));
        const QString root = dir.filePath(name);
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sessions")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/out")));
        dbPath = root + QStringLiteral("/Kestrilon.db");
        sessions = root + QStringLiteral("/sessions/");
        destination = root + QStringLiteral("/out");
        db.reset(new ClassicDatabase(dbPath));
        QVERIFY(db->isOpen());
    }

    // Closes the connection after a test whether it passed or not, before init() opens the next
    // database.
    void cleanup() { db.reset(); }

    // Checks the format byte by byte for the name "Test". The unit count 4 takes 4 bytes and the
    // name 8, the time takes 4 more, so the pulse count stands at offset 16 and the chart at 20.
    // The time 1700000000 is 0x6553F100, stored as 00 f1 53 65.
    void exportLayout()
    {
        const int session = makeSession(QStringLiteral("Test"), 0);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(2, 1))); // 53 bytes
        QString error, path;
        QVERIFY2(SessionExportFile::exportSession(*db, session, sessions, destination, &error, &path),
                 qPrintable(error));
        QCOMPARE(path, destination + QStringLiteral("/Test_1700000000.bst"));
        QCOMPARE(files(destination), QStringList{QStringLiteral("Test_1700000000.bst")});
        const QByteArray bytes = readAll(path);
        QCOMPARE(bytes.left(16).toHex(), QByteArray("040000005400650073007400" "00f15365"));
        QCOMPARE(bytes.mid(16, 4), int32(0));               // no pulse rows
        QCOMPARE(bytes.mid(20), chartRows(2));              // the 53rd byte is dropped
        // The export holds personal recordings, so group and others must have no read permission
        // on it.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    // Exports a session, imports it into a second database, and exports it from there again.
    // Comparing the chart, the pulse records and the second export catches a loss in either
    // direction, even one that export and import would share.
    void roundTripKeepsEveryRow()
    {
        const int session = makeSession(QStringLiteral("Round Trip"), 40);
        const QString chart = sessions + QString::number(session);
        QVERIFY(writeFileSessionExportFile(chart, chartRows(1000)));
        QVERIFY(SessionExportFile::exportSession(*db, session, sessions, destination));
        const QString exported = destination + QStringLiteral("/Round Trip_1700000000.bst");
        const QByteArray first = readAll(exported);
        // For the ten-letter name the size is 4 + 20 + 4 + 4 = 32 bytes of header and counts, then
        // 40 * 179 = 7160 and 1000 * 26 = 26000, together 33192.
        QCOMPARE(first.size(), 4 + 2 * 10 + 4 + 4 + 40 * 179 + 1000 * 26);

        // Into another database and sessions folder.
        const QString otherRoot = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(otherRoot + QStringLiteral("/sessions")));
        QVERIFY(QDir().mkpath(otherRoot + QStringLiteral("/out")));
        ClassicDatabase other(otherRoot + QStringLiteral("/Kestrilon.db"));
        const QString otherSessions = otherRoot + QStringLiteral("/sessions/");
        // An unrelated customer is added first, so the imported customer does not get id 1 and a
        // mix-up of ids between the two databases would be noticed.
        QVERIFY(other.insertCustomer(QStringLiteral("Someone Else"), QString()));
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        int imported = 0;
        QString error;
        QVERIFY2(SessionExportFile::importSession(other, otherSessions, exported, &error, &imported),
                 qPrintable(error));
        QVERIFY(imported >= 1);
        const QString importedChart = otherSessions + QString::number(imported);
        QCOMPARE(sha256sum(importedChart), sha256sum(chart));
        QCOMPARE(sha256sum(importedChart), QString::fromLatin1(QCryptographicHash::hash(
                                               chartRows(1000), QCryptographicHash::Sha256).toHex()));

        QVector<PulseRecord> original, copied;
        QVERIFY(db->pulseRows(session, original));
        QVERIFY(other.pulseRows(imported, copied));
        QCOMPARE(copied.size(), 40);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(copied[i].toBytes().toHex(), original[i].toBytes().toHex());

        int customer = 0, time = 0;
        QVERIFY(other.session(imported, customer, time));
        QCOMPARE(customer, other.findCustomerByName(QStringLiteral("Round Trip")));
        // The imported session carries the time of the import, not the one in the file. The extra
        // second allows for the clock moving on between the two readings.
        QVERIFY(time >= before && time <= QDateTime::currentSecsSinceEpoch() + 1);

        // Exporting the imported session gives the same name, pulse block and chart block.
        QString again;
        QVERIFY(SessionExportFile::exportSession(other, imported, otherSessions,
                                                 otherRoot + QStringLiteral("/out"), &error, &again));
        const QByteArray second = readAll(again);
        QCOMPARE(second.size(), first.size());
        // The two exports may differ only in the time. It stands at offsets 24 to 27, after 4 + 20
        // bytes for the name, so the parts before 24 and from 28 on must be the same.
        QCOMPARE(second.left(24), first.left(24));
        QCOMPARE(second.mid(28), first.mid(28));
        QCOMPARE(second.mid(24, 4), int32(time));
    }

    // Follows an undefined statistic through its three forms: NULL in the table, NaN in the file,
    // and NaN again in the record read back after an import. Turning it into 0 on the way would
    // make it look like a measured value.
    void notANumberStatisticsTravelAsNotANumber()
    {
        // One interval: SDNN and RMSSD are 0/0, stored as NULL, exported as NaN as the live feed showed.
        const int session = makeSession(QStringLiteral("NaN"), 2);
        RawConnection raw(dbPath);
        QVERIFY(raw.exec(QStringLiteral("UPDATE pulse SET sdnn_epoch = NULL, sdnn_total = NULL, "
                                        "rmssd_epoch = NULL, rmssd_total = NULL WHERE time = 0;")));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM pulse WHERE sdnn_total IS NULL;")),
                 QStringLiteral("1"));
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(3)));
        QString error, path;
        QVERIFY2(SessionExportFile::exportSession(*db, session, sessions, destination, &error, &path),
                 qPrintable(error));
        const QByteArray bytes = readAll(path);
        // The first pulse record starts at 4 + 6 + 4 + 4 = 18 for a three-letter name, and the
        // pulse count is the 4 bytes before it, at 14.
        const int first = 4 + 2 * 3 + 4 + 4;
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + first - 4), 2);
        // The bits are read as an integer and copied into a float, which avoids an unaligned float
        // access: record fields start at odd offsets such as 35.
        const auto floatAt = [&](int offset) {
            const quint32 bits = qFromLittleEndian<quint32>(bytes.constData() + offset);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        };
        // Time-domain floats from offset 35 of a row: mean RR (2), SDNN (2), RMSSD (2).
        QCOMPARE(floatAt(first + 35), pulse(0).stats.meanRrEpoch);
        // Indices 2 to 5 are the floats at record offsets 43, 47, 51 and 55, the SDNN and RMSSD
        // pairs that were set to NULL.
        for (int i = 2; i < 6; ++i)
            QVERIFY2(std::isnan(floatAt(first + 35 + 4 * i)), qPrintable(QString::number(i)));
        // 39 + 8 = 47 is the total SDNN within a record, and 179 steps over the first record. A
        // stored value in the second row shows that the NaN handling is decided per value and not
        // for the whole export.
        QCOMPARE(floatAt(first + 179 + 39 + 8), pulse(1).stats.sdnnTotal); // the second row keeps its value

        // And back through an import: still not a number.
        int imported = 0;
        QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error, &imported), qPrintable(error));
        QVector<PulseRecord> rows;
        QVERIFY(db->pulseRows(imported, rows));
        QCOMPARE(rows.size(), 2);
        QVERIFY(std::isnan(rows.first().stats.sdnnEpoch));
        QVERIFY(std::isnan(rows.first().stats.rmssdTotal));
        QCOMPARE(rows.at(1).stats.sdnnTotal, pulse(1).stats.sdnnTotal);
    }

    // The target name is taken before the export starts. The hash shows the earlier file was not
    // touched, and the listing shows that no pending file was left beside it.
    void exportNeverReplacesAFile()
    {
        const int session = makeSession(QStringLiteral("Test"), 2);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(3)));
        const QString target = destination + QStringLiteral("/Test_1700000000.bst");
        QVERIFY(writeFileSessionExportFile(target, "earlier export"));
        const QString before = sha256sum(target);
        QString error;
        QVERIFY(!SessionExportFile::exportSession(*db, session, sessions, destination, &error));
        QCOMPARE(error, QStringLiteral("export_exists"));
        QCOMPARE(sha256sum(target), before);
        QCOMPARE(files(destination), QStringList{QStringLiteral("Test_1700000000.bst")});
    }

    // The session row and its pulse rows exist but no chart file does. The first call passes no
    // error pointer, so the refusal must also work for a caller who does not ask for the reason.
    void exportWithoutChartLeavesNothing()
    {
        const int session = makeSession(QStringLiteral("Test"), 2);
        QString error;
        QVERIFY(!SessionExportFile::exportSession(*db, session, sessions, destination));
        QVERIFY(!SessionExportFile::exportSession(*db, session, sessions, destination, &error));
        QCOMPARE(error, QStringLiteral("chart_unreadable"));
        QVERIFY(files(destination).isEmpty());
    }

    // Walks through the refusals with a code of its own for each: id 0, an id with no row, a
    // destination folder that does not exist, and a session whose customer is gone. The chart is
    // written before the last two, so that an unreadable chart cannot be the cause.
    void exportRefusals()
    {
        QString error;
        QVERIFY(!SessionExportFile::exportSession(*db, 0, sessions, destination, &error));
        QCOMPARE(error, QStringLiteral("invalid_session_id"));
        QVERIFY(!SessionExportFile::exportSession(*db, 99, sessions, destination, &error));
        QCOMPARE(error, QStringLiteral("session_missing"));
        const int session = makeSession(QStringLiteral("Test"), 0);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(1)));
        QVERIFY(!SessionExportFile::exportSession(*db, session, sessions,
                                                  destination + QStringLiteral("/missing"), &error));
        QCOMPARE(error, QStringLiteral("destination_unavailable"));
        // Deleting the customer leaves the session's row in place, which is why the expected
        // answer is "customer_missing" and not "session_missing".
        QVERIFY(db->deleteCustomer(db->findCustomerByName(QStringLiteral("Test"))));
        QVERIFY(!SessionExportFile::exportSession(*db, session, sessions, destination, &error));
        QCOMPARE(error, QStringLiteral("customer_missing"));
        QVERIFY(files(destination).isEmpty());
    }

    // The export would take 20 + 5 * 179 + 100 * 26 = 3515 bytes, well past the limit of 1000, so
    // writing fails part-way. The partly written file must be gone afterwards.
    void exportWriteFailureIsReported()
    {
        const int session = makeSession(QStringLiteral("Test"), 5);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(100)));
        QString error;
        {
            // The limit object ends with this block, so it no longer applies when the results are
            // checked.
            WriteSizeLimit limit(1000);
            QVERIFY(!SessionExportFile::exportSession(*db, session, sessions, destination, &error));
        }
        QCOMPARE(error, QStringLiteral("export_write_failed"));
        QVERIFY(files(destination).isEmpty());
    }

    // The file name keeps the low byte of each UTF-16 unit, and a slash or control character in
    // the result becomes an underscore. The replacement has to follow the cut to one byte, or a
    // harmless letter could turn into a separator after the check.
    void customerNameStaysOneFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("parent folders") << QStringLiteral("../../evil") << QStringLiteral(".._.._evil_1700000000.bst");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a_b_1700000000.bst");
        // U+012F has the low byte 0x2F, a slash, so it must become an underscore. In the rows
        // below, U+0100 gives 0x00 and U+E803 gives 0x03, both replaced, while U+0141 gives 0x41
        // and stays as the letter A.
        QTest::newRow("low byte slash") << QString(QChar(0x012F)) + QStringLiteral("x")
                                        << QStringLiteral("_x_1700000000.bst");
        QTest::newRow("low byte nul") << QStringLiteral("a") + QChar(0x0100) + QStringLiteral("b")
                                      << QStringLiteral("a_b_1700000000.bst");
        QTest::newRow("low bytes kept") << QStringLiteral("\u0141ukasz \u00e9") << QStringLiteral("Aukasz \u00e9_1700000000.bst");
        QTest::newRow("dots") << QStringLiteral("..") << QStringLiteral(".._1700000000.bst");
        QTest::newRow("control characters") << QStringLiteral("a\tb\u007f") << QStringLiteral("a_b__1700000000.bst");
        QTest::newRow("low byte control") << QString(QChar(0xE803)) + QStringLiteral("c")
                                          << QStringLiteral("_c_1700000000.bst");
    }

    // Checks the name function by itself, then a whole export with the same name. The file must
    // stand directly in the destination, with nothing extra in the folder above it. The final
    // import shows that the full name inside the file is independent of the changed file name.
    void customerNameStaysOneFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(SessionExportFile::fileName(name, 1700000000), file);
        const int session = makeSession(name, 0);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(1)));
        QString error, path;
        QVERIFY2(SessionExportFile::exportSession(*db, session, sessions, destination, &error, &path),
                 qPrintable(error));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(destination).canonicalFilePath());
        QCOMPARE(files(destination), QStringList{file});
        // Nothing but the database, with its write-ahead log and shared memory while it is open.
        QCOMPARE(files(QFileInfo(destination).absolutePath()),
                 (QStringList{QStringLiteral("Kestrilon.db"), QStringLiteral("Kestrilon.db-shm"),
                              QStringLiteral("Kestrilon.db-wal")}));
        // The export imports again.
        QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error), qPrintable(error));
    }

    // The time is signed, so the minus sign becomes part of the file name.
    void negativeTimeInTheName()
    {
        QCOMPARE(SessionExportFile::fileName(QStringLiteral("A"), -5), QStringLiteral("A_-5.bst"));
    }

    // Each row breaks the layout at another field: a header that ends early, a negative count, or
    // a count larger than the bytes that follow. A field is given enough data after it where the
    // count itself is meant to be the reason for the refusal.
    void malformedImportsCreateNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray name = int32(2) + utf16(QStringLiteral("Zo"));
        const QByteArray record(179, '\0');
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("inside the name count") << QByteArray("\x02\x00", 2);
        QTest::newRow("negative name") << int32(-1) + int32(0) + int32(0) + chartRows(2);
        // Claims 1000 units, 2000 bytes, with 12 bytes behind the count. 1000 is also above the
        // name limit, yet the expected answer is "import_malformed": whether the name fits in the
        // file is decided before its length is judged.
        QTest::newRow("name beyond the file") << int32(1000) + utf16(QStringLiteral("Zo")) + int32(0) + int32(0);
        // Twice 0x7fffffff does not fit in a signed 32-bit integer, so a size check done in that
        // type could wrap round and let the file through. The last row does the same to the pulse
        // count, which is multiplied by 179.
        QTest::newRow("huge name") << int32(0x7fffffff) + int32(0) + int32(0);
        QTest::newRow("ends in the name") << int32(3) + utf16(QStringLiteral("Zo"));
        QTest::newRow("ends in the time") << name + QByteArray("\x01\x02", 2);
        QTest::newRow("no pulse count") << name + int32(0);
        QTest::newRow("negative pulses") << name + int32(0) + int32(-2) + record;
        // Three records need 537 bytes and two supply 358. With no chart rows behind them, the
        // shortfall cannot be hidden by other data.
        QTest::newRow("pulses beyond the file") << name + int32(0) + int32(3) + record + record;
        QTest::newRow("huge pulses") << name + int32(0) + int32(0x7fffffff) + record;
    }

    // Compares full database dumps from before and after, so that a customer, a session or a
    // changed id counter would show, and then checks that no chart or pending file was created.
    void malformedImportsCreateNothing()
    {
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath(QStringLiteral("malformed-%1.bst").arg(qHash(bytes)));
        QVERIFY(writeFileSessionExportFile(path, bytes));
        const QString before = cliDump(dbPath);
        QString error;
        QVERIFY(!SessionExportFile::importSession(*db, sessions, path, &error));
        QCOMPARE(error, QStringLiteral("import_malformed"));
        QCOMPARE(cliDump(dbPath), before);
        QVERIFY(files(sessions).isEmpty());
    }

    // The importSessionFile form returns only success or failure, and it has to refuse the same
    // path as the form that reports a reason.
    void missingImportFile()
    {
        QString error;
        QVERIFY(!SessionExportFile::importSession(*db, sessions, dir.filePath(QStringLiteral("none.bst")), &error));
        QCOMPARE(error, QStringLiteral("import_unreadable"));
        QVERIFY(!SessionExportFile::importSessionFile(*db, sessions, dir.filePath(QStringLiteral("none.bst"))));
    }

    // Opening a FIFO for reading normally blocks until a writer appears, which would hang the
    // program on a chosen file. The import runs under a time bound, must refuse, and must leave
    // the FIFO itself in place.
    void fifoImportRefusedAtOnce()
    {
        const QString path = dir.filePath(QStringLiteral("pipe_1700000000.bst"));
        QVERIFY(FifoCall::make(path));
        const QString before = cliDump(dbPath);
        // Starts as true so that a call which never assigns its result cannot pass for a refusal.
        bool imported = true;
        QString error;
        QVERIFY(FifoCall::returnsWithin(path, [&] {
            imported = SessionExportFile::importSession(*db, sessions, path, &error);
        }));
        QVERIFY(!imported);
        QCOMPARE(error, QStringLiteral("import_unreadable"));
        QCOMPARE(cliDump(dbPath), before);
        QVERIFY(files(sessions).isEmpty());
        QVERIFY(QFileInfo(path).exists());
    }

    // Two customers may share a name, and an import goes to the one findCustomerByName returns.
    // The file's name has five units, "Ann", a NUL and "x"; reading stops at the NUL, so it
    // matches "Ann" and no third customer is added.
    void importUsesTheFirstCustomerOfThatName()
    {
        QVERIFY(db->insertCustomer(QStringLiteral("Ann"), QString()));
        QVERIFY(db->insertCustomer(QStringLiteral("Ann"), QStringLiteral("second")));
        const int first = db->findCustomerByName(QStringLiteral("Ann"));
        const QString path = dir.filePath(QStringLiteral("ann.bst"));
        // Units after a NUL in the stored name are not part of the name.
        QVERIFY(writeFileSessionExportFile(path, int32(5) + utf16(QStringLiteral("Ann")) + QByteArray(2, '\0')
                                    + utf16(QStringLiteral("x")) + int32(123) + int32(0)
                                    + chartRows(4, 5)));
        const QString customersBefore = sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM customer;"));
        int imported = 0;
        QString error;
        QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error, &imported), qPrintable(error));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM customer;")), customersBefore);
        int customer = 0, time = 0;
        QVERIFY(db->session(imported, customer, time));
        QCOMPARE(customer, first);
        // The time 123 in the file must not become the session's time, in line with the round
        // trip, where an import is dated at the moment it is made.
        QVERIFY(time != 123);
        QCOMPARE(readAll(sessions + QString::number(imported)), chartRows(4)); // partial row dropped
        QVector<PulseRecord> rows;
        QVERIFY(db->pulseRows(imported, rows));
        QVERIFY(rows.isEmpty());
    }

    // An import is not recognised as a repeat: the same bytes give a second session and a second
    // chart. The customer is matched by name, so it is created once.
    void importingTwiceMakesTwoSessions()
    {
        const QString path = dir.filePath(QStringLiteral("twice.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("B")) + int32(7) + int32(0) + chartRows(2)));
        int a = 0, b = 0;
        QString error;
        QVERIFY(SessionExportFile::importSession(*db, sessions, path, &error, &a));
        QVERIFY(SessionExportFile::importSession(*db, sessions, path, &error, &b));
        QVERIFY(a != b);
        QCOMPARE(files(sessions), (QStringList{QString::number(a), QString::number(b)}));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT COUNT(*) FROM customer WHERE name='B';")),
                 QStringLiteral("1"));
    }

    // An imported session is analysed like a recorded one: the import stores its chart's rows as
    // the session's raw packets; a refused import stores none.
    void importStoresRawPackets()
    {
        // The expected values follow from chartRows(). The columns bvp, gsr and pressure are words
        // 0, 1 and 6 of a row and key is byte 24, while the time column is the row's index. For
        // row 39 that gives 39 * 13 = 507, then 508 and 513, and the key 65 because 39 is
        // divisible by 3.
        const QString path = dir.filePath(QStringLiteral("rows.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("E")) + int32(7) + int32(0) + chartRows(40)));
        QVERIFY(SessionExportFile::importSessionFile(*db, sessions, path));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT sessionID, count(*), min(time), max(time) FROM rawpacket "
                                                  "GROUP BY sessionID;")),
                 QStringLiteral("1|40|0|39"));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT bvp, gsr, pressure, key FROM rawpacket WHERE time IN (0, 1, 39) "
                                                  "ORDER BY time;")),
                 QStringLiteral("0|1|6|65\n13|14|19|0\n507|508|513|65"));

        // A second import of the same file is a second session with rows of its own.
        QVERIFY(SessionExportFile::importSessionFile(*db, sessions, path));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT sessionID, count(*) FROM rawpacket GROUP BY sessionID;")),
                 QStringLiteral("1|40\n2|40"));

        // Refused (a name past the limit): no session, no rows.
        const QString refused = dir.filePath(QStringLiteral("refused.bst"));
        // The file is well formed and holds all 300 units, so the name's length is the sole reason
        // to refuse it. The counts must stay at 80 packets and 2 sessions.
        QVERIFY(writeFileSessionExportFile(refused, int32(300) + utf16(QString(300, QLatin1Char('E'))) + int32(7)
                                                    + int32(0) + chartRows(40)));
        QVERIFY(!SessionExportFile::importSessionFile(*db, sessions, refused));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM rawpacket;")), QStringLiteral("80"));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM sessions;")), QStringLiteral("2"));
    }

    // A chart under the id the table would give next (the database restored from an older backup,
    // or a file put there): the import takes an id past it, every time, and never touches it.
    void importNeverReplacesAChartFile()
    {
        // The session made here gets the last id in the table, so the two files below stand under
        // the next two ids. The import has to step over both and take existing + 3; the second
        // import continues at existing + 4.
        const int existing = makeSession(QStringLiteral("C"), 0);
        const QString next = sessions + QString::number(existing + 1);
        QVERIFY(writeFileSessionExportFile(next, "someone's recording"));
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(existing + 2), "a later recording"));
        const QString path = dir.filePath(QStringLiteral("c.bst"));
        // The pulse count 1 is followed by one default record of 179 bytes; the count and the
        // number of records have to agree or the chart rows would be read from the wrong offset.
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("D")) + int32(7) + int32(1)
                                    + PulseRecord().toBytes() + chartRows(2)));
        QString error;
        int first = 0, second = 0;
        QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error, &first), qPrintable(error));
        QCOMPARE(first, existing + 3);
        QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error, &second), qPrintable(error));
        QCOMPARE(second, existing + 4);
        QCOMPARE(readAll(next), QByteArray("someone's recording"));
        QCOMPARE(readAll(sessions + QString::number(existing + 2)), QByteArray("a later recording"));
        QCOMPARE(readAll(sessions + QString::number(first)), chartRows(2));
    }

    // Sessions 1 to 3 recorded, then the database restored to a backup made after session 1: the
    // charts 2 and 3 stay in the folder, the table and its counter know only session 1.
    void importAfterARestoredDatabase()
    {
        for (int i = 1; i <= 3; ++i) {
            const int id = makeSession(QStringLiteral("R%1").arg(i), 1);
            QCOMPARE(id, i);
            QVERIFY(writeFileSessionExportFile(sessions + QString::number(id), "recording " + QByteArray::number(id)));
        }
        {
            RawConnection raw(dbPath);
            QVERIFY(raw.exec(QStringLiteral("DELETE FROM pulse WHERE sessionID > 1")));
            QVERIFY(raw.exec(QStringLiteral("DELETE FROM sessions WHERE id > 1")));
            // SQLite keeps the highest id ever given in sqlite_sequence. Without setting it back,
            // the table would go on from 3 by itself and the charts 2 and 3 would never be in the
            // way.
            QVERIFY(raw.exec(QStringLiteral("UPDATE sqlite_sequence SET seq = 1 WHERE name = 'sessions'")));
        }
        const QString path = dir.filePath(QStringLiteral("r.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("R")) + int32(7) + int32(0)
                                    + chartRows(3)));
        // The first import must skip the charts 2 and 3 and take 4. The second shows that the
        // counter has moved along with it, giving 5.
        for (int expected = 4; expected <= 5; ++expected) {
            QString error;
            int id = 0;
            QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error, &id), qPrintable(error));
            QCOMPARE(id, expected);
        }
        for (int id = 1; id <= 3; ++id)
            QCOMPARE(readAll(sessions + QString::number(id)), "recording " + QByteArray::number(id));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT group_concat(id) FROM sessions;")), QStringLiteral("1,4,5"));
        // Sessions made afterwards by a recording follow the table's counter, past the imports.
        QCOMPARE(db->insertSession(1), 6);
    }

    // A power cut (kill -9) at fixed points of an import: no chart stands under the id of a row
    // that was never committed, and importing the same file again succeeds.
    void killedImportLeavesNoChartUnderAnId_data()
    {
        // A row names a file operation and which occurrence of it is cut off. The first three fall
        // before the commit, the fourth after the commit but before the chart has its final name,
        // and the last two once it has that name.
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("occurrence");
        QTest::newRow("first chart write") << int(NewFile::Operation::Write) << 1;
        QTest::newRow("mid-copy") << int(NewFile::Operation::Write) << 2;
        QTest::newRow("chart synced") << int(NewFile::Operation::SyncFile) << 1;
        QTest::newRow("committed, before the chart takes its name") << int(NewFile::Operation::Rename) << 1;
        QTest::newRow("chart named, pending name not yet removed") << int(NewFile::Operation::SyncFolder) << 1;
        QTest::newRow("chart named, removing the pending name") << int(NewFile::Operation::Remove) << 1;
    }

    // Kills an import at the given point, checks what is on disk, runs the start-up step and then
    // imports the same file again. What the step should report follows from the point of the kill:
    // an import that already has its chart needs no finishing, the others give one result,
    // published if the session's row was committed.
    void killedImportLeavesNoChartUnderAnId()
    {
        QFETCH(int, operation);
        QFETCH(int, occurrence);
        const QString path = dir.filePath(QStringLiteral("killed.bst"));
        // 12293 rows are 319618 bytes. The chart has to be large enough for the copy to take more
        // than one write, or the "mid-copy" row would never reach its second write.
        const QByteArray rows = chartRows(3 * 4096 + 5);
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("K")) + int32(7) + int32(1)
                                    + PulseRecord().toBytes() + rows));
        // The test's connection is closed before the import that gets killed, which opens one of
        // its own on the same file. Reopening afterwards is what a new start of the program does,
        // and SQLite recovers the log at that point.
        db.reset();
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation, occurrence);
                     ClassicDatabase own(dbPath);
                     SessionExportFile::importSession(own, sessions, path);
                 }),
                 "the import was not cut off");
        db.reset(new ClassicDatabase(dbPath));
        QVERIFY(db->isOpen());

        // Names made of digits alone are charts under a session id; pending files start with a dot
        // and are skipped here. For each chart there must be a committed row.
        const QRegularExpression id(QStringLiteral("^[0-9]+$"));
        for (const QString &name : files(sessions)) {
            if (!id.match(name).hasMatch())
                continue;
            QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT COUNT(*) FROM sessions WHERE id=%1;").arg(name)),
                     QStringLiteral("1"));
        }

        // The next start finishes what the kill left: a committed import gets its chart, an
        // uncommitted one leaves nothing, so the next session cannot be handed its chart.
        const QString committed = sqliteCli(dbPath, QStringLiteral("SELECT group_concat(id) FROM sessions;"));
        const bool named = operation == int(NewFile::Operation::SyncFolder) || operation == int(NewFile::Operation::Remove);
        const auto finished = SessionExportFile::finishInterruptedImports(*db, sessions);
        QCOMPARE(finished.size(), named ? 0 : 1);
        if (!named)
            QCOMPARE(finished.first().published, !committed.isEmpty());
        // No examinee data stays under a hidden name.
        QCOMPARE(QDir(sessions).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden), QStringList());
        if (!committed.isEmpty()) {
            if (!named)
                QCOMPARE(QString::number(finished.first().sessionId), committed);
            QCOMPARE(sha256sum(sessions + committed),
                     QString::fromLatin1(QCryptographicHash::hash(rows, QCryptographicHash::Sha256).toHex()));
        }
        // A second run must find nothing to do; otherwise an import would be reported again at
        // each start.
        QVERIFY(SessionExportFile::finishInterruptedImports(*db, sessions).isEmpty());
        int imported = 0;
        QString error;
        QVERIFY2(SessionExportFile::importSession(*db, sessions, path, &error, &imported), qPrintable(error));
        QCOMPARE(sha256sum(sessions + QString::number(imported)),
                 QString::fromLatin1(QCryptographicHash::hash(rows, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT COUNT(*) FROM pulse WHERE sessionID=%1;").arg(imported)),
                 QStringLiteral("1"));
    }

    // The chart cannot take its session's name after the commit: the committed rows go again and
    // nothing of the import is left.
    void chartThatCannotTakeItsNameTakesTheRowsBack_data()
    {
        // The error code of the failed rename decides the reason given: EEXIST is reported as
        // "chart_exists", another failure such as EIO as "chart_write_failed".
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("name taken") << EEXIST << QStringLiteral("chart_exists");
        QTest::newRow("disk failure") << EIO << QStringLiteral("chart_write_failed");
    }

    void chartThatCannotTakeItsNameTakesTheRowsBack()
    {
        QFETCH(int, code);
        QFETCH(QString, error);
        // An earlier session makes sure that taking the import's rows back does not remove others
        // with them.
        makeSession(QStringLiteral("Earlier"), 1);
        const QString path = dir.filePath(QStringLiteral("unpublished.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("U")) + int32(7) + int32(1)
                                    + PulseRecord().toBytes() + chartRows(4)));
        // Row ids are never handed out twice, so only the id counter may differ.
        const auto rowsOnly = [this] {
            QStringList lines = cliDump(dbPath).split(QLatin1Char('\n'));
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const QString &line) { return line.contains(QLatin1String("sqlite_sequence")); }),
                        lines.end());
            return lines;
        };
        const QStringList before = rowsOnly();
        // Guards the comparison below: if the dump came back empty because the tool failed, two
        // empty lists would compare as equal.
        QVERIFY(before.size() > 5);
        const QStringList filesBefore = files(sessions);
        // Fails the rename step and lets the other operations through by returning 0 for them. The
        // rename comes after the commit, so the rows are already durable and have to be deleted
        // again, not rolled back.
        NewFile::setFaultForTesting([code](NewFile::Operation op, const QByteArray &) {
            return op == NewFile::Operation::Rename ? code : 0;
        });
        QString got;
        const bool imported = SessionExportFile::importSession(*db, sessions, path, &got);
        // The hook applies to the whole process, so it is removed before the first check. A
        // failing check returns at once and would otherwise leave later tests with broken renames.
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!imported);
        QCOMPARE(got, error);
        QCOMPARE(rowsOnly(), before);
        QCOMPARE(files(sessions), filesBefore);
    }

    // COMMIT answers an error; the rows decide the chart's fate. When they are durable the chart
    // is kept under the session's id (a rollback journal removed before its folder sync failed);
    // under the write-ahead log the live database runs with, a commit whose log sync failed leaves
    // no rows, and the chart goes with them.
    void failedCommitDecidesByTheRows_data()
    {
        // Both faults are expected to end the same way, with no rows left. Whether the frames
        // reached the disk makes no difference, because the engine was told that the sync failed.
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("durable");
        QTest::newRow("log not synced") << int(JournalFault::LogNotSynced) << false;
        QTest::newRow("log synced, the sync answered a failure") << int(JournalFault::LogSyncedThenFailed) << false;
    }

    // Closes the database, installs the faulty layer and reopens, in that order, because the layer
    // is chosen at opening. The fault is armed just for the import. What counts is then read
    // through a new connection after the start-up step has run, as it would be after a restart.
    void failedCommitDecidesByTheRows()
    {
        QFETCH(int, fault);
        QFETCH(bool, durable);
        makeSession(QStringLiteral("Earlier"), 1);
        const QString path = dir.filePath(QStringLiteral("commit.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("F")) + int32(7) + int32(1)
                                    + PulseRecord().toBytes() + chartRows(5)));
        db.reset();
        FaultyJournalLayer layer;
        db.reset(new ClassicDatabase(dbPath));
        QVERIFY(db->isOpen());
        QString error;
        int id = 0;
        g_journalFault = JournalFault(fault);
        const bool imported = SessionExportFile::importSession(*db, sessions, path, &error, &id);
        g_journalFault = JournalFault::None;
        db.reset(new ClassicDatabase(dbPath));
        QVERIFY(db->isOpen());
        SessionExportFile::finishInterruptedImports(*db, sessions);
        const QString sessionsLeft = sqliteCli(dbPath, QStringLiteral("SELECT group_concat(id) FROM sessions;"));
        const QStringList charts = files(sessions);
        if (durable) {
            QVERIFY2(imported, qPrintable(error));
            QCOMPARE(id, 2);
            QCOMPARE(sessionsLeft, QStringLiteral("1,2"));
            QCOMPARE(charts, QStringList{QStringLiteral("2")});
            QCOMPARE(readAll(sessions + QStringLiteral("2")), chartRows(5));
            QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=2;")),
                     QStringLiteral("1"));
        } else {
            QVERIFY(!imported);
            QCOMPARE(error, QStringLiteral("commit_failed"));
            QCOMPARE(sessionsLeft, QStringLiteral("1"));
            QCOMPARE(charts, QStringList());
        }
        QVERIFY(cliIntegrityOk(dbPath));
    }

    // Another process exchanges session 1's chart with an abandoned import's pending chart while
    // the start-up step looks the pending id up: the step removes nothing it did not check, and
    // session 1's recording survives.
    void startupStepNeverRemovesASwappedInChart()
    {
        // Session 1 exists in the table and id 2 does not, so the pending name ".import-2-..."
        // belongs to an import that was never committed and is a candidate for removal.
        const int session = makeSession(QStringLiteral("Kept"), 0);
        QCOMPARE(session, 1);
        const QString chart = sessions + QStringLiteral("1");
        const QString pending = sessions + QStringLiteral(".import-2-") + QString(32, QLatin1Char('a'));
        QVERIFY(writeFileSessionExportFile(chart, chartRows(7)));
        QVERIFY(writeFileSessionExportFile(pending, chartRows(2)));
        // The descriptor stays tied to the recording itself whatever its name becomes. A link
        // count of 1 later proves that the file was neither deleted (0) nor left with a second
        // name (2).
        const int held = ::open(QFile::encodeName(chart).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        SwapAtLookup swap{QFile::encodeName(chart), QFile::encodeName(pending)};
        sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, swapAtLookup, &swap);
        const auto finished = SessionExportFile::finishInterruptedImports(*db, sessions);
        // The trace holds a pointer to the local 'swap', while the connection lives on until
        // cleanup(), so it must be detached before this function returns.
        sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
        QVERIFY(swap.done);
        struct stat st {};
        QVERIFY(::fstat(held, &st) == 0);
        ::close(held);
        QCOMPARE(int(st.st_nlink), 1);
        QVERIFY(finished.isEmpty());
        // Both files are still there, each under the other's name, nothing under a removal name.
        QCOMPARE(readAll(pending), chartRows(7));
        QCOMPARE(readAll(chart), chartRows(2));
        QCOMPARE(files(sessions), (QStringList{QStringLiteral(".import-2-") + QString(32, QLatin1Char('a')),
                                               QStringLiteral("1")}));
    }

    // A kill between the move aside and the removal leaves a removal name, in either form this
    // program makes: the next start takes it out of the sessions folder. A second name of a chart
    // goes, the chart stays; a file that is nobody's chart is kept in the quarantine folder, never
    // deleted; a chart the database names stays under whatever name it has.
    void leftRemovalsGoAtTheNextStart_data()
    {
        // "left" is the removal name to be found at the start, and "kind" says what it leads to: a
        // hard link to chart 1, a file with no other name, or chart 1's own rows while another
        // file stands under "1".
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("kind"); // "second name", "sole", "chart"
        const QString hex(32, QLatin1Char('b'));
        QTest::newRow("platform form, second name of chart 1") << ".removing-" + hex << "second name";
        QTest::newRow("platform form, sole name") << ".removing-" + hex << "sole";
        QTest::newRow("inode form, second name of chart 1") << ".removing-12-" + hex << "second name";
        QTest::newRow("inode form, sole name") << ".removing-12-" + hex << "sole";
        QTest::newRow("chart 1 itself under a removal name") << ".removing-" + hex << "chart";
    }

    // Sets up the chosen situation, runs the start-up step and checks both the sessions folder and
    // the quarantine. Handling a removal name does not count as finishing an import, so the
    // returned list is empty in all the rows.
    void leftRemovalsGoAtTheNextStart()
    {
        QFETCH(QString, left);
        QFETCH(QString, kind);
        QCOMPARE(makeSession(QStringLiteral("Kept"), 0), 1);
        const QString chart = sessions + QStringLiteral("1");
        const QString leftPath = sessions + left;
        if (kind == "chart") {
            // Chart 1 sits under the removal name; what stands under "1" is another file.
            QVERIFY(writeFileSessionExportFile(leftPath, chartRows(7)));
            QVERIFY(writeFileSessionExportFile(chart, chartRows(2)));
        } else {
            QVERIFY(writeFileSessionExportFile(chart, chartRows(7)));
            // A hard link gives one file two names. Removing the extra name loses no data, which
            // is what sets this case apart from a file whose sole name is the removal name.
            if (kind == "second name")
                QCOMPARE(::link(QFile::encodeName(chart).constData(), QFile::encodeName(leftPath).constData()), 0);
            else
                QVERIFY(writeFileSessionExportFile(leftPath, chartRows(3)));
        }
        QVERIFY(SessionExportFile::finishInterruptedImports(*db, sessions).isEmpty());
        const QString quarantine = sessions + QStringLiteral("quarantine/");
        QStringList expected{QStringLiteral("1")};
        QCOMPARE(files(sessions), expected);
        if (kind == "chart") {
            // Neither file is lost: chart 1's rows are kept in the quarantine.
            QCOMPARE(readAll(chart), chartRows(2));
            // A quarantined file drops the leading dot of its old name, hence mid(1), so it is no
            // longer hidden.
            QCOMPARE(files(quarantine), QStringList{left.mid(1)});
            QCOMPARE(readAll(quarantine + left.mid(1)), chartRows(7));
            return;
        }
        QCOMPARE(readAll(chart), chartRows(7));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(chart).constData(), &st) == 0);
        // With the second name gone, a link count of 1 shows that the chart itself was not the
        // name that was removed.
        QCOMPARE(int(st.st_nlink), 1);
        if (kind == "second name") {
            QVERIFY(files(quarantine).isEmpty());
        } else {
            QCOMPARE(files(quarantine), QStringList{left.mid(1)});
            QCOMPARE(readAll(quarantine + left.mid(1)), chartRows(3));
            QFileInfo info(quarantine);
            QCOMPARE(int(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)), 0);
        }
        // Nothing is left for a second start.
        QVERIFY(SessionExportFile::finishInterruptedImports(*db, sessions).isEmpty());
        QCOMPARE(files(sessions), expected);
    }

    // The names were exchanged before the step looked: chart 1's rows stand under an abandoned
    // import's pending name and the import's rows under "1". A name alone cannot tell them apart,
    // so nothing is deleted: the pending entry leaves the sessions folder for the quarantine.
    void pendingNameHoldingAChartIsNeverDeleted()
    {
        QCOMPARE(makeSession(QStringLiteral("Kept"), 0), 1);
        const QString pendingName = QStringLiteral(".import-2-") + QString(32, QLatin1Char('a'));
        QVERIFY(writeFileSessionExportFile(sessions + pendingName, chartRows(7)));
        QVERIFY(writeFileSessionExportFile(sessions + QStringLiteral("1"), chartRows(2)));
        const auto finished = SessionExportFile::finishInterruptedImports(*db, sessions);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished.first().published);
        QCOMPARE(files(sessions), QStringList{QStringLiteral("1")});
        QCOMPARE(readAll(sessions + QStringLiteral("1")), chartRows(2));
        QCOMPARE(files(sessions + QStringLiteral("quarantine")), QStringList{pendingName.mid(1)});
        QCOMPARE(readAll(sessions + QStringLiteral("quarantine/") + pendingName.mid(1)), chartRows(7));
    }


    // Start-up keeps data only in a quarantine folder of this account that nobody else can write.
    // Any other folder under that name (made beforehand by someone else, opened to all, or a link
    // to a folder elsewhere) is not used: the uncommitted import's chart stays under its pending
    // name, and nothing goes into that folder.
    void quarantineMustBeTheUsersOwn_data()
    {
        // "used" says whether start-up may put data into the folder as it was found. The link row
        // points at a folder that would pass by itself, so the link is the one reason to refuse
        // it.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("used");
        QTest::newRow("own, 0700") << "own 0700" << true;
        QTest::newRow("own, 0777") << "own 0777" << false;
        QTest::newRow("own, group-writable 0770") << "own 0770" << false;
        QTest::newRow("another owner, 0700") << "other owner" << false;
        QTest::newRow("a link to an own 0700 folder") << "link" << false;
        QTest::newRow("a plain file") << "file" << false;
    }

    void quarantineMustBeTheUsersOwn()
    {
        QFETCH(QString, setup);
        QFETCH(bool, used);
        const QString quarantine = sessions + QStringLiteral("quarantine");
        const QByteArray native = QFile::encodeName(quarantine);
        QString elsewhere;
        if (setup == QLatin1String("link")) {
            elsewhere = QFileInfo(sessions).dir().absolutePath() + QStringLiteral("/elsewhere");
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), native.constData()), 0);
        } else if (setup == QLatin1String("file")) {
            QVERIFY(writeFileSessionExportFile(quarantine, "not a folder"));
        } else {
            // mkdir applies the process's umask, which would turn 0777 into something like 0755,
            // so the exact mode is set by chmod afterwards.
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            const mode_t mode = setup == QLatin1String("own 0777") ? 0777 : setup == QLatin1String("own 0770") ? 0770 : 0700;
            QCOMPARE(::chmod(native.constData(), mode), 0);
            // Ownership is changed last and the mode stays 0700, so the owner is the one thing
            // that differs from the accepted folder.
            if (setup == QLatin1String("other owner")) {
                if (::geteuid() != 0)
                    QSKIP("only root can give a folder to another account; run as root to try this row");
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0); // nobody
            }
        }
        const QString pendingName = QStringLiteral(".import-2-") + QString(32, QLatin1Char('a'));
        QVERIFY(writeFileSessionExportFile(sessions + pendingName, chartRows(7)));

        const auto finished = SessionExportFile::finishInterruptedImports(*db, sessions);
        if (used) {
            QCOMPARE(finished.size(), 1);
            QCOMPARE(files(sessions), QStringList());
            QCOMPARE(files(quarantine), QStringList{pendingName.mid(1)});
            QCOMPARE(readAll(quarantine + QLatin1Char('/') + pendingName.mid(1)), chartRows(7));
            return;
        }
        // A refused folder means the import is not finished: it is left out of the result and its
        // chart stays under the pending name, where a later start can find it.
        QVERIFY(finished.isEmpty());
        const QStringList left = QDir(sessions).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        QVERIFY2(left.contains(pendingName), qPrintable(left.join(QLatin1Char(' '))));
        QCOMPARE(readAll(sessions + pendingName), chartRows(7));
        if (setup == QLatin1String("link")) {
            QVERIFY(QFileInfo(quarantine).isSymLink());
            // Checked at the link's target, because a file moved through the link would end up
            // there.
            QCOMPARE(files(elsewhere), QStringList());
        } else if (setup != QLatin1String("file")) {
            QCOMPARE(files(quarantine), QStringList());
        }
        // A later start with the folder made right finishes it.
        if (setup == QLatin1String("link") || setup == QLatin1String("file"))
            QVERIFY(QFile::remove(quarantine));
        else
            QVERIFY(QDir(quarantine).removeRecursively());
        QCOMPARE(SessionExportFile::finishInterruptedImports(*db, sessions).size(), 1);
        QCOMPARE(readAll(quarantine + QLatin1Char('/') + pendingName.mid(1)), chartRows(7));
    }
    // A committed import's pending name that leads to another session's chart is never published
    // under the import's id.
    void pendingNameHoldingAChartIsNotPublished()
    {
        QCOMPARE(makeSession(QStringLiteral("Kept"), 0), 1);
        QCOMPARE(makeSession(QStringLiteral("Imported"), 0), 2);
        const QString chart = sessions + QStringLiteral("1");
        const QString pending = sessions + QStringLiteral(".import-2-") + QString(32, QLatin1Char('a'));
        QVERIFY(writeFileSessionExportFile(chart, chartRows(7)));
        QCOMPARE(::link(QFile::encodeName(chart).constData(), QFile::encodeName(pending).constData()), 0);
        QVERIFY(SessionExportFile::finishInterruptedImports(*db, sessions).isEmpty());
        QVERIFY(!QFileInfo::exists(sessions + QStringLiteral("2")));
        QCOMPARE(readAll(chart), chartRows(7));
    }

    // Another process exchanges chart 1 with an abandoned import's pending name in a loop while
    // the program starts, 20 times: chart 1's rows are never lost; they stand under a name in the
    // sessions folder or in its quarantine, and so do the import's.
    void chartSurvivesANameExchangerAtEveryStart()
    {
        QCOMPARE(makeSession(QStringLiteral("Kept"), 0), 1);
        const QString chart = sessions + QStringLiteral("1");
        const QString pending = sessions + QStringLiteral(".import-2-") + QString(32, QLatin1Char('a'));
        const QString quarantine = sessions + QStringLiteral("quarantine/");
        // The contents have different lengths, 182 and 52 bytes, so a file can be recognised by
        // its bytes whichever name it ends up under.
        const QByteArray chartBytes = chartRows(7), importBytes = chartRows(2);
        for (int run = 0; run < 20; ++run) {
            // Clears what the last run left, including quarantined files, which would otherwise be
            // counted again.
            QDir(quarantine).removeRecursively();
            QFile::remove(chart);
            QFile::remove(pending);
            QVERIFY(writeFileSessionExportFile(chart, chartBytes));
            QVERIFY(writeFileSessionExportFile(pending, importBytes));
            NameExchanger exchanger(chart, pending);
            QVERIFY(exchanger.started());
            ClassicDatabase started(dbPath);
            QVERIFY(started.isOpen());
            SessionExportFile::finishInterruptedImports(started, sessions);
            // The exchanger has to be stopped before the folders are read; with names still
            // moving, a file could be counted twice or not at all.
            QVERIFY(exchanger.stop());
            int chartsFound = 0, importsFound = 0;
            for (const QString &folder : {sessions, quarantine}) {
                for (const QString &name : files(folder)) {
                    const QByteArray bytes = readAll(folder + name);
                    chartsFound += bytes == chartBytes;
                    importsFound += bytes == importBytes;
                    // A removal name must not outlast the step, even when an exchange got in its
                    // way.
                    QVERIFY2(!name.startsWith(QLatin1String(".removing-")), qPrintable(name));
                }
            }
            QVERIFY2(chartsFound == 1, qPrintable(QStringLiteral("run %1: chart 1 found %2 times").arg(run).arg(chartsFound)));
            QCOMPARE(importsFound, 1);
        }
    }

    // A customer's name is bounded on import, and refused before it is read; the limit itself passes.
    void longNamesAreRefusedOnImport_data()
    {
        QTest::addColumn<int>("units");
        QTest::addColumn<bool>("accepted");
        // The rows at the limit and one past it fix the boundary exactly. The largest row is a
        // file of about 4 MB that does contain the whole name, so it is refused for its length and
        // not as malformed.
        QTest::newRow("at the limit") << SessionExportFile::nameUnitLimit << true;
        QTest::newRow("one past") << SessionExportFile::nameUnitLimit + 1 << false;
        QTest::newRow("300 characters") << 300 << false;
        QTest::newRow("two million characters") << 2000000 << false;
    }

    // An accepted name is stored whole, as its length in the table shows. A refused one must leave
    // the database dump and the sessions folder as they were.
    void longNamesAreRefusedOnImport()
    {
        QFETCH(int, units);
        QFETCH(bool, accepted);
        const QString path = dir.filePath(QStringLiteral("long-%1.bst").arg(units));
        QVERIFY(writeFileSessionExportFile(path, int32(units) + utf16(QString(units, QLatin1Char('L'))) + int32(7)
                                    + int32(0) + chartRows(2)));
        const QString before = cliDump(dbPath);
        QString error;
        int id = 0;
        const bool imported = SessionExportFile::importSession(*db, sessions, path, &error, &id);
        QCOMPARE(imported, accepted);
        if (accepted) {
            // SQLite's length() counts characters; for this ASCII name that equals the number of
            // UTF-16 units.
            QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT length(name) FROM customer;")), QString::number(units));
            return;
        }
        QCOMPARE(error, QStringLiteral("name_too_long"));
        QCOMPARE(cliDump(dbPath), before);
        QVERIFY(files(sessions).isEmpty());
    }

    // A killed export leaves its pending file in the chosen folder: the next export into that
    // folder takes it away; a pending file another export still writes, and other names, stay.
    void killedExportsPendingFileGoesAtTheNextExport()
    {
        const int session = makeSession(QStringLiteral("Dana"), 2);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(4)));
        const QString hex(32, QLatin1Char('a'));
        const QString left = QStringLiteral("Other_1700000000.bst.") + hex + QStringLiteral(".part");
        const QString removal = QStringLiteral(".removing-") + QString(32, QLatin1Char('b'));
        const QStringList kept{QStringLiteral("Other_1700000000.bst.") + hex + QStringLiteral(".partial"),
                               QStringLiteral("notes.part"), QStringLiteral("Dana_1.bst")};
        for (const QString &name : kept + QStringList{left, removal})
            QVERIFY(writeFileSessionExportFile(destination + QLatin1Char('/') + name, "examinee rows"));
        NewFile::Status status;
        const QString liveName = QStringLiteral("Live_1700000000.bst.") + QString(32, QLatin1Char('c')) + QStringLiteral(".part");
        // Held open until the end of the test, this stands for an export still in progress. Its
        // name has the same form as the abandoned one, so being in use is all that protects it.
        NewFile live = NewFile::create(destination + QLatin1Char('/') + liveName, 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        // Killed at its first write, a real export leaves its own pending file.
        QVERIFY(diedKilled([&] {
            killAtNewFileStep(int(NewFile::Operation::Write));
            ClassicDatabase own(dbPath);
            SessionExportFile::exportSession(own, session, sessions, destination);
        }));
        const QStringList afterKill = files(destination);
        // Makes sure the kill really left a pending file; without one, the clean folder checked
        // below would prove nothing.
        QVERIFY(std::any_of(afterKill.begin(), afterKill.end(), [](const QString &name) {
            return name.startsWith(QLatin1String("Dana_1700000000.bst.")) && name.endsWith(QLatin1String(".part"));
        }));
        QString error, path;
        QVERIFY2(SessionExportFile::exportSession(*db, session, sessions, destination, &error, &path), qPrintable(error));
        QStringList expected = kept + QStringList{liveName, QStringLiteral("Dana_1700000000.bst")};
        expected.sort();
        QCOMPARE(files(destination), expected);
        // Given up only after the listing was compared, because the pending file is protected only
        // while it is being held.
        live.discard();
    }

    // Every name the program stores comes back through its own export; a longer one is never stored.
    void everyStorableNameComesBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("storable");
        QTest::newRow("255 ASCII") << QString(ClassicDatabase::customerNameLimit, QLatin1Char('n')) << true;
        QTest::newRow("255 Hebrew") << QString(ClassicDatabase::customerNameLimit, QChar(0x05E9)) << true;
        // The limit counts UTF-16 units: 253 letters and one character outside the basic plane,
        // which takes two units, come to 255.
        QTest::newRow("253 and a surrogate pair")
            << QString(ClassicDatabase::customerNameLimit - 2, QLatin1Char('s')) + QString::fromUcs4(U"\U0001F600")
            << true;
        QTest::newRow("256 ASCII") << QString(ClassicDatabase::customerNameLimit + 1, QLatin1Char('n')) << false;
        QTest::newRow("300 ASCII") << QString(300, QLatin1Char('n')) << false;
    }

    // Tries the name both for a new customer and as a change to an existing one, so the limit must
    // hold on both ways in. A storable name then goes through an export and an import into an
    // empty database and must come back unchanged.
    void everyStorableNameComesBack()
    {
        QFETCH(QString, name);
        QFETCH(bool, storable);
        QCOMPARE(db->insertCustomer(name, QString()), storable);
        QVERIFY(db->insertCustomer(QStringLiteral("Short"), QString()));
        QVERIFY(db->updateCustomer(2, name, QString()) == storable);
        if (!storable) {
            // The refused name must not have been stored in a shortened form either: "Short" is
            // the one name in the table.
            QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT group_concat(name) FROM customer;")),
                     QStringLiteral("Short"));
            return;
        }
        const int customer = db->findCustomerByName(name);
        QVERIFY(customer >= 1);
        const int session = db->insertSession(customer);
        QVERIFY(session >= 1);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(3)));
        QString error, path;
        QVERIFY2(SessionExportFile::exportSession(*db, session, sessions, destination, &error, &path),
                 qPrintable(error));

        const QString otherRoot = dir.filePath(QStringLiteral("other-") + QString::number(qHash(name)));
        QVERIFY(QDir().mkpath(otherRoot + QStringLiteral("/sessions")));
        ClassicDatabase other(otherRoot + QStringLiteral("/Kestrilon.db"));
        int imported = 0;
        QVERIFY2(SessionExportFile::importSession(other, otherRoot + QStringLiteral("/sessions/"), path, &error,
                                                  &imported),
                 qPrintable(error));
        int importedCustomer = 0, time = 0;
        QVERIFY(other.session(imported, importedCustomer, time));
        QString got, note;
        QVERIFY(other.customer(importedCustomer, got, note));
        QCOMPARE(got, name);
    }

    // Long names stored by hand still export: the file name is cut, the name inside is whole.
    void longNamesExportUnderACutName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // The name part is cut to at most 200 bytes of UTF-8: 200 one-byte letters, or 100 letters
        // of two bytes.
        QTest::newRow("300 ASCII") << QString(300, QLatin1Char('n')) << QString(200, QLatin1Char('n')) + "_1700000000.bst";
        QTest::newRow("150 two-byte") << QString(150, QChar(0xE9)) << QString(100, QChar(0xE9)) + "_1700000000.bst";
        // One byte for "a" and 99 letters of two bytes make 199. Another letter would end at byte
        // 201, and half of it would not be valid UTF-8, so the name stops short of the limit.
        QTest::newRow("odd byte at the cut") << QStringLiteral("a") + QString(150, QChar(0xE9))
                                             << QStringLiteral("a") + QString(99, QChar(0xE9)) + "_1700000000.bst";
    }

    void longNamesExportUnderACutName()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QCOMPARE(SessionExportFile::fileName(name, 1700000000), file);
        // Stored before the program bounded names: the program itself no longer stores one this long.
        {
            RawConnection raw(dbPath);
            // Written past the program's own checks by raw SQL. makeSession() then finds the
            // customer by name and does not try to insert it.
            QVERIFY(raw.exec(QStringLiteral("INSERT INTO customer (name, note) VALUES ('%1', 'note')").arg(name)));
        }
        const int session = makeSession(name, 1);
        QVERIFY(writeFileSessionExportFile(sessions + QString::number(session), chartRows(2)));
        QString error, path;
        QVERIFY2(SessionExportFile::exportSession(*db, session, sessions, destination, &error, &path),
                 qPrintable(error));
        QCOMPARE(files(destination), QStringList{file});
        const QByteArray bytes = readAll(path);
        // The file name is shortened but the name inside the file is not: its unit count and all
        // its units are there.
        QCOMPARE(bytes.left(4 + 2 * name.size()), int32(name.size()) + utf16(name));
    }

    // A restored database may hold customer ids up to 2147483645: Alice takes the last id that
    // leaves a next one (2147483646), and an import whose new customer (or session) would need an id past it is refused
    // with that reason, leaving nothing behind; the file is never stored under Alice.
    void importRefusedWhenNoIdFits_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("importedName");
        // Bob's id is moved to 2147483645, so Alice gets 2147483646 and a new customer would need
        // 2147483647. The second row raises the session counter in the same way and imports for
        // Alice, who exists already, so the session id is what runs out.
        QTest::newRow("new customer past the top") << QStringLiteral("UPDATE customer SET id=2147483645;")
                                                   << QStringLiteral("Mallory");
        QTest::newRow("new session past the top")
            << QStringLiteral("UPDATE customer SET id=2147483645; "
                              "UPDATE sqlite_sequence SET seq=2147483646 WHERE name='sessions';")
            << QStringLiteral("Alice");
    }

    void importRefusedWhenNoIdFits()
    {
        QFETCH(QString, change);
        QFETCH(QString, importedName);
        QVERIFY(db->insertCustomer(QStringLiteral("Bob"), QString()));
        QCOMPARE(db->insertSession(db->findCustomerByName(QStringLiteral("Bob"))), 1);
        {
            RawConnection raw(dbPath);
            // Has to run before Alice is added, because her id follows from the highest one in
            // use. The update of the customer table needs no condition, as Bob is its sole row.
            QVERIFY(raw.exec(change));
        }
        QVERIFY(db->insertCustomer(QStringLiteral("Alice"), QString()));
        QCOMPARE(db->findCustomerByName(QStringLiteral("Alice")), INT_MAX - 1);
        const QString path = dir.filePath(QStringLiteral("m.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(importedName.size()) + utf16(importedName) + int32(7) + int32(1)
                                                     + PulseRecord().toBytes() + chartRows(2)));
        const QString before = cliDump(dbPath);
        QString code;
        QVERIFY(!SessionExportFile::importSession(*db, sessions, path, &code));
        QCOMPARE(code, QStringLiteral("id_limit_reached"));
        QCOMPARE(cliDump(dbPath), before);
        // The import must neither store an id past the limit nor fall back on the last customer,
        // so both tables are checked besides the dump.
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM customer WHERE id > 2147483646;")),
                 QStringLiteral("0"));
        QCOMPARE(sqliteCli(dbPath, QStringLiteral("SELECT count(*) FROM sessions WHERE userID=2147483646;")),
                 QStringLiteral("0"));
        QVERIFY(files(sessions).isEmpty());
    }

    // A row names the table whose inserts are refused and the reason to expect. With "pulse", the
    // customer and the session are already inserted when the failure comes, so there is most to
    // undo.
    void failedInsertsRollEverythingBack_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("error");
        QTest::newRow("session") << QStringLiteral("sessions") << QStringLiteral("session_insert_failed");
        QTest::newRow("pulse") << QStringLiteral("pulse") << QStringLiteral("pulse_insert_failed");
        QTest::newRow("customer") << QStringLiteral("customer") << QStringLiteral("customer_insert_failed");
    }

    void failedInsertsRollEverythingBack()
    {
        QFETCH(QString, table);
        QFETCH(QString, error);
        {
            RawConnection raw(dbPath);
            // The trigger makes SQLite itself refuse the insert, so the import meets a genuine
            // statement error. It is created before the first dump, which keeps it out of the
            // difference between the two.
            QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON %1 "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;").arg(table)));
        }
        const QString path = dir.filePath(QStringLiteral("e.bst"));
        QVERIFY(writeFileSessionExportFile(path, int32(1) + utf16(QStringLiteral("E")) + int32(7) + int32(2)
                                    + PulseRecord().toBytes() + PulseRecord().toBytes() + chartRows(2)));
        const QString before = cliDump(dbPath);
        QString code;
        QVERIFY(!SessionExportFile::importSession(*db, sessions, path, &code));
        QCOMPARE(code, error);
        // The whole dump is compared, id counters included. Here the failure comes before the
        // commit and a rollback restores the counters too, unlike the failed rename after a
        // commit, where they may move on.
        QCOMPARE(cliDump(dbPath), before);
        QVERIFY(files(sessions).isEmpty());
        QVERIFY(cliIntegrityOk(dbPath));
    }
};

// Runs the slots under a QCoreApplication, so the tests need no display. The generated moc code is
// included after it because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_SessionExportFile)
#include "tst_SessionExportFile.moc"

/*
 * Checks the read-only inspection of a recovery database, which yields a digest of the logical
 * content, row counts per table and the number of payloads opened. Small databases are built with
 * the sqlite() helper, inspected through verify(), then changed in one respect and inspected
 * again, or compared with a digest assembled by hand. A prepared exam supplies the edition and
 * classic databases for the payload and schema checks. That fixture is made once, its folders are
 * selected again before each row, and the failure tests work on copies so that it stays intact.
 */
#include "NativeRecoveryTestSupport.h"
#include "PreparedSessionFixture.h"

#include "next/recovery/native/RecoveryDatabaseVerification.h"
#include "next/recovery/native/ScopedSqlConnection.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "platform/UserSeal.h"

using namespace KestrilonNext;
using namespace NativeTest;

namespace {

const QString noErrorRecoveryDatabaseVerification = QStringLiteral("<no error>");

// Opens a connection for this one call. The default flag is empty, so a call without one cannot be
// cancelled.
QJsonObject verify(const QString &db, bool edition, const RecoveryCancelFlag &cancel = RecoveryCancelFlag())
{
    ScopedSqlConnection connection(db);
    return inspectRecoveryDatabase(connection, edition, cancel);
}

QString verifyFailure(const QString &db, bool edition)
{
    return failureOf([&] { verify(db, edition); });
}

// Rebuilds the bytes that stand for one row in the digest. QDataStream writes each QVariant as a
// 4-byte type, a 1-byte null flag and the value, so type and null state count as well as content.
// The stream version is pinned because the encoding depends on it; another version could change
// every digest.
QByteArray image(const QVariantList &values)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_13);
    for (const QVariant &value : values)
        stream << value;
    return out;
}

// One schema entry as a compact JSON array, in the order type, name, table name and SQL text.
QByteArray listingRow(const QStringList &columns)
{
    QJsonArray row;
    for (const QString &c : columns)
        row.append(c);
    return QJsonDocument(row).toJson(QJsonDocument::Compact);
}

}

class tst_RecoveryDatabaseVerification : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    PreparedFixture::TransferredExam m_exam;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString copyOf(const QString &db, const QString &name)
    {
        const QString target = path(name);
        // VACUUM INTO refuses a target that already has content, so a file left by an earlier row
        // has to go first.
        QFile::remove(target);
        const QString out = sqlite(db, QStringLiteral("VACUUM INTO '%1'").arg(target));
        // Any output means the copy failed. Returning it in place of the path lets the caller
        // print the reason, as the QFile::exists check further down does.
        return out.isEmpty() ? target : out;
    }

private slots:
    void initTestCase() { m_exam.make(3); }
    void cleanupTestCase() { m_exam.release(); }
    // Runs before every data row too. One row switches to another user key, and
    // cancelEndsTheTransaction later expects to open the same payloads without error, so the
    // setting has to be renewed each time.
    void init() { m_exam.useFolders(); }

    void emptyDatabaseDigestsItsHeaderAlone()
    {
        const QString db = path("empty.db");
        // SQLite accepts a file of zero bytes as an empty database.
        QVERIFY(writeFile(db, QByteArray()));
        const QJsonObject v = verify(db, false);
        QCOMPARE(v.value("table_counts").toObject(), QJsonObject());
        QCOMPARE(v.value("payloads_decrypted").toDouble(), 0.0);
        QCOMPARE(v.value("integrity").toString(), QStringLiteral("ok"));
        QCOMPARE(v.value("read_only"), QJsonValue(true));
        // Names and values follow each other without separators: application_id, 0, user_version,
        // 0, encoding, UTF-8. With no tables nothing comes after them.
        QCOMPARE(v.value("logical_sha256").toString(), hexOf("application_id0user_version0encodingUTF-8"));
    }

    // The digest written out by hand from the format: header, schema listing, then each row as its
    // table name, the image length, ':' and the image of the values Qt's SQLite driver returns.
    void digestFollowsTheFormat()
    {
        const QString db = path("format.db");
        // Kept in a variable because SQLite stores the CREATE text as written and the digest
        // includes it; the same string is needed again for the expected listing.
        const QString create = QStringLiteral("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)");
        // The integer is -(2^53 + 1), which a double cannot hold, so a detour through double would
        // change the digest. The other values cover an empty text, an empty blob, NULL and a
        // column without a type.
        QCOMPARE(sqlite(db, create + ";PRAGMA user_version=7;"
                               "INSERT INTO t VALUES(-9007199254740993, 2.5, 'שלום', x'00ff10', NULL);"
                               "INSERT INTO t VALUES(3, -0.125, '', x'', 'text in an untyped column');"),
                 QString());
        QByteArray expected = "application_id0user_version7encodingUTF-8";
        expected += listingRow({"table", "t", "t", create});
        // This image is 64 bytes long: 13 for the integer, 13 for the real, 17 for the four
        // letters in UTF-16, 12 for the blob and 9 for the NULL, so the row begins with "t64:".
        // The NULL is a null variant of type String and not an invalid variant.
        const QByteArray first = image({QVariant(qlonglong(-9007199254740993LL)), QVariant(2.5),
                                        QVariant(QString::fromUtf8("שלום")), QVariant(QByteArray("\x00\xff\x10", 3)),
                                        QVariant(QVariant::String)});
        // QString("") is empty but not null, while QByteArray() is null. QDataStream writes a null
        // value with the length 0xffffffff and an empty one with 0, so swapping either form would
        // give another digest.
        const QByteArray second = image({QVariant(qlonglong(3)), QVariant(-0.125), QVariant(QString("")),
                                         QVariant(QByteArray()), QVariant(QString("text in an untyped column"))});
        expected += "t" + QByteArray::number(first.size()) + ":" + first;
        expected += "t" + QByteArray::number(second.size()) + ":" + second;
        const QJsonObject v = verify(db, false);
        QCOMPARE(v.value("logical_sha256").toString(), hexOf(expected));
        QCOMPARE(v.value("table_counts").toObject(), (QJsonObject{{"t", 2}}));
    }

    void oneChangeChangesTheDigestButACopyDoesNot_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        // The copy may be laid out differently on disk; the digest covers content, so it has to
        // stay the same.
        QTest::newRow("VACUUM INTO copy") << QString() << true;
        QTest::newRow("one stored value") << "UPDATE t SET s='Dana Levy' WHERE rowid=2" << false;
        // 0.30000000000000004 is the next double after 0.3. Rounded to 15 digits both read 0.3, so
        // the digest must be taken from the full value.
        QTest::newRow("a real changed by one ulp") << "UPDATE t SET r=0.30000000000000004 WHERE rowid=1" << false;
        // A column declared BLOB keeps the text as text, so the byte is the same and just its type
        // changes.
        QTest::newRow("same bytes as text, not blob") << "UPDATE t SET b=CAST(x'01' AS TEXT) WHERE rowid=2" << false;
        QTest::newRow("user_version") << "PRAGMA user_version=2" << false;
        QTest::newRow("application_id") << "PRAGMA application_id=1" << false;
        // Adds a line to the schema listing while every row of t stays as it was.
        QTest::newRow("CREATE text") << "CREATE INDEX ix ON t(s)" << false;
        // The same values come back under rowid 3, after the row with rowid 2, so the content is
        // equal as a set and differs in order.
        QTest::newRow("row order") << "DELETE FROM t WHERE rowid=1; INSERT INTO t VALUES(5, 0.3, 'Dana Levi', NULL)" << false;
        // Planted by hand (writable_schema) under names near SQLite's own: digested like any other.
        QTest::newRow("trigger named sqlite_x")
            << "PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) VALUES "
               "('trigger','sqlite_x','t',0,'CREATE TRIGGER sqlite_x AFTER INSERT ON t BEGIN DELETE FROM t; END')"
            << false;
        QTest::newRow("table named sqlite_notes")
            << "CREATE TABLE planted(v); PRAGMA writable_schema=ON; UPDATE sqlite_master SET name='sqlite_notes', "
               "tbl_name='sqlite_notes', sql='CREATE TABLE sqlite_notes(v)' WHERE name='planted'"
            << false;
    }
    void oneChangeChangesTheDigestButACopyDoesNot()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        const QString db = path("base.db");
        QFile::remove(db);
        QCOMPARE(sqlite(db, "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB);"
                            "INSERT INTO t VALUES(5, 0.3, 'Dana Levi', NULL);"
                            "INSERT INTO t VALUES(6, 1e300, 'Dana Levi', x'01');"),
                 QString());
        const QJsonObject base = verify(db, false);
        const QString copy = copyOf(db, "changed.db");
        QVERIFY2(QFile::exists(copy), qPrintable(copy));
        // The change goes into the copy, so the digest of the base is not touched. An empty change
        // leaves the plain copy for the "same" row.
        if (!change.isEmpty())
            QCOMPARE(sqlite(copy, change), QString());
        const QJsonObject other = verify(copy, false);
        if (same)
            QCOMPARE(other, base);
        else
            QVERIFY(other.value("logical_sha256") != base.value("logical_sha256"));
    }

    void sequenceTableIsExamined()
    {
        const QString db = path("sequence.db");
        // AUTOINCREMENT makes SQLite keep the sqlite_sequence table, with one row for table a.
        // Deleting id 3 leaves two rows in a and that one row in place.
        QCOMPARE(sqlite(db, "CREATE TABLE a(id INTEGER PRIMARY KEY AUTOINCREMENT, v);"
                            "INSERT INTO a(v) VALUES(1),(2),(3); DELETE FROM a WHERE id=3;"),
                 QString());
        const QJsonObject counts = verify(db, false).value("table_counts").toObject();
        QCOMPARE(counts, (QJsonObject{{"sqlite_sequence", 1}, {"a", 2}}));
        // The sequence value is part of the content.
        const QJsonObject before = verify(db, false);
        // No row of table a changes here; the stored counter alone has to alter the digest.
        QCOMPARE(sqlite(db, "UPDATE sqlite_sequence SET seq=9"), QString());
        QVERIFY(verify(db, false).value("logical_sha256") != before.value("logical_sha256"));
    }

    void rowBound_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2,000,000") << 2000000 << noErrorRecoveryDatabaseVerification;
        QTest::newRow("2,000,001") << 2000001 << QStringLiteral("Recovery row bound exceeded");
    }
    void rowBound()
    {
        QFETCH(int, rows);
        QFETCH(QString, expected);
        // Table a gets 1,000,000 rows and b the rest, so the second case is 1,000,000 + 1,000,001.
        // A bound applied to each table by itself would not notice it.
        const QString db = path(QStringLiteral("rows-%1.db").arg(rows));
        // Split over two tables: the bound is over all of them together.
        QCOMPARE(sqlite(db, QStringLiteral("CREATE TABLE a(v INTEGER); CREATE TABLE b(v INTEGER);"
                                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<1000000)"
                                           " INSERT INTO a SELECT x FROM n;"
                                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1)"
                                           " INSERT INTO b SELECT x FROM n;")
                                .arg(rows - 1000000)),
                 QString());
        QCOMPARE(verifyFailure(db, false), expected);
    }

    void rowImageBound()
    {
        // The image adds 9 bytes to a blob: 4 for the type, 1 for the null flag and 4 for the
        // length. 33554432 + 9 goes over the bound, while 33554400 + 9 = 33554409 stays 23 bytes
        // under it.
        const QString db = path("wide.db");
        // A blob of 32 MiB has an image a few bytes longer than the bound.
        QCOMPARE(sqlite(db, "CREATE TABLE w(b BLOB); INSERT INTO w VALUES(zeroblob(33554432));"), QString());
        QCOMPARE(verifyFailure(db, false), QStringLiteral("Recovery row exceeds bound"));
        QCOMPARE(sqlite(db, "UPDATE w SET b=zeroblob(33554400)"), QString());
        QCOMPARE(verifyFailure(db, false), noErrorRecoveryDatabaseVerification);
    }

    void brokenDatabasesFail()
    {
        const QString db = path("relations.db");
        // SQLite does not enforce foreign keys unless a connection asks for it, so the row
        // pointing to a missing parent goes in and is left for the inspection to find.
        QCOMPARE(sqlite(db, "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p REFERENCES p(id));"
                            "INSERT INTO c VALUES(4);"),
                 QString());
        QCOMPARE(verifyFailure(db, false), QStringLiteral("Recovery SQLite relationships failed"));

        // Such a table has no rowid to read by. It has to end in an error and must not be left out
        // of the digest unnoticed.
        const QString noRowid = path("without-rowid.db");
        QCOMPARE(sqlite(noRowid, "CREATE TABLE k(a TEXT PRIMARY KEY, b) WITHOUT ROWID; INSERT INTO k VALUES('x', 1);"),
                 QString());
        QCOMPARE(verifyFailure(noRowid, false), QStringLiteral("Recovery read/snapshot failed"));

        // Damage an index page: the check sees rows the index does not.
        const QString damaged = path("damaged.db");
        QCOMPARE(sqlite(damaged, "PRAGMA page_size=4096; CREATE TABLE d(v TEXT); CREATE INDEX dv ON d(v);"
                                 "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<2000)"
                                 " INSERT INTO d SELECT printf('value %08d', x) FROM n;"),
                 QString());
        const QString root = sqlite(damaged, "SELECT rootpage FROM sqlite_master WHERE name='dv'");
        QByteArray bytes = readFile(damaged);
        const int page = root.toInt();
        // Page 1 begins with the database header; damage there would test something else.
        QVERIFY(page > 1);
        // Pages count from 1, so page 3 starts at byte 8192. The first 8 bytes of the page header
        // stay and the rest is overwritten. 2,000 texts of 14 characters do not fit in 4096 bytes,
        // so this root page leads to further pages and those links are lost.
        for (int i = 8; i < 4096; ++i)
            bytes[(page - 1) * 4096 + i] = char(0x5a);
        QVERIFY(writeFile(damaged, bytes));
        // The damage may be reported by the integrity check or may already break the reading, so
        // both texts are accepted.
        const QString failure = verifyFailure(damaged, false);
        QVERIFY2(failure == QStringLiteral("Recovery SQLite integrity failed")
                     || failure == QStringLiteral("Recovery read/snapshot failed"),
                 qPrintable(failure));
        // The inspection must neither repair the file nor write to it.
        QCOMPARE(readFile(damaged), bytes);
    }

    void editionDatabaseOpensEveryPayload()
    {
        const QString db = m_exam.base.prepDatabase;
        const QString before = sha256sum(db);
        const QJsonObject v = verify(db, true);
        QVERIFY(v.value("payloads_decrypted").toDouble() >= 5);
        const QJsonObject counts = v.value("table_counts").toObject();
        QCOMPARE(counts.value("exams").toDouble(), 1.0);
        QVERIFY(counts.value("snapshots").toDouble() >= 1);
        // The expected count comes from a separate query, so the test does not depend on how many
        // sequences the fixture happens to have.
        QCOMPARE(counts.value("sqlite_sequence").toDouble(),
                 sqlite(db, "SELECT count(*) FROM sqlite_sequence").toDouble());
        // Read-only: not a byte changed.
        QCOMPARE(sha256sum(db), before);
        // A copy verifies equal; the classic database is never asked for payloads or a schema.
        QCOMPARE(verify(copyOf(db, "edition-copy.ksnext"), true), v);
        const QJsonObject classic = verify(m_exam.base.classicDatabase, false);
        QCOMPARE(classic.value("payloads_decrypted").toDouble(), 0.0);
        QVERIFY(!classic.value("table_counts").toObject().isEmpty());
    }

    void editionDatabaseFailures_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        // "classic" here and "key" in the last row are not SQL; the test looks for these words and
        // prepares the case itself.
        QTest::newRow("classic file as edition") << "classic" << "Not a Next database snapshot";
        QTest::newRow("schema 6") << "UPDATE metadata SET value='6' WHERE key='schema_version'"
                                  << "Unsupported Next recovery schema";
        QTest::newRow("schema 1") << "UPDATE metadata SET value='1' WHERE key='schema_version'"
                                  << "Unsupported Next recovery schema";
        QTest::newRow("no schema row") << "DELETE FROM metadata WHERE key='schema_version'"
                                       << "Unsupported Next recovery schema";
        QTest::newRow("frozen snapshot digest") << "UPDATE snapshots SET digest='" + QString(64, '0') + "'"
                                                << "Frozen recovery snapshot digest mismatch";
        // The two bytes pass the length check and fail when they are opened, whereas the empty
        // payload in the next row is stopped by the length check.
        QTest::newRow("payload not sealed") << "UPDATE persons SET payload=x'7b7d'"
                                            << "The original user account and its user key are required to decrypt this recovery copy";
        QTest::newRow("empty payload") << "UPDATE persons SET payload=x''"
                                       << "Invalid encrypted recovery payload bound";
        QTest::newRow("another key") << "key" << "The original user account and its user key are required to decrypt this recovery copy";
    }
    void editionDatabaseFailures()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        QString db;
        if (change == "classic") {
            db = m_exam.base.classicDatabase;
        } else {
            // A fresh copy for each row, so that changes do not add up and the prepared database
            // stays valid for the other tests.
            db = copyOf(m_exam.base.prepDatabase, "edition-changed.ksnext");
            if (change == "key")
                m_exam.folders->useKey(QStringLiteral("another-user"));
            else
                QCOMPARE(sqlite(db, change), QString());
        }
        QCOMPARE(verifyFailure(db, true), expected);
    }

    // A cancel stops at the next row and leaves no read transaction open on the connection.
    void cancelEndsTheTransaction()
    {
        auto cancel = std::make_shared<std::atomic_bool>(false);
        ScopedSqlConnection connection(m_exam.base.prepDatabase);
        cancel->store(true);
        QCOMPARE(failureOf([&] { inspectRecoveryDatabase(connection, true, cancel); }),
                 QStringLiteral("Cancelled; no completed archive/restore published"));
        // The same flag and the same connection are used again: the earlier cancel must leave
        // nothing behind that stops a full inspection.
        cancel->store(false);
        QCOMPARE(failureOf([&] { inspectRecoveryDatabase(connection, true, cancel); }), noErrorRecoveryDatabaseVerification);
        // A transaction still open would refuse this BEGIN.
        QCOMPARE(failureOf([&] {
                     execRecoveryStatement(connection, "BEGIN");
                     execRecoveryStatement(connection, "COMMIT");
                 }),
                 noErrorRecoveryDatabaseVerification);
    }

    void payloadReader_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QByteArray() << "Invalid encrypted recovery payload bound";
        // 16777217 is 16 * 1024 * 1024 + 1, one byte over the limit. The 100 bytes in the next row
        // are within it and so get as far as the attempt to open them.
        QTest::newRow("16 MiB and a byte") << QByteArray(16777217, 'x') << "Invalid encrypted recovery payload bound";
        QTest::newRow("not sealed") << QByteArray(100, 'x') << "The original user account and its user key are required to decrypt this recovery copy";
        // These payloads are sealed while the data function runs, which is before init() runs for
        // their rows, so both moments must use the same user key. An array is valid JSON but not
        // the object that is required; the next row is cut off in the middle.
        QTest::newRow("sealed array") << *UserSeal::seal("[1,2]") << "Invalid decrypted recovery payload";
        QTest::newRow("sealed garbage") << *UserSeal::seal("{\"a\":") << "Invalid decrypted recovery payload";
        QTest::newRow("sealed object") << *UserSeal::seal("{\"a\":1}") << noErrorRecoveryDatabaseVerification;
    }
    void payloadReader()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, expected);
        QCOMPARE(failureOf([&] { unprotectRecoveryPayload(payload); }), expected);
    }
};

QTEST_GUILESS_MAIN(tst_RecoveryDatabaseVerification)
#include "tst_RecoveryDatabaseVerification.moc"

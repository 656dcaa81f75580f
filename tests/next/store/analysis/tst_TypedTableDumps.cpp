// Typed dumps of workflow-database rows over a migrated database: types, exact doubles, row
// bounds, the input context and the typed-cell readers.
#include "next/store/analysis/TypedTableDumps.h"

#include "AnalyticsFixture.h"
#include "WorkflowTestDatabase.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <sqlite3.h>

// Exercises the typed dump functions and cell readers. Tests that need a database build their own
// WorkflowTestDatabase and open connections on its path, so no rows carry over from one test to
// the next; the integer reader gets hand-built cells from a data table instead. A dump turns each
// result row into a JSON object whose non-null cells are objects with sqlite_type and text, and
// typedCellText and readTypedIntegerCell read such cells back. The last test covers the plain
// form, where values are stored directly under the column name.
class tst_TypedTableDumps : public QObject
{
    Q_OBJECT

private slots:
    void cellsAreTypedAndExact();
    void rowLimit();
    void examContext();
    void typedIntegerCell_data();
    void typedIntegerCell();
    void plainRowsAndObjects();
};

void tst_TypedTableDumps::cellsAreTypedAndExact()
{
    WorkflowTestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    SqliteConnection c(db.path());
    // Gives the first group one double and one NULL with known values. 0.5 is exact in binary, so
    // both its text and its bytes are predictable.
    QVERIFY(c.execute(QStringLiteral("UPDATE question_repeat_groups SET consistency_score=0.5, summary_text=NULL WHERE question_repeat_group_id=1")));
    QJsonArray rows;
    QVERIFY(dumpQueryRows(c, "SELECT * FROM question_repeat_groups WHERE exam_id=?1 ORDER BY rowid", 1, rows));
    QCOMPARE(rows.size(), 3);
    const QJsonObject row = rows.at(0).toObject();
    const QJsonObject score = row.value(QStringLiteral("consistency_score")).toObject();
    // The numbers are SQLite's own type codes: 1 integer, 2 float, 3 text, 4 blob.
    QCOMPARE(score.value(QStringLiteral("sqlite_type")).toInt(), 2);
    QCOMPARE(score.value(QStringLiteral("text")).toString(), QStringLiteral("0.5"));
    QProcess py;
    // An independent encoder supplies the expected big-endian bytes, 3fe0000000000000 for 0.5.
    // print adds a newline, hence the trimming below.
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import struct;print(struct.pack('>d',0.5).hex())")});
    QVERIFY(py.waitForFinished());
    QCOMPARE(score.value(QStringLiteral("ieee754_be_hex")).toString(), QString::fromUtf8(py.readAllStandardOutput()).trimmed());
    const QJsonObject id = row.value(QStringLiteral("question_repeat_group_id")).toObject();
    QCOMPARE(id.value(QStringLiteral("sqlite_type")).toInt(), 1);
    // Only doubles need the byte form; the decimal text of an integer is already exact.
    QVERIFY(!id.contains(QStringLiteral("ieee754_be_hex")));
    QVERIFY(row.value(QStringLiteral("summary_text")).isNull());
    QCOMPARE(row.value(QStringLiteral("canonical_key")).toObject().value(QStringLiteral("sqlite_type")).toInt(), 3);
    QJsonArray blob;
    // The third argument is bound to ?1, so 7 comes back as column p. The blob bytes 41 42 43 read
    // as the text ABC.
    QVERIFY(dumpQueryRows(c, "SELECT x'414243' AS b, ?1 AS p", 7, blob));
    QCOMPARE(blob.at(0).toObject().value(QStringLiteral("b")).toObject().value(QStringLiteral("sqlite_type")).toInt(), 4);
    QCOMPARE(typedCellText(blob.at(0).toObject(), QStringLiteral("b")), QStringLiteral("ABC"));
    QCOMPARE(typedCellText(blob.at(0).toObject(), QStringLiteral("p")), QStringLiteral("7"));
    QVERIFY(!dumpQueryRows(c, "SELECT * FROM no_such_table WHERE exam_id=?1", 1, rows));
}

void tst_TypedTableDumps::rowLimit()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    SqliteConnection c(db.path());
    QJsonArray rows;
    // The dump takes one bound value, and ?1=?1 uses it without filtering out a row.
    QVERIFY(dumpQueryRows(c, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<30000) SELECT x FROM n WHERE ?1=?1", 0, rows));
    QCOMPARE(rows.size(), 30000);
    // One row over the bound fails the whole dump instead of returning the first 30000 rows.
    QVERIFY(!dumpQueryRows(c, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<30001) SELECT x FROM n WHERE ?1=?1", 0, rows));
}

void tst_TypedTableDumps::examContext()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(seedAnalyticsParents(db.path()), QString());
    QJsonObject context;
    QVERIFY(snapshotExamAnalysisTables(db.path(), 1, false, context));
    // QJsonObject returns its keys sorted, so the expected list has to stay alphabetical.
    QCOMPARE(context.keys(), (QStringList{QStringLiteral("exam_question_events"), QStringLiteral("incident_issues"),
                                          QStringLiteral("kestrilon_exams"), QStringLiteral("questions_v2")}));
    QCOMPARE(context.value(QStringLiteral("exam_question_events")).toArray().size(), 4);
    // Without incident and question set the subqueries are NULL: empty arrays.
    QCOMPARE(context.value(QStringLiteral("incident_issues")).toArray().size(), 0);
    QCOMPARE(context.value(QStringLiteral("questions_v2")).toArray().size(), 0);
    // The flag widens the snapshot from 4 tables to 12.
    QVERIFY(snapshotExamAnalysisTables(db.path(), 1, true, context));
    QCOMPARE(context.keys().size(), 12);
    QCOMPARE(context.value(QStringLiteral("question_repeat_groups")).toArray().size(), 3);
    // An exam id without a row is a failure, not a context of empty arrays.
    QVERIFY(!snapshotExamAnalysisTables(db.path(), 99, false, context));
    // The snapshot leaves no transaction behind: a writer gets the lock at once.
    SqliteConnection writer(db.path());
    QVERIFY(writer.execute(QStringLiteral("BEGIN IMMEDIATE;")));
    QVERIFY(writer.execute(QStringLiteral("ROLLBACK;")));
}

void tst_TypedTableDumps::typedIntegerCell_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    const auto cell = [](int type, const QString &text) {
        return QJsonObject{{QStringLiteral("c"), QJsonObject{{QStringLiteral("sqlite_type"), type}, {QStringLiteral("text"), text}}}};
    };
    // NULL reads successfully as 0, while a column that is absent from the row is an error.
    QTest::newRow("null") << QJsonObject{{QStringLiteral("c"), QJsonValue::Null}} << true << 0;
    QTest::newRow("missing") << QJsonObject{} << false << 0;
    // The stored type decides: digits held as text are refused although they would parse.
    QTest::newRow("text 12") << cell(3, QStringLiteral("12")) << false << 0;
    // Cut to 32 bits this would become 0, so the range must be checked before narrowing.
    QTest::newRow("2^32") << cell(1, QStringLiteral("4294967296")) << false << 0;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    QTest::newRow("-2^31") << cell(1, QStringLiteral("-2147483648")) << true << int(-2147483647 - 1);
    QTest::newRow("42") << cell(1, QStringLiteral("42")) << true << 42;
    QTest::newRow("not digits") << cell(1, QStringLiteral("4x")) << false << 0;
}

void tst_TypedTableDumps::typedIntegerCell()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // A start value that no row expects shows whether a successful read, the NULL one included,
    // really wrote its result.
    int read = -7;
    QCOMPARE(readTypedIntegerCell(row, QStringLiteral("c"), read), ok);
    if (ok)
        QCOMPARE(read, value);
}

void tst_TypedTableDumps::plainRowsAndObjects()
{
    WorkflowTestDatabase db;
    QVERIFY(db.isValid());
    SqliteConnection c(db.path());
    sqlite3_stmt *s = c.prepare(QStringLiteral("SELECT 5 AS i, 2.5 AS d, 'x' AS t, NULL AS n"));
    QVERIFY(s);
    QCOMPARE(sqlite3_step(s), SQLITE_ROW);
    // Columns can be read only while the statement stands on its row, so the conversion comes
    // before finalize.
    const QJsonObject row = rowToJsonObject(s);
    sqlite3_finalize(s);
    // A plain integer becomes a JSON number, but a double becomes text.
    QCOMPARE(row.value(QStringLiteral("i")).toDouble(), 5.0);
    QCOMPARE(row.value(QStringLiteral("d")).toString(), QStringLiteral("2.5"));
    QCOMPARE(row.value(QStringLiteral("t")).toString(), QStringLiteral("x"));
    QVERIFY(row.value(QStringLiteral("n")).isNull());
    QJsonObject parsed;
    QVERIFY(parseJsonObjectText(QStringLiteral("{\"a\":1}"), parsed));
    QVERIFY(!parseJsonObjectText(QStringLiteral("[1]"), parsed));
    QVERIFY(!parseJsonObjectText(QStringLiteral("{\"a\":1} x"), parsed));
    // The two refused texts above left the earlier result in place.
    QCOMPARE(parsed.value(QStringLiteral("a")).toInt(), 1);
}

QTEST_GUILESS_MAIN(tst_TypedTableDumps)
#include "tst_TypedTableDumps.moc"

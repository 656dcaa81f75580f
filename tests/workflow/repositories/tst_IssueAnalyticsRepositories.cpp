/*
 * Puts the machine and the reviewed issue analytics repositories through shared cases, since both
 * store the same record type in tables of their own. A reviewed flag sends listIssues and
 * replaceIssues to one of them over a connection the test holds, which lets the test control
 * foreign keys, locks and the surrounding transaction. Replacing swaps all rows of one exam, and
 * listing returns them by issue. The two layers differ in their messages and in whether an issue
 * may occur twice. Failures are provoked with unknown parents, absent or stub tables and a second
 * connection that holds a lock.
 */
#include "app/SqliteConnection.h"
#include "AnalyticsFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/IssueAnalyticsRepository.h"
#include "workflow/repositories/ReviewedIssueAnalyticsRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// The tag goes into nearly every text, so a column bound or read in the wrong place shows up:
// issue(2, "b") carries "b-state", "b-pattern" and {"issue":2}. The confidence level is the same
// for all records and cannot reveal a mix-up between rows.
IssueAnalyticsRecord issue(int issueId, const QString &tag = QStringLiteral("i"))
{
    IssueAnalyticsRecord r;
    r.exam_id = 77; // ignored by the replacement
    r.issue_id = issueId;
    r.interpretation_state = tag + QStringLiteral("-state");
    r.confidence_level = QStringLiteral("high");
    r.reaction_pattern_summary = tag + QStringLiteral("-pattern");
    r.consistency_summary = tag + QStringLiteral("-consistency");
    r.explanation_text = tag + QStringLiteral("-explanation");
    r.limitations_text = tag + QStringLiteral("-limits");
    r.analytics_json = QStringLiteral("{\"issue\":%1}").arg(issueId);
    return r;
}

// Builds the repository for this one call on the caller's connection, so only the connection and
// its settings carry over from one call to the next. The vector is replaced, not appended to.
bool listIssues(bool reviewed, SqliteConnection &connection, int examId,
                QVector<IssueAnalyticsRecord> &rows, QString &error)
{
    if (reviewed) {
        ReviewedIssueAnalyticsRepository repo(connection);
        return repo.listByExam(examId, rows, error);
    }
    IssueAnalyticsRepository repo(connection);
    return repo.listByExam(examId, rows, error);
}

// The examId argument decides both which old rows are dropped and which exam the new rows belong
// to. An empty vector is valid and clears the exam.
bool replaceIssues(bool reviewed, SqliteConnection &connection, int examId,
                   const QVector<IssueAnalyticsRecord> &rows, QString &error)
{
    if (reviewed) {
        ReviewedIssueAnalyticsRepository repo(connection);
        return repo.replaceForExam(examId, rows, error);
    }
    IssueAnalyticsRepository repo(connection);
    return repo.replaceForExam(examId, rows, error);
}

}

class tst_IssueAnalyticsRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void replaceAndList_data()
    {
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<QString>("table");
        // The table name is passed along because SQL cannot bind an identifier as a parameter; the
        // test puts it into its query text.
        QTest::newRow("machine") << false << "issue_analytics";
        QTest::newRow("reviewed") << true << "reviewed_issue_analytics";
    }

    void replaceAndList()
    {
        QFETCH(bool, reviewed);
        QFETCH(QString, table);
        WorkflowTestDatabase db;
        // The seeding helper returns an error text, so an empty string means success.
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        ForeignKeyConnection own(db.path(), false);
        // Two texts are emptied to show that empty values are stored as text, not as NULL: typeof
        // would otherwise print "1:1:null" in the check below.
        IssueAnalyticsRecord blank = issue(1);
        blank.reaction_pattern_summary.clear();
        blank.analytics_json.clear();
        QString error = QStringLiteral("untouched");
        // The issues go in as 3, 1, 2 on purpose. The rowid query shows them stored in that order,
        // while the listing must return 1, 2, 3, so the sorting is done on reading.
        QVERIFY2(replaceIssues(reviewed, own, 1, {issue(3, QStringLiteral("c")), blank,
                                                  issue(2, QStringLiteral("b"))},
                               error),
                 qPrintable(error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // Exam 2 reuses issue 1, which shows that an issue number only has to be unique within its
        // exam. This row must also survive the later replacements for exam 1.
        QVERIFY(replaceIssues(reviewed, own, 2, {issue(1)}, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(exam_id||':'||issue_id||':'||typeof(reaction_pattern_summary), ' ') "
                     "FROM (SELECT * FROM %1 ORDER BY rowid);").arg(table)),
                 QStringLiteral("1:3:text 1:1:text 1:2:text 2:1:text"));

        // A leftover record that has to disappear: three rows are expected afterwards, not four.
        QVector<IssueAnalyticsRecord> rows{issue(9)};
        QVERIFY2(listIssues(reviewed, own, 1, rows, error), qPrintable(error));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).issue_id, 1);
        QCOMPARE(rows.at(0).reaction_pattern_summary, QString());
        QCOMPARE(rows.at(0).analytics_json, QString());
        QCOMPARE(rows.at(1).issue_id, 2);
        QCOMPARE(rows.at(2).issue_id, 3);
        const IssueAnalyticsRecord &b = rows.at(1);
        QVERIFY(b.issue_analytics_id > 0);
        // The record was built with exam 77, so reading 1 proves that the argument won.
        QCOMPARE(b.exam_id, 1);
        QCOMPARE(b.interpretation_state, QStringLiteral("b-state"));
        QCOMPARE(b.confidence_level, QStringLiteral("high"));
        QCOMPARE(b.reaction_pattern_summary, QStringLiteral("b-pattern"));
        QCOMPARE(b.consistency_summary, QStringLiteral("b-consistency"));
        QCOMPARE(b.explanation_text, QStringLiteral("b-explanation"));
        QCOMPARE(b.limitations_text, QStringLiteral("b-limits"));
        QCOMPARE(b.analytics_json, QStringLiteral("{\"issue\":2}"));
        QVERIFY(!b.created_at.isEmpty());
        QVERIFY(!b.updated_at.isEmpty());

        // Replacing again drops the exam's old rows only; an empty set clears the exam.
        QVERIFY(replaceIssues(reviewed, own, 1, {issue(2)}, error));
        QVERIFY(listIssues(reviewed, own, 1, rows, error));
        QCOMPARE(rows.size(), 1);
        QVERIFY(replaceIssues(reviewed, own, 1, {}, error));
        QVERIFY(listIssues(reviewed, own, 1, rows, error));
        QVERIFY(rows.isEmpty());
        QVERIFY(listIssues(reviewed, own, 2, rows, error));
        QCOMPARE(rows.size(), 1);
    }

    // Here each repository opens its own connection from a path. Issue 42 is accepted, although
    // the same number is refused in failingRowRollsBackWithCaller, where the caller's connection
    // enforces foreign keys. Whether an unknown parent is caught thus depends on the connection,
    // not on the repository.
    void ownedConnectionRepositories()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        IssueAnalyticsRepository machine(db.path());
        ReviewedIssueAnalyticsRepository reviewed(db.path());
        QString error;
        // Foreign keys are not enforced on a repository's own connection.
        QVERIFY2(machine.replaceForExam(1, {issue(42)}, error), qPrintable(error));
        QVERIFY2(reviewed.replaceForExam(1, {issue(42)}, error), qPrintable(error));
        QVector<IssueAnalyticsRecord> rows;
        QVERIFY(machine.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().issue_id, 42);
        QVERIFY(reviewed.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 1);
    }

    // The machine table has a unique key over exam and issue, so the second record of the pair
    // fails. The reviewed table accepts both, and readers of that layer must expect several rows
    // for one issue.
    void oneRowPerIssueOnlyInMachineLayer()
    {
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        IssueAnalyticsRepository machine(db.path());
        ReviewedIssueAnalyticsRepository reviewed(db.path());
        QString error;
        QVERIFY(!machine.replaceForExam(1, {issue(1), issue(1)}, error));
        QCOMPARE(error, QStringLiteral("Failed to insert issue analytics: UNIQUE constraint failed: "
                                       "issue_analytics.exam_id, issue_analytics.issue_id"));
        QVERIFY2(reviewed.replaceForExam(1, {issue(1, QStringLiteral("x")), issue(1)}, error),
                 qPrintable(error));
        QVector<IssueAnalyticsRecord> rows;
        QVERIFY(reviewed.listByExam(1, rows, error));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).issue_id, 1);
        QCOMPARE(rows.at(1).issue_id, 1);
    }

    // Exam 9 and issue 42 have no parent rows. The third row repeats issue 1, which the test puts
    // in front of the bad record, to hit the unique key. It has no reviewed counterpart, since
    // that table allows duplicates.
    void failingRowRollsBackWithCaller_data()
    {
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<int>("examId");
        QTest::addColumn<int>("badIssue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("machine, unknown issue") << false << 1 << 42
            << "Failed to insert issue analytics: FOREIGN KEY constraint failed";
        QTest::newRow("machine, unknown exam") << false << 9 << 2
            << "Failed to insert issue analytics: FOREIGN KEY constraint failed";
        QTest::newRow("machine, second row of one issue") << false << 1 << 1
            << "Failed to insert issue analytics: UNIQUE constraint failed: "
               "issue_analytics.exam_id, issue_analytics.issue_id";
        QTest::newRow("reviewed, unknown issue") << true << 1 << 42
            << "Failed to insert reviewed issue analytics: FOREIGN KEY constraint failed";
        QTest::newRow("reviewed, unknown exam") << true << 9 << 2
            << "Failed to insert reviewed issue analytics: FOREIGN KEY constraint failed";
    }

    // Checks that a failed replacement leaves nothing behind once the caller's transaction ends.
    // For exam 1 with bad issue 42, the old rows 3 and 2 are deleted and issue 1 is inserted
    // before 42 fails; the dump must then show 3 and 2 again, without 1.
    void failingRowRollsBackWithCaller()
    {
        QFETCH(bool, reviewed);
        QFETCH(int, examId);
        QFETCH(int, badIssue);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        QCOMPARE(seedAnalyticsParents(db.path()), QString());
        QString error;
        {
            // Enforcement is off here because exam 9 has no parent and its starting rows could not
            // be stored otherwise. The block ends this connection before the dump is taken.
            ForeignKeyConnection own(db.path(), false);
            QVERIFY(replaceIssues(reviewed, own, examId, {issue(3), issue(2)}, error));
        }
        const QString before = cliDump(db.path());
        ForeignKeyConnection saver(db.path());
        // The expected foreign key messages depend on this: without enforcement the unknown issue
        // or exam would simply be stored.
        QVERIFY(saver.foreignKeysOn());
        {
            // No commit follows, so leaving the block has to undo the work. The inner block
            // matters because the comparison after it must see the state once the transaction is
            // over.
            AnalysisSaveTransaction caller(saver);
            QVERIFY(caller.begin());
            // Where possible a valid record comes first, so the failure arrives with an insert
            // already done. Exam 9 has no valid record, but its old rows have been deleted by
            // then.
            const QVector<IssueAnalyticsRecord> rows = examId == 1
                ? QVector<IssueAnalyticsRecord>{issue(1), issue(badIssue)}
                : QVector<IssueAnalyticsRecord>{issue(badIssue)};
            QVERIFY(!replaceIssues(reviewed, saver, examId, rows, error));
            QCOMPARE(error, expected);
        }
        QCOMPARE(cliDump(db.path()), before);
    }

    // The situation text steers the test: its beginning chooses the setup (no table, stub or
    // locked) and its last word chooses the call, list or replace. New rows must keep to that
    // pattern.
    void statementFailures_data()
    {
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("machine list prepare") << false << "no table list"
            << "Failed to prepare issue analytics list: no such table: issue_analytics";
        QTest::newRow("machine delete prepare") << false << "no table replace"
            << "Failed to prepare issue analytics delete: no such table: issue_analytics";
        QTest::newRow("machine insert prepare") << false << "stub replace"
            << "Failed to prepare issue analytics insert: table issue_analytics has no column named issue_id";
        QTest::newRow("machine list locked") << false << "locked list"
            << "Failed to list issue analytics: database is locked";
        // A locked replacement reports the connection's shared busy text without a prefix of its
        // own, the same for both layers, whereas a locked list keeps its own prefix and SQLite's
        // message.
        QTest::newRow("machine delete locked") << false << "locked replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
        QTest::newRow("reviewed list prepare") << true << "no table list"
            << "Failed to prepare reviewed issue list: no such table: reviewed_issue_analytics";
        QTest::newRow("reviewed delete prepare") << true << "no table replace"
            << "Failed to prepare reviewed issue delete: no such table: reviewed_issue_analytics";
        QTest::newRow("reviewed insert prepare") << true << "stub replace"
            << "Failed to prepare reviewed issue insert: table reviewed_issue_analytics has no column named issue_id";
        QTest::newRow("reviewed list locked") << true << "locked list"
            << "Failed to list reviewed issue analytics: database is locked";
        QTest::newRow("reviewed delete locked") << true << "locked replace"
            << QString::fromLatin1(SqliteConnection::busyWriteText());
    }

    void statementFailures()
    {
        QFETCH(bool, reviewed);
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        const bool list = situation.endsWith(QLatin1String("list"));
        QTemporaryDir dir;
        WorkflowTestDatabase db;
        const bool locked = situation.startsWith(QLatin1String("locked"));
        // The other path names a file in a new folder, so the database behind it has no tables and
        // the first statement already fails to prepare.
        const QString path = locked ? db.path() : QDir(dir.path()).filePath(QStringLiteral("bare.db"));
        RawConnection other(path);
        // In WAL mode a writer does not block readers, so a refused read needs a rollback journal.
        // This comes before the second connection opens because SQLite cannot leave WAL mode while
        // another connection is using the database.
        if (locked)
            QVERIFY(other.holdInRollbackJournalMode());
        ForeignKeyConnection connection(path, false);
        // With exam_id as its only column, the table lets the delete prepare and run, so the
        // failure falls on the insert, at issue_id. Without the stub the delete would fail first.
        if (situation.startsWith(QLatin1String("stub")))
            QVERIFY(connection.execute(QStringLiteral("CREATE TABLE %1 (exam_id INTEGER);")
                                           .arg(reviewed ? QStringLiteral("reviewed_issue_analytics")
                                                         : QStringLiteral("issue_analytics"))));
        QVector<IssueAnalyticsRecord> rows{issue(1)};
        QString error;
        // Listing once before the lock makes the connection load the schema. Otherwise preparing
        // the statement would already meet the lock, and the error would carry the prepare prefix
        // instead of the expected one.
        if (locked) {
            QVERIFY(listIssues(reviewed, connection, 1, rows, error));
            QVERIFY(other.lockAgainstReaders());
        }
        const bool ok = list ? listIssues(reviewed, connection, 1, rows, error)
                             : replaceIssues(reviewed, connection, 1, {issue(1)}, error);
        QVERIFY(!ok);
        QCOMPARE(error, expected);
        // A failed list still empties the caller's vector. The missing-table rows show this best,
        // since there the vector still holds the record it was given above.
        if (list)
            QVERIFY(rows.isEmpty());
        // SQLite refuses a ROLLBACK when no transaction is open, so this also confirms that the
        // lock was still held during the call.
        if (locked)
            QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
    }

    void readerNeedsTwelveColumns()
    {
        SqliteRow row;
        // Each value equals its one-based column number, so the results reveal which column a
        // field came from: 2 for the exam, 3 for the issue. With only 11 values a partial read
        // would give id 1, but a default record with id 0 is expected.
        for (int i = 0; i < 11; ++i)
            row << QString::number(i + 1);
        QCOMPARE(IssueAnalyticsRepository::readRow(row).issue_analytics_id, 0);
        QVERIFY(IssueAnalyticsRepository::readRow(row).interpretation_state.isEmpty());
        // The twelfth value completes the row and must arrive in updated_at, the last column.
        row << QStringLiteral("last");
        const IssueAnalyticsRecord r = IssueAnalyticsRepository::readRow(row);
        QCOMPARE(r.issue_analytics_id, 1);
        QCOMPARE(r.exam_id, 2);
        QCOMPARE(r.issue_id, 3);
        QCOMPARE(r.interpretation_state, QStringLiteral("4"));
        QCOMPARE(r.updated_at, QStringLiteral("last"));
    }
};

// Starts the tests without a GUI application. The moc include has to stay below the class, whose
// definition it relies on.
QTEST_GUILESS_MAIN(tst_IssueAnalyticsRepositories)
#include "tst_IssueAnalyticsRepositories.moc"

/*
 * Checks the frame that the workflow repositories share: reading integers, binding and running
 * statements, wording failures, owning or borrowing a connection, nesting transactions and
 * refusing ids that do not fit 32 bits. Most slots use a small table of their own in a fresh
 * database, while the id tests drive the real repositories through insertThrough. Stored results
 * are mostly read with sqliteCli, a second process that sees only what was committed. The
 * durability test is different: it runs again as a traced child process.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"
#include "tests/SyscallTrace.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/AppSettingsRepository.h"
#include "workflow/repositories/AuditLogRepository.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/FindingRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/QuestionRuleRepository.h"
#include "workflow/repositories/RepositoryConnection.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"
#include "workflow/repositories/WorkflowUserRepository.h"

#include <sqlite3.h>

#include <QtTest>

namespace {

// One new row through the repository of 'family', the n-th of the test; its new id goes to id.
bool insertThrough(const QString &family, SqliteConnection &connection, int n, int &id, QString &error)
{
    // n keeps the rows of one family apart, for example in the case number or login name. For a
    // finding it is also the exam id, so exam n has to be there first.
    const QString tag = QString::number(n);
    if (family == QLatin1String("incident")) {
        IncidentRecord r;
        r.case_number = QStringLiteral("C-") + tag;
        r.incident_title = QStringLiteral("Incident ") + tag;
        r.incident_type = QStringLiteral("theft");
        r.allegation_summary = QStringLiteral("Summary ") + tag;
        IncidentRepository repo(connection);
        const bool ok = repo.insert(r, error);
        // The id is copied on failure too. That lets a caller see whether a refused insert wrote
        // an id into its record.
        id = r.incident_id;
        return ok;
    }
    if (family == QLatin1String("case person")) {
        CasePersonRecord r;
        r.incident_id = 1;
        r.first_name = QStringLiteral("Examinee");
        r.last_name = tag;
        r.person_role = QStringLiteral("examinee");
        CasePersonRepository repo(connection);
        const bool ok = repo.insert(r, error);
        id = r.case_person_id;
        return ok;
    }
    if (family == QLatin1String("exam")) {
        ExamRecord r;
        r.incident_id = 1;
        r.exam_status = QStringLiteral("draft");
        ExamRepository repo(connection);
        const bool ok = repo.insert(r, error);
        id = r.exam_id;
        return ok;
    }
    if (family == QLatin1String("exam question event")) {
        ExamQuestionEventRecord r;
        r.exam_id = 1;
        // All events belong to exam 1, so n serves as the sequence number that tells them apart.
        r.sequence_no = n;
        ExamQuestionEventRepository repo(connection);
        const bool ok = repo.insert(r, error);
        id = r.event_id;
        return ok;
    }
    if (family == QLatin1String("audit entry")) {
        AuditLogRecord r;
        r.entity_name = QStringLiteral("incidents");
        r.entity_id = n;
        r.action_type = QStringLiteral("update");
        AuditLogRepository repo(connection);
        const bool ok = repo.insert(r, error);
        id = r.audit_id;
        return ok;
    }
    if (family == QLatin1String("workflow override")) {
        WorkflowOverrideRecord r;
        r.incident_id = 1;
        r.entity_name = QStringLiteral("incidents");
        r.entity_id = n;
        r.override_type = QStringLiteral("manual");
        r.override_reason = QStringLiteral("Reason ") + tag;
        r.performed_by = QStringLiteral("Dana Examiner");
        WorkflowOverrideRepository repo(connection);
        const bool ok = repo.insert(r, error);
        id = r.workflow_override_id;
        return ok;
    }
    if (family == QLatin1String("app settings")) {
        WorkflowAppSettings r;
        r.organization_name = QStringLiteral("Office ") + tag;
        AppSettingsRepository repo(connection);
        // The record carries no id, so save takes its inserting path; an update would not ask for
        // a new id. The question rule, finding and workflow user below rely on the same thing.
        const bool ok = repo.save(r, error);
        id = r.settings_id;
        return ok;
    }
    if (family == QLatin1String("question rule")) {
        QuestionRuleRecord r;
        r.rule_name = QStringLiteral("Rule ") + tag;
        r.rule_type = QStringLiteral("wording");
        r.severity = QStringLiteral("warning");
        r.pattern_text = QStringLiteral("never");
        r.message_text = QStringLiteral("Avoid absolute words");
        QuestionRuleRepository repo(connection);
        const bool ok = repo.save(r, error);
        id = r.question_rule_id;
        return ok;
    }
    if (family == QLatin1String("finding")) {
        FindingRecord r;
        r.exam_id = n;
        r.final_result = QStringLiteral("NDI");
        FindingRepository repo(connection);
        const bool ok = repo.save(r, error);
        id = r.finding_id;
        return ok;
    }
    if (family == QLatin1String("workflow user")) {
        WorkflowUserRecord r;
        r.display_name = QStringLiteral("User ") + tag;
        r.login_name = QStringLiteral("user") + tag;
        WorkflowUserRepository repo(connection);
        // The role list is saved along with the user, so this family has more to undo than one row
        // when its insert is refused.
        const bool ok = repo.save(r, {QStringLiteral("examiner")}, error);
        id = r.workflow_user_id;
        return ok;
    }
    // A misspelt family in a data row fails with this text at its first insert, so it cannot pass
    // for a refused id.
    error = QStringLiteral("no such family");
    return false;
}

}

class tst_RepositoryFrame : public QObject
{
    Q_OBJECT

private slots:
    void integerReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "42" << 42;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("plus") << "+3" << 3;
        // Reading stops at the first character that is not a digit: "12abc" gives 12, and "3.9"
        // gives 3 without rounding. Text with no leading number gives 0.
        QTest::newRow("leading digits") << "12abc" << 12;
        QTest::newRow("real text") << "3.9" << 3;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("not a number") << "abc" << 0;
        QTest::newRow("lone sign") << "-" << 0;
        // 4294967296 is 2 to the power 32, and cutting it to 32 bits would give 0. The expected
        // value shows that the reading stops at the nearest limit instead.
        QTest::newRow("above 32 bits") << "4294967296" << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so the lowest int has
        // no plain literal.
        QTest::newRow("below 32 bits") << "-4294967296" << int(-2147483647 - 1);
        // Too long for 64 bits as well, so the limit must also hold where a 64-bit reading would
        // itself overflow.
        QTest::newRow("huge") << "99999999999999999999999" << 2147483647;
    }

    void integerReading()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(RepositoryValue::toInt(text), value);
        // A flag is true for any non-zero number, so "-7" reads as true and "abc", which reads as
        // 0, as false.
        QCOMPARE(RepositoryValue::toBool(text), value != 0);
    }

    // A repository's own connection commits durably: strace shows its write-ahead log synced
    // after the write and the folder synced after the log was made, before the write returned.
    void ownConnectionCommitsAreOnDisk()
    {
        const QString childFolder = SyscallTrace::childFolder();
        // The slot has two roles. With a child folder set it is the traced process: it does the
        // write and returns. Otherwise it is the parent, which starts the trace and judges it.
        if (!childFolder.isEmpty()) {
            RepositoryConnection own(childFolder + QStringLiteral("/workflow.db"));
            QVERIFY(own.ownsConnection());
            // The table is made in a statement of its own, so the insert that follows is a
            // separate commit on a log that already exists.
            QVERIFY(own.connection().execute(QStringLiteral("CREATE TABLE audit_log(entry TEXT);")));
            RepositoryStatement insert(own.connection(), QStringLiteral("INSERT INTO audit_log VALUES ('signed in');"));
            QString error;
            QVERIFY2(insert.execute(QStringLiteral("Failed to prepare"), QStringLiteral("Failed to write"), error),
                     qPrintable(error));
            // Must come straight after the write returns. Work done between the two would count as
            // done before the return and could hide a late sync.
            SyscallTrace::markReturn(childFolder);
            return;
        }
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The slot is passed by name, so renaming it means changing this string too.
        const QString error =
            SyscallTrace::checkLogCommitsSynced(QStringLiteral("ownConnectionCommitsAreOnDisk"), folder.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void errorTextCarriesEngineMessage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        // The bad SQL is not reported here. The failure surfaces at the first fetch or execute,
        // which is where the caller supplies the texts for it.
        RepositoryStatement bad(connection, QStringLiteral("SELECT x FROM nowhere;"));
        QString error;
        SqliteRowSet rows;
        // Of the two texts the first is used, since the statement failed while being prepared and
        // was not run.
        QVERIFY(!bad.fetch(QStringLiteral("Failed to prepare x"), QStringLiteral("Failed to read x"),
                           5, rows, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare x: no such table: nowhere"));

        SqliteConnection closed(db.path());
        closed.close();
        RepositoryStatement none(closed, QStringLiteral("SELECT 1;"));
        QVERIFY(!none.execute(QStringLiteral("Failed to prepare y"), QStringLiteral("Failed to y"), error));
        // A closed connection has no engine message to offer, so the text stands alone, without a
        // trailing colon.
        QCOMPARE(error, QStringLiteral("Failed to prepare y"));
    }

    // A statement's failure reaches a page as it is made: its own text in the interface
    // language, the engine's message after it as a value.
    void failureReadsInTheInterfaceLanguage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        RowsTranslator hebrew(1);
        // Makes sure the text has a translation at all; without one the comparison below would
        // prove nothing about the language.
        QVERIFY(hebrew.has(QStringLiteral("Failed to read question list")));
        QCoreApplication::installTranslator(&hebrew);
        RepositoryStatement bad(connection, QStringLiteral("SELECT x FROM nowhere;"));
        QString error;
        SqliteRowSet rows;
        // Results are kept in locals and checked after the translator is removed, because a
        // failing QVERIFY leaves the slot at once.
        const bool fetched = bad.fetch(QStringLiteral("Failed to read question list"), QStringLiteral("Failed to read x"), 5,
                                       rows, error);
        // Reads the engine message of the connection's latest failure, so it has to run before
        // another statement on the same connection replaces that message.
        const QString plain = RepositoryStatement::failureText(connection, QStringLiteral("Failed to read question list"));
        QCoreApplication::removeTranslator(&hebrew);
        QVERIFY(!fetched);
        QCOMPARE(error, hebrew.value(QStringLiteral("Failed to read question list")) + QStringLiteral(": no such table: nowhere"));
        QCOMPARE(plain, error);
    }

    void noChangeIsNotGivenAnEngineMessage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(x INTEGER);")));
        // The WHERE 0 selects no row: the statement runs without an error and changes nothing.
        RepositoryStatement none(connection, QStringLiteral("INSERT INTO t SELECT 1 WHERE 0;"));
        QString error;
        QVERIFY(none.execute(QString(), QStringLiteral("Failed to insert"), error));
        QCOMPARE(none.changes(), 0);
        // SQLite's own text for this state is "not an error". Adding it would give a message that
        // contradicts itself, so the plain text is returned.
        QCOMPARE(RepositoryStatement::failureText(connection, QStringLiteral("Failed to insert")),
                 QStringLiteral("Failed to insert"));
    }

    void fetchTellsWhenCut()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QString error;
        SqliteRowSet rows;
        // Three rows against a limit of three. The size is 3 here and also for the four-row query
        // below, so only wasCut() tells a full result from a shortened one.
        RepositoryStatement exact(connection, QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3) SELECT i FROM n;"));
        QVERIFY(exact.fetch(QString(), QString(), 3, rows, error));
        QCOMPARE(rows.size(), 3);
        QVERIFY(!exact.wasCut());
        RepositoryStatement more(connection, QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4) SELECT i FROM n;"));
        QVERIFY(more.fetch(QString(), QString(), 3, rows, error));
        QCOMPARE(rows.size(), 3);
        QVERIFY(more.wasCut());
    }

    void bindingAndNewId()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        // One column for each kind of binding, so that the stored type can be checked for each.
        QVERIFY(connection.execute(QStringLiteral(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c REAL, d BLOB, e INTEGER);")));
        RepositoryStatement insert(connection, QStringLiteral(
            "INSERT INTO t(a, b, c, d, e) VALUES(?1, ?2, ?3, ?4, ?5);"));
        // Each call fills the next parameter, so the order must follow ?1 to ?5. A null QString is
        // stored as empty text, while the id 0 becomes NULL. The blob needs its explicit length 2,
        // because its first byte is zero and would end a C string.
        insert.text(QString()).boolean(true).real(0.25).blob(QByteArray("\0x", 2)).optionalId(0);
        QString error;
        QVERIFY2(insert.execute(QString(), QStringLiteral("Failed"), error), qPrintable(error));
        QCOMPARE(insert.lastInsertRowId(), qint64(1));
        QCOMPARE(insert.changes(), 1);
        // Expected: a is text and not null, true is stored as 1, the blob is the bytes 00 and 78,
        // and e is null.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(a)||','||b||','||c||','||hex(d)||','||typeof(e) FROM t;")),
                 QStringLiteral("text,1,0.25,0078,null"));
    }

    void borrowedConnectionIsNotClosed()
    {
        WorkflowTestDatabase db;
        SqliteConnection lent(db.path());
        {
            RepositoryConnection borrowed(lent);
            QVERIFY(!borrowed.ownsConnection());
            // The addresses are compared because the borrower must work on the lender's connection
            // itself; on another one it would stand outside the lender's transaction.
            QCOMPARE(&borrowed.connection(), &lent);
        }
        // The borrower is gone at this point, and its end must not have closed a connection that
        // the lender still uses.
        QVERIFY(lent.isOpen());
        RepositoryConnection own(db.path());
        QVERIFY(own.ownsConnection());
        QVERIFY(own.connection().isOpen());
    }

    void transactionRollsBackUnlessCommitted()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(x INTEGER);")));
        {
            // The scope ends without a commit, so the destructor has to roll back. The insert
            // itself succeeded, which means only the missing commit can undo it.
            RepositoryTransaction tx(connection);
            QVERIFY(tx.begin());
            QVERIFY(!tx.isSavepoint());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(1);")));
        }
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("0"));
        {
            RepositoryTransaction tx(connection);
            QVERIFY(tx.begin());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(2);")));
            QVERIFY(tx.commit());
        }
        // Also proves that the first transaction really ended. Had it stayed open, the second
        // would have nested in it and its row would be invisible to this other process.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(x) FROM t;")), QStringLiteral("2"));
    }

    void nestedSaveIsASavepoint()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(x INTEGER);")));
        // The outer transaction is of one class and the second inner one of the other: both must
        // notice an open transaction and use a savepoint, or their begin would fail.
        AnalysisSaveTransaction outer(connection);
        QVERIFY(outer.begin());
        QVERIFY(!outer.isSavepoint());
        QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(1);")));
        {
            AnalysisSaveTransaction inner(connection);
            QVERIFY(inner.begin());
            QVERIFY(inner.isSavepoint());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(2);")));
            // Abandoned: only the inner work is undone and the outer transaction stays open.
        }
        // Autocommit 0 means that SQLite still has a transaction open, so the abandoned savepoint
        // did not end the outer one.
        QCOMPARE(sqlite3_get_autocommit(connection.handle()), 0);
        {
            RepositoryTransaction inner(connection);
            QVERIFY(inner.begin());
            QVERIFY(connection.execute(QStringLiteral("INSERT INTO t VALUES(3);")));
            // Committing a savepoint only hands its row to the outer transaction; nothing reaches
            // the file until outer.commit().
            QVERIFY(inner.commit());
        }
        QVERIFY(outer.commit());
        // Row 1 is the outer work, 2 went with the abandoned savepoint, and 3 was kept by the
        // inner commit.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(x) FROM t;")), QStringLiteral("1,3"));
    }

    // The helper every insert goes through: a row whose id would not fit the 32-bit ids is taken
    // back at once, and a row that was not inserted is a failure, not a stale id.
    void insertKeepsOnlyIdsThatFit()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);")));
        // Odd starting values show what insertRow writes: success replaces id but leaves error
        // alone.
        int id = -5;
        QString error = QStringLiteral("untouched");
        RepositoryStatement first(connection, QStringLiteral("INSERT INTO t(a) VALUES ('first');"));
        QVERIFY(first.insertRow(QString(), QStringLiteral("Failed to insert"), id, error));
        QCOMPARE(id, 1);
        QCOMPARE(error, QStringLiteral("untouched"));
        // Moves the only row to the top id. SQLite gives the largest id plus one, so the next
        // insert would get 2147483648, one more than an int holds.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("UPDATE t SET id=2147483647; SELECT max(id) FROM t;")),
                 QStringLiteral("2147483647"));
        RepositoryStatement top(connection, QStringLiteral("INSERT INTO t(a) VALUES ('past the top');"));
        QVERIFY(!top.insertRow(QString(), QStringLiteral("Failed to insert"), id, error));
        QCOMPARE(error, QStringLiteral("Failed to insert: ") + RepositoryId::doesNotFitText());
        // Still the id of the first insert: a refusal does not touch the caller's variable.
        QCOMPARE(id, 1);
        // Autocommit is on again, so taking the row back left no transaction open on the
        // connection.
        QCOMPARE(sqlite3_get_autocommit(connection.handle()), 1);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(id || ':' || a) FROM t;")),
                 QStringLiteral("2147483647:first"));
        // Explicit ids below the range are the caller's and are refused the same way.
        RepositoryStatement zero(connection, QStringLiteral("INSERT INTO t(id, a) VALUES (0, 'zero');"));
        QVERIFY(!zero.insertRow(QString(), QStringLiteral("Failed to insert"), id, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM t;")), QStringLiteral("1"));
        RepositoryStatement none(connection, QStringLiteral("INSERT INTO t(a) SELECT 'none' WHERE 0;"));
        error.clear();
        // SQLite keeps the last inserted row id when a statement inserts nothing. Without a check
        // for the missing row, the caller would get the id of an older one.
        QVERIFY(!none.insertRow(QString(), QStringLiteral("Failed to insert"), id, error));
        QCOMPARE(error, QStringLiteral("Failed to insert"));
        QCOMPARE(id, 1);
        // The last id that fits is still given, and none past it: a table keeps a next id that fits.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("UPDATE t SET id=2147483645;")), QString());
        // The row now sits at 2147483645, so this insert gets 2147483646, the highest id that is
        // handed out.
        RepositoryStatement last(connection, QStringLiteral("INSERT INTO t(a) VALUES ('last');"));
        QVERIFY2(last.insertRow(QString(), QStringLiteral("Failed to insert"), id, error), qPrintable(error));
        QCOMPARE(id, 2147483646);
        // This row would get 2147483647. It fits an int, but the id after it would not, so it is
        // refused as well.
        RepositoryStatement past(connection, QStringLiteral("INSERT INTO t(a) VALUES ('past the last');"));
        QVERIFY(!past.insertRow(QString(), QStringLiteral("Failed to insert"), id, error));
        QCOMPARE(error, QStringLiteral("Failed to insert: ") + RepositoryId::doesNotFitText());
        QCOMPARE(id, 2147483646);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) || ' ' || max(id) FROM t;")),
                 QStringLiteral("2 2147483646"));
    }

    // The refusal reads in the interface language, both its parts.
    void insertRefusalReadsInTheInterfaceLanguage()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QVERIFY(connection.execute(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT);")));
        // Planted by another program: the program's own connection keeps no row past the top.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("INSERT INTO t VALUES (2147483647, 'top');")), QString());
        RowsTranslator hebrew(1);
        // Both halves of the message need a translation, or the comparison at the end would not
        // show that each half was translated.
        QVERIFY(hebrew.has(QStringLiteral("Failed to insert incident")));
        QVERIFY(hebrew.has(RepositoryId::doesNotFitText()));
        QCoreApplication::installTranslator(&hebrew);
        RepositoryStatement top(connection, QStringLiteral("INSERT INTO t(a) VALUES ('past the top');"));
        int id = 0;
        QString error;
        const bool inserted = top.insertRow(QString(), QStringLiteral("Failed to insert incident"), id, error);
        QCoreApplication::removeTranslator(&hebrew);
        QVERIFY(!inserted);
        // The halves are translated one by one and joined with a colon, so each must be an entry
        // of its own in the translation table.
        QCOMPARE(error, hebrew.value(QStringLiteral("Failed to insert incident")) + QStringLiteral(": ")
                            + hebrew.value(RepositoryId::doesNotFitText()));
    }

    // Rows planted by a second process (the sqlite3 program) while the repository's connection is
    // open: one at the top 32-bit id, one at the bottom. SQLite would give the next row
    // 2147483648, which a cut turns into -2147483648, the planted row's id: the program would read
    // another examinee back as its own new record. Every family refuses and leaves nothing.
    void everyRepositoryRefusesAnIdThatDoesNotFit_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("idColumn");
        QTest::addColumn<QString>("runFailed");
        // SQL in which %1 stands for the table and %2 for its id column. It must end with a
        // semicolon, because the test appends a SELECT to it. The extremes column holds the lowest
        // and highest id expected afterwards.
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("extremes");
        // The first row goes to the bottom id and the second to the top; where a guard keeps ids
        // from changing, copies of the first row are planted, at the bottom where ids may go there.
        const QString moved = QStringLiteral("UPDATE %1 SET %2=-2147483648 WHERE %2=1; UPDATE %1 SET %2=2147483647 WHERE %2=2;");
        QTest::newRow("incident") << "incident" << "incidents" << "incident_id" << "Failed to insert incident" << moved << "-2147483648,2147483647";
        QTest::newRow("case person") << "case person" << "case_persons" << "case_person_id"
                                     << "Failed to insert case person" << moved << "-2147483648,2147483647";
        QTest::newRow("exam") << "exam" << "kestrilon_exams" << "exam_id" << "Failed to insert exam record" << moved << "-2147483648,2147483647";
        QTest::newRow("exam question event") << "exam question event" << "exam_question_events" << "event_id"
                                             << "Failed to insert exam question event" << moved << "-2147483648,2147483647";
        QTest::newRow("audit entry") << "audit entry" << "audit_log" << "audit_id" << "Failed to insert audit entry" << moved << "-2147483648,2147483647";
        QTest::newRow("workflow override") << "workflow override" << "workflow_overrides" << "workflow_override_id"
                                           << "Failed to save workflow override" << moved << "-2147483648,2147483647";
        QTest::newRow("app settings (save that inserts)") << "app settings" << "app_settings" << "settings_id"
                                                          << "Failed to save app settings" << moved << "-2147483648,2147483647";
        QTest::newRow("question rule (save that inserts)") << "question rule" << "question_rules"
                                                           << "question_rule_id" << "Failed to save question rule" << moved << "-2147483648,2147483647";
        // One temporary copy serves twice: it gets the bottom id and is inserted, then the top id
        // and is inserted again. Rows 1 and 2 keep their ids.
        QTest::newRow("finding (save that inserts)") << "finding" << "findings" << "finding_id"
                                                     << "Failed to insert finding"
            << "CREATE TEMP TABLE copied AS SELECT * FROM %1 WHERE %2=1; "
               "UPDATE copied SET %2=-2147483648; INSERT INTO %1 SELECT * FROM copied; "
               "UPDATE copied SET %2=2147483647; INSERT INTO %1 SELECT * FROM copied;"
            << "-2147483648,2147483647";
        // Only the top id is planted, so the lowest stays 1. The copy gets another login name, so
        // that it does not share one with the first user.
        QTest::newRow("workflow user (inside its own transaction)") << "workflow user" << "workflow_users"
                                                                    << "workflow_user_id" << "Failed to save workflow user"
            << "CREATE TEMP TABLE copied AS SELECT * FROM %1 WHERE %2=1; "
               "UPDATE copied SET %2=2147483647, login_name='top'; INSERT INTO %1 SELECT * FROM copied;"
            << "1,2147483647";
    }

    void everyRepositoryRefusesAnIdThatDoesNotFit()
    {
        QFETCH(QString, family);
        QFETCH(QString, table);
        QFETCH(QString, idColumn);
        QFETCH(QString, runFailed);
        QFETCH(QString, plant);
        QFETCH(QString, extremes);
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        QString error;
        int id = 0;
        // Examinations for the findings to name.
        for (int n = 1; n <= 3; ++n) {
            // Three exams, because finding n names exam n: two for the rows that are kept and one
            // for the third, which is refused.
            QVERIFY2(insertThrough(QStringLiteral("exam"), connection, n, id, error), qPrintable(error));
            QCOMPARE(id, n);
        }
        // The exam family needs its table empty again. The counter row goes too, or the numbering
        // would go on from 4 and the ids 1 and 2 expected below would not come.
        if (table == QLatin1String("kestrilon_exams"))
            QCOMPARE(sqliteCli(db.path(), QStringLiteral("DELETE FROM kestrilon_exams; DELETE FROM sqlite_sequence "
                                                         "WHERE name='kestrilon_exams';")),
                     QString());
        for (int n = 1; n <= 2; ++n) {
            QVERIFY2(insertThrough(family, connection, n, id, error), qPrintable(error));
            // The planting SQL looks for ids 1 and 2, so other numbers here would leave it with
            // nothing to move.
            QCOMPARE(id, n);
        }
        const SqliteCliResult planted =
            runSqliteCli(db.path(), plant.arg(table, idColumn)
                                        + QStringLiteral("SELECT min(%2) || ',' || max(%2) FROM %1;").arg(table, idColumn));
        QVERIFY2(planted.exitCode == 0, qPrintable(planted.errors));
        // Confirms that the planting took effect. Without a row at the top id, the third insert
        // would rightly succeed.
        QCOMPARE(planted.output.trimmed(), extremes);
        // Where a table has such a counter, an insert moves it along with the row. It is read
        // before and after, so a refusal that removes only the row would be noticed.
        const QString counter = QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='%1';").arg(table);
        const QString counterBefore = sqliteCli(db.path(), counter);
        // A dump of the whole database, taken after the planting. Comparing it later also catches
        // rows left in other tables, which a count on this table would miss.
        const QString dumpBefore = cliDump(db.path());

        // id still holds 2 from the loop. Cleared, it shows after the refusal whether the
        // repository put an id into the new record.
        id = 0;
        error.clear();
        QVERIFY(!insertThrough(family, connection, 3, id, error));
        // The message has two parts: the text of the family's own operation, then the shared
        // reason.
        QCOMPARE(error, runFailed + QStringLiteral(": ") + RepositoryId::doesNotFitText());
        QCOMPARE(id, 0);
        // Checked for all families, including the user save with its own transaction: no refusal
        // may leave one open.
        QCOMPARE(sqlite3_get_autocommit(connection.handle()), 1);
        // Nothing of the refused save stays: not the row, not the counter, not a side row.
        QCOMPARE(sqliteCli(db.path(), counter), counterBefore);
        QCOMPARE(cliDump(db.path()), dumpBefore);
        // No lock is left behind: a second process writes at once.
        QCOMPARE(runSqliteCli(db.path(), QStringLiteral("CREATE TABLE lock_probe(x); DROP TABLE lock_probe;")).exitCode,
                 0);
    }

    // A refused insert inside the caller's transaction takes back only its own row; the caller's
    // earlier work stays and commits.
    void refusedInsertLeavesTheCallersTransaction()
    {
        WorkflowTestDatabase db;
        SqliteConnection connection(db.path());
        // Planted before the outer transaction begins. Once that has written, it holds the write
        // lock and a second process could not write.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "INSERT INTO audit_log(audit_id, entity_name, entity_id, action_type) "
                     "VALUES (2147483647, 'incidents', 1, 'seen');")),
                 QString());
        RepositoryTransaction outer(connection);
        QVERIFY(outer.begin());
        int id = 0;
        QString error;
        // The caller's earlier work, which must outlive the refusal below.
        QVERIFY2(insertThrough(QStringLiteral("incident"), connection, 1, id, error), qPrintable(error));
        QCOMPARE(id, 1);
        // The next audit id would be 2147483648, so this insert is taken back while the outer
        // transaction is open.
        QVERIFY(!insertThrough(QStringLiteral("audit entry"), connection, 1, id, error));
        QCOMPARE(error, QStringLiteral("Failed to insert audit entry: ") + RepositoryId::doesNotFitText());
        QVERIFY(outer.isActive());
        // Asks the engine as well as the wrapper: isActive() alone would not show a transaction
        // that SQLite itself had already ended.
        QCOMPARE(sqlite3_get_autocommit(connection.handle()), 0);
        QVERIFY(outer.commit());
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM incidents;")), QStringLiteral("1"));
        // Only the planted entry is left, so the commit did not bring the refused row back.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT group_concat(audit_id) FROM audit_log;")),
                 QStringLiteral("2147483647"));
    }
};

// Provides the QCoreApplication on which the two language tests install their translator; no
// display is needed.
QTEST_GUILESS_MAIN(tst_RepositoryFrame)
#include "tst_RepositoryFrame.moc"

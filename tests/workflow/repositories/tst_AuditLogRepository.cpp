/*
 * Writes audit entries through AuditLogRepository and checks how they are stored, ordered, limited
 * and filtered by entity. Rows come either from insert or from raw SQL when a test needs fixed
 * times or more rows than one list may return. The two listing calls share the same order, limit
 * and cut flag, but the entity list must filter before it limits. The repository is built either
 * from a path or on a borrowed SqliteConnection, in which case the lender keeps control of the
 * transaction. Tests that need the schema create their own database, so they do not depend on each
 * other.
 */
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/AuditLogRepository.h"

#include <sqlite3.h>

#include <QDir>
#include <QtTest>

#include <memory>

namespace {

// Leaves audit_id and performed_at unset: insert fills in the id, and the time is set in storage.
// The default action suits tests that do not look at it.
AuditLogRecord entry(const QString &entity, int id, const QString &action = QStringLiteral("update"))
{
    AuditLogRecord r;
    r.entity_name = entity;
    r.entity_id = id;
    r.action_type = action;
    r.old_value = QStringLiteral("{\"status\":\"draft\"}");
    r.new_value = QStringLiteral("{\"status\":\"open\"}");
    r.performed_by = QStringLiteral("Dana Examiner");
    r.note = QStringLiteral("Status changed");
    return r;
}

// Rows of other entities, all newer than anything the test writes afterwards by hand.
bool fillOtherRows(const QString &path, int count, const QString &time)
{
    RawConnection raw(path);
    // The recursive query counts from 1 to the given count and adds 1000 to make the entity ids,
    // so a count of 3 gives 1001, 1002 and 1003. It yields its first row before testing the bound,
    // so the count must be at least 1. All rows share one time, which leaves their order to
    // audit_id.
    return raw.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
        "INSERT INTO audit_log(entity_name, entity_id, action_type, performed_at) "
        "SELECT 'incidents', 1000 + i, 'update', '%2' FROM n;").arg(count).arg(time));
}

}

// Functions whose names end in _data supply the rows for the test of the same name, which runs
// once for each row in a fresh database.
class tst_AuditLogRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test skips the remaining functions, so a setup error appears once
        // instead of in each test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void insertStoresEveryColumnAndStampsTheTime()
    {
        WorkflowTestDatabase db;
        AuditLogRepository repo(db.path());
        AuditLogRecord r = entry(QStringLiteral("kestrilon_exams"), 4);
        // Clearing makes these null strings, which must still be stored as empty text and not as
        // NULL.
        r.old_value.clear();
        r.new_value.clear();
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(r.audit_id > 0);
        // Insert returns the new id in the record but not the time, so a caller that needs
        // performed_at has to list the entry.
        QVERIFY(r.performed_at.isEmpty());
        // The expected text|text|0|1 means two text values, an old value of length 0, and a time
        // less than 5 seconds from now. SQLite reads both times as UTC, so a stamp in local time
        // would fail in most time zones.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(old_value)||'|'||typeof(new_value)||'|'||length(old_value)||'|'||"
                     "(abs(strftime('%s', performed_at) - strftime('%s', 'now')) < 5) FROM audit_log "
                     "WHERE audit_id=%1;").arg(r.audit_id)),
                 QStringLiteral("text|text|0|1"));
        QVector<AuditLogRecord> list;
        QVERIFY(repo.list(list, error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().audit_id, r.audit_id);
        QCOMPARE(list.first().entity_name, QStringLiteral("kestrilon_exams"));
        QCOMPARE(list.first().entity_id, 4);
        QCOMPARE(list.first().action_type, QStringLiteral("update"));
        QCOMPARE(list.first().performed_by, QStringLiteral("Dana Examiner"));
        QCOMPARE(list.first().note, QStringLiteral("Status changed"));
        QVERIFY(!list.first().performed_at.isEmpty());
    }

    void checkRefusalsChangeNothing_data()
    {
        // The long cases go one character past the column limit, such as 51 for a limit of 50.
        // Entity name and action must also not be empty.
        QTest::addColumn<QString>("field");
        QTest::newRow("empty entity name") << "entity";
        QTest::newRow("entity name over 50") << "longEntity";
        QTest::newRow("empty action") << "action";
        QTest::newRow("action over 30") << "longAction";
        QTest::newRow("performer over 150") << "longBy";
        QTest::newRow("note over 1000") << "longNote";
    }

    void checkRefusalsChangeNothing()
    {
        QFETCH(QString, field);
        WorkflowTestDatabase db;
        AuditLogRepository repo(db.path());
        AuditLogRecord r = entry(QStringLiteral("incidents"), 1);
        if (field == QLatin1String("entity"))
            r.entity_name.clear();
        else if (field == QLatin1String("longEntity"))
            r.entity_name = QString(51, QLatin1Char('e'));
        else if (field == QLatin1String("action"))
            r.action_type.clear();
        else if (field == QLatin1String("longAction"))
            r.action_type = QString(31, QLatin1Char('a'));
        else if (field == QLatin1String("longBy"))
            r.performed_by = QString(151, QLatin1Char('b'));
        else
            r.note = QString(1001, QLatin1Char('n'));
        // A preset id shows that a refused insert leaves the caller's record as it was.
        r.audit_id = 17;
        const QString before = cliDump(db.path());
        QString error;
        QVERIFY(!repo.insert(r, error));
        // Only the start is compared, because the rest of the message names the constraint that
        // failed and differs from case to case.
        QVERIFY2(error.startsWith(QStringLiteral("Failed to insert audit entry: CHECK constraint failed")),
                 qPrintable(error));
        QCOMPARE(r.audit_id, 17);
        QCOMPARE(cliDump(db.path()), before);
    }

    void listOrdersByTimeThenHigherId()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Rows b and c share the latest time and c has the higher id, so c comes first, then b, d
        // and a. Insertion order differs from the expected order, so an unsorted list would fail.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO audit_log(entity_name, entity_id, action_type, performed_at) VALUES"
            "('a', 1, 'x', '2026-01-01 10:00:00'), ('b', 2, 'x', '2026-01-03 10:00:00'),"
            "('c', 3, 'x', '2026-01-03 10:00:00'), ('d', 4, 'x', '2026-01-02 10:00:00');")));
        AuditLogRepository repo(db.path());
        QVector<AuditLogRecord> list;
        // Starts as true so that the check below proves list writes the flag even when nothing was
        // cut.
        bool cut = true;
        QString error;
        QVERIFY(repo.list(list, cut, error));
        QVERIFY(!cut);
        QStringList order;
        for (const AuditLogRecord &r : list)
            order << r.entity_name;
        QCOMPARE(order, QStringList({"c", "b", "d", "a"}));
        // NULL texts of rows written elsewhere read as empty.
        QVERIFY(list.first().old_value.isEmpty());
        QVERIFY(list.first().note.isEmpty());
    }

    void listSaysWhenItWasCut_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("cut");
        // A list of exactly listLimit rows is complete and must not be flagged; one more row must
        // set the flag.
        QTest::newRow("exactly the limit") << AuditLogRepository::listLimit << false;
        QTest::newRow("one past the limit") << AuditLogRepository::listLimit + 1 << true;
    }

    void listSaysWhenItWasCut()
    {
        QFETCH(int, rows);
        QFETCH(bool, cut);
        WorkflowTestDatabase db;
        QVERIFY(fillOtherRows(db.path(), rows, QStringLiteral("2026-01-01 00:00:00")));
        AuditLogRepository repo(db.path());
        QVector<AuditLogRecord> list;
        // Starts as the opposite of the expected value, so a flag that is left unwritten fails in
        // both cases.
        bool wasCut = !cut;
        QString error;
        QVERIFY(repo.list(list, wasCut, error));
        QCOMPARE(wasCut, cut);
        QCOMPARE(list.size(), AuditLogRepository::listLimit);
        // The times are equal, so the highest id leads, and that row has entity id 1000 + rows.
        // With one row past the limit, the row dropped is therefore the oldest, 1001.
        QCOMPARE(list.first().entity_id, 1000 + rows);
    }

    // An incident's history stays whole however many newer rows other entities have.
    void entityListIsFilteredBeforeTheLimit()
    {
        WorkflowTestDatabase db;
        AuditLogRepository repo(db.path());
        QString error;
        AuditLogRecord incident = entry(QStringLiteral("incidents"), 7, QStringLiteral("create"));
        AuditLogRecord exam = entry(QStringLiteral("kestrilon_exams"), 3, QStringLiteral("create"));
        AuditLogRecord examOfOther = entry(QStringLiteral("kestrilon_exams"), 4);
        // Shares id 7 with the incident but belongs to another table, while the exam above it
        // shares the table but not the id. Neither may appear, so name and id have to match as a
        // pair.
        AuditLogRecord sameIdOtherTable = entry(QStringLiteral("findings"), 7);
        QVERIFY(repo.insert(incident, error));
        QVERIFY(repo.insert(exam, error));
        QVERIFY(repo.insert(examOfOther, error));
        QVERIFY(repo.insert(sameIdOtherTable, error));
        RawConnection raw(db.path());
        // Moves the four entries to one old time, so the bulk rows added next are all newer and
        // fill the general list completely.
        QVERIFY(raw.exec(QStringLiteral("UPDATE audit_log SET performed_at='2020-01-01 00:00:00';")));
        QVERIFY(fillOtherRows(db.path(), AuditLogRepository::listLimit + 5,
                              QStringLiteral("2026-06-01 00:00:00")));

        QVector<AuditLogRecord> all;
        bool cut = false;
        // Confirms the premise first: the general list is cut and no longer holds the incident or
        // the exam. Filtering that list afterwards would find nothing.
        QVERIFY(repo.list(all, cut, error));
        QVERIFY(cut);
        for (const AuditLogRecord &r : all)
            QVERIFY(r.audit_id != incident.audit_id && r.audit_id != exam.audit_id);

        // The last key has no rows, which must neither cause an error nor affect the other keys.
        const QVector<AuditEntityKey> keys{{QStringLiteral("incidents"), 7},
                                           {QStringLiteral("kestrilon_exams"), 3},
                                           {QStringLiteral("case_persons"), 99}};
        // The stale entry must be gone afterwards, because the call replaces the contents of the
        // list and does not append.
        QVector<AuditLogRecord> mine{entry(QStringLiteral("stale"), 1)};
        cut = true;
        QVERIFY2(repo.listForEntities(keys, mine, cut, error), qPrintable(error));
        QVERIFY(!cut);
        QCOMPARE(mine.size(), 2);
        // Both entries now have the same time, so the exam comes first through its higher id.
        QCOMPARE(mine.at(0).audit_id, exam.audit_id);
        QCOMPARE(mine.at(1).audit_id, incident.audit_id);
        QCOMPARE(mine.at(1).action_type, QStringLiteral("create"));

        // An empty key set succeeds with an empty list; it must not mean "no filter" and return
        // the whole log.
        QVERIFY(repo.listForEntities({}, mine, cut, error));
        QVERIFY(mine.isEmpty());
    }

    void entityListReportsItsOwnCut()
    {
        WorkflowTestDatabase db;
        // These three rows have entity ids 1001 to 1003, so they do not match the key used below.
        QVERIFY(fillOtherRows(db.path(), 3, QStringLiteral("2026-01-01 00:00:00")));
        RawConnection raw(db.path());
        // Writes one row more than the limit for a single entity, so the cut comes from matching
        // rows alone.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
            "INSERT INTO audit_log(entity_name, entity_id, action_type) SELECT 'incidents', 5, 'update' FROM n;")
                             .arg(AuditLogRepository::listLimit + 1)));
        AuditLogRepository repo(db.path());
        QVector<AuditLogRecord> mine;
        bool cut = false;
        QString error;
        QVERIFY(repo.listForEntities({{QStringLiteral("incidents"), 5}}, mine, cut, error));
        QVERIFY(cut);
        QCOMPARE(mine.size(), AuditLogRepository::listLimit);
    }

    // Entity names are data, never SQL or JSON syntax.
    void entityNamesWithQuotesAreMatchedLiterally()
    {
        WorkflowTestDatabase db;
        AuditLogRepository repo(db.path());
        // The name holds characters that would end a JSON string and array, then an SQL string. If
        // it were pasted into either, the filter could break or widen.
        const QString odd = QStringLiteral("x\"],[\"y' OR 1=1 --");
        AuditLogRecord r = entry(odd, 2);
        // Has the same id as the odd entry, so a condition widened by the OR part would return
        // this row too.
        AuditLogRecord plain = entry(QStringLiteral("y"), 2);
        QString error;
        QVERIFY(repo.insert(r, error));
        QVERIFY(repo.insert(plain, error));
        QVector<AuditLogRecord> mine;
        bool cut = false;
        QVERIFY(repo.listForEntities({{odd, 2}}, mine, cut, error));
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().entity_name, odd);
    }

    // A row written under another spelling of the table name (another program's, an older
    // version's) still belongs to its entity; the id must match all the same.
    void entityNamesMatchWhateverTheirLetterCase_data()
    {
        // Each stored item is written as name:id, and the test asks for id 4. Expected names are
        // listed in sorted order, where capitals come before small letters.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("expected");
        // The row with id 5 matches by name only and must stay out.
        QTest::newRow("capitalised row")
            << QStringList{"Incident_Issues:4", "incident_issues:4", "Incident_Issues:5"}
            << "incident_issues" << QStringList{"Incident_Issues", "incident_issues"};
        QTest::newRow("upper-case row")
            << QStringList{"INCIDENTS:4", "incident_facts:4"} << "incidents"
            << QStringList{"INCIDENTS"};
        QTest::newRow("capitalised key") << QStringList{"findings:4", "FINDINGS:4"} << "Findings"
                                         << QStringList{"FINDINGS", "findings"};
        // One name is shorter and the other longer than the name asked for, so matching by prefix
        // would wrongly return a row.
        QTest::newRow("other table of a similar name")
            << QStringList{"incident_issue:4", "incident_issues_old:4"} << "incident_issues"
            << QStringList{};
        QTest::newRow("no rows at all") << QStringList{} << "incidents" << QStringList{};
    }

    void entityNamesMatchWhateverTheirLetterCase()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, asked);
        QFETCH(QStringList, expected);
        WorkflowTestDatabase db;
        AuditLogRepository repo(db.path());
        QString error;
        for (const QString &row : stored) {
            // Splits at the colon: "Incident_Issues:4" gives the name Incident_Issues and the id
            // 4.
            AuditLogRecord r = entry(row.section(QLatin1Char(':'), 0, 0),
                                     row.section(QLatin1Char(':'), 1).toInt());
            QVERIFY2(repo.insert(r, error), qPrintable(error));
        }
        QVector<AuditLogRecord> mine;
        bool cut = true;
        QVERIFY2(repo.listForEntities({{asked, 4}}, mine, cut, error), qPrintable(error));
        QVERIFY(!cut);
        QStringList names;
        for (const AuditLogRecord &r : qAsConst(mine)) {
            QCOMPARE(r.entity_id, 4);
            names << r.entity_name;
        }
        // The list arrives newest first, so the names are sorted before they are compared with the
        // sorted expectation.
        names.sort();
        QCOMPARE(names, expected);
    }

    void borrowedInsertFollowsTheLendersTransaction_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("rolled back") << false;
        QTest::newRow("committed") << true;
    }

    void borrowedInsertFollowsTheLendersTransaction()
    {
        QFETCH(bool, commit);
        WorkflowTestDatabase db;
        SqliteConnection lender(db.path());
        // Opens the transaction on the lender's connection before the repository exists, so the
        // insert becomes part of it.
        QVERIFY(lender.execute(QStringLiteral("BEGIN IMMEDIATE;")));
        AuditLogRecord r = entry(QStringLiteral("analysis_run_snapshots"), 12, QStringLiteral("create"));
        {
            // The inner block destroys the repository before the transaction ends, which shows
            // that it does not close or finish what it borrowed.
            AuditLogRepository borrowed(lender);
            QString error;
            QVERIFY2(borrowed.insert(r, error), qPrintable(error));
            QVERIFY(r.audit_id > 0);
        }
        // The repository is gone; the lender's connection is still open and usable.
        QVERIFY(lender.isOpen());
        QVERIFY(lender.execute(commit ? QStringLiteral("COMMIT;") : QStringLiteral("ROLLBACK;")));
        // A separate connection sees committed data only, so the entry is there after COMMIT and
        // absent after ROLLBACK, even though insert succeeded both times.
        AuditLogRepository own(db.path());
        QVector<AuditLogRecord> list;
        QString error;
        QVERIFY(own.list(list, error));
        QCOMPARE(list.size(), commit ? 1 : 0);
    }

    void failedBorrowedInsertLeavesTheTransactionToItsOwner()
    {
        WorkflowTestDatabase db;
        SqliteConnection lender(db.path());
        QVERIFY(lender.execute(QStringLiteral("BEGIN IMMEDIATE;")));
        // Declared after the lender and so destroyed before it, which keeps the borrowed
        // connection valid for the repository's whole life.
        AuditLogRepository borrowed(lender);
        AuditLogRecord good = entry(QStringLiteral("incidents"), 1);
        // The empty entity name breaks a CHECK constraint, so this insert fails after a good one
        // in the same transaction.
        AuditLogRecord bad = entry(QString(), 1);
        QString error;
        QVERIFY(borrowed.insert(good, error));
        QVERIFY(!borrowed.insert(bad, error));
        QVERIFY2(error.startsWith(QStringLiteral("Failed to insert audit entry: CHECK constraint failed")),
                 qPrintable(error));
        // Still inside the lender's transaction: the repository rolled nothing back itself.
        QCOMPARE(sqlite3_get_autocommit(lender.handle()), 0);
        // The rollback must also remove the good entry. A count of 0 shows that the repository did
        // not commit it on its own.
        QVERIFY(lender.execute(QStringLiteral("ROLLBACK;")));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM audit_log;")),
                 QStringLiteral("0"));
    }

    void withoutTableOrHandleThePrepareMessages()
    {
        QTemporaryDir dir;
        // SQLite creates the missing file as an empty database, so the connection works but has no
        // audit_log table.
        AuditLogRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        AuditLogRecord r = entry(QStringLiteral("incidents"), 1);
        // Filled beforehand to show that a list call that cannot be prepared still empties the
        // caller's list.
        QVector<AuditLogRecord> list{r};
        bool cut = false;
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare audit insert: no such table: audit_log"));
        QVERIFY(!repo.list(list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare audit list: no such table: audit_log"));
        QVERIFY(list.isEmpty());
        QVERIFY(!repo.listForEntities({{QStringLiteral("incidents"), 1}}, list, cut, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare audit list: no such table: audit_log"));

        // A directory cannot be opened as a database, so there is no handle and the message
        // carries no engine text.
        AuditLogRepository noHandle(dir.path());
        QVERIFY(!noHandle.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare audit insert"));
    }

    void readRowTakesTheNoteOnlyWhenPresent()
    {
        // Seven columns end before performed_at and give a default record with id 0. The eighth
        // makes the row readable, and the ninth, the note, is optional.
        SqliteRow row{QStringLiteral("9"), QStringLiteral("incidents"), QStringLiteral("2"),
                      QStringLiteral("x"), QString(), QString(), QStringLiteral("me")};
        QCOMPARE(AuditLogRepository::readRow(row).audit_id, 0);
        row << QStringLiteral("2026-01-01 00:00:00");
        QCOMPARE(AuditLogRepository::readRow(row).audit_id, 9);
        QVERIFY(AuditLogRepository::readRow(row).note.isEmpty());
        row << QStringLiteral("n");
        QCOMPARE(AuditLogRepository::readRow(row).note, QStringLiteral("n"));
    }
};

// Supplies a main function that needs no GUI; the moc file is included because the test class is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_AuditLogRepository)
#include "tst_AuditLogRepository.moc"

/*
 * Runs the incident repository against throwaway databases and checks what it stores, returns and
 * reports. Tests that need the tables build their own WorkflowTestDatabase, so no rows carry over
 * between them. Repository calls answer with a bool and write any message into a string the caller
 * passes in; the tests pin down what that string and the caller's record hold after success and
 * after refusal. Stored state is also read through sqliteCli, cliDump or a raw connection, so that
 * a mistake made alike in writing and reading still shows.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/IncidentRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// Gives a record that insert accepts as it stands, so a test can spoil one field and know that
// this field caused the refusal. The id and both timestamps are not set here, because they come
// from the store.
IncidentRecord sampleIncident(const QString &caseNumber = QStringLiteral("C-1"))
{
    IncidentRecord r;
    r.case_number = caseNumber;
    r.incident_title = QStringLiteral("Missing cash box");
    r.incident_type = QStringLiteral("theft");
    r.allegation_summary = QStringLiteral("The cash box went missing on Friday.");
    r.full_narrative = QStringLiteral("Narrative \u05e9\u05dc\u05d5\u05dd");
    r.incident_datetime_from = QStringLiteral("2026-11-01 18:00");
    r.incident_datetime_to = QStringLiteral("2026-11-01 19:00");
    r.reported_datetime = QStringLiteral("2026-11-02 09:00");
    r.location_name = QStringLiteral("Store 4");
    r.location_details = QStringLiteral("Back office");
    r.city = QStringLiteral("Lyon");
    r.country = QStringLiteral("France");
    r.known_facts = QStringLiteral("Safe was locked");
    r.disputed_facts = QStringLiteral("Who held the key");
    r.unresolved_issue = QStringLiteral("Did the examinee take the box?");
    r.primary_action_verb = QStringLiteral("take");
    r.target_object = QStringLiteral("cash box");
    // A null string, not just an empty one. The round trip expects it stored as text of length 0:
    // SQL NULL would turn the whole concatenated result into NULL instead of "Lyon||0".
    r.target_person = QString();
    r.event_scope_statement = QStringLiteral("Friday evening");
    r.out_of_scope_statement = QStringLiteral("Earlier shortages");
    r.case_status = QStringLiteral("open");
    return r;
}

}

class tst_IncidentRepository : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test skips the test functions, so a broken setup is reported once
    // instead of once per test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void insertGetUpdateRoundTrip()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        IncidentRepository repo(db.path());
        IncidentRecord record = sampleIncident();
        // A marker that must survive: success does not clear or write the message. Callers
        // therefore have to judge by the returned bool, not by an empty string.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insert(record, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(record.incident_id > 0);
        // insert writes only the new id back into the record; the creation time has to be fetched
        // with get.
        QVERIFY(record.created_at.isEmpty());

        IncidentRecord read;
        QVERIFY(repo.get(record.incident_id, read, error));
        QCOMPARE(read.incident_id, record.incident_id);
        QCOMPARE(read.full_narrative, record.full_narrative);
        QCOMPARE(read.out_of_scope_statement, record.out_of_scope_statement);
        QCOMPARE(read.case_status, QStringLiteral("open"));
        QVERIFY(!read.created_at.isEmpty());
        // Independent reader: the stored row as the shell sees it.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT city||'|'||target_person||'|'||length(target_person) "
                                                     "FROM incidents WHERE incident_id=%1;")
                                          .arg(record.incident_id)),
                 QStringLiteral("Lyon||0"));

        read.incident_title = QStringLiteral("Missing cash box (revised)");
        QVERIFY(repo.update(read, error));
        IncidentRecord again;
        QVERIFY(repo.get(record.incident_id, again, error));
        QCOMPARE(again.incident_title, QStringLiteral("Missing cash box (revised)"));
    }

    // Each row names the one field to spoil. A name without a branch of its own in the test falls
    // through to the overlong city, so a new row here needs a new branch there.
    void refusedInsertChangesNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("case_number") << "case_number";
        QTest::newRow("incident_title") << "incident_title";
        QTest::newRow("incident_type") << "incident_type";
        QTest::newRow("allegation_summary") << "allegation_summary";
        QTest::newRow("city too long") << "city";
    }

    void refusedInsertChangesNothing()
    {
        QFETCH(QString, field);
        WorkflowTestDatabase db;
        IncidentRepository repo(db.path());
        IncidentRecord record = sampleIncident();
        if (field == QLatin1String("case_number"))
            record.case_number.clear();
        else if (field == QLatin1String("incident_title"))
            record.incident_title.clear();
        else if (field == QLatin1String("incident_type"))
            record.incident_type.clear();
        else if (field == QLatin1String("allegation_summary"))
            record.allegation_summary.clear();
        else
            record.city = QString(101, QLatin1Char('x'));
        // Set to a recognisable value so the check below can show that a refused insert does not
        // overwrite the caller's id.
        record.incident_id = 77;
        QString error;
        QVERIFY(!repo.insert(record, error));
        // Only the prefix and the word "constraint" are compared, which lets one check serve every
        // data row.
        QVERIFY2(error.startsWith(QStringLiteral("Failed to insert incident: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("constraint")), qPrintable(error));
        QCOMPARE(record.incident_id, 77);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM incidents;")),
                 QStringLiteral("0"));
    }

    // The table gives a row the status "draft" when the column is left out, as the list test
    // shows. insert passes the column even when it is empty, so that default does not apply. The
    // brackets make an empty text visible as "[]".
    void emptyStatusIsStoredNotDefaulted()
    {
        WorkflowTestDatabase db;
        IncidentRepository repo(db.path());
        IncidentRecord record = sampleIncident();
        record.case_status.clear();
        QString error;
        QVERIFY2(repo.insert(record, error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT '[' || case_status || ']' FROM incidents;")),
                 QStringLiteral("[]"));
    }

    void textKeepsEmbeddedNul()
    {
        WorkflowTestDatabase db;
        IncidentRepository repo(db.path());
        IncidentRecord record = sampleIncident();
        // 6 + 1 + 5 = 12 characters at two bytes each make the 24 bytes expected below. Text cut
        // at the NUL would give 12. The query casts to BLOB because SQLite's length() on text
        // stops counting at the first NUL.
        record.known_facts = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
        QString error;
        QVERIFY2(repo.insert(record, error), qPrintable(error));
        // The database is stored as UTF-16 (created through the UTF-16 open): 12 characters.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT length(CAST(known_facts AS BLOB)) FROM incidents;")),
                 QStringLiteral("24"));
        IncidentRecord read;
        QVERIFY(repo.get(record.incident_id, read, error));
        QCOMPARE(read.known_facts, record.known_facts);
    }

    // An update that matches no row is not an error, so a true result does not prove that the
    // incident exists. Comparing whole dumps also catches a row that was added by mistake.
    void updateOfMissingIdSucceedsAndChangesNothing()
    {
        WorkflowTestDatabase db;
        IncidentRepository repo(db.path());
        IncidentRecord record = sampleIncident();
        QString error;
        QVERIFY(repo.insert(record, error));
        const QString before = cliDump(db.path());
        IncidentRecord ghost = sampleIncident(QStringLiteral("C-9"));
        ghost.incident_id = record.incident_id + 50;
        QVERIFY(repo.update(ghost, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    // A lookup without a hit returns false with a fixed message and leaves the output record as it
    // was, so the caller must not take its contents for a result.
    void getOfMissingIdLeavesRecord()
    {
        WorkflowTestDatabase db;
        IncidentRepository repo(db.path());
        IncidentRecord out = sampleIncident(QStringLiteral("keep"));
        out.incident_id = 5;
        QString error;
        QVERIFY(!repo.get(5, out, error));
        QCOMPARE(error, QStringLiteral("Incident was not found."));
        QCOMPARE(out.case_number, QStringLiteral("keep"));
        QCOMPARE(out.incident_id, 5);
    }

    void listIsNewestFirstAndCutAtLimit()
    {
        WorkflowTestDatabase db;
        IncidentRepository repo(db.path());
        // The stale entry shows that list replaces the vector's contents even when the table is
        // empty.
        QVector<IncidentRecord> records{sampleIncident(QStringLiteral("stale"))};
        QString error;
        QVERIFY(repo.list(records, error));
        QVERIFY(records.isEmpty());

        // Raw SQL fills the table in one statement and leaves out case_status, which brings the
        // column default into play. The recursion yields 1 to 5003; C-5003 down to C-4 is 5000
        // records, so the three oldest are cut.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5003) "
            "INSERT INTO incidents(case_number, incident_title, incident_type, allegation_summary) "
            "SELECT 'C-'||i, 'T', 'theft', 'A' FROM n;")));
        QVERIFY(repo.list(records, error));
        QCOMPARE(records.size(), IncidentRepository::listLimit);
        QCOMPARE(records.first().case_number, QStringLiteral("C-5003"));
        QCOMPARE(records.last().case_number, QStringLiteral("C-4"));
        QCOMPARE(records.first().case_status, QStringLiteral("draft"));
    }

    void nullAndOddColumnsRead()
    {
        WorkflowTestDatabase db;
        // insert stores missing text as empty text, so a real NULL has to be written with raw SQL.
        // As the first row of a fresh table it gets id 1, which get then asks for.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO incidents(case_number, incident_title, incident_type, allegation_summary, "
            "full_narrative) VALUES('C', 'T', 'x', 'A', NULL);")));
        IncidentRepository repo(db.path());
        IncidentRecord r;
        QString error;
        QVERIFY(repo.get(1, r, error));
        QVERIFY(r.full_narrative.isEmpty());
        QCOMPARE(r.incident_id, 1);
    }

    // The constructor has no way to return a failure, so each call must report the missing handle
    // itself, with the same message for all four.
    void missingDatabaseHandle()
    {
        // A folder cannot be opened as a database: the repository is left without a handle.
        QTemporaryDir dir;
        IncidentRepository repo(dir.path());
        IncidentRecord r = sampleIncident();
        QVector<IncidentRecord> list;
        QString error;
        const QString expected = QStringLiteral("IncidentRepository database is not available.");
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, expected);
        // Cleared between calls so that a message left by the previous call cannot satisfy the
        // next comparison.
        error.clear();
        QVERIFY(!repo.update(r, error));
        QCOMPARE(error, expected);
        error.clear();
        QVERIFY(!repo.get(1, r, error));
        QCOMPARE(error, expected);
        error.clear();
        QVERIFY(!repo.list(list, error));
        QCOMPARE(error, expected);
    }

    void missingTablesGivePrepareMessage()
    {
        QTemporaryDir dir;
        // SQLite creates a missing file as an empty database, so opening works here and the
        // failure moves on to preparing the statement. Its prefix differs from the one for an
        // insert that is prepared but then refused.
        IncidentRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        IncidentRecord r = sampleIncident();
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident insert: no such table: incidents"));
    }

    void readRowNeedsAllColumns()
    {
        SqliteRow shortRow;
        // 23 values are one short of the id, 21 text fields and two timestamps. A reader that took
        // what was there would return id 9; the expected result is a default record with id 0.
        for (int i = 0; i < 23; ++i)
            shortRow << QStringLiteral("9");
        QCOMPARE(IncidentRepository::readRow(shortRow).incident_id, 0);
        QVERIFY(IncidentRepository::readRow(shortRow).case_number.isEmpty());
        shortRow << QStringLiteral("last");
        // The id is read from its leading digits, so "12abc" gives 12, where QString::toInt would
        // give 0.
        shortRow[0] = QStringLiteral("12abc");
        QCOMPARE(IncidentRepository::readRow(shortRow).incident_id, 12);
        QCOMPARE(IncidentRepository::readRow(shortRow).updated_at, QStringLiteral("last"));
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_IncidentRepository)
#include "tst_IncidentRepository.moc"

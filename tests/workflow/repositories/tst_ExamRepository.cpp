/*
 * Tests ExamRepository on real SQLite databases: inserting, reading, updating and listing exams,
 * linking a legacy session to an exam, and turning raw rows into records. The tests write through
 * the repository and check through direct SQL, or seed rows with a raw connection and read them
 * through the repository. For refused writes they compare a full dump taken before with one taken
 * after, which proves that nothing changed anywhere in the database. A seeded bound exam is used
 * to reach the triggers that protect its identity.
 */
#include "BoundExamFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/ExamRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// The notes contain a non-ASCII letter, so the round trip also covers text encoding. The incident
// id can be chosen so that a test can recognise its own record; otherwise it is 3.
ExamRecord sampleExam(int incidentId = 3)
{
    ExamRecord r;
    r.incident_id = incidentId;
    r.case_person_id = 4;
    r.issue_id = 5;
    r.question_set_id = 6;
    r.legacy_session_id = 0;
    r.exam_datetime = QStringLiteral("2026-03-04 10:00:00");
    r.examiner_name = QStringLiteral("Noa Examiner");
    r.exam_status = QStringLiteral("draft");
    r.exam_mode = QStringLiteral("single_issue");
    r.notes = QStringLiteral("Room 2 \u05d1");
    return r;
}

}

// A slot whose name ends in _data supplies the rows for the slot with the same name without that
// ending, which QtTest then runs once per row.
class tst_ExamRepository : public QObject
{
    Q_OBJECT

private slots:
    // A failure here keeps the remaining tests from running, so a setup problem appears once, with
    // the reason given by the fixture.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void insertGetUpdateRoundTrip()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        ExamRepository repo(db.path());
        ExamRecord record = sampleExam();
        // The marker must survive a successful insert: the error text is written on failure, not
        // cleared on success.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insert(record, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(record.exam_id > 0);
        // Insert hands back the new exam_id but not the creation time that the database holds. A
        // caller that needs it has to read the record again, as the next step does.
        QVERIFY(record.created_at.isEmpty());

        ExamRecord read;
        QVERIFY(repo.get(record.exam_id, read, error));
        QCOMPARE(read.exam_id, record.exam_id);
        QCOMPARE(read.incident_id, 3);
        QCOMPARE(read.case_person_id, 4);
        QCOMPARE(read.issue_id, 5);
        QCOMPARE(read.question_set_id, 6);
        QCOMPARE(read.legacy_session_id, 0);
        QCOMPARE(read.exam_datetime, record.exam_datetime);
        QCOMPARE(read.examiner_name, record.examiner_name);
        QCOMPARE(read.exam_status, QStringLiteral("draft"));
        QCOMPARE(read.exam_mode, record.exam_mode);
        QCOMPARE(read.notes, record.notes);
        QVERIFY(!read.created_at.isEmpty());
        QVERIFY(!read.updated_at.isEmpty());

        // Starts from the record that was read back, which is how an edit is meant to flow: get,
        // change some fields, update. The direct query then confirms the stored values without
        // relying on get.
        read.exam_status = QStringLiteral("prepared");
        read.notes = QStringLiteral("moved");
        QVERIFY(repo.update(read, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT exam_status||'|'||notes FROM kestrilon_exams WHERE exam_id=%1;")
                                          .arg(record.exam_id)),
                 QStringLiteral("prepared|moved"));
    }

    // An issue id of 0 is stored as the integer 0 and not as NULL, and an empty status stays an
    // empty text. SQL that looks for exams without an issue must therefore test for 0 as well as
    // for NULL, since rows written elsewhere may hold NULL.
    void zeroIdsAndEmptyStatusAreStoredAsGiven()
    {
        WorkflowTestDatabase db;
        ExamRepository repo(db.path());
        ExamRecord record = sampleExam();
        record.issue_id = 0;
        record.exam_status.clear();
        QString error;
        QVERIFY2(repo.insert(record, error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(issue_id)||'|'||issue_id||'|['||exam_status||']' "
                     "FROM kestrilon_exams;")),
                 QStringLiteral("integer|0|[]"));
    }

    // The limits in the row names are enforced by CHECK constraints in the table, so the
    // repository passes the text on and reports what SQLite refuses.
    void checkRefusalsChangeNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("examiner_name over 150") << "examiner_name";
        QTest::newRow("exam_status over 30") << "exam_status";
        QTest::newRow("exam_mode over 50") << "exam_mode";
    }

    void checkRefusalsChangeNothing()
    {
        QFETCH(QString, field);
        WorkflowTestDatabase db;
        ExamRepository repo(db.path());
        ExamRecord stored = sampleExam();
        QString error;
        QVERIFY(repo.insert(stored, error));
        const QString before = cliDump(db.path());

        // The chosen field is made one character too long: 151, 31 or 51 characters against limits
        // of 150, 30 and 50. The other fields stay valid, so the refusal can come only from that
        // field.
        ExamRecord bad = stored;
        if (field == QLatin1String("examiner_name"))
            bad.examiner_name = QString(151, QLatin1Char('n'));
        else if (field == QLatin1String("exam_status"))
            bad.exam_status = QString(31, QLatin1Char('s'));
        else
            bad.exam_mode = QString(51, QLatin1Char('m'));
        QVERIFY(!repo.update(bad, error));
        // Just the start is compared, because the rest of SQLite's text names the failed
        // constraint.
        QVERIFY2(error.startsWith(QStringLiteral("Failed to update exam record: CHECK constraint failed")),
                 qPrintable(error));
        // The same bad record now goes through insert. The id 99 is a marker: a refused insert
        // must leave it in place.
        bad.exam_id = 99;
        QVERIFY(!repo.insert(bad, error));
        QVERIFY2(error.startsWith(QStringLiteral("Failed to insert exam record: CHECK constraint failed")),
                 qPrintable(error));
        QCOMPARE(bad.exam_id, 99);
        QCOMPARE(cliDump(db.path()), before);
    }

    // The identity triggers of a bound examination, through each operation that meets them.
    void boundIdentityTriggers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");
        // Expected texts for updates made by the repository carry its "Failed to update" prefix.
        // Those of the raw statements further down are SQLite's text alone. An empty expectation
        // means that the update must succeed.
        QTest::newRow("other person") << "person"
                                      << "Failed to update exam record: Bound exam identity cannot be changed";
        QTest::newRow("other incident") << "incident"
                                        << "Failed to update exam record: Bound exam identity cannot be changed";
        QTest::newRow("same ids") << "same" << "";
        QTest::newRow("id changed behind the repository")
            << "renumber" << "Bound exam identifier cannot be changed";
        QTest::newRow("bound row replaced behind the repository")
            << "replace" << "Bound examination cannot be replaced";
        QTest::newRow("bound row deleted behind the repository")
            << "delete" << "Bound examination cannot be deleted";
    }

    void boundIdentityTriggers()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        // Seeds an examination that the triggers treat as bound, and returns the ids needed to
        // build a matching or a conflicting change.
        const BoundExam bound = seedBoundExam(db.path());
        QVERIFY2(bound.ok, qPrintable(bound.error));
        ExamRepository repo(db.path());
        ExamRecord record;
        QString error;
        QVERIFY(repo.get(bound.examId, record, error));
        // Taken after seeding, so the later comparison covers just the operation under test.
        const QString before = cliDump(db.path());

        if (operation == QLatin1String("renumber") || operation == QLatin1String("replace")
            || operation == QLatin1String("delete")) {
            // The repository never writes exam_id; other code that tries is refused.
            RawConnection raw(db.path());
            // The three statements each contain a single %1 for the bound exam's id. INSERT OR
            // REPLACE with an existing id would remove the old row and write a new one, which
            // would get around a check made on updates alone.
            const QString sql = operation == QLatin1String("renumber")
                ? QStringLiteral("UPDATE kestrilon_exams SET exam_id=500 WHERE exam_id=%1;")
                : operation == QLatin1String("replace")
                ? QStringLiteral("INSERT OR REPLACE INTO kestrilon_exams(exam_id, exam_status) "
                                 "VALUES(%1, 'draft');")
                : QStringLiteral("DELETE FROM kestrilon_exams WHERE exam_id=%1;");
            QVERIFY(!raw.exec(sql.arg(bound.examId)));
            QCOMPARE(raw.lastError(), expected);
            QCOMPARE(cliDump(db.path()), before);
            // The raw cases end here, since the rest of the test goes through the repository.
            return;
        }
        // Adding 1 gives an id that differs from the bound one. In the "same" case neither id is
        // touched.
        if (operation == QLatin1String("person"))
            record.case_person_id = bound.casePersonId + 1;
        else if (operation == QLatin1String("incident"))
            record.incident_id = bound.incidentId + 1;
        // The notes change in each remaining case. With the same ids this has to be stored, which
        // shows that the triggers guard the identity and not the whole row; with a different
        // person or incident the edit is refused along with it.
        record.notes = QStringLiteral("edited");
        const bool ok = repo.update(record, error);
        if (expected.isEmpty()) {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT notes FROM kestrilon_exams WHERE exam_id=%1;")
                                              .arg(bound.examId)),
                     QStringLiteral("edited"));
        } else {
            QVERIFY(!ok);
            QCOMPARE(error, expected);
            QCOMPARE(cliDump(db.path()), before);
        }
    }

    // A lookup that finds nothing returns false with its own message and does not clear the output
    // record, so the caller still holds its old values and must check the result before using
    // them.
    void getOfMissingIdLeavesRecord()
    {
        WorkflowTestDatabase db;
        ExamRepository repo(db.path());
        ExamRecord out = sampleExam(77);
        out.exam_id = 12;
        QString error;
        QVERIFY(!repo.get(12, out, error));
        QCOMPARE(error, QStringLiteral("Exam record was not found."));
        QCOMPARE(out.incident_id, 77);
        QCOMPARE(out.exam_id, 12);
    }

    // An exam counts as having no date when the column is an empty text or NULL, and both forms
    // must be stamped. A date that is already there has to be kept.
    void linkClassicSessionStampsOnlyAnEmptyDate_data()
    {
        QTest::addColumn<bool>("hasDate");
        QTest::addColumn<bool>("nullDate");
        QTest::newRow("empty date") << false << false;
        QTest::newRow("null date") << false << true;
        QTest::newRow("date kept") << true << false;
    }

    void linkClassicSessionStampsOnlyAnEmptyDate()
    {
        QFETCH(bool, hasDate);
        QFETCH(bool, nullDate);
        WorkflowTestDatabase db;
        ExamRepository repo(db.path());
        ExamRecord record = sampleExam();
        if (!hasDate)
            record.exam_datetime.clear();
        QString error;
        QVERIFY(repo.insert(record, error));
        RawConnection raw(db.path());
        // Sets updated_at far back so that a refresh can be recognised, and for the second row
        // turns the date into NULL. No WHERE is needed, as the table holds a single exam.
        QVERIFY(raw.exec(QStringLiteral("UPDATE kestrilon_exams SET updated_at='2000-01-01 00:00:00'%1;")
                             .arg(nullDate ? QStringLiteral(", exam_datetime=NULL") : QString())));
        QVERIFY2(repo.linkClassicSession(record.exam_id, 41, error), qPrintable(error));
        // The result joins the session id, the status, whether the date is within five seconds of
        // now, and whether updated_at moved. The tolerance is needed because the clock can advance
        // between the update and this query. A date left NULL would make the whole string NULL and
        // fail the comparison.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT legacy_session_id||'|'||exam_status||'|'||"
                     "(exam_datetime = CURRENT_TIMESTAMP OR "
                     " abs(strftime('%s', exam_datetime) - strftime('%s','now')) < 5)||'|'||"
                     "(updated_at <> '2000-01-01 00:00:00') FROM kestrilon_exams;")),
                 hasDate ? QStringLiteral("41|in_progress|0|1") : QStringLiteral("41|in_progress|1|1"));
        // The flag above shows only that the kept date is not the current time, so its exact value
        // is compared as well.
        if (hasDate)
            QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT exam_datetime FROM kestrilon_exams;")),
                     QStringLiteral("2026-03-04 10:00:00"));
    }

    // Linking a session to an exam id that does not exist returns true and writes nothing. Callers
    // cannot use the result to find out whether the exam exists.
    void linkClassicSessionOfMissingExamChangesNothing()
    {
        WorkflowTestDatabase db;
        ExamRepository repo(db.path());
        ExamRecord record = sampleExam();
        QString error;
        QVERIFY(repo.insert(record, error));
        const QString before = cliDump(db.path());
        QVERIFY(repo.linkClassicSession(record.exam_id + 10, 5, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    void listByIncidentNewestFirst()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Three of incident 1 (two share a creation time), one of incident 2.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO kestrilon_exams(incident_id, examiner_name, created_at) VALUES"
            "(1, 'old', '2026-01-01 09:00:00'), (1, 'tieA', '2026-01-02 09:00:00'),"
            "(1, 'tieB', '2026-01-02 09:00:00'), (2, 'other', '2026-01-05 09:00:00');")));
        ExamRepository repo(db.path());
        // The sample entry must be gone afterwards; a size of 3 shows that the list is replaced.
        QVector<ExamRecord> list{sampleExam()};
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 3);
        // tieA and tieB have the same creation time, so the later insert with its higher id comes
        // first.
        QCOMPARE(list.at(0).examiner_name, QStringLiteral("tieB"));
        QCOMPARE(list.at(1).examiner_name, QStringLiteral("tieA"));
        QCOMPARE(list.at(2).examiner_name, QStringLiteral("old"));
        // NULL ids and texts of rows written elsewhere read as 0 and empty.
        QCOMPARE(list.at(2).case_person_id, 0);
        QVERIFY(list.at(2).notes.isEmpty());
        // An incident without exams is a success with an empty list, and the three earlier entries
        // are removed.
        QVERIFY(repo.listByIncident(9, list, error));
        QVERIFY(list.isEmpty());
    }

    void listByIncidentStopsAtLimit()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Creates 5002 exams in one statement, named E1 to E5002 in insert order.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5002) "
            "INSERT INTO kestrilon_exams(incident_id, examiner_name) SELECT 1, 'E'||i FROM n;")));
        ExamRepository repo(db.path());
        QVector<ExamRecord> list;
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), ExamRepository::listLimit);
        QCOMPARE(list.first().examiner_name, QStringLiteral("E5002"));
        // The list runs from E5002 down to E3, which makes 5000 entries. The cut falls on the
        // oldest exams, here E1 and E2.
        QCOMPARE(list.last().examiner_name, QStringLiteral("E3"));
    }

    void withoutTablesEveryOperationReportsItsPrepareMessage()
    {
        QTemporaryDir dir;
        // Opens a database without tables, so the failure comes from preparing the statement and
        // the exact text can be checked for each operation.
        ExamRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        const QString tail = QStringLiteral(": no such table: kestrilon_exams");
        ExamRecord r = sampleExam();
        QVector<ExamRecord> list{r};
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam insert") + tail);
        QVERIFY(!repo.update(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam update") + tail);
        QVERIFY(!repo.get(1, r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam lookup") + tail);
        QVERIFY(!repo.listByIncident(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam list") + tail);
        // The list held one record before the call; a failed listing leaves it empty.
        QVERIFY(list.isEmpty());
        QVERIFY(!repo.linkClassicSession(1, 2, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare legacy session link update") + tail);
    }

    void withoutHandleThePrepareMessageStandsAlone()
    {
        QTemporaryDir dir;
        // The path is a directory, which SQLite cannot open, so the message has no reason after
        // it.
        ExamRepository repo(dir.path());
        ExamRecord r;
        QString error;
        QVERIFY(!repo.get(1, r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare exam lookup"));
    }

    // readRow works by column position. Rows with fewer than twelve cells give a default record
    // instead of a partly filled one, and the thirteenth cell, updated_at, is optional.
    void readRowNeedsTwelveColumns()
    {
        SqliteRow row;
        for (int i = 0; i < 11; ++i)
            row << QStringLiteral("7");
        // Eleven cells hold a usable id of 7, yet the result has id 0: a short row is rejected as
        // a whole.
        QCOMPARE(ExamRepository::readRow(row).exam_id, 0);
        row << QStringLiteral("created");
        const ExamRecord twelve = ExamRepository::readRow(row);
        QCOMPARE(twelve.exam_id, 7);
        QCOMPARE(twelve.created_at, QStringLiteral("created"));
        // With twelve cells created_at is the last one, and updated_at stays empty until a
        // thirteenth is added.
        QVERIFY(twelve.updated_at.isEmpty());
        row << QStringLiteral("updated");
        QCOMPARE(ExamRepository::readRow(row).updated_at, QStringLiteral("updated"));
    }
};

// No GUI application is created, so the tests also run without a display.
QTEST_GUILESS_MAIN(tst_ExamRepository)
#include "tst_ExamRepository.moc"

/*
 * Tests FindingRepository, which saves findings under revision control, and the database triggers
 * that work with it. A save inserts a record whose finding_id is 0 and otherwise updates the
 * stored finding, but only if exam, id and revision still match what the caller holds; on success
 * the record carries the new revision into the next save. The triggers keep a copy of each
 * revision, write the audit log, and refuse wrong authors, skipped revisions, replacement and
 * deletion. Refusal tests compare database dumps and the caller's record to show that neither has
 * changed.
 */
#include "BoundExamFixture.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/FindingRepository.h"

#include <sqlite3.h>

#include <QDir>
#include <QtTest>

namespace {

// Adds a minimal exam for findings to refer to, because a trigger refuses a finding whose exam
// does not exist. Returns 0 if the insert fails.
int addExam(const QString &path, int incidentId)
{
    RawConnection raw(path);
    if (!raw.exec(QStringLiteral("INSERT INTO kestrilon_exams(incident_id, exam_status) VALUES(%1, 'draft');")
                      .arg(incidentId)))
        return 0;
    // SQLite keeps the last row id per connection, so it must be read from the handle that ran the
    // insert.
    return int(sqlite3_last_insert_rowid(raw.handle()));
}

// finding_id and the author fields stay at their defaults, so saving the result inserts a new
// finding without an author. An exam that is not bound accepts that.
FindingRecord draft(int examId)
{
    FindingRecord f;
    f.exam_id = examId;
    f.final_result = QStringLiteral("NDI");
    f.confidence_level = QStringLiteral("high");
    f.limitation_summary = QStringLiteral("None noted");
    f.recommendation_summary = QStringLiteral("Close the matter");
    return f;
}

}

// The raw connections opened in these tests stand for other writers to the same file, which the
// triggers must restrain without help from the repository.
class tst_FindingRepository : public QObject
{
    Q_OBJECT

private slots:
    // If the fixture could not be prepared, QtTest stops here and skips the other tests.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void latestOfExamWithoutFindingsIsUnsaved()
    {
        WorkflowTestDatabase db;
        FindingRepository repo(db.path());
        // The output starts with old values in it, so the zeros checked below prove that it was
        // reset.
        FindingRecord out = draft(1);
        out.finding_id = 5;
        out.revision = 4;
        QString error = QStringLiteral("untouched");
        // Having no finding yet is a success. The result is a blank record already tied to exam
        // 42, and its finding_id of 0 makes a later save insert it.
        QVERIFY(repo.getLatestForExam(42, out, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(out.finding_id, 0);
        QCOMPARE(out.revision, 0);
        QCOMPARE(out.exam_id, 42);
        QVERIFY(out.final_result.isEmpty());
    }

    void saveFollowsRevisionsAndKeepsHistory()
    {
        WorkflowTestDatabase db;
        const int exam = addExam(db.path(), 1);
        FindingRepository repo(db.path());
        FindingRecord f = draft(exam);
        QString error;
        QVERIFY2(repo.save(f, error), qPrintable(error));
        QVERIFY(f.finding_id > 0);
        // A new finding starts at revision 1, and save writes the new id and revision back into
        // the record. That is what lets the next save on the same object pass the revision check
        // and reach 2.
        QCOMPARE(f.revision, 1);
        f.final_result = QStringLiteral("DI");
        QVERIFY2(repo.save(f, error), qPrintable(error));
        QCOMPARE(f.revision, 2);

        FindingRecord read;
        QVERIFY(repo.getLatestForExam(exam, read, error));
        QCOMPARE(read.finding_id, f.finding_id);
        QCOMPARE(read.revision, 2);
        QCOMPARE(read.final_result, QStringLiteral("DI"));
        QCOMPARE(read.recommendation_summary, f.recommendation_summary);
        QVERIFY(!read.created_at.isEmpty());
        // Every revision is kept and audited by the table's own triggers.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(revision||':'||final_result, ',') FROM "
                     "(SELECT * FROM finding_versions ORDER BY revision);")),
                 QStringLiteral("1:NDI,2:DI"));
        // Two saves give two audit entries. The findings have no author, so performed_by is empty
        // and the expected text ends after the bar; a NULL there would have made the whole string
        // NULL.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*)||'|'||max(performed_by) FROM audit_log "
                     "WHERE entity_name='finding_versions' AND action_type='append_revision';")),
                 QStringLiteral("2|"));
    }

    // An exam can hold several findings, each with its own revisions. Both records are saved with
    // finding_id 0, so they become two findings, and the one with the higher id counts as the
    // latest.
    void latestIsTheHighestFindingId()
    {
        WorkflowTestDatabase db;
        const int exam = addExam(db.path(), 1);
        FindingRepository repo(db.path());
        FindingRecord first = draft(exam);
        FindingRecord second = draft(exam);
        second.final_result = QStringLiteral("INC");
        QString error;
        QVERIFY(repo.save(first, error));
        QVERIFY(repo.save(second, error));
        FindingRecord read;
        QVERIFY(repo.getLatestForExam(exam, read, error));
        QCOMPARE(read.finding_id, second.finding_id);
        QCOMPARE(read.final_result, QStringLiteral("INC"));
    }

    // The reload refusal: exactly the message, and nothing changes.
    void staleSaveIsRefused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("saved meanwhile from the same revision") << "stale";
        QTest::newRow("other examination") << "exam";
        QTest::newRow("no such finding") << "missing";
    }

    void staleSaveIsRefused()
    {
        QFETCH(QString, how);
        WorkflowTestDatabase db;
        const int exam = addExam(db.path(), 1);
        const int otherExam = addExam(db.path(), 1);
        FindingRepository repo(db.path());
        FindingRecord f = draft(exam);
        QString error;
        // Three saves of the same record bring it to revision 3, so the copies made next refer to
        // a finding with some history behind it.
        QVERIFY(repo.save(f, error));
        QVERIFY(repo.save(f, error));
        QVERIFY(repo.save(f, error));
        QCOMPARE(f.revision, 3);
        FindingRecord a = f;
        FindingRecord b = f;
        if (how == QLatin1String("stale")) {
            // Copy a moves the stored finding to revision 4 while b still holds 3, as when two
            // users edit the same finding at once.
            QVERIFY(repo.save(a, error));
            QCOMPARE(a.revision, 4);
        } else if (how == QLatin1String("exam")) {
            // Id and revision are right in this case and only the exam differs, which shows that
            // the exam is part of the match.
            b.exam_id = otherExam;
        } else {
            b.finding_id += 10;
        }
        // Taken after the save of a, because that change is meant to stay.
        const QString before = cliDump(db.path());
        const FindingRecord held = b;
        QVERIFY(!repo.save(b, error));
        // The three causes share one message: the caller learns that it has to reload, not which
        // part failed to match.
        QCOMPARE(error, QStringLiteral("Finding changed or is unavailable. Reload before saving."));
        // The caller's record keeps its revision and id, so it still describes the state it was
        // loaded from.
        QCOMPARE(b.revision, held.revision);
        QCOMPARE(b.finding_id, held.finding_id);
        QCOMPARE(cliDump(db.path()), before);
    }

    // User ids of 0 are stored as NULL and read back as 0. The role code is a text column and
    // stays an empty text, not NULL.
    void nullUserIdsReadAsZero()
    {
        WorkflowTestDatabase db;
        const int exam = addExam(db.path(), 1);
        FindingRepository repo(db.path());
        FindingRecord f = draft(exam);
        f.finalized_by_user_id = 0;
        f.saved_by_user_id = 0;
        QString error;
        QVERIFY(repo.save(f, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT typeof(finalized_by_user_id)||'|'||typeof(saved_by_user_id)||'|'||"
                     "typeof(finalized_by_role_code)||'|'||revision FROM findings;")),
                 QStringLiteral("null|null|text|1"));
        FindingRecord read;
        QVERIFY(repo.getLatestForExam(exam, read, error));
        QCOMPARE(read.finalized_by_user_id, 0);
        QCOMPARE(read.saved_by_user_id, 0);
    }

    void authenticatedAuthorIsStored()
    {
        WorkflowTestDatabase db;
        // Findings of a bound exam need an author who is known to the database, so the record
        // takes both the user id and the matching display name from the seeded user.
        const BoundExam bound = seedBoundExam(db.path());
        QVERIFY2(bound.ok, qPrintable(bound.error));
        FindingRepository repo(db.path());
        FindingRecord f = draft(bound.examId);
        f.saved_by_user_id = bound.userId;
        f.saved_by_display_name = bound.userDisplayName;
        f.finalized_by = bound.userDisplayName;
        f.finalized_by_user_id = bound.userId;
        f.finalized_by_role_code = QStringLiteral("examiner");
        f.finalized_at = QStringLiteral("2026-05-01 12:00:00");
        QString error;
        QVERIFY2(repo.save(f, error), qPrintable(error));
        // The second save takes the update path, so the author check is passed on insert and on
        // update. The incident still lists one finding, now at revision 2.
        QVERIFY2(repo.save(f, error), qPrintable(error));
        QVector<FindingRecord> list;
        QVERIFY(repo.listByIncident(bound.incidentId, list, error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().saved_by_user_id, bound.userId);
        QCOMPARE(list.first().saved_by_display_name, bound.userDisplayName);
        QCOMPARE(list.first().finalized_by_user_id, bound.userId);
        QCOMPARE(list.first().finalized_by_role_code, QStringLiteral("examiner"));
        QCOMPARE(list.first().finalized_at, QStringLiteral("2026-05-01 12:00:00"));
        QCOMPARE(list.first().revision, 2);
    }

    // Each trigger refusal of the finding history reaches the caller with SQLite's text and
    // leaves the database as it was. Rows marked raw are statements this repository never
    // issues; they show the same family refusing other writers.
    void historyTriggersRefuse_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        // The names in the first column steer the test: those starting with "update" or "raw" need
        // a stored finding first, and the "raw" ones bypass the repository, so their expected text
        // has no prefix.
        QTest::newRow("insert, unknown author")
            << "insertUnknownAuthor" << "Failed to insert finding: Authenticated finding author required";
        QTest::newRow("insert, display name differs")
            << "insertWrongName" << "Failed to insert finding: Authenticated finding author required";
        QTest::newRow("insert, bound exam without author")
            << "insertBoundAnonymous" << "Failed to insert finding: Authenticated finding author required";
        QTest::newRow("insert, author without a finding role")
            << "insertNoRole" << "Failed to insert finding: Authenticated finding author required";
        QTest::newRow("update, author dropped on bound exam")
            << "updateBoundAnonymous" << "Failed to update finding: Authenticated finding author required";
        QTest::newRow("update, author inactive")
            << "updateInactiveAuthor" << "Failed to update finding: Authenticated finding author required";
        QTest::newRow("insert, examination missing")
            << "insertNoExam" << "Failed to insert finding: Finding exam unavailable";
        QTest::newRow("raw: revision skipped")
            << "rawSkipRevision" << "Finding context or revision is invalid";
        QTest::newRow("raw: exam moved")
            << "rawMoveExam" << "Finding context or revision is invalid";
        QTest::newRow("raw: new finding at revision two")
            << "rawInsertRevisionTwo" << "New finding requires revision one";
        QTest::newRow("raw: stored finding replaced")
            << "rawReplace" << "Finding cannot be replaced";
        QTest::newRow("raw: finding deleted") << "rawDelete" << "Finding is retained";
    }

    void historyTriggersRefuse()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        WorkflowTestDatabase db;
        const BoundExam bound = seedBoundExam(db.path());
        QVERIFY2(bound.ok, qPrintable(bound.error));
        // A second exam that is not bound, in the same incident. It lets the author cases fail
        // because of the author and not because of the rules for bound exams.
        const int plainExam = addExam(db.path(), bound.incidentId);
        FindingRepository repo(db.path());
        QString error;

        // The starting point is a record that would be accepted. Each case then spoils one thing
        // about it.
        FindingRecord f = draft(bound.examId);
        f.saved_by_user_id = bound.userId;
        f.saved_by_display_name = bound.userDisplayName;
        if (how.startsWith(QLatin1String("update")) || how.startsWith(QLatin1String("raw"))) {
            // This first save has to succeed, and it gives f the id and revision 1 that the update
            // and raw cases build on.
            QVERIFY2(repo.save(f, error), qPrintable(error));
            if (how == QLatin1String("updateBoundAnonymous")) {
                f.saved_by_user_id = 0;
                f.saved_by_display_name.clear();
            } else if (how == QLatin1String("updateInactiveAuthor")) {
                RawConnection raw(db.path());
                // The user is switched off after a successful save, so the author is checked again
                // on each update and not just when the finding is created.
                QVERIFY(raw.exec(QStringLiteral("UPDATE workflow_users SET active_flag=0;")));
            }
        } else if (how == QLatin1String("insertUnknownAuthor")) {
            f.exam_id = plainExam;
            // An id well past the seeded user, which matches no account, while the display name
            // stays correct.
            f.saved_by_user_id = bound.userId + 40;
        } else if (how == QLatin1String("insertWrongName")) {
            f.exam_id = plainExam;
            // The user id is valid here. The stored name must agree with the account, so a finding
            // cannot carry another person's name.
            f.saved_by_display_name = QStringLiteral("Someone Else");
        } else if (how == QLatin1String("insertBoundAnonymous")) {
            f.saved_by_user_id = 0;
            f.saved_by_display_name.clear();
        } else if (how == QLatin1String("insertNoRole")) {
            // A real user with credentials and a matching name, so the role is all that is left to
            // cause the refusal.
            const int clerk = addCredentialedUser(db.path(), QStringLiteral("Clerk"),
                                                  QStringLiteral("clerk"), QStringLiteral("clerk"));
            QVERIFY(clerk > 0);
            f.saved_by_user_id = clerk;
            f.saved_by_display_name = QStringLiteral("Clerk");
        } else if (how == QLatin1String("insertNoExam")) {
            // A fresh draft without an author removes the author as a possible cause; the exam id
            // that does not exist is the only fault.
            f = draft(plainExam + 100);
        }
        // Taken after the preparation, so the first save, the added clerk or the deactivated user
        // do not count as changes.
        const QString before = cliDump(db.path());
        if (how.startsWith(QLatin1String("raw"))) {
            QString sql;
            if (how == QLatin1String("rawSkipRevision"))
                sql = QStringLiteral("UPDATE findings SET revision=revision+2;");
            else if (how == QLatin1String("rawMoveExam"))
                sql = QStringLiteral("UPDATE findings SET exam_id=%1, revision=revision+1;").arg(plainExam);
            else if (how == QLatin1String("rawInsertRevisionTwo"))
                sql = QStringLiteral("INSERT INTO findings(exam_id, revision) VALUES(%1, 2);").arg(plainExam);
            else if (how == QLatin1String("rawReplace"))
                sql = QStringLiteral("INSERT OR REPLACE INTO findings(finding_id, exam_id, revision) "
                                     "VALUES(%1, %2, 1);").arg(f.finding_id).arg(plainExam);
            else
                sql = QStringLiteral("DELETE FROM findings;");
            // The statements change one thing at a time. Moving the exam raises the revision
            // correctly by one, and the replacement uses revision 1, so neither can be refused
            // because of its revision number.
            RawConnection raw(db.path());
            QVERIFY(!raw.exec(sql));
            QCOMPARE(raw.lastError(), expected);
        } else {
            // save takes the record by reference, so a copy is needed to show that a refused save
            // leaves id and revision alone.
            const FindingRecord held = f;
            QVERIFY(!repo.save(f, error));
            QCOMPARE(error, expected);
            QCOMPARE(f.finding_id, held.finding_id);
            QCOMPARE(f.revision, held.revision);
        }
        QCOMPARE(cliDump(db.path()), before);
    }

    void listByIncidentCoversEveryExamNewestFirst()
    {
        WorkflowTestDatabase db;
        const int examA = addExam(db.path(), 1);
        const int examB = addExam(db.path(), 1);
        const int foreign = addExam(db.path(), 2);
        FindingRepository repo(db.path());
        // Exam A gets two findings, a and d. Both must be listed, so the result covers each
        // finding of an exam and not just its latest. Finding c belongs to incident 2 and must not
        // appear.
        FindingRecord a = draft(examA);
        FindingRecord b = draft(examB);
        FindingRecord c = draft(foreign);
        FindingRecord d = draft(examA);
        QString error;
        QVERIFY(repo.save(a, error));
        QVERIFY(repo.save(b, error));
        QVERIFY(repo.save(c, error));
        QVERIFY(repo.save(d, error));
        RawConnection raw(db.path());
        // a is the newest by time; b and d share a time, so the higher id goes first.
        QVERIFY(raw.exec(QStringLiteral(
            "UPDATE findings SET revision=revision+1, created_at='2030-01-01 00:00:00' WHERE finding_id=%1;"
            "UPDATE findings SET revision=revision+1, created_at='2026-01-01 00:00:00' WHERE finding_id IN (%2, %3);")
                             .arg(a.finding_id).arg(b.finding_id).arg(d.finding_id)));
        // Starts with an unrelated entry that the call has to discard.
        QVector<FindingRecord> list{draft(9)};
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 3);
        // The expected order is a, d, b. Finding a has the lowest id of the three, so a list
        // sorted by id alone would put it last.
        QCOMPARE(list.at(0).finding_id, a.finding_id);
        QCOMPARE(list.at(1).finding_id, d.finding_id);
        QCOMPARE(list.at(2).finding_id, b.finding_id);
        // An incident without findings succeeds and empties the list.
        QVERIFY(repo.listByIncident(7, list, error));
        QVERIFY(list.isEmpty());
    }

    void withoutTablesEveryOperationReportsItsPrepareMessage()
    {
        QTemporaryDir dir;
        FindingRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        FindingRecord f = draft(1);
        QVector<FindingRecord> list{f};
        QString error;
        QVERIFY(!repo.getLatestForExam(1, f, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare finding lookup: no such table: findings"));
        QVERIFY(!repo.listByIncident(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare findings list: no such table: findings"));
        QVERIFY(list.isEmpty());
        // finding_id is still 0, so save prepares the insert; setting it to 3 below sends the same
        // call to the update. The two messages show which path was taken.
        QVERIFY(!repo.save(f, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare finding insert: no such table: findings"));
        f.finding_id = 3;
        QVERIFY(!repo.save(f, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare finding update: no such table: findings"));
        // Neither failed save has advanced the revision.
        QCOMPARE(f.revision, 0);
    }

    // readRow goes by column position and accepts rows of different lengths. Eleven cells are the
    // minimum; the twelfth is updated_at, and the last three, revision, user id and display name,
    // are taken together or not at all.
    void readRowTakesTrailingColumnsOnlyWhenPresent()
    {
        SqliteRow row;
        for (int i = 0; i < 10; ++i)
            row << QStringLiteral("3");
        // Ten cells are too few, so the result is a default record with id 0 although the first
        // cell holds 3.
        QCOMPARE(FindingRepository::readRow(row).finding_id, 0);
        row << QStringLiteral("created");
        FindingRecord eleven = FindingRepository::readRow(row);
        QCOMPARE(eleven.finding_id, 3);
        QCOMPARE(eleven.finalized_by_user_id, 3);
        QCOMPARE(eleven.created_at, QStringLiteral("created"));
        QVERIFY(eleven.updated_at.isEmpty());
        row << QStringLiteral("updated") << QStringLiteral("6") << QStringLiteral("8");
        FindingRecord fourteen = FindingRepository::readRow(row);
        QCOMPARE(fourteen.updated_at, QStringLiteral("updated"));
        // The row now has fourteen cells and holds revision 6 in the thirteenth, but it is ignored
        // until the display name is there too.
        QCOMPARE(fourteen.revision, 0);
        row << QStringLiteral("Dana");
        FindingRecord fifteen = FindingRepository::readRow(row);
        QCOMPARE(fifteen.revision, 6);
        QCOMPARE(fifteen.saved_by_user_id, 8);
        QCOMPARE(fifteen.saved_by_display_name, QStringLiteral("Dana"));
    }
};

// Supplies main() with a core application only; the generated moc code is included after it
// because the class lives in this source file.
QTEST_GUILESS_MAIN(tst_FindingRepository)
#include "tst_FindingRepository.moc"

/*
 * Checks the repositories for case persons, incident facts and incident issues against real SQLite
 * files. Each gets a round trip through insert, read, update and remove, then a table of refused
 * values, where the database's CHECK constraints do the rejecting and the stored data must stay as
 * it was. Later tests cover what the three share or differ in: removal of missing rows, flags,
 * text encoding, a database that cannot be opened, missing tables and rows with too few columns.
 * Helpers outside the repositories write or read the same file, so that results do not rest on the
 * repositories alone.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/IncidentFactRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// A record that passes the table's checks, so a test can spoil a single field and know which one
// caused the refusal. The texts differ from one another, which lets a comparison reveal a value
// bound to the wrong column.
CasePersonRecord samplePerson(int incidentId = 1)
{
    CasePersonRecord r;
    r.incident_id = incidentId;
    r.first_name = QStringLiteral("Dana");
    r.last_name = QStringLiteral("Levi");
    r.date_of_birth = QStringLiteral("1990-04-01");
    r.government_id = QStringLiteral("ID-44");
    r.phone = QStringLiteral("+33 1 00 00 00");
    r.email = QStringLiteral("dana@example.org");
    r.person_role = QStringLiteral("examinee");
    r.relationship_to_incident = QStringLiteral("cashier on shift");
    r.access_notes = QStringLiteral("had the key");
    r.opportunity_notes = QStringLiteral("alone 18:00-18:20");
    r.motive_notes = QStringLiteral("debts");
    r.alibi_notes = QStringLiteral("says she was at the front");
    r.prior_statement_notes = QStringLiteral("denied");
    r.is_examinee_candidate = true;
    r.suitability_status = QStringLiteral("pending_review");
    r.exam_priority = QStringLiteral("high");
    r.exam_status = QStringLiteral("not_started");
    return r;
}

// The relevance flag is set to true, so tests that need the other value must clear it themselves.
IncidentFactRecord sampleFact(int incidentId = 1)
{
    IncidentFactRecord r;
    r.incident_id = incidentId;
    r.fact_type = QStringLiteral("known");
    r.fact_text = QStringLiteral("The safe was found closed.");
    r.source_type = QStringLiteral("report");
    r.source_reference = QStringLiteral("R-12");
    r.confidence_level = QStringLiteral("high");
    r.is_question_relevant = true;
    return r;
}

// The status is "active" rather than the column default "draft", so a status lost on the way to
// the table would show up when read back.
IncidentIssueRecord sampleIssue(int incidentId = 1)
{
    IncidentIssueRecord r;
    r.incident_id = incidentId;
    r.issue_code = QStringLiteral("I-1");
    r.issue_title = QStringLiteral("Taking the cash box");
    r.issue_type = QStringLiteral("theft");
    r.issue_statement = QStringLiteral("Did the examinee take the cash box?");
    r.action_verb = QStringLiteral("take");
    r.target_object = QStringLiteral("cash box");
    r.time_anchor_text = QStringLiteral("Friday evening");
    r.location_anchor_text = QStringLiteral("back office");
    r.status_code = QStringLiteral("active");
    return r;
}

// The caller must keep the QTemporaryDir alive while the repository is in use: its destructor
// deletes the folder, and the returned path would then no longer name a directory.
QString folderAsDatabase(const QTemporaryDir &dir)
{
    // A folder cannot be opened as a database: the repository is left without a handle.
    return dir.path();
}

}

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row
// defined there, so renaming one of a pair without the other breaks the link.
class tst_IncidentIntakeRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Checked first because a failure in initTestCase() keeps the test functions from running,
        // which leaves one clear message instead of a failure in each test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    // ---- case persons

    void casePersonRoundTrip()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        CasePersonRepository repo(db.path());
        CasePersonRecord person = samplePerson(3);
        // A marker text: the comparison after the insert shows that success does not touch the
        // caller's error string.
        QString error = QStringLiteral("untouched");
        QVERIFY2(repo.insert(person, error), qPrintable(error));
        QCOMPARE(error, QStringLiteral("untouched"));
        // Insert hands back the generated id only. The timestamps are filled in on the database
        // side, so a caller that needs them has to list the row again.
        QVERIFY(person.case_person_id > 0);
        QVERIFY(person.created_at.isEmpty());
        // Looks at the stored form, which the record would hide: the flag is kept as the integer 1
        // and the date of birth as text, giving "3|1|text|not_started".
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT incident_id||'|'||is_examinee_candidate||'|'||typeof(date_of_birth)||'|'"
                     "||exam_status FROM case_persons;")),
                 QStringLiteral("3|1|text|not_started"));

        QVector<CasePersonRecord> list;
        QVERIFY(repo.listByIncident(3, list, error));
        QCOMPARE(list.size(), 1);
        const CasePersonRecord &read = list.first();
        QCOMPARE(read.case_person_id, person.case_person_id);
        QCOMPARE(read.first_name, person.first_name);
        QCOMPARE(read.prior_statement_notes, person.prior_statement_notes);
        QVERIFY(read.is_examinee_candidate);
        QCOMPARE(read.suitability_status, person.suitability_status);
        QCOMPARE(read.exam_priority, person.exam_priority);
        QCOMPARE(read.exam_status, person.exam_status);
        QVERIFY(!read.created_at.isEmpty());
        QVERIFY(!read.updated_at.isEmpty());

        // Copied from the row just read, so it carries the id by which update finds its target.
        CasePersonRecord changed = read;
        changed.last_name = QStringLiteral("Cohen");
        changed.is_examinee_candidate = false;
        // clear() leaves a null QString, yet the column must end up holding empty text and not
        // NULL. The query below proves it twice: typeof() says "text", and a NULL email would have
        // turned the whole concatenated result into NULL.
        changed.email.clear();
        QVERIFY2(repo.update(changed, error), qPrintable(error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT last_name||'|'||is_examinee_candidate||'|['||email||']|'||typeof(email) "
                     "FROM case_persons;")),
                 QStringLiteral("Cohen|0|[]|text"));

        QVERIFY(repo.remove(person.case_person_id, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM case_persons;")),
                 QStringLiteral("0"));
    }

    // The engine column holds the exact wording SQLite reports, which repeats the check expression
    // itself. Rewording a check in the schema therefore fails its row here, even if the meaning
    // stays the same.
    void casePersonRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty first name") << "first_name"
            << "CHECK constraint failed: length(first_name) BETWEEN 1 AND 100";
        QTest::newRow("empty last name") << "last_name"
            << "CHECK constraint failed: length(last_name) BETWEEN 1 AND 100";
        QTest::newRow("empty role") << "person_role"
            << "CHECK constraint failed: length(person_role) BETWEEN 1 AND 30";
        QTest::newRow("long email") << "email" << "CHECK constraint failed: length(email) <= 150";
        QTest::newRow("long exam status") << "exam_status"
            << "CHECK constraint failed: length(exam_status) <= 30";
    }

    // Applies the same fault to a new record and to a stored one. Insert and update must report
    // the same engine text behind their own prefixes, and neither may change the database.
    void casePersonRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        CasePersonRepository repo(db.path());
        CasePersonRecord stored = samplePerson();
        QString error;
        QVERIFY(repo.insert(stored, error));
        // Taken after the valid insert, so the final comparison covers both that row's content and
        // the absence of a second one.
        const QString before = cliDump(db.path());

        // Lengths sit one past the limit, 151 against 150 for the email and 31 against 30 for the
        // exam status, so a check that is off by one would be caught.
        auto spoil = [&](CasePersonRecord &r) {
            if (field == QLatin1String("first_name"))
                r.first_name.clear();
            else if (field == QLatin1String("last_name"))
                r.last_name.clear();
            else if (field == QLatin1String("person_role"))
                r.person_role.clear();
            else if (field == QLatin1String("email"))
                r.email = QString(151, QLatin1Char('e'));
            else
                r.exam_status = QString(31, QLatin1Char('s'));
        };
        CasePersonRecord fresh = samplePerson();
        spoil(fresh);
        QVERIFY(!repo.insert(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert case person: ") + engine);
        // The record started with id 0 and must keep it, since no row was created.
        QCOMPARE(fresh.case_person_id, 0);

        // Copying the stored record keeps its valid id. With an id that matches no row, the UPDATE
        // would touch nothing and the check would never be evaluated.
        CasePersonRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.update(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update case person: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    void casePersonListIsPerIncidentOldestFirst()
    {
        WorkflowTestDatabase db;
        CasePersonRepository repo(db.path());
        // The leftover entry must vanish: an incident without persons gives success and an empty
        // list, not an error and not the old content.
        QVector<CasePersonRecord> list{samplePerson()};
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QVERIFY(list.isEmpty());
        QVector<int> ids;
        // Four rows are stored but only the three of incident 1 are remembered. With ids counted
        // from 1, that would leave 1, 3 and 4, and the list must return them in this order without
        // the 2.
        for (int incident : {1, 2, 1, 1}) {
            CasePersonRecord r = samplePerson(incident);
            QVERIFY(repo.insert(r, error));
            if (incident == 1)
                ids << r.case_person_id;
        }
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list.at(i).case_person_id, ids.at(i));
    }

    // Stores two rows more than the limit for persons and for issues, then checks both the size of
    // each list and which rows were cut off.
    void listsStopAtTheRowLimit()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // The recursive query counts i from 1 to 5002, so one statement creates P1 to P5002 in
        // that order without thousands of separate inserts.
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5002) "
            "INSERT INTO case_persons(incident_id, first_name, last_name, person_role) "
            "SELECT 1, 'P'||i, 'L', 'witness' FROM n;")));
        QVERIFY(raw.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5002) "
            "INSERT INTO incident_issues(incident_id, issue_title, issue_type, issue_statement, action_verb) "
            "SELECT 1, 'T'||i, 'theft', 'S', 'take' FROM n;")));
        CasePersonRepository persons(db.path());
        IncidentIssueRepository issues(db.path());
        QVector<CasePersonRecord> people;
        QVector<IncidentIssueRecord> issueList;
        QString error;
        QVERIFY(persons.listByIncident(1, people, error));
        QVERIFY(issues.listByIncident(1, issueList, error));
        // Oldest first: the newest rows are the ones past the limit.
        QCOMPARE(people.size(), CasePersonRepository::listLimit);
        // First P1 and last P5000 together show that the cut falls at the new end: P5001 and P5002
        // are dropped without an error, so a caller cannot tell from the return value that the
        // list is incomplete.
        QCOMPARE(people.first().first_name, QStringLiteral("P1"));
        QCOMPARE(people.last().first_name, QStringLiteral("P5000"));
        QCOMPARE(issueList.size(), IncidentIssueRepository::listLimit);
        QCOMPARE(issueList.last().issue_title, QStringLiteral("T5000"));
        // The raw insert gave no status, so this value comes from the column default.
        QCOMPARE(issueList.last().status_code, QStringLiteral("draft"));
    }

    // Without a database handle, all four operations of this repository return the same fixed
    // message. The fact and issue repositories behave differently; see
    // unguardedRepositoriesWithoutHandle().
    void casePersonWithoutHandleIsGuarded()
    {
        QTemporaryDir dir;
        CasePersonRepository repo(folderAsDatabase(dir));
        const QString expected = QStringLiteral("CasePersonRepository database is not available.");
        CasePersonRecord r = samplePerson();
        QVector<CasePersonRecord> list{r};
        QString error;
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, expected);
        // Cleared before each further call because the expected text is the same every time: an
        // operation that failed without setting it would otherwise pass on the text left by the
        // one before.
        error.clear();
        QVERIFY(!repo.update(r, error));
        QCOMPARE(error, expected);
        error.clear();
        QVERIFY(!repo.remove(1, error));
        QCOMPARE(error, expected);
        error.clear();
        QVERIFY(!repo.listByIncident(1, list, error));
        QCOMPARE(error, expected);
        // The list held one record before the call, so a failed listing must not leave old entries
        // behind for the caller to mistake for results.
        QVERIFY(list.isEmpty());
    }

    // ---- facts

    void factRoundTripAndBooleans()
    {
        WorkflowTestDatabase db;
        IncidentFactRepository repo(db.path());
        IncidentFactRecord fact = sampleFact(4);
        QString error;
        QVERIFY2(repo.insert(fact, error), qPrintable(error));
        QVERIFY(fact.fact_id > 0);
        // Differs in the flag and in the source type, so the queries below see both boolean values
        // and an optional text left empty.
        IncidentFactRecord other = sampleFact(4);
        other.is_question_relevant = false;
        other.source_type.clear();
        QVERIFY(repo.insert(other, error));
        // Expected "1:text,0:text": booleans are stored as 1 and 0, and the cleared source type is
        // kept as empty text, not as NULL.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(is_question_relevant||':'||typeof(source_type), ',') "
                     "FROM (SELECT * FROM incident_facts ORDER BY fact_id);")),
                 QStringLiteral("1:text,0:text"));

        QVector<IncidentFactRecord> list;
        QVERIFY(repo.listByIncident(4, list, error));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).fact_id, fact.fact_id);
        QCOMPARE(list.at(0).fact_text, fact.fact_text);
        QCOMPARE(list.at(0).source_reference, fact.source_reference);
        QCOMPARE(list.at(0).confidence_level, fact.confidence_level);
        QVERIFY(list.at(0).is_question_relevant);
        QVERIFY(!list.at(1).is_question_relevant);

        // Changes the second fact and then reads it at index 1 again, which also shows that an
        // update does not move a row within the list.
        IncidentFactRecord changed = list.at(1);
        changed.fact_text = QStringLiteral("Revised");
        changed.is_question_relevant = true;
        QVERIFY(repo.update(changed, error));
        QVERIFY(repo.listByIncident(4, list, error));
        QCOMPARE(list.at(1).fact_text, QStringLiteral("Revised"));
        QVERIFY(list.at(1).is_question_relevant);

        QVERIFY(repo.remove(fact.fact_id, error));
        // The row is already gone. Removing it again still succeeds, so callers cannot use the
        // return value to learn whether something was deleted.
        QVERIFY(repo.remove(fact.fact_id, error));
        QVERIFY(repo.listByIncident(4, list, error));
        QCOMPARE(list.size(), 1);
    }

    // Covers both ends of the permitted range of 1 to 2000: the largest length accepted, the first
    // one refused above it, and zero.
    void factTextLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("stored");
        QTest::newRow("2000") << 2000 << true;
        QTest::newRow("2001") << 2001 << false;
        QTest::newRow("empty") << 0 << false;
    }

    void factTextLength()
    {
        QFETCH(int, length);
        QFETCH(bool, stored);
        WorkflowTestDatabase db;
        IncidentFactRepository repo(db.path());
        IncidentFactRecord fact = sampleFact();
        // U+05D0 takes two bytes in UTF-8 as well as in UTF-16, so 2000 of them occupy 4000 bytes.
        // That this length is accepted shows the limit counts characters, not bytes.
        fact.fact_text = QString(length, QChar(0x05d0));
        QString error;
        QCOMPARE(repo.insert(fact, error), stored);
        if (!stored) {
            QCOMPARE(error, QStringLiteral("Failed to insert incident fact: CHECK constraint failed: "
                                           "length(fact_text) BETWEEN 1 AND 2000"));
            QCOMPARE(fact.fact_id, 0);
        }
        // Counting rows confirms the outcome in the table itself: one row when the insert
        // succeeded, none when it was refused.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM incident_facts;")),
                 QString::number(stored ? 1 : 0));
    }

    // Only the fact type is mandatory here. The source type and the confidence level have an upper
    // bound but may be empty, as their checks show.
    void factRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty type") << "fact_type"
            << "CHECK constraint failed: length(fact_type) BETWEEN 1 AND 30";
        QTest::newRow("long source type") << "source_type"
            << "CHECK constraint failed: length(source_type) <= 50";
        QTest::newRow("long confidence") << "confidence_level"
            << "CHECK constraint failed: length(confidence_level) <= 30";
    }

    // Follows the same course as casePersonRefusals(): one valid row is stored, then a spoiled
    // insert and a spoiled update must both fail and leave the dump unchanged.
    void factRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        IncidentFactRepository repo(db.path());
        IncidentFactRecord stored = sampleFact();
        QString error;
        QVERIFY(repo.insert(stored, error));
        const QString before = cliDump(db.path());
        // The overlong values have 51 and 31 characters against limits of 50 and 30.
        auto spoil = [&](IncidentFactRecord &r) {
            if (field == QLatin1String("fact_type"))
                r.fact_type.clear();
            else if (field == QLatin1String("source_type"))
                r.source_type = QString(51, QLatin1Char('s'));
            else
                r.confidence_level = QString(31, QLatin1Char('c'));
        };
        IncidentFactRecord fresh = sampleFact();
        spoil(fresh);
        QVERIFY(!repo.insert(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert incident fact: ") + engine);
        // Keeps the id of the stored fact, so the update reaches a real row and its checks are
        // evaluated.
        IncidentFactRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.update(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update incident fact: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    // ---- issues

    void issueRoundTrip()
    {
        WorkflowTestDatabase db;
        IncidentIssueRepository repo(db.path());
        IncidentIssueRecord issue = sampleIssue(2);
        QString error;
        QVERIFY2(repo.insert(issue, error), qPrintable(error));
        QVERIFY(issue.issue_id > 0);

        // Starts as an empty record, so the values compared below can only have come from get().
        IncidentIssueRecord read;
        QVERIFY(repo.get(issue.issue_id, read, error));
        QCOMPARE(read.issue_id, issue.issue_id);
        QCOMPARE(read.incident_id, 2);
        QCOMPARE(read.issue_code, issue.issue_code);
        QCOMPARE(read.issue_statement, issue.issue_statement);
        QCOMPARE(read.location_anchor_text, issue.location_anchor_text);
        QCOMPARE(read.status_code, QStringLiteral("active"));
        // The table keeps timestamps, but this repository never reads them.
        QVERIFY(!sqliteCli(db.path(), QStringLiteral("SELECT created_at FROM incident_issues;")).isEmpty());
        QVERIFY(read.created_at.isEmpty());
        QVERIFY(read.updated_at.isEmpty());

        // The record filled by get() is changed and passed straight to update, which shows that a
        // looked-up issue carries what is needed to write it back.
        read.status_code = QStringLiteral("primary");
        read.target_object.clear();
        QVERIFY(repo.update(read, error));
        QVector<IncidentIssueRecord> list;
        QVERIFY(repo.listByIncident(2, list, error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().status_code, QStringLiteral("primary"));
        // A text field that was filled can be emptied again through update; the old "cash box"
        // must not survive.
        QVERIFY(list.first().target_object.isEmpty());
        QVERIFY(list.first().created_at.isEmpty());

        QVERIFY(repo.remove(issue.issue_id, error));
        // Prefilled to show that a lookup without a match leaves the caller's record as it was.
        // Unlike remove, get treats a missing id as a failure, with a message of its own and no
        // engine text.
        IncidentIssueRecord kept = sampleIssue();
        kept.issue_title = QStringLiteral("keep");
        QVERIFY(!repo.get(issue.issue_id, kept, error));
        QCOMPARE(error, QStringLiteral("Incident issue was not found."));
        QCOMPARE(kept.issue_title, QStringLiteral("keep"));
    }

    // An empty status is refused although the column has the default "draft": a default applies
    // only when a statement leaves the column out, as the raw insert in listsStopAtTheRowLimit()
    // does.
    void issueRefusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty status") << "status_code"
            << "CHECK constraint failed: status_code IN ('draft', 'active', 'primary')";
        QTest::newRow("unknown status") << "status_unknown"
            << "CHECK constraint failed: status_code IN ('draft', 'active', 'primary')";
        QTest::newRow("empty title") << "issue_title"
            << "CHECK constraint failed: length(issue_title) BETWEEN 1 AND 200";
        QTest::newRow("empty verb") << "action_verb"
            << "CHECK constraint failed: length(action_verb) BETWEEN 1 AND 50";
        QTest::newRow("long statement") << "issue_statement"
            << "CHECK constraint failed: length(issue_statement) BETWEEN 1 AND 500";
        QTest::newRow("long code") << "issue_code" << "CHECK constraint failed: length(issue_code) <= 50";
    }

    // The same scheme as for persons and facts, with the status added, whose check is a fixed list
    // of words instead of a length.
    void issueRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        IncidentIssueRepository repo(db.path());
        IncidentIssueRecord stored = sampleIssue();
        QString error;
        QVERIFY(repo.insert(stored, error));
        const QString before = cliDump(db.path());
        // "closed" is short and well formed, so only the word list can refuse it. The statement
        // and the code are one character over their limits, 501 against 500 and 51 against 50.
        auto spoil = [&](IncidentIssueRecord &r) {
            if (field == QLatin1String("status_code"))
                r.status_code.clear();
            else if (field == QLatin1String("status_unknown"))
                r.status_code = QStringLiteral("closed");
            else if (field == QLatin1String("issue_title"))
                r.issue_title.clear();
            else if (field == QLatin1String("action_verb"))
                r.action_verb.clear();
            else if (field == QLatin1String("issue_statement"))
                r.issue_statement = QString(501, QLatin1Char('x'));
            else
                r.issue_code = QString(51, QLatin1Char('c'));
        };
        IncidentIssueRecord fresh = sampleIssue();
        spoil(fresh);
        QVERIFY(!repo.insert(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to insert incident issue: ") + engine);
        // The stored issue is spoiled in the same way, so the rule is shown to hold for changes to
        // existing rows too, not just for new ones.
        IncidentIssueRecord edited = stored;
        spoil(edited);
        QVERIFY(!repo.update(edited, error));
        QCOMPARE(error, QStringLiteral("Failed to update incident issue: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    // ---- shared behaviour

    void removingReferencedOrMissingRowsSucceeds()
    {
        // Removal is neither blocked by nor passed on to a question set that refers to the person
        // and the issue. Code that follows such references must expect to find nothing at the
        // other end.
        WorkflowTestDatabase db;
        CasePersonRepository persons(db.path());
        IncidentFactRepository facts(db.path());
        IncidentIssueRepository issues(db.path());
        CasePersonRecord person = samplePerson();
        IncidentIssueRecord issue = sampleIssue();
        IncidentFactRecord fact = sampleFact();
        QString error;
        QVERIFY(persons.insert(person, error));
        QVERIFY(issues.insert(issue, error));
        QVERIFY(facts.insert(fact, error));
        RawConnection raw(db.path());
        // The ids come from the inserts above, so the question set points at rows that really
        // exist when they are removed.
        QVERIFY2(raw.exec(QStringLiteral(
                     "INSERT INTO question_sets_v2(incident_id, case_person_id, issue_id, set_name) "
                     "VALUES(1, %1, %2, 'S');").arg(person.case_person_id).arg(issue.issue_id)),
                 qPrintable(raw.lastError()));
        QVERIFY2(persons.remove(person.case_person_id, error), qPrintable(error));
        QVERIFY2(issues.remove(issue.issue_id, error), qPrintable(error));
        QVERIFY2(facts.remove(fact.fact_id, error), qPrintable(error));
        // 999 was never assigned, as a single row was inserted into each table; all three
        // repositories report success for it.
        QVERIFY(persons.remove(999, error));
        QVERIFY(issues.remove(999, error));
        QVERIFY(facts.remove(999, error));
        // The four counts are joined into one string in the order persons, issues, facts, question
        // sets. "0001" means the first three tables are empty and the question set is still there.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (SELECT count(*) FROM case_persons)||(SELECT count(*) FROM incident_issues)"
                     "||(SELECT count(*) FROM incident_facts)||(SELECT count(*) FROM question_sets_v2);")),
                 QStringLiteral("0001"));
    }

    void nonZeroStoredFlagsReadTrue()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Rows written behind the tables' own checks, as an older writer might have left them.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA ignore_check_constraints=ON;")));
        // The flags 7 and -2, here and in the next insert, separate "not zero" from narrower
        // tests: reading "equal to 1" as true would miss both, and "greater than 0" would miss -2.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO case_persons(incident_id, first_name, last_name, person_role, "
            "is_examinee_candidate) VALUES(1, 'A', 'B', 'witness', 7);")));
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO incident_facts(incident_id, fact_type, fact_text, is_question_relevant) "
            "VALUES(1, 'known', 'x', -2);")));
        // These open the same file through connections of their own, so they read the odd rows
        // just as they would any others.
        CasePersonRepository persons(db.path());
        IncidentFactRepository facts(db.path());
        QVector<CasePersonRecord> people;
        QVector<IncidentFactRecord> factList;
        QString error;
        QVERIFY(persons.listByIncident(1, people, error));
        QVERIFY(facts.listByIncident(1, factList, error));
        QCOMPARE(people.size(), 1);
        QCOMPARE(factList.size(), 1);
        QVERIFY(people.first().is_examinee_candidate);
        QVERIFY(factList.first().is_question_relevant);
        // NULL texts read as empty.
        QVERIFY(people.first().phone.isEmpty());
        // The insert named neither the phone nor the source type. Reading turns the missing values
        // into empty strings, so a record does not show whether a column held NULL or empty text.
        QVERIFY(factList.first().source_type.isEmpty());
    }

    void textKeepsEmbeddedNul()
    {
        WorkflowTestDatabase db;
        IncidentFactRepository repo(db.path());
        IncidentFactRecord fact = sampleFact();
        // Joined from parts to place a zero character in the middle. Code that treated the text as
        // zero-terminated would store or return just "seen".
        fact.fact_text = QStringLiteral("seen") + QChar(0) + QStringLiteral("at 18:05");
        QString error;
        QVERIFY(repo.insert(fact, error));
        QVector<IncidentFactRecord> list;
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.first().fact_text, fact.fact_text);
        // The cast to BLOB is needed because length() on text stops at the first zero character.
        // The fact has 4 + 1 + 8 = 13 characters, and 26 bytes are expected because the database
        // keeps its text as UTF-16, two bytes for each of these.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT length(CAST(fact_text AS BLOB)) FROM incident_facts;")),
                 QString::number(fact.fact_text.size() * 2));
    }

    // These two repositories have no common guard message. Without a handle each operation fails
    // at its prepare step and names itself, with no engine text after it. Since consecutive
    // messages differ, error need not be cleared between calls.
    void unguardedRepositoriesWithoutHandle()
    {
        QTemporaryDir dir;
        IncidentFactRepository facts(folderAsDatabase(dir));
        IncidentIssueRepository issues(folderAsDatabase(dir));
        IncidentFactRecord fact = sampleFact();
        IncidentIssueRecord issue = sampleIssue();
        // Both lists begin with one record, so the checks for emptiness show that a failed listing
        // clears them.
        QVector<IncidentFactRecord> factList{fact};
        QVector<IncidentIssueRecord> issueList{issue};
        QString error;
        QVERIFY(!facts.insert(fact, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident fact insert"));
        QVERIFY(!facts.update(fact, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident fact update"));
        QVERIFY(!facts.remove(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident fact delete"));
        QVERIFY(!facts.listByIncident(1, factList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident fact list"));
        QVERIFY(factList.isEmpty());
        QVERIFY(!issues.insert(issue, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident issue insert"));
        QVERIFY(!issues.update(issue, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident issue update"));
        QVERIFY(!issues.remove(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident issue delete"));
        // Passes the filled issue as the output record; only the return value and the lookup
        // message are checked here.
        QVERIFY(!issues.get(1, issue, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident issue lookup"));
        QVERIFY(!issues.listByIncident(1, issueList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident issue list"));
        QVERIFY(issueList.isEmpty());
    }

    // The counterpart to the missing handle: this database opens but has no tables, so SQLite can
    // give a reason, which is appended after a colon. One listing and one lookup stand for the
    // prepare step here.
    void missingTablesGivePrepareMessageWithEngineText()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("empty.db"));
        CasePersonRepository persons(path);
        IncidentIssueRepository issues(path);
        QVector<CasePersonRecord> people;
        IncidentIssueRecord issue;
        QString error;
        QVERIFY(!persons.listByIncident(1, people, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare case person list: no such table: case_persons"));
        QVERIFY(!issues.get(1, issue, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare incident issue lookup: no such table: incident_issues"));
    }

    // The readers take columns by position and return a default record when the row is too short,
    // so id 0 is the sign of an unreadable row. A column added to or taken from a query must be
    // matched in its reader.
    void readersNeedTheirColumns()
    {
        SqliteRow row;
        // Twenty columns are one short of the 21 a person needs; the timestamp added next is the
        // last of them and lands in updated_at.
        for (int i = 0; i < 20; ++i)
            row << QStringLiteral("1");
        QCOMPARE(CasePersonRepository::readRow(row).case_person_id, 0);
        row << QStringLiteral("2026-01-01 00:00:00");
        QCOMPARE(CasePersonRepository::readRow(row).case_person_id, 1);
        QVERIFY(CasePersonRepository::readRow(row).is_examinee_candidate);
        QCOMPARE(CasePersonRepository::readRow(row).updated_at, QStringLiteral("2026-01-01 00:00:00"));

        // Seven of eight columns: the id "5" is present but ignored until the flag arrives. The
        // null strings stand for NULL columns and do not stop the row from being read.
        SqliteRow fact = {QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("t"),
                          QStringLiteral("x"), QString(), QString(), QString()};
        QCOMPARE(IncidentFactRepository::readRow(fact).fact_id, 0);
        fact << QStringLiteral("0");
        QCOMPARE(IncidentFactRepository::readRow(fact).fact_id, 5);
        QVERIFY(!IncidentFactRepository::readRow(fact).is_question_relevant);

        // An issue needs eleven columns and the status is the last one. No timestamps belong to
        // the row, which fits issueRoundTrip(), where they stay empty.
        SqliteRow issue;
        for (int i = 0; i < 10; ++i)
            issue << QStringLiteral("9");
        QCOMPARE(IncidentIssueRepository::readRow(issue).issue_id, 0);
        issue << QStringLiteral("draft");
        QCOMPARE(IncidentIssueRepository::readRow(issue).issue_id, 9);
        QCOMPARE(IncidentIssueRepository::readRow(issue).status_code, QStringLiteral("draft"));
    }
};

// A core application is enough for these tests, so they run without a display. The moc include
// must stay below the class, because the generated code refers to its full definition.
QTEST_GUILESS_MAIN(tst_IncidentIntakeRepositories)
#include "tst_IncidentIntakeRepositories.moc"

/*
 * Saves and loads whole incident workspaces through WorkflowService and checks both sides of the
 * result: the snapshot the service hands back and the rows that plain SQL finds in the database
 * file. init() gives each test a fresh database and service. A save refreshes the caller's
 * snapshot in place, so tests that go on with the same snapshot work with stored ids. The
 * executable has a second role: started with an environment variable set, it runs runHelper()
 * instead of the tests, which is how some tests get real rival processes. Other tests provoke
 * contention inside one process, with a second SQLite connection that holds the write lock.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "app/SqliteConnection.h"
#include "app/SqliteSingleAttempt.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sqlite3.h>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// Hashed once in initTestCase() and typed in plain at login(), so both sides of the sign-in must
// come from this one constant.
const QString kPassword = QStringLiteral("correct horse 7");

// The argument is everything after FROM, so a caller may add a WHERE clause or pass a subquery in
// parentheses. The number comes back as text, which is why tests compare with "2"; those that
// calculate call toInt() first.
QString count(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

// A file serves as the starting signal because parent and helpers share nothing but the file
// system. It is polled every 5 ms with no time limit, so a helper goes on only when the parent
// creates the file.
void waitForGate(const QString &gate)
{
    while (!QFile::exists(gate))
        QThread::msleep(5);
}

// Writes unbuffered, because the parent waits for a line while the helper is still running, and
// one helper is killed before it could flush. The line feed is needed too: the racing test waits
// with canReadLine().
void say(const QByteArray &line)
{
    QFile out;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    out.write(line + '\n');
}

// Runs as a second program on the same database.
int runHelper(const QStringList &args)
{
    // The arguments are positional: 0 is the mode, 1 the database path, 2 a row count or an
    // incident id, 3 the gate file, 4 a first name. value() gives an empty string for one that was
    // not passed.
    const QString mode = args.value(0);
    WorkflowService service(args.value(1));
    if (mode == QLatin1String("loop-save")) {
        // Saves incidents of many rows for ever; the parent kills it in the middle of one.
        const int rows = args.value(2).toInt();
        // There is no end condition, so this mode never reaches the code below it. The counter
        // gives each incident its own case number: K-0, K-1 and so on.
        for (int n = 0;; ++n) {
            IncidentWorkspaceSnapshot s = newSnapshot();
            s.incident.case_number = QStringLiteral("K-%1").arg(n);
            // The fixture's own persons and facts go, so that an incident has exactly the asked
            // number of each. The fixture's issue stays, and killedInsideSave() counts on these
            // figures: 300 persons, 300 facts and one issue.
            s.casePersons.clear();
            s.facts.clear();
            for (int i = 0; i < rows; ++i) {
                s.casePersons << person(QStringLiteral("P%1").arg(i), QStringLiteral("L"), i == 0);
                s.facts << fact(QStringLiteral("Fact %1").arg(i));
            }
            const WorkflowResult r = service.saveIncidentWorkspace(s, {}, {}, {});
            // The parent waits for the first such line before it kills. A first line of "saved"
            // means that at least one incident is committed by then.
            say(r.ok ? QByteArray("saved") : r.message.toUtf8());
        }
    }
    if (mode == QLatin1String("race-save")) {
        // The exit code carries the outcome to the parent: 0 for a stored save, 1 for a refused
        // one, whose message is printed, and 2 when the incident could not be loaded.
        IncidentWorkspaceSnapshot s;
        if (!service.loadIncidentWorkspace(args.value(2).toInt(), s).ok)
            return 2;
        // The first name comes from the parent and differs between the two savers, so the parent
        // can count afterwards whose forty rows were stored.
        for (int i = 0; i < 40; ++i)
            s.casePersons << person(args.value(4), QStringLiteral("R%1").arg(i), false);
        // The parent opens the gate only once every copy is loaded: a copy loaded after the
        // first save would be current, and its save rightly succeed.
        say("loaded");
        waitForGate(args.value(3));
        const WorkflowResult r = service.saveIncidentWorkspace(s, {}, {}, {});
        say(r.message.toUtf8());
        return r.ok ? 0 : 1;
    }
    // Reads while the two savers write. It says "loaded" before it has loaded anything, because
    // the parent waits for that same line from each of its three helpers before it opens the gate.
    if (mode == QLatin1String("race-load")) {
        say("loaded");
        waitForGate(args.value(3));
        // Thirty loads in a row make it likely that some meet a save in progress. One failed load
        // is enough to end with code 1, which the parent treats as a failure.
        for (int i = 0; i < 30; ++i) {
            IncidentWorkspaceSnapshot s;
            const WorkflowResult r = service.loadIncidentWorkspace(args.value(2).toInt(), s);
            if (!r.ok) {
                say(r.message.toUtf8());
                return 1;
            }
        }
        return 0;
    }
    // An unknown mode ends with a code that no other mode returns.
    return 3;
}

}

// Another program's connection holding the write lock from take() until it goes.
struct OtherProgramsLock
{
    // A null handle means there is nothing to release. The -1 in taken differs from SQLITE_OK, so
    // a test that compares the two also fails when take() was never called or the open failed.
    sqlite3 *db = nullptr;
    int taken = -1;
    void take(const QString &path)
    {
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait until the
        // first write. No busy timeout is set on this connection, so if somebody else holds the
        // lock the call returns an error instead of waiting.
        if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK)
            taken = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    void release()
    {
        // Makes a second call harmless: a test may release by hand and the destructor then calls
        // this again. It looks at the handle and not at taken, because SQLite can hand out a
        // connection that needs closing even when the open failed.
        if (!db)
            return;
        // Nothing was written under the lock, so rolling back merely gives it up. If BEGIN had
        // failed, this returns an error that is ignored.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    // A failed QVERIFY or QCOMPARE returns from the test at once. The destructor then still frees
    // the lock before the next test starts.
    ~OtherProgramsLock() { release(); }
};

// Takes that lock the moment the service's next whole save has committed, as another copy's
// save, sign-in or open can: the whole save after it (a load's refresh) meets the lock.
void lockAfterNextSave(WorkflowService &service, const QString &path, OtherProgramsLock &lock)
{
    // Two hooks in a row. The first runs before the coming save and takes no lock, it only arms
    // the second; that one runs before the following save, when the first has already committed.
    // Locking in the first hook would hit the save itself. The lock and the service are held by
    // reference, so both must still exist when the hooks run.
    service.setBeforeNextSaveForTesting([&service, path, &lock] {
        service.setBeforeNextSaveForTesting([path, &lock] { lock.take(path); });
    });
}

// Qt Test runs the private slots as tests, with initTestCase() once at the start and init() before
// each test. A slot ending in _data supplies the rows for the test of the same name. The helpers
// stand above the slots section so that they are not run as tests.
class tst_IncidentWorkspace : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Declared after m_db, so it is destroyed first: members go in reverse order, and the service
    // must not outlive the database it was opened on.
    std::unique_ptr<WorkflowService> m_service;
    // Made once for the whole run and given to addUser() as the stored password of a test user.
    QString m_hash;

    // Usable only after init() has created the database, since m_db is dereferenced unchecked.
    QString path() const { return m_db->path(); }

    // Starts this same executable as a rival program. The process belongs to the test object, so
    // callers need not delete it. start() returns before the program runs, so callers wait with
    // waitForStarted() before they rely on it.
    QProcess *startHelper(const QStringList &args)
    {
        auto *process = new QProcess(this);
        // setProcessEnvironment() replaces the whole environment, so the variable is added to a
        // copy of the current one; otherwise the child would lose settings such as its library
        // paths.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WORKSPACE_TEST_HELPER"), QStringLiteral("1"));
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(), args);
        return process;
    }

    // Returns the new incident's id, or 0 on refusal, so that QVERIFY(saveNew(s)) works as a
    // check. The message is printed here because the caller sees only the zero. On success the
    // snapshot carries the stored ids.
    int saveNew(IncidentWorkspaceSnapshot &s)
    {
        const WorkflowResult r = m_service->saveIncidentWorkspace(s, {}, {}, {});
        if (!r.ok)
            qWarning() << r.message;
        return r.ok ? s.incident.incident_id : 0;
    }

    // Gives the stored, active consistency hits as text such as
    // incident_issues#1:issue_action_mismatch, joined by commas. It reads the table and not a
    // snapshot; several tests depend on that difference.
    QString activeConsistency(int incident) const
    {
        return scalar(path(), "SELECT group_concat(entity_name||'#'||entity_id||':'||rule_name, ',') FROM "
                              "(SELECT * FROM workflow_rule_hits WHERE incident_id=?1 AND is_active=1 "
                              "AND rule_type='consistency_check' ORDER BY entity_name, entity_id, rule_name)",
                      {incident});
    }

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the tests, so a database that cannot be set up
        // shows as one clear message instead of a failure in each test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = WorkflowPasswordHash::hash(kPassword);
    }

    void init()
    {
        // The order matters: the old service goes before its database is replaced, and the new one
        // is created last because path() reads the new m_db.
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        m_service = std::make_unique<WorkflowService>(path());
    }

    void unknownIncidentLeavesSnapshotAlone()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        // A marker to recognise afterwards. The database is new and empty, so id 4242 cannot
        // exist, and the failed load must leave this value, the persons and the case number as
        // they were.
        s.selectedQuestionSetId = 77;
        const WorkflowResult r = m_service->loadIncidentWorkspace(4242, s);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("Incident was not found."));
        QCOMPARE(s.casePersons.size(), 2);
        QCOMPARE(s.incident.case_number, QStringLiteral("C-2026-001"));
        QCOMPARE(s.selectedQuestionSetId, 77);
    }

    void newIncidentSavesWholeAndLoadsBack()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.issues << issue(QStringLiteral("Second issue"));
        // Both issues lose their location anchor, so the same warning is expected twice further
        // down: warnings are given per issue and not merged, and they do not stop the save.
        s.issues[1].location_anchor_text.clear();
        s.issues[0].location_anchor_text.clear();
        const WorkflowResult r = m_service->saveIncidentWorkspace(s, {}, {}, {});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QString());
        QCOMPARE(r.warnings, QStringList({"Issue definition has no location anchor.",
                                          "Issue definition has no location anchor."}));
        const int id = s.incident.incident_id;
        QVERIFY(id > 0);
        QCOMPARE(count(path(), "case_persons WHERE incident_id=" + QString::number(id)), QStringLiteral("2"));
        QCOMPARE(count(path(), "incident_facts"), QStringLiteral("1"));
        // None was primary: the first becomes primary, the second keeps its status.
        QCOMPARE(scalar(path(), "SELECT group_concat(status_code, ',') FROM (SELECT status_code FROM "
                                "incident_issues ORDER BY issue_id)"),
                 QStringLiteral("primary,active"));
        // The snapshot was reloaded: ids, provenance slots and the checkpoint.
        QCOMPARE(s.issues.size(), 2);
        QVERIFY(s.casePersons.first().case_person_id > 0);
        // A new incident has no question set and no exam plan, so the reload has nothing to select
        // and leaves 0 in both places and the lists empty.
        QCOMPARE(s.selectedQuestionSetId, 0);
        QCOMPARE(s.selectedExamPlanId, 0);
        QVERIFY(s.questions.isEmpty() && s.questionReviews.isEmpty());
        QCOMPARE(scalar(path(), "SELECT autosave_text FROM workflow_autosaves WHERE entity_name='incident_workspace'"),
                 QStringLiteral("Incident workspace checkpoint saved."));
        // The two warnings are also kept as stored rule hits, one active row for each issue.
        QCOMPARE(count(path(), "workflow_rule_hits WHERE rule_type='required_anchor' AND is_active=1 "
                               "AND rule_name='issue_missing_location_anchor'"),
                 QStringLiteral("2"));
    }

    // A fact of 2,001 characters is refused by the table; nothing of the incident stays and
    // the snapshot comes back as sent, so that the retry stores everything once.
    void failedSaveStoresNothingAndRetryStoresOnce()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.facts.first().fact_text = QString(2001, QLatin1Char('x'));
        const IncidentWorkspaceSnapshot sent = s;
        const WorkflowResult r = m_service->saveIncidentWorkspace(s, {}, {}, {});
        QVERIFY(!r.ok);
        QVERIFY2(r.message.startsWith(QLatin1String("Failed to insert incident fact: ")), qPrintable(r.message));
        // Zero rows in both tables show that the refusal of a fact takes the incident and its
        // persons with it.
        QCOMPARE(count(path(), "incidents"), QStringLiteral("0"));
        QCOMPARE(count(path(), "case_persons"), QStringLiteral("0"));
        QCOMPARE(s.incident.incident_id, 0);
        QCOMPARE(s.casePersons.first().case_person_id, 0);
        QCOMPARE(s.casePersons.first().incident_id, 0);
        // A successful save turns the first issue into the primary one when none is. The status
        // must equal the one sent, so such a change made during the failed save has not leaked
        // into the caller's snapshot.
        QCOMPARE(s.issues.first().status_code, sent.issues.first().status_code);
        QCOMPARE(s.issues.first().incident_id, 0);

        // The same snapshot is sent again with one character less, and 2,000 is accepted. The
        // counts of one incident, two persons and one issue show that the first attempt left
        // nothing behind that the retry would double.
        s.facts.first().fact_text = QString(2000, QLatin1Char('x'));
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        QCOMPARE(count(path(), "incidents"), QStringLiteral("1"));
        QCOMPARE(count(path(), "case_persons"), QStringLiteral("2"));
        QCOMPARE(count(path(), "incident_issues"), QStringLiteral("1"));
    }

    // A trigger refusing one person's insert undoes the incident row too; ids of an existing
    // incident's rows stay as sent.
    void refusedInsertRollsBackExistingIncident()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(saveNew(s));
        // Taken before the failing save, so that the comparison below proves that audit rows are
        // rolled back together with the data they describe.
        const int before = count(path(), "audit_log").toInt();
        // The trigger fires for the first name Zed alone. Cy travels in the same save and is
        // acceptable by himself, so his absence afterwards comes from the rollback.
        QCOMPARE(exec(path(), "CREATE TRIGGER refuse_zed BEFORE INSERT ON case_persons WHEN "
                              "NEW.first_name='Zed' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"),
                 QString());
        s.incident.incident_title = QStringLiteral("Changed title");
        s.casePersons << person(QStringLiteral("Cy"), QStringLiteral("Cole"), false)
                      << person(QStringLiteral("Zed"), QStringLiteral("Zane"), false);
        const IncidentWorkspaceSnapshot sent = s;
        const WorkflowResult r = m_service->saveIncidentWorkspace(s, {}, {}, {});
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QLatin1String("refused by test")), qPrintable(r.message));
        QCOMPARE(scalar(path(), "SELECT incident_title FROM incidents"), QStringLiteral("Missing cash box"));
        QCOMPARE(count(path(), "case_persons"), QStringLiteral("2"));
        QCOMPARE(count(path(), "audit_log").toInt(), before);
        // Index 2 is Cy. An id left here would point to a row that was rolled back, so he must
        // still look unsaved to the next attempt.
        QCOMPARE(s.casePersons.at(2).case_person_id, 0);
        QCOMPARE(s.casePersons.size(), sent.casePersons.size());
        QCOMPARE(exec(path(), "DROP TRIGGER refuse_zed;"), QString());
        // With the trigger gone the unchanged snapshot is accepted: the two stored persons plus Cy
        // and Zed make the four counted next.
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        QCOMPARE(count(path(), "case_persons"), QStringLiteral("4"));
        QCOMPARE(scalar(path(), "PRAGMA integrity_check"), QStringLiteral("ok"));
    }

    void validators_data()
    {
        // Each row spoils one thing in an otherwise valid snapshot and names the message expected
        // for it. The number picks the record to change; the last row uses 4, which changes no
        // text but takes away a person's candidate mark.
        QTest::addColumn<int>("part");   // 0 incident, 1 person, 2 fact, 3 issue
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("case number") << 0 << "case_number" << "" << "Case number is required.";
        QTest::newRow("title") << 0 << "incident_title" << "" << "Incident title is required.";
        QTest::newRow("type") << 0 << "incident_type" << "" << "Incident type is required.";
        QTest::newRow("summary") << 0 << "allegation_summary" << "" << "Allegation summary is required.";
        // An empty value and an unknown one are told apart: the row above expects "is required"
        // for the same field, this one expects the controlled-value message.
        QTest::newRow("type vocabulary") << 0 << "incident_type" << "burglary" << "Incident type must use a controlled value.";
        QTest::newRow("verb vocabulary") << 0 << "primary_action_verb" << "borrowed" << "Incident action verb must use a controlled value.";
        // Two things in one row: validators() sets the action verb to blanks for this tag, and the
        // message expected is about the status, so the blank verb was let through. An empty status
        // is judged by the vocabulary and has no message of its own for being missing.
        QTest::newRow("blank verb passes, empty status fails") << 0 << "case_status" << "" << "Case status must use a controlled value.";
        QTest::newRow("first name") << 1 << "first_name" << "" << "Case person first name is required.";
        QTest::newRow("last name") << 1 << "last_name" << "" << "Case person last name is required.";
        QTest::newRow("role") << 1 << "person_role" << "" << "Case person role is required.";
        QTest::newRow("role vocabulary") << 1 << "person_role" << "bystander" << "Case person role must use a controlled value.";
        QTest::newRow("suitability") << 1 << "suitability_status" << "fine" << "Case person suitability status must use a controlled value.";
        QTest::newRow("priority") << 1 << "exam_priority" << "asap" << "Case person exam priority must use a controlled value.";
        QTest::newRow("exam status") << 1 << "exam_status" << "done" << "Case person exam status must use a controlled value.";
        QTest::newRow("fact type") << 2 << "fact_type" << "" << "Incident fact type is required.";
        QTest::newRow("fact text") << 2 << "fact_text" << "" << "Incident fact text is required.";
        QTest::newRow("issue title") << 3 << "issue_title" << "" << "Issue title is required.";
        QTest::newRow("issue type") << 3 << "issue_type" << "" << "Issue type is required.";
        QTest::newRow("statement") << 3 << "issue_statement" << "" << "Issue statement is required.";
        QTest::newRow("verb") << 3 << "action_verb" << "" << "Issue action verb is required.";
        QTest::newRow("type vocab") << 3 << "issue_type" << "fraud" << "Issue type must use a controlled value.";
        QTest::newRow("verb vocab") << 3 << "action_verb" << "borrowed" << "Issue action verb must use a controlled value.";
        QTest::newRow("status vocab") << 3 << "status_code" << "open" << "Issue status must use a controlled value.";
        // "general theft" has 13 characters, as many as the text in the next row, which is refused
        // as too short. Getting the other message here proves that the check for broad wording
        // comes first.
        QTest::newRow("broad before short") << 3 << "issue_statement" << "general theft" << "Issue statement is too broad. Please define a specific testable act.";
        QTest::newRow("13 characters") << 3 << "issue_statement" << "Took the box." << "Issue statement is too short to be testable.";
        QTest::newRow("time anchor") << 3 << "time_anchor_text" << "" << "Issue definition requires a time anchor.";
        // validators() looks for this exact tag, and for the blank-verb tag above, to make an
        // extra change. Renaming a tag here without renaming it there would quietly alter what the
        // row tests.
        QTest::newRow("target for Theft with blanks") << 3 << "target_object" << "" << "Issue type requires a target object.";
        QTest::newRow("no candidate") << 4 << "" << "" << "At least one linked case person must be marked as an examinee candidate before saving issues.";
    }

    void validators()
    {
        QFETCH(int, part);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        IncidentWorkspaceSnapshot s = newSnapshot();
        const QByteArray name = field.toLatin1();
        // Assigns the value only when the field's name matches the one in the data row, so the
        // loops below can offer one field after another and at most one is changed.
        auto set = [&](QString &target, const char *fieldName) {
            if (name == fieldName)
                target = value;
        };
        IncidentRecord &i = s.incident;
        // The first entry is spelled with make_pair to give the list its element type; bare braces
        // alone would leave nothing to deduce it from. The entries hold pointers, so that the
        // change reaches the snapshot and not a copy.
        for (auto [t, n] : {std::make_pair(&i.case_number, "case_number"), {&i.incident_title, "incident_title"},
                            {&i.incident_type, "incident_type"}, {&i.allegation_summary, "allegation_summary"},
                            {&i.primary_action_verb, "primary_action_verb"}, {&i.case_status, "case_status"}})
            if (part == 0) set(*t, n);
        // The second person is spoiled, not the first, so these rows also show that validation
        // goes past the first entry of the list.
        CasePersonRecord &p = s.casePersons[1];
        for (auto [t, n] : {std::make_pair(&p.first_name, "first_name"), {&p.last_name, "last_name"},
                            {&p.person_role, "person_role"}, {&p.suitability_status, "suitability_status"},
                            {&p.exam_priority, "exam_priority"}, {&p.exam_status, "exam_status"}})
            if (part == 1) set(*t, n);
        IncidentFactRecord &f = s.facts[0];
        if (part == 2) {
            set(f.fact_type, "fact_type");
            set(f.fact_text, "fact_text");
        }
        IncidentIssueRecord &is = s.issues[0];
        // Mixed case and surrounding blanks must not hide the type: it still has to be recognised
        // as a theft, which needs a target object. The loop below then empties that field, as the
        // data row asks.
        if (part == 3 && QTest::currentDataTag() == QByteArray("target for Theft with blanks"))
            is.issue_type = QStringLiteral("  Theft ");
        for (auto [t, n] : {std::make_pair(&is.issue_title, "issue_title"), {&is.issue_type, "issue_type"},
                            {&is.issue_statement, "issue_statement"}, {&is.action_verb, "action_verb"},
                            {&is.status_code, "status_code"}, {&is.time_anchor_text, "time_anchor_text"},
                            {&is.target_object, "target_object"}})
            if (part == 3) set(*t, n);
        // The candidate mark is taken from the first person, and the expected message shows that
        // nobody else in the fixture has one.
        if (part == 4)
            s.casePersons[0].is_examinee_candidate = false;
        // A blank verb is skipped by the incident validator.
        if (QTest::currentDataTag() == QByteArray("blank verb passes, empty status fails"))
            i.primary_action_verb = QStringLiteral("  ");
        const WorkflowResult r = m_service->saveIncidentWorkspace(s, {}, {}, {});
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        // A refused save reports its one message and no warnings, and nothing is written.
        QVERIFY(r.warnings.isEmpty());
        QCOMPARE(count(path(), "incidents"), QStringLiteral("0"));
    }

    void issueQualityHitsAndTemplateRequirement()
    {
        // The template asks for both a time and a location anchor. The issue below refers to it by
        // name through source_type and source_detail, and lacks both anchors.
        QCOMPARE(exec(path(), "INSERT INTO issue_templates (template_name, issue_type, requires_time_anchor, "
                              "requires_location_anchor, active_flag) VALUES ('Cash theft', 'theft', 1, 1, 1);"),
                 QString());
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.issues[0].issue_type = QStringLiteral("theft");
        // Three blanks do not stop the save, yet the template rule counts them as a missing
        // anchor. That is why a hit of severity "block" is expected for an issue that was stored.
        s.issues[0].time_anchor_text = QStringLiteral("   ");
        s.issues[0].location_anchor_text.clear();
        s.issues[0].source_type = QStringLiteral("issue_template");
        s.issues[0].source_detail = QStringLiteral("Cash theft");
        QVERIFY(saveNew(s));
        const int issueId = s.issues[0].issue_id;
        // Sorted by row id, so the expected text also fixes the order in which the hits are
        // stored: first the general location hit, then the two from the template. Consistency hits
        // are left out because they are a separate group.
        QCOMPARE(scalar(path(), "SELECT group_concat(rule_name||'/'||severity, ',') FROM (SELECT * FROM workflow_rule_hits "
                                "WHERE entity_name='incident_issues' AND entity_id=?1 AND is_active=1 AND "
                                "rule_type<>'consistency_check' ORDER BY workflow_rule_hit_id)", {issueId}),
                 QStringLiteral("issue_missing_location_anchor/warning,template_required_time_anchor/block,"
                                "template_required_location_anchor/warning"));
        // The origin of an issue is kept in a table of its own, so it is checked there and again
        // in the reloaded snapshot.
        QCOMPARE(scalar(path(), "SELECT source_type||'|'||source_detail FROM workflow_source_metadata WHERE "
                                "entity_name='incident_issues' AND entity_id=?1", {issueId}),
                 QStringLiteral("issue_template|Cash theft"));
        QCOMPARE(s.issues[0].source_detail, QStringLiteral("Cash theft"));
    }

    void removals()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.casePersons << person(QStringLiteral("Cy"), QStringLiteral("Cole"), false);
        s.facts << fact(QStringLiteral("Second fact"));
        QVERIFY(saveNew(s));
        const int ben = s.casePersons[1].case_person_id;
        const int fact2 = s.facts[1].fact_id;
        // A copy of the rows as they were stored, taken before the edit below. The lists of rows
        // to remove are built from it and so describe what was loaded, not what was changed since.
        const IncidentWorkspaceSnapshot read = s;
        // Ben is edited and removed in the same save, and he is still in the snapshot's list. The
        // removal has to win: of three persons two remain.
        s.casePersons[1].first_name = QStringLiteral("Benjamin");
        // The ids 0 and -3 belong to no stored row and must remove nothing. The same goes for the
        // 0 in the issue list, so the single issue stays, while one of the two facts goes.
        const WorkflowResult r = m_service->saveIncidentWorkspace(
            s, loadedRowsWithIds(read.casePersons, {0, -3, ben}, &CasePersonRecord::case_person_id),
            loadedRowsWithIds(read.facts, {fact2}, &IncidentFactRecord::fact_id),
            loadedRowsWithIds(read.issues, {0}, &IncidentIssueRecord::issue_id));
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(count(path(), "case_persons"), QStringLiteral("2"));
        QCOMPARE(count(path(), "incident_facts"), QStringLiteral("1"));
        QCOMPARE(count(path(), "incident_issues"), QStringLiteral("1"));
        QCOMPARE(s.casePersons.size(), 2);
    }

    // Reading an unchanged incident adds no rule-hit rows; an edit that removes a problem
    // resolves its row.
    void repeatedLoadsAddNoRows()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        // "Removed" does not fit the issue's action verb, which gives the consistency check
        // issue_action_mismatch. The wording with "took" further down clears it.
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        QVERIFY(saveNew(s));
        const int id = s.incident.incident_id;
        // Counted after the first save, which has already stored its hits. A hundred loads that
        // each added even one row would show clearly against this number.
        const QString first = count(path(), "workflow_rule_hits");
        QVERIFY(activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
        for (int i = 0; i < 100; ++i) {
            IncidentWorkspaceSnapshot loaded;
            QVERIFY(m_service->loadIncidentWorkspace(id, loaded).ok);
        }
        QCOMPARE(count(path(), "workflow_rule_hits"), first);
        // The id is needed to switch off exactly this row from outside, as another program would.
        const int hitId = scalar(path(), "SELECT workflow_rule_hit_id FROM workflow_rule_hits WHERE is_active=1 "
                                         "AND rule_name='issue_action_mismatch'").toInt();
        QVERIFY(hitId > 0);

        // Another program supersedes the row: the next load stores it again.
        QCOMPARE(exec(path(), "UPDATE workflow_rule_hits SET is_active=0, resolved_at='2026-01-01 00:00:00' WHERE workflow_rule_hit_id=" + QString::number(hitId)),
                 QString());
        IncidentWorkspaceSnapshot loaded;
        QVERIFY(m_service->loadIncidentWorkspace(id, loaded).ok);
        // The hit is looked up by its rule name, because the row stored again need not have the
        // old id.
        QVERIFY(activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));

        loaded.issues[0].issue_statement = QStringLiteral("Whether the examinee took the cash box.");
        QVERIFY(m_service->saveIncidentWorkspace(loaded, {}, {}, {}).ok);
        QVERIFY(!activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
        // The hit is checked in three ways: no active row is left, no row lacks its resolved_at,
        // so the old ones are stamped and not merely switched off, and the refreshed snapshot no
        // longer shows it as active.
        QCOMPARE(count(path(), "workflow_rule_hits WHERE rule_name='issue_action_mismatch' AND is_active=1"),
                 QStringLiteral("0"));
        QCOMPARE(count(path(), "workflow_rule_hits WHERE rule_name='issue_action_mismatch' AND resolved_at IS NULL"),
                 QStringLiteral("0"));
        for (const WorkflowRuleHitRecord &hit : qAsConst(loaded.ruleHits))
            QVERIFY(!(hit.is_active && hit.rule_name == QLatin1String("issue_action_mismatch")));
    }

    void newestSetAndPlanAreSelected()
    {
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        QVERIFY(m_service->login("rev", kPassword).ok);
        FullIncident full;
        QCOMPARE(seedFullIncident(*m_service, full), QString());
        IncidentWorkspaceSnapshot s;
        QVERIFY(m_service->loadIncidentWorkspace(full.incidentId, s).ok);
        QCOMPARE(s.selectedQuestionSetId, full.questionSetId);
        QCOMPARE(s.questions.size(), 3);
        QCOMPARE(s.questionReviews.size(), 3);
        QCOMPARE(s.pretestReview.review_status, QStringLiteral("completed"));
        QCOMPARE(s.selectedExamPlanId, full.examPlanId);
        QCOMPARE(s.planSteps.size(), 9);
        QCOMPARE(s.stepConfirmations.size(), 8);
        QCOMPARE(s.questions.first().source_type, QStringLiteral("fallback_generator"));
        QCOMPARE(s.questionSets.first().source_type, QStringLiteral("fallback_generator"));

        // A second, newer set with one question: only its question and placeholder review.
        QuestionSetRecord second;
        second.incident_id = full.incidentId;
        second.case_person_id = full.examineeId;
        second.issue_id = full.issueId;
        second.set_name = QStringLiteral("Second set");
        second.language_code = QStringLiteral("en");
        second.operator_status = second.qa_status = QStringLiteral("draft");
        QVector<QuestionRecord> questions{question(QStringLiteral("Did you take the cash box during the night of 3 May?"))};
        // The save puts the new set's id into second, and the comparisons below rely on it.
        const WorkflowResult saved = m_service->saveQuestionSet(second, questions, {});
        QVERIFY2(saved.ok, qPrintable(saved.message));
        // The snapshot still holds the first set's three questions and reviews. Finding one of
        // each afterwards shows that a load replaces the lists and does not append to them.
        QVERIFY(m_service->loadIncidentWorkspace(full.incidentId, s).ok);
        QCOMPARE(s.selectedQuestionSetId, second.question_set_id);
        QCOMPARE(s.questions.size(), 1);
        QCOMPARE(s.questionReviews.size(), 1);
        // Id 0 marks a review that is not stored: the question has none yet, so the load supplies
        // a pending placeholder for it.
        QCOMPARE(s.questionReviews.first().question_review_id, 0);
        QCOMPARE(s.questionReviews.first().review_status, QStringLiteral("pending"));
        // The completed pretest review belongs to the first set. For the newer set a pending one
        // must appear, tied to that set's id, or the new questions would look as if they had been
        // reviewed.
        QCOMPARE(s.pretestReview.review_status, QStringLiteral("pending"));
        QCOMPARE(s.pretestReview.question_set_id, second.question_set_id);
        QVERIFY(!s.auditEntries.isEmpty());
        // The audit list has to include rows about records that hang on the incident, here its
        // findings, and not only rows about the incident itself.
        bool sawFinding = false;
        for (const AuditLogRecord &a : qAsConst(s.auditEntries))
            sawFinding = sawFinding || a.entity_name == QLatin1String("findings");
        QVERIFY(sawFinding);
    }

    // The incident's audit rows are found whatever the rest of the office has written since.
    void oldAuditRowsStayVisible()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(saveNew(s));
        const int id = s.incident.incident_id;
        // One row about this incident dated 2001, one about its fact, then 10,050 later rows about
        // other incidents, with ids from 900001 to 910050. A lookup that first took the newest
        // rows and then filtered by incident could lose the old one.
        QCOMPARE(exec(path(), "INSERT INTO audit_log (entity_name, entity_id, action_type, performed_by, performed_at) "
                              "VALUES ('incidents', " + QString::number(id) + ", 'create', 'old', '2001-01-01 00:00:00');"
                              "INSERT INTO audit_log (entity_name, entity_id, action_type, performed_by) "
                              "VALUES ('incident_facts', " + QString::number(s.facts[0].fact_id) + ", 'create', 'x');"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<10050) "
                              "INSERT INTO audit_log (entity_name, entity_id, action_type, performed_by) "
                              "SELECT 'incidents', 900000+i, 'update', 'other' FROM n;"),
                 QString());
        IncidentWorkspaceSnapshot loaded;
        QVERIFY(m_service->loadIncidentWorkspace(id, loaded).ok);
        // Exactly one entry: the row from 2001. The fact's row stays out although the fact belongs
        // to this incident.
        QCOMPARE(loaded.auditEntries.size(), 1);
        QCOMPARE(loaded.auditEntries.first().performed_by, QStringLiteral("old"));
    }

    // The trail names a table however another writer spelled it; facts stay out in any spelling.
    void auditRowsMatchTheirTableInAnyLetterCase()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(saveNew(s));
        const QString issueId = QString::number(s.issues.first().issue_id);
        const QString factId = QString::number(s.facts.first().fact_id);
        // The log is emptied first, so that only the four rows written here count. Two name the
        // issue in different spellings and must be found; the third has an id 1,000 higher, which
        // is no issue of this incident; the fourth is about a fact.
        QCOMPARE(exec(path(), "DELETE FROM audit_log;"
                              "INSERT INTO audit_log (entity_name, entity_id, action_type, performed_by) VALUES "
                              "('Incident_Issues', " + issueId + ", 'update', 'capitalised'),"
                              "('INCIDENT_ISSUES', " + issueId + ", 'update', 'upper'),"
                              "('Incident_Issues', " + issueId + " + 1000, 'update', 'other issue'),"
                              "('Incident_Facts', " + factId + ", 'update', 'fact');"),
                 QString());
        IncidentWorkspaceSnapshot loaded;
        QVERIFY(m_service->loadIncidentWorkspace(s.incident.incident_id, loaded).ok);
        QStringList performers;
        for (const AuditLogRecord &a : qAsConst(loaded.auditEntries))
            performers << a.performed_by;
        // Sorted because this test is about which rows are found, not about the order in which
        // they are returned.
        performers.sort();
        QCOMPARE(performers, (QStringList{"capitalised", "upper"}));
    }

    // Killed inside its saves, a program leaves whole incidents or none.
    void killedInsideSave()
    {
        QProcess *child = startHelper({"loop-save", path(), "300"});
        QVERIFY(child->waitForStarted());
        // Waits without a time limit for the child's first line, so a slow machine delays the test
        // but does not make it kill a child that has stored nothing yet.
        QVERIFY(child->waitForReadyRead(-1));
        // By now the child is busy with later saves, and the kill lands wherever it happens to be.
        // SIGKILL cannot be caught, so no code of the child gets to tidy up; SQLite itself must
        // undo a half-written transaction when the file is next read.
        QThread::msleep(137);
        ::kill(pid_t(child->processId()), SIGKILL);
        QVERIFY(child->waitForFinished(-1));
        QCOMPARE(scalar(path(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        const int incidents = count(path(), "incidents").toInt();
        QVERIFY(incidents >= 1);
        QCOMPARE(count(path(), "case_persons").toInt(), incidents * 300);
        QCOMPARE(count(path(), "incident_facts").toInt(), incidents * 300);
        QCOMPARE(count(path(), "incident_issues").toInt(), incidents);
        // The totals above could still match if one incident had 299 persons and another 301, so
        // each incident is counted on its own as well.
        QCOMPARE(count(path(), "incidents i WHERE (SELECT COUNT(*) FROM case_persons p WHERE p.incident_id=i.incident_id)<>300"),
                 QStringLiteral("0"));
    }

    // Another program takes the write lock the moment a save's transaction ends, as the window's
    // thread saves (one attempt): the save is stored and said stored, with the consistency checks
    // said put off; the snapshot keeps the stored ids and row states, so that saving it again
    // updates those rows (no second incident, no stale refusal).
    void lockAtTheSavesEndLeavesItStored_data()
    {
        // Run for a new incident and for a stored one, because only the new one receives its ids
        // in the very save after which the lock is taken.
        QTest::addColumn<bool>("existing");
        QTest::newRow("a new incident") << false;
        QTest::newRow("an edited incident") << true;
    }
    void lockAtTheSavesEndLeavesItStored()
    {
        QFETCH(bool, existing);
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.incident.case_number = QStringLiteral("NEW-0003");
        // Worded against its verb: the checks have a hit to store.
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        if (existing) {
            // This save comes before the hook is armed. The hook counts from the next save, so
            // arming it earlier would spend it here.
            QVERIFY(saveNew(s));
            s.incident.location_details = QStringLiteral("Back office, second floor");
        }
        OtherProgramsLock lock;
        lockAfterNextSave(*m_service, path(), lock);
        // Read before and after the save: an unchanged count shows that the thread did not pause
        // to retry, although the lock was in its way.
        const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
        WorkflowResult saved;
        {
            // Lasts only for this block, so the later save runs under the usual rules again.
            SqliteSingleAttempt once;
            saved = m_service->saveIncidentWorkspace(s, {}, {}, {});
        }
        // Confirms that the hook ran and really got the lock. Without this, the rest could not be
        // put down to a locked database.
        QCOMPARE(lock.taken, SQLITE_OK);
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QVERIFY2(saved.warnings.contains(QString::fromLatin1(WorkflowService::consistencyChecksPutOffText())),
                 qPrintable(saved.warnings.join('|')));
        const int id = s.incident.incident_id;
        QVERIFY(id > 0);
        QVERIFY(s.issues.first().issue_id > 0 && !s.issues.first().row_state.isEmpty());
        QCOMPARE(count(path(), "incidents"), QStringLiteral("1"));
        QCOMPARE(scalar(path(), "SELECT location_details FROM incidents"),
                 existing ? QStringLiteral("Back office, second floor") : QString());
        // Shown as the checks give them now, stored later.
        const auto shows = [](const IncidentWorkspaceSnapshot &snapshot, const char *rule) {
            // Looks in the snapshot where activeConsistency() looks in the table. The test needs
            // both, because the hit has to be shown now but may be stored only later.
            return std::any_of(snapshot.ruleHits.cbegin(), snapshot.ruleHits.cend(), [rule](const WorkflowRuleHitRecord &h) {
                return h.is_active && h.rule_name == QLatin1String(rule);
            });
        };
        QVERIFY(shows(s, "issue_action_mismatch"));
        // Asked only for the new incident: the edited one had its hit stored by the first
        // saveNew(), before there was any lock.
        if (!existing)
            QVERIFY(!activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
        // Must come before the next save, which needs the write lock itself.
        lock.release();

        // Saved again as told: the same rows, once.
        s.incident.incident_title = QStringLiteral("Cash box taken from the office safe");
        const WorkflowResult again = m_service->saveIncidentWorkspace(s, {}, {}, {});
        QVERIFY2(again.ok, qPrintable(again.message));
        // With the lock gone the checks are stored in the same call, so the warning has to
        // disappear; a few lines on, the hit is found in the table.
        QVERIFY(!again.warnings.contains(QString::fromLatin1(WorkflowService::consistencyChecksPutOffText())));
        QCOMPARE(count(path(), "incidents"), QStringLiteral("1"));
        // Counted by case number too, so that a second incident stored under the same number would
        // be noticed.
        QCOMPARE(count(path(), "incidents WHERE case_number='NEW-0003'"), QStringLiteral("1"));
        QCOMPARE(count(path(), "case_persons"), QStringLiteral("2"));
        QCOMPARE(count(path(), "incident_issues"), QStringLiteral("1"));
        QCOMPARE(s.incident.incident_id, id);
        QVERIFY(activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
    }

    // Opening an incident while another program holds the write lock: it opens, showing the
    // checks as they are now, and says they were not stored; the next open stores them.
    void openUnderAnotherProgramsLock()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        QVERIFY(saveNew(s));
        const int id = s.incident.incident_id;
        QVERIFY(activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
        // Another program superseded the hit: the refresh has a row to store.
        QCOMPARE(exec(path(), "UPDATE workflow_rule_hits SET is_active=0, resolved_at='2026-01-01 00:00:00' WHERE "
                              "rule_name='issue_action_mismatch'"),
                 QString());
        OtherProgramsLock lock;
        // Taken directly and without the hook, because a load has no save of its own ahead of the
        // refresh that is meant to meet the lock.
        lock.take(path());
        QCOMPARE(lock.taken, SQLITE_OK);
        IncidentWorkspaceSnapshot opened;
        WorkflowResult r;
        const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
        {
            SqliteSingleAttempt once;
            r = m_service->loadIncidentWorkspace(id, opened);
        }
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
        QVERIFY2(r.ok, qPrintable(r.message));
        // The whole list is compared, so the put-off notice must be the only warning.
        QCOMPARE(r.warnings, QStringList{QString::fromLatin1(WorkflowService::consistencyChecksPutOffText())});
        QCOMPARE(opened.incident.incident_id, id);
        QCOMPARE(opened.issues.size(), 1);
        QVERIFY(std::any_of(opened.ruleHits.cbegin(), opened.ruleHits.cend(), [](const WorkflowRuleHitRecord &h) {
            return h.is_active && h.rule_name == QLatin1String("issue_action_mismatch");
        }));
        // The table can still be read here: a connection that has only begun an immediate
        // transaction keeps other writers out, not readers.
        QVERIFY(!activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
        lock.release();
        // An empty snapshot, so that nothing from the locked open can pass for a result of this
        // one.
        IncidentWorkspaceSnapshot later;
        const WorkflowResult next = m_service->loadIncidentWorkspace(id, later);
        QVERIFY2(next.ok, qPrintable(next.message));
        QVERIFY(next.warnings.isEmpty());
        QVERIFY(activeConsistency(id).contains(QLatin1String("issue_action_mismatch")));
    }

    // A refresh refused with the database free (here a trigger, as a full disk would) does not
    // refuse the open either; it is said with its reason.
    void openWhoseRefreshIsRefusedSaysWhy()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        QVERIFY(saveNew(s));
        const int id = s.incident.incident_id;
        // The hits are switched off first, so that the refresh has something to insert, and only
        // then does the trigger refuse inserts. With the hits still active the refresh would add
        // no row and the trigger would never fire.
        QCOMPARE(exec(path(), "UPDATE workflow_rule_hits SET is_active=0, resolved_at='2026-01-01 00:00:00';"
                              "CREATE TRIGGER refuse_hits BEFORE INSERT ON workflow_rule_hits BEGIN "
                              "SELECT RAISE(ABORT, 'disk full'); END"),
                 QString());
        IncidentWorkspaceSnapshot opened;
        const WorkflowResult r = m_service->loadIncidentWorkspace(id, opened);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.warnings.size(), 1);
        // The start of the text differs from the notice for a locked database, and the database's
        // own reason follows in the brackets.
        QVERIFY2(r.warnings.first().startsWith(QLatin1String("The consistency checks were not stored (")), qPrintable(r.warnings.first()));
        QVERIFY2(r.warnings.first().contains(QLatin1String("disk full")), qPrintable(r.warnings.first()));
        QCOMPARE(opened.incident.incident_id, id);
    }

    // A save that changes only the incident's location leaves the persons, facts and issues as
    // stored, their updated_at included: an analysis reading the issues meanwhile finds them
    // unchanged. The incident row itself is written (its stamp tells other copies a save came).
    void aSaveRewritesOnlyWhatChanged()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(saveNew(s));
        // The stamps are written to the second, so a row rewritten within the second of its
        // creation could look untouched. Moving them to the year 2000 makes any rewrite visible.
        const QString longAgo = QStringLiteral("2000-01-01 00:00:00");
        for (const char *table : {"incidents", "case_persons", "incident_facts", "incident_issues"})
            QCOMPARE(exec(path(), QStringLiteral("UPDATE %1 SET updated_at='%2'").arg(QLatin1String(table), longAgo)),
                     QString());
        // Loaded after the stamps were moved. The older snapshot no longer matches the stored
        // incident, and a save from it would count as made from a stale copy.
        IncidentWorkspaceSnapshot loaded;
        QVERIFY(m_service->loadIncidentWorkspace(s.incident.incident_id, loaded).ok);
        // quote() keeps a null column visible as the word NULL; joined without it, a single null
        // would turn the row's whole text into null and hide a difference.
        const QString issues = scalar(path(), "SELECT group_concat(quote(issue_id)||quote(issue_statement)||quote(updated_at)||"
                                              "quote(created_at), '|') FROM incident_issues");
        loaded.incident.location_details = QStringLiteral("Back office, second floor");
        const WorkflowResult r = m_service->saveIncidentWorkspace(loaded, {}, {}, {});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(scalar(path(), "SELECT location_details FROM incidents"), QStringLiteral("Back office, second floor"));
        // The incident row is the exception and must have a new stamp, since that is how a copy
        // loaded earlier is recognised as out of date.
        QVERIFY(scalar(path(), "SELECT updated_at FROM incidents") != longAgo);
        QCOMPARE(scalar(path(), "SELECT group_concat(quote(issue_id)||quote(issue_statement)||quote(updated_at)||"
                                "quote(created_at), '|') FROM incident_issues"),
                 issues);
        QCOMPARE(count(path(), "case_persons WHERE updated_at<>'" + longAgo + "'"), QStringLiteral("0"));
        QCOMPARE(count(path(), "incident_facts WHERE updated_at<>'" + longAgo + "'"), QStringLiteral("0"));

        // A changed issue is written, and only it.
        loaded.issues[0].target_object = QStringLiteral("the grey cash box");
        QVERIFY(m_service->saveIncidentWorkspace(loaded, {}, {}, {}).ok);
        QCOMPARE(scalar(path(), "SELECT target_object FROM incident_issues"), QStringLiteral("the grey cash box"));
        QVERIFY(scalar(path(), "SELECT updated_at FROM incident_issues") != longAgo);
        QCOMPARE(count(path(), "case_persons WHERE updated_at<>'" + longAgo + "'"), QStringLiteral("0"));
    }

    // Two programs save the same incident at once, each from the copy it loaded before: the
    // first lands whole, the second finds the incident changed since its copy and writes
    // nothing.
    void secondProgramSavesSameIncident()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(saveNew(s));
        const QString id = QString::number(s.incident.incident_id);
        // A stamp from long ago, so that the first save surely changes the row the copies hold.
        QCOMPARE(exec(path(), "UPDATE incidents SET updated_at='2000-01-01 00:00:00'"), QString());
        // The file "go" does not exist yet; only its path is passed on. The directory and the file
        // are removed when the test ends.
        QTemporaryDir gate;
        const QString go = gate.filePath("go");
        QProcess *a = startHelper({"race-save", path(), id, go, "Alpha"});
        QProcess *b = startHelper({"race-save", path(), id, go, "Beta"});
        QProcess *c = startHelper({"race-load", path(), id, go});
        QVERIFY(a->waitForStarted() && b->waitForStarted() && c->waitForStarted());
        for (QProcess *helper : {a, b, c}) {
            // A notice of new data does not promise a full line, so the loop goes on until one is
            // there. The second half of the check covers a line that arrived although the wait
            // itself reported failure.
            while (!helper->canReadLine())
                QVERIFY2(helper->waitForReadyRead(-1) || helper->canReadLine(), "a racing copy never loaded");
            // Reading the line also takes it out of the buffer, so what is read from the refused
            // helper later is its refusal alone.
            QCOMPARE(helper->readLine().trimmed(), QByteArray("loaded"));
        }
        // Creating the file is enough, as the helpers only test whether it exists. It is opened
        // after the third "loaded", so both savers hold copies from before either save.
        QFile(go).open(QIODevice::WriteOnly);
        QVERIFY(a->waitForFinished(-1) && b->waitForFinished(-1) && c->waitForFinished(-1));
        QCOMPARE(c->exitCode(), 0);
        // A sum of 1 is possible only as 0 and 1: one save stored, the other refused. Two stored
        // saves would give 0, two refusals 2.
        QCOMPARE(a->exitCode() + b->exitCode(), 1);
        QProcess *refused = a->exitCode() == 1 ? a : b;
        QCOMPARE(QString::fromUtf8(refused->readAllStandardOutput()).trimmed(),
                 QStringLiteral("Incident was changed by someone else. Reload before saving."));
        const QString winner = refused == a ? QStringLiteral("Beta") : QStringLiteral("Alpha");
        const QString loser = refused == a ? QStringLiteral("Alpha") : QStringLiteral("Beta");
        // Forty rows of one name and none of the other show that the winning save is complete and
        // that the refused one left no part behind.
        QCOMPARE(count(path(), "case_persons WHERE first_name='" + winner + "'"), QStringLiteral("40"));
        QCOMPARE(count(path(), "case_persons WHERE first_name='" + loser + "'"), QStringLiteral("0"));
        QCOMPARE(count(path(), "incidents"), QStringLiteral("1"));
        // No doubled active consistency rows after the racing loads.
        QCOMPARE(count(path(), "(SELECT entity_name, entity_id, rule_name FROM workflow_rule_hits WHERE is_active=1 "
                               "GROUP BY 1, 2, 3, rule_type HAVING COUNT(*)>1)"),
                 QStringLiteral("0"));
        QCOMPARE(scalar(path(), "PRAGMA integrity_check"), QStringLiteral("ok"));
    }
};

int main(int argc, char **argv)
{
    // Needed in both roles: the helper takes its arguments from it, and startHelper() asks it for
    // the path of the executable.
    QCoreApplication app(argc, argv);
    // The role is chosen by an environment variable, so the helper's arguments never reach Qt
    // Test, which would try to read them as its own options. Only its presence counts, not its
    // value. mid(1) drops the program name, which puts the mode at position 0.
    if (qEnvironmentVariableIsSet("WORKSPACE_TEST_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_IncidentWorkspace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_IncidentWorkspace.moc"

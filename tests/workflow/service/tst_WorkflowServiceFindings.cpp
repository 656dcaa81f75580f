/*
 * Checks how the workflow service validates and saves exam findings and records workflow
 * overrides, and who may do either. Each test works on a newly built SQLite database: a service is
 * opened on its path, usually signs a user in, then saves a record that the call itself fills with
 * ids, revision and author. The outcome is judged three ways: the returned result, the caller's
 * record, and rows read back from the file with plain SQL. Refusals and forced audit failures are
 * also checked for what they leave behind, so tables and caller records must stay as they were.
 */
#include "BoundExamFixture.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;

namespace {

const QString kPasswordWorkflowServiceFindings = QStringLiteral("correct horse 7");
// The refusal a signed-in user without a findings role gets, whether the save is a draft or a
// finalization. Someone who never signed in gets a different text, so the two cases can be told
// apart.
const QString kRevisionRefused = QStringLiteral(
    "Current workflow user is not allowed to perform finding revision. Required role: Examiner, "
    "Reviewer, Supervisor, Admin.");

// The text is spliced in right after FROM, so a caller can pass a bare table name or a table with
// its own WHERE clause. The count comes back as a string, which is why the tests compare with "0"
// or "1".
QString countWorkflowServiceFindings(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

}

// Holds the state the tests share: one password hash for the whole run, and a database that is
// replaced before each test. Slots ending in _data supply rows to the slot of the same name
// without that suffix.
class tst_WorkflowServiceFindings : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Empty until the first seed(), so path() must not be called before init() has run, for
    // example from initTestCase() or a _data slot.
    std::unique_ptr<WorkflowTestDatabase> m_db;
    int m_incident = 0;
    int m_exam = 0;

    QString path() const { return m_db->path(); }

    // Users of every role over one incident with one exam.
    void seed()
    {
        // Assigning a new database destroys the previous test's one, so ids start again from 1 and
        // no rows leak between tests.
        m_db = std::make_unique<WorkflowTestDatabase>();
        const QString p = path();
        // Insertion order fixes the user ids that later checks spell out: ex is 1, rev 2, sup 3,
        // adm 4, none 5. Adding a user in the middle would break expectations such as the 4
        // expected for Ada Admin.
        QVERIFY(addUser(p, "ex", "Eve Examiner", m_hash, "s", true, {"examiner"}));
        QVERIFY(addUser(p, "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        QVERIFY(addUser(p, "sup", "Sue Supervisor", m_hash, "s", true, {"supervisor"}));
        // Holds two roles on purpose, so tests can see which one is recorded when both would allow
        // the action.
        QVERIFY(addUser(p, "adm", "Ada Admin", m_hash, "s", true, {"examiner", "admin"}));
        QVERIFY(addUser(p, "none", "Nora Noroles", m_hash, "s", true, {}));
        QCOMPARE(exec(p, "INSERT INTO incidents (case_number, incident_title, incident_type, "
                         "allegation_summary) VALUES ('C-1', 'T', 'theft', 'A');"
                         "INSERT INTO kestrilon_exams (incident_id, exam_status) VALUES (1, 'draft');"),
                 QString());
        // Written as constants rather than read back, which holds only because these are the first
        // rows inserted into the new database. Tests that need another exam insert it and use
        // m_exam + 1.
        m_incident = 1;
        m_exam = 1;
    }

    // A record that passes validation and has no finalization time, so saving it unchanged makes a
    // new draft. Tests alter one field from here to reach the case they want.
    FindingRecord draft() const
    {
        FindingRecord f;
        f.exam_id = m_exam;
        f.final_result = QStringLiteral("inconclusive");
        f.confidence_level = QStringLiteral("moderate");
        f.limitation_summary = QStringLiteral("Movement artefacts in chart 2.");
        f.recommendation_summary = QStringLiteral("Re-examine.");
        return f;
    }

    // Picks the newest audit row of one entity by highest audit_id and joins its columns with '|'.
    // Callers use section('|', n, n) to take one part: 0 is the action, 1 the entity id, 2 the new
    // value, 3 the performer. The free-text note comes last, so a '|' inside it could not shift
    // the others.
    QString lastAudit(const QString &entity) const
    {
        return scalar(path(), "SELECT action_type||'|'||entity_id||'|'||new_value||'|'||performed_by||'|'||note "
                              "FROM audit_log WHERE entity_name=?1 ORDER BY audit_id DESC LIMIT 1",
                      {entity});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        // Done once here and reused by each seed(), so all seeded users share the same password.
        m_hash = WorkflowPasswordHash::hash(kPasswordWorkflowServiceFindings);
        QVERIFY(!m_hash.isEmpty());
    }

    // Qt Test calls this before each test function and again for each data row, so rows of a table
    // cannot see what earlier rows wrote.
    void init() { seed(); }

    void validate_data()
    {
        QTest::addColumn<int>("examId");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("confidence");
        QTest::addColumn<QString>("message");
        // Result and confidence are bad here too, yet the exam message is expected: the exam check
        // has to come first.
        QTest::newRow("no exam") << 0 << "bogus" << "bogus" << "Findings require a selected exam.";
        // Empty result and confidence are valid, so a finding can be checked before either has
        // been chosen.
        QTest::newRow("both empty") << 1 << "" << "" << "";
        QTest::newRow("blanks count as empty") << 1 << " \t" << "\r\n" << "";
        // Values are trimmed and compared without regard to case, so "  INCONCLUSIVE\t" matches
        // the stored code inconclusive.
        QTest::newRow("case and blanks ignored") << 1 << "  INCONCLUSIVE\t" << "High " << "";
        QTest::newRow("unknown result") << 1 << "guilty" << "" << "Finding result must use a controlled value.";
        QTest::newRow("unknown confidence") << 1 << "inconclusive" << "certain"
                                            << "Finding confidence level must use a controlled value.";
    }

    void validate()
    {
        QFETCH(int, examId);
        QFETCH(QString, result);
        QFETCH(QString, confidence);
        QFETCH(QString, message);
        WorkflowService service(path());
        FindingRecord f;
        f.exam_id = examId;
        f.final_result = result;
        f.confidence_level = confidence;
        // Called with no user signed in: validation alone asks for no account, unlike some of the
        // saves below.
        const WorkflowResult r = service.validateFinding(f);
        // An empty expected message stands for success, so one column covers both the flag and the
        // text.
        QCOMPARE(r.ok, message.isEmpty());
        QCOMPARE(r.message, message);
    }

    void retiredResultIsRefused()
    {
        // The lookup row is switched off, not deleted. The same value passes in validate(), so the
        // refusal shows that only active lookup rows count as controlled values.
        QCOMPARE(exec(path(), "UPDATE workflow_lookup_values SET active_flag=0 "
                              "WHERE category_key='finding_result' AND value_code='inconclusive'"),
                 QString());
        WorkflowService service(path());
        QVERIFY(service.login("ex", kPasswordWorkflowServiceFindings).ok);
        FindingRecord f = draft();
        // validateFinding() is not called here; the save runs the same check itself and stops
        // before writing a row.
        const WorkflowResult r = service.saveFinding(f);
        QCOMPARE(r.message, QStringLiteral("Finding result must use a controlled value."));
        QCOMPARE(countWorkflowServiceFindings(path(), "findings"), QStringLiteral("0"));
    }

    // Draft, revise, finalize, revise the finalized finding: each save a new revision, its
    // copy in finding_versions, its audit row and a checkpoint.
    void lifecycle()
    {
        WorkflowService service(path());
        QVERIFY(service.login("ex", kPasswordWorkflowServiceFindings).ok);
        FindingRecord f = draft();
        WorkflowResult r = service.saveFinding(f);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Finding saved."));
        QVERIFY(r.warnings.isEmpty());
        // The save writes the new id, revision and author back into f. The later saves rely on
        // this, because they pass the same record and its revision must match the stored one.
        QCOMPARE(f.revision, 1);
        QVERIFY(f.finding_id > 0);
        QCOMPARE(f.saved_by_display_name, QStringLiteral("Eve Examiner"));
        // No earlier row and no finalization time gives create_draft. The audited new value is the
        // final result, not the whole finding.
        QCOMPARE(lastAudit("findings"), QStringLiteral("create_draft|%1|inconclusive|Eve Examiner|"
                                                       "Finding saved from workflow shell.").arg(f.finding_id));
        QCOMPARE(scalar(path(), "SELECT entity_name||'|'||entity_id||'|'||autosave_text FROM workflow_autosaves "
                                "WHERE incident_id=?1", {m_incident}),
                 QStringLiteral("findings|%1|Findings checkpoint saved.").arg(f.finding_id));

        f.limitation_summary = QStringLiteral("Revised.");
        QVERIFY(service.saveFinding(f).ok);
        QCOMPARE(f.revision, 2);
        // The row now exists and is still not finalized, so the same call is audited as
        // save_draft.
        QCOMPARE(lastAudit("findings").section('|', 0, 0), QStringLiteral("save_draft"));

        // A filled time is what asks for finalization; there is no separate call for it. The
        // stored row was still a draft, so the action becomes finalize.
        f.finalized_at = QStringLiteral("2026-12-14 09:00:00");
        r = service.saveFinding(f);
        QVERIFY(r.ok);
        QCOMPARE(lastAudit("findings").section('|', 0, 0), QStringLiteral("finalize"));
        // The caller set only the time. Name, role code and user id come from the signed-in
        // session, and 3 is the third save of this one finding.
        QCOMPARE(scalar(path(), "SELECT finalized_by||'|'||finalized_by_role_code||'|'||revision||'|'||"
                                "saved_by_user_id FROM findings"),
                 QStringLiteral("Eve Examiner|examiner|3|1"));

        // f still carries its finalization time and the stored row has one too, so this fourth
        // save is audited as update_finalized, not as a second finalize.
        f.recommendation_summary = QStringLiteral("Close.");
        QVERIFY(service.saveFinding(f).ok);
        QCOMPARE(lastAudit("findings").section('|', 0, 0), QStringLiteral("update_finalized"));
        QCOMPARE(countWorkflowServiceFindings(path(), "finding_versions"), QStringLiteral("4"));
        QCOMPARE(scalar(path(), "SELECT group_concat(revision) FROM finding_versions"), QStringLiteral("1,2,3,4"));
        QCOMPARE(countWorkflowServiceFindings(path(), "audit_log WHERE entity_name='findings'"), QStringLiteral("4"));
    }

    // A finding new and finalized in one save is a finalization; so is finalizing one whose
    // stored row is a draft even when the caller's record already carried a time.
    void finalizeActionReadsStoredRow()
    {
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPasswordWorkflowServiceFindings).ok);
        FindingRecord f = draft();
        f.finalized_at = QStringLiteral("2026-12-14 09:00:00");
        QVERIFY(service.saveFinding(f).ok);
        QCOMPARE(lastAudit("findings").section('|', 0, 0), QStringLiteral("finalize"));
        // This user is both examiner and admin, and the finalization is recorded under admin. In
        // lifecycle() a user with the examiner role alone is recorded as examiner.
        QCOMPARE(f.finalized_by_role_code, QStringLiteral("admin"));
        QCOMPARE(f.finalized_by_user_id, 4);

        // A first finding of another exam: a new row on an exam that has one is refused.
        QCOMPARE(exec(path(), "INSERT INTO kestrilon_exams (incident_id, exam_status) VALUES (1, 'draft');"), QString());
        FindingRecord other = draft();
        other.exam_id = m_exam + 1;
        QVERIFY(service.saveFinding(other).ok);
        other.finalized_at = QStringLiteral("2026-12-14 10:00:00");
        // The draft saved just before is what the action is judged by: stored row without a time,
        // incoming record with one, so finalize.
        QVERIFY(service.saveFinding(other).ok);
        QCOMPARE(lastAudit("findings").section('|', 0, 0), QStringLiteral("finalize"));
    }

    void twoSavesFromOneRevision()
    {
        // Two services on one file stand for two sessions, each with its own signed-in user.
        WorkflowService first(path());
        WorkflowService second(path());
        QVERIFY(first.login("ex", kPasswordWorkflowServiceFindings).ok);
        QVERIFY(second.login("rev", kPasswordWorkflowServiceFindings).ok);
        FindingRecord f = draft();
        QVERIFY(first.saveFinding(f).ok);
        // Both copies hold the same finding id at revision 1. Saving mine moves the stored row to
        // 2, so theirs, still at 1, no longer matches and must be refused instead of overwriting
        // the first change.
        FindingRecord mine = f;
        FindingRecord theirs = f;
        mine.final_result = QStringLiteral("poor_data_quality");
        theirs.final_result = QStringLiteral("procedural_limitation");
        QVERIFY(first.saveFinding(mine).ok);
        // Counted after both logins and the winning save, so a difference later can only come from
        // the refused save.
        const QString versionsBefore = countWorkflowServiceFindings(path(), "finding_versions");
        const QString auditBefore = countWorkflowServiceFindings(path(), "audit_log");
        const WorkflowResult r = second.saveFinding(theirs);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("Finding changed or is unavailable. Reload before saving."));
        // A refused save must leave the caller's record as it was. If the revision had moved on, a
        // retry could pass the revision check without a reload.
        QCOMPARE(theirs.revision, f.revision);
        QCOMPARE(theirs.saved_by_user_id, f.saved_by_user_id);
        QCOMPARE(countWorkflowServiceFindings(path(), "finding_versions"), versionsBefore);
        QCOMPARE(countWorkflowServiceFindings(path(), "audit_log"), auditBefore);
        QCOMPARE(scalar(path(), "SELECT final_result FROM findings"), QStringLiteral("poor_data_quality"));
    }

    // The finding and its revision copy go with a refused audit row.
    void auditFailureRollsBack()
    {
        WorkflowService service(path());
        QVERIFY(service.login("ex", kPasswordWorkflowServiceFindings).ok);
        FindingRecord f = draft();
        QVERIFY(service.saveFinding(f).ok);
        // Makes only finding audit rows fail, which happens inside the save after the finding has
        // been accepted. The text given to RAISE comes back as the database error, which the
        // service appends to its own prefix. The first finding is saved before the trigger exists,
        // so the update case below has a row to work on.
        QCOMPARE(exec(path(), "CREATE TRIGGER no_finding_audit BEFORE INSERT ON audit_log "
                              "WHEN NEW.entity_name='findings' BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"),
                 QString());
        QCOMPARE(exec(path(), "INSERT INTO kestrilon_exams (incident_id, exam_status) VALUES (1, 'draft');"), QString());
        FindingRecord fresh = draft();
        fresh.exam_id = m_exam + 1;
        WorkflowResult r = service.saveFinding(fresh);
        QCOMPARE(r.message, QStringLiteral("Failed to insert audit entry: audit refused"));
        // The insert had already been given an id when the audit failed. The record must not keep
        // it, since that row was rolled back.
        QCOMPARE(fresh.finding_id, 0);
        QCOMPARE(fresh.revision, 0);
        QVERIFY(fresh.saved_by_display_name.isEmpty());

        // Same failure on an existing row: the finding must fall back to revision 1 and stay a
        // draft, both in the file and in the caller's record.
        FindingRecord update = f;
        update.finalized_at = QStringLiteral("2026-12-14 09:00:00");
        r = service.saveFinding(update);
        QVERIFY(!r.ok);
        QCOMPARE(update.finding_id, f.finding_id);
        QCOMPARE(update.revision, 1);
        QVERIFY(update.finalized_by.isEmpty());
        QCOMPARE(countWorkflowServiceFindings(path(), "findings"), QStringLiteral("1"));
        // In SQLite, joining with NULL gives NULL, so the missing time is turned into '' to keep
        // the revision readable. The expected "1|" means revision 1, not finalized.
        QCOMPARE(scalar(path(), "SELECT revision||'|'||COALESCE(finalized_at,'') FROM findings"), QStringLiteral("1|"));
        QCOMPARE(countWorkflowServiceFindings(path(), "finding_versions"), QStringLiteral("1"));
        // The connection is usable afterwards.
        QCOMPARE(exec(path(), "DROP TRIGGER no_finding_audit"), QString());
        // The same record can be sent again without a reload because the failed save left it at
        // revision 1, matching the stored row. Success here also shows that no transaction was
        // left open.
        QVERIFY(service.saveFinding(update).ok);
        QCOMPARE(update.revision, 2);
    }

    void roles_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("finalize");
        QTest::addColumn<QString>("message");
        QTest::newRow("examiner finalizes") << "ex" << true << "Finding saved.";
        QTest::newRow("reviewer finalizes") << "rev" << true << "Finding saved.";
        QTest::newRow("supervisor drafts") << "sup" << false << "Finding saved.";
        // A signed-in user without a role is refused even a draft, while unattributedDrafts()
        // shows that a draft with nobody signed in is stored.
        QTest::newRow("no role drafts") << "none" << false << kRevisionRefused;
        QTest::newRow("no role finalizes") << "none" << true << kRevisionRefused;
        QTest::newRow("nobody finalizes") << "" << true
            << "You must sign in before performing findings finalization.";
    }

    void roles()
    {
        QFETCH(QString, login);
        QFETCH(bool, finalize);
        QFETCH(QString, message);
        WorkflowService service(path());
        // An empty login name in the table means that nobody signs in.
        if (!login.isEmpty())
            QVERIFY(service.login(login, kPasswordWorkflowServiceFindings).ok);
        FindingRecord f = draft();
        if (finalize)
            f.finalized_at = QStringLiteral("2026-12-14 09:00:00");
        const WorkflowResult r = service.saveFinding(f);
        QCOMPARE(r.message, message);
        // The database starts without findings, so an accepted save gives exactly one finding and
        // one audit row, and a refused one gives none of either.
        QCOMPARE(countWorkflowServiceFindings(path(), "findings"), QString(r.ok ? "1" : "0"));
        QCOMPARE(countWorkflowServiceFindings(path(), "audit_log WHERE entity_name='findings'"), QString(r.ok ? "1" : "0"));
    }

    // A finalized finding is changed, or turned back into a draft, only by a signed-in user of
    // a findings role; nobody signed in is refused and nothing is written.
    void finalizedNeedsSignedInUser()
    {
        FindingRecord f = draft();
        {
            // The inner block ends the reviewer's service before the others are opened; f keeps
            // the id and revision it was given.
            WorkflowService reviewer(path());
            QVERIFY(reviewer.login("rev", kPasswordWorkflowServiceFindings).ok);
            f.finalized_at = QStringLiteral("2026-12-14 09:00:00");
            QVERIFY(reviewer.saveFinding(f).ok);
        }
        const QString stored = scalar(path(), "SELECT revision||'|'||final_result||'|'||finalized_at FROM findings");
        const QString audits = countWorkflowServiceFindings(path(), "audit_log");
        WorkflowService nobody(path());
        FindingRecord back = f;
        // With the time cleared, the record alone looks like a draft. The finalization message
        // expected below shows that the stored, finalized row also decides which permission is
        // needed.
        back.finalized_at.clear();
        back.final_result = QStringLiteral("significant_response_pattern");
        QCOMPARE(nobody.saveFinding(back).message,
                 QStringLiteral("You must sign in before performing findings finalization."));
        QCOMPARE(scalar(path(), "SELECT revision||'|'||final_result||'|'||finalized_at FROM findings"), stored);
        QCOMPARE(countWorkflowServiceFindings(path(), "audit_log"), audits);
        WorkflowService none(path());
        QVERIFY(none.login("none", kPasswordWorkflowServiceFindings).ok);
        QVERIFY(!none.saveFinding(back).ok);
        QCOMPARE(scalar(path(), "SELECT revision||'|'||final_result||'|'||finalized_at FROM findings"), stored);
        WorkflowService examiner(path());
        QVERIFY(examiner.login("ex", kPasswordWorkflowServiceFindings).ok);
        // The two refusals changed neither the stored revision nor the one in back, so the same
        // record is still current and an examiner's save goes through.
        QVERIFY(examiner.saveFinding(back).ok);
        QCOMPARE(scalar(path(), "SELECT COALESCE(finalized_at,'') FROM findings"), QString());
    }

    // Nobody signed in: a draft of an unbound exam is stored without an author; a bound exam's
    // finding needs an authenticated author, as the database itself insists.
    void unattributedDrafts()
    {
        WorkflowService service(path());
        FindingRecord f = draft();
        QVERIFY(service.saveFinding(f).ok);
        // The author id is stored as NULL and the name as empty text, hence "null|". The audit row
        // names its performer as unauthenticated instead.
        QCOMPARE(scalar(path(), "SELECT COALESCE(saved_by_user_id,'null')||'|'||saved_by_display_name FROM findings"),
                 QStringLiteral("null|"));
        QCOMPARE(lastAudit("findings").section('|', 3, 3), QStringLiteral("unauthenticated"));

        const BoundExam bound = seedBoundExam(path());
        QVERIFY2(bound.ok, qPrintable(bound.error));
        FindingRecord b = draft();
        b.exam_id = bound.examId;
        const WorkflowResult r = service.saveFinding(b);
        // The prefix shows that the refusal comes from the insert itself, so it is the database
        // that rejects the missing author of a bound exam. The count of 1 below is the earlier
        // unbound draft.
        QCOMPARE(r.message, QStringLiteral("Failed to insert finding: Authenticated finding author required"));
        QCOMPARE(b.finding_id, 0);
        QCOMPARE(countWorkflowServiceFindings(path(), "findings"), QStringLiteral("1"));
    }

    void revalidationFailureIsReturned()
    {
        WorkflowService service(path());
        QVERIFY(service.login("ex", kPasswordWorkflowServiceFindings).ok);
        // The account is switched off after a successful login, so the save has to look the user
        // up again instead of relying on the session.
        QCOMPARE(exec(path(), "UPDATE workflow_users SET active_flag=0 WHERE login_name='ex'"), QString());
        FindingRecord f = draft();
        const WorkflowResult r = service.saveFinding(f);
        QCOMPARE(r.message, QStringLiteral("Workflow account could not be revalidated. Sign in again."));
        QCOMPARE(countWorkflowServiceFindings(path(), "findings"), QStringLiteral("0"));
    }

    void setupSessionFinalizesWithNotice()
    {
        // A separate database in place of the seeded one: it gets an incident and an exam, but
        // this test adds no users to it.
        WorkflowTestDatabase fresh;
        QCOMPARE(exec(fresh.path(), "INSERT INTO incidents (case_number, incident_title, incident_type, "
                                    "allegation_summary) VALUES ('C-1', 'T', 'theft', 'A');"
                                    "INSERT INTO kestrilon_exams (incident_id, exam_status) VALUES (1, 'draft');"),
                 QString());
        WorkflowService service(fresh.path());
        QVERIFY(service.login(QString(), QString(), true).ok);
        FindingRecord f = draft();
        f.finalized_at = QStringLiteral("2026-12-14 09:00:00");
        const WorkflowResult r = service.saveFinding(f);
        QVERIFY2(r.ok, qPrintable(r.message));
        // A warning comes with a successful result here, so callers have to look at warnings even
        // when ok is true.
        QCOMPARE(r.warnings.size(), 1);
        QVERIFY(r.warnings.first().startsWith(QLatin1String("Developer bypass mode is active for findings finalization.")));
        // No user row stands behind this session, so both user ids stay 0 although the role is
        // recorded as admin.
        QCOMPARE(f.saved_by_user_id, 0);
        QCOMPARE(f.finalized_by_user_id, 0);
        QCOMPARE(f.finalized_by_role_code, QStringLiteral("admin"));
    }

    // ---- Overrides

    void overrideRoles_data()
    {
        // The override type decides which roles are needed. Supervisor types need supervisor or
        // admin; the review types and the approval exception also accept a reviewer, the latter
        // with its own wording. Other types, such as exam_plan_step_override, ask for no role and
        // no sign-in. Types are matched with exact case, unlike finding results.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("message");
        const QString ok = "Workflow override recorded.";
        const QString supervisorOnly = "Current workflow user is not allowed to perform supervisor governance "
                                       "action. Required role: Supervisor, Admin.";
        const QString reviewOnly = "Current workflow user is not allowed to perform review override action. "
                                   "Required role: Reviewer, Supervisor, Admin.";
        QTest::newRow("acknowledge by reviewer") << "supervisor_acknowledge" << "rev" << supervisorOnly;
        QTest::newRow("rework by supervisor") << "supervisor_rework_request" << "sup" << ok;
        QTest::newRow("acknowledge by admin") << "supervisor_acknowledge" << "adm" << ok;
        QTest::newRow("unlock by examiner") << "pretest_unlock" << "ex" << reviewOnly;
        QTest::newRow("unlock by reviewer") << "pretest_unlock" << "rev" << ok;
        QTest::newRow("event review override by examiner") << "analytics_event_review_override" << "ex" << reviewOnly;
        QTest::newRow("repeat group by examiner") << "repeat_group_review_override" << "ex" << reviewOnly;
        QTest::newRow("window change by examiner") << "reviewed_window_boundary_change" << "ex" << reviewOnly;
        QTest::newRow("approval exception by examiner") << "question_approval_warning" << "ex"
            << "Current workflow user is not allowed to perform question approval exception. Required role: "
               "Reviewer, Supervisor, Admin.";
        QTest::newRow("plan step by no role") << "exam_plan_step_override" << "none" << ok;
        QTest::newRow("plan step by nobody") << "exam_plan_step_override" << "" << ok;
        QTest::newRow("type compared exactly") << "Supervisor_Acknowledge" << "none" << ok;
        QTest::newRow("acknowledge by nobody") << "supervisor_acknowledge" << ""
            << "You must sign in before performing supervisor governance action.";
    }

    void overrideRoles()
    {
        QFETCH(QString, type);
        QFETCH(QString, login);
        QFETCH(QString, message);
        WorkflowService service(path());
        if (!login.isEmpty())
            QVERIFY(service.login(login, kPasswordWorkflowServiceFindings).ok);
        WorkflowOverrideRecord o;
        // exam_id is left unset; the stored row is expected to hold NULL for it, not 0.
        o.incident_id = m_incident;
        o.entity_name = QStringLiteral("question_sets_v2");
        o.entity_id = 3;
        o.override_type = type;
        o.override_reason = QStringLiteral("Wording agreed with the client.");
        const WorkflowResult r = service.recordWorkflowOverride(o);
        QCOMPARE(r.message, message);
        QVERIFY(r.warnings.isEmpty());
        QCOMPARE(countWorkflowServiceFindings(path(), "workflow_overrides"), QString(r.ok ? "1" : "0"));
        if (r.ok) {
            // The audited new value is the override type, and the note joins a fixed text with the
            // reason. The id and performer are taken from o, which the call has filled in.
            QCOMPARE(lastAudit("workflow_overrides"),
                     QStringLiteral("create|%1|%2|%3|Workflow override recorded: Wording agreed with the client.")
                         .arg(o.workflow_override_id).arg(type, o.performed_by));
            QCOMPARE(scalar(path(), "SELECT COALESCE(exam_id,'null')||'|'||COALESCE(performed_by_user_id,'null')"
                                    "||'|'||COALESCE(performed_by_role_code,'') FROM workflow_overrides"),
                     login.isEmpty() ? QStringLiteral("null|null|") : QStringLiteral("null|%1|%2")
                         .arg(o.performed_by_user_id).arg(o.performed_by_role_code));
            QCOMPARE(o.performed_by, login.isEmpty() ? QStringLiteral("unauthenticated") : o.performed_by);
        }
    }

    // A reviewer's refused acknowledgement is refused before its (empty) fields are looked at.
    void overrideValidation_data()
    {
        // The number selects which field overrideValidation() spoils in a record that is otherwise
        // complete.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("incident") << 1 << "Workflow override requires a saved incident.";
        QTest::newRow("entity name blank") << 2 << "Workflow override requires an entity name.";
        QTest::newRow("entity id") << 3 << "Workflow override requires an entity identifier.";
        QTest::newRow("type blank") << 4 << "Workflow override type is required.";
        QTest::newRow("reason blank") << 5 << "Please provide an override reason.";
    }

    void overrideValidation()
    {
        QFETCH(int, field);
        QFETCH(QString, message);
        WorkflowService service(path());
        QVERIFY(service.login("sup", kPasswordWorkflowServiceFindings).ok);
        WorkflowOverrideRecord o;
        o.incident_id = m_incident;
        o.exam_id = m_exam;
        o.entity_name = QStringLiteral("exam_plan_steps");
        o.entity_id = 3;
        o.override_type = QStringLiteral("exam_plan_step_override");
        o.override_reason = QStringLiteral("Subject unwell.");
        // Just one field is broken per row, so the message can only come from that field. An id of
        // 0 or below counts as missing, and text made only of blanks, tabs or line breaks counts
        // as empty.
        switch (field) {
        case 1: o.incident_id = 0; break;
        case 2: o.entity_name = QStringLiteral(" \t"); break;
        case 3: o.entity_id = -1; break;
        case 4: o.override_type = QStringLiteral("\r\n"); break;
        case 5: o.override_reason = QStringLiteral("   "); break;
        }
        const WorkflowResult r = service.recordWorkflowOverride(o);
        QCOMPARE(r.message, message);
        QVERIFY(!r.ok);
        QCOMPARE(countWorkflowServiceFindings(path(), "workflow_overrides"), QStringLiteral("0"));
        QCOMPARE(countWorkflowServiceFindings(path(), "audit_log WHERE entity_name='workflow_overrides'"), QStringLiteral("0"));

        WorkflowService reviewer(path());
        QVERIFY(reviewer.login("rev", kPasswordWorkflowServiceFindings).ok);
        // Nothing but the type is set, so the field checks would fail too. Getting the role
        // refusal shows that permission is tested first.
        WorkflowOverrideRecord empty;
        empty.override_type = QStringLiteral("supervisor_acknowledge");
        QVERIFY(reviewer.recordWorkflowOverride(empty).message.startsWith(
            QLatin1String("Current workflow user is not allowed to perform supervisor governance action.")));
    }

    void overrideStoredWithExamAndRolledBackWithAudit()
    {
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPasswordWorkflowServiceFindings).ok);
        WorkflowOverrideRecord o;
        o.incident_id = m_incident;
        o.exam_id = m_exam;
        o.entity_name = QStringLiteral("question_pretest_reviews_v2");
        o.entity_id = 8;
        o.override_type = QStringLiteral("pretest_unlock");
        o.override_reason = QStringLiteral("Examinee misread item 3.");
        o.notes = QStringLiteral("n");
        QVERIFY(service.recordWorkflowOverride(o).ok);
        // The caller gave no performer: name, id 4 and role admin come from the session. The plain
        // joins also prove that none of these columns is NULL, since one NULL would blank the
        // whole line.
        QCOMPARE(scalar(path(), "SELECT exam_id||'|'||performed_by||'|'||performed_by_user_id||'|'||"
                                "performed_by_role_code||'|'||notes FROM workflow_overrides"),
                 QStringLiteral("1|Ada Admin|4|admin|n"));

        QCOMPARE(exec(path(), "CREATE TRIGGER no_override_audit BEFORE INSERT ON audit_log "
                              "WHEN NEW.entity_name='workflow_overrides' BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"),
                 QString());
        WorkflowOverrideRecord second = o;
        // The first save filled o, so the copy has to be reset. Otherwise the checks below would
        // see the old id and name and could not show that a failed save leaves them unset.
        second.workflow_override_id = 0;
        second.performed_by.clear();
        const WorkflowResult r = service.recordWorkflowOverride(second);
        QCOMPARE(r.message, QStringLiteral("Failed to insert audit entry: audit refused"));
        QCOMPARE(second.workflow_override_id, 0);
        QVERIFY(second.performed_by.isEmpty());
        // The one remaining row is the first override; the second was rolled back together with
        // its audit row.
        QCOMPARE(countWorkflowServiceFindings(path(), "workflow_overrides"), QStringLiteral("1"));
    }
};

// Runs the slots with a core application and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_WorkflowServiceFindings)
#include "tst_WorkflowServiceFindings.moc"

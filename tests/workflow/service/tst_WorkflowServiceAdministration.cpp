/*
 * Exercises the administrator side of WorkflowService: who may call it, which records it refuses,
 * what it stores and what it writes to the audit trail. Tests act through the service and then
 * read the database file directly with SQL, so a claim about stored data does not rest on the
 * service's own answer. Refusals are shown by taking a snapshot before the call and comparing it
 * afterwards. The executable has a second role: started again with an environment variable set, it
 * becomes a small helper that signs in, waits for a gate file and performs one user save. The race
 * tests start two such helpers on one database.
 */
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

using namespace ServiceTestSupport;
using WorkspaceFixture::escalationRule;
using WorkspaceFixture::issueTemplate;
using WorkspaceFixture::policyRule;
using WorkspaceFixture::questionTemplate;

namespace {

// Every seeded user with a password signs in with this one, and runHelper uses it too, so parent
// and helper agree without passing it on the command line.
const QString kPassword = QStringLiteral("correct horse 7");
// Compared for exact equality in lastAdministrator and in the demotion race, where it is one of
// two acceptable refusals.
const QString kLastAdmin =
    QStringLiteral("The last active administrator cannot be deactivated or lose the admin role.");

// The second argument starts at the table name and may carry an alias and a WHERE clause. The
// number comes back as text, so callers compare it with "1" rather than 1.
QString count(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

// Every row of the administration tables and the audit trail, to show that nothing changed.
QString adminState(const QString &path)
{
    // Each table contributes its row count and the summed text length of its rowids: rows 1, 2 and
    // 10 give "3/4". SUM over no rows is NULL, which would turn the whole concatenation into NULL,
    // so COALESCE makes an empty table read "0/0". One arg() call fills both %1 markers with the
    // table name.
    QString state;
    for (const char *table : {"app_settings", "issue_templates", "jurisdiction_rules", "question_rules",
                              "question_templates", "reviewed_change_escalation_rules",
                              "workflow_lookup_values", "workflow_policy_rules", "workflow_users",
                              "workflow_user_roles", "audit_log"})
        state += QString::fromLatin1(table) + QLatin1Char(':')
            + scalar(path, QStringLiteral("SELECT COUNT(*)||'/'||COALESCE(SUM(length(quote(%1.rowid))),0) FROM %1")
                               .arg(QString::fromLatin1(table)))
            + QLatin1Char(' ');
    // Changing a policy's level or active flag leaves the count and the rowids as they were, so
    // those two values are added as text for each policy rule.
    return state + scalar(path, "SELECT group_concat(policy_code||'='||enforcement_level||active_flag, ',') "
                                "FROM workflow_policy_rules");
}

// The twelve administrator operations, by number, each with an acceptable record.
const QStringList kOperations{
    "saveAppSettings", "saveIssueTemplate", "saveJurisdictionRule", "saveQuestionRule",
    "saveQuestionTemplate", "saveReviewedChangeEscalationRule", "saveLookupValue",
    "saveWorkflowPolicyRule", "saveWorkflowUser", "createBackup", "validateBackupFile", "stageRestore"};
// Runs parallel to kOperations: the same index gives the phrase that the refusal message must
// contain. The three backup operations, 9 to 11, share one phrase. A new operation needs an entry
// in both lists and a case in runOperation.
const QStringList kActions{
    "application settings administration", "issue template administration",
    "jurisdiction rule administration", "question rule administration",
    "question template administration", "escalation rule administration",
    "controlled vocabulary administration", "workflow policy administration",
    "workflow user administration", "database backup administration",
    "database backup administration", "database backup administration"};

// Operations 0 to 8 save one record, 9 creates a backup, and 10 and 11 work on a named backup
// file. Only the last two use the folder, so auditFailureRollsBack, which stops at 8, can pass an
// empty one.
WorkflowResult runOperation(WorkflowService &service, int operation, const QString &folder)
{
    // Receives the text output of the backup operations. Callers judge the result alone, so it is
    // dropped.
    QString out;
    switch (operation) {
    case 0: { WorkflowAppSettings s; s.examiner_display_name = "Office"; return service.saveAppSettings(s); }
    case 1: { IssueTemplateRecord r = issueTemplate(); return service.saveIssueTemplate(r); }
    case 2: { JurisdictionRuleRecord r; r.jurisdiction_code = "IL"; r.use_case_type = "employment";
              r.rule_summary = "s"; return service.saveJurisdictionRule(r); }
    case 3: { QuestionRuleRecord r; r.rule_name = "n"; r.rule_type = "t"; r.severity = "warning";
              r.pattern_text = "p"; r.message_text = "m"; return service.saveQuestionRule(r); }
    case 4: { QuestionTemplateRecord r = questionTemplate(); return service.saveQuestionTemplate(r); }
    case 5: { ReviewedChangeEscalationRuleRecord r = escalationRule();
              return service.saveReviewedChangeEscalationRule(r); }
    case 6: { LookupValue v; v.category_key = "issue_type"; v.value_code = "new_code";
              v.display_label = "New"; return service.saveLookupValue(v); }
    case 7: { WorkflowPolicyRuleRecord r = policyRule(); return service.saveWorkflowPolicyRule(r); }
    case 8: { WorkflowUserRecord u; u.display_name = "New User"; u.login_name = "newuser";
              u.password = kPassword; return service.saveWorkflowUser(u, {"examiner"}); }
    case 9: return service.createBackup(out);
    // The remaining cases have no record to save. No test here creates none.db, so even an
    // administrator may get a failure from 10 and 11, and roleRefusals demands success only below
    // 10.
    case 10: return service.validateBackupFile(folder + "/none.db", out);
    case 11: return service.stageRestore(folder + "/none.db", out);
    }
    // Reached only for a number outside 0 to 11.
    return WorkflowResult::failure("no such operation");
}

// Helper process: signs in, waits for the go file, runs one user save, prints its message.
int runHelper(const QStringList &args)
{
    // args: database, login, go file, mode, value
    if (args.size() < 5)
        return 3;
    // The exit codes tell the parent what happened: 0 saved, 1 refused by the service, 3 too few
    // arguments, 4 sign-in failed. The race tests add up both codes and expect 1, so a helper that
    // never got as far as saving cannot pass for a refused one.
    WorkflowService service(args.at(0));
    if (!service.login(args.at(1), kPassword).ok)
        return 4;
    // Signing in comes before the wait, so its cost is already paid when the gate opens and the
    // two saves start close together. The gate is polled every 200 microseconds. After 20 seconds
    // the helper goes ahead anyway, which keeps it from waiting forever if the parent dies.
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(args.at(2)) && waited.elapsed() < 20000)
        QThread::usleep(200);
    WorkflowResult result;
    if (args.at(3) == QLatin1String("create")) {
        // No password is set: a new user may be saved without one. The display name carries the
        // helper's own login, for example "Raced adm", so the surviving row shows which process
        // won.
        WorkflowUserRecord u;
        u.display_name = QStringLiteral("Raced ") + args.at(1);
        u.login_name = args.at(4);
        result = service.saveWorkflowUser(u, {QStringLiteral("examiner")});
    } else {
        // Any mode other than "create" lands here. The listed record carries its id, so the save
        // updates that user, and passing examiner as the whole role set takes the admin role away.
        QVector<WorkflowUserRecord> users;
        service.listWorkflowUsers(users);
        // Iterates by copy, so the save works on its own record and the list stays as it was read.
        for (WorkflowUserRecord u : users) {
            if (u.login_name == args.at(4)) {
                result = service.saveWorkflowUser(u, {QStringLiteral("examiner")});
                break;
            }
        }
    }
    // Writes the bare message without a trailing newline, because the parent compares the complete
    // output with the expected text.
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    out.write(result.message.toUtf8());
    return result.ok ? 0 : 1;
}

}

// Holds two pieces of state: one password hash made once for the whole run, and one database
// replaced before every test function and data row. Nothing a test saves can therefore reach the
// next one.
class tst_WorkflowServiceAdministration : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Assigned anew in init(), which destroys the previous database. It is empty until the first
    // init(), so path() must not be called from initTestCase().
    std::unique_ptr<WorkflowTestDatabase> m_db;

    QString path() const { return m_db->path(); }

    // Two administrators' worth of users: one of each role and one administrator.
    void seedUsers()
    {
        // Ada is the only administrator here. The refusal rows of lastAdministrator depend on
        // that, and tests that need a second one add "adm2" themselves. The hash comes from
        // initTestCase(), which has to run first.
        QVERIFY(addUser(path(), "ex", "Eve Examiner", m_hash, "s", true, {"examiner"}));
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        QVERIFY(addUser(path(), "sup", "Sue Supervisor", m_hash, "s", true, {"supervisor"}));
        QVERIFY(addUser(path(), "adm", "Ada Admin", m_hash, "s", true, {"admin"}));
    }

    // Joins the newest audit row into one string, so a single comparison covers table, action,
    // value, person and note.
    QString lastAudit() const
    {
        // The highest audit_id is taken as the newest row. A NULL in any of the five columns would
        // make the whole string NULL, so an expected value that matches also shows that all five
        // are filled.
        return scalar(path(), "SELECT entity_name||'|'||action_type||'|'||new_value||'|'||performed_by||'|'||note "
                              "FROM audit_log ORDER BY audit_id DESC LIMIT 1");
    }

    // Starts this same executable as a helper and returns at once; callers use waitForStarted and
    // waitForFinished.
    QProcess *startHelper(const QStringList &args)
    {
        // The test object is the parent and deletes the process in the end, so callers must not.
        auto *process = new QProcess(this);
        // The variable goes into a copy of the environment handed to the child. Setting it in this
        // process would not reach main() any more, but every later child would inherit it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WORKFLOW_ADMIN_TEST_HELPER"), QStringLiteral("1"));
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(), args);
        return process;
    }

private slots:
    void initTestCase()
    {
        // Stops the run with the reason if the shared database setup failed, instead of letting
        // each test fail in its own way.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        // One hash serves all seeded users in all tests, so hashing is done once rather than four
        // times per data row.
        m_hash = quickHash(kPassword);
        QVERIFY(!m_hash.isEmpty());
    }

    void init()
    {
        // Runs before each data row as well as each test function, so every row starts with the
        // same four users.
        m_db = std::make_unique<WorkflowTestDatabase>();
        seedUsers();
    }

    void roleRefusals_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("login"); // "" nobody, "*" the setup session
        // Twelve operations times six callers gives 72 rows. The row name spells out the two
        // special callers, as in "createBackup setup" and "createBackup nobody"; for the empty
        // login the first character is the terminating zero, which selects "nobody".
        for (int op = 0; op < kOperations.size(); ++op) {
            for (const char *login : {"ex", "rev", "sup", "adm", "*", ""})
                QTest::newRow(qPrintable(kOperations.at(op) + QLatin1Char(' ')
                                         + (*login == '*' ? "setup" : *login ? login : "nobody")))
                    << op << QString::fromLatin1(login);
        }
    }

    // Asked before anything is validated or written, for every role but admin and the setup
    // session (which exists only while nobody holds a password).
    void roleRefusals()
    {
        QFETCH(int, operation);
        QFETCH(QString, login);
        const QString action = kActions.at(operation);
        // The setup session is granted only while no user has a password, so the "*" rows need a
        // database without the seeded users. The other rows use the one from init().
        WorkflowTestDatabase fresh;
        const QString databasePath = login == QLatin1String("*") ? fresh.path() : path();
        // The folder that holds the database is watched too, so a backup or staged file written
        // there by a refused caller would be noticed.
        const QString folder = QFileInfo(databasePath).absolutePath();
        WorkflowService service(databasePath);
        if (login == QLatin1String("*"))
            QVERIFY(service.login(QString(), QString(), true).ok);
        else if (!login.isEmpty())
            QVERIFY(service.login(login, kPassword).ok);
        // Taken after the sign-in, so anything the sign-in itself writes is not counted against
        // the operation.
        const QString before = adminState(databasePath);
        const QStringList filesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const WorkflowResult r = runOperation(service, operation, folder);
        // Allowed callers only have to get past the role check. Success is required up to
        // operation 9; 10 and 11 name a file that is not there, and may fail for that reason as
        // long as the message is not a role refusal.
        if (login == QLatin1String("adm") || login == QLatin1String("*")) {
            QVERIFY2(!r.message.contains(QLatin1String("not allowed"))
                         && !r.message.contains(QLatin1String("sign in")),
                     qPrintable(r.message));
            if (operation < 10)
                QVERIFY2(r.ok, qPrintable(r.message));
            return;
        }
        QVERIFY(!r.ok);
        // Two wordings are possible: a caller with no session is told to sign in, a signed-in one
        // is told which role is missing. For "ex" and operation 7 the phrase filled in is
        // "workflow policy administration".
        if (login.isEmpty())
            QCOMPARE(r.message, QStringLiteral("You must sign in before performing %1.").arg(action));
        else
            QCOMPARE(r.message, QStringLiteral("Current workflow user is not allowed to perform %1. "
                                               "Required role: Admin.").arg(action));
        // A refusal must leave both the tables and the folder as they were, including the audit
        // table, so refused attempts add no audit row.
        QCOMPARE(adminState(databasePath), before);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
    }

    void examinerCannotSwitchPolicyOff()
    {
        WorkflowService service(path());
        QVERIFY(service.login("ex", kPassword).ok);
        QVector<WorkflowPolicyRuleRecord> policies;
        QVERIFY(service.listWorkflowPolicyRules(policies).ok);
        const QString before = scalar(path(), "SELECT group_concat(enforcement_level) FROM workflow_policy_rules");
        // Takes an existing policy with its id, so the save would be an update of a real rule. The
        // database must come with at least one policy, since first() needs a non-empty list.
        WorkflowPolicyRuleRecord seededPolicy = policies.first();
        seededPolicy.enforcement_level = QStringLiteral("off");
        const WorkflowResult r = service.saveWorkflowPolicyRule(seededPolicy);
        QCOMPARE(r.message, QStringLiteral("Current workflow user is not allowed to perform workflow policy "
                                           "administration. Required role: Admin."));
        QCOMPARE(scalar(path(), "SELECT group_concat(enforcement_level) FROM workflow_policy_rules"), before);

        // The very same record is then saved by an administrator. That it succeeds shows the role,
        // and not the content of the record, caused the refusal above.
        WorkflowService admin(path());
        QVERIFY(admin.login("adm", kPassword).ok);
        QVERIFY(admin.saveWorkflowPolicyRule(seededPolicy).ok);
        QCOMPARE(scalar(path(), "SELECT enforcement_level FROM workflow_policy_rules WHERE workflow_policy_rule_id=?1",
                        {seededPolicy.workflow_policy_rule_id}),
                 QStringLiteral("off"));
        // Policies are audited with the action "save" and the policy code as value, while the
        // templates in createThenUpdate use "create" and "update".
        QCOMPARE(lastAudit(), QStringLiteral("workflow_policy_rules|save|%1|Ada Admin|Workflow policy updated.")
                                  .arg(seededPolicy.policy_code));
    }

    void validators_data()
    {
        // The kind selects the record type, and the change has the form field=value, applied to an
        // otherwise acceptable record. The message is compared in full, and a few rows expect the
        // success text because the change is permitted.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // Levels are case-sensitive: "Warn" is refused although "warn" is valid.
        QTest::newRow("escalation Warn") << "escalation" << "level=Warn"
                                         << "Escalation enforcement must be off, warn, or block.";
        // Surrounding spaces are ignored when an escalation level is checked, so this one is
        // saved. Policies have no such row here because their table refuses the padded value; see
        // policyTableRefusesPaddedLevel.
        QTest::newRow("escalation padded warn") << "escalation" << "level= warn " << "Reviewed change escalation rule saved.";
        // Required text made only of spaces, tabs or line breaks counts as missing.
        QTest::newRow("escalation code blank") << "escalation" << "code= \t" << "Escalation rule code is required.";
        QTest::newRow("escalation name blank") << "escalation" << "name=\n" << "Escalation rule name is required.";
        QTest::newRow("escalation metric blank") << "escalation" << "metric= " << "Escalation metric is required.";
        // Zero is the nearest value that must fail for the threshold; the window row uses a
        // negative number.
        QTest::newRow("escalation threshold") << "escalation" << "threshold=0"
                                              << "Escalation threshold must be greater than zero.";
        QTest::newRow("escalation window") << "escalation" << "window=-3"
                                           << "Escalation window days must be greater than zero.";
        QTest::newRow("policy Block") << "policy" << "level=Block" << "Policy enforcement must be off, warn, or block.";
        QTest::newRow("policy code") << "policy" << "code= " << "Policy code is required.";
        QTest::newRow("policy name") << "policy" << "name= " << "Policy name is required.";
        QTest::newRow("policy scope") << "policy" << "scope=\t" << "Policy scope is required.";
        QTest::newRow("issue template name") << "issue" << "name=" << "Template name is required.";
        QTest::newRow("issue template type") << "issue" << "type=" << "Issue type is required.";
        QTest::newRow("issue template type uncontrolled") << "issue" << "type=arson"
                                                          << "Issue template type must use a controlled value.";
        QTest::newRow("issue template verb uncontrolled") << "issue" << "verb=levitate"
                                                          << "Default action verb must use a controlled value.";
        // A default action verb is optional: blank passes, while a filled one has to be in the
        // controlled vocabulary, as the row above shows.
        QTest::newRow("issue template verb blank passes") << "issue" << "verb=  " << "Issue template saved.";
        QTest::newRow("question template name") << "question" << "name=" << "Template name is required.";
        QTest::newRow("question template language") << "question" << "language=" << "Language code is required.";
        QTest::newRow("question template text") << "question" << "text=" << "Template text is required.";
        QTest::newRow("question template qtype") << "question" << "qtype=" << "Question type is required.";
        // Has no "=", so the key is "retire" and the value is empty. It changes the vocabulary
        // instead of the template.
        QTest::newRow("question template inactive issue type") << "question" << "retire"
            << "Question template issue type must use a controlled value.";
        QTest::newRow("question template question type") << "question" << "qtype=odd"
            << "Question template question type must use a controlled value.";
        QTest::newRow("jurisdiction code") << "jurisdiction" << "code=" << "Jurisdiction code is required.";
        QTest::newRow("jurisdiction use case") << "jurisdiction" << "use=" << "Use case type is required.";
        QTest::newRow("jurisdiction summary") << "jurisdiction" << "summary=" << "Rule summary is required.";
        QTest::newRow("question rule name") << "rule" << "name=" << "Rule name is required.";
        QTest::newRow("question rule type") << "rule" << "type=" << "Rule type is required.";
        QTest::newRow("question rule severity") << "rule" << "severity=" << "Rule severity is required.";
        QTest::newRow("question rule pattern") << "rule" << "pattern=" << "Pattern text is required.";
        QTest::newRow("question rule message") << "rule" << "message=" << "Rule message is required.";
        QTest::newRow("lookup category") << "lookup" << "category= " << "Controlled vocabulary category is required.";
        QTest::newRow("lookup code") << "lookup" << "code= " << "Controlled vocabulary code is required.";
        QTest::newRow("lookup label") << "lookup" << "label= " << "Controlled vocabulary display label is required.";
        QTest::newRow("user display name") << "user" << "name= " << "Workflow user display name is required.";
        QTest::newRow("user login") << "user" << "login= " << "Workflow user login name is required.";
        // Five characters, one below the minimum of six.
        QTest::newRow("user short password") << "user" << "password=12345"
                                             << "Workflow user password must be at least 6 characters.";
    }

    void validators()
    {
        QFETCH(QString, kind);
        QFETCH(QString, change);
        QFETCH(QString, message);
        // Splits at the first "=" and keeps the rest untouched: "level= warn " gives the key
        // "level" and the value " warn " with both spaces.
        const QString key = change.section('=', 0, 0);
        const QString value = change.section('=', 1);
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        // Taken before the branches below, so it also precedes the vocabulary change made by the
        // "retire" row.
        const QString before = adminState(path());
        WorkflowResult r;
        if (kind == "escalation") {
            // Each branch starts from an acceptable record and alters one field, so the message
            // can only be about that field. A key that matches no field leaves the record valid,
            // and the row then fails on the success message.
            ReviewedChangeEscalationRuleRecord e = escalationRule();
            if (key == "level") e.enforcement_level = value;
            if (key == "code") e.rule_code = value;
            if (key == "name") e.rule_name = value;
            if (key == "metric") e.metric_key = value;
            if (key == "threshold") e.threshold_count = value.toInt();
            if (key == "window") e.window_days = value.toInt();
            r = service.saveReviewedChangeEscalationRule(e);
        } else if (kind == "policy") {
            WorkflowPolicyRuleRecord p = policyRule();
            if (key == "level") p.enforcement_level = value;
            if (key == "code") p.policy_code = value;
            if (key == "name") p.policy_name = value;
            if (key == "scope") p.policy_scope = value;
            r = service.saveWorkflowPolicyRule(p);
        } else if (kind == "issue") {
            IssueTemplateRecord t = issueTemplate();
            if (key == "name") t.template_name = value;
            if (key == "type") t.issue_type = value;
            if (key == "verb") t.default_action_verb = value;
            r = service.saveIssueTemplate(t);
        } else if (kind == "question") {
            QuestionTemplateRecord t = questionTemplate();
            if (key == "name") t.template_name = value;
            if (key == "language") t.language_code = value;
            if (key == "text") t.template_text = value;
            if (key == "qtype") t.question_type = value;
            // Switches off the issue type's vocabulary row while the template stays as it is. The
            // expected refusal shows that a code which exists but is inactive no longer counts as
            // controlled.
            if (key == "retire")
                QCOMPARE(exec(path(), "UPDATE workflow_lookup_values SET active_flag=0 WHERE "
                                      "category_key='issue_type' AND value_code='theft'"), QString());
            r = service.saveQuestionTemplate(t);
        } else if (kind == "jurisdiction") {
            JurisdictionRuleRecord j;
            j.jurisdiction_code = "IL"; j.use_case_type = "employment"; j.rule_summary = "s";
            if (key == "code") j.jurisdiction_code = value;
            if (key == "use") j.use_case_type = value;
            if (key == "summary") j.rule_summary = value;
            r = service.saveJurisdictionRule(j);
        } else if (kind == "rule") {
            QuestionRuleRecord q;
            q.rule_name = "n"; q.rule_type = "t"; q.severity = "warning"; q.pattern_text = "p"; q.message_text = "m";
            if (key == "name") q.rule_name = value;
            if (key == "type") q.rule_type = value;
            if (key == "severity") q.severity = value;
            if (key == "pattern") q.pattern_text = value;
            if (key == "message") q.message_text = value;
            r = service.saveQuestionRule(q);
        } else if (kind == "lookup") {
            LookupValue v;
            v.category_key = "issue_type"; v.value_code = "c"; v.display_label = "l";
            if (key == "category") v.category_key = value;
            if (key == "code") v.value_code = value;
            if (key == "label") v.display_label = value;
            r = service.saveLookupValue(v);
        } else if (kind == "user") {
            WorkflowUserRecord u;
            // The password is filled in so that the name and login rows fail on their own field
            // and not on the password.
            u.display_name = "U"; u.login_name = "u"; u.password = kPassword;
            if (key == "name") u.display_name = value;
            if (key == "login") u.login_name = value;
            if (key == "password") u.password = value;
            r = service.saveWorkflowUser(u, {"examiner"});
        }
        QCOMPARE(r.message, message);
        // Holds for saved and refused records alike: problems with these records are reported as
        // the message, not as warnings.
        QVERIFY(r.warnings.isEmpty());
        // The "retire" row edits the database itself after the snapshot, so it is left out of the
        // comparison.
        if (!r.ok && key != "retire")
            QCOMPARE(adminState(path()), before);
        // The padding is ignored only for the check and is stored as given. quote() puts the value
        // in quotation marks, which makes the spaces visible.
        if (change == "level= warn ")
            QCOMPARE(scalar(path(), "SELECT quote(enforcement_level) FROM reviewed_change_escalation_rules "
                                    "WHERE rule_code='new_rule'"),
                     QStringLiteral("' warn '"));
    }

    // The table itself refuses a padded level; the repository's text comes back and nothing stays.
    void policyTableRefusesPaddedLevel()
    {
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        const QString before = adminState(path());
        // A new rule, with id 0. The padded level is the only thing wrong with it.
        WorkflowPolicyRuleRecord p = policyRule();
        p.enforcement_level = QStringLiteral(" warn ");
        const WorkflowResult r = service.saveWorkflowPolicyRule(p);
        QVERIFY(!r.ok);
        // The text must come from the failed CHECK constraint and not be "Policy enforcement must
        // be off, warn, or block.", so the padded level got through the service's own check and
        // was stopped by the table.
        QVERIFY2(r.message.startsWith(QLatin1String("Failed to")) && r.message.contains(QLatin1String("CHECK")),
                 qPrintable(r.message));
        // A failed insert must not write an id back, or a second save of the same record would be
        // taken for an update of a row that does not exist.
        QCOMPARE(p.workflow_policy_rule_id, 0);
        QCOMPARE(adminState(path()), before);
    }

    void settingsWarnings_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("attachments");
        QTest::addColumn<QString>("backups");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QStringList>("warnings");
        // The lists are compared in order, so storage, attachments, backups and help must be
        // reported in that sequence. The help URL counts as empty when it holds only whitespace.
        QTest::newRow("all empty") << "" << "" << "" << " \t"
            << QStringList{"Local storage path is empty.", "Attachment root path is empty.",
                           "Backup path is empty.", "Online help base URL is empty."};
        QTest::newRow("folders empty, help set") << "" << "" << "" << "https://help.example"
            << QStringList{"Local storage path is empty.", "Attachment root path is empty.",
                           "Backup path is empty."};
        // Unlike the help URL, a folder path is reported only when it has no characters at all; a
        // single space gives no warning.
        QTest::newRow("blank folder is not empty") << " " << "/a" << "/b" << "x" << QStringList{};
    }

    void settingsWarnings()
    {
        QFETCH(QString, storage);
        QFETCH(QString, attachments);
        QFETCH(QString, backups);
        QFETCH(QString, help);
        QFETCH(QStringList, warnings);
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        WorkflowAppSettings s;
        s.examiner_display_name = QStringLiteral("Front desk");
        s.local_storage_path = storage;
        s.attachment_root_path = attachments;
        s.backup_path = backups;
        s.online_help_base_url = help;
        // Validating alone gives the same warnings as saving, so a caller can show them
        // beforehand.
        QCOMPARE(service.validateAppSettings(s).warnings, warnings);
        // Warnings do not block: the settings are saved with the usual message and the warnings
        // are returned beside it.
        const WorkflowResult r = service.saveAppSettings(s);
        QVERIFY(r.ok);
        QCOMPARE(r.message, QStringLiteral("Settings saved."));
        QCOMPARE(r.warnings, warnings);
        // The new row's id is written into the caller's record, and the query below uses it to
        // find the row.
        QVERIFY(s.settings_id > 0);
        QCOMPARE(lastAudit(), QStringLiteral("app_settings|create|Front desk|Ada Admin|Application settings saved from admin."));
        // The path is stored exactly as given: in the third row the single space comes back as a
        // quoted space.
        QCOMPARE(scalar(path(), "SELECT quote(local_storage_path) FROM app_settings WHERE settings_id=?1", {s.settings_id}),
                 QStringLiteral("'%1'").arg(storage));
    }

    // The first save writes the new id back, so the second updates the same row.
    void createThenUpdate()
    {
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        IssueTemplateRecord t = issueTemplate();
        QVERIFY(service.saveIssueTemplate(t).ok);
        // Kept to show that the second save leaves the id alone.
        const int id = t.issue_template_id;
        QVERIFY(id > 0);
        QCOMPARE(lastAudit(), QStringLiteral("issue_templates|create|Theft of property|Ada Admin|Issue template saved from admin."));
        t.template_name = QStringLiteral("Theft (revised)");
        QVERIFY(service.saveIssueTemplate(t).ok);
        QCOMPARE(t.issue_template_id, id);
        // Only the first three fields are compared: table, action and value. The action changes
        // from "create" to "update" because the record now has an id.
        QCOMPARE(lastAudit().section('|', 0, 2), QStringLiteral("issue_templates|update|Theft (revised)"));
        // The pattern matches the old and the new name, so a second save that inserted another row
        // would give 2.
        QCOMPARE(count(path(), "issue_templates WHERE template_name LIKE 'Theft%'"), QStringLiteral("1"));

        // Vocabulary entries behave the same way but are audited as "create" and then "save", with
        // category and code joined by a colon as the value.
        LookupValue v;
        v.category_key = QStringLiteral("issue_type");
        v.value_code = QStringLiteral("embezzlement");
        v.display_label = QStringLiteral("Embezzlement");
        QVERIFY(service.saveLookupValue(v).ok);
        QVERIFY(service.saveLookupValue(v).ok);
        QCOMPARE(scalar(path(), "SELECT group_concat(action_type||':'||new_value) FROM audit_log "
                                "WHERE entity_name='workflow_lookup_values'"),
                 QStringLiteral("create:issue_type:embezzlement,save:issue_type:embezzlement"));
    }

    // A refused audit row takes the saved row with it; the record keeps the id it came with.
    void auditFailureRollsBack_data()
    {
        QTest::addColumn<int>("operation");
        // Stops at 8, the last operation that saves a record; 9 to 11 are the backup operations.
        for (int op = 0; op <= 8; ++op)
            QTest::newRow(qPrintable(kOperations.at(op))) << op;
    }

    void auditFailureRollsBack()
    {
        QFETCH(int, operation);
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        // Makes every insert into audit_log abort. It is installed after the sign-in, so only the
        // operation under test meets it.
        QCOMPARE(exec(path(), "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log "
                              "BEGIN SELECT RAISE(ABORT, 'audit refused'); END;"),
                 QString());
        const QString before = adminState(path());
        const WorkflowResult r = runOperation(service, operation, QString());
        // The trigger's own text follows the service's prefix, which shows that the save failed at
        // the audit step and not earlier in validation.
        QCOMPARE(r.message, QStringLiteral("Failed to insert audit entry: audit refused"));
        // A record left behind without its audit row would raise that table's count, so equality
        // shows that both writes are undone together.
        QCOMPARE(adminState(path()), before);
    }

    // ---- Users

    void firstUsersNeedNoRole()
    {
        // A database without the seeded users, so nobody holds a password and the save is accepted
        // without a session.
        WorkflowTestDatabase fresh;
        WorkflowService service(fresh.path());
        WorkflowUserRecord u;
        u.display_name = QStringLiteral("Dana Boss");
        u.login_name = QStringLiteral("dana");
        // Five characters: the length rule applies to the very first user too.
        u.password = QStringLiteral("12345");
        QCOMPARE(service.saveWorkflowUser(u, {"admin"}).message,
                 QStringLiteral("Workflow user password must be at least 6 characters."));
        u.password = kPassword;
        const WorkflowResult r = service.saveWorkflowUser(u, {"admin"});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Workflow user saved."));
        QVERIFY(u.workflow_user_id > 0);
        // With nobody signed in, the audit row names "unauthenticated" as the person. The entity
        // id must match the id written back to the record.
        QCOMPARE(scalar(fresh.path(), "SELECT entity_name||'|'||entity_id||'|'||action_type||'|'||new_value||'|'||"
                                      "performed_by||'|'||note FROM audit_log"),
                 QStringLiteral("workflow_users|%1|create|Dana Boss|unauthenticated|Workflow user saved from admin.")
                     .arg(u.workflow_user_id));
        // The stored value must be an Argon2id hash in its encoded form and must not contain the
        // password.
        const QString stored = scalar(fresh.path(), "SELECT password_hash FROM workflow_users");
        QVERIFY2(stored.startsWith(QLatin1String("$argon2id$")), qPrintable(stored));
        QVERIFY(!stored.contains(kPassword));
        // The user was saved as "dana", so signing in ignores the case of the login name.
        QVERIFY(service.login(QStringLiteral("DANA"), kPassword).ok);

        // Now a credentialed user exists: nobody signed in is refused.
        WorkflowService other(fresh.path());
        // The first service now has Dana's session, so the refusal has to be tried on a separate
        // service that has never signed in.
        WorkflowUserRecord second;
        second.display_name = QStringLiteral("Second");
        second.login_name = QStringLiteral("second");
        QCOMPARE(other.saveWorkflowUser(second, {"admin"}).message,
                 QStringLiteral("You must sign in before performing workflow user administration."));
    }

    void userSaveKeepsOrReplacesPassword()
    {
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        QVector<WorkflowUserRecord> users;
        QVERIFY(service.listWorkflowUsers(users).ok);
        // Filled from the list so that it carries the id and the current values; the save below is
        // then an update of Eve.
        WorkflowUserRecord eve;
        for (const WorkflowUserRecord &u : users)
            if (u.login_name == QLatin1String("ex"))
                eve = u;
        const QString hashBefore = scalar(path(), "SELECT password_hash FROM workflow_users WHERE login_name='ex'");
        // Only the name and roles change. No new password is put in the record, and the stored
        // hash must stay the same text.
        eve.display_name = QStringLiteral("Eve Examiner-Smith");
        QVERIFY(service.saveWorkflowUser(eve, {"examiner", "reviewer"}).ok);
        QCOMPARE(scalar(path(), "SELECT password_hash FROM workflow_users WHERE login_name='ex'"), hashBefore);
        // The inner query sorts the roles, so the joined text has a fixed order whatever order the
        // rows were written in. Only active role rows count.
        QCOMPARE(scalar(path(), "SELECT group_concat(role_code) FROM (SELECT role_code FROM workflow_user_roles r "
                                "JOIN workflow_users u USING (workflow_user_id) WHERE u.login_name='ex' "
                                "AND r.active_flag=1 ORDER BY role_code)"),
                 QStringLiteral("examiner,reviewer"));
        QCOMPARE(lastAudit(), QStringLiteral("workflow_users|save|Eve Examiner-Smith|Ada Admin|Workflow user saved from admin."));

        // With a password in the record the hash is replaced: the old password stops working and
        // the new one is accepted.
        eve.password = QStringLiteral("a new secret");
        QVERIFY(service.saveWorkflowUser(eve, {"examiner"}).ok);
        WorkflowService eveService(path());
        QVERIFY(!eveService.login("ex", kPassword).ok);
        QVERIFY(eveService.login("ex", QStringLiteral("a new secret")).ok);
    }

    void lastAdministrator_data()
    {
        QTest::addColumn<bool>("secondAdmin");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("deactivate the only one") << false << "deactivate" << kLastAdmin;
        QTest::newRow("drop admin from the only one") << false << "drop" << kLastAdmin;
        // Saving the only administrator is fine as long as they stay active and keep the role; the
        // check looks at the outcome, not at who is edited.
        QTest::newRow("rename the only one") << false << "rename" << "Workflow user saved.";
        QTest::newRow("deactivate with another admin") << true << "deactivate" << "Workflow user saved.";
        QTest::newRow("drop admin with another admin") << true << "drop" << "Workflow user saved.";
    }

    void lastAdministrator()
    {
        QFETCH(bool, secondAdmin);
        QFETCH(QString, change);
        QFETCH(QString, message);
        // Together with the two users below, the "only one" rows have three users with the admin
        // role, of whom Ada alone counts; the other rows have four, of whom two count.
        if (secondAdmin)
            QVERIFY(addUser(path(), "adm2", "Abe Admin", m_hash, "s", true, {"admin"}));
        // An inactive administrator and one without a password do not count.
        QVERIFY(addUser(path(), "old", "Old Admin", m_hash, "s", false, {"admin"}));
        // The empty hash means this user cannot sign in, so leaving the system to them would lock
        // everyone out of administration.
        QVERIFY(addUser(path(), "nopw", "No Password", QString(), QString(), true, {"admin"}));
        WorkflowService service(path());
        QVERIFY(service.login("adm", kPassword).ok);
        QVector<WorkflowUserRecord> users;
        QVERIFY(service.listWorkflowUsers(users).ok);
        WorkflowUserRecord ada;
        for (const WorkflowUserRecord &u : users)
            if (u.login_name == QLatin1String("adm"))
                ada = u;
        // The roles passed to a save are the complete new set. Handing over examiner alone is
        // therefore what drops admin.
        QStringList roles{"admin"};
        if (change == "deactivate")
            ada.active_flag = false;
        else if (change == "drop")
            roles = QStringList{"examiner"};
        else
            ada.display_name = QStringLiteral("Ada A. Admin");
        const QString before = adminState(path());
        const WorkflowResult r = service.saveWorkflowUser(ada, roles);
        QCOMPARE(r.message, message);
        // After a refusal the caller's record keeps the values it was given: inactive for
        // "deactivate", still active for "drop". The service does not reset it.
        if (!r.ok) {
            QCOMPARE(adminState(path()), before);
            QVERIFY(ada.active_flag == (change != "deactivate"));
        }
    }

    // Two administrators demote each other from two processes at the same moment: one of them
    // stays an administrator.
    void administratorsRaceToDemoteEachOther()
    {
        QVERIFY(addUser(path(), "adm2", "Abe Admin", m_hash, "s", true, {"admin"}));
        // The path inside the temporary folder does not exist yet, which is what holds both
        // helpers in their wait loop.
        QTemporaryDir gate;
        const QString go = gate.filePath("go");
        // Crossed on purpose: Ada removes Abe's role while Abe removes Ada's. Either save is fine
        // alone, but both together would leave no administrator.
        QProcess *first = startHelper({path(), "adm", go, "demote", "adm2"});
        QProcess *second = startHelper({path(), "adm2", go, "demote", "adm"});
        QVERIFY(first->waitForStarted() && second->waitForStarted());
        QThread::msleep(1500); // both signed in (Argon2id) and waiting
        // Opening for writing creates the file, and that alone releases the helpers. The temporary
        // QFile closes it at the end of the statement.
        QFile(go).open(QIODevice::WriteOnly);
        // Waits without a limit; the helpers' own 20-second bound on the gate keeps them from
        // hanging there.
        QVERIFY(first->waitForFinished(-1) && second->waitForFinished(-1));
        const QString a = QString::fromUtf8(first->readAllStandardOutput());
        const QString b = QString::fromUtf8(second->readAllStandardOutput());
        // One saved (0) and one refused (1) is the only accepted outcome. Two successes give 0,
        // two refusals give 2, and a helper with a failed sign-in adds 4.
        QCOMPARE(first->exitCode() + second->exitCode(), 1);
        // The later one is refused: by the last-administrator check when both passed the role
        // check before either committed, otherwise by the role check itself.
        const QString refused = first->exitCode() ? a : b;
        QVERIFY2(refused == kLastAdmin
                     || refused == QLatin1String("Current workflow user is not allowed to perform "
                                                 "workflow user administration. Required role: Admin."),
                 qPrintable(a + " / " + b));
        // Read from the tables and not from the messages: exactly one active user still has an
        // active admin role.
        QCOMPARE(count(path(), "workflow_users u WHERE active_flag=1 AND EXISTS (SELECT 1 FROM workflow_user_roles r "
                               "WHERE r.workflow_user_id=u.workflow_user_id AND r.active_flag=1 AND r.role_code='admin')"),
                 QStringLiteral("1"));
        // The winner leaves one audit row and the refused save leaves none.
        QCOMPARE(count(path(), "audit_log WHERE entity_name='workflow_users' AND action_type='save'"),
                 QStringLiteral("1"));
    }

    // Two processes create the same sign-in name (differing in case): one user, one audit row.
    void secondProcessRacesOnLoginName()
    {
        // Two different administrators sign in, and neither save touches their roles, so the login
        // name is the only thing in conflict.
        QVERIFY(addUser(path(), "adm2", "Abe Admin", m_hash, "s", true, {"admin"}));
        QTemporaryDir gate;
        const QString go = gate.filePath("go");
        QProcess *first = startHelper({path(), "adm", go, "create", "taken"});
        QProcess *second = startHelper({path(), "adm2", go, "create", "TAKEN"});
        QVERIFY(first->waitForStarted() && second->waitForStarted());
        // Gives both helpers time to sign in and reach the gate, as in the demotion race.
        QThread::msleep(1500);
        QFile(go).open(QIODevice::WriteOnly);
        QVERIFY(first->waitForFinished(-1) && second->waitForFinished(-1));
        const QString a = QString::fromUtf8(first->readAllStandardOutput());
        const QString b = QString::fromUtf8(second->readAllStandardOutput());
        QCOMPARE(first->exitCode() + second->exitCode(), 1);
        const QString refused = first->exitCode() ? a : b;
        // Only the beginning is fixed, so the message may go on after this sentence.
        QVERIFY2(refused.startsWith(QLatin1String("This login name is already used.")), qPrintable(refused));
        // Lowercasing finds the row whether "taken" or "TAKEN" won.
        QCOMPARE(count(path(), "workflow_users WHERE lower(login_name)='taken'"), QStringLiteral("1"));
        QCOMPARE(count(path(), "audit_log WHERE entity_name='workflow_users' AND action_type='create'"),
                 QStringLiteral("1"));
        // No role row may point to a user that does not exist, so the refused save must not leave
        // its examiner role behind.
        QCOMPARE(count(path(), "workflow_user_roles r WHERE NOT EXISTS (SELECT 1 FROM workflow_users u "
                               "WHERE u.workflow_user_id=r.workflow_user_id)"),
                 QStringLiteral("0"));
    }
};

int main(int argc, char **argv)
{
    // Created before the branch because both roles need it: the helper reads its arguments from
    // it, and startHelper asks it for the path of the executable.
    QCoreApplication app(argc, argv);
    // Must come before the tests are started. Otherwise each child would run the whole suite and
    // start further children. The program name is cut off, so the database path becomes argument 0
    // in runHelper.
    if (qEnvironmentVariableIsSet("WORKFLOW_ADMIN_TEST_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_WorkflowServiceAdministration test;
    // The return value is 0 only if no test failed, and it becomes the exit code of the process.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WorkflowServiceAdministration.moc"

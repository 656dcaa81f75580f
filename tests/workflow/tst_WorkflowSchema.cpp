/*
 * Checks the workflow database schema that 31 ordered SQL migration scripts build in SQLite. One
 * fully migrated database is filled with an office fixture before the tests; tests that write to
 * it use private copies, and tests about single scripts build a fresh database up to the point
 * they need. The data-driven tests compare tables, columns, indexes and trigger counts with lists
 * written out here, then run SQL that must be refused with an exact message or accepted with a
 * known result. The remaining tests check seeded rows, what a migration does to rows that already
 * exist, and that the sqlite3 shell arrives at the same schema from the same scripts.
 */
#include "MigrationScriptDatabase.h"

#include "workflow/migrations/MigrationResources.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

// The order is the order of application, and several tests use positions in this list:
// scriptObjects applies the entries before the one it tests. The names must also sort this way,
// because they are compared with a directory listing sorted by name; the three-digit prefix makes
// both orders agree. A new script needs an entry here, a row in scriptObjects_data, entries for
// its tables in expectedColumns and expectedIndexes, and new totals in
// everyWorkflowTableIsExpected and sqliteCommandLineAgrees.
const QStringList kScriptNames = {
    QStringLiteral("001_workflow_foundation.sql"),
    QStringLiteral("002_workflow_schema_hardening.sql"),
    QStringLiteral("003_pretest_review_foundation.sql"),
    QStringLiteral("004_attachments_foundings_audit_support.sql"),
    QStringLiteral("005_admin_knowledge_settings.sql"),
    QStringLiteral("006_workflow_governance.sql"),
    QStringLiteral("007_pretest_governance_expansion.sql"),
    QStringLiteral("008_workflow_policy_controls.sql"),
    QStringLiteral("009_report_snapshots.sql"),
    QStringLiteral("010_operational_hardening.sql"),
    QStringLiteral("011_post_exam_analytics.sql"),
    QStringLiteral("012_exam_planning_foundation.sql"),
    QStringLiteral("013_chart_alignment_refinement.sql"),
    QStringLiteral("014_analytics_review_loop.sql"),
    QStringLiteral("015_reviewed_analytics_window_editing.sql"),
    QStringLiteral("016_reviewed_change_escalation_rules.sql"),
    QStringLiteral("017_workflow_identity_roles.sql"),
    QStringLiteral("018_workflow_authentication_sessions.sql"),
    QStringLiteral("019_online_help_settings.sql"),
    QStringLiteral("020_controlled_vocabulary.sql"),
    QStringLiteral("021_workflow_durable_identity.sql"),
    QStringLiteral("022_office_company.sql"),
    QStringLiteral("023_person_master.sql"),
    QStringLiteral("024_exam_identity.sql"),
    QStringLiteral("025_finding_history.sql"),
    QStringLiteral("026_examiner_profiles.sql"),
    QStringLiteral("027_analysis_summary_receipts.sql"),
    QStringLiteral("028_analysis_run_snapshots.sql"),
    QStringLiteral("029_report_analysis_bindings.sql"),
    QStringLiteral("030_session_device_outages.sql"),
    QStringLiteral("031_action_verb_base_forms.sql"),
};

// scriptText expects this as the exact first line of the hardening script, with nothing before or
// after it on that line. The marker inside it must not occur in the other scripts at all.
const QString kPermissionLine = QStringLiteral("/* WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD */");
// The office fixture below spells out the same value, because a raw string cannot refer to this
// constant. If the two drift apart, the statements built from the constant no longer find the
// fixture's person and fail for the wrong reason.
const QString kPersonUuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
// Both anchors are needed: without them a longer value that merely contains 32 hex digits would
// match. Capital letters do not match, so the pattern also pins the lower-case form that
// lower(hex(randomblob(16))) produces from 16 random bytes.
const QRegularExpression kHex32(QStringLiteral("^[0-9a-f]{32}$"));

// Account identifiers are random in each migrated database, so test statements cannot contain them
// as literals. This returns a subquery that finds the identifier when the statement runs.
QString acct(int userId)
{
    // The outer parentheses make this a scalar subquery, so it can stand wherever SQL takes one
    // value, for example inside VALUES. For a user without an identity row it yields NULL. The
    // text holds no further % marker, so passing it through another arg() call leaves it
    // unchanged.
    return QStringLiteral("(SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id = %1)").arg(userId);
}

// An office with two incidents, six accounts (admin 1, examiner 2, reviewer 3,
// inactive examiner 4, examiner without password 5, examiner 6), a linked person,
// exams 1 and 4 bound to examiner 2 (exam 1 with a pinned profile), findings on
// exams 1 and 2, a pinned report (1), an attributed report (2), a plain report
// (3), two analysis receipts and one archived run. Every row goes through the
// guards, with foreign keys on.
const char kOfficeFixture[] = R"SQL(
INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary) VALUES
    (1, 'C-1', 'Warehouse loss', 'specific_issue', 'Missing stock'),
    (2, 'C-2', 'Data disclosure', 'security', 'Leaked file');
INSERT INTO case_persons (case_person_id, incident_id, first_name, last_name, person_role) VALUES
    (1, 1, 'Sam', 'Stone', 'examinee'),
    (2, 1, 'Kim', 'Lee', 'witness'),
    (3, 2, 'Ray', 'Park', 'examinee');
INSERT INTO incident_issues (issue_id, incident_id, issue_title, issue_type, issue_statement, action_verb, status_code) VALUES
    (1, 1, 'Took the stock', 'theft', 'Did you take the stock?', 'took', 'primary');
INSERT INTO question_sets_v2 (question_set_id, incident_id, case_person_id, issue_id, set_name, version_no) VALUES
    (1, 1, 1, 1, 'Set one', 1);
INSERT INTO questions_v2 (question_id, question_set_id, sequence_no, question_text) VALUES
    (1, 1, 1, 'Did you take the stock?');
INSERT INTO kestrilon_exams (exam_id, incident_id, case_person_id, issue_id, question_set_id, legacy_session_id, exam_status) VALUES
    (1, 1, 1, 1, 1, NULL, 'draft'),
    (2, 1, 2, 1, 1, NULL, 'draft'),
    (3, 2, 3, NULL, NULL, NULL, 'draft'),
    (4, 1, 1, 1, 1, NULL, 'prepared'),
    (5, 1, 1, 1, 1, 7, 'in_progress'),
    (6, 1, 1, 1, 1, 0, 'draft');
INSERT INTO workflow_users (workflow_user_id, display_name, login_name, active_flag, password_hash, password_salt) VALUES
    (1, 'Ada Admin', 'ada', 1, 'h1', 's1'),
    (2, 'Eve Examiner', 'eve', 1, 'h2', 's2'),
    (3, 'Rex Reviewer', 'rex', 1, 'h3', 's3'),
    (4, 'Ian Inactive', 'ian', 0, 'h4', 's4'),
    (5, 'Nia Nopass', 'nia', 1, NULL, NULL),
    (6, 'Ona Other', 'ona', 1, 'h6', 's6');
INSERT INTO workflow_user_roles (workflow_user_id, role_code) VALUES
    (1, 'admin'), (2, 'examiner'), (3, 'reviewer'), (4, 'examiner'), (5, 'examiner'), (6, 'examiner');
INSERT INTO office_company_versions (revision, company_name, timezone, interface_language,
        manager_user_id, manager_account_uuid, saved_by_user_id, saved_by_account_uuid)
    SELECT 1, 'Example Office', 'Europe/Paris', 'en', 1, account_uuid, 1, account_uuid
    FROM workflow_account_identities WHERE workflow_user_id = 1;
INSERT INTO office_person_versions (person_uuid, revision, protected_profile, saved_by_user_id, saved_by_account_uuid)
    SELECT '11111111-2222-4333-8444-555555555555', 1, x'0102', 2, account_uuid
    FROM workflow_account_identities WHERE workflow_user_id = 2;
INSERT INTO office_person_case_links (case_person_id, incident_id, person_uuid, person_revision,
        linked_by_user_id, linked_by_account_uuid)
    SELECT 1, 1, '11111111-2222-4333-8444-555555555555', 1, 1, account_uuid
    FROM workflow_account_identities WHERE workflow_user_id = 1;
INSERT INTO office_examiner_profiles (account_uuid, revision, protected_profile, saved_by_user_id, saved_by_account_uuid)
    SELECT account_uuid, 1, x'0a0b', 2, account_uuid FROM workflow_account_identities WHERE workflow_user_id = 2;
INSERT INTO office_examiner_profiles (account_uuid, revision, protected_profile, saved_by_user_id, saved_by_account_uuid)
    SELECT e.account_uuid, 1, x'0c0d', 1, a.account_uuid
    FROM workflow_account_identities e, workflow_account_identities a
    WHERE e.workflow_user_id = 6 AND a.workflow_user_id = 1;
INSERT INTO office_exam_identities (exam_id, incident_id, case_person_id, person_uuid, person_revision,
        examiner_user_id, examiner_account_uuid, examiner_display_name, saved_by_user_id, saved_by_account_uuid)
    SELECT 1, 1, 1, '11111111-2222-4333-8444-555555555555', 1, 2, e.account_uuid, 'Eve Examiner', 1, a.account_uuid
    FROM workflow_account_identities e, workflow_account_identities a
    WHERE e.workflow_user_id = 2 AND a.workflow_user_id = 1;
INSERT INTO office_exam_identities (exam_id, incident_id, case_person_id, person_uuid, person_revision,
        examiner_user_id, examiner_account_uuid, examiner_display_name, saved_by_user_id, saved_by_account_uuid)
    SELECT 4, 1, 1, '11111111-2222-4333-8444-555555555555', 1, 2, account_uuid, 'Eve Examiner', 2, account_uuid
    FROM workflow_account_identities WHERE workflow_user_id = 2;
INSERT INTO office_examiner_exam_profiles (exam_id, account_uuid, profile_revision)
    SELECT 1, account_uuid, 1 FROM workflow_account_identities WHERE workflow_user_id = 2;
INSERT INTO exam_analytics (exam_id, analytics_status, analytics_json) VALUES (1, 'complete', '{"layer":"machine"}');
INSERT INTO findings (finding_id, exam_id, final_result, confidence_level, revision, saved_by_user_id, saved_by_display_name)
    VALUES (1, 1, 'inconclusive', 'low', 1, 2, 'Eve Examiner');
UPDATE findings SET final_result = 'poor_data_quality', revision = revision + 1 WHERE finding_id = 1;
INSERT INTO findings (finding_id, exam_id, final_result, revision) VALUES (2, 2, 'inconclusive', 1);
INSERT INTO report_snapshots (report_snapshot_id, incident_id, exam_id, finding_id, finding_revision, report_version,
        report_status, snapshot_html) VALUES
    (1, 1, 1, 1, 2, 1, 'finalized', '<html>pinned</html>'),
    (2, 1, 2, 2, 1, 2, 'draft', '<html>attributed</html>'),
    (3, 1, NULL, NULL, 0, 3, 'draft', '<html>plain</html>');
INSERT INTO report_analysis_bindings (report_snapshot_id, contract, binding_json, html_sha256)
    VALUES (1, 'native-pinned-analysis-report-1', '{"contract":"native-pinned-analysis-report-1"}', printf('%.*c', 64, 'a'));
INSERT INTO analysis_summary_receipts (run_uuid, exam_id, layer, analytics_status, physiological_summary,
        data_quality_summary, procedural_quality_summary, machine_interpretation, confidence_level, limitations_text,
        governance_snapshot, analytics_json) VALUES
    ('aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', 1, 'machine', 'complete', '', '', '', '', 'low', '', '', '{}'),
    ('bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee', 1, 'reviewed', 'complete', '', '', '', '', 'low', '', '', '{}');
INSERT INTO analysis_run_snapshots (run_uuid, exam_id, layer, contract, output_json, output_sha256, decoded_inputs,
        decoded_inputs_sha256)
    VALUES ('aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', 1, 'machine', 'native-atomic-analysis-output-1', '{}',
            printf('%.*c', 64, 'b'), x'0102030405', printf('%.*c', 64, 'c'));
)SQL";

// A minimal incident, participant, issue, question set, question and exam for
// the tests that run part of the scripts.
const char kBaseRows[] = R"SQL(
INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary)
    VALUES (1, 'C-1', 'Title', 'specific_issue', 'Summary');
INSERT INTO case_persons (case_person_id, incident_id, first_name, last_name, person_role)
    VALUES (1, 1, 'Sam', 'Stone', 'examinee');
INSERT INTO incident_issues (issue_id, incident_id, issue_title, issue_type, issue_statement, action_verb)
    VALUES (1, 1, 'Issue', 'theft', 'Statement', 'took');
INSERT INTO question_sets_v2 (question_set_id, incident_id, case_person_id, issue_id, set_name)
    VALUES (1, 1, 1, 1, 'Set');
INSERT INTO kestrilon_exams (exam_id, incident_id, case_person_id, issue_id, question_set_id, exam_status)
    VALUES (1, 1, 1, 1, 1, 'draft');
)SQL";

// Each column as "name TYPE", then "!" when NOT NULL, "*" when part of the
// primary key and "=default" when it has one.
QString columnSummary(MigrationScriptDatabase &db, const QString &table)
{
    QStringList columns;
    const QList<QStringList> info = db.rows(QStringLiteral("PRAGMA table_info(\"%1\");").arg(table));
    for (const QStringList &c : info) {
        QString summary = c.at(1) + QLatin1Char(' ') + c.at(2);
        // The flag reflects a declared NOT NULL. An INTEGER PRIMARY KEY without that declaration
        // reports 0, which is why most keys appear as "exam_id INTEGER*", while "person_uuid
        // TEXT!*" was declared NOT NULL as well.
        if (c.at(3) != QLatin1String("0"))
            summary += QLatin1Char('!');
        // The field is the column's one-based place in the primary key, not a yes or no. Comparing
        // with "0" therefore marks each part of a composite key, such as person_uuid (1) and
        // revision (2) in office_person_versions.
        if (c.at(5) != QLatin1String("0"))
            summary += QLatin1Char('*');
        // SQLite returns the default as the SQL text of the declaration, quotes included, and NULL
        // when there is none. A NOT NULL column with the default 'draft' thus reads "case_status
        // TEXT!='draft'": the "!" and the "=" are two separate marks, not an inequality sign.
        if (!c.at(4).isNull())
            summary += QLatin1Char('=') + c.at(4);
        columns << summary;
    }
    return columns.join(QStringLiteral(", "));
}

// The table's explicitly created indexes, sorted, as "[unique ]name(col,col DESC)[ partial]";
// an expression column shows as <expr>.
QString indexSummary(MigrationScriptDatabase &db, const QString &table)
{
    QStringList summaries;
    const QList<QStringList> list = db.rows(QStringLiteral("PRAGMA index_list(\"%1\");").arg(table));
    for (const QStringList &index : list) {
        // Origin "c" means a CREATE INDEX statement. Indexes that SQLite builds itself for UNIQUE
        // or PRIMARY KEY constraints have the origins "u" and "pk" and are skipped, so a table can
        // have enforced uniqueness and still give an empty summary here.
        if (index.at(3) != QLatin1String("c"))
            continue;
        QStringList columns;
        const QList<QStringList> info = db.rows(QStringLiteral("PRAGMA index_xinfo(\"%1\");").arg(index.at(1)));
        for (const QStringList &c : info) {
            // index_xinfo also lists columns that are stored in the index but are not part of its
            // key, such as the rowid at the end. The last field is 1 just for key columns; without
            // this test an extra entry with a null name would show up as <expr>.
            if (c.at(5) != QLatin1String("1"))
                continue;
            QString name = c.at(2).isNull() ? QStringLiteral("<expr>") : c.at(2);
            if (c.at(3) == QLatin1String("1"))
                name += QStringLiteral(" DESC");
            columns << name;
        }
        QString summary = index.at(1) + QLatin1Char('(') + columns.join(QLatin1Char(',')) + QLatin1Char(')');
        // The prefix is added before the sort below, so it takes part in the ordering: entries
        // that start with "ix_" come before those that start with "unique ". The expected texts
        // are written in that order.
        if (index.at(2) == QLatin1String("1"))
            summary.prepend(QStringLiteral("unique "));
        if (index.at(4) == QLatin1String("1"))
            summary += QStringLiteral(" partial");
        summaries << summary;
    }
    // Sorting makes the result independent of the order in which index_list reports the indexes,
    // so the expected text does not depend on which index was created first.
    std::sort(summaries.begin(), summaries.end());
    return summaries.join(QStringLiteral("; "));
}

// Maps each table name to its CREATE TABLE text. scriptObjects compares two such maps to see what
// a script did, since SQLite rewrites the stored text when a column is added and a rebuilt table
// brings a new one. The map keeps its keys sorted, and the joined and compared name lists rely on
// that.
QMap<QString, QString> tableDefinitions(MigrationScriptDatabase &db)
{
    QMap<QString, QString> tables;
    // Two tables are left out because they are not workflow tables: sqlite_sequence is SQLite's
    // own counter table for AUTOINCREMENT, and schema_migrations holds the record of applied
    // scripts.
    const QList<QStringList> list = db.rows(QStringLiteral(
        "SELECT name, sql FROM sqlite_master WHERE type = 'table' "
        "AND name NOT IN ('sqlite_sequence', 'schema_migrations');"));
    for (const QStringList &t : list)
        tables.insert(t.at(0), t.at(1));
    return tables;
}

// Counts CREATE statements while a script is compiled, not objects left at the end. An index that
// is dropped and created again is counted again, which a look at sqlite_master before and after
// would miss.
struct CreatedObjects
{
    int indexes = 0;
    int triggers = 0;
};

// An authorizer callback: SQLite calls it while it compiles a statement, once for each action the
// statement would take. For the two actions of interest here the first text argument is the name
// of the index or trigger. The other arguments are not needed and stay unnamed.
int recordCreations(void *userData, int action, const char *name, const char *, const char *, const char *)
{
    auto *created = static_cast<CreatedObjects *>(userData);
    // SQLite also asks for permission when it builds the automatic index behind a UNIQUE or
    // PRIMARY KEY constraint, with a name such as sqlite_autoindex_incidents_1. Those must not
    // count as indexes the script created. The name is tested for null first, because the argument
    // may be null for some actions.
    const bool internal = name && qstrncmp(name, "sqlite_", 7) == 0;
    if (action == SQLITE_CREATE_INDEX && !internal)
        ++created->indexes;
    else if (action == SQLITE_CREATE_TRIGGER)
        ++created->triggers;
    // The callback just observes. Another return value such as SQLITE_DENY would make the
    // compilation of the script's statement fail.
    return SQLITE_OK;
}

// The runner's rule for scripts that may destroy data.
bool isDestructive(const QString &script)
{
    // The test looks at the whole text in capitals and does not parse SQL, so the words count
    // inside comments and strings too. The last condition needs ALTER TABLE and " DROP " with
    // blanks on both sides somewhere in the script, not necessarily in the same statement.
    const QString upper = script.toUpper();
    return upper.contains(QLatin1String("DROP TABLE")) || upper.contains(QLatin1String("DROP COLUMN"))
        || upper.contains(QLatin1String("TRUNCATE TABLE"))
        || (upper.contains(QLatin1String("ALTER TABLE")) && upper.contains(QLatin1String(" DROP ")));
}

// The shipped English label of a vocabulary code.
QString vocabularyLabel(const QString &code)
{
    // These labels do not follow from the general rule below. It would turn "ok" into "Ok",
    // "low_to_moderate" into "Low To Moderate" and "other_review_required" into "Other Review
    // Required".
    static const QMap<QString, QString> exceptions = {
        {QStringLiteral("ok"), QStringLiteral("OK")},
        {QStringLiteral("not_ok"), QStringLiteral("Not OK")},
        {QStringLiteral("other_review_required"), QStringLiteral("Other / Review Required")},
        {QStringLiteral("low_to_moderate"), QStringLiteral("Low to Moderate")},
        {QStringLiteral("moderate_to_high"), QStringLiteral("Moderate to High")},
    };
    if (exceptions.contains(code))
        return exceptions.value(code);
    // Each word between underscores gets a capital and the words are joined with blanks:
    // "in_progress" becomes "In Progress". A code must not be empty or have leading, trailing or
    // doubled underscores, since that gives an empty word, which has no first letter to read.
    QStringList words = code.split(QLatin1Char('_'));
    for (QString &w : words)
        w[0] = w.at(0).toUpper();
    return words.join(QLatin1Char(' '));
}

// Every workflow table as the migration scripts leave it, one row per table.
QList<QPair<QString, QString>> expectedColumns()
{
    // The texts use the notation of columnSummary and list the columns in stored order. SQLite
    // puts a column added by ALTER TABLE at the end, which is why finalized_by_user_id in findings
    // or online_help_base_url in app_settings follow updated_at. New columns therefore belong at
    // the end of an entry, unless the table is rebuilt.
    return {
        {QStringLiteral("incidents"),
         QStringLiteral(
             "incident_id INTEGER*, case_number TEXT!, incident_title TEXT!, incident_type TEXT!, "
             "allegation_summary TEXT!, full_narrative TEXT, incident_datetime_from TEXT, "
             "incident_datetime_to TEXT, reported_datetime TEXT, location_name TEXT, "
             "location_details TEXT, city TEXT, country TEXT, known_facts TEXT, disputed_facts TEXT, "
             "unresolved_issue TEXT, primary_action_verb TEXT, target_object TEXT, "
             "target_person TEXT, event_scope_statement TEXT, out_of_scope_statement TEXT, "
             "case_status TEXT!='draft', created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("case_persons"),
         QStringLiteral(
             "case_person_id INTEGER*, incident_id INTEGER!, first_name TEXT!, last_name TEXT!, "
             "date_of_birth TEXT, government_id TEXT, phone TEXT, email TEXT, person_role TEXT!, "
             "relationship_to_incident TEXT, access_notes TEXT, opportunity_notes TEXT, "
             "motive_notes TEXT, alibi_notes TEXT, prior_statement_notes TEXT, "
             "is_examinee_candidate INTEGER!=0, suitability_status TEXT, exam_priority TEXT, "
             "exam_status TEXT, created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("incident_facts"),
         QStringLiteral(
             "fact_id INTEGER*, incident_id INTEGER!, fact_type TEXT!, fact_text TEXT!, "
             "source_type TEXT, source_reference TEXT, confidence_level TEXT, "
             "is_question_relevant INTEGER!=0, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("incident_issues"),
         QStringLiteral(
             "issue_id INTEGER*, incident_id INTEGER!, issue_code TEXT, issue_title TEXT!, "
             "issue_type TEXT!, issue_statement TEXT!, action_verb TEXT!, target_object TEXT, "
             "time_anchor_text TEXT, location_anchor_text TEXT, status_code TEXT!='draft', "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("question_sets_v2"),
         QStringLiteral(
             "question_set_id INTEGER*, incident_id INTEGER!, case_person_id INTEGER!, "
             "issue_id INTEGER!, set_name TEXT!, exam_type TEXT, technique_name TEXT, "
             "language_code TEXT!='en', version_no INTEGER!=1, scope_statement TEXT, "
             "pretest_summary TEXT, operator_status TEXT!='draft', qa_status TEXT!='draft', "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("questions_v2"),
         QStringLiteral(
             "question_id INTEGER*, question_set_id INTEGER!, sequence_no INTEGER!, "
             "question_type TEXT, question_text TEXT!, short_label TEXT, operational_definition TEXT, "
             "time_anchor_text TEXT, location_anchor_text TEXT, target_issue_code TEXT, "
             "is_scored INTEGER!=1, is_active INTEGER!=1, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("suitability_reviews"),
         QStringLiteral(
             "suitability_review_id INTEGER*, incident_id INTEGER!, case_person_id INTEGER!, "
             "reviewer TEXT, review_datetime TEXT, language_comprehension_status TEXT, "
             "orientation_status TEXT, intoxication_status TEXT, medical_concern_status TEXT, "
             "distress_status TEXT, voluntariness_status TEXT, final_suitability_status TEXT!, "
             "notes TEXT, created_at TEXT!=CURRENT_TIMESTAMP, updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("consents"),
         QStringLiteral(
             "consent_id INTEGER*, incident_id INTEGER!, case_person_id INTEGER!, consent_type TEXT!, "
             "consent_version TEXT, consent_datetime TEXT, accepted_flag INTEGER!=0, "
             "witness_name TEXT, notes TEXT, created_at TEXT!=CURRENT_TIMESTAMP, "
             "updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("kestrilon_exams"),
         QStringLiteral(
             "exam_id INTEGER*, incident_id INTEGER, case_person_id INTEGER, issue_id INTEGER, "
             "question_set_id INTEGER, legacy_session_id INTEGER, exam_datetime TEXT, "
             "examiner_name TEXT, exam_status TEXT!='draft', exam_mode TEXT, notes TEXT, "
             "created_at TEXT!=CURRENT_TIMESTAMP, updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("exam_charts"),
         QStringLiteral(
             "exam_chart_id INTEGER*, exam_id INTEGER!, chart_number INTEGER!=1, "
             "created_at TEXT!=CURRENT_TIMESTAMP, updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("chart_scores"),
         QStringLiteral(
             "chart_score_id INTEGER*, exam_id INTEGER!, chart_id INTEGER, scoring_method TEXT, "
             "physiological_outcome TEXT, data_quality_outcome TEXT, procedural_quality_outcome TEXT, "
             "score_summary TEXT, notes TEXT, created_at TEXT!=CURRENT_TIMESTAMP, "
             "updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("findings"),
         QStringLiteral(
             "finding_id INTEGER*, exam_id INTEGER!, final_result TEXT, confidence_level TEXT, "
             "limitation_summary TEXT, recommendation_summary TEXT, finalized_by TEXT, "
             "finalized_at TEXT, created_at TEXT!=CURRENT_TIMESTAMP, "
             "updated_at TEXT!=CURRENT_TIMESTAMP, finalized_by_user_id INTEGER, "
             "finalized_by_role_code TEXT, revision INTEGER!=0, saved_by_user_id INTEGER, "
             "saved_by_display_name TEXT!=''")},
        {QStringLiteral("jurisdiction_rules"),
         QStringLiteral(
             "rule_id INTEGER*, jurisdiction_code TEXT!, use_case_type TEXT!, restriction_level TEXT, "
             "rule_summary TEXT!, requires_legal_review INTEGER!=0, active_flag INTEGER!=1, "
             "created_at TEXT!=CURRENT_TIMESTAMP, updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("audit_log"),
         QStringLiteral(
             "audit_id INTEGER*, entity_name TEXT!, entity_id INTEGER!, action_type TEXT!, "
             "old_value TEXT, new_value TEXT, performed_by TEXT, "
             "performed_at TEXT!=CURRENT_TIMESTAMP, note TEXT")},
        {QStringLiteral("question_set_pretest_reviews_v2"),
         QStringLiteral(
             "question_set_review_id INTEGER*, question_set_id INTEGER!, "
             "review_status TEXT!='pending', reviewed_by TEXT, reviewed_at TEXT, notes TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "is_locked INTEGER!=0, locked_by TEXT, locked_at TEXT, lock_reason TEXT, "
             "unlocked_by TEXT, unlocked_at TEXT, unlock_reason TEXT, completion_exception_reason TEXT")},
        {QStringLiteral("question_pretest_reviews_v2"),
         QStringLiteral(
             "question_review_id INTEGER*, question_set_id INTEGER!, question_id INTEGER!, "
             "review_status TEXT!='pending', reviewed_by TEXT, clarification_notes TEXT, "
             "paraphrase_notes TEXT, operator_notes TEXT, reviewed_at TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "clarification_reason TEXT, wording_changed_flag INTEGER!=0, wording_change_note TEXT, "
             "review_exception_reason TEXT, original_question_text TEXT")},
        {QStringLiteral("incident_attachments"),
         QStringLiteral(
             "attachment_id INTEGER*, incident_id INTEGER!, exam_id INTEGER, file_name TEXT!, "
             "storage_reference TEXT!, attachment_type TEXT!='general_note_file', note TEXT, "
             "created_at TEXT!=CURRENT_TIMESTAMP, updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("question_rules"),
         QStringLiteral(
             "question_rule_id INTEGER*, rule_name TEXT!, rule_type TEXT!, severity TEXT!, "
             "pattern_text TEXT!, message_text TEXT!, active_flag INTEGER!=1, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("issue_templates"),
         QStringLiteral(
             "issue_template_id INTEGER*, template_name TEXT!, issue_type TEXT!, description TEXT, "
             "default_issue_title TEXT, default_issue_statement TEXT, default_action_verb TEXT, "
             "default_target_object_label TEXT, requires_time_anchor INTEGER!=0, "
             "requires_location_anchor INTEGER!=0, active_flag INTEGER!=1, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("question_templates"),
         QStringLiteral(
             "question_template_id INTEGER*, template_name TEXT!, issue_type TEXT!, "
             "question_type TEXT!, language_code TEXT!='en', template_text TEXT!, notes TEXT, "
             "active_flag INTEGER!=1, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("app_settings"),
         QStringLiteral(
             "settings_id INTEGER*, examiner_display_name TEXT, organization_name TEXT, "
             "default_language TEXT, report_signature_block TEXT, local_storage_path TEXT, "
             "attachment_root_path TEXT, backup_path TEXT, ui_theme TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "current_workflow_user_id INTEGER, online_help_base_url TEXT")},
        {QStringLiteral("workflow_overrides"),
         QStringLiteral(
             "workflow_override_id INTEGER*, incident_id INTEGER!, exam_id INTEGER, "
             "entity_name TEXT!, entity_id INTEGER!, override_type TEXT!, override_reason TEXT!, "
             "performed_by TEXT!='workflow_shell', performed_at TEXT!=CURRENT_TIMESTAMP, notes TEXT, "
             "performed_by_user_id INTEGER, performed_by_role_code TEXT")},
        {QStringLiteral("workflow_rule_hits"),
         QStringLiteral(
             "workflow_rule_hit_id INTEGER*, incident_id INTEGER!, entity_name TEXT!, "
             "entity_id INTEGER!, rule_name TEXT!, rule_type TEXT!, severity TEXT!, "
             "message_text TEXT!, is_active INTEGER!=1, triggered_at TEXT!=CURRENT_TIMESTAMP, "
             "resolved_at TEXT, resolution_note TEXT")},
        {QStringLiteral("workflow_source_metadata"),
         QStringLiteral(
             "workflow_source_metadata_id INTEGER*, incident_id INTEGER!, entity_name TEXT!, "
             "entity_id INTEGER!, source_type TEXT!, source_detail TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("workflow_policy_rules"),
         QStringLiteral(
             "workflow_policy_rule_id INTEGER*, policy_code TEXT!, policy_name TEXT!, "
             "policy_scope TEXT!, enforcement_level TEXT!='block', message_text TEXT, "
             "active_flag INTEGER!=1, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("report_snapshots"),
         QStringLiteral(
             "report_snapshot_id INTEGER*, incident_id INTEGER!, exam_id INTEGER, finding_id INTEGER, "
             "report_version INTEGER!=1, report_status TEXT!='draft', snapshot_html TEXT!, "
             "governance_summary_snapshot TEXT, finalized_by TEXT, finalized_at TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "finalized_by_user_id INTEGER, finalized_by_role_code TEXT, finding_revision INTEGER!=0")},
        {QStringLiteral("workflow_autosaves"),
         QStringLiteral(
             "workflow_autosave_id INTEGER*, incident_id INTEGER!, entity_name TEXT!, "
             "entity_id INTEGER!=0, autosave_text TEXT!, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("sync_queue"),
         QStringLiteral(
             "sync_queue_id INTEGER*, entity_name TEXT!, entity_id INTEGER!=0, operation_type TEXT!, "
             "payload_text TEXT, status_code TEXT!='pending', created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("exam_question_events"),
         QStringLiteral(
             "event_id INTEGER*, exam_id INTEGER!, legacy_session_id INTEGER, chart_id INTEGER, "
             "question_id INTEGER, legacy_question_id INTEGER, sequence_no INTEGER!=0, "
             "issue_id INTEGER, question_type TEXT, actual_wording_used TEXT, answer_text TEXT, "
             "asked_at TEXT, answered_at TEXT, operator_marker_time TEXT, asked_package_no INTEGER, "
             "answered_package_no INTEGER, marker_package_no INTEGER, capture_state TEXT!='captured', "
             "capture_note TEXT, created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("question_signal_features"),
         QStringLiteral(
             "question_signal_feature_id INTEGER*, exam_id INTEGER!, event_id INTEGER!, "
             "question_id INTEGER, issue_id INTEGER, feature_version TEXT!='v1', feature_json TEXT!, "
             "respiration_summary TEXT, cardio_summary TEXT, electrodermal_summary TEXT, "
             "movement_summary TEXT, baseline_summary TEXT, data_quality_summary TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("question_analytics"),
         QStringLiteral(
             "question_analytics_id INTEGER*, exam_id INTEGER!, event_id INTEGER!, "
             "question_id INTEGER, issue_id INTEGER, quality_state TEXT!='unknown', "
             "reaction_strength TEXT!='not_assessable', consistency_score REAL, "
             "interpretation_state TEXT!='inconclusive', confidence_level TEXT!='low', "
             "explanation_text TEXT, limitations_text TEXT, analytics_json TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("issue_analytics"),
         QStringLiteral(
             "issue_analytics_id INTEGER*, exam_id INTEGER!, issue_id INTEGER!, "
             "interpretation_state TEXT!='inconclusive', confidence_level TEXT!='low', "
             "reaction_pattern_summary TEXT, consistency_summary TEXT, explanation_text TEXT, "
             "limitations_text TEXT, analytics_json TEXT, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("exam_analytics"),
         QStringLiteral(
             "exam_analytics_id INTEGER*, exam_id INTEGER!, analytics_status TEXT!='pending', "
             "physiological_summary TEXT, data_quality_summary TEXT, procedural_quality_summary TEXT, "
             "machine_interpretation TEXT, confidence_level TEXT!='low', limitations_text TEXT, "
             "governance_snapshot TEXT, analytics_json TEXT, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("exam_plans"),
         QStringLiteral(
             "exam_plan_id INTEGER*, incident_id INTEGER!, case_person_id INTEGER!, "
             "issue_id INTEGER!, question_set_id INTEGER!, plan_status TEXT!='draft', "
             "strategy_type TEXT!='targeted_single_issue', plan_summary TEXT!, timing_profile TEXT, "
             "repeat_strategy TEXT, created_at TEXT!=CURRENT_TIMESTAMP, "
             "updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("exam_plan_steps"),
         QStringLiteral(
             "exam_plan_step_id INTEGER*, exam_plan_id INTEGER!, sequence_no INTEGER!, "
             "step_type TEXT!, step_title TEXT!, instruction_text TEXT!, "
             "required_confirmation INTEGER!=1, allow_override INTEGER!=0, expected_input_type TEXT, "
             "status_code TEXT!='pending', created_at TEXT!=CURRENT_TIMESTAMP, "
             "updated_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("step_confirmations"),
         QStringLiteral(
             "step_confirmation_id INTEGER*, exam_plan_step_id INTEGER!, confirmed_flag INTEGER!=0, "
             "confirmed_by TEXT, confirmed_at TEXT!=CURRENT_TIMESTAMP, override_reason TEXT, "
             "notes TEXT")},
        {QStringLiteral("exam_alignment_segments"),
         QStringLiteral(
             "exam_alignment_segment_id INTEGER*, exam_id INTEGER!, event_id INTEGER, "
             "chart_id INTEGER, sequence_no INTEGER, segment_type TEXT!, start_package_no INTEGER!, "
             "end_package_no INTEGER!, timing_confidence TEXT!='reconstructed', "
             "source_type TEXT!='analytics_reconstruction', segment_json TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("question_repeat_groups"),
         QStringLiteral(
             "question_repeat_group_id INTEGER*, exam_id INTEGER!, question_id INTEGER, "
             "issue_id INTEGER, canonical_key TEXT!, repeat_count INTEGER!=1, "
             "consistency_state TEXT!='single', consistency_score REAL!=0, summary_text TEXT, "
             "summary_json TEXT, created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("analytics_event_reviews"),
         QStringLiteral(
             "analytics_event_review_id INTEGER*, exam_id INTEGER!, chart_id INTEGER, "
             "event_id INTEGER!, machine_timing_confidence TEXT!='', reviewed_timing_confidence TEXT, "
             "machine_quality_state TEXT!='', reviewed_quality_state TEXT, "
             "artifact_review_state TEXT, review_note TEXT, reviewed_by TEXT, reviewed_at TEXT, "
             "override_reason TEXT, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP, reviewed_by_user_id INTEGER, "
             "reviewed_by_role_code TEXT")},
        {QStringLiteral("repeat_group_reviews"),
         QStringLiteral(
             "repeat_group_review_id INTEGER*, exam_id INTEGER!, repeat_group_id INTEGER!, "
             "machine_consistency_state TEXT!='', reviewed_consistency_state TEXT, review_note TEXT, "
             "reviewed_by TEXT, reviewed_at TEXT, override_reason TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "reviewed_by_user_id INTEGER, reviewed_by_role_code TEXT")},
        {QStringLiteral("analytics_window_corrections"),
         QStringLiteral(
             "analytics_window_correction_id INTEGER*, exam_id INTEGER!, chart_id INTEGER, "
             "event_id INTEGER!, machine_baseline_start INTEGER!=0, machine_baseline_end INTEGER!=0, "
             "machine_response_start INTEGER!=0, machine_response_end INTEGER!=0, "
             "machine_recovery_start INTEGER!=0, machine_recovery_end INTEGER!=0, "
             "reviewed_baseline_start INTEGER!=0, reviewed_baseline_end INTEGER!=0, "
             "reviewed_response_start INTEGER!=0, reviewed_response_end INTEGER!=0, "
             "reviewed_recovery_start INTEGER!=0, reviewed_recovery_end INTEGER!=0, "
             "correction_reason TEXT!='', reviewed_by TEXT, reviewed_at TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "reviewed_by_user_id INTEGER, reviewed_by_role_code TEXT")},
        {QStringLiteral("analytics_segment_exclusions"),
         QStringLiteral(
             "analytics_segment_exclusion_id INTEGER*, exam_id INTEGER!, chart_id INTEGER, "
             "event_id INTEGER!, exclusion_type TEXT!, exclusion_start INTEGER!=0, "
             "exclusion_end INTEGER!=0, note TEXT, reviewed_by TEXT, reviewed_at TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP, "
             "reviewed_by_user_id INTEGER, reviewed_by_role_code TEXT")},
        {QStringLiteral("reviewed_question_signal_features"),
         QStringLiteral(
             "reviewed_question_signal_feature_id INTEGER*, exam_id INTEGER!, event_id INTEGER!, "
             "question_id INTEGER, issue_id INTEGER, feature_version TEXT!='', feature_json TEXT, "
             "respiration_summary TEXT, cardio_summary TEXT, electrodermal_summary TEXT, "
             "movement_summary TEXT, baseline_summary TEXT, data_quality_summary TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("reviewed_question_analytics"),
         QStringLiteral(
             "reviewed_question_analytics_id INTEGER*, exam_id INTEGER!, event_id INTEGER!, "
             "question_id INTEGER, issue_id INTEGER, quality_state TEXT!='unknown', "
             "reaction_strength TEXT!='not_assessable', consistency_score REAL!=0, "
             "interpretation_state TEXT!='inconclusive', confidence_level TEXT!='low', "
             "explanation_text TEXT, limitations_text TEXT, analytics_json TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("reviewed_repeat_group_analytics"),
         QStringLiteral(
             "reviewed_repeat_group_analytics_id INTEGER*, exam_id INTEGER!, "
             "question_repeat_group_id INTEGER!, question_id INTEGER, issue_id INTEGER, "
             "canonical_key TEXT, repeat_count INTEGER, consistency_state TEXT, "
             "consistency_score REAL!=0, summary_text TEXT, summary_json TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("reviewed_issue_analytics"),
         QStringLiteral(
             "reviewed_issue_analytics_id INTEGER*, exam_id INTEGER!, issue_id INTEGER!, "
             "interpretation_state TEXT!='inconclusive', confidence_level TEXT!='low', "
             "reaction_pattern_summary TEXT, consistency_summary TEXT, explanation_text TEXT, "
             "limitations_text TEXT, analytics_json TEXT, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("reviewed_exam_analytics"),
         QStringLiteral(
             "reviewed_exam_analytics_id INTEGER*, exam_id INTEGER!, "
             "analytics_status TEXT!='pending', physiological_summary TEXT, "
             "data_quality_summary TEXT, procedural_quality_summary TEXT, "
             "machine_interpretation TEXT, confidence_level TEXT, limitations_text TEXT, "
             "governance_snapshot TEXT, analytics_json TEXT, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("reviewed_change_escalation_rules"),
         QStringLiteral(
             "reviewed_change_escalation_rule_id INTEGER*, rule_code TEXT!, rule_name TEXT!, "
             "metric_key TEXT!, threshold_count INTEGER!=1, window_days INTEGER!=30, "
             "issue_type_filter TEXT, legal_review_only INTEGER!=0, quality_category_filter TEXT, "
             "enforcement_level TEXT!='warn', active_flag INTEGER!=1, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("workflow_users"),
         QStringLiteral(
             "workflow_user_id INTEGER*, display_name TEXT!, login_name TEXT!, "
             "active_flag INTEGER!=1, created_at TEXT=CURRENT_TIMESTAMP, "
             "updated_at TEXT=CURRENT_TIMESTAMP, password_hash TEXT, password_salt TEXT, "
             "last_login_at TEXT")},
        {QStringLiteral("workflow_user_roles"),
         QStringLiteral(
             "workflow_user_role_id INTEGER*, workflow_user_id INTEGER!, role_code TEXT!, "
             "active_flag INTEGER!=1, created_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("workflow_lookup_values"),
         QStringLiteral(
             "lookup_value_id INTEGER*, category_key TEXT!, value_code TEXT!, display_label TEXT!, "
             "active_flag INTEGER!=1, sort_order INTEGER!=0, description TEXT, "
             "created_at TEXT=CURRENT_TIMESTAMP, updated_at TEXT=CURRENT_TIMESTAMP")},
        {QStringLiteral("workflow_action_verb_forms"), QStringLiteral("value_code TEXT*, base_form TEXT!")},
        {QStringLiteral("session_device_outage"),
         QStringLiteral("id INTEGER*, session_id INTEGER!, chart_row INTEGER!, duration_ms INTEGER, lost_at TEXT!")},
        {QStringLiteral("workflow_identity_authority"),
         QStringLiteral(
             "singleton INTEGER*, authority_uuid TEXT!, created_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("workflow_account_identities"),
         QStringLiteral(
             "workflow_user_id INTEGER*, account_uuid TEXT!=lower(hex(randomblob(16))), "
             "created_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("office_company_versions"),
         QStringLiteral(
             "revision INTEGER*, company_name TEXT!, registration_reference TEXT!='', email TEXT!='', "
             "phone TEXT!='', address TEXT!='', timezone TEXT!, interface_language TEXT!, "
             "manager_user_id INTEGER!, manager_account_uuid TEXT!, saved_by_user_id INTEGER!, "
             "saved_by_account_uuid TEXT!, saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("office_person_versions"),
         QStringLiteral(
             "person_uuid TEXT!*, revision INTEGER!*, protected_profile BLOB!, "
             "saved_by_user_id INTEGER!, saved_by_account_uuid TEXT!, saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("office_person_case_links"),
         QStringLiteral(
             "case_person_id INTEGER*, incident_id INTEGER!, person_uuid TEXT!, "
             "person_revision INTEGER!, linked_by_user_id INTEGER!, linked_by_account_uuid TEXT!, "
             "linked_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("office_exam_identities"),
         QStringLiteral(
             "exam_id INTEGER*, incident_id INTEGER!, case_person_id INTEGER!, person_uuid TEXT!, "
             "person_revision INTEGER!, examiner_user_id INTEGER!, examiner_account_uuid TEXT!, "
             "examiner_display_name TEXT!, saved_by_user_id INTEGER!, saved_by_account_uuid TEXT!, "
             "saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("finding_versions"),
         QStringLiteral(
             "finding_id INTEGER!*, revision INTEGER!*, exam_id INTEGER!, incident_id INTEGER, "
             "legacy_session_id INTEGER, final_result TEXT, confidence_level TEXT, "
             "limitation_summary TEXT, recommendation_summary TEXT, finalized_by TEXT, "
             "finalized_by_user_id INTEGER, finalized_by_role_code TEXT, finalized_at TEXT, "
             "saved_by_user_id INTEGER, saved_by_account_uuid TEXT!='', "
             "saved_by_display_name TEXT!='', person_uuid TEXT!='', person_revision INTEGER!=0, "
             "examiner_user_id INTEGER, examiner_account_uuid TEXT!='', "
             "examiner_display_name TEXT!='', machine_analytics_json TEXT!='', "
             "reviewed_analytics_json TEXT!='', saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("report_finding_versions"),
         QStringLiteral(
             "report_snapshot_id INTEGER*, finding_id INTEGER!, finding_revision INTEGER!, "
             "saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("office_examiner_profiles"),
         QStringLiteral(
             "account_uuid TEXT!*, revision INTEGER!*, protected_profile BLOB!, "
             "saved_by_user_id INTEGER!, saved_by_account_uuid TEXT!, saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("office_examiner_exam_profiles"),
         QStringLiteral(
             "exam_id INTEGER*, account_uuid TEXT!, profile_revision INTEGER!")},
        {QStringLiteral("finding_examiner_profiles"),
         QStringLiteral(
             "finding_id INTEGER!*, finding_revision INTEGER!*, attribution_role TEXT!*, "
             "account_uuid TEXT!, profile_revision INTEGER!")},
        {QStringLiteral("analysis_summary_receipts"),
         QStringLiteral(
             "run_uuid TEXT!*, exam_id INTEGER!, layer TEXT!, analytics_status TEXT!, "
             "physiological_summary TEXT!, data_quality_summary TEXT!, "
             "procedural_quality_summary TEXT!, machine_interpretation TEXT!, confidence_level TEXT!, "
             "limitations_text TEXT!, governance_snapshot TEXT!, analytics_json TEXT!, "
             "saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("analysis_run_snapshots"),
         QStringLiteral(
             "run_uuid TEXT!*, exam_id INTEGER!, layer TEXT!, contract TEXT!, output_json TEXT!, "
             "output_sha256 TEXT!, decoded_inputs BLOB!, decoded_inputs_sha256 TEXT!, "
             "saved_at TEXT!=CURRENT_TIMESTAMP")},
        {QStringLiteral("report_analysis_bindings"),
         QStringLiteral(
             "report_snapshot_id INTEGER*, contract TEXT!, binding_json TEXT!, html_sha256 TEXT!, "
             "saved_at TEXT!=CURRENT_TIMESTAMP")},
    };
}

// The explicitly created indexes of every workflow table.
QList<QPair<QString, QString>> expectedIndexes()
{
    // Each table needs an entry even when it has no explicit index, because
    // everyWorkflowTableIsExpected compares the table names of this list with the database. Within
    // an entry the indexes stand in the sorted order that indexSummary produces. Uniqueness that
    // comes from a table constraint is not visible here; the rows of constraints_data cover
    // several such cases.
    return {
        {QStringLiteral("incidents"),
         QStringLiteral(
             "ix_incidents_case_number(case_number); ix_incidents_case_status(case_status); "
             "ix_incidents_incident_type(incident_type)")},
        {QStringLiteral("case_persons"), QStringLiteral("ix_case_persons_incident(incident_id); ix_case_persons_name(last_name,first_name)")},
        {QStringLiteral("incident_facts"), QStringLiteral("ix_incident_facts_incident(incident_id)")},
        {QStringLiteral("incident_issues"),
         QStringLiteral(
             "ix_incident_issues_code(issue_code); "
             "ix_incident_issues_incident(incident_id,status_code)")},
        {QStringLiteral("question_sets_v2"),
         QStringLiteral(
             "ix_question_sets_v2_case_person(case_person_id); "
             "ix_question_sets_v2_incident_created(incident_id,created_at DESC,question_set_id DESC); "
             "unique ux_question_sets_v2_purpose_version(incident_id,case_person_id,issue_id,version_no)")},
        {QStringLiteral("questions_v2"),
         QStringLiteral(
             "ix_questions_v2_set_active(question_set_id,is_active); "
             "unique ux_questions_v2_set_sequence(question_set_id,sequence_no)")},
        {QStringLiteral("suitability_reviews"),
         QStringLiteral(
             "ix_suitability_reviews_case_person(case_person_id); "
             "ix_suitability_reviews_incident_person(incident_id,case_person_id)")},
        {QStringLiteral("consents"),
         QStringLiteral(
             "ix_consents_case_person(case_person_id); "
             "ix_consents_incident_person(incident_id,case_person_id)")},
        {QStringLiteral("kestrilon_exams"),
         QStringLiteral(
             "ix_kestrilon_exams_incident_person(incident_id,case_person_id); "
             "ix_kestrilon_exams_legacy_session(legacy_session_id); "
             "ix_kestrilon_exams_question_set(question_set_id); ix_kestrilon_exams_status(exam_status)")},
        {QStringLiteral("exam_charts"), QStringLiteral("unique ux_exam_charts_exam_number(exam_id,chart_number)")},
        {QStringLiteral("chart_scores"), QStringLiteral("ix_chart_scores_chart(chart_id); ix_chart_scores_exam(exam_id)")},
        {QStringLiteral("findings"), QStringLiteral("ix_findings_exam(exam_id)")},
        {QStringLiteral("jurisdiction_rules"),
         QStringLiteral(
             "ix_jurisdiction_rules_active(active_flag); "
             "ix_jurisdiction_rules_code_use(jurisdiction_code,use_case_type)")},
        {QStringLiteral("audit_log"), QStringLiteral("ix_audit_log_entity(entity_name,entity_id); ix_audit_log_performed_at(performed_at)")},
        {QStringLiteral("question_set_pretest_reviews_v2"), QStringLiteral("unique ux_question_set_pretest_reviews_v2_set(question_set_id)")},
        {QStringLiteral("question_pretest_reviews_v2"),
         QStringLiteral(
             "ix_question_pretest_reviews_v2_question(question_id); "
             "unique ux_question_pretest_reviews_v2_set_question(question_set_id,question_id)")},
        {QStringLiteral("incident_attachments"), QStringLiteral("ix_incident_attachments_exam(exam_id); ix_incident_attachments_incident(incident_id)")},
        {QStringLiteral("question_rules"),
         QStringLiteral(
             "ix_question_rules_active(active_flag); "
             "ix_question_rules_type_severity(rule_type,severity)")},
        {QStringLiteral("issue_templates"), QStringLiteral("ix_issue_templates_active(active_flag); ix_issue_templates_type(issue_type)")},
        {QStringLiteral("question_templates"),
         QStringLiteral(
             "ix_question_templates_active(active_flag); "
             "ix_question_templates_question_type(question_type); "
             "ix_question_templates_type_language(issue_type,language_code)")},
        {QStringLiteral("app_settings"), QStringLiteral("")},
        {QStringLiteral("workflow_overrides"),
         QStringLiteral(
             "ix_workflow_overrides_exam(exam_id); "
             "ix_workflow_overrides_incident_performed(incident_id,performed_at DESC)")},
        {QStringLiteral("workflow_rule_hits"),
         QStringLiteral(
             "ix_workflow_rule_hits_entity_active(entity_name,entity_id,is_active); "
             "ix_workflow_rule_hits_incident_triggered(incident_id,triggered_at DESC)")},
        {QStringLiteral("workflow_source_metadata"),
         QStringLiteral(
             "ix_workflow_source_metadata_incident(incident_id); "
             "unique ux_workflow_source_metadata_entity(entity_name,entity_id)")},
        {QStringLiteral("workflow_policy_rules"), QStringLiteral("")},
        {QStringLiteral("report_snapshots"),
         QStringLiteral(
             "ix_report_snapshots_exam(exam_id); "
             "ix_report_snapshots_incident_version(incident_id,report_version DESC)")},
        {QStringLiteral("workflow_autosaves"), QStringLiteral("unique ux_workflow_autosaves_entity(incident_id,entity_name,entity_id)")},
        {QStringLiteral("sync_queue"), QStringLiteral("ix_sync_queue_status(status_code,sync_queue_id)")},
        {QStringLiteral("exam_question_events"),
         QStringLiteral(
             "ix_exam_question_events_exam_sequence(exam_id,sequence_no,event_id); "
             "ix_exam_question_events_question_exam(question_id,exam_id)")},
        {QStringLiteral("question_signal_features"), QStringLiteral("ix_question_signal_features_exam_event(exam_id,event_id)")},
        {QStringLiteral("question_analytics"), QStringLiteral("ix_question_analytics_exam_event(exam_id,event_id)")},
        {QStringLiteral("issue_analytics"), QStringLiteral("unique ux_issue_analytics_exam_issue(exam_id,issue_id)")},
        {QStringLiteral("exam_analytics"), QStringLiteral("unique ux_exam_analytics_exam(exam_id)")},
        {QStringLiteral("exam_plans"), QStringLiteral("ix_exam_plans_incident_created(incident_id,created_at DESC,exam_plan_id DESC)")},
        {QStringLiteral("exam_plan_steps"), QStringLiteral("unique ux_exam_plan_steps_plan_sequence(exam_plan_id,sequence_no)")},
        {QStringLiteral("step_confirmations"), QStringLiteral("ix_step_confirmations_step_confirmed(exam_plan_step_id,confirmed_at DESC,step_confirmation_id DESC)")},
        {QStringLiteral("exam_alignment_segments"), QStringLiteral("ix_exam_alignment_segments_exam_event(exam_id,event_id,segment_type,start_package_no)")},
        {QStringLiteral("question_repeat_groups"), QStringLiteral("ix_question_repeat_groups_exam_question_issue(exam_id,question_id,issue_id)")},
        {QStringLiteral("analytics_event_reviews"),
         QStringLiteral(
             "ix_analytics_event_reviews_exam_chart_event(exam_id,chart_id,event_id); "
             "unique ux_analytics_event_reviews_event(event_id)")},
        {QStringLiteral("repeat_group_reviews"),
         QStringLiteral(
             "ix_repeat_group_reviews_exam_group(exam_id,repeat_group_id); "
             "unique ux_repeat_group_reviews_group(repeat_group_id)")},
        {QStringLiteral("analytics_window_corrections"), QStringLiteral("unique ux_analytics_window_corrections_event(event_id)")},
        {QStringLiteral("analytics_segment_exclusions"), QStringLiteral("ix_analytics_segment_exclusions_exam_event_start(exam_id,event_id,exclusion_start)")},
        {QStringLiteral("reviewed_question_signal_features"), QStringLiteral("ix_reviewed_question_signal_features_exam_event(exam_id,event_id)")},
        {QStringLiteral("reviewed_question_analytics"), QStringLiteral("ix_reviewed_question_analytics_exam_event(exam_id,event_id)")},
        {QStringLiteral("reviewed_repeat_group_analytics"), QStringLiteral("ix_reviewed_repeat_group_analytics_exam_group(exam_id,question_repeat_group_id)")},
        {QStringLiteral("reviewed_issue_analytics"), QStringLiteral("ix_reviewed_issue_analytics_exam_issue(exam_id,issue_id)")},
        {QStringLiteral("reviewed_exam_analytics"), QStringLiteral("")},
        {QStringLiteral("reviewed_change_escalation_rules"), QStringLiteral("")},
        {QStringLiteral("workflow_users"),
         QStringLiteral(
             "ix_workflow_users_active_name(active_flag,display_name); "
             "ix_workflow_users_credentialed(active_flag) partial; "
             "unique ux_workflow_users_login_name(<expr>)")},
        {QStringLiteral("workflow_user_roles"),
         QStringLiteral(
             "ix_workflow_user_roles_role(role_code,active_flag); "
             "unique ux_workflow_user_roles_user_role(workflow_user_id,role_code)")},
        {QStringLiteral("workflow_lookup_values"),
         QStringLiteral(
             "ix_workflow_lookup_values_category_order(category_key,active_flag,sort_order,display_label); "
             "unique ux_workflow_lookup_values_category_code(category_key,value_code)")},
        {QStringLiteral("workflow_action_verb_forms"), QStringLiteral("")},
        {QStringLiteral("session_device_outage"), QStringLiteral("ix_session_device_outage_session(session_id,chart_row)")},
        {QStringLiteral("workflow_identity_authority"), QStringLiteral("")},
        {QStringLiteral("workflow_account_identities"), QStringLiteral("")},
        {QStringLiteral("office_company_versions"), QStringLiteral("")},
        {QStringLiteral("office_person_versions"), QStringLiteral("")},
        {QStringLiteral("office_person_case_links"), QStringLiteral("ix_office_person_case_links_person(person_uuid,incident_id,case_person_id)")},
        {QStringLiteral("office_exam_identities"), QStringLiteral("")},
        {QStringLiteral("finding_versions"), QStringLiteral("")},
        {QStringLiteral("report_finding_versions"), QStringLiteral("")},
        {QStringLiteral("office_examiner_profiles"), QStringLiteral("")},
        {QStringLiteral("office_examiner_exam_profiles"), QStringLiteral("")},
        {QStringLiteral("finding_examiner_profiles"), QStringLiteral("")},
        {QStringLiteral("analysis_summary_receipts"), QStringLiteral("ix_analysis_summary_receipts_exam_layer_saved(exam_id,layer,saved_at)")},
        {QStringLiteral("analysis_run_snapshots"), QStringLiteral("ix_analysis_run_snapshots_exam_layer_saved(exam_id,layer,saved_at)")},
        {QStringLiteral("report_analysis_bindings"), QStringLiteral("")},
    };
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, after initTestCase. A slot
// whose name ends in _data is not a test itself: it fills the table of rows for the slot of the
// same name, which then runs once per row. Tests do not depend on each other's results, since each
// one that writes does so in a database file of its own.
class tst_WorkflowSchema : public QObject
{
    Q_OBJECT

private:
    // Holds the database files of the whole run. QTemporaryDir removes the directory with its
    // contents when the test object is destroyed, so the tests have no clean-up code for their
    // files.
    QTemporaryDir dir;
    // Counts upwards for the whole run and is not reset between data rows, so two tests never
    // receive the same file name.
    int fileCounter = 0;
    // Path of the migrated database with the office fixture, set in initTestCase. Treat the file
    // as read-only: tests that just inspect it open it directly, and a change made there would
    // reach each copy taken afterwards.
    QString officeTemplate;

    // Returns a name and does not create the file; the first call gives workflow-1.db. The caller
    // opens it as a new database or copies the template to it.
    QString newDatabasePath()
    {
        return dir.filePath(QStringLiteral("workflow-%1.db").arg(++fileCounter));
    }
    // A copy of the fully migrated office database.
    QString officeCopy()
    {
        // Copying a file is much cheaper than running 31 scripts and the fixture again for each
        // data row. QFile::copy does not overwrite an existing target, so the fresh name is
        // needed. An empty result reports that the copy failed.
        const QString path = newDatabasePath();
        return QFile::copy(officeTemplate, path) ? path : QString();
    }

private slots:
    // Qt Test calls this slot before the others by its name. If a check in it fails, the remaining
    // test functions are not run, which is right here because most of them depend on the template
    // database.
    void initTestCase();

    void embeddedScriptsAreTheRegisteredOnes();
    void scriptText_data();
    void scriptText();
    void scriptObjects_data();
    void scriptObjects();
    void tableColumns_data();
    void tableColumns();
    void tableIndexes_data();
    void tableIndexes();
    void everyWorkflowTableIsExpected();

    // The tests in this group look at rows that the scripts themselves insert, so they migrate an
    // empty database or a copy and change nothing that a later test would see.
    void seededPolicyRules();
    void seededEscalationRules();
    void seededVocabulary();
    void identityAuthorityAndAccountIdentities();
    void existingUsersReceiveAccountIdentities();

    // The tests in this group stop the migration part of the way, store rows that an older schema
    // accepts, and then apply the one script under test to them.
    void hardeningKeepsRowsAndIdentifiers();
    void hardeningRefusesRowsThatBreakStricterChecks();
    void vocabularyNormalisesStoredCodes_data();
    void vocabularyNormalisesStoredCodes();
    void existingFindingsBecomeRevisionOne();

    // From here on the tests use the behaviour of the finished schema: what its triggers write by
    // themselves, what they refuse, and what they must still let through.
    void officeFixtureRecordsHistory();
    void triggerAborts_data();
    void triggerAborts();
    void guardedWritesStillAccepted_data();
    void guardedWritesStillAccepted();
    void constraints_data();
    void constraints();
    void loginNamesUniqueWithoutLetterCase_data();
    void loginNamesUniqueWithoutLetterCase();

    void integrityAndForeignKeysAreClean();
    void sqliteCommandLineAgrees();
};

// Prepares the surroundings and the template in a fixed order: a usable directory, the environment
// variables, the embedded scripts, then the database. Each check names the database error, because
// a broken script or fixture row shows up here first.
void tst_WorkflowSchema::initTestCase()
{
    QVERIFY(dir.isValid());
    // Points both directories into the temporary directory, so that code which reads these
    // variables stays away from a real installation. They are set before the first database is
    // opened.
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    // The scripts are compiled into the program as Qt resources below :/workflow/migrations. This
    // call comes before the first migration, which reads them from there.
    initWorkflowMigrationResources();

    officeTemplate = dir.filePath(QStringLiteral("office-template.db"));
    // The connection is local to this function and ends with it, before a test copies the file. A
    // copy taken while a transaction is open would not be a sound database.
    MigrationScriptDatabase db(officeTemplate);
    QVERIFY2(db.isOpen(), qPrintable(db.lastError()));
    QVERIFY2(db.applyAllMigrations(), qPrintable(db.lastError()));
    // One transaction makes the fixture go in as a whole and saves a disk synchronisation per
    // statement. If a statement fails, the check leaves the function with the transaction still
    // open, and its rows are never committed.
    QVERIFY2(db.exec(QStringLiteral("BEGIN;")), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QString::fromUtf8(kOfficeFixture)), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QStringLiteral("COMMIT;")), qPrintable(db.lastError()));
}

// Three sources must name the same scripts in the same order: the list in this test, the list the
// program registers and the files embedded as resources. A script that is embedded but not
// registered, or the other way round, fails here before it can be left out of a migration
// unnoticed.
void tst_WorkflowSchema::embeddedScriptsAreTheRegisteredOnes()
{
    QCOMPARE(workflowMigrationFileNames(), kScriptNames);
    // Lists the resource directory itself and does not use the registered names, so a forgotten or
    // leftover file is noticed. Sorting by name gives the numeric order because the prefixes all
    // have three digits.
    const QStringList embedded = QDir(QStringLiteral(":/workflow/migrations"))
                                     .entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    QCOMPARE(embedded, kScriptNames);
    for (const QString &name : kScriptNames)
        QCOMPARE(workflowMigrationResourcePath(name), QStringLiteral(":/workflow/migrations/") + name);

    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyAllMigrations(), qPrintable(db.lastError()));
    // The migration record must hold one successful row per script together with the resource path
    // it came from. The rows are sorted by name, so this shows that each script was applied, not
    // in which order.
    const QList<QStringList> applied = db.rows(QStringLiteral(
        "SELECT migration_name, origin, success FROM schema_migrations ORDER BY migration_name;"));
    // The size is compared first because the loop reads both lists by the same index. QCOMPARE
    // leaves the function when it fails, so the loop does not run past the end of a shorter list.
    QCOMPARE(applied.size(), kScriptNames.size());
    for (int i = 0; i < kScriptNames.size(); ++i) {
        QCOMPARE(applied.at(i).at(0), kScriptNames.at(i));
        QCOMPARE(applied.at(i).at(1), QStringLiteral(":/workflow/migrations/") + kScriptNames.at(i));
        QCOMPARE(applied.at(i).at(2), QStringLiteral("1"));
    }
}

// Makes one row per script and names the row after the file, so a failure names the script
// directly and a single script can be selected on the command line.
void tst_WorkflowSchema::scriptText_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kScriptNames)
        QTest::newRow(qPrintable(name)) << name;
}

// Checks the scripts as text, without running them. These are the rules the migration runner
// relies on: no transaction or connection commands of their own, and a visible permission for the
// one script that may destroy data.
void tst_WorkflowSchema::scriptText()
{
    QFETCH(QString, name);
    const QByteArray bytes = MigrationScriptDatabase::scriptText(name);
    // An embedded file that is empty or holds just blanks would apply without an error and be
    // recorded as done, so it is refused here.
    QVERIFY(!bytes.trimmed().isEmpty());
    // The cast matters: where char is signed, a byte such as 0xC3 is negative and would pass the
    // comparison. With plain ASCII the conversion to text below is exact, and the scripts read the
    // same under any of the usual encodings.
    for (const char c : bytes)
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "scripts are plain ASCII");

    const QString text = QString::fromLatin1(bytes);
    // The runner puts each script and its schema_migrations row in one transaction
    // of its own, and handles foreign keys itself.
    const QRegularExpression transactionControl(
        QStringLiteral("^\\s*(BEGIN(\\s+(DEFERRED|IMMEDIATE|EXCLUSIVE))?(\\s+TRANSACTION)?|COMMIT|END\\s+TRANSACTION"
                       "|ROLLBACK|SAVEPOINT|RELEASE)\\b[^\\n]*;"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    // The pattern wants the keyword at the start of a line and a semicolon on that same line.
    // "COMMIT;" matches, while a trigger body with BEGIN alone on its line does not. END counts
    // only as END TRANSACTION, because a bare "END;" closes a trigger. A trigger written as "BEGIN
    // SELECT ...;" on one line would be reported, so keep BEGIN on a line of its own.
    QVERIFY2(!transactionControl.match(text).hasMatch(), qPrintable(transactionControl.match(text).captured()));
    // These commands act on the connection or on whole files and not on the schema, and VACUUM
    // cannot run inside a transaction at all. The words are matched anywhere in the text, so a
    // script comment must not contain them either.
    const QRegularExpression forbidden(QStringLiteral("\\b(PRAGMA|VACUUM|ATTACH|DETACH)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!forbidden.match(text).hasMatch(), qPrintable(forbidden.match(text).captured()));

    const bool hardening = name == QLatin1String("002_workflow_schema_hardening.sql");
    // The comparison works in both directions: the hardening script must be recognised as
    // destructive, and each other script must not be. A later script that drops a table or column
    // fails here until this rule is reconsidered.
    QCOMPARE(isDestructive(text), hardening);
    QCOMPARE(text.toUpper().contains(QLatin1String("WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD")), hardening);
    // The first line is taken up to the line feed. A blank line, a byte order mark or a carriage
    // return at its end would make it differ from the expected text.
    if (hardening)
        QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), kPermissionLine);

    // Returns true when the text ends after a complete statement, that is, with a semicolon
    // outside strings, comments and trigger bodies. It looks at tokens and does not check the
    // syntax. A missing last semicolon would run into the COMMIT that sqliteCommandLineAgrees puts
    // after the script.
    QVERIFY(sqlite3_complete(bytes.constData()));
}

// Describes the effect of each script: tables it creates, tables whose definition it changes, and
// how many CREATE INDEX and CREATE TRIGGER statements it compiles. Names are joined with commas
// without blanks and must be sorted by character code, as the map in the test delivers them. The
// underscore sorts before small letters, so incident_issues comes before incidents.
void tst_WorkflowSchema::scriptObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("createdTables");
    QTest::addColumn<QString>("alteredTables");
    QTest::addColumn<int>("indexes");
    QTest::addColumn<int>("triggers");

    // The tables of the first script. The same list serves twice: script 001 creates these
    // fourteen tables, and script 002 changes the definition of each of them.
    const QString foundation = QStringLiteral(
        "audit_log,case_persons,chart_scores,consents,exam_charts,findings,incident_facts,incident_issues,incidents,"
        "jurisdiction_rules,kestrilon_exams,question_sets_v2,questions_v2,suitability_reviews");

    QTest::newRow("001") << kScriptNames.at(0) << foundation << QString() << 16 << 0;
    // The hardening script rebuilds the tables, and SQLite drops a table's indexes along with it,
    // so the indexes have to be created again. The 29 are the indexes that expectedIndexes lists
    // for these fourteen tables, which means the 16 from script 001 do not add to the final total.
    QTest::newRow("002") << kScriptNames.at(1) << QString() << foundation << 29 << 0;
    QTest::newRow("003") << kScriptNames.at(2)
                         << QStringLiteral("question_pretest_reviews_v2,question_set_pretest_reviews_v2") << QString() << 3
                         << 0;
    QTest::newRow("004") << kScriptNames.at(3) << QStringLiteral("incident_attachments") << QString() << 2 << 0;
    QTest::newRow("005") << kScriptNames.at(4)
                         << QStringLiteral("app_settings,issue_templates,question_rules,question_templates") << QString()
                         << 7 << 0;
    QTest::newRow("006") << kScriptNames.at(5)
                         << QStringLiteral("workflow_overrides,workflow_rule_hits,workflow_source_metadata") << QString()
                         << 6 << 0;
    // No new tables, just changed ones. As this script must not count as destructive, the change
    // can only be an extension of the existing tables and not a rebuild.
    QTest::newRow("007") << kScriptNames.at(6) << QString()
                         << QStringLiteral("question_pretest_reviews_v2,question_set_pretest_reviews_v2") << 0 << 0;
    QTest::newRow("008") << kScriptNames.at(7) << QStringLiteral("workflow_policy_rules") << QString() << 0 << 0;
    QTest::newRow("009") << kScriptNames.at(8) << QStringLiteral("report_snapshots") << QString() << 2 << 0;
    QTest::newRow("010") << kScriptNames.at(9) << QStringLiteral("sync_queue,workflow_autosaves") << QString() << 2 << 0;
    QTest::newRow("011") << kScriptNames.at(10)
                         << QStringLiteral("exam_analytics,exam_question_events,issue_analytics,question_analytics,"
                                           "question_signal_features")
                         << QString() << 6 << 0;
    QTest::newRow("012") << kScriptNames.at(11) << QStringLiteral("exam_plan_steps,exam_plans,step_confirmations")
                         << QString() << 3 << 0;
    QTest::newRow("013") << kScriptNames.at(12) << QStringLiteral("exam_alignment_segments,question_repeat_groups")
                         << QString() << 2 << 0;
    QTest::newRow("014") << kScriptNames.at(13) << QStringLiteral("analytics_event_reviews,repeat_group_reviews")
                         << QString() << 4 << 0;
    QTest::newRow("015") << kScriptNames.at(14)
                         << QStringLiteral("analytics_segment_exclusions,analytics_window_corrections,"
                                           "reviewed_exam_analytics,reviewed_issue_analytics,reviewed_question_analytics,"
                                           "reviewed_question_signal_features,reviewed_repeat_group_analytics")
                         << QString() << 6 << 0;
    QTest::newRow("016") << kScriptNames.at(15) << QStringLiteral("reviewed_change_escalation_rules") << QString() << 0
                         << 0;
    // Creates two tables and also changes eight existing ones. An altered table is recognised by
    // its stored definition, so it is listed even though the script gives it no new index or
    // trigger of its own.
    QTest::newRow("017") << kScriptNames.at(16) << QStringLiteral("workflow_user_roles,workflow_users")
                         << QStringLiteral("analytics_event_reviews,analytics_segment_exclusions,"
                                           "analytics_window_corrections,app_settings,findings,repeat_group_reviews,"
                                           "report_snapshots,workflow_overrides")
                         << 4 << 0;
    QTest::newRow("018") << kScriptNames.at(17) << QString() << QStringLiteral("workflow_users") << 1 << 0;
    QTest::newRow("019") << kScriptNames.at(18) << QString() << QStringLiteral("app_settings") << 0 << 0;
    QTest::newRow("020") << kScriptNames.at(19) << QStringLiteral("workflow_lookup_values") << QString() << 2 << 0;
    QTest::newRow("021") << kScriptNames.at(20)
                         << QStringLiteral("workflow_account_identities,workflow_identity_authority") << QString() << 0
                         << 6;
    QTest::newRow("022") << kScriptNames.at(21) << QStringLiteral("office_company_versions") << QString() << 0 << 3;
    QTest::newRow("023") << kScriptNames.at(22) << QStringLiteral("office_person_case_links,office_person_versions")
                         << QString() << 1 << 6;
    QTest::newRow("024") << kScriptNames.at(23) << QStringLiteral("office_exam_identities") << QString() << 0 << 7;
    // The 19 triggers are the largest group. With the counts of scripts 021 to 029 they give 6 + 3
    // + 6 + 7 + 19 + 10 + 3 + 4 + 6 = 64, the total that everyWorkflowTableIsExpected and
    // sqliteCommandLineAgrees expect.
    QTest::newRow("025") << kScriptNames.at(24) << QStringLiteral("finding_versions,report_finding_versions")
                         << QStringLiteral("findings,report_snapshots") << 0 << 19;
    QTest::newRow("026") << kScriptNames.at(25)
                         << QStringLiteral("finding_examiner_profiles,office_examiner_exam_profiles,"
                                           "office_examiner_profiles")
                         << QString() << 0 << 10;
    QTest::newRow("027") << kScriptNames.at(26) << QStringLiteral("analysis_summary_receipts") << QString() << 1 << 3;
    QTest::newRow("028") << kScriptNames.at(27) << QStringLiteral("analysis_run_snapshots") << QString() << 1 << 4;
    QTest::newRow("029") << kScriptNames.at(28) << QStringLiteral("report_analysis_bindings") << QString() << 0 << 6;
    // The order of the rows has no influence on the result. Each row builds its own database up to
    // the script before the named one, so this row is correct although it stands ahead of 030.
    QTest::newRow("031") << QStringLiteral("031_action_verb_base_forms.sql") << QStringLiteral("workflow_action_verb_forms")
                         << QString() << 0 << 0;
    QTest::newRow("030") << kScriptNames.at(29) << QStringLiteral("session_device_outage") << QString() << 1 << 0;
}

// Brings a fresh database to the state just before the script, takes the table definitions,
// applies the one script with a counting callback installed, and takes the definitions again. The
// difference between the two maps gives the created and the altered tables.
void tst_WorkflowSchema::scriptObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, createdTables);
    QFETCH(QString, alteredTables);
    QFETCH(int, indexes);
    QFETCH(int, triggers);

    MigrationScriptDatabase db(newDatabasePath());
    // For the first script the position is 0 and there is nothing to apply beforehand. For
    // "003_pretest_review_foundation.sql" it is 2, so the scripts at positions 0 and 1 are
    // applied.
    const int position = kScriptNames.indexOf(name);
    if (position > 0)
        QVERIFY2(db.applyMigrationsThrough(kScriptNames.at(position - 1)), qPrintable(db.lastError()));
    const QMap<QString, QString> before = tableDefinitions(db);

    CreatedObjects created;
    // The callback receives the address of a local variable, so it must be removed before this
    // function ends. It is installed just around the one script, so the statements of the earlier
    // scripts and of the map queries are not counted.
    sqlite3_set_authorizer(db.handle(), recordCreations, &created);
    const bool applied = db.applyMigration(name);
    // Has to come before the check of the result: a failing QVERIFY2 returns at once and would
    // leave SQLite with a pointer to a variable that no longer exists.
    sqlite3_set_authorizer(db.handle(), nullptr, nullptr);
    QVERIFY2(applied, qPrintable(db.lastError()));

    const QMap<QString, QString> after = tableDefinitions(db);
    QStringList createdNames, alteredNames;
    // A name that is new in the second map was created; a name in both maps with a different text
    // was altered. Because the map iterates in key order, both lists come out sorted without an
    // extra step.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            createdNames << it.key();
        else if (before.value(it.key()) != it.value())
            alteredNames << it.key();
    }
    // A table that disappears would be in neither list, since the loop above visits just the
    // tables that are there afterwards. This check covers that case.
    QVERIFY(std::all_of(before.keyBegin(), before.keyEnd(), [&](const QString &t) { return after.contains(t); }));
    QCOMPARE(createdNames.join(QLatin1Char(',')), createdTables);
    QCOMPARE(alteredNames.join(QLatin1Char(',')), alteredTables);
    QCOMPARE(created.indexes, indexes);
    QCOMPARE(created.triggers, triggers);
}

void tst_WorkflowSchema::tableColumns_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("columns");
    // The table name doubles as the row name, so a failure names the table. The entries come from
    // a function and not from the database; a table missing from the list would go unnoticed here,
    // which is what everyWorkflowTableIsExpected is for.
    for (const auto &entry : expectedColumns())
        QTest::newRow(qPrintable(entry.first)) << entry.first << entry.second;
}

void tst_WorkflowSchema::tableColumns()
{
    QFETCH(QString, table);
    QFETCH(QString, columns);
    MigrationScriptDatabase db(officeTemplate);
    QCOMPARE(columnSummary(db, table), columns);
}

void tst_WorkflowSchema::tableIndexes_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("indexes");
    for (const auto &entry : expectedIndexes())
        QTest::newRow(qPrintable(entry.first)) << entry.first << entry.second;
}

// Compares the whole list of explicit indexes in one text. An index that was added without being
// listed fails as well as one that is missing, changed in its columns or direction, or no longer
// unique.
void tst_WorkflowSchema::tableIndexes()
{
    QFETCH(QString, table);
    QFETCH(QString, indexes);
    MigrationScriptDatabase db(officeTemplate);
    QCOMPARE(indexSummary(db, table), indexes);
}

// Closes the gap that the data-driven tests leave: they look at the tables in their own lists,
// while this one starts from the tables the database really has. A new table must therefore be
// added to both lists.
void tst_WorkflowSchema::everyWorkflowTableIsExpected()
{
    MigrationScriptDatabase db(officeTemplate);
    QStringList actual = tableDefinitions(db).keys();
    QStringList columnTables, indexTables;
    for (const auto &entry : expectedColumns())
        columnTables << entry.first;
    for (const auto &entry : expectedIndexes())
        indexTables << entry.first;
    // The names from the database are already sorted, as keys of a map. The expected lists follow
    // the order in which the tables are introduced, so they are sorted before the comparison.
    // Neither list is made unique, so a table listed twice fails too.
    std::sort(columnTables.begin(), columnTables.end());
    std::sort(indexTables.begin(), indexTables.end());
    QCOMPARE(actual, columnTables);
    QCOMPARE(actual, indexTables);
    // The fixed number protects against a table being removed from a script and from both lists at
    // once. It counts workflow tables; sqliteCommandLineAgrees expects 68 because its query
    // includes schema_migrations.
    QCOMPARE(actual.size(), 67);
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger';")), QStringLiteral("64"));
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'view';")), QStringLiteral("0"));
}

void tst_WorkflowSchema::seededPolicyRules()
{
    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyAllMigrations(), qPrintable(db.lastError()));
    // Sorted by identifier, that is, in the order of insertion. The comparison in the last column
    // is done by SQLite and comes back as the text "1" when the policy has a name.
    const QList<QStringList> rules = db.rows(QStringLiteral(
        "SELECT policy_code, policy_scope, enforcement_level, active_flag, length(policy_name) > 0 "
        "FROM workflow_policy_rules ORDER BY workflow_policy_rule_id;"));
    QCOMPARE(rules.size(), 5);
    // Each row is kept whole under its code, so the later lookups can use the same positions as
    // the query: 1 for the scope and 2 for the enforcement level. Codes that occur twice would
    // collapse here, but the table refuses them, as constraints_data shows.
    QMap<QString, QStringList> byCode;
    QSet<QString> scopes;
    for (const QStringList &r : rules) {
        byCode.insert(r.at(0), r);
        scopes.insert(r.at(1));
        QVERIFY(QStringList({QStringLiteral("off"), QStringLiteral("warn"), QStringLiteral("block")}).contains(r.at(2)));
        QCOMPARE(r.at(3), QStringLiteral("1"));
        QCOMPARE(r.at(4), QStringLiteral("1"));
    }
    // The installed scopes leave the stage "global" without policies.
    QCOMPARE(scopes, QSet<QString>({QStringLiteral("question_design"), QStringLiteral("exam_preparation"),
                                    QStringLiteral("pretest_review"), QStringLiteral("findings"),
                                    QStringLiteral("report")}));
    // mid(1, 2) takes the scope and the level together. For this policy the level "block" is
    // fixed; for the three policies below just the scope is, and the loop above accepts one of the
    // three levels for them.
    QCOMPARE(byCode.value(QStringLiteral("question_warning_approval_requires_reason")).mid(1, 2),
             QStringList({QStringLiteral("question_design"), QStringLiteral("block")}));
    QCOMPARE(byCode.value(QStringLiteral("legal_review_blocks_workflow_launch")).at(1), QStringLiteral("exam_preparation"));
    QCOMPARE(byCode.value(QStringLiteral("findings_finalization_requires_governance_clearance")).at(1),
             QStringLiteral("findings"));
    QCOMPARE(byCode.value(QStringLiteral("report_requires_governance_review_for_legal_flag")).at(1),
             QStringLiteral("report"));
}

void tst_WorkflowSchema::seededEscalationRules()
{
    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyAllMigrations(), qPrintable(db.lastError()));
    // The metric names that a seeded rule may use. There are six and just five rules, so the test
    // asks that each rule uses a known metric and not that each metric has a rule.
    const QSet<QString> metrics = {QStringLiteral("major_change_count"), QStringLiteral("interpretation_change_count"),
                                   QStringLiteral("confidence_drop_count"), QStringLiteral("issue_type_major_change_count"),
                                   QStringLiteral("legal_review_major_change_count"),
                                   QStringLiteral("poor_quality_major_change_count")};
    // The first entry stands for a rule without a quality filter. Qt treats a null string and an
    // empty one as equal, so a NULL in the column is found in this set as well.
    const QSet<QString> qualities = {QString(), QStringLiteral("poor_data_quality"),
                                     QStringLiteral("low_confidence_alignment"), QStringLiteral("partially_contaminated"),
                                     QStringLiteral("artifact_overlap")};
    const QList<QStringList> rules = db.rows(QStringLiteral(
        "SELECT rule_code, rule_name, metric_key, threshold_count, window_days, enforcement_level, active_flag, "
        "legal_review_only, quality_category_filter FROM reviewed_change_escalation_rules;"));
    QCOMPARE(rules.size(), 5);
    for (const QStringList &r : rules) {
        QVERIFY(!r.at(0).trimmed().isEmpty());
        QVERIFY(!r.at(1).trimmed().isEmpty());
        QVERIFY2(metrics.contains(r.at(2)), qPrintable(r.at(2)));
        // toInt returns 0 for text that is not a number, so the comparison rejects such a value
        // along with zero and negative ones. The same holds for the number of days below.
        QVERIFY(r.at(3).toInt() >= 1);
        QVERIFY(r.at(4).toInt() >= 1);
        QVERIFY(QStringList({QStringLiteral("off"), QStringLiteral("warn"), QStringLiteral("block")}).contains(r.at(5)));
        QCOMPARE(r.at(6), QStringLiteral("1"));
        QVERIFY(qualities.contains(r.at(8)));
        // The last two checks tie a metric to the setting that gives it its meaning: the legal
        // review count must be limited to legal review cases, and the poor quality count must
        // filter on that quality. Without them a rule could count something other than its name
        // says.
        if (r.at(2) == QLatin1String("legal_review_major_change_count"))
            QCOMPARE(r.at(7), QStringLiteral("1"));
        if (r.at(2) == QLatin1String("poor_quality_major_change_count"))
            QCOMPARE(r.at(8), QStringLiteral("poor_data_quality"));
    }
}

void tst_WorkflowSchema::seededVocabulary()
{
    // The codes of each category are written in the order in which they are to be shown, separated
    // by blanks. A code therefore cannot contain a blank, and moving a code within the text
    // changes what the test expects.
    const QList<QPair<QString, QString>> categories = {
        {QStringLiteral("exam_status"), QStringLiteral("draft prepared in_progress completed review_pending cancelled")},
        {QStringLiteral("exam_mode"), QStringLiteral("workflow_guided legacy_runtime")},
        {QStringLiteral("finding_result"),
         QStringLiteral("significant_response_pattern no_significant_response_pattern inconclusive poor_data_quality "
                        "procedural_limitation")},
        {QStringLiteral("confidence_level"), QStringLiteral("low low_to_moderate moderate moderate_to_high high")},
        {QStringLiteral("consent_type"),
         QStringLiteral("kestrilon_exam_consent privacy_notice jurisdiction_acknowledgement other_review_required")},
        {QStringLiteral("suitability_factor_status"), QStringLiteral("unknown ok concern not_ok")},
        {QStringLiteral("final_suitability_status"), QStringLiteral("suitable suitable_with_caution postpone not_suitable")},
        {QStringLiteral("question_type"), QStringLiteral("relevant comparison neutral intro")},
        {QStringLiteral("incident_type"),
         QStringLiteral("specific_issue knowledge_issue personnel security other_review_required")},
        {QStringLiteral("case_status"),
         QStringLiteral("draft active review_pending completed archived needs_normalization")},
        {QStringLiteral("action_verb"),
         QStringLiteral("took stole removed damaged disclosed accessed knew other_review_required")},
        {QStringLiteral("person_role"),
         QStringLiteral("examinee suspect witness complainant victim employee investigator reporting_party "
                        "other_review_required")},
        {QStringLiteral("case_person_suitability_status"),
         QStringLiteral("unknown pending_review suitable suitable_with_caution postpone not_suitable")},
        {QStringLiteral("case_person_exam_priority"), QStringLiteral("routine priority urgent deferred")},
        {QStringLiteral("case_person_exam_status"),
         QStringLiteral("not_planned planned scheduled in_progress completed cancelled")},
        {QStringLiteral("issue_type"),
         QStringLiteral("specific_act knowledge_issue theft removal damage disclosure access other_review_required")},
        {QStringLiteral("issue_status"), QStringLiteral("draft active primary")},
    };

    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyAllMigrations(), qPrintable(db.lastError()));
    // The total and the number of categories catch what the loop cannot see: a seventeenth
    // category is checked, an eighteenth would be skipped. The lists above have 17 categories and
    // together 89 codes, for example 6 for exam_status, 2 for exam_mode and 9 for person_role, so
    // a new code changes both the list and this number.
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM workflow_lookup_values;")), QStringLiteral("89"));
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(DISTINCT category_key) FROM workflow_lookup_values;")),
             QStringLiteral("17"));
    for (const auto &category : categories) {
        // The order the pages show: active values by sort order.
        const QList<QStringList> values = db.rows(
            QStringLiteral("SELECT value_code, display_label, active_flag, COALESCE(description, '') "
                           "FROM workflow_lookup_values WHERE category_key = ?1 "
                           "ORDER BY sort_order, display_label, lookup_value_id;"),
            {category.first});
        const QStringList codes = category.second.split(QLatin1Char(' '));
        // Comparing the sizes before the inner loop keeps the index valid for both lists and
        // reports a missing or additional code as a difference in number.
        QCOMPARE(values.size(), codes.size());
        for (int i = 0; i < codes.size(); ++i) {
            QCOMPARE(values.at(i).at(0), codes.at(i));
            QCOMPARE(values.at(i).at(1), vocabularyLabel(codes.at(i)));
            QCOMPARE(values.at(i).at(2), QStringLiteral("1"));
        }
    }
}

// Each database has one random authority identifier, and each user has one random account
// identifier. The test shows that they exist, have the right form, differ from each other and
// differ between databases.
void tst_WorkflowSchema::identityAuthorityAndAccountIdentities()
{
    MigrationScriptDatabase db(officeCopy());
    // The authority table has a single row with the key 1. Further down, the test tries a second
    // row with key 2 and with key 1 and expects both to be refused.
    const QList<QStringList> authority = db.rows(QStringLiteral("SELECT singleton, authority_uuid FROM workflow_identity_authority;"));
    QCOMPARE(authority.size(), 1);
    QCOMPARE(authority.first().at(0), QStringLiteral("1"));
    QVERIFY(kHex32.match(authority.first().at(1)).hasMatch());

    // Every user, the inactive and the password-less ones too, got one identity.
    const QList<QStringList> identities = db.rows(QStringLiteral(
        "SELECT u.workflow_user_id, a.account_uuid FROM workflow_users u "
        "LEFT JOIN workflow_account_identities a ON a.workflow_user_id = u.workflow_user_id ORDER BY 1;"));
    // The left join starts from the users, so a user without an identity would appear with a null
    // value and fail the pattern below, where an inner join would just drop the row. Six is the
    // number of users in the fixture.
    QCOMPARE(identities.size(), 6);
    QSet<QString> seen;
    for (const QStringList &row : identities) {
        QVERIFY2(kHex32.match(row.at(1)).hasMatch(), qPrintable(row.at(1)));
        seen.insert(row.at(1));
    }
    // A set keeps equal values once, so six entries mean six different identifiers. The
    // authority's own identifier must not be among them.
    QCOMPARE(seen.size(), 6);
    QVERIFY(!seen.contains(authority.first().at(1)));

    // A second database has its own authority.
    MigrationScriptDatabase other(newDatabasePath());
    QVERIFY2(other.applyAllMigrations(), qPrintable(other.lastError()));
    // Compares with a second database that was migrated separately and not copied, since a copy
    // carries the identifier of its template with it.
    QVERIFY(other.scalar(QStringLiteral("SELECT authority_uuid FROM workflow_identity_authority;")) != authority.first().at(1));
    QVERIFY(!other.exec(QStringLiteral("INSERT INTO workflow_identity_authority (singleton, authority_uuid) "
                                       "VALUES (2, lower(hex(randomblob(16))));")));
    QVERIFY(!other.exec(QStringLiteral("INSERT INTO workflow_identity_authority (singleton, authority_uuid) "
                                       "VALUES (1, lower(hex(randomblob(16))));")));
    QVERIFY(!other.exec(QStringLiteral("INSERT INTO workflow_users (display_name, login_name) VALUES ('A', 'a');"
                                       "INSERT INTO workflow_account_identities (workflow_user_id, account_uuid) "
                                       "VALUES (1, upper(hex(randomblob(16))));")));
}

// In the office fixture the users are inserted after script 021, and its trigger gives them their
// identity. Here the users exist before the script runs, so the script itself has to add the
// identities for them.
void tst_WorkflowSchema::existingUsersReceiveAccountIdentities()
{
    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyMigrationsThrough(QStringLiteral("020_controlled_vocabulary.sql")), qPrintable(db.lastError()));
    // The identifiers 3 and 8 leave gaps on purpose: an identity numbered 1 and 2 by counting
    // would be noticed. The second user has no password and must receive an identity all the same.
    QVERIFY2(db.exec(QStringLiteral("INSERT INTO workflow_users (workflow_user_id, display_name, login_name, password_hash) "
                                    "VALUES (3, 'First', 'first', 'x'), (8, 'Second', 'second', NULL);")),
             qPrintable(db.lastError()));
    QVERIFY2(db.applyMigration(QStringLiteral("021_workflow_durable_identity.sql")), qPrintable(db.lastError()));
    const QList<QStringList> identities = db.rows(QStringLiteral(
        "SELECT workflow_user_id, account_uuid FROM workflow_account_identities ORDER BY workflow_user_id;"));
    QCOMPARE(identities.size(), 2);
    QCOMPARE(identities.at(0).at(0), QStringLiteral("3"));
    QCOMPARE(identities.at(1).at(0), QStringLiteral("8"));
    QVERIFY(kHex32.match(identities.at(0).at(1)).hasMatch());
    QVERIFY(kHex32.match(identities.at(1).at(1)).hasMatch());
    QVERIFY(identities.at(0).at(1) != identities.at(1).at(1));
}

// Script 002 rebuilds the tables to tighten their rules. The test shows that this loses no row,
// changes no value and keeps the counters from which new identifiers are taken.
void tst_WorkflowSchema::hardeningKeepsRowsAndIdentifiers()
{
    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyMigration(kScriptNames.at(0)), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QStringLiteral(
                 "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary, city) VALUES "
                 "('C-1', 'One', 'theft', 'First', 'Lyon'), ('C-2', 'Two', 'theft', 'Second', NULL), "
                 "('C-3', 'Three', 'theft', 'Third', NULL);"
                 "DELETE FROM incidents WHERE incident_id = 3;"
                 "INSERT INTO case_persons (incident_id, first_name, last_name, person_role) VALUES (1, 'Sam', 'Stone', 'examinee');"
                 "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, exam_status) VALUES (1, 1, 0, 'draft');"
                 "INSERT INTO findings (exam_id, final_result) VALUES (1, 'inconclusive');"
                 "INSERT INTO audit_log (entity_name, entity_id, action_type, old_value, performed_by, note) "
                 "VALUES ('incidents', 3, 'delete', 'C-3', 'Ada', 'Removed');")),
             qPrintable(db.lastError()));
    // The fingerprint is compared before and after the rebuild, so a change in the stored rows
    // shows up without naming each table. The two direct queries below do the same for incidents
    // and audit_log in a form whose difference can be read.
    const QString before = db.contentFingerprint();
    const QList<QStringList> incidentsBefore = db.rows(QStringLiteral("SELECT * FROM incidents ORDER BY incident_id;"));
    const QList<QStringList> auditBefore = db.rows(QStringLiteral("SELECT * FROM audit_log;"));

    QVERIFY2(db.applyMigration(kScriptNames.at(1)), qPrintable(db.lastError()));
    QCOMPARE(db.contentFingerprint(), before);
    // SELECT * returns the columns in table order, so equality here also means that the rebuild
    // kept the number and order of the columns, not just their values.
    QCOMPARE(db.rows(QStringLiteral("SELECT * FROM incidents ORDER BY incident_id;")), incidentsBefore);
    QCOMPARE(db.rows(QStringLiteral("SELECT * FROM audit_log;")), auditBefore);
    // The exam was stored with 0 as its issue, and no issue has that identifier. The rebuild must
    // carry the value over as it is and neither reject the row nor replace 0 by NULL.
    QCOMPARE(db.scalar(QStringLiteral("SELECT issue_id FROM kestrilon_exams WHERE exam_id = 1;")), QStringLiteral("0"));

    // The id of the deleted incident is never handed out again: audit rows still name it.
    QVERIFY2(db.exec(QStringLiteral("INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
                                    "VALUES ('C-4', 'Four', 'theft', 'Fourth');")),
             qPrintable(db.lastError()));
    // Incidents 1 to 3 were created and 3 was deleted, so the table holds 1 and 2. Had the rebuild
    // lost the AUTOINCREMENT counter, the next identifier would be 2 + 1 = 3 and the old audit row
    // would seem to belong to the new incident. With the counter kept, it is 4.
    QCOMPARE(db.scalar(QStringLiteral("SELECT MAX(incident_id) FROM incidents;")), QStringLiteral("4"));
    // Looks for helper tables of the rebuild whose names end in "_new". In LIKE an underscore
    // stands for any single character, so it is escaped to mean itself; the doubled backslashes
    // are C++ notation for one.
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\';")),
             QStringLiteral("0"));
}

// Script 001 accepts an empty case number and script 002 does not. Such a row must stop the
// migration as a whole, without being corrected or dropped, and leave the database as script 001
// made it.
void tst_WorkflowSchema::hardeningRefusesRowsThatBreakStricterChecks()
{
    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyMigration(kScriptNames.at(0)), qPrintable(db.lastError()));
    QVERIFY(db.exec(QStringLiteral("INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
                                   "VALUES ('', 'Untitled case number', 'theft', 'Kept as entered');")));
    // Kept to compare the stored definition afterwards. If the rebuild were undone just in part,
    // the table could hold the old rows but already carry the new rules.
    const QString foundationSql = db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'incidents';"));

    // The failure arises while the rows are copied into the stricter table. The message is checked
    // for the kind of constraint, so a failure for some other reason does not pass as the expected
    // one.
    QVERIFY(!db.applyMigration(kScriptNames.at(1)));
    QVERIFY2(db.lastError().contains(QLatin1String("CHECK constraint failed")), qPrintable(db.lastError()));
    // Nothing of the rebuild remains and the row is untouched.
    QCOMPARE(db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'incidents';")), foundationSql);
    QCOMPARE(db.scalar(QStringLiteral("SELECT incident_title FROM incidents WHERE case_number = '';")),
             QStringLiteral("Untitled case number"));
    // Just the first script may be recorded. As the script and its record share one transaction,
    // an entry for the second would mean that they were not undone together, and the next start
    // would skip it.
    QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(migration_name) FROM schema_migrations;")), kScriptNames.at(0));
    QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\';")),
             QStringLiteral("0"));
    // The rebuild needs foreign keys switched off, and SQLite ignores that switch inside a
    // transaction, so it is set outside and is not undone by the rollback. This checks that it is
    // on again after a failure too.
    QCOMPARE(db.scalar(QStringLiteral("PRAGMA foreign_keys;")), QStringLiteral("1"));
}

// Each row stores a value as an older version could have left it, with one statement, and reads it
// back with another after script 020. The store statement takes the value as ?1, so it needs no
// quoting.
void tst_WorkflowSchema::vocabularyNormalisesStoredCodes_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");

    const QString incidentType = QStringLiteral("UPDATE incidents SET incident_type = ?1 WHERE incident_id = 1;");
    const QString readIncidentType = QStringLiteral("SELECT incident_type FROM incidents WHERE incident_id = 1;");
    // The basic case: capitals become small letters and the blank becomes an underscore, so the
    // label "Specific Issue" is found as the code specific_issue.
    QTest::newRow("label") << incidentType << readIncidentType << QStringLiteral("Specific Issue")
                           << QStringLiteral("specific_issue");
    // Several separators in a row must become one underscore: the blank, slash and blank in "other
    // / review required" together give other_review_required.
    QTest::newRow("label with punctuation") << incidentType << readIncidentType
                                            << QStringLiteral("other / review required")
                                            << QStringLiteral("other_review_required");
    // A value that matches no known code stays exactly as entered, capitals and blank included.
    // Changing it to custom_kind would produce a code that the vocabulary does not contain and
    // lose the original wording.
    QTest::newRow("unknown code kept") << incidentType << readIncidentType << QStringLiteral("Custom Kind")
                                       << QStringLiteral("Custom Kind");
    QTest::newRow("canonical code kept") << incidentType << readIncidentType << QStringLiteral("security")
                                         << QStringLiteral("security");
    // Blanks at both ends are removed before the comparison. Without that, " Draft " would give a
    // code with underscores around it and match nothing.
    QTest::newRow("case status blanks") << QStringLiteral("UPDATE incidents SET case_status = ?1 WHERE incident_id = 1;")
                                        << QStringLiteral("SELECT case_status FROM incidents WHERE incident_id = 1;")
                                        << QStringLiteral(" Draft ") << QStringLiteral("draft");
    QTest::newRow("empty case status kept")
        << QStringLiteral("UPDATE incidents SET case_status = ?1 WHERE incident_id = 1;")
        << QStringLiteral("SELECT case_status FROM incidents WHERE incident_id = 1;") << QString(QLatin1String(""))
        << QString(QLatin1String(""));
    // A hyphen counts as a separator like a blank does, so "Reporting-Party" becomes
    // reporting_party.
    QTest::newRow("person role hyphen")
        << QStringLiteral("UPDATE case_persons SET person_role = ?1 WHERE case_person_id = 1;")
        << QStringLiteral("SELECT person_role FROM case_persons WHERE case_person_id = 1;")
        << QStringLiteral("Reporting-Party") << QStringLiteral("reporting_party");
    QTest::newRow("exam priority") << QStringLiteral("UPDATE case_persons SET exam_priority = ?1 WHERE case_person_id = 1;")
                                   << QStringLiteral("SELECT exam_priority FROM case_persons WHERE case_person_id = 1;")
                                   << QStringLiteral("URGENT") << QStringLiteral("urgent");
    QTest::newRow("issue action verb") << QStringLiteral("UPDATE incident_issues SET action_verb = ?1 WHERE issue_id = 1;")
                                       << QStringLiteral("SELECT action_verb FROM incident_issues WHERE issue_id = 1;")
                                       << QStringLiteral("Stole") << QStringLiteral("stole");
    QTest::newRow("question type") << QStringLiteral("INSERT INTO questions_v2 (question_set_id, sequence_no, question_text, "
                                                     "question_type) VALUES (1, 1, 'Q?', ?1);")
                                   << QStringLiteral("SELECT question_type FROM questions_v2;") << QStringLiteral("RELEVANT")
                                   << QStringLiteral("relevant");
    // This and the next rows insert their row first because the base rows contain no suitability
    // review, consent, template or question. The table is otherwise empty, so the read statement
    // needs no WHERE.
    QTest::newRow("suitability factor")
        << QStringLiteral("INSERT INTO suitability_reviews (incident_id, case_person_id, final_suitability_status, "
                          "orientation_status) VALUES (1, 1, 'suitable', ?1);")
        << QStringLiteral("SELECT orientation_status FROM suitability_reviews;") << QStringLiteral("Not OK")
        << QStringLiteral("not_ok");
    QTest::newRow("consent type") << QStringLiteral("INSERT INTO consents (incident_id, case_person_id, consent_type) "
                                                    "VALUES (1, 1, ?1);")
                                  << QStringLiteral("SELECT consent_type FROM consents;") << QStringLiteral("Privacy Notice")
                                  << QStringLiteral("privacy_notice");
    QTest::newRow("exam status") << QStringLiteral("UPDATE kestrilon_exams SET exam_status = ?1 WHERE exam_id = 1;")
                                 << QStringLiteral("SELECT exam_status FROM kestrilon_exams WHERE exam_id = 1;")
                                 << QStringLiteral("In Progress") << QStringLiteral("in_progress");
    QTest::newRow("issue template verb")
        << QStringLiteral("INSERT INTO issue_templates (template_name, issue_type, default_action_verb) VALUES ('T', 'theft', ?1);")
        << QStringLiteral("SELECT default_action_verb FROM issue_templates;") << QStringLiteral("Took")
        << QStringLiteral("took");
    // Both columns of the template are checked in one value: the issue type is stored as 'Theft'
    // by the statement itself and the question type comes from ?1, giving "theft/comparison" when
    // both were normalised.
    QTest::newRow("question template type")
        << QStringLiteral("INSERT INTO question_templates (template_name, issue_type, question_type, template_text) "
                          "VALUES ('T', 'Theft', ?1, 'Did you?');")
        << QStringLiteral("SELECT issue_type || '/' || question_type FROM question_templates;")
        << QStringLiteral("Comparison") << QStringLiteral("theft/comparison");
    // A finding's recorded result is evidence: it is not rewritten.
    QTest::newRow("finding result kept")
        << QStringLiteral("INSERT INTO findings (exam_id, final_result) VALUES (1, ?1);")
        << QStringLiteral("SELECT final_result FROM findings;") << QStringLiteral("Inconclusive")
        << QStringLiteral("Inconclusive");
}

// Stops before script 020, adds the base rows and the old value, then applies the script and reads
// the result. The row must be stored before the script runs, since the rewriting is done once by
// the script and not by a trigger that later writes would pass through.
void tst_WorkflowSchema::vocabularyNormalisesStoredCodes()
{
    QFETCH(QString, store);
    QFETCH(QString, read);
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyMigrationsThrough(QStringLiteral("019_online_help_settings.sql")), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QString::fromUtf8(kBaseRows)), qPrintable(db.lastError()));
    // rows() is used here for its bound value, not for a result. It returns a list and no success
    // flag, so the error text is what tells whether the statement worked.
    db.rows(store, {stored});
    QVERIFY2(db.lastError().isEmpty(), qPrintable(db.lastError()));
    // Taken after the old value was stored and before the script. Rewriting a code is not an edit
    // by a user, so it must not make incidents look recently changed.
    const QString updatedAt = db.scalar(QStringLiteral("SELECT group_concat(updated_at) FROM incidents;"));

    QVERIFY2(db.applyMigration(QStringLiteral("020_controlled_vocabulary.sql")), qPrintable(db.lastError()));
    QCOMPARE(db.scalar(read), expected);
    QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(updated_at) FROM incidents;")), updatedAt);
}

// Script 025 introduces revisions. A finding saved before it has none, so the script gives it
// revision one and writes a matching entry to the history, with the analysis result known at that
// time but without inventing who saved it.
void tst_WorkflowSchema::existingFindingsBecomeRevisionOne()
{
    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyMigrationsThrough(QStringLiteral("024_exam_identity.sql")), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QString::fromUtf8(kBaseRows)), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QStringLiteral(
                 "INSERT INTO exam_analytics (exam_id, analytics_json) VALUES (1, '{\"summary\":1}');"
                 "INSERT INTO findings (finding_id, exam_id, final_result, finalized_by) VALUES (5, 1, 'inconclusive', 'Ada');")),
             qPrintable(db.lastError()));

    QVERIFY2(db.applyMigration(QStringLiteral("025_finding_history.sql")), qPrintable(db.lastError()));
    QCOMPARE(db.rows(QStringLiteral("SELECT finding_id, revision, saved_by_display_name FROM findings;")),
             QList<QStringList>({{QStringLiteral("5"), QStringLiteral("1"), QString(QLatin1String(""))}}));
    // The history row repeats the finding, takes the incident from the exam and the JSON text from
    // exam_analytics. "Ada" stays in finalized_by, where it was recorded; it is not used as the
    // saving author.
    QCOMPARE(db.rows(QStringLiteral("SELECT finding_id, revision, exam_id, incident_id, final_result, finalized_by, "
                                    "saved_by_account_uuid, person_uuid, machine_analytics_json FROM finding_versions;")),
             QList<QStringList>({{QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                                  QStringLiteral("inconclusive"), QStringLiteral("Ada"), QString(QLatin1String("")),
                                  QString(QLatin1String("")), QStringLiteral("{\"summary\":1}")}}));
    // The seeding itself leaves one audit row, and its action is seed_revision, unlike the
    // append_revision that a normal save records. This keeps a preserved finding apart from one
    // that was written under the new rules.
    QCOMPARE(db.rows(QStringLiteral("SELECT entity_name, entity_id, action_type, performed_by, note FROM audit_log;")),
             QList<QStringList>({{QStringLiteral("finding_versions"), QStringLiteral("5"), QStringLiteral("seed_revision"),
                                  QString(QLatin1String("")),
                                  QStringLiteral("Existing finding preserved as revision one; author not inferred.")}}));

    // The seeded finding goes on from revision one; a stale revision is refused.
    QVERIFY(!db.exec(QStringLiteral("UPDATE findings SET final_result = 'x', revision = 1 WHERE finding_id = 5;")));
    // The finding is at revision 1, and the refused update set it to 1 again. A save must state
    // exactly the current revision plus one, so a writer with an old state cannot overwrite a
    // newer one.
    QCOMPARE(db.lastError(), QStringLiteral("Finding context or revision is invalid"));
    // The WHERE names the revision the writer has seen and the SET raises it by one. Were the
    // revision no longer 1, the statement would change no row and still report success, which is
    // why the history is read afterwards.
    QVERIFY2(db.exec(QStringLiteral("UPDATE findings SET final_result = 'poor_data_quality', revision = revision + 1 "
                                    "WHERE finding_id = 5 AND revision = 1;")),
             qPrintable(db.lastError()));
    QCOMPARE(db.scalar(QStringLiteral("SELECT group_concat(revision || ':' || final_result, ' ') FROM finding_versions;")),
             QStringLiteral("1:inconclusive 2:poor_data_quality"));
}

// The fixture writes just to findings and report_snapshots; the rows compared here were added by
// the triggers. The test reads what they recorded for a finding on a bound exam (1) and for one on
// an exam without a binding (2).
void tst_WorkflowSchema::officeFixtureRecordsHistory()
{
    MigrationScriptDatabase db(officeCopy());
    // The identifier is random for each run of the tests, so the expected rows below are built
    // with the value read from this database.
    const QString eve = db.scalar(QStringLiteral("SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id = 2;"));
    QVERIFY(kHex32.match(eve).hasMatch());

    // Finding 1 was inserted and then updated, so it has two entries, and the first keeps the old
    // result. Both name the author, the linked person and the assigned examiner. Exam 2 has no
    // identity binding and finding 2 no author, so these fields are empty and the person revision
    // is 0. COALESCE turns the missing user into text that can be compared.
    QCOMPARE(db.rows(QStringLiteral(
                 "SELECT finding_id, revision, exam_id, incident_id, final_result, COALESCE(saved_by_user_id, ''), "
                 "saved_by_account_uuid, saved_by_display_name, person_uuid, person_revision, examiner_account_uuid, "
                 "examiner_display_name, machine_analytics_json, reviewed_analytics_json "
                 "FROM finding_versions ORDER BY finding_id, revision;")),
             QList<QStringList>({
                 {"1", "1", "1", "1", "inconclusive", "2", eve, "Eve Examiner", kPersonUuid, "1", eve, "Eve Examiner",
                  "{\"layer\":\"machine\"}", ""},
                 {"1", "2", "1", "1", "poor_data_quality", "2", eve, "Eve Examiner", kPersonUuid, "1", eve,
                  "Eve Examiner", "{\"layer\":\"machine\"}", ""},
                 {"2", "1", "2", "1", "inconclusive", "", "", "", "", "0", "", "", "", ""},
             }));
    // Finding 1 gets two rows per revision, one for its author and one for the examiner assigned
    // to the exam; here both are user 2 with profile revision 1. Finding 2 has no author and its
    // exam no pinned profile, so it has no rows.
    QCOMPARE(db.rows(QStringLiteral("SELECT finding_id, finding_revision, attribution_role, account_uuid, profile_revision "
                                    "FROM finding_examiner_profiles ORDER BY 1, 2, 3;")),
             QList<QStringList>({
                 {"1", "1", "assigned_examiner", eve, "1"},
                 {"1", "1", "author", eve, "1"},
                 {"1", "2", "assigned_examiner", eve, "1"},
                 {"1", "2", "author", eve, "1"},
             }));
    // Reports 1 and 2 name a finding and get an attribution to the revision they were made from, 2
    // and 1. Report 3 has no finding and does not appear.
    QCOMPARE(db.rows(QStringLiteral("SELECT report_snapshot_id, finding_id, finding_revision FROM report_finding_versions "
                                    "ORDER BY 1;")),
             QList<QStringList>({{"1", "1", "2"}, {"2", "2", "1"}}));
    // In the rows for findings new_value holds the revision number and performed_by the user's
    // identifier as text, not the name. The three rows are the two saves of finding 1 and the one
    // of finding 2, in that order.
    QCOMPARE(db.rows(QStringLiteral("SELECT entity_name, entity_id, action_type, new_value, performed_by, note "
                                    "FROM audit_log ORDER BY audit_id;")),
             QList<QStringList>({
                 {"finding_versions", "1", "append_revision", "1", "2",
                  "Immutable finding revision saved; no recording modified."},
                 {"finding_versions", "1", "append_revision", "2", "2",
                  "Immutable finding revision saved; no recording modified."},
                 {"finding_versions", "2", "append_revision", "1", "",
                  "Immutable finding revision saved; no recording modified."},
             }));
}

// Each row holds an optional preparation, the statement that must fail and the exact message of
// the guard that must stop it. The rows differ from an acceptable statement in as few points as
// possible, so the message can be traced to one rule; guardedWritesStillAccepted_data has the
// acceptable counterparts for many of them.
void tst_WorkflowSchema::triggerAborts_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("message");

    const QString none;
    // Takes the texts in the order preparation, statement, message. The message is plain C text,
    // while the statements are strings because most of them are assembled with arg().
    const auto row = [](const char *name, const QString &setup, const QString &statement, const char *message) {
        QTest::newRow(name) << setup << statement << QString::fromUtf8(message);
    };
    // A chain of arg() calls fills the lowest remaining number each time, so the calls must follow
    // the order of the markers: revision, manager, manager account, saver, saver account. The two
    // accounts are separate so that a row can combine one user with the account of another.
    const QString companyRow = QStringLiteral(
        "INSERT INTO office_company_versions (revision, company_name, timezone, interface_language, manager_user_id, "
        "manager_account_uuid, saved_by_user_id, saved_by_account_uuid) VALUES (%1, 'Office', 'UTC', 'en', %2, %3, %4, %5);");
    const QString personRow = QStringLiteral(
        "INSERT INTO office_person_versions (person_uuid, revision, protected_profile, saved_by_user_id, "
        "saved_by_account_uuid) VALUES ('%1', %2, x'01', %3, %4);");
    const QString linkRow = QStringLiteral(
        "INSERT INTO office_person_case_links (case_person_id, incident_id, person_uuid, person_revision, "
        "linked_by_user_id, linked_by_account_uuid) VALUES (%1, %2, '%3', %4, %5, %6);");
    // This template goes up to %10. arg() reads up to two digits after the percent sign, so %10 is
    // marker ten and not marker one followed by a zero. The name in %8 stands in quotes within the
    // template and is passed without them.
    const QString bindRow = QStringLiteral(
        "INSERT INTO office_exam_identities (exam_id, incident_id, case_person_id, person_uuid, person_revision, "
        "examiner_user_id, examiner_account_uuid, examiner_display_name, saved_by_user_id, saved_by_account_uuid) "
        "VALUES (%1, %2, %3, '%4', %5, %6, %7, '%8', %9, %10);");
    // The user in %3 has no quotes, so a number or the word NULL can be filled in. The name in %4
    // has them and can be left empty for a finding without an author.
    const QString findingRow = QStringLiteral(
        "INSERT INTO findings (exam_id, final_result, revision, saved_by_user_id, saved_by_display_name) "
        "VALUES (%1, 'inconclusive', %2, %3, '%4');");
    // The exam and finding markers are unquoted too, so NULL can be passed for a report without
    // them. The version is fixed, as none of the rows is about it.
    const QString reportRow = QStringLiteral(
        "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, report_status, "
        "snapshot_html) VALUES (%1, %2, %3, %4, 9, 'draft', '<html/>');");
    const QString profileRow = QStringLiteral(
        "INSERT INTO office_examiner_profiles (account_uuid, revision, protected_profile, saved_by_user_id, "
        "saved_by_account_uuid) VALUES (%1, %2, x'01', %3, %4);");
    const QString pinRow = QStringLiteral(
        "INSERT INTO office_examiner_exam_profiles (exam_id, account_uuid, profile_revision) VALUES (%1, %2, %3);");
    const QString receiptRow = QStringLiteral(
        "INSERT INTO analysis_summary_receipts (run_uuid, exam_id, layer, analytics_status, physiological_summary, "
        "data_quality_summary, procedural_quality_summary, machine_interpretation, confidence_level, limitations_text, "
        "governance_snapshot, analytics_json) VALUES ('%1', 1, 'machine', '', '', '', '', '', '', '', '', '{}');");
    // In SQLite printf('%.*c', 64, 'b') repeats the letter 64 times, which gives a text of the
    // length of a SHA-256 digest in hex. The percent sign in it is followed by a dot and not a
    // digit, so arg() leaves it alone.
    const QString runRow = QStringLiteral(
        "INSERT INTO analysis_run_snapshots (run_uuid, exam_id, layer, contract, output_json, output_sha256, decoded_inputs, "
        "decoded_inputs_sha256) VALUES ('%1', %2, '%3', 'native-atomic-analysis-output-1', '{}', printf('%.*c', 64, 'b'), "
        "x'0102030405', printf('%.*c', 64, 'c'));");
    const QString bindingRow = QStringLiteral(
        "INSERT INTO report_analysis_bindings (report_snapshot_id, contract, binding_json, html_sha256) "
        "VALUES (%1, 'native-pinned-analysis-report-1', '{}', printf('%.*c', 64, 'd'));");
    const QString p = kPersonUuid;

    // 021: durable identity
    row("authority update", none, QStringLiteral("UPDATE workflow_identity_authority SET authority_uuid = lower(hex(randomblob(16)));"),
        "Workflow identity authority is immutable");
    // SQLite triggers fire per affected row, so a guard against UPDATE or DELETE does nothing on
    // an empty table. The cases of this kind work because the fixture has put at least one row
    // into each table concerned.
    row("authority delete", none, QStringLiteral("DELETE FROM workflow_identity_authority;"),
        "Workflow identity authority is retained");
    row("account identity update", none,
        QStringLiteral("UPDATE workflow_account_identities SET account_uuid = lower(hex(randomblob(16))) WHERE workflow_user_id = 2;"),
        "Workflow account identity is immutable");
    row("account identity delete", none, QStringLiteral("DELETE FROM workflow_account_identities WHERE workflow_user_id = 5;"),
        "Workflow account identity is retained");
    // Histories and bindings store the user number next to the account identifier. If the number
    // could change, they would point to a user that no longer exists or, later, to a different
    // one.
    row("user id change", none, QStringLiteral("UPDATE workflow_users SET workflow_user_id = 50 WHERE workflow_user_id = 5;"),
        "Workflow user identifier cannot be changed");

    // 022: office company
    row("company skips a revision", none, companyRow.arg(3).arg(1).arg(acct(1)).arg(1).arg(acct(1)),
        "Company revision or administrator binding is invalid");
    // User 2 exists and is active but is an examiner. The manager must be an administrator, even
    // when the person who saves the revision is one.
    row("company manager not admin", none, companyRow.arg(2).arg(2).arg(acct(2)).arg(1).arg(acct(1)),
        "Company revision or administrator binding is invalid");
    // User 1 is combined with the account identifier of user 2. Both exist, but they do not belong
    // together, and the guard must compare the pair and not each part by itself.
    row("company saver account mismatch", none, companyRow.arg(2).arg(1).arg(acct(1)).arg(1).arg(acct(2)),
        "Company revision or administrator binding is invalid");
    // The role row still exists after the preparation and is merely switched off. The guard must
    // look at the active flag of the role too, or a former administrator could go on saving.
    row("company admin lost role", QStringLiteral("UPDATE workflow_user_roles SET active_flag = 0 WHERE workflow_user_id = 1;"),
        companyRow.arg(2).arg(1).arg(acct(1)).arg(1).arg(acct(1)), "Company revision or administrator binding is invalid");
    // The revision is an INTEGER PRIMARY KEY, and for NULL in such a column SQLite would choose
    // the next number itself. The guard refuses the row, so the writer has to state which revision
    // is being written.
    row("company without revision", none, companyRow.arg(QStringLiteral("NULL")).arg(1).arg(acct(1)).arg(1).arg(acct(1)),
        "Company revision or administrator binding is invalid");
    row("company update", none, QStringLiteral("UPDATE office_company_versions SET company_name = 'Renamed';"),
        "Company revisions cannot be overwritten");
    row("company delete", none, QStringLiteral("DELETE FROM office_company_versions;"),
        "Company revisions cannot be deleted through ordinary editing");

    // 023: person master
    row("person skips a revision", none, personRow.arg(p).arg(3).arg(2).arg(acct(2)), "Person revision or saving account is invalid");
    // These rows go through the conditions for a saving account one at a time: the role (3 is a
    // reviewer), the active flag (4), a stored password (5) and the match of user and account. The
    // revision 2 is the correct next one in each, so it cannot be the cause.
    row("person saved by reviewer", none, personRow.arg(p).arg(2).arg(3).arg(acct(3)),
        "Person revision or saving account is invalid");
    row("person saved by inactive user", none, personRow.arg(p).arg(2).arg(4).arg(acct(4)),
        "Person revision or saving account is invalid");
    row("person saved without password", none, personRow.arg(p).arg(2).arg(5).arg(acct(5)),
        "Person revision or saving account is invalid");
    row("person saver account mismatch", none, personRow.arg(p).arg(2).arg(2).arg(acct(1)),
        "Person revision or saving account is invalid");
    row("person update", none, QStringLiteral("UPDATE office_person_versions SET protected_profile = x'00';"),
        "Person revisions cannot be overwritten");
    row("person delete", none, QStringLiteral("DELETE FROM office_person_versions;"), "Person revisions cannot be deleted");
    // Participant 3 belongs to incident 2, and the row claims incident 1. The link stores both
    // values, so the guard must check them against the participant.
    row("link participant of another incident", none, linkRow.arg(3).arg(1).arg(p).arg(1).arg(1).arg(acct(1)),
        "Person case link or linking account is invalid");
    // The person has just revision 1. A link names a fixed revision, and a missing one would leave
    // the case without the profile it refers to.
    row("link to a missing revision", none, linkRow.arg(2).arg(1).arg(p).arg(2).arg(1).arg(acct(1)),
        "Person case link or linking account is invalid");
    row("link by reviewer", none, linkRow.arg(2).arg(1).arg(p).arg(1).arg(3).arg(acct(3)),
        "Person case link or linking account is invalid");
    // The link already has revision 1, so this update would change nothing. It is refused all the
    // same: the table accepts no UPDATE, whether or not a value differs.
    row("link update", none, QStringLiteral("UPDATE office_person_case_links SET person_revision = 1;"),
        "Person case links cannot be overwritten");
    row("link delete", none, QStringLiteral("DELETE FROM office_person_case_links;"), "Person case links cannot be deleted");

    // 024: exam identity
    const auto bind = [&](int exam, int incident, int person, int revision, int examiner, const QString &name, int saver) {
        // Puts the ten values in the order of the template's markers. The examiner and the saver
        // are each given as a number and used twice, for the number and for the matching account,
        // so a wrong pair cannot arise here by accident.
        return bindRow.arg(exam).arg(incident).arg(person).arg(p).arg(revision).arg(examiner).arg(acct(examiner)).arg(name)
            .arg(saver).arg(acct(saver));
    };
    // Exam 2 really has participant 2, but that participant is not linked to an office person, so
    // there is no identity the exam could be bound to.
    row("bind unlinked participant", none, bind(2, 1, 2, 1, 2, QStringLiteral("Eve Examiner"), 1), "Exam identity binding is invalid");
    row("bind twice", none, bind(1, 1, 1, 1, 2, QStringLiteral("Eve Examiner"), 1), "Exam identity binding is invalid");
    // Exam 5 has the same incident and linked participant as the exams that can be bound, but it
    // is in progress and has a legacy session. A binding has to be made before an exam starts.
    row("bind started exam", none, bind(5, 1, 1, 1, 2, QStringLiteral("Eve Examiner"), 1), "Exam identity binding is invalid");
    row("bind other incident", none, bind(6, 2, 1, 1, 2, QStringLiteral("Eve Examiner"), 1), "Exam identity binding is invalid");
    row("bind missing revision", none, bind(6, 1, 1, 2, 2, QStringLiteral("Eve Examiner"), 1), "Exam identity binding is invalid");
    row("bind reviewer as examiner", none, bind(6, 1, 1, 1, 3, QStringLiteral("Rex Reviewer"), 1),
        "Exam identity binding is invalid");
    // The name is stored with the binding and must equal the account's display name at that
    // moment. "Eve" is refused although the number and account are right.
    row("bind examiner under another name", none, bind(6, 1, 1, 1, 2, QStringLiteral("Eve"), 1),
        "Exam identity binding is invalid");
    row("bind inactive examiner", none, bind(6, 1, 1, 1, 4, QStringLiteral("Ian Inactive"), 1),
        "Exam identity binding is invalid");
    // User 6 is an active examiner but neither the assigned examiner nor an administrator. The
    // fixture contains both permitted forms: exam 1 was bound by administrator 1 and exam 4 by
    // examiner 2 for themselves.
    row("bind saved by another examiner", none, bind(6, 1, 1, 1, 2, QStringLiteral("Eve Examiner"), 6),
        "Exam identity binding is invalid");
    row("binding update", none, QStringLiteral("UPDATE office_exam_identities SET examiner_display_name = 'X';"),
        "Exam identity bindings cannot be overwritten");
    row("binding delete", none, QStringLiteral("DELETE FROM office_exam_identities WHERE exam_id = 4;"),
        "Exam identity bindings cannot be deleted");
    row("bound exam participant", none, QStringLiteral("UPDATE kestrilon_exams SET case_person_id = 2 WHERE exam_id = 1;"),
        "Bound exam identity cannot be changed");
    row("bound exam incident", none, QStringLiteral("UPDATE kestrilon_exams SET incident_id = 2 WHERE exam_id = 4;"),
        "Bound exam identity cannot be changed");
    // Clearing a value needs a case of its own. In SQL a plain <> with NULL gives NULL and not
    // true, so a guard written that way would let this update through.
    row("bound exam participant cleared", none, QStringLiteral("UPDATE kestrilon_exams SET case_person_id = NULL WHERE exam_id = 4;"),
        "Bound exam identity cannot be changed");
    row("bound exam id", none, QStringLiteral("UPDATE kestrilon_exams SET exam_id = 50 WHERE exam_id = 4;"),
        "Bound exam identifier cannot be changed");
    // For INSERT OR REPLACE SQLite removes the old row without firing its DELETE triggers, unless
    // recursive triggers are switched on. The guard against deletion would not notice it, so a
    // guard on the insertion has to.
    row("bound exam replaced", none,
        QStringLiteral("INSERT OR REPLACE INTO kestrilon_exams (exam_id, incident_id, case_person_id, exam_status) "
                       "VALUES (4, 1, 1, 'draft');"),
        "Bound examination cannot be replaced");
    // Exam 4 is bound but has no finding, so the refusal comes from the binding. The case of exam
    // 2 further down is the reverse: no binding, but a finding history.
    row("bound exam deleted", none, QStringLiteral("DELETE FROM kestrilon_exams WHERE exam_id = 4;"),
        "Bound examination cannot be deleted");

    // 025: finding history
    row("new finding at revision two", none, findingRow.arg(2).arg(2).arg(QStringLiteral("NULL")).arg(QString()),
        "New finding requires revision one");
    // Finding 2 exists, so the replacement would drop it and start again at revision one with a
    // different content. Revision 1 is valid for a new finding, so the check on the revision alone
    // would not stop this.
    row("finding replaced", none,
        QStringLiteral("INSERT OR REPLACE INTO findings (finding_id, exam_id, revision) VALUES (2, 2, 1);"),
        "Finding cannot be replaced");
    // Exam 4 is bound to an examiner, and there a finding must name its author. On the unbound
    // exam 2 the fixture stores a finding without one, so the requirement comes from the binding.
    row("bound exam finding without author", none, findingRow.arg(4).arg(1).arg(QStringLiteral("NULL")).arg(QString()),
        "Authenticated finding author required");
    // These rows use the unbound exam 2, where an author may be left out. Once one is named, the
    // name, the active flag, the password and a role are checked as they are for a bound exam.
    row("finding author under another name", none, findingRow.arg(2).arg(1).arg(2).arg(QStringLiteral("Someone Else")),
        "Authenticated finding author required");
    row("finding author inactive", none, findingRow.arg(2).arg(1).arg(4).arg(QStringLiteral("Ian Inactive")),
        "Authenticated finding author required");
    row("finding author without password", none, findingRow.arg(2).arg(1).arg(5).arg(QStringLiteral("Nia Nopass")),
        "Authenticated finding author required");
    // The reviewer's only role is removed first. With it the same user may write a finding, as the
    // accepted case "reviewer writes a finding" shows.
    row("finding author without role", QStringLiteral("DELETE FROM workflow_user_roles WHERE workflow_user_id = 3;"),
        findingRow.arg(2).arg(1).arg(3).arg(QStringLiteral("Rex Reviewer")), "Authenticated finding author required");
    // Foreign keys are off in this test, so SQLite itself would accept exam 99. The trigger has to
    // find out that the exam does not exist.
    row("finding exam missing", none, findingRow.arg(99).arg(1).arg(QStringLiteral("NULL")).arg(QString()),
        "Finding exam unavailable");
    // The first two cases enclose the permitted step: from revision 1 neither 3 nor an unchanged 1
    // is accepted, just 2. The next two raise the revision correctly and fail because the exam or
    // the finding's own number changes.
    row("finding update skips a revision", none,
        QStringLiteral("UPDATE findings SET revision = revision + 2 WHERE finding_id = 2;"), "Finding context or revision is invalid");
    row("finding update keeps the revision", none,
        QStringLiteral("UPDATE findings SET final_result = 'x' WHERE finding_id = 2;"), "Finding context or revision is invalid");
    row("finding moved to another exam", none,
        QStringLiteral("UPDATE findings SET exam_id = 3, revision = revision + 1 WHERE finding_id = 2;"),
        "Finding context or revision is invalid");
    row("finding id changed", none,
        QStringLiteral("UPDATE findings SET finding_id = 20, revision = revision + 1 WHERE finding_id = 2;"),
        "Finding context or revision is invalid");
    // Finding 1 had an author when it was stored. Each further revision needs one as well, so a
    // later save cannot remove the attribution on a bound exam.
    row("bound finding update without author", none,
        QStringLiteral("UPDATE findings SET revision = revision + 1, saved_by_user_id = NULL WHERE finding_id = 1;"),
        "Authenticated finding author required");
    // An exam with a finding cannot be deleted, so the preparation gives it another number: exam
    // 30 becomes 31 and finding 30 still points to 30. This is possible because foreign keys are
    // off and exam 30 has no identity binding. The update raises the revision correctly, so the
    // missing exam is the reason for the refusal.
    row("finding update of deleted exam", QStringLiteral("PRAGMA foreign_keys = OFF; "
                                                         "INSERT INTO kestrilon_exams (exam_id, exam_status) VALUES (30, 'draft');"
                                                         "INSERT INTO findings (finding_id, exam_id, revision) VALUES (30, 30, 1);"
                                                         "UPDATE kestrilon_exams SET exam_id = 31 WHERE exam_id = 30;"),
        QStringLiteral("UPDATE findings SET revision = revision + 1 WHERE finding_id = 30;"), "Finding exam unavailable");
    row("finding delete", none, QStringLiteral("DELETE FROM findings WHERE finding_id = 2;"), "Finding is retained");
    row("finding version update", none, QStringLiteral("UPDATE finding_versions SET final_result = 'x';"),
        "Finding versions are immutable");
    row("finding version delete", none, QStringLiteral("DELETE FROM finding_versions WHERE finding_id = 2;"),
        "Finding versions are retained");
    // The history is meant to be filled by the triggers on findings. Finding 1 is at revision 2,
    // so an entry for revision 5 that is inserted by hand has no saved finding behind it.
    row("finding version forged", none,
        QStringLiteral("INSERT INTO finding_versions (finding_id, revision, exam_id) VALUES (1, 5, 1);"),
        "Finding version does not match the saved finding");
    // Finding 1 was updated to revision 2 in the fixture, and the report names 1. A report
    // prepared from an older state must be loaded again before it can be saved.
    row("report on stale finding revision", none, reportRow.arg(1).arg(1).arg(1).arg(1),
        "Report finding revision or context changed; reload");
    // A revision without a finding has nothing it could refer to. For a report without a finding
    // the fixture uses 0, which is also the column's default.
    row("report revision without finding", none, reportRow.arg(1).arg(QStringLiteral("NULL")).arg(QStringLiteral("NULL")).arg(2),
        "Report finding revision or context changed; reload");
    row("report exam of another incident", none, reportRow.arg(2).arg(1).arg(QStringLiteral("NULL")).arg(0),
        "Report finding revision or context changed; reload");
    // Finding 1 belongs to exam 1, and the report names exam 2 of the same incident. Incident,
    // exam and finding must fit together, and not just the first two.
    row("report finding of another exam", none, reportRow.arg(1).arg(2).arg(1).arg(2),
        "Report finding revision or context changed; reload");
    row("report finding without exam", none, reportRow.arg(1).arg(QStringLiteral("NULL")).arg(1).arg(2),
        "Report finding revision or context changed; reload");
    // Report 2 is still a draft, yet its status cannot be changed. What makes it fixed is the
    // preserved attribution to a finding, not the status "finalized".
    row("attributed report update", none, QStringLiteral("UPDATE report_snapshots SET report_status = 'finalized' "
                                                         "WHERE report_snapshot_id = 2;"),
        "Report with preserved finding attribution is immutable");
    row("attributed report delete", none, QStringLiteral("DELETE FROM report_snapshots WHERE report_snapshot_id = 2;"),
        "Report with preserved finding attribution is retained");
    row("report attribution update", none, QStringLiteral("UPDATE report_finding_versions SET finding_revision = 1;"),
        "Report finding attributions are immutable");
    row("report attribution delete", none, QStringLiteral("DELETE FROM report_finding_versions;"),
        "Report finding attributions are retained");
    row("report attribution forged", none,
        QStringLiteral("INSERT INTO report_finding_versions (report_snapshot_id, finding_id, finding_revision) VALUES (3, 1, 2);"),
        "Report finding attribution does not match the report");
    // Exam 2 is not bound, so the guards of script 024 do not concern it. It is kept because
    // finding 2 and its history refer to it.
    row("exam with finding history deleted", none, QStringLiteral("DELETE FROM kestrilon_exams WHERE exam_id = 2;"),
        "Examination with finding history is retained");

    // 026: examiner profiles
    row("profile skips a revision", none, profileRow.arg(acct(2)).arg(3).arg(2).arg(acct(2)),
        "Examiner profile revision or saving account is invalid");
    row("profile of a reviewer", none, profileRow.arg(acct(3)).arg(1).arg(1).arg(acct(1)),
        "Examiner profile revision or saving account is invalid");
    row("profile of an inactive examiner", none, profileRow.arg(acct(4)).arg(1).arg(1).arg(acct(1)),
        "Examiner profile revision or saving account is invalid");
    // Examiner 6 has revision 1, so 2 is the correct next number, and user 2 is an active
    // examiner. They may still save just their own profile; the fixture's profile of user 6 was
    // saved by the administrator.
    row("profile saved for another examiner", none, profileRow.arg(acct(6)).arg(2).arg(2).arg(acct(2)),
        "Examiner profile revision or saving account is invalid");
    row("profile saved by a reviewer", none, profileRow.arg(acct(2)).arg(2).arg(3).arg(acct(3)),
        "Examiner profile revision or saving account is invalid");
    row("profile update", none, QStringLiteral("UPDATE office_examiner_profiles SET protected_profile = x'00';"),
        "Examiner profile revisions cannot be overwritten");
    row("profile delete", none, QStringLiteral("DELETE FROM office_examiner_profiles;"),
        "Examiner profile revisions cannot be deleted");
    row("pin twice", none, pinRow.arg(1).arg(acct(2)).arg(1), "Examiner profile pin is invalid");
    // Account 6 has a profile with revision 1, but exam 4 is bound to examiner 2. Only the profile
    // of the assigned examiner can be pinned to an exam.
    row("pin another account", none, pinRow.arg(4).arg(acct(6)).arg(1), "Examiner profile pin is invalid");
    row("pin missing revision", none, pinRow.arg(4).arg(acct(2)).arg(7), "Examiner profile pin is invalid");
    row("pin unbound exam", none, pinRow.arg(6).arg(acct(2)).arg(1), "Examiner profile pin is invalid");
    // Exam 4 could be pinned as the fixture leaves it. The preparation starts it, and from then on
    // the profile can no longer be chosen.
    row("pin started exam", QStringLiteral("UPDATE kestrilon_exams SET exam_status = 'in_progress' WHERE exam_id = 4;"),
        pinRow.arg(4).arg(acct(2)).arg(1), "Examiner profile pin is invalid");
    // Here the exam stays prepared but already has a finding. That finding was stored without a
    // profile for the assigned examiner, so a pin added later would not fit its history. The
    // fixture pins exam 1 before it inserts finding 1 for the same reason.
    row("pin after a finding", findingRow.arg(4).arg(1).arg(2).arg(QStringLiteral("Eve Examiner")),
        pinRow.arg(4).arg(acct(2)).arg(1), "Examiner profile pin is invalid");
    row("pin update", none, QStringLiteral("UPDATE office_examiner_exam_profiles SET profile_revision = 1;"),
        "Examiner profile pins cannot be overwritten");
    row("pin delete", none, QStringLiteral("DELETE FROM office_examiner_exam_profiles;"), "Examiner profile pins cannot be deleted");
    // Finding 1 has no revision 9, so the row refers to nothing that was saved. As with the
    // history, these rows are written by triggers and must match what they describe.
    row("finding attribution forged", none,
        QStringLiteral("INSERT INTO finding_examiner_profiles (finding_id, finding_revision, attribution_role, account_uuid, "
                       "profile_revision) VALUES (1, 9, 'author', %1, 1);").arg(acct(2)),
        "Finding examiner attribution is invalid");
    row("finding attribution update", none, QStringLiteral("UPDATE finding_examiner_profiles SET profile_revision = 1;"),
        "Finding examiner attributions are immutable");
    row("finding attribution delete", none, QStringLiteral("DELETE FROM finding_examiner_profiles;"),
        "Finding examiner attributions are retained");

    // 027, 028: analysis receipts and runs
    row("receipt twice", none, receiptRow.arg(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")),
        "Analysis summary receipt already exists");
    row("receipt update", none, QStringLiteral("UPDATE analysis_summary_receipts SET analytics_json = '{\"x\":1}';"),
        "Analysis summary receipt is immutable");
    row("receipt delete", none, QStringLiteral("DELETE FROM analysis_summary_receipts;"), "Analysis summary receipt is retained");
    // A run can be archived only with the receipt that has the same identifier, exam and layer.
    // The receipt used here belongs to exam 1 and the layer "reviewed": this row gets the layer
    // wrong, the next one the exam, and the one after that has no receipt at all.
    row("run of another layer", none, runRow.arg(QStringLiteral("bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee")).arg(1).arg(QStringLiteral("machine")),
        "Analysis run receipt context mismatch");
    row("run of another exam", none, runRow.arg(QStringLiteral("bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee")).arg(2).arg(QStringLiteral("reviewed")),
        "Analysis run receipt context mismatch");
    row("run without receipt", none, runRow.arg(QStringLiteral("cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee")).arg(1).arg(QStringLiteral("machine")),
        "Analysis run receipt context mismatch");
    // This run matches its receipt in each field, but the fixture has already archived it. The
    // refusal must carry the guard's own message and not the one of the primary key.
    row("run twice", none, runRow.arg(QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")).arg(1).arg(QStringLiteral("machine")),
        "Analysis run already exists");
    row("run update", none, QStringLiteral("UPDATE analysis_run_snapshots SET output_json = '{\"x\":1}';"), "Analysis run is immutable");
    row("run delete", none, QStringLiteral("DELETE FROM analysis_run_snapshots;"), "Analysis run is retained");

    // 029: pinned reports
    row("binding twice", none, bindingRow.arg(1), "Report analysis binding already exists");
    // Report 3 exists but has no finding, and report 40 in the next row does not exist. Both lack
    // the attribution that a binding requires, so they end with the same message.
    row("binding without finding attribution", none, bindingRow.arg(3), "Pinned report requires preserved finding attribution");
    row("binding of a missing report", none, bindingRow.arg(40), "Pinned report requires preserved finding attribution");
    row("binding update", none, QStringLiteral("UPDATE report_analysis_bindings SET binding_json = '{\"x\":1}';"),
        "Report analysis binding is immutable");
    row("binding delete", none, QStringLiteral("DELETE FROM report_analysis_bindings;"), "Report analysis binding is retained");
    // Report 1 has a preserved finding attribution and an analysis binding, so it falls under two
    // rules. The expected text is the one for pinned reports; report 2 above, which has just the
    // attribution, gets the other.
    row("pinned report update", none, QStringLiteral("UPDATE report_snapshots SET snapshot_html = '<html>changed</html>' "
                                                     "WHERE report_snapshot_id = 1;"),
        "Pinned report is immutable");
    row("pinned report delete", none, QStringLiteral("DELETE FROM report_snapshots WHERE report_snapshot_id = 1;"),
        "Pinned report is retained");
}

// Runs one refused statement on a copy of the office database and checks three things: the
// message, that a trigger was the cause, and that nothing was changed by it.
void tst_WorkflowSchema::triggerAborts()
{
    QFETCH(QString, setup);
    QFETCH(QString, statement);
    QFETCH(QString, message);

    MigrationScriptDatabase db(officeCopy());
    QVERIFY(db.isOpen());
    // The repositories' own connections leave foreign keys off: the triggers alone guard these rows.
    QVERIFY(db.exec(QStringLiteral("PRAGMA foreign_keys = OFF;")));
    // The preparation runs after foreign keys are switched off, so it can create states that they
    // would not allow. It must succeed itself, or the statement would be tested against the wrong
    // situation.
    if (!setup.isEmpty())
        QVERIFY2(db.exec(setup), qPrintable(db.lastError()));
    // Taken after the preparation, so the comparison at the end covers just the effect of the
    // refused statement.
    const QString before = db.contentFingerprint();

    QVERIFY2(!db.exec(statement), "the statement was accepted");
    // The message and the error code are read before the fingerprint is taken again, because the
    // queries for it would replace the connection's last error.
    QCOMPARE(db.lastError(), message);
    // The extended code tells a message raised by a trigger from a failed UNIQUE, CHECK or NOT
    // NULL rule. A statement that is stopped by a table rule before its guard speaks would not
    // pass.
    QCOMPARE(sqlite3_extended_errcode(db.handle()), SQLITE_CONSTRAINT_TRIGGER);
    QCOMPARE(db.contentFingerprint(), before);
}

// The counterpart to the refusals: ordinary work that the guards must not block. Each row has a
// statement, a query that shows its effect and the value the query must return, since an UPDATE
// that matches no row would also count as successful.
void tst_WorkflowSchema::guardedWritesStillAccepted_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("expected");

    // Starting a bound exam sets its session and status. The binding fixes just the exam's number,
    // incident and participant, so these columns remain free.
    QTest::newRow("classic session linked to a bound exam")
        << QStringLiteral("UPDATE kestrilon_exams SET legacy_session_id = 9, exam_status = 'in_progress', "
                          "updated_at = CURRENT_TIMESTAMP WHERE exam_id = 1;")
        << QStringLiteral("SELECT legacy_session_id || '/' || exam_status FROM kestrilon_exams WHERE exam_id = 1;")
        << QStringLiteral("9/in_progress");
    // A program that saves a whole form writes incident and participant even if they are
    // unchanged. The guard must therefore compare the old and new values and not react to the mere
    // mention of the columns.
    QTest::newRow("bound exam saved with the same identity")
        << QStringLiteral("UPDATE kestrilon_exams SET incident_id = 1, case_person_id = 1, notes = 'kept' WHERE exam_id = 1;")
        << QStringLiteral("SELECT notes FROM kestrilon_exams WHERE exam_id = 1;") << QStringLiteral("kept");
    QTest::newRow("unbound exam changes participant")
        << QStringLiteral("UPDATE kestrilon_exams SET case_person_id = 1 WHERE exam_id = 2;")
        << QStringLiteral("SELECT case_person_id FROM kestrilon_exams WHERE exam_id = 2;") << QStringLiteral("1");
    QTest::newRow("unattributed finding on an unbound exam")
        << QStringLiteral("UPDATE findings SET final_result = 'procedural_limitation', revision = revision + 1 WHERE finding_id = 2;")
        << QStringLiteral("SELECT group_concat(revision || ':' || final_result, ' ') FROM finding_versions WHERE finding_id = 2;")
        << QStringLiteral("1:inconclusive 2:procedural_limitation");
    // The query compares the recorded account with the one looked up for user 3 and returns 1 if
    // they are equal. The trigger has to find the account by itself, as the statement gives just
    // the user's number and name.
    QTest::newRow("reviewer writes a finding")
        << QStringLiteral("INSERT INTO findings (finding_id, exam_id, revision, saved_by_user_id, saved_by_display_name) "
                          "VALUES (7, 2, 1, 3, 'Rex Reviewer');")
        << QStringLiteral("SELECT saved_by_account_uuid = %1 FROM finding_versions WHERE finding_id = 7;").arg(acct(3))
        << QStringLiteral("1");
    // Exam 1 is pinned to the profile of examiner 2, and the author is examiner 6, who has a
    // profile too. Each role must point to its own account: the CASE selects the right one, so
    // "author:1:1" means role, account matches, profile revision 1. The inner ORDER BY fixes the
    // order of the joined text.
    QTest::newRow("finding on pinned exam attributes both profiles")
        << QStringLiteral("INSERT INTO findings (finding_id, exam_id, revision, saved_by_user_id, saved_by_display_name) "
                          "VALUES (8, 1, 1, 6, 'Ona Other');")
        << QStringLiteral("SELECT group_concat(attribution_role || ':' || (account_uuid = CASE attribution_role "
                          "WHEN 'author' THEN %1 ELSE %2 END) || ':' || profile_revision, ' ') "
                          "FROM (SELECT * FROM finding_examiner_profiles WHERE finding_id = 8 ORDER BY attribution_role);")
               .arg(acct(6), acct(2))
        << QStringLiteral("assigned_examiner:1:1 author:1:1");
    // The administrator may write a finding but has no examiner profile. The row for the author is
    // then left out, and the missing profile does not prevent the finding.
    QTest::newRow("finding by an author without a profile")
        << QStringLiteral("INSERT INTO findings (finding_id, exam_id, revision, saved_by_user_id, saved_by_display_name) "
                          "VALUES (9, 1, 1, 1, 'Ada Admin');")
        << QStringLiteral("SELECT group_concat(attribution_role) FROM finding_examiner_profiles WHERE finding_id = 9;")
        << QStringLiteral("assigned_examiner");
    // The statement stores just the report. The row that is read was added by a trigger and must
    // name revision 2, the current one of finding 1.
    QTest::newRow("report on the current finding revision")
        << QStringLiteral("INSERT INTO report_snapshots (report_snapshot_id, incident_id, exam_id, finding_id, finding_revision, "
                          "report_version, snapshot_html) VALUES (10, 1, 1, 1, 2, 4, '<html/>');")
        << QStringLiteral("SELECT finding_id || '/' || finding_revision FROM report_finding_versions WHERE report_snapshot_id = 10;")
        << QStringLiteral("1/2");
    QTest::newRow("report without a finding stays editable")
        << QStringLiteral("UPDATE report_snapshots SET report_status = 'finalized' WHERE report_snapshot_id = 3;")
        << QStringLiteral("SELECT report_status FROM report_snapshots WHERE report_snapshot_id = 3;")
        << QStringLiteral("finalized");
    // Report 2 has a finding attribution and can therefore be pinned, although it can no longer be
    // edited: the binding is a new row in another table. Together with the one from the fixture
    // this gives 2.
    QTest::newRow("attributed report pinned")
        << QStringLiteral("INSERT INTO report_analysis_bindings (report_snapshot_id, contract, binding_json, html_sha256) "
                          "VALUES (2, 'native-pinned-analysis-report-1', '{}', printf('%.*c', 64, 'e'));")
        << QStringLiteral("SELECT COUNT(*) FROM report_analysis_bindings;") << QStringLiteral("2");
    // Uses exam 6, a draft with the legacy session 0 and a linked participant, which shows that a
    // session number of 0 does not count as a started exam. %2 occurs twice and both places
    // receive the account, since arg() replaces each occurrence of a marker.
    QTest::newRow("examiner binds themselves")
        << QStringLiteral("INSERT INTO office_exam_identities (exam_id, incident_id, case_person_id, person_uuid, person_revision, "
                          "examiner_user_id, examiner_account_uuid, examiner_display_name, saved_by_user_id, saved_by_account_uuid) "
                          "VALUES (6, 1, 1, '%1', 1, 2, %2, 'Eve Examiner', 2, %2);")
               .arg(kPersonUuid, acct(2))
        << QStringLiteral("SELECT examiner_user_id FROM office_exam_identities WHERE exam_id = 6;") << QStringLiteral("2");
    QTest::newRow("profile pinned to a prepared exam")
        << QStringLiteral("INSERT INTO office_examiner_exam_profiles (exam_id, account_uuid, profile_revision) VALUES (4, %1, 1);")
               .arg(acct(2))
        << QStringLiteral("SELECT profile_revision FROM office_examiner_exam_profiles WHERE exam_id = 4;") << QStringLiteral("1");
    // The examiner saves revision 2 of their own profile, which is the allowed form next to saving
    // by an administrator. As %1 stands for the owner and the saver, both are the same account
    // here.
    QTest::newRow("examiner saves own profile")
        << QStringLiteral("INSERT INTO office_examiner_profiles (account_uuid, revision, protected_profile, saved_by_user_id, "
                          "saved_by_account_uuid) VALUES (%1, 2, x'02', 2, %1);")
               .arg(acct(2))
        << QStringLiteral("SELECT MAX(revision) FROM office_examiner_profiles WHERE account_uuid = %1;").arg(acct(2))
        << QStringLiteral("2");
    QTest::newRow("next company revision")
        << QStringLiteral("INSERT INTO office_company_versions (revision, company_name, timezone, interface_language, "
                          "manager_user_id, manager_account_uuid, saved_by_user_id, saved_by_account_uuid) "
                          "VALUES (2, 'Renamed Office', 'UTC', 'fr', 1, %1, 1, %1);")
               .arg(acct(1))
        << QStringLiteral("SELECT company_name FROM office_company_versions ORDER BY revision DESC LIMIT 1;")
        << QStringLiteral("Renamed Office");
    QTest::newRow("next person revision")
        << QStringLiteral("INSERT INTO office_person_versions (person_uuid, revision, protected_profile, saved_by_user_id, "
                          "saved_by_account_uuid) VALUES ('%1', 2, x'03', 1, %2);")
               .arg(kPersonUuid, acct(1))
        << QStringLiteral("SELECT MAX(revision) FROM office_person_versions;") << QStringLiteral("2");
    QTest::newRow("new user gets an identity")
        << QStringLiteral("INSERT INTO workflow_users (display_name, login_name) VALUES ('New', 'new');")
        << QStringLiteral("SELECT length(account_uuid) FROM workflow_account_identities WHERE workflow_user_id = "
                          "(SELECT workflow_user_id FROM workflow_users WHERE login_name = 'new');")
        << QStringLiteral("32");
    // User 5 may be renamed and switched off although an identity exists for them. The guard on
    // users concerns the number; the account identifier stays the same when the name changes.
    QTest::newRow("user renamed and deactivated")
        << QStringLiteral("UPDATE workflow_users SET display_name = 'Nia N', active_flag = 0 WHERE workflow_user_id = 5;")
        << QStringLiteral("SELECT display_name || '/' || active_flag FROM workflow_users WHERE workflow_user_id = 5;")
        << QStringLiteral("Nia N/0");
}

// Foreign keys stay as the helper class sets them, unlike in triggerAborts. The final check looks
// through all tables for references without a target, in case a trigger has written one.
void tst_WorkflowSchema::guardedWritesStillAccepted()
{
    QFETCH(QString, statement);
    QFETCH(QString, check);
    QFETCH(QString, expected);

    MigrationScriptDatabase db(officeCopy());
    QVERIFY2(db.exec(statement), qPrintable(db.lastError()));
    QCOMPARE(db.scalar(check), expected);
    QVERIFY(db.rows(QStringLiteral("PRAGMA foreign_key_check;")).isEmpty());
}

// Each row has a statement and the start of the error it must cause; an empty text means that the
// statement must be accepted. Rows in pairs on both sides of a limit fix its exact value. The
// statements satisfy the triggers, so that the table's own rule is what decides.
void tst_WorkflowSchema::constraints_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("failure");

    const QString ok;
    const QString check = QStringLiteral("CHECK constraint failed");
    const QString unique = QStringLiteral("UNIQUE constraint failed");
    const QString notNull = QStringLiteral("NOT NULL constraint failed");
    const QString foreignKey = QStringLiteral("FOREIGN KEY constraint failed");
    // Takes the case number and the status, the two values under test. The title, type and summary
    // are valid, so a refusal comes from one of these two.
    const QString incident = QStringLiteral(
        "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary, case_status) "
        "VALUES ('%1', 'Title', 'theft', 'Summary', '%2');");

    QTest::newRow("incident without case number") << incident.arg(QString(), QStringLiteral("draft")) << check;
    QTest::newRow("incident case number of 51") << incident.arg(QString(51, QLatin1Char('n')), QStringLiteral("draft")) << check;
    // An empty status is accepted, whereas an empty case number is not. The vocabulary test relies
    // on this too, where an empty status is stored and kept.
    QTest::newRow("incident with empty status") << incident.arg(QStringLiteral("C-9"), QString()) << ok;
    QTest::newRow("incident status of 31") << incident.arg(QStringLiteral("C-9"), QString(31, QLatin1Char('s'))) << check;
    QTest::newRow("participant of a missing incident")
        << QStringLiteral("INSERT INTO case_persons (incident_id, first_name, last_name, person_role) VALUES (99, 'A', 'B', 'c');")
        << foreignKey;
    QTest::newRow("participant flag of 2")
        << QStringLiteral("INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
                          "VALUES (1, 'A', 'B', 'c', 2);")
        << check;
    // This row and the next one fix the limit: 2000 characters are accepted and 2001 are not.
    // Questions are tested the same way further down with 300 and 301.
    QTest::newRow("fact of 2000") << QStringLiteral("INSERT INTO incident_facts (incident_id, fact_type, fact_text) "
                                                    "VALUES (1, 't', printf('%.*c', 2000, 'f'));")
                                  << ok;
    QTest::newRow("fact of 2001") << QStringLiteral("INSERT INTO incident_facts (incident_id, fact_type, fact_text) "
                                                    "VALUES (1, 't', printf('%.*c', 2001, 'f'));")
                                  << check;
    QTest::newRow("issue status closed")
        << QStringLiteral("INSERT INTO incident_issues (incident_id, issue_title, issue_type, issue_statement, action_verb, "
                          "status_code) VALUES (1, 'T', 'theft', 'S', 'took', 'closed');")
        << check;
    QTest::newRow("question set version 0")
        << QStringLiteral("INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no) "
                          "VALUES (1, 1, 1, 'S', 0);")
        << check;
    QTest::newRow("question set version taken")
        << QStringLiteral("INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no) "
                          "VALUES (1, 1, 1, 'S', 1);")
        << unique;
    QTest::newRow("question set status")
        << QStringLiteral("INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no, "
                          "operator_status) VALUES (1, 1, 1, 'S', 2, 'final');")
        << check;
    QTest::newRow("question number taken")
        << QStringLiteral("INSERT INTO questions_v2 (question_set_id, sequence_no, question_text) VALUES (1, 1, 'Q?');") << unique;
    QTest::newRow("question of 300")
        << QStringLiteral("INSERT INTO questions_v2 (question_set_id, sequence_no, question_text) "
                          "VALUES (1, 2, printf('%.*c', 300, 'q'));")
        << ok;
    QTest::newRow("question of 301")
        << QStringLiteral("INSERT INTO questions_v2 (question_set_id, sequence_no, question_text) "
                          "VALUES (1, 2, printf('%.*c', 301, 'q'));")
        << check;
    // The first statement is accepted and the second fails. The test runs both within a
    // transaction, so the first review is removed again by the rollback.
    QTest::newRow("second set review")
        << QStringLiteral("INSERT INTO question_set_pretest_reviews_v2 (question_set_id) VALUES (1);"
                          "INSERT INTO question_set_pretest_reviews_v2 (question_set_id) VALUES (1);")
        << unique;
    QTest::newRow("set review status")
        << QStringLiteral("INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) VALUES (1, 'done');")
        << check;
    QTest::newRow("question reviewed twice")
        << QStringLiteral("INSERT INTO question_pretest_reviews_v2 (question_set_id, question_id, review_status) "
                          "VALUES (1, 1, 'understood'), (1, 1, 'clarified');")
        << unique;
    QTest::newRow("empty suitability verdict")
        << QStringLiteral("INSERT INTO suitability_reviews (incident_id, case_person_id, final_suitability_status) "
                          "VALUES (1, 1, '');")
        << check;
    QTest::newRow("empty consent type")
        << QStringLiteral("INSERT INTO consents (incident_id, case_person_id, consent_type) VALUES (1, 1, '');") << check;
    QTest::newRow("empty attachment type")
        << QStringLiteral("INSERT INTO incident_attachments (incident_id, file_name, storage_reference, attachment_type) "
                          "VALUES (1, 'a.pdf', '/x/a.pdf', '');")
        << check;
    // The statement leaves the type out, so the column's default is used. It must itself satisfy
    // the rule that the row before tests with an empty type.
    QTest::newRow("attachment default type")
        << QStringLiteral("INSERT INTO incident_attachments (incident_id, file_name, storage_reference) VALUES (1, 'a', 'b');")
        << ok;
    QTest::newRow("audit note of 1001")
        << QStringLiteral("INSERT INTO audit_log (entity_name, entity_id, action_type, note) "
                          "VALUES ('incidents', 1, 'update', printf('%.*c', 1001, 'n'));")
        << check;
    QTest::newRow("audit without action")
        << QStringLiteral("INSERT INTO audit_log (entity_name, entity_id, action_type) VALUES ('incidents', 1, '');") << check;
    QTest::newRow("override without reason")
        << QStringLiteral("INSERT INTO workflow_overrides (incident_id, entity_name, entity_id, override_type, override_reason) "
                          "VALUES (1, 'findings', 1, 'x', '');")
        << check;
    // The level "Warn" is refused because the comparison respects capitals. Code that reads the
    // level can therefore rely on the small-letter form.
    QTest::newRow("policy level in capitals")
        << QStringLiteral("INSERT INTO workflow_policy_rules (policy_code, policy_name, policy_scope, enforcement_level) "
                          "VALUES ('p', 'P', 'global', 'Warn');")
        << check;
    QTest::newRow("policy code taken")
        << QStringLiteral("INSERT INTO workflow_policy_rules (policy_code, policy_name, policy_scope) "
                          "VALUES ('legal_review_blocks_workflow_launch', 'P', 'global');")
        << unique;
    // Copies the code of a seeded rule and does not write one out, so the row stays valid when the
    // seeded codes change.
    QTest::newRow("escalation code taken")
        << QStringLiteral("INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key) "
                          "SELECT rule_code, 'Copy', metric_key FROM reviewed_change_escalation_rules LIMIT 1;")
        << unique;
    QTest::newRow("vocabulary code taken")
        << QStringLiteral("INSERT INTO workflow_lookup_values (category_key, value_code, display_label) "
                          "VALUES ('exam_status', 'draft', 'Again');")
        << unique;
    QTest::newRow("source metadata taken")
        << QStringLiteral("INSERT INTO workflow_source_metadata (incident_id, entity_name, entity_id, source_type) "
                          "VALUES (1, 'question_sets_v2', 1, 'template'), (1, 'question_sets_v2', 1, 'fallback');")
        << unique;
    QTest::newRow("autosave checkpoint taken")
        << QStringLiteral("INSERT INTO workflow_autosaves (incident_id, entity_name, entity_id, autosave_text) "
                          "VALUES (1, 'incidents', 1, 'a'), (1, 'incidents', 1, 'b');")
        << unique;
    // UNION ALL delivers the same step twice for the plan just created, where UNION would merge
    // the equal rows into one and nothing would collide. The plan's number is taken from the table
    // because SQLite assigned it.
    QTest::newRow("step number taken")
        << QStringLiteral("INSERT INTO exam_plans (incident_id, case_person_id, issue_id, question_set_id, plan_summary) "
                          "VALUES (1, 1, 1, 1, 'Plan');"
                          "INSERT INTO exam_plan_steps (exam_plan_id, sequence_no, step_type, step_title, instruction_text) "
                          "SELECT MAX(exam_plan_id), 1, 't', 'T', 'I' FROM exam_plans UNION ALL "
                          "SELECT MAX(exam_plan_id), 1, 't', 'T', 'I' FROM exam_plans;")
        << unique;
    QTest::newRow("second machine issue row")
        << QStringLiteral("INSERT INTO issue_analytics (exam_id, issue_id) VALUES (1, 1), (1, 1);") << unique;
    // Machine results have one row per exam and issue, as the row before shows. For the reviewed
    // results the index on the same columns is not unique, so two rows are accepted.
    QTest::newRow("second reviewed issue row")
        << QStringLiteral("INSERT INTO reviewed_issue_analytics (exam_id, issue_id) VALUES (1, 1), (1, 1);") << ok;
    // One row is enough to collide here, because the fixture already stored the analysis of exam
    // 1. The reviewed table below is empty, so that case inserts two rows itself.
    QTest::newRow("second exam summary")
        << QStringLiteral("INSERT INTO exam_analytics (exam_id) VALUES (1);") << unique;
    QTest::newRow("second reviewed exam summary")
        << QStringLiteral("INSERT INTO reviewed_exam_analytics (exam_id) VALUES (2), (2);") << unique;
    // The column has a default, but a default applies just when the column is left out. An
    // explicit NULL meets the NOT NULL rule. The event is created first so that the reference to
    // it is valid.
    QTest::newRow("reviewed score not a number")
        << QStringLiteral("INSERT INTO exam_question_events (event_id, exam_id) VALUES (50, 1);"
                          "INSERT INTO reviewed_question_analytics (exam_id, event_id, consistency_score) VALUES (1, 50, NULL);")
        << notNull;
    QTest::newRow("analysis row for a missing event")
        << QStringLiteral("INSERT INTO question_signal_features (exam_id, event_id, feature_json) VALUES (1, 77, '{}');")
        << foreignKey;
    QTest::newRow("review for a missing repeat group")
        << QStringLiteral("INSERT INTO repeat_group_reviews (exam_id, repeat_group_id) VALUES (1, 77);") << foreignKey;
    QTest::newRow("second event review")
        << QStringLiteral("INSERT INTO exam_question_events (event_id, exam_id) VALUES (51, 1);"
                          "INSERT INTO analytics_event_reviews (exam_id, event_id) VALUES (1, 51), (1, 51);")
        << unique;
    QTest::newRow("role granted twice")
        << QStringLiteral("INSERT INTO workflow_user_roles (workflow_user_id, role_code) VALUES (2, 'examiner');") << unique;
    QTest::newRow("empty role code")
        << QStringLiteral("INSERT INTO workflow_user_roles (workflow_user_id, role_code) VALUES (2, '');") << check;
    // Revision 2 and the administrator's account are correct, so the trigger has no objection and
    // the language is what fails. With an invalid account the error would carry the trigger's
    // message and not match the expected start.
    QTest::newRow("company language")
        << QStringLiteral("INSERT INTO office_company_versions (revision, company_name, timezone, interface_language, "
                          "manager_user_id, manager_account_uuid, saved_by_user_id, saved_by_account_uuid) "
                          "VALUES (2, 'Office', 'UTC', 'de', 1, %1, 1, %1);")
               .arg(acct(1))
        << check;
    // Three blanks are not empty, so a rule that compares with '' alone would accept them. The
    // name must contain something besides blanks.
    QTest::newRow("company name of blanks")
        << QStringLiteral("INSERT INTO office_company_versions (revision, company_name, timezone, interface_language, "
                          "manager_user_id, manager_account_uuid, saved_by_user_id, saved_by_account_uuid) "
                          "VALUES (2, '   ', 'UTC', 'en', 1, %1, 1, %1);")
               .arg(acct(1))
        << check;
    QTest::newRow("receipt run id in braces")
        << QStringLiteral("INSERT INTO analysis_summary_receipts (run_uuid, exam_id, layer, analytics_status, physiological_summary, "
                          "data_quality_summary, procedural_quality_summary, machine_interpretation, confidence_level, "
                          "limitations_text, governance_snapshot, analytics_json) "
                          "VALUES ('{cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee}', 1, 'machine', '', '', '', '', '', '', '', '', '');")
        << check;
    QTest::newRow("receipt layer")
        << QStringLiteral("INSERT INTO analysis_summary_receipts (run_uuid, exam_id, layer, analytics_status, physiological_summary, "
                          "data_quality_summary, procedural_quality_summary, machine_interpretation, confidence_level, "
                          "limitations_text, governance_snapshot, analytics_json) "
                          "VALUES ('cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee', 1, 'draft', '', '', '', '', '', '', '', '', '');")
        << check;
    // The fixture stores an input of five bytes and this one has four, so the pair fixes the
    // minimum length. The identifier belongs to an existing receipt of the layer "reviewed" that
    // has no run yet, so the guard on the context lets the row pass.
    QTest::newRow("run inputs of 4 bytes")
        << QStringLiteral("INSERT INTO analysis_run_snapshots (run_uuid, exam_id, layer, contract, output_json, output_sha256, "
                          "decoded_inputs, decoded_inputs_sha256) VALUES ('bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee', 1, 'reviewed', "
                          "'native-atomic-analysis-output-1', '{}', printf('%.*c', 64, 'b'), x'01020304', printf('%.*c', 64, 'c'));")
        << check;
    QTest::newRow("run contract")
        << QStringLiteral("INSERT INTO analysis_run_snapshots (run_uuid, exam_id, layer, contract, output_json, output_sha256, "
                          "decoded_inputs, decoded_inputs_sha256) VALUES ('bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee', 1, 'reviewed', "
                          "'other-contract', '{}', printf('%.*c', 64, 'b'), x'0102030405', printf('%.*c', 64, 'c'));")
        << check;
    // Report 2 has a finding attribution and no binding yet, so the guards of script 029 are
    // satisfied. In both rows the table's own rule decides: here on the contract, in the next one
    // on the length of the digest, 63 instead of 64.
    QTest::newRow("binding contract")
        << QStringLiteral("INSERT INTO report_analysis_bindings (report_snapshot_id, contract, binding_json, html_sha256) "
                          "VALUES (2, 'other-contract', '{}', printf('%.*c', 64, 'e'));")
        << check;
    QTest::newRow("binding digest of 63")
        << QStringLiteral("INSERT INTO report_analysis_bindings (report_snapshot_id, contract, binding_json, html_sha256) "
                          "VALUES (2, 'native-pinned-analysis-report-1', '{}', printf('%.*c', 63, 'e'));")
        << check;
}

// Runs the statement inside a transaction on a copy of the office database and compares the error
// with the expected kind of constraint. Foreign keys are on here, unlike in triggerAborts.
void tst_WorkflowSchema::constraints()
{
    QFETCH(QString, statement);
    QFETCH(QString, failure);

    MigrationScriptDatabase db(officeCopy());
    // SQLite ignores foreign keys unless the connection switches them on. Without this check the
    // rows that expect a foreign key error would fail with a message that hides the real cause.
    QCOMPARE(db.scalar(QStringLiteral("PRAGMA foreign_keys;")), QStringLiteral("1"));
    const QString before = db.contentFingerprint();
    // Several rows consist of more than one statement. If the last fails, the earlier ones have
    // already taken effect, and the transaction allows the whole row to be undone. A failed
    // constraint undoes its own statement and leaves the transaction open, so the rollback below
    // still has something to end.
    QVERIFY(db.exec(QStringLiteral("BEGIN;")));
    const bool accepted = db.exec(statement);
    // Kept at once, because the commands that follow on the same connection replace the last
    // error.
    const QString error = db.lastError();
    if (failure.isEmpty()) {
        QVERIFY2(accepted, qPrintable(error));
        // The commit is part of the check for accepted rows: a foreign key that is checked with a
        // delay would report its error just here.
        QVERIFY(db.exec(QStringLiteral("COMMIT;")));
    } else {
        QVERIFY2(!accepted, "the statement was accepted");
        // Compares the beginning because SQLite adds the details after it, such as the table and
        // column or the text of the rule. Those may change without the kind of constraint
        // changing.
        QVERIFY2(error.startsWith(failure), qPrintable(error));
        QVERIFY(db.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(db.contentFingerprint(), before);
    }
}

// Each row gives two login names that are stored one after the other and says whether both may
// exist. The rows where both are kept mark the limits of the rule: letter case is ignored, but
// nothing else is.
void tst_WorkflowSchema::loginNamesUniqueWithoutLetterCase_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("bothKept");

    QTest::newRow("same name") << QStringLiteral("kim") << QStringLiteral("kim") << false;
    QTest::newRow("capitalised") << QStringLiteral("Kim") << QStringLiteral("kim") << false;
    QTest::newRow("upper case") << QStringLiteral("kim.lee") << QStringLiteral("KIM.LEE") << false;
    QTest::newRow("mixed case") << QStringLiteral("KiM") << QStringLiteral("kIm") << false;
    QTest::newRow("another name") << QStringLiteral("kim") << QStringLiteral("kim2") << true;
    // Blanks are not trimmed by the index, so "kim" and "kim " are two names. Code that wants to
    // treat them as one has to trim before it stores or looks up a name.
    QTest::newRow("trailing blank") << QStringLiteral("kim") << QStringLiteral("kim ") << true;
    // Sign-in folds ASCII letters only, so other letters stay distinct here too.
    QTest::newRow("non-ASCII letter case") << QStringLiteral("z\u00f6e") << QStringLiteral("Z\u00d6E") << true;
}

void tst_WorkflowSchema::loginNamesUniqueWithoutLetterCase()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, bothKept);

    MigrationScriptDatabase db(newDatabasePath());
    QVERIFY2(db.applyAllMigrations(), qPrintable(db.lastError()));
    // Bound values are used because the names are test data with letters outside ASCII; they reach
    // SQLite without passing through SQL text.
    const QString insert = QStringLiteral("INSERT INTO workflow_users (display_name, login_name, password_hash) VALUES (?1, ?2, 'h');");
    db.rows(insert, {QStringLiteral("First"), first});
    QVERIFY2(db.lastError().isEmpty(), qPrintable(db.lastError()));
    db.rows(insert, {QStringLiteral("Second"), second});
    if (bothKept) {
        QVERIFY2(db.lastError().isEmpty(), qPrintable(db.lastError()));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM workflow_users;")), QStringLiteral("2"));
    } else {
        // The index is built on an expression and not on a plain column, so SQLite names the index
        // in the message where it would otherwise name table and column. Code that recognises this
        // error depends on the index name, so a renamed index shows up here.
        QCOMPARE(db.lastError(), QStringLiteral("UNIQUE constraint failed: index 'ux_workflow_users_login_name'"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM workflow_users;")), QStringLiteral("1"));
        // The identity is added by a trigger on the user table. When the second user is refused,
        // no identity may be left behind for it.
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM workflow_account_identities;")), QStringLiteral("1"));
        // A rename into another account's name is refused the same way.
        db.rows(QStringLiteral("INSERT INTO workflow_users (display_name, login_name) VALUES ('Third', 'third');"));
        // The index also covers changes of an existing name. The third user is stored under a free
        // name first, so it is the rename that collides.
        db.rows(QStringLiteral("UPDATE workflow_users SET login_name = ?1 WHERE login_name = 'third';"), {second});
        QCOMPARE(db.lastError(), QStringLiteral("UNIQUE constraint failed: index 'ux_workflow_users_login_name'"));
    }
    // The sign-in lookup finds at most one account.
    const QList<QStringList> matches = db.rows(
        QStringLiteral("SELECT workflow_user_id FROM workflow_users WHERE lower(login_name) = lower(?1);"), {second});
    // The lookup folds both sides with lower(), as the index does. With "Kim" and "kim" it finds
    // the first account, the only one stored; with "kim" and "kim2" it finds the second. Exactly
    // one row is expected in both situations.
    QCOMPARE(matches.size(), 1);
}

// Checks the files as a whole, once with the fixture and once without rows of its own, so that a
// problem can be placed in the scripts or in the data that came later.
void tst_WorkflowSchema::integrityAndForeignKeysAreClean()
{
    MigrationScriptDatabase db(officeCopy());
    QCOMPARE(db.rows(QStringLiteral("PRAGMA integrity_check;")), QList<QStringList>({{QStringLiteral("ok")}}));
    // foreign_key_check lists rows whose reference has no target, whether or not foreign keys were
    // on when they were written. An empty list means there are none.
    QCOMPARE(db.rows(QStringLiteral("PRAGMA foreign_key_check;")), QList<QStringList>());

    MigrationScriptDatabase empty(newDatabasePath());
    QVERIFY2(empty.applyAllMigrations(), qPrintable(empty.lastError()));
    QCOMPARE(empty.rows(QStringLiteral("PRAGMA integrity_check;")), QList<QStringList>({{QStringLiteral("ok")}}));
    QCOMPARE(empty.rows(QStringLiteral("PRAGMA foreign_key_check;")), QList<QStringList>());
    // Every declared reference names a table and key that exist.
    const QStringList tables = tableDefinitions(empty).keys();
    for (const QString &table : tables) {
        const QList<QStringList> references = empty.rows(QStringLiteral("PRAGMA foreign_key_list(\"%1\");").arg(table));
        for (const QStringList &reference : references) {
            QVERIFY2(tables.contains(reference.at(2)), qPrintable(table + QStringLiteral(" -> ") + reference.at(2)));
        }
    }
}

// Uses the sqlite3 shell as a second, independent reader and builder. It inspects a database that
// the program's own helper made, and then runs the scripts by itself into a new file, whose schema
// must be the same.
void tst_WorkflowSchema::sqliteCommandLineAgrees()
{
    // Searches the directories of the PATH. The test fails when the shell is missing and is not
    // skipped, so the tool has to be installed wherever these tests run.
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    QVERIFY2(!cli.isEmpty(), "the sqlite3 command-line shell is needed for this check");

    // Runs the shell with the given text as its input and returns true only when it started, ended
    // normally with code 0 and wrote nothing to its error output. The output is handed back
    // through the pointer, which must not be null.
    const auto runCli = [&](const QStringList &args, const QByteArray &input, QByteArray *output) {
        QProcess process;
        // The -cmd option runs its command before the input is read. The timeout makes the shell
        // wait up to 10000 milliseconds for a lock on the file instead of failing immediately.
        process.start(cli, QStringList{QStringLiteral("-cmd"), QStringLiteral(".timeout 10000")} + args);
        if (!process.waitForStarted(-1))
            return false;
        process.write(input);
        // Tells the shell that no more input will come. Without it the shell would go on waiting
        // for commands and the unlimited wait below would not return.
        process.closeWriteChannel();
        if (!process.waitForFinished(-1))
            return false;
        *output = process.readAllStandardOutput();
        // The shell can print a message without ending with an error code, so text on the error
        // output counts as a failure as well. It is passed on as a warning, because the caller
        // just sees false.
        const QByteArray errors = process.readAllStandardError();
        if (!errors.isEmpty())
            qWarning("%s", errors.constData());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && errors.isEmpty();
    };

    const QString office = officeCopy();
    QByteArray output;
    QVERIFY(runCli({QStringLiteral("-bail"), office}, "PRAGMA integrity_check;\nPRAGMA foreign_key_check;\n", &output));
    // integrity_check prints "ok" when it finds nothing, and foreign_key_check prints one line per
    // violation and nothing otherwise. The single line therefore covers both commands.
    QCOMPARE(output, QByteArray("ok\n"));
    QVERIFY(runCli({QStringLiteral("-bail"), office},
                   "SELECT type, COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' GROUP BY type ORDER BY type;\n",
                   &output));
    // The 83 indexes are the 29 that the hardening script creates and the 54 of the scripts after
    // it. The 68 tables are the 67 workflow tables and schema_migrations. SQLite's own objects,
    // among them sqlite_sequence and the automatic indexes, are left out by their prefix.
    QCOMPARE(output, QByteArray("index|83\ntable|68\ntrigger|64\n"));

    // The shell applies the scripts the same way into a file of its own and ends with the same schema.
    QByteArray program;
    for (const QString &name : kScriptNames) {
        // Rebuilding means dropping tables that others refer to, which deletes their rows and is
        // checked when foreign keys are on. The switch has no effect inside a transaction, so it
        // stands before BEGIN and after COMMIT.
        const bool hardening = name == QLatin1String("002_workflow_schema_hardening.sql");
        if (hardening)
            program += "PRAGMA foreign_keys=OFF;\n";
        // Each script gets a transaction of its own, as it does in the program. The line break
        // before COMMIT keeps the command out of reach of a line comment at the end of a script.
        program += "BEGIN;\n" + MigrationScriptDatabase::scriptText(name) + "\nCOMMIT;\n";
        if (hardening)
            program += "PRAGMA foreign_keys=ON;\n";
    }
    program += "PRAGMA integrity_check;\nPRAGMA foreign_key_check;\n";
    const QString shellBuilt = newDatabasePath();
    QVERIFY(runCli({QStringLiteral("-bail"), shellBuilt}, program, &output));
    QCOMPARE(output, QByteArray("ok\n"));

    // Includes the full SQL text of each object, so differences in a check, a trigger body or a
    // default are found too. The table schema_migrations and its automatic index are left out
    // because the shell runs the scripts without recording them.
    const QString schema = QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master "
                                          "WHERE name NOT IN ('schema_migrations', 'sqlite_autoindex_schema_migrations_1') "
                                          "ORDER BY type, name;");
    MigrationScriptDatabase fromShell(shellBuilt);
    MigrationScriptDatabase fromApi(newDatabasePath());
    QVERIFY2(fromApi.applyAllMigrations(), qPrintable(fromApi.lastError()));
    const QList<QStringList> shellSchema = fromShell.rows(schema);
    // Two empty lists would be equal, so this makes sure that there is something to compare. The
    // workflow tables, indexes and triggers alone are 67 + 83 + 64 = 214 objects.
    QVERIFY(shellSchema.size() > 200);
    QCOMPARE(shellSchema, fromApi.rows(schema));
}

// Creates the main function with a QCoreApplication, so the tests run without a display. The
// include below it is needed because a class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_WorkflowSchema)
#include "tst_WorkflowSchema.moc"

#pragma once

#include "bench/WorkflowBenchDatabase.h"

#include <sqlite3.h>

// Rows the bench office lacks, for comparing the office lists with each incident's own
// workspace (run inside the caller's transaction, after benchIncidentsSql(n >= 60, true)):
// questions and pretest reviews on the newest set (incidents 10-12, incident 12's behind a newer
// empty set), stored rule hits of every kind (a stale active consistency blocker on incident 20, a
// blocker of another kind on 21, a resolved hit on 22), overrides with and without an exam
// (30, 31), finalized and complete findings with report snapshots (40-45), and stored
// analytics on exams 50 and 51.
constexpr const char officeVarietySql[] =
    "INSERT INTO questions_v2 (question_set_id, sequence_no, question_type, question_text, time_anchor_text, "
    "is_scored, is_active) SELECT q.question_set_id, v.sequence_no, v.question_type, v.question_text, '', v.is_scored, 1 "
    "FROM (SELECT 10 AS incident_id, 1 AS sequence_no, 'relevant' AS question_type, "
    "'Did you take the cash box?' AS question_text, 1 AS is_scored "
    "UNION ALL SELECT 10, 2, 'relevant', 'Do you know who did it?', 1 "
    "UNION ALL SELECT 10, 3, 'irrelevant', 'Is today Tuesday?', 0 "
    "UNION ALL SELECT 11, 1, 'relevant', 'Did you take the cash box?', 1 "
    "UNION ALL SELECT 12, 1, 'relevant', 'Unrelated wording', 1) v "
    "JOIN question_sets_v2 q ON q.incident_id = v.incident_id;"
    "INSERT INTO question_pretest_reviews_v2 (question_set_id, question_id, review_status) "
    "SELECT q.question_set_id, q.question_id, 'understood' FROM questions_v2 q JOIN question_sets_v2 s "
    "ON s.question_set_id = q.question_set_id WHERE s.incident_id = 10 AND q.sequence_no = 1;"
    "INSERT INTO question_pretest_reviews_v2 (question_set_id, question_id, review_status, wording_changed_flag, "
    "paraphrase_notes) SELECT q.question_set_id, q.question_id, 'clarified', 1, 'Did you move the box?' "
    "FROM questions_v2 q JOIN question_sets_v2 s ON s.question_set_id = q.question_set_id WHERE s.incident_id = 11;"
    "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no, operator_status, "
    "created_at) SELECT incident_id, case_person_id, issue_id, 'Newer', 2, 'approved', '2999-01-01 00:00:00' "
    "FROM question_sets_v2 WHERE incident_id = 12;"
    "INSERT INTO workflow_rule_hits (incident_id, entity_name, entity_id, rule_name, rule_type, severity, "
    "message_text, is_active) VALUES (20, 'incident_issues', 20, 'issue_action_mismatch', 'consistency_check', "
    "'block', 'Stale.', 1), (21, 'kestrilon_exams', 21, 'launch_check', 'policy_check', 'block', 'Kept.', 1),"
    "(22, 'incident_issues', 22, 'old', 'consistency_check', 'warning', 'Resolved.', 0);"
    "INSERT INTO workflow_overrides (incident_id, exam_id, entity_name, entity_id, override_type, override_reason) "
    "VALUES (30, 30, 'question_sets_v2', 30, 'question_approval_warning', 'Reason'),"
    "(30, NULL, 'question_sets_v2', 30, 'pretest_unlock', 'Reason'),"
    "(31, NULL, 'question_sets_v2', 31, 'pretest_unlock', 'Reason');"
    "UPDATE findings SET revision = revision + 1, finalized_at = '2026-12-01 10:00', limitation_summary = 'L', "
    "recommendation_summary = 'R' WHERE exam_id = 40;"
    "UPDATE findings SET revision = revision + 1, limitation_summary = 'L', recommendation_summary = 'R' WHERE exam_id = 42;"
    "UPDATE findings SET revision = revision + 1, finalized_at = '2026-12-01 10:00' WHERE exam_id = 44;"
    "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html) VALUES "
    "(40, 40, 1, 'draft', '<p>1</p>'), (40, 40, 2, 'finalized', '<p>2</p>'), (44, 44, 1, 'draft', '<p>3</p>'),"
    "(45, NULL, 1, 'draft', '<p>4</p>');"
    "INSERT INTO exam_analytics (exam_id, machine_interpretation, confidence_level) VALUES "
    "(50, 'no_significant_response', 'high'), (51, 'significant_response', 'medium');"
    "INSERT INTO reviewed_exam_analytics (exam_id, machine_interpretation, confidence_level) VALUES "
    "(50, 'significant_response', 'low');";

// Lists longer than a workspace shows: incident 7 gets 5,001 issues, the last one primary, and
// 5,001 more exams, each with a finding.
constexpr const char longListsSql[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
    "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, action_verb, "
    "target_object, status_code) SELECT 7, 'L'||i, 'Issue '||i, 'theft', 'S', 'took', 'box', "
    "CASE WHEN i=5001 THEN 'primary' ELSE 'active' END FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
    "INSERT INTO kestrilon_exams (incident_id, exam_status, created_at) SELECT 7, 'draft', "
    "printf('2026-10-01 %02d:%02d:%02d', i/3600, (i/60)%60, i%60) FROM n;"
    "INSERT INTO findings (exam_id, final_result, limitation_summary, revision, created_at) SELECT exam_id, "
    "'inconclusive', 'L', 1, created_at FROM kestrilon_exams WHERE incident_id = 7 AND exam_status = 'draft';";

// An active jurisdiction rule that asks for legal review, which every governance summary shows.
constexpr const char legalReviewRuleSql[] =
    "INSERT INTO jurisdiction_rules (jurisdiction_code, use_case_type, rule_summary, requires_legal_review) "
    "VALUES ('IL', 'employment', 'Legal review first.', 1);";

// Counts the statements that connections opened while tracing run, while counting is on.
struct StatementCounter
{
    static bool &counting()
    {
        static bool on = false;
        return on;
    }
    static int &count()
    {
        static int n = 0;
        return n;
    }
    static int onStatement(unsigned, void *, void *, void *)
    {
        if (counting())
            ++count();
        return 0;
    }
    static int onConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
        return SQLITE_OK;
    }
    // Connections opened from now until stopTracing() count their statements.
    static void startTracing() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(onConnection)); }
    static void stopTracing() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(onConnection)); }
};

// Report versions past the 500 a report list holds (after benchIncidentsSql(n >= 5, true)):
// incident 2's v1 is finalized in December by Ann and 501 drafts stand above it; incident 4
// holds 501 drafts only.
constexpr const char officeReportsPastTheListSql[] =
    "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html, "
    "finalized_by, finalized_at) VALUES (2, 2, 1, 'finalized', '<p/>', 'Ann', '2026-12-02 10:00:00');"
    "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 502) "
    "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html) "
    "SELECT e, e, i, 'draft', '<p/>' FROM n, (SELECT 2 AS e UNION ALL SELECT 4);";

// The findings of exams 2 and 4 finalized by Ann, ready for their reports.
constexpr const char officeFindingsTwoAndFourFinalizedSql[] =
    "UPDATE findings SET revision = revision + 1, finalized_at = '2026-12-01 10:00:00', finalized_by = 'Ann', "
    "limitation_summary = 'None', recommendation_summary = 'None' WHERE exam_id IN (2, 4);";

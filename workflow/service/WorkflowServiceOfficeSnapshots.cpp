#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/service/GovernanceRules.h"

#include <limits>

namespace {

constexpr int kEveryRow = std::numeric_limits<int>::max() - 1;

const QString kConsistencyCheck = QStringLiteral("consistency_check");

// The per-incident (or per-set) lists of the repositories for a whole range at once: `inner`
// selects the table's rows with `group_key` and their `position` in the repository's own order;
// each group keeps the rows that list would keep. The key is the last column of every row.
bool fetchGrouped(SqliteConnection &connection, const QString &columns, const QString &inner, int fromIncidentId,
                  int limit, const QString &what, SqliteRowSet &rows, QString &error)
{
    RepositoryStatement s(connection, QStringLiteral("SELECT ") + columns + QStringLiteral(", group_key FROM (")
                                          + inner
                                          + QStringLiteral(") WHERE position <= ?2 ORDER BY group_key, position;"));
    s.integer(fromIncidentId).integer(limit);
    return s.fetch(QStringLiteral("Failed to prepare ") + what, QStringLiteral("Failed to read ") + what, kEveryRow,
                   rows, error);
}

int groupKey(const SqliteRow &row)
{
    return row.isEmpty() ? 0 : RepositoryValue::toInt(row.last());
}

// The rows of a grouped read handed to each group's list, read as the repository reads a row.
template <typename Record, typename Reader>
QHash<int, QVector<Record>> byGroup(const SqliteRowSet &rows, Reader readRow)
{
    QHash<int, QVector<Record>> groups;
    for (const SqliteRow &row : rows)
        groups[groupKey(row)].append(readRow(row));
    return groups;
}

// The newest question set of each incident, as a workspace load selects it.
const QString kFirstSets = QStringLiteral(
    "SELECT question_set_id FROM (SELECT question_set_id, row_number() OVER (PARTITION BY incident_id "
    "ORDER BY created_at DESC, question_set_id DESC) AS newest FROM question_sets_v2 WHERE incident_id >= ?1) "
    "WHERE newest = 1");

}

WorkflowResult WorkflowService::loadOfficeSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    snapshots.clear();
    QVector<IncidentRecord> incidents;
    const WorkflowResult listed = listIncidents(incidents);
    if (!listed.ok || incidents.isEmpty())
        return listed;
    // The list holds the newest incidents by id, so its last one bounds every other read.
    const int from = incidents.last().incident_id;

    QString error;
    SqliteRowSet rows;
    if (!fetchGrouped(m_connection,
                      QStringLiteral("case_person_id, incident_id, first_name, last_name, date_of_birth, government_id, "
                                     "phone, email, person_role, relationship_to_incident, access_notes, "
                                     "opportunity_notes, motive_notes, alibi_notes, prior_statement_notes, "
                                     "is_examinee_candidate, suitability_status, exam_priority, exam_status, "
                                     "created_at, updated_at"),
                      QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                                     "ORDER BY case_person_id ASC) AS position FROM case_persons WHERE incident_id >= ?1"),
                      from, CasePersonRepository::listLimit, QStringLiteral("case person list"), rows, error))
        return WorkflowResult::failure(error);
    const auto persons = byGroup<CasePersonRecord>(rows, CasePersonRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("issue_id, incident_id, issue_code, issue_title, issue_type, issue_statement, "
                                     "action_verb, target_object, time_anchor_text, location_anchor_text, status_code"),
                      QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                                     "ORDER BY issue_id ASC) AS position FROM incident_issues WHERE incident_id >= ?1"),
                      from, IncidentIssueRepository::listLimit, QStringLiteral("incident issue list"), rows, error))
        return WorkflowResult::failure(error);
    const auto issues = byGroup<IncidentIssueRecord>(rows, IncidentIssueRepository::readRow);

    if (!fetchGrouped(
            m_connection,
            QStringLiteral("question_set_id, incident_id, case_person_id, issue_id, set_name, exam_type, "
                           "technique_name, language_code, version_no, scope_statement, pretest_summary, "
                           "operator_status, qa_status, created_at, quote(incident_id)||quote(case_person_id)||"
                           "quote(issue_id)||quote(set_name)||quote(exam_type)||quote(technique_name)||"
                           "quote(language_code)||quote(version_no)||quote(scope_statement)||quote(pretest_summary)||"
                           "quote(operator_status)||quote(qa_status)||quote(updated_at)"),
            QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                           "ORDER BY created_at DESC, question_set_id DESC) AS position FROM question_sets_v2 "
                           "WHERE incident_id >= ?1"),
            from, QuestionSetRepository::listLimit, QStringLiteral("question set list"), rows, error))
        return WorkflowResult::failure(error);
    const auto sets = byGroup<QuestionSetRecord>(rows, QuestionSetRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("question_id, question_set_id, sequence_no, question_type, question_text, "
                                     "short_label, operational_definition, time_anchor_text, location_anchor_text, "
                                     "target_issue_code, is_scored, is_active, created_at"),
                      QStringLiteral("SELECT *, question_set_id AS group_key, row_number() OVER (PARTITION BY "
                                     "question_set_id ORDER BY sequence_no ASC, question_id ASC) AS position "
                                     "FROM questions_v2 WHERE question_set_id IN (")
                          + kFirstSets + QLatin1Char(')'),
                      from, QuestionRepository::listLimit, QStringLiteral("question list"), rows, error))
        return WorkflowResult::failure(error);
    const auto questions = byGroup<QuestionRecord>(rows, QuestionRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("question_review_id, question_set_id, question_id, review_status, "
                                     "COALESCE(reviewed_by, ''), COALESCE(clarification_notes, ''), "
                                     "COALESCE(clarification_reason, ''), COALESCE(paraphrase_notes, ''), "
                                     "COALESCE(operator_notes, ''), COALESCE(wording_changed_flag, 0), "
                                     "COALESCE(wording_change_note, ''), COALESCE(review_exception_reason, ''), "
                                     "COALESCE(original_question_text, ''), COALESCE(reviewed_at, ''), "
                                     "COALESCE(created_at, '')"),
                      QStringLiteral("SELECT *, question_set_id AS group_key, row_number() OVER (PARTITION BY "
                                     "question_set_id ORDER BY question_review_id ASC) AS position "
                                     "FROM question_pretest_reviews_v2 WHERE question_set_id IN (")
                          + kFirstSets + QLatin1Char(')'),
                      from, QuestionPretestReviewRepository::listLimit, QStringLiteral("question pretest reviews"),
                      rows, error))
        return WorkflowResult::failure(error);
    const auto reviews = byGroup<QuestionPretestReviewRecord>(rows, QuestionPretestReviewRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("question_set_review_id, question_set_id, review_status, is_locked, "
                                     "COALESCE(reviewed_by, ''), COALESCE(reviewed_at, ''), COALESCE(locked_by, ''), "
                                     "COALESCE(locked_at, ''), COALESCE(lock_reason, ''), COALESCE(unlocked_by, ''), "
                                     "COALESCE(unlocked_at, ''), COALESCE(unlock_reason, ''), "
                                     "COALESCE(completion_exception_reason, ''), COALESCE(notes, ''), "
                                     "COALESCE(created_at, ''), COALESCE(updated_at, ''), "
                                     "quote(review_status)||quote(is_locked)||quote(reviewed_by)||quote(reviewed_at)||"
                                     "quote(locked_by)||quote(locked_at)||quote(lock_reason)||quote(unlocked_by)||"
                                     "quote(unlocked_at)||quote(unlock_reason)||quote(completion_exception_reason)||"
                                     "quote(notes)||quote(updated_at)"),
                      QStringLiteral("SELECT *, question_set_id AS group_key, row_number() OVER (PARTITION BY "
                                     "question_set_id) AS position FROM question_set_pretest_reviews_v2 "
                                     "WHERE question_set_id IN (")
                          + kFirstSets + QLatin1Char(')'),
                      from, 1, QStringLiteral("pretest review"), rows, error))
        return WorkflowResult::failure(error);
    const auto setReviews = byGroup<QuestionSetPretestReviewRecord>(rows, QuestionSetPretestReviewRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("exam_id, incident_id, case_person_id, issue_id, question_set_id, "
                                     "legacy_session_id, exam_datetime, examiner_name, exam_status, exam_mode, notes, "
                                     "created_at, updated_at"),
                      QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                                     "ORDER BY created_at DESC, exam_id DESC) AS position FROM kestrilon_exams "
                                     "WHERE incident_id >= ?1"),
                      from, ExamRepository::listLimit, QStringLiteral("exam list"), rows, error))
        return WorkflowResult::failure(error);
    const auto exams = byGroup<ExamRecord>(rows, ExamRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("finding_id, exam_id, final_result, confidence_level, limitation_summary, "
                                     "recommendation_summary, finalized_by, COALESCE(finalized_by_user_id,0), "
                                     "COALESCE(finalized_by_role_code,''), finalized_at, created_at, updated_at, "
                                     "revision, COALESCE(saved_by_user_id,0), saved_by_display_name"),
                      QStringLiteral("SELECT f.*, e.incident_id AS group_key, row_number() OVER (PARTITION BY "
                                     "e.incident_id ORDER BY f.created_at DESC, f.finding_id DESC) AS position "
                                     "FROM findings f INNER JOIN kestrilon_exams e ON e.exam_id = f.exam_id "
                                     "WHERE e.incident_id >= ?1"),
                      from, FindingRepository::listLimit, QStringLiteral("findings list"), rows, error))
        return WorkflowResult::failure(error);
    const auto findings = byGroup<FindingRecord>(rows, FindingRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("workflow_override_id, incident_id, COALESCE(exam_id, 0), entity_name, entity_id, "
                                     "override_type, override_reason, performed_by, "
                                     "COALESCE(performed_by_user_id, 0), COALESCE(performed_by_role_code, ''), "
                                     "performed_at, COALESCE(notes, '')"),
                      QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                                     "ORDER BY performed_at DESC, workflow_override_id DESC) AS position "
                                     "FROM workflow_overrides WHERE incident_id >= ?1"),
                      from, WorkflowOverrideRepository::listLimit, QStringLiteral("workflow overrides"), rows, error))
        return WorkflowResult::failure(error);
    const auto overrides = byGroup<WorkflowOverrideRecord>(rows, WorkflowOverrideRepository::readRow);

    if (!fetchGrouped(m_connection,
                      QStringLiteral("workflow_rule_hit_id, incident_id, entity_name, entity_id, rule_name, rule_type, "
                                     "severity, message_text, is_active, triggered_at, COALESCE(resolved_at, ''), "
                                     "COALESCE(resolution_note, '')"),
                      QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                                     "ORDER BY is_active DESC, triggered_at DESC, workflow_rule_hit_id DESC) AS position "
                                     "FROM workflow_rule_hits WHERE incident_id >= ?1"),
                      from, WorkflowRuleHitRepository::listLimit, QStringLiteral("workflow rule hits"), rows, error))
        return WorkflowResult::failure(error);
    const auto ruleHits = byGroup<WorkflowRuleHitRecord>(rows, WorkflowRuleHitRepository::readRow);

    QVector<JurisdictionRuleRecord> jurisdictionRules;
    if (!m_jurisdictionRules.listActive(jurisdictionRules, error))
        return WorkflowResult::failure(error);
    QHash<QString, QString> verbForms;
    if (!m_workflowLookupValues.listActionVerbBaseForms(verbForms, error))
        verbForms.clear();

    snapshots.reserve(incidents.size());
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        const int id = incident.incident_id;
        IncidentWorkspaceSnapshot snapshot;
        snapshot.incident = incident;
        snapshot.casePersons = persons.value(id);
        snapshot.issues = issues.value(id);
        snapshot.questionSets = sets.value(id);
        if (!snapshot.questionSets.isEmpty()) {
            snapshot.selectedQuestionSetId = snapshot.questionSets.first().question_set_id;
            const QVector<QuestionSetPretestReviewRecord> setReview = setReviews.value(snapshot.selectedQuestionSetId);
            if (!setReview.isEmpty() && setReview.first().question_set_review_id > 0) {
                snapshot.pretestReview = setReview.first();
            } else {
                snapshot.pretestReview.question_set_id = snapshot.selectedQuestionSetId;
                snapshot.pretestReview.review_status = QStringLiteral("pending");
            }
            snapshot.questions = questions.value(snapshot.selectedQuestionSetId);
            snapshot.questionReviews = reviews.value(snapshot.selectedQuestionSetId);
            completeQuestionReviews(snapshot.selectedQuestionSetId, snapshot.questions, snapshot.questionReviews);
        }
        snapshot.jurisdictionRules = jurisdictionRules;
        snapshot.exams = exams.value(id);
        snapshot.findings = findings.value(id);
        snapshot.overrides = overrides.value(id);
        snapshot.ruleHits = ruleHits.value(id);
        snapshot.actionVerbBaseForms = verbForms;

        // What a workspace load stores before it hands the hits out: the other kinds and
        // resolved rows as they are, the active consistency hits as the rules give them now.
        QVector<RuleHit> current;
        evaluateGovernanceRuleHits(snapshot, 0, QStringLiteral("workspace"), current);
        QVector<WorkflowRuleHitRecord> after;
        for (const WorkflowRuleHitRecord &row : qAsConst(snapshot.ruleHits))
            if (!(row.is_active && row.rule_type == kConsistencyCheck))
                after.append(row);
        for (const RuleHit &hit : qAsConst(current))
            if (!hit.entityName.isEmpty())
                after.append(makeRuleHitRecord(id, hit.entityName, hit.entityId, hit.code, kConsistencyCheck,
                                               hit.severity, hit.message));
        snapshot.ruleHits = after;
        snapshots.append(snapshot);
    }
    return listed;
}

WorkflowResult WorkflowService::listOfficeReportSnapshots(int fromIncidentId,
                                                          QHash<int, QVector<ReportSnapshotRecord>> &byIncident)
{
    byIncident.clear();
    QString error;
    SqliteRowSet rows;
    if (!fetchGrouped(m_connection,
                      QStringLiteral("report_snapshot_id, incident_id, COALESCE(exam_id, 0), COALESCE(finding_id, 0), "
                                     "report_version, report_status, '', COALESCE(governance_summary_snapshot, ''), "
                                     "COALESCE(finalized_by, ''), COALESCE(finalized_by_user_id, 0), "
                                     "COALESCE(finalized_by_role_code, ''), COALESCE(finalized_at, ''), created_at, "
                                     "updated_at, finding_revision, '', ''"),
                      QStringLiteral("SELECT *, incident_id AS group_key, row_number() OVER (PARTITION BY incident_id "
                                     "ORDER BY report_version DESC, report_snapshot_id DESC) AS position "
                                     "FROM report_snapshots WHERE incident_id >= ?1"),
                      fromIncidentId, ReportSnapshotRepository::listLimit, QStringLiteral("report snapshots"), rows,
                      error))
        return WorkflowResult::failure(error);
    byIncident = byGroup<ReportSnapshotRecord>(rows, ReportSnapshotRepository::readRow);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::listExamsWithAnalytics(int fromIncidentId, QSet<int> &examIds)
{
    examIds.clear();
    RepositoryStatement s(m_connection, QStringLiteral(
        "SELECT exam_id FROM kestrilon_exams WHERE incident_id >= ?1 AND exam_id IN ("
        "SELECT exam_id FROM exam_question_events UNION SELECT exam_id FROM exam_alignment_segments "
        "UNION SELECT exam_id FROM question_analytics UNION SELECT exam_id FROM issue_analytics "
        "UNION SELECT exam_id FROM exam_analytics UNION SELECT exam_id FROM analytics_window_corrections "
        "UNION SELECT exam_id FROM analytics_segment_exclusions UNION SELECT exam_id FROM reviewed_question_analytics "
        "UNION SELECT exam_id FROM reviewed_issue_analytics UNION SELECT exam_id FROM reviewed_exam_analytics);"));
    s.integer(fromIncidentId);
    SqliteRowSet rows;
    QString error;
    if (!s.fetch(QStringLiteral("Failed to prepare exam analytics lookup"),
                 QStringLiteral("Failed to read exam analytics"), kEveryRow, rows, error))
        return WorkflowResult::failure(error);
    for (const SqliteRow &row : qAsConst(rows))
        examIds.insert(RepositoryValue::toInt(row.value(0)));
    return WorkflowResult::success();
}

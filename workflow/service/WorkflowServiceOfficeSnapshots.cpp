#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/service/GovernanceRules.h"

#include <QHash>
#include <QVector>

#include <functional>
#include <limits>
#include <sqlite3.h>

namespace {

constexpr int kEveryRow = std::numeric_limits<int>::max() - 1;

const QString kConsistencyCheck = QStringLiteral("consistency_check");

// The per-incident (or per-set) lists of the repositories for a whole range at once: `columns`
// of the rows of `from` (a table or join with its WHERE, ?1 the first incident id) by `key`, each
// group in `order` and cut where the repository's list would be. The key is the last column of
// every row. Columns name the alias `alias` where `from` joins tables.
struct GroupedRead
{
    QString columns;
    QString from;
    QString key;
    QString order;
    QString alias;
};

// A cell's text as the connection's row reader gives it; the texts of one read share the text of
// each small number.
class CellTexts
{
public:
    QString text(sqlite3_stmt *statement, int column)
    {
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL:
            return QString();
        case SQLITE_INTEGER: {
            const qint64 value = sqlite3_column_int64(statement, column);
            if (value < 0 || value >= kSmall)
                return QString::number(value);
            if (m_small.isEmpty())
                m_small.resize(kSmall);
            QString &known = m_small[int(value)];
            if (known.isNull())
                known = QString::number(value);
            return known;
        }
        default: {
            // The engine's text in the database's own encoding (UTF-16 for a database this
            // program makes), as the connection's row reader takes it.
            const void *text = sqlite3_column_text16(statement, column);
            if (!text)
                return QString();
            return QString(static_cast<const QChar *>(text), sqlite3_column_bytes16(statement, column) / 2);
        }
        }
    }

private:
    static constexpr int kSmall = 65536;
    QVector<QString> m_small;
};

using RowVisit = std::function<void(const SqliteRow &)>;

// Runs `sql` with the integers bound in order and hands at most `limit` rows to `visit` in one
// list reused from row to row, so that only the texts the records keep are made. Failures give
// prepareFailed or readFailed as a repository statement's fetch does.
bool visitRows(SqliteConnection &connection, const QString &sql, const QVector<int> &values, int limit,
               const QString &prepareFailed, const QString &readFailed, CellTexts &texts, const RowVisit &visit,
               QString &error)
{
    sqlite3_stmt *statement = connection.prepare(sql);
    if (!statement) {
        error = RepositoryStatement::failureText(connection, prepareFailed);
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        if (sqlite3_bind_int(statement, i + 1, values.at(i)) != SQLITE_OK) {
            error = RepositoryStatement::failureText(connection, readFailed);
            connection.finish(statement);
            return false;
        }
    }
    SqliteRow row;
    int delivered = 0;
    // The connection steps one row past the limit to tell a cut result; that row is not handed on.
    const bool ok = connection.forEachRow(statement, limit, [&](sqlite3_stmt *stepped) {
        if (delivered++ >= limit)
            return;
        const int columns = sqlite3_column_count(stepped);
        if (row.size() != columns) {
            row.clear();
            for (int column = 0; column < columns; ++column)
                row.append(QString());
        }
        for (int column = 0; column < columns; ++column)
            row[column] = texts.text(stepped, column);
        visit(row);
    });
    if (!ok)
        error = RepositoryStatement::failureText(connection, readFailed);
    return ok;
}

// Hands each row of the grouped read to `visit`.
bool fetchGrouped(SqliteConnection &connection, const GroupedRead &read, int fromIncidentId, int limit,
                  const QString &what, CellTexts &texts, const RowVisit &visit, QString &error)
{
    const QString prepareFailed = QStringLiteral("Failed to prepare ") + what;
    const QString readFailed = QStringLiteral("Failed to read ") + what;
    // Numbering every row costs a sort of the whole range; it is needed only where a group is
    // longer than the list's limit.
    bool cut = false;
    {
        RepositoryStatement s(connection, QStringLiteral("SELECT 1 FROM ") + read.from + QStringLiteral(" GROUP BY ")
                                              + read.key + QStringLiteral(" HAVING count(*) > ?2 LIMIT 1;"));
        s.integer(fromIncidentId).integer(limit);
        SqliteRowSet longGroups;
        if (!s.fetch(prepareFailed, readFailed, 1, longGroups, error))
            return false;
        cut = !longGroups.isEmpty();
    }
    const QString alias = read.alias.isEmpty() ? QString() : QStringLiteral(" AS ") + read.alias;
    const QString sql = cut
        ? QStringLiteral("SELECT ") + read.columns + QStringLiteral(", group_key FROM (SELECT ")
              + (read.alias.isEmpty() ? QStringLiteral("*") : read.alias + QStringLiteral(".*")) + QStringLiteral(", ")
              + read.key + QStringLiteral(" AS group_key, row_number() OVER (PARTITION BY ") + read.key
              + QStringLiteral(" ORDER BY ") + read.order + QStringLiteral(") AS position FROM ") + read.from
              + QStringLiteral(")") + alias + QStringLiteral(" WHERE position <= ?2 ORDER BY group_key, position;")
        : QStringLiteral("SELECT ") + read.columns + QStringLiteral(", ") + read.key + QStringLiteral(" FROM ")
              + read.from + QStringLiteral(" ORDER BY ") + read.key + QStringLiteral(", ") + read.order
              + QStringLiteral(";");
    return visitRows(connection, sql, cut ? QVector<int>{fromIncidentId, limit} : QVector<int>{fromIncidentId},
                     kEveryRow, prepareFailed, readFailed, texts, visit, error);
}

int groupKey(const SqliteRow &row)
{
    return row.isEmpty() ? 0 : RepositoryValue::toInt(row.last());
}

// The rows of a grouped read handed to each group's list, read as the repository reads a row.
// The rows come ordered by their key, so a group is looked up once per run.
template <typename Record>
class Grouped
{
public:
    explicit Grouped(Record (*readRow)(const SqliteRow &)) : m_readRow(readRow) {}
    void operator()(const SqliteRow &row)
    {
        const int key = groupKey(row);
        if (!m_current || key != m_key) {
            m_current = &m_groups[key];
            m_key = key;
        }
        m_current->append(m_readRow(row));
    }
    QHash<int, QVector<Record>> take() { m_current = nullptr; return std::move(m_groups); }

private:
    Record (*m_readRow)(const SqliteRow &);
    QHash<int, QVector<Record>> m_groups;
    QVector<Record> *m_current = nullptr;
    int m_key = 0;
};

// The newest question set of each incident in `scope`, as a workspace load selects it.
QString firstSets(const QString &scope)
{
    return QStringLiteral("SELECT question_set_id FROM (SELECT question_set_id, row_number() OVER (PARTITION BY "
                          "incident_id ORDER BY created_at DESC, question_set_id DESC) AS newest FROM question_sets_v2 "
                          "WHERE ")
        + scope + QStringLiteral(") WHERE newest = 1");
}

}

WorkflowResult WorkflowService::loadOfficeSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots, bool reportedOnly)
{
    snapshots.clear();
    // The incidents as listIncidents lists them, without the long texts no list shows.
    QVector<IncidentRecord> incidents;
    CellTexts texts;
    {
        const QString sql(QStringLiteral(
            "SELECT incident_id, case_number, incident_title, incident_type, '', '', incident_datetime_from, "
            "incident_datetime_to, reported_datetime, location_name, '', city, country, '', '', '', "
            "primary_action_verb, target_object, target_person, '', '', case_status, created_at, updated_at "
            "FROM incidents ORDER BY incident_id DESC;"));
        QString error;
        if (!visitRows(m_connection, sql, {}, IncidentRepository::listLimit,
                       QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"),
                       texts, [&incidents](const SqliteRow &row) { incidents.append(IncidentRepository::readRow(row)); },
                       error))
            return WorkflowResult::failure(error);
    }
    const WorkflowResult listed = WorkflowResult::success();
    if (incidents.isEmpty())
        return listed;
    // The list holds the newest incidents by id, so its last one bounds every other read.
    const int from = incidents.last().incident_id;

    QString error;
    SqliteRowSet rows;
    // The rows of the listed incidents, or of those among them that hold a report snapshot.
    const QString reported = QStringLiteral(" IN (SELECT incident_id FROM report_snapshots WHERE incident_id >= ?1)");
    const auto scoped = [&](const QString &column) {
        return column + QStringLiteral(" >= ?1") + (reportedOnly ? QStringLiteral(" AND ") + column + reported
                                                                  : QString());
    };
    if (reportedOnly) {
        RepositoryStatement s(m_connection, QStringLiteral("SELECT DISTINCT incident_id FROM report_snapshots WHERE "
                                                           "incident_id >= ?1;"));
        s.integer(from);
        if (!s.fetch(QStringLiteral("Failed to prepare report snapshots"),
                     QStringLiteral("Failed to read report snapshots"), kEveryRow, rows, error))
            return WorkflowResult::failure(error);
        QSet<int> holding;
        for (const SqliteRow &row : qAsConst(rows))
            holding.insert(RepositoryValue::toInt(row.value(0)));
        QVector<IncidentRecord> kept;
        for (IncidentRecord &incident : incidents)
            if (holding.contains(incident.incident_id))
                kept.append(std::move(incident));
        incidents = std::move(kept);
        if (incidents.isEmpty())
            return listed;
    }
    const QString incidentScope = scoped(QStringLiteral("incident_id"));
    const QString setScope = QStringLiteral("question_set_id IN (") + firstSets(incidentScope) + QLatin1Char(')');
    const auto read = [&](const GroupedRead &grouped, int limit, const QString &what, const RowVisit &visit) {
        return fetchGrouped(m_connection, grouped, from, limit, what, texts, visit, error);
    };
    // The lists show a person by name; the notes, contact details and dates stay empty.
    Grouped<CasePersonRecord> personsRows(CasePersonRepository::readRow);
    if (!read({QStringLiteral("case_person_id, incident_id, first_name, last_name, '', '', '', '', person_role, "
                              "'', '', '', '', '', '', is_examinee_candidate, suitability_status, exam_priority, "
                              "exam_status, '', ''"),
               QStringLiteral("case_persons WHERE ") + incidentScope, QStringLiteral("incident_id"),
               QStringLiteral("case_person_id ASC"), QString()},
              CasePersonRepository::listLimit, QStringLiteral("case person list"), std::ref(personsRows)))
        return WorkflowResult::failure(error);
    const auto persons = personsRows.take();

    Grouped<IncidentIssueRecord> issuesRows(IncidentIssueRepository::readRow);
    if (!read({QStringLiteral("issue_id, incident_id, issue_code, issue_title, issue_type, issue_statement, "
                              "action_verb, target_object, time_anchor_text, location_anchor_text, status_code"),
               QStringLiteral("incident_issues WHERE ") + incidentScope, QStringLiteral("incident_id"),
               QStringLiteral("issue_id ASC"), QString()},
              IncidentIssueRepository::listLimit, QStringLiteral("incident issue list"), std::ref(issuesRows)))
        return WorkflowResult::failure(error);
    const auto issues = issuesRows.take();

    Grouped<QuestionSetRecord> setsRows(QuestionSetRepository::readRow);
    if (!read({QStringLiteral("question_set_id, incident_id, case_person_id, issue_id, set_name, exam_type, "
                              "technique_name, language_code, version_no, scope_statement, pretest_summary, "
                              "operator_status, qa_status, created_at, ''"),
               QStringLiteral("question_sets_v2 WHERE ") + incidentScope, QStringLiteral("incident_id"),
               QStringLiteral("created_at DESC, question_set_id DESC"), QString()},
              QuestionSetRepository::listLimit, QStringLiteral("question set list"), std::ref(setsRows)))
        return WorkflowResult::failure(error);
    const auto sets = setsRows.take();

    Grouped<QuestionRecord> questionsRows(QuestionRepository::readRow);
    if (!read({QStringLiteral("question_id, question_set_id, sequence_no, question_type, question_text, short_label, "
                              "operational_definition, time_anchor_text, location_anchor_text, target_issue_code, "
                              "is_scored, is_active, created_at"),
               QStringLiteral("questions_v2 WHERE ") + setScope,
               QStringLiteral("question_set_id"), QStringLiteral("sequence_no ASC, question_id ASC"), QString()},
              QuestionRepository::listLimit, QStringLiteral("question list"), std::ref(questionsRows)))
        return WorkflowResult::failure(error);
    const auto questions = questionsRows.take();

    Grouped<QuestionPretestReviewRecord> reviewsRows(QuestionPretestReviewRepository::readRow);
    if (!read({QStringLiteral("question_review_id, question_set_id, question_id, review_status, "
                              "COALESCE(reviewed_by, ''), COALESCE(clarification_notes, ''), "
                              "COALESCE(clarification_reason, ''), COALESCE(paraphrase_notes, ''), "
                              "COALESCE(operator_notes, ''), COALESCE(wording_changed_flag, 0), "
                              "COALESCE(wording_change_note, ''), COALESCE(review_exception_reason, ''), "
                              "COALESCE(original_question_text, ''), COALESCE(reviewed_at, ''), "
                              "COALESCE(created_at, '')"),
               QStringLiteral("question_pretest_reviews_v2 WHERE ") + setScope,
               QStringLiteral("question_set_id"), QStringLiteral("question_review_id ASC"), QString()},
              QuestionPretestReviewRepository::listLimit, QStringLiteral("question pretest reviews"), std::ref(reviewsRows)))
        return WorkflowResult::failure(error);
    const auto reviews = reviewsRows.take();

    // One row per set (its key is unique).
    Grouped<QuestionSetPretestReviewRecord> setReviewsRows(QuestionSetPretestReviewRepository::readRow);
    if (!read({QStringLiteral("question_set_review_id, question_set_id, review_status, is_locked, "
                              "COALESCE(reviewed_by, ''), COALESCE(reviewed_at, ''), COALESCE(locked_by, ''), "
                              "COALESCE(locked_at, ''), COALESCE(lock_reason, ''), COALESCE(unlocked_by, ''), "
                              "COALESCE(unlocked_at, ''), COALESCE(unlock_reason, ''), "
                              "COALESCE(completion_exception_reason, ''), COALESCE(notes, ''), "
                              "COALESCE(created_at, ''), COALESCE(updated_at, ''), ''"),
               QStringLiteral("question_set_pretest_reviews_v2 WHERE ") + setScope,
               QStringLiteral("question_set_id"), QStringLiteral("question_set_review_id"), QString()},
              1, QStringLiteral("pretest review"), std::ref(setReviewsRows)))
        return WorkflowResult::failure(error);
    const auto setReviews = setReviewsRows.take();

    Grouped<ExamRecord> examsRows(ExamRepository::readRow);
    if (!read({QStringLiteral("exam_id, incident_id, case_person_id, issue_id, question_set_id, legacy_session_id, "
                              "exam_datetime, examiner_name, exam_status, exam_mode, notes, created_at, updated_at"),
               QStringLiteral("kestrilon_exams WHERE ") + incidentScope, QStringLiteral("incident_id"),
               QStringLiteral("created_at DESC, exam_id DESC"), QString()},
              ExamRepository::listLimit, QStringLiteral("exam list"), std::ref(examsRows)))
        return WorkflowResult::failure(error);
    const auto exams = examsRows.take();

    Grouped<FindingRecord> findingsRows(FindingRepository::readRow);
    if (!read({QStringLiteral("f.finding_id, f.exam_id, f.final_result, f.confidence_level, f.limitation_summary, "
                              "f.recommendation_summary, f.finalized_by, COALESCE(f.finalized_by_user_id,0), "
                              "COALESCE(f.finalized_by_role_code,''), f.finalized_at, f.created_at, f.updated_at, "
                              "f.revision, COALESCE(f.saved_by_user_id,0), f.saved_by_display_name"),
               QStringLiteral("findings f INNER JOIN kestrilon_exams e ON e.exam_id = f.exam_id WHERE ")
                   + scoped(QStringLiteral("e.incident_id")),
               QStringLiteral("e.incident_id"), QStringLiteral("f.created_at DESC, f.finding_id DESC"),
               QStringLiteral("f")},
              FindingRepository::listLimit, QStringLiteral("findings list"), std::ref(findingsRows)))
        return WorkflowResult::failure(error);
    const auto findings = findingsRows.take();

    Grouped<WorkflowOverrideRecord> overridesRows(WorkflowOverrideRepository::readRow);
    if (!read({QStringLiteral("workflow_override_id, incident_id, COALESCE(exam_id, 0), entity_name, entity_id, "
                              "override_type, override_reason, performed_by, COALESCE(performed_by_user_id, 0), "
                              "COALESCE(performed_by_role_code, ''), performed_at, COALESCE(notes, '')"),
               QStringLiteral("workflow_overrides WHERE ") + incidentScope, QStringLiteral("incident_id"),
               QStringLiteral("performed_at DESC, workflow_override_id DESC"), QString()},
              WorkflowOverrideRepository::listLimit, QStringLiteral("workflow overrides"), std::ref(overridesRows)))
        return WorkflowResult::failure(error);
    const auto overrides = overridesRows.take();

    Grouped<WorkflowRuleHitRecord> ruleHitsRows(WorkflowRuleHitRepository::readRow);
    if (!read({QStringLiteral("workflow_rule_hit_id, incident_id, entity_name, entity_id, rule_name, rule_type, "
                              "severity, message_text, is_active, triggered_at, COALESCE(resolved_at, ''), "
                              "COALESCE(resolution_note, '')"),
               QStringLiteral("workflow_rule_hits WHERE ") + incidentScope, QStringLiteral("incident_id"),
               QStringLiteral("is_active DESC, triggered_at DESC, workflow_rule_hit_id DESC"), QString()},
              WorkflowRuleHitRepository::listLimit, QStringLiteral("workflow rule hits"), std::ref(ruleHitsRows)))
        return WorkflowResult::failure(error);
    const auto ruleHits = ruleHitsRows.take();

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
        snapshot.ruleHits = std::move(after);
        snapshots.append(std::move(snapshot));
    }
    return listed;
}

WorkflowResult WorkflowService::listOfficeReportSnapshots(int fromIncidentId,
                                                          QHash<int, QVector<ReportSnapshotRecord>> &byIncident)
{
    byIncident.clear();
    QString error;
    CellTexts texts;
    Grouped<ReportSnapshotRecord> reportRows(ReportSnapshotRepository::readRow);
    if (!fetchGrouped(m_connection,
                      {QStringLiteral("report_snapshot_id, incident_id, COALESCE(exam_id, 0), COALESCE(finding_id, 0), "
                                      "report_version, report_status, '', COALESCE(governance_summary_snapshot, ''), "
                                      "COALESCE(finalized_by, ''), COALESCE(finalized_by_user_id, 0), "
                                      "COALESCE(finalized_by_role_code, ''), COALESCE(finalized_at, ''), created_at, "
                                      "updated_at, finding_revision, '', ''"),
                       QStringLiteral("report_snapshots WHERE incident_id >= ?1"), QStringLiteral("incident_id"),
                       QStringLiteral("report_version DESC, report_snapshot_id DESC"), QString()},
                      fromIncidentId, ReportSnapshotRepository::listLimit, QStringLiteral("report snapshots"), texts,
                      std::ref(reportRows), error))
        return WorkflowResult::failure(error);
    byIncident = reportRows.take();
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

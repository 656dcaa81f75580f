/*
 * Gathers, per incident, how many issues and question sets it has and whether one of them is
 * primary, approved or reviewed. Both public entry points hand a filter text to
 * readIncidentReadiness, where an empty text means every incident and a JSON array names some.
 * That method runs one grouped read for issues and one for question sets, then merges both into
 * the hash by incident id. An incident with neither gets no entry, so callers must treat a missing
 * key as nothing there.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"

#include <limits>

namespace {

// Every grouped row: the result has one per incident, however many incidents there are.
constexpr int kEveryRow = std::numeric_limits<int>::max() - 1;

}

WorkflowResult WorkflowService::listIncidentReadiness(QHash<int, IncidentReadinessFacts> &facts)
{
    return readIncidentReadiness(QString(), facts);
}

WorkflowResult WorkflowService::listIncidentReadinessOf(const QVector<int> &incidentIds,
                                                        QHash<int, IncidentReadinessFacts> &facts)
{
    QString ids;
    for (const int id : incidentIds)
        ids += (ids.isEmpty() ? QStringLiteral("[") : QStringLiteral(",")) + QString::number(id);
    // An empty vector must become "[]", which matches no incident; left as an empty text it would
    // select every incident. Ids 3 and 7 grow as "[3", "[3,7", then "[3,7]".
    ids += ids.isEmpty() ? QStringLiteral("[]") : QStringLiteral("]");
    return readIncidentReadiness(ids, facts);
}

WorkflowResult WorkflowService::readIncidentReadiness(const QString &ids, QHash<int, IncidentReadinessFacts> &facts)
{
    // The hash is refilled only after both reads succeed, so a failure leaves it empty rather than
    // half filled.
    facts.clear();
    QString error;
    // Named incidents come as a JSON array bound as the last parameter.
    const QString named = ids.isEmpty() ? QString()
                                        : QStringLiteral(" AND incident_id IN (SELECT value FROM json_each(?9))");
    // Texts compare as the repositories read them (CAST renders a value as the engine's text).
    // A group longer than a workspace lists is read again numbered, keeping to the rows the
    // workspace would list: numbering every group costs more than the rest of the read.
    const auto longerThan = [](const SqliteRowSet &rows, int limit) {
        // Column 1 must stay the count in both queries below.
        for (const SqliteRow &row : rows)
            if (RepositoryValue::toInt(row.value(1)) > limit)
                return true;
        return false;
    };
    SqliteRowSet issues;
    // The plain form runs first; the numbered one follows only if some group is over the limit.
    // With a limit of 50, a group of 70 is then counted as 50, and a primary issue at position 60
    // no longer sets the flag.
    for (const bool numbered : {false, true}) {
        RepositoryStatement s(m_connection, numbered ? QStringLiteral(
            "SELECT incident_id, count(*), max(CAST(status_code AS TEXT) = 'primary') FROM ("
            "SELECT incident_id, status_code, row_number() OVER "
            "(PARTITION BY incident_id ORDER BY issue_id ASC) AS position "
            "FROM incident_issues WHERE incident_id IS NOT NULL") + named + QStringLiteral(") "
            "WHERE position <= ?1 GROUP BY incident_id;") : QStringLiteral(
            "SELECT incident_id, count(*), max(CAST(status_code AS TEXT) = 'primary') "
            "FROM incident_issues WHERE incident_id IS NOT NULL") + named + QStringLiteral(" GROUP BY incident_id;"));
        if (numbered)
            s.integer(IncidentIssueRepository::listLimit);
        // The position is given outright because ?1 is used by the numbered form only.
        if (!ids.isEmpty())
            s.at(9).text(ids);
        if (!s.fetch(QStringLiteral("Failed to prepare incident issue list"),
                     QStringLiteral("Failed to list incident issues"), kEveryRow, issues, error))
            return WorkflowResult::failure(error);
        if (!longerThan(issues, IncidentIssueRepository::listLimit))
            break;
    }
    SqliteRowSet sets;
    for (const bool numbered : {false, true}) {
        // Numbering keeps the newest sets, with the id settling equal creation times so the cut is
        // the same on each read.
        RepositoryStatement s(m_connection, numbered ? QStringLiteral(
            "SELECT incident_id, count(*), max(CAST(operator_status AS TEXT) = 'approved'), "
            "max(CAST(operator_status AS TEXT) = 'reviewed') FROM ("
            "SELECT incident_id, operator_status, row_number() OVER "
            "(PARTITION BY incident_id ORDER BY created_at DESC, question_set_id DESC) AS position "
            "FROM question_sets_v2 WHERE incident_id IS NOT NULL") + named + QStringLiteral(") "
            "WHERE position <= ?1 GROUP BY incident_id;") : QStringLiteral(
            "SELECT incident_id, count(*), max(CAST(operator_status AS TEXT) = 'approved'), "
            "max(CAST(operator_status AS TEXT) = 'reviewed') "
            "FROM question_sets_v2 WHERE incident_id IS NOT NULL") + named + QStringLiteral(" GROUP BY incident_id;"));
        if (numbered)
            s.integer(QuestionSetRepository::listLimit);
        if (!ids.isEmpty())
            s.at(9).text(ids);
        if (!s.fetch(QStringLiteral("Failed to prepare question set list"),
                     QStringLiteral("Failed to list question sets"), kEveryRow, sets, error))
            return WorkflowResult::failure(error);
        if (!longerThan(sets, QuestionSetRepository::listLimit))
            break;
    }
    // Values are taken by position, so the columns must keep the same order in the plain and
    // numbered queries.
    for (const SqliteRow &row : qAsConst(issues)) {
        IncidentReadinessFacts &f = facts[RepositoryValue::toInt(row.value(0))];
        f.issueCount = RepositoryValue::toInt(row.value(1));
        f.primaryIssue = RepositoryValue::toInt(row.value(2)) != 0;
    }
    for (const SqliteRow &row : qAsConst(sets)) {
        // Finds the entry made from the issues or creates one, whose issue fields then keep their
        // initial values.
        IncidentReadinessFacts &f = facts[RepositoryValue::toInt(row.value(0))];
        f.questionSetCount = RepositoryValue::toInt(row.value(1));
        f.approvedSet = RepositoryValue::toInt(row.value(2)) != 0;
        f.reviewedSet = RepositoryValue::toInt(row.value(3)) != 0;
    }
    return WorkflowResult::success();
}

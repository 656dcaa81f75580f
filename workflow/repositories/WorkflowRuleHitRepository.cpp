/*
 * Lists the rule hits of an incident and replaces the active hits of one entity. Both public
 * replace methods lead to one private routine, which marks the old hits resolved and then inserts
 * the new ones inside a single transaction. Old rows are updated, not deleted, so the listing
 * returns resolved hits along with active ones. The listing's column order must match the row
 * mapper.
 */
#include "workflow/repositories/WorkflowRuleHitRepository.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"

WorkflowRuleHitRepository::WorkflowRuleHitRepository(const QString &databasePath)
    : m_db(databasePath)
{
}

WorkflowRuleHitRepository::WorkflowRuleHitRepository(SqliteConnection &borrowed) : m_db(borrowed)
{
}

bool WorkflowRuleHitRepository::listByIncident(int incidentId,
                                               QVector<WorkflowRuleHitRecord> &records,
                                               QString &error)
{
    // Cleared first, so rows from an earlier call do not survive a failed query.
    records.clear();
    // A hit that is still open may have NULL in resolved_at and resolution_note; COALESCE turns
    // these into empty text. Sorting by is_active descending puts 1 before 0, hence active hits
    // first.
    RepositoryStatement s(m_db.connection(), QStringLiteral(
        "SELECT workflow_rule_hit_id, incident_id, entity_name, entity_id, rule_name, rule_type, "
        "severity, message_text, is_active, triggered_at, COALESCE(resolved_at, ''), "
        "COALESCE(resolution_note, '') FROM workflow_rule_hits WHERE incident_id=?1 "
        "ORDER BY is_active DESC, triggered_at DESC, workflow_rule_hit_id DESC;"));
    s.integer(incidentId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare workflow rule-hit list"),
                 QStringLiteral("Failed to read workflow rule hits"), listLimit, rows, error))
        return false;
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

bool WorkflowRuleHitRepository::replaceActiveHits(int incidentId, const QString &entityName,
                                                  int entityId,
                                                  const QVector<WorkflowRuleHitRecord> &hits,
                                                  QString &error)
{
    // The null rule type means no type filter: active hits of all types on this entity are
    // superseded.
    return replace(incidentId, entityName, entityId, nullptr, hits, error);
}

bool WorkflowRuleHitRepository::replaceActiveHitsOfType(int incidentId, const QString &entityName,
                                                        int entityId, const QString &ruleType,
                                                        const QVector<WorkflowRuleHitRecord> &hits,
                                                        QString &error)
{
    // The type is passed by address only for the length of this call; the shared routine does not
    // keep the pointer.
    return replace(incidentId, entityName, entityId, &ruleType, hits, error);
}

bool WorkflowRuleHitRepository::replace(int incidentId, const QString &entityName, int entityId,
                                        const QString *ruleType,
                                        const QVector<WorkflowRuleHitRecord> &hits,
                                        QString &error)
{
    // This one flag picks the SQL, the number of bound values and the wording of the errors, so
    // they stay in step.
    const bool typed = ruleType != nullptr;
    const QString prepareResolve = typed
        ? QStringLiteral("Failed to prepare typed workflow rule-hit resolution")
        : QStringLiteral("Failed to prepare workflow rule-hit resolution");
    const QString resolveFailed = typed
        ? QStringLiteral("Failed to resolve previous typed workflow rule hits")
        : QStringLiteral("Failed to resolve previous workflow rule hits");
    const QString prepareInsert = typed
        ? QStringLiteral("Failed to prepare typed workflow rule-hit insert")
        : QStringLiteral("Failed to prepare workflow rule-hit insert");
    const QString storeFailed = typed ? QStringLiteral("Failed to store typed workflow rule hit")
                                      : QStringLiteral("Failed to store workflow rule hit");

    SqliteConnection &connection = m_db.connection();
    RepositoryTransaction transaction(connection);
    if (!transaction.begin()) {
        // An open connection can supply the reason for the refusal; with a closed one, the plain
        // text for a failed preparation is reported.
        error = connection.isOpen() ? RepositoryStatement::failureText(connection, resolveFailed)
                                    : prepareResolve;
        return false;
    }

    {
        // Has to run before the inserts: run after them, it would match the new active rows too
        // and resolve them at once. COALESCE writes the standard note only where the stored note
        // is NULL, so an existing note is kept.
        RepositoryStatement s(connection, typed
            ? QStringLiteral("UPDATE workflow_rule_hits SET is_active=0, resolved_at=CURRENT_TIMESTAMP, "
                             "resolution_note=COALESCE(resolution_note, 'Superseded by latest workflow "
                             "validation.') WHERE incident_id=?1 AND entity_name=?2 AND entity_id=?3 "
                             "AND rule_type=?4 AND is_active=1;")
            : QStringLiteral("UPDATE workflow_rule_hits SET is_active=0, resolved_at=CURRENT_TIMESTAMP, "
                             "resolution_note=COALESCE(resolution_note, 'Superseded by latest workflow "
                             "validation.') WHERE incident_id=?1 AND entity_name=?2 AND entity_id=?3 "
                             "AND is_active=1;"));
        s.integer(incidentId).text(entityName).integer(entityId);
        // ?4 exists only in the typed statement, so it is bound only there.
        if (typed)
            s.text(*ruleType);
        // Returning here leaves the transaction uncommitted, which undoes the work when it goes
        // out of scope.
        if (!s.execute(prepareResolve, resolveFailed, error))
            return false;
    }

    // With three active hits and two new ones, three rows become resolved and two active rows are
    // added. An empty list just resolves the old ones, which is how an entity with no findings is
    // recorded.
    for (const WorkflowRuleHitRecord &hit : hits) {
        // triggered_at is not listed, so the column's default applies. The type stored is the
        // hit's own, even in a typed replace; a hit of another type would not be superseded by the
        // next replace of this type.
        RepositoryStatement s(connection, QStringLiteral(
            "INSERT INTO workflow_rule_hits (incident_id, entity_name, entity_id, rule_name, "
            "rule_type, severity, message_text, is_active, resolution_note) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8);"));
        s.integer(incidentId).text(entityName).integer(entityId).text(hit.rule_name)
            .text(hit.rule_type).text(hit.severity).text(hit.message_text)
            .text(hit.resolution_note);
        if (!s.execute(prepareInsert, storeFailed, error))
            return false;
    }

    // Until this succeeds, neither the resolved rows nor the new hits are kept.
    if (!transaction.commit()) {
        error = RepositoryStatement::failureText(connection, storeFailed);
        return false;
    }
    return true;
}

WorkflowRuleHitRecord WorkflowRuleHitRepository::readRow(const SqliteRow &row)
{
    WorkflowRuleHitRecord r;
    // Eleven columns are the minimum; a shorter row gives a default record with id 0, whose
    // is_active is still true.
    if (row.size() < 11)
        return r;
    r.workflow_rule_hit_id = RepositoryValue::toInt(row.at(0));
    r.incident_id = RepositoryValue::toInt(row.at(1));
    r.entity_name = row.at(2);
    r.entity_id = RepositoryValue::toInt(row.at(3));
    r.rule_name = row.at(4);
    r.rule_type = row.at(5);
    r.severity = row.at(6);
    r.message_text = row.at(7);
    r.is_active = RepositoryValue::toBool(row.at(8));
    r.triggered_at = row.at(9);
    r.resolved_at = row.at(10);
    if (row.size() > 11)
        r.resolution_note = row.at(11);
    return r;
}

/*
 * Validates and stores a whole incident workspace (the incident, its case persons, facts and
 * issues, plus rows to remove) as one unit. The validators judge the snapshot alone, before
 * storage is touched. Inside saveWhole the stale-row and removal checks run ahead of the first
 * write; the incident is then written before its children, because they take its id, and
 * provenance and rule hits follow once each issue has an id. After the commit the workspace is
 * read back into the same snapshot and a checkpoint is recorded. A refusal comes back as a failed
 * WorkflowResult and ends the sequence, while softer findings travel as warnings on a successful
 * one.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {

// Kept in lower case because both users lower-case the issue statement first and the search is
// case-sensitive; a phrase with a capital letter would match nothing.
const QStringList kBroadIssuePhrases = {
    QStringLiteral("dishonesty"), QStringLiteral("wrongdoing"),
    QStringLiteral("involvement in the matter"), QStringLiteral("bad behavior"),
    QStringLiteral("general theft")};
// Issue types that need a target object. These must stay in lower case too, since the type is
// lower-cased before it is compared.
const QStringList kTargetIssueTypes = {QStringLiteral("theft"), QStringLiteral("removal"),
                                       QStringLiteral("damage"), QStringLiteral("disclosure"),
                                       QStringLiteral("access")};

// Plain substring search, so a needle also matches inside a longer word. An empty list gives
// false, but an empty needle would match every text.
bool containsAnyWorkflowServiceWorkspaceSave(const QString &text, const QStringList &needles)
{
    for (const QString &needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

// Messages are decoded as Latin-1, so the literals passed here should stay within plain ASCII to
// show correctly.
WorkflowResult refusedWorkflowServiceWorkspaceSave(const char *message)
{
    return WorkflowResult::failure(QString::fromLatin1(message));
}

}

// Empty fields are tested ahead of the controlled-value lookups, so a missing incident type is
// reported as required and not as an unknown value. The first problem found is the one returned.
WorkflowResult WorkflowService::validateIncident(const IncidentRecord &incident)
{
    if (incident.case_number.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Case number is required.");
    if (incident.incident_title.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Incident title is required.");
    if (incident.incident_type.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Incident type is required.");
    if (incident.allegation_summary.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Allegation summary is required.");
    if (!isControlledValue(QStringLiteral("incident_type"), incident.incident_type, false))
        return refusedWorkflowServiceWorkspaceSave("Incident type must use a controlled value.");
    // The verb is optional: empty or whitespace-only text passes, but anything else has to be a
    // controlled value.
    if (!trimmedText(incident.primary_action_verb).isEmpty()
        && !isControlledValue(QStringLiteral("action_verb"), incident.primary_action_verb, false))
        return refusedWorkflowServiceWorkspaceSave("Incident action verb must use a controlled value.");
    // Case status has no separate "required" test, so the controlled-value check alone decides
    // what happens to an empty one.
    if (!isControlledValue(QStringLiteral("case_status"), incident.case_status, false))
        return refusedWorkflowServiceWorkspaceSave("Case status must use a controlled value.");
    return WorkflowResult::success();
}

// Name and role are mandatory, while the suitability and exam fields may be left blank. Only the
// row itself is examined; whether some person is an examinee candidate is settled in
// validateIssue.
WorkflowResult WorkflowService::validateCasePerson(const CasePersonRecord &person)
{
    if (person.first_name.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Case person first name is required.");
    if (person.last_name.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Case person last name is required.");
    if (person.person_role.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Case person role is required.");
    if (!isControlledValue(QStringLiteral("person_role"), person.person_role, false))
        return refusedWorkflowServiceWorkspaceSave("Case person role must use a controlled value.");
    // Trimming affects only the blank test. The lookup receives the text as entered, with any
    // surrounding spaces. The two exam fields below follow the same pattern.
    if (!trimmedText(person.suitability_status).isEmpty()
        && !isControlledValue(QStringLiteral("case_person_suitability_status"),
                              person.suitability_status, false))
        return refusedWorkflowServiceWorkspaceSave("Case person suitability status must use a controlled value.");
    if (!trimmedText(person.exam_priority).isEmpty()
        && !isControlledValue(QStringLiteral("case_person_exam_priority"), person.exam_priority,
                              false))
        return refusedWorkflowServiceWorkspaceSave("Case person exam priority must use a controlled value.");
    if (!trimmedText(person.exam_status).isEmpty()
        && !isControlledValue(QStringLiteral("case_person_exam_status"), person.exam_status,
                              false))
        return refusedWorkflowServiceWorkspaceSave("Case person exam status must use a controlled value.");
    return WorkflowResult::success();
}

// Needs the case persons of the same snapshot, because an issue is accepted only when one of them
// can be examined. The caller passes unsaved persons as well, so a new person and a new issue can
// be saved together.
WorkflowResult WorkflowService::validateIssue(const IncidentIssueRecord &issue,
                                              const QVector<CasePersonRecord> &casePersons)
{
    if (issue.issue_title.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Issue title is required.");
    if (issue.issue_type.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Issue type is required.");
    if (issue.issue_statement.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Issue statement is required.");
    if (issue.action_verb.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Issue action verb is required.");
    if (!isControlledValue(QStringLiteral("issue_type"), issue.issue_type, false))
        return refusedWorkflowServiceWorkspaceSave("Issue type must use a controlled value.");
    if (!isControlledValue(QStringLiteral("action_verb"), issue.action_verb, false))
        return refusedWorkflowServiceWorkspaceSave("Issue action verb must use a controlled value.");
    if (!isControlledValue(QStringLiteral("issue_status"), issue.status_code, false))
        return refusedWorkflowServiceWorkspaceSave("Issue status must use a controlled value.");
    // Runs before the length test so that the more helpful message wins: "General theft" has 13
    // characters and would fail both, but is reported as too broad.
    if (containsAnyWorkflowServiceWorkspaceSave(lowerCasedText(issue.issue_statement), kBroadIssuePhrases))
        return refusedWorkflowServiceWorkspaceSave("Issue statement is too broad. Please define a specific testable act.");
    // Counts UTF-16 units, spaces included. "Took cash from till" is 19 long and is refused; a
    // closing full stop makes it 20 and it passes.
    if (issue.issue_statement.size() < 20)
        return refusedWorkflowServiceWorkspaceSave("Issue statement is too short to be testable.");
    if (issue.time_anchor_text.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Issue definition requires a time anchor.");
    // Here the whole type must equal a list entry once trimmed and lower-cased: " Theft" becomes
    // "theft" and needs a target object.
    if (kTargetIssueTypes.contains(lowerCasedText(trimmedText(issue.issue_type)))
        && issue.target_object.isEmpty())
        return refusedWorkflowServiceWorkspaceSave("Issue type requires a target object.");
    // One candidate among the persons is enough. With no persons at all the flag stays false, so a
    // workspace holding issues but nobody to examine is refused.
    bool candidate = false;
    for (const CasePersonRecord &person : casePersons)
        candidate = candidate || person.is_examinee_candidate;
    if (!candidate)
        return refusedWorkflowServiceWorkspaceSave("At least one linked case person must be marked as an examinee candidate "
                       "before saving issues.");
    // A missing location does not refuse the issue. It goes back as a warning on a successful
    // result, which the workspace save collects and hands on to its caller.
    QStringList warnings;
    if (issue.location_anchor_text.isEmpty())
        warnings << QStringLiteral("Issue definition has no location anchor.");
    return WorkflowResult::success(QString(), warnings);
}

// Records where each issue came from. It has to run after the issues are written, since a new
// issue has no id to point at before then. The first failed upsert ends the loop and fails the
// save.
WorkflowResult WorkflowService::saveIssueProvenance(int incidentId,
                                                    const QVector<IncidentIssueRecord> &issues)
{
    for (const IncidentIssueRecord &issue : issues) {
        // Issues without a stored id or without a source are passed over and do not count as
        // errors. Source metadata already stored for such an issue is left untouched by this
        // method.
        if (issue.issue_id <= 0 || issue.source_type.isEmpty())
            continue;
        WorkflowSourceMetadataRecord row;
        row.incident_id = incidentId;
        row.entity_name = QStringLiteral("incident_issues");
        row.entity_id = issue.issue_id;
        row.source_type = issue.source_type;
        row.source_detail = issue.source_detail;
        QString error;
        if (!m_workflowSourceMetadata.upsert(row, error))
            return WorkflowResult::failure(error);
    }
    return WorkflowResult::success();
}

// Builds the full set of rule hits for one issue and swaps it in for the active set. Severity is
// only recorded: a "block" hit does not make this method fail, and refusing an issue is the job of
// validateIssue. Only a storage error returns a failure.
WorkflowResult WorkflowService::recordIssueQualityHits(int incidentId,
                                                       const IncidentIssueRecord &issue)
{
    if (issue.issue_id <= 0)
        return WorkflowResult::success();
    const QString entity = QStringLiteral("incident_issues");
    QVector<WorkflowRuleHitRecord> hits;
    // Captures by reference, so it appends straight to hits and reuses this issue's id; it must
    // not outlive this call.
    auto add = [&](const char *rule, const char *type, const char *severity, const char *message) {
        hits.append(makeRuleHitRecord(incidentId, entity, issue.issue_id,
                                      QString::fromLatin1(rule), QString::fromLatin1(type),
                                      QString::fromLatin1(severity),
                                      QString::fromLatin1(message)));
    };
    const QString statement = lowerCasedText(issue.issue_statement);
    if (containsAnyWorkflowServiceWorkspaceSave(statement, kBroadIssuePhrases))
        add("issue_scope_broad", "issue_quality", "block",
            "Issue statement is too broad. Please define one specific testable act.");
    if (issue.issue_statement.size() < 20)
        add("issue_scope_short", "issue_quality", "block",
            "Issue statement is too short to be testable.");
    if (issue.action_verb.isEmpty())
        add("issue_missing_action_verb", "required_field", "block",
            "Issue definition is missing an action verb.");
    if (issue.time_anchor_text.isEmpty())
        add("issue_missing_time_anchor", "required_anchor", "block",
            "Issue definition requires a time anchor.");
    if (containsAnyWorkflowServiceWorkspaceSave(lowerCasedText(issue.issue_type), kTargetIssueTypes)
        && issue.target_object.isEmpty())
        add("issue_missing_target_object", "required_anchor", "block",
            "Issue type requires a target object.");
    if (issue.location_anchor_text.isEmpty())
        add("issue_missing_location_anchor", "required_anchor", "warning",
            "Issue definition has no location anchor.");
    // Template rules apply only when the issue names a template as its source, with the template's
    // name held in source_detail.
    if (issue.source_type == QLatin1String("issue_template") && !issue.source_detail.isEmpty()) {
        QVector<IssueTemplateRecord> templates;
        QString ignored;
        // If the templates cannot be listed, the template rules are left out and the hits gathered
        // so far are still stored.
        if (m_issueTemplates.list(templates, ignored)) {
            for (const IssueTemplateRecord &t : qAsConst(templates)) {
                if (t.template_name != issue.source_detail)
                    continue;
                // Stricter than the general anchor rule above, which tests for empty text only: an
                // anchor of three spaces passes there but counts as missing here.
                if (t.requires_time_anchor && trimmedText(issue.time_anchor_text).isEmpty())
                    add("template_required_time_anchor", "template_requirement", "block",
                        "The selected issue template requires a time anchor.");
                // An empty location with such a template yields two hits, the general one and this
                // one; a location of spaces alone yields only this one.
                if (t.requires_location_anchor
                    && trimmedText(issue.location_anchor_text).isEmpty())
                    add("template_required_location_anchor", "template_requirement", "warning",
                        "The selected issue template expects a location anchor.");
                // Names are compared exactly, and the first template with a matching name settles
                // the matter; later ones of the same name are not consulted.
                break;
            }
        }
    }
    QString error;
    // Called even when hits is empty, so that an issue which now meets every rule has its earlier
    // set replaced by nothing.
    if (!m_workflowRuleHits.replaceActiveHits(incidentId, entity, issue.issue_id, hits, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// The %1 is filled by saveIncidentWorkspace with the message of the failed load, so the
// placeholder must survive any rewording.
const char *WorkflowService::notReadBackText()
{
    return "The incident was saved, but could not be read back (%1). Reload it before saving again.";
}

// Compares each already stored row of the snapshot with what the database holds now, so that a
// save does not overwrite a change made elsewhere since the snapshot was read. It writes nothing.
WorkflowResult WorkflowService::checkWorkspaceUnchanged(const IncidentWorkspaceSnapshot &snapshot)
{
    // Checks first, all of them, before the first write; rows not stored yet have nothing to
    // compare.
    const auto each = [](const auto &rows, auto idOf, auto read, const char *staleText) {
        for (const auto &row : rows) {
            if (idOf(row) <= 0)
                continue;
            // The callback fetches the current row by id; its record type comes from the typed
            // read lambda given for each kind of row.
            const WorkflowResult checked = checkUnchanged(row, [&](auto &stored, QString &error) {
                return read(idOf(row), stored, error);
            }, staleText);
            if (!checked.ok)
                return checked;
        }
        return WorkflowResult::success();
    };
    // The single incident is wrapped in a vector so that it goes through the same helper as the
    // lists.
    const QVector<IncidentRecord> incident{snapshot.incident};
    WorkflowResult checked = each(incident, [](const IncidentRecord &r) { return r.incident_id; },
        [this](int id, IncidentRecord &r, QString &e) { return m_incidents.get(id, r, e); }, StaleSaveText::incident);
    // Each stage runs only if the ones before it passed, so the result names the first stale kind
    // in the order incident, person, fact, issue.
    if (checked.ok)
        checked = each(snapshot.casePersons, [](const CasePersonRecord &r) { return r.case_person_id; },
            [this](int id, CasePersonRecord &r, QString &e) { return m_casePersons.get(id, r, e); },
            StaleSaveText::casePerson);
    if (checked.ok)
        checked = each(snapshot.facts, [](const IncidentFactRecord &r) { return r.fact_id; },
            [this](int id, IncidentFactRecord &r, QString &e) { return m_incidentFacts.get(id, r, e); },
            StaleSaveText::fact);
    if (checked.ok)
        checked = each(snapshot.issues, [](const IncidentIssueRecord &r) { return r.issue_id; },
            [this](int id, IncidentIssueRecord &r, QString &e) { return m_incidentIssues.get(id, r, e); },
            StaleSaveText::issue);
    return checked;
}

// The answer is in exists, and it means something only when the result is ok: a failed lookup also
// leaves it false.
WorkflowResult WorkflowService::storedRowExists(const char *table, const char *idColumn, int id, bool &exists)
{
    exists = false;
    // Table and column names cannot be bound as SQL parameters, so they are placed in the text,
    // and callers here pass fixed literals. Only the id is bound.
    RepositoryStatement s(m_connection, QStringLiteral("SELECT 1 FROM %1 WHERE %2=?1;")
                                            .arg(QLatin1String(table), QLatin1String(idColumn)));
    s.integer(id);
    SqliteRowSet rows;
    QString error;
    if (!s.fetch(QStringLiteral("Failed to prepare row lookup"), QStringLiteral("Failed to read row"), 1, rows,
                 error))
        return WorkflowResult::failure(error);
    exists = !rows.isEmpty();
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::checkCasePersonUnreferenced(int casePersonId)
{
    // Every table whose rows name a case person; the database does not enforce these links.
    struct Reference
    {
        const char *table;
        const char *refusal;
    };
    // Each table is searched by its case_person_id column, so a table added here must have one.
    // Order matters when several refer to the same person: with both an exam and a consent, the
    // exam message is shown.
    static const Reference references[] = {
        {"kestrilon_exams", "Case person cannot be removed: an exam record refers to this person."},
        {"office_exam_identities", "Case person cannot be removed: an exam record refers to this person."},
        {"consents", "Case person cannot be removed: a consent record refers to this person."},
        {"suitability_reviews", "Case person cannot be removed: a suitability review refers to this person."},
        {"question_sets_v2", "Case person cannot be removed: a question set refers to this person."},
        {"exam_plans", "Case person cannot be removed: an exam plan refers to this person."},
        {"office_person_case_links", "This participant has a preserved person link. Ordinary removal is refused; an "
                                     "audited correction is required."},
    };
    for (const Reference &reference : references) {
        bool referred = false;
        const WorkflowResult looked = storedRowExists(reference.table, "case_person_id", casePersonId, referred);
        // A lookup that fails blocks the removal, because an unread table cannot show that the
        // person is unreferenced.
        if (!looked.ok)
            return looked;
        if (referred)
            return WorkflowResult::failure(QString::fromLatin1(reference.refusal));
    }
    return WorkflowResult::success();
}

// Decides whether the removals may go ahead without deleting anything. It belongs in the same
// saveWhole call as the deletions, ahead of the writes, so a refusal leaves nothing half done.
WorkflowResult WorkflowService::checkWorkspaceRemovals(const QVector<CasePersonRecord> &removedCasePersons,
                                                       const QVector<IncidentFactRecord> &removedFacts,
                                                       const QVector<IncidentIssueRecord> &removedIssues)
{
    const auto each = [this](const auto &rows, auto idOf, const char *table, const char *idColumn, auto read,
                             const char *staleText) {
        for (const auto &row : rows) {
            const int id = idOf(row);
            // A row that was added and dropped before ever being saved has no id, so there is
            // nothing to check.
            if (id <= 0)
                continue;
            const WorkflowResult checked = checkRemovable(row, id, table, idColumn, [&](auto &stored, QString &e) {
                return read(id, stored, e);
            }, staleText);
            if (!checked.ok)
                return checked;
        }
        return WorkflowResult::success();
    };
    WorkflowResult checked = each(removedCasePersons, [](const CasePersonRecord &r) { return r.case_person_id; },
        "case_persons", "case_person_id",
        [this](int id, CasePersonRecord &r, QString &e) { return m_casePersons.get(id, r, e); },
        StaleSaveText::casePerson);
    // A person still stored is removed only while nothing refers to it: rows of another copy
    // (an exam saved since this copy was read) included.
    for (const CasePersonRecord &person : removedCasePersons) {
        // Keeps the first failure, whether from the stale check above or from an earlier person;
        // without it the next lookup would overwrite checked.
        if (!checked.ok)
            break;
        if (person.case_person_id <= 0)
            continue;
        // A person already gone from the table skips the reference check, so links left behind by
        // an earlier removal do not refuse this one.
        bool exists = false;
        checked = storedRowExists("case_persons", "case_person_id", person.case_person_id, exists);
        if (checked.ok && exists)
            checked = checkCasePersonUnreferenced(person.case_person_id);
    }
    if (checked.ok)
        checked = each(removedFacts, [](const IncidentFactRecord &r) { return r.fact_id; }, "incident_facts", "fact_id",
            [this](int id, IncidentFactRecord &r, QString &e) { return m_incidentFacts.get(id, r, e); },
            StaleSaveText::fact);
    if (checked.ok)
        checked = each(removedIssues, [](const IncidentIssueRecord &r) { return r.issue_id; }, "incident_issues",
            "issue_id", [this](int id, IncidentIssueRecord &r, QString &e) { return m_incidentIssues.get(id, r, e); },
            StaleSaveText::issue);
    return checked;
}

// The snapshot is both input and output: ids, the incident link and possibly an issue status are
// written into it, and a successful read-back refills it. Removed rows come in separate lists
// because they are no longer in the snapshot.
WorkflowResult WorkflowService::saveIncidentWorkspace(IncidentWorkspaceSnapshot &snapshot,
                                                      const QVector<CasePersonRecord> &removedCasePersons,
                                                      const QVector<IncidentFactRecord> &removedFacts,
                                                      const QVector<IncidentIssueRecord> &removedIssues)
{
    WorkflowResult valid = validateIncident(snapshot.incident);
    if (!valid.ok)
        return valid;
    for (const CasePersonRecord &person : qAsConst(snapshot.casePersons)) {
        valid = validateCasePerson(person);
        if (!valid.ok)
            return valid;
    }
    for (const IncidentFactRecord &fact : qAsConst(snapshot.facts)) {
        if (fact.fact_type.isEmpty())
            return refusedWorkflowServiceWorkspaceSave("Incident fact type is required.");
        if (fact.fact_text.isEmpty())
            return refusedWorkflowServiceWorkspaceSave("Incident fact text is required.");
    }
    // Gathered during validation but added to the result only at the very end, since
    // loadIncidentWorkspace produces a fresh result that knows nothing of them.
    QStringList issueWarnings;
    for (const IncidentIssueRecord &issue : qAsConst(snapshot.issues)) {
        valid = validateIssue(issue, snapshot.casePersons);
        if (!valid.ok)
            return valid;
        issueWarnings += valid.warnings;
    }

    // Whole or not at all: the page sends its rows again on a retry, so a half-stored save
    // would store them twice, and a rolled-back id would point the retry at no row.
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        WorkflowResult unchanged = checkWorkspaceUnchanged(snapshot);
        if (unchanged.ok)
            unchanged = checkWorkspaceRemovals(removedCasePersons, removedFacts, removedIssues);
        if (!unchanged.ok)
            return unchanged;
        QString error;
        IncidentRecord &incident = snapshot.incident;
        // The id picks update or insert, and the negation sits inside both branches, so the
        // condition is true when the chosen write fails. The person, fact and issue loops use the
        // same form.
        if (incident.incident_id > 0 ? !m_incidents.update(incident, error)
                                     : !m_incidents.insert(incident, error))
            return WorkflowResult::failure(error);
        // Read only after the write, because for a new incident the insert is what supplies the id
        // the children need.
        const int incidentId = incident.incident_id;
        for (CasePersonRecord &person : snapshot.casePersons) {
            person.incident_id = incidentId;
            if (person.case_person_id > 0 ? !m_casePersons.update(person, error)
                                          : !m_casePersons.insert(person, error))
                return WorkflowResult::failure(error);
        }
        for (IncidentFactRecord &fact : snapshot.facts) {
            fact.incident_id = incidentId;
            if (fact.fact_id > 0 ? !m_incidentFacts.update(fact, error)
                                 : !m_incidentFacts.insert(fact, error))
                return WorkflowResult::failure(error);
        }
        // A non-empty issue list is stored with at least one primary. With statuses A, B and C,
        // none of them primary, the first becomes primary and the others stay as they are; several
        // primaries are left alone. This must precede the loop that writes the issues.
        bool anyPrimary = false;
        for (const IncidentIssueRecord &issue : qAsConst(snapshot.issues))
            anyPrimary = anyPrimary || issue.status_code == QLatin1String("primary");
        if (!snapshot.issues.isEmpty() && !anyPrimary)
            snapshot.issues[0].status_code = QStringLiteral("primary");
        for (IncidentIssueRecord &issue : snapshot.issues) {
            issue.incident_id = incidentId;
            if (issue.issue_id > 0 ? !m_incidentIssues.update(issue, error)
                                   : !m_incidentIssues.insert(issue, error))
                return WorkflowResult::failure(error);
        }
        // Both follow-up steps look at issue_id, which new issues receive in the loop above; run
        // earlier, they would silently skip those issues.
        WorkflowResult step = saveIssueProvenance(incidentId, snapshot.issues);
        if (!step.ok)
            return step;
        for (const IncidentIssueRecord &issue : qAsConst(snapshot.issues)) {
            step = recordIssueQualityHits(incidentId, issue);
            if (!step.ok)
                return step;
        }
        // Rows without an id were never stored and need no deletion. A failed removal here fails
        // the whole save, including the updates already made above.
        for (const CasePersonRecord &person : removedCasePersons) {
            if (person.case_person_id > 0 && !m_casePersons.remove(person.case_person_id, error))
                return WorkflowResult::failure(error);
        }
        for (const IncidentFactRecord &fact : removedFacts) {
            if (fact.fact_id > 0 && !m_incidentFacts.remove(fact.fact_id, error))
                return WorkflowResult::failure(error);
        }
        for (const IncidentIssueRecord &issue : removedIssues) {
            if (issue.issue_id > 0 && !m_incidentIssues.remove(issue.issue_id, error))
                return WorkflowResult::failure(error);
        }
        return WorkflowResult::success();
    }, snapshot);
    if (!saved.ok)
        return saved;

    // Committed: the save is stored whatever the read-back meets, and the snapshot keeps the
    // stored ids, so that saving again updates these rows instead of storing them twice.
    WorkflowResult loaded = loadIncidentWorkspace(snapshot.incident.incident_id, snapshot);
    // Turned into a success with a warning, because reporting failure would suggest that nothing
    // was stored and invite a needless retry.
    if (!loaded.ok)
        loaded = WorkflowResult::success(QString(), {QString::fromLatin1(notReadBackText()).arg(loaded.message)});
    // Built from the snapshot after the read-back, outside saveWhole, so it describes a save that
    // is already committed.
    WorkflowAutosaveRecord checkpoint;
    checkpoint.incident_id = snapshot.incident.incident_id;
    checkpoint.entity_name = QStringLiteral("incident_workspace");
    checkpoint.entity_id = snapshot.incident.incident_id;
    checkpoint.autosave_text = QStringLiteral("Incident workspace checkpoint saved.");
    // The outcome is not examined, so the checkpoint has no bearing on the result returned for the
    // save.
    saveCheckpoint(checkpoint);
    loaded.warnings += issueWarnings;
    return loaded;
}

/*
 * Turns an incident snapshot into flat audit rows for a chosen filter. Audit log entries are
 * tested by entity name through auditFilterShows, while the five governance lists are added whole
 * when auditFilterAddsGovernance allows it. The filter codes tie the two static tables and these
 * functions together, so a code has to be spelled the same in each.
 */
#include "workflow/incident/AuditTrailRows.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/EditorRules.h"
#include "workflow/admin/VocabularyLabels.h"

#include <QStringBuilder>

namespace {

const char *const kAll = "all";
const char *const kGovernance = "governance";

// The entity names each narrowing filter keeps, compared exactly.
struct FilterEntities
{
    const char *code;
    QVector<const char *> entities;
};

// Has no entry for "all", which auditFilterShows therefore lets through as a code that narrows
// nothing.
const QVector<FilterEntities> &filterEntities()
{
    static const QVector<FilterEntities> table = {
        {"incident", {"incidents"}},
        {"persons", {"case_persons"}},
        {"issues", {"incident_issues"}},
        {"questions", {"question_sets_v2"}},
        {"exams", {"kestrilon_exams"}},
        {"findings", {"findings"}},
        {"attachments", {"incident_attachments"}},
        {"governance",
         {"workflow_overrides", "workflow_rule_hits", "workflow_source_metadata", "analytics_event_reviews",
          "repeat_group_reviews"}},
    };
    return table;
}

// The prefix brings its own " #", so "workflow_rule_hit #" and 12 give "workflow_rule_hit #12".
QString governanceEntity(const char *prefix, int id)
{
    return QLatin1String(prefix) % QString::number(id);
}

} // namespace

// A code added here without an entry in filterEntities would show every audit entry.
const QVector<AuditFilter> &auditFilters()
{
    static const QVector<AuditFilter> filters = {
        {"all", "All"},
        {"incident", "Incident"},
        {"persons", "Persons"},
        {"issues", "Issues"},
        {"questions", "Question Sets"},
        {"exams", "Exams"},
        {"findings", "Findings"},
        {"attachments", "Attachments"},
        {"governance", "Governance"},
    };
    return filters;
}

bool auditFilterShows(const QString &filterCode, const QString &entityName)
{
    for (const FilterEntities &filter : filterEntities()) {
        if (filterCode != QLatin1String(filter.code))
            continue;
        for (const char *entity : filter.entities) {
            if (entityName == QLatin1String(entity))
                return true;
        }
        // The code was found but the entity is not in its list. This differs from the end of the
        // function, where an unknown code keeps every row.
        return false;
    }
    return true;
}

bool auditFilterAddsGovernance(const QString &filterCode)
{
    return filterCode == QLatin1String(kAll) || filterCode == QLatin1String(kGovernance);
}

// Audit entries come first, then the governance lists one after another, each in snapshot order;
// the rows are not sorted by time across them.
QVector<AuditTrailRow> auditTrailRows(const IncidentWorkspaceSnapshot &s, const QString &filterCode)
{
    const bool governance = auditFilterAddsGovernance(filterCode);
    QVector<AuditTrailRow> rows;
    // An upper bound, since the filter may drop entries. With 100 entries and 10 governance
    // records it reserves 110 under "all" and 100 under "persons".
    rows.reserve(s.auditEntries.size()
                 + (governance ? s.overrides.size() + s.ruleHits.size() + s.sourceMetadata.size()
                                     + s.eventReviews.size() + s.repeatGroupReviews.size()
                               : 0));
    // Under "all" every row is kept, so the entity test is skipped for the long list.
    const bool every = filterCode == QLatin1String(kAll);
    for (const AuditLogRecord &a : s.auditEntries) {
        if (!every && !auditFilterShows(filterCode, a.entity_name))
            continue;
        // The field order is time, performer, entity, type or state, and text; the governance rows
        // below must keep to it.
        rows.append({a.performed_at, a.performed_by, a.entity_name % QLatin1String(" #") % QString::number(a.entity_id),
                      a.action_type, a.note});
    }
    if (!governance)
        return rows;

    for (const WorkflowOverrideRecord &o : s.overrides)
        rows.append({o.performed_at, o.performed_by, governanceEntity("workflow_override #", o.workflow_override_id),
                      o.override_type, o.override_reason});
    // Translated once before the loop. A rule hit shows its state in the column where other rows
    // name the performer.
    const QString active = trInterface("active");
    const QString resolved = trInterface("resolved");
    for (const WorkflowRuleHitRecord &h : s.ruleHits)
        rows.append({h.triggered_at, h.is_active ? active : resolved,
                      governanceEntity("workflow_rule_hit #", h.workflow_rule_hit_id),
                      optionLabel(questionRuleSeverityOptions(), h.severity), h.message_text});
    // This word likewise fills the performer column for source metadata.
    const QString metadata = trInterface("metadata");
    for (const WorkflowSourceMetadataRecord &m : s.sourceMetadata)
        rows.append({m.updated_at, metadata, governanceEntity("workflow_source #", m.workflow_source_metadata_id),
                      m.source_type, m.source_detail});
    for (const AnalyticsEventReviewRecord &r : s.eventReviews)
        rows.append({r.reviewed_at, r.reviewed_by,
                      governanceEntity("analytics_event_review #", r.analytics_event_review_id),
                      r.reviewed_quality_state, r.review_note});
    for (const RepeatGroupReviewRecord &r : s.repeatGroupReviews)
        rows.append({r.reviewed_at, r.reviewed_by, governanceEntity("repeat_group_review #", r.repeat_group_review_id),
                      r.reviewed_consistency_state, r.review_note});
    return rows;
}

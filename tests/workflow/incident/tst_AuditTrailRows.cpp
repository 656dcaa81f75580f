/*
 * Checks how auditTrailRows turns an incident snapshot and a filter code into the rows of the
 * audit trail. The fixtures build on each other: audit() makes one entry, auditOnly() a snapshot
 * of fifteen, and withGovernance() adds overrides, rule hits, source metadata and reviews. Rows
 * come out in two blocks, the matching audit entries first and then the governance records, which
 * appear only under "all" and "governance". entities() and row() flatten the result to strings, so
 * that one comparison covers either which rows came out or what one row's cells hold.
 */
#include "workflow/incident/AuditTrailRows.h"

#include <QtTest>

namespace {

// The id is worked into the values and the note, so a cell shows which entry it came from: id 98
// gives "Note 98". old_value and new_value are filled so that their absence from the row means
// something.
AuditLogRecord audit(int id, const QString &entity, int entityId, const QString &at)
{
    AuditLogRecord a;
    a.audit_id = id;
    a.entity_name = entity;
    a.entity_id = entityId;
    a.action_type = QStringLiteral("update");
    a.old_value = QStringLiteral("old-%1").arg(id);
    a.new_value = QStringLiteral("new-%1").arg(id);
    a.performed_by = QStringLiteral("examiner");
    a.performed_at = at;
    a.note = QStringLiteral("Note %1").arg(id);
    return a;
}

// Newest first, as the service loads them; one row per entity the filters know, plus plan rows
// that only "All" shows and one with a near-miss name.
IncidentWorkspaceSnapshot auditOnly()
{
    IncidentWorkspaceSnapshot s;
    const QStringList entities = {"incidents", "case_persons", "incident_issues", "question_sets_v2",
                                  "kestrilon_exams", "findings", "incident_attachments", "workflow_overrides",
                                  "workflow_rule_hits", "workflow_source_metadata", "analytics_event_reviews",
                                  "repeat_group_reviews", "exam_plans", "exam_plan_steps", "Incidents"};
    int id = 100;
    // Ids fall from 100 to 86 and entity ids follow as id - 90, so incidents is #10,
    // repeat_group_reviews #-1 and Incidents #-4. Each label is therefore unique, and a misplaced
    // row shows in the comparison.
    for (const QString &entity : entities) {
        s.auditEntries << audit(id, entity, id - 90, QStringLiteral("2026-12-14 10:%1:00").arg(159 - id));
        --id;
    }
    return s;
}

IncidentWorkspaceSnapshot withGovernance()
{
    IncidentWorkspaceSnapshot s = auditOnly();
    WorkflowOverrideRecord o;
    o.workflow_override_id = 7;
    o.performed_at = QStringLiteral("2020-01-01 08:00:00");
    o.performed_by = QStringLiteral("supervisor");
    o.override_type = QStringLiteral("supervisor_note");
    o.override_reason = QStringLiteral("Late start agreed with counsel.");
    s.overrides << o;
    WorkflowRuleHitRecord active;
    active.workflow_rule_hit_id = 11;
    active.triggered_at = QStringLiteral("2026-12-01 09:00:00");
    active.is_active = true;
    active.severity = QStringLiteral("warning");
    active.message_text = QStringLiteral("Consent is missing.");
    // Copies the active hit, so time and message stay the same and only id, state and severity
    // differ between the two rows.
    WorkflowRuleHitRecord resolved = active;
    resolved.workflow_rule_hit_id = 12;
    resolved.is_active = false;
    resolved.severity = QStringLiteral("blocker");
    s.ruleHits << active << resolved;
    WorkflowSourceMetadataRecord m;
    m.workflow_source_metadata_id = 3;
    m.created_at = QStringLiteral("2026-11-30 07:00:00");
    m.updated_at = QStringLiteral("2026-12-02 07:00:00");
    m.source_type = QStringLiteral("intake_form");
    m.source_detail = QStringLiteral("Paper form 12");
    s.sourceMetadata << m;
    AnalyticsEventReviewRecord e;
    e.analytics_event_review_id = 5;
    e.reviewed_at = QStringLiteral("2026-12-03 12:00:00");
    e.reviewed_by = QStringLiteral("qa");
    // The two states must differ, or the row test could not tell that the action cell takes the
    // reviewed one. The repeat group review below relies on the same.
    e.machine_quality_state = QStringLiteral("usable");
    e.reviewed_quality_state = QStringLiteral("artifact");
    e.review_note = QStringLiteral("Movement at 41 s.");
    s.eventReviews << e;
    RepeatGroupReviewRecord g;
    g.repeat_group_review_id = 9;
    g.reviewed_at = QStringLiteral("2026-12-04 12:00:00");
    g.reviewed_by = QStringLiteral("qa");
    g.machine_consistency_state = QStringLiteral("consistent");
    g.reviewed_consistency_state = QStringLiteral("inconsistent");
    g.review_note = QStringLiteral("Second chart differs.");
    s.repeatGroupReviews << g;
    return s;
}

// Reduces rows to their entity cell, keeping order and duplicates, so the filter tests check
// selection and sequence but no other cell.
QStringList entities(const QVector<AuditTrailRow> &rows)
{
    QStringList list;
    for (const AuditTrailRow &r : rows)
        list << r.entity;
    return list;
}

// Fixes the cell order the tests index by: time, person, entity, action, note.
// ruleHitSeverityLabel reads the action as cell 3.
QStringList row(const AuditTrailRow &r)
{
    return {r.performedAt, r.performedBy, r.entity, r.action, r.note};
}

// Rows made from governance records use a singular name, such as workflow_override #7, while an
// audit entry about such a record keeps its stored entity name, such as workflow_overrides #3. The
// two can therefore be told apart in one list.
const QStringList kGovernanceRows = {"workflow_override #7",  "workflow_rule_hit #11",      "workflow_rule_hit #12",
                                     "workflow_source #3",    "analytics_event_review #5", "repeat_group_review #9"};

} // namespace

class tst_AuditTrailRows : public QObject
{
    Q_OBJECT

private slots:
    void filtersInListOrder()
    {
        QStringList codes;
        QStringList labels;
        for (const AuditFilter &f : auditFilters()) {
            codes << QString::fromLatin1(f.code);
            labels << QString::fromLatin1(f.label);
        }
        QCOMPARE(codes, QStringList({"all", "incident", "persons", "issues", "questions", "exams", "findings",
                                     "attachments", "governance"}));
        QCOMPARE(labels, QStringList({"All", "Incident", "Persons", "Issues", "Question Sets", "Exams", "Findings",
                                      "Attachments", "Governance"}));
    }

    void filterRows_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        // The entry named Incidents is left out, as entity names are compared with their case.
        QTest::newRow("incident") << "incident" << QStringList{"incidents #10"};
        QTest::newRow("persons") << "persons" << QStringList{"case_persons #9"};
        QTest::newRow("issues") << "issues" << QStringList{"incident_issues #8"};
        QTest::newRow("questions") << "questions" << QStringList{"question_sets_v2 #7"};
        QTest::newRow("exams") << "exams" << QStringList{"kestrilon_exams #6"};
        QTest::newRow("findings") << "findings" << QStringList{"findings #5"};
        QTest::newRow("attachments") << "attachments" << QStringList{"incident_attachments #4"};
        // Five audit entries match this filter and come first; the six governance rows follow,
        // eleven in all.
        QTest::newRow("governance")
            << "governance"
            << (QStringList{"workflow_overrides #3", "workflow_rule_hits #2", "workflow_source_metadata #1",
                            "analytics_event_reviews #0", "repeat_group_reviews #-1"}
                + kGovernanceRows);
        const QStringList everyAudit = {"incidents #10",         "case_persons #9",
                                        "incident_issues #8",    "question_sets_v2 #7",
                                        "kestrilon_exams #6",    "findings #5",
                                        "incident_attachments #4", "workflow_overrides #3",
                                        "workflow_rule_hits #2", "workflow_source_metadata #1",
                                        "analytics_event_reviews #0", "repeat_group_reviews #-1",
                                        "exam_plans #-2",        "exam_plan_steps #-3",
                                        "Incidents #-4"};
        // Governance follows every audit row, though its override is years older.
        QTest::newRow("all") << "all" << everyAudit + kGovernanceRows;
        // A code the list does not know neither narrows the audit entries nor brings in governance
        // rows, so it gives fifteen rows where "all" gives twenty-one.
        QTest::newRow("unknown code shows every audit row only") << "plans" << everyAudit;
        QTest::newRow("empty code shows every audit row only") << "" << everyAudit;
        // The capital makes this an unknown code, so it falls back to every audit entry instead of
        // the single incidents row.
        QTest::newRow("codes match exactly") << "Incident" << everyAudit;
    }
    void filterRows()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        QCOMPARE(entities(auditTrailRows(withGovernance(), code)), expected);
    }

    void auditRowCells()
    {
        // The issues filter picks only incident_issues, the third entry: id 98, hence entity id 8
        // and Note 98.
        const QVector<AuditTrailRow> rows = auditTrailRows(auditOnly(), QStringLiteral("issues"));
        QCOMPARE(rows.size(), 1);
        // The old and new values are not shown.
        QCOMPARE(row(rows.first()),
                 QStringList({"2026-12-14 10:61:00", "examiner", "incident_issues #8", "update", "Note 98"}));
    }

    void governanceRowCells()
    {
        const QVector<AuditTrailRow> rows = auditTrailRows(withGovernance(), QStringLiteral("governance"));
        // Audit rows fill positions 0 to 4 and governance rows 5 to 10, which the indexes below
        // rely on.
        QCOMPARE(rows.size(), 11);
        QCOMPARE(row(rows.at(5)), QStringList({"2020-01-01 08:00:00", "supervisor", "workflow_override #7",
                                               "supervisor_note", "Late start agreed with counsel."}));
        // A rule hit's person cell carries its state, active or resolved, and its action cell the
        // severity.
        QCOMPARE(row(rows.at(6)), QStringList({"2026-12-01 09:00:00", "active", "workflow_rule_hit #11", "Warning",
                                               "Consent is missing."}));
        // A severity this program does not know is shown as stored.
        QCOMPARE(row(rows.at(7)), QStringList({"2026-12-01 09:00:00", "resolved", "workflow_rule_hit #12",
                                               "blocker", "Consent is missing."}));
        // Source metadata is dated by its last change, not its creation.
        QCOMPARE(row(rows.at(8)), QStringList({"2026-12-02 07:00:00", "metadata", "workflow_source #3",
                                               "intake_form", "Paper form 12"}));
        QCOMPARE(row(rows.at(9)), QStringList({"2026-12-03 12:00:00", "qa", "analytics_event_review #5", "artifact",
                                               "Movement at 41 s."}));
        QCOMPARE(row(rows.at(10)), QStringList({"2026-12-04 12:00:00", "qa", "repeat_group_review #9",
                                                "inconsistent", "Second chart differs."}));
    }

    // A rule hit's severity is shown by its label; a severity without one as stored.
    void ruleHitSeverityLabel_data()
    {
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QString>("shown");
        QTest::newRow("info") << "info" << "Informational";
        QTest::newRow("warning") << "warning" << "Warning";
        QTest::newRow("block") << "block" << "Block";
        QTest::newRow("unknown") << "blocker" << "blocker";
    }

    void ruleHitSeverityLabel()
    {
        QFETCH(QString, severity);
        QFETCH(QString, shown);
        IncidentWorkspaceSnapshot s;
        // Only the id and severity are set, so nothing but the action cell is checked.
        WorkflowRuleHitRecord hit;
        hit.workflow_rule_hit_id = 1;
        hit.severity = severity;
        s.ruleHits << hit;
        const QVector<AuditTrailRow> rows = auditTrailRows(s, QStringLiteral("governance"));
        // Must precede first(), which needs a non-empty vector; a failed QCOMPARE leaves the test
        // here.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(row(rows.first()).at(3), shown);
    }

    void emptyIncidentHasNoRows_data()
    {
        QTest::addColumn<QString>("code");
        // Rows come from auditFilters() itself, so a filter added there is covered without a
        // change here.
        for (const AuditFilter &f : auditFilters())
            QTest::newRow(f.code) << QString::fromLatin1(f.code);
    }
    void emptyIncidentHasNoRows()
    {
        QFETCH(QString, code);
        QVERIFY(auditTrailRows(IncidentWorkspaceSnapshot(), code).isEmpty());
    }

    void governanceWithoutAuditRows()
    {
        IncidentWorkspaceSnapshot s = withGovernance();
        // With the audit entries gone, "all" must still give the six governance rows, while
        // "incident" gives none even though those records are present.
        s.auditEntries.clear();
        QCOMPARE(entities(auditTrailRows(s, QStringLiteral("all"))), kGovernanceRows);
        QVERIFY(auditTrailRows(s, QStringLiteral("incident")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_AuditTrailRows)
#include "tst_AuditTrailRows.moc"

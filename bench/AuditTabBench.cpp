// AuditTab::setWorkspace with 10,000 audit rows and 2,000 governance records, followed by the
// switch of its filter to "Governance", against filling a bare QTableWidget with the same cells
// (the 12,000 rows the tab shows under "All") and resizing it to its contents, in the same run.
// Both measures end after one event-loop turn (the tab fits its columns there; both paint).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_audit_tab [rounds]   (default 10 rounds)
//
// The audit rows cycle over the entity names an incident's history carries, a third of them
// about governance records. Prints the best time of each and their ratio (target: at most 1.5).

#include "BenchTarget.h"
#include "workflow/incident/AuditTrailRows.h"
#include "workflow/incident/ui/AuditTab.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>
#include <cstdio>

namespace {

IncidentWorkspaceSnapshot largeHistory()
{
    static const char *const entities[] = {"incidents",          "case_persons",         "incident_issues",
                                           "question_sets_v2",   "kestrilon_exams",      "findings",
                                           "incident_attachments", "exam_plans",         "exam_plan_steps",
                                           "workflow_overrides", "workflow_rule_hits",   "workflow_source_metadata",
                                           "analytics_event_reviews", "repeat_group_reviews", "incidents"};
    IncidentWorkspaceSnapshot s;
    s.auditEntries.reserve(10000);
    for (int i = 10000; i >= 1; --i) {
        AuditLogRecord a;
        a.audit_id = i;
        a.entity_name = QString::fromLatin1(entities[i % 15]);
        a.entity_id = 1 + i % 97;
        a.action_type = i % 2 ? QStringLiteral("update") : QStringLiteral("create");
        a.performed_by = QStringLiteral("examiner%1").arg(i % 7);
        a.performed_at = QStringLiteral("2026-12-%1 10:%2:%3")
                             .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0'))
                             .arg(i % 59, 2, 10, QLatin1Char('0'));
        a.note = QStringLiteral("Workspace record %1 saved.").arg(i);
        s.auditEntries << a;
    }
    for (int i = 1; i <= 400; ++i) {
        WorkflowOverrideRecord o;
        o.workflow_override_id = i;
        o.performed_at = QStringLiteral("2026-11-20 08:00:00");
        o.performed_by = QStringLiteral("supervisor");
        o.override_type = QStringLiteral("supervisor_note");
        o.override_reason = QStringLiteral("Override reason %1 agreed with counsel.").arg(i);
        s.overrides << o;
        WorkflowRuleHitRecord h;
        h.workflow_rule_hit_id = i;
        h.triggered_at = QStringLiteral("2026-11-21 08:00:00");
        h.is_active = i % 3 != 0;
        h.severity = QStringLiteral("warning");
        h.message_text = QStringLiteral("Rule hit %1: consent is missing.").arg(i);
        s.ruleHits << h;
        WorkflowSourceMetadataRecord m;
        m.workflow_source_metadata_id = i;
        m.updated_at = QStringLiteral("2026-11-22 08:00:00");
        m.source_type = QStringLiteral("intake_form");
        m.source_detail = QStringLiteral("Paper form %1").arg(i);
        s.sourceMetadata << m;
        AnalyticsEventReviewRecord e;
        e.analytics_event_review_id = i;
        e.reviewed_at = QStringLiteral("2026-11-23 08:00:00");
        e.reviewed_by = QStringLiteral("qa");
        e.reviewed_quality_state = QStringLiteral("artifact");
        e.review_note = QStringLiteral("Movement at %1 s.").arg(i);
        s.eventReviews << e;
        RepeatGroupReviewRecord g;
        g.repeat_group_review_id = i;
        g.reviewed_at = QStringLiteral("2026-11-24 08:00:00");
        g.reviewed_by = QStringLiteral("qa");
        g.reviewed_consistency_state = QStringLiteral("consistent");
        g.review_note = QStringLiteral("Group %1 agrees.").arg(i);
        s.repeatGroupReviews << g;
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 10;
    const IncidentWorkspaceSnapshot history = largeHistory();
    // The bare table gets its cells ready-made, so only the widget work is compared.
    const QVector<AuditTrailRow> cells = auditTrailRows(history, QStringLiteral("all"));
    std::printf("snapshot: %d audit rows, %d governance records; %d rows under All, %d under Governance\n",
                history.auditEntries.size(),
                history.overrides.size() + history.ruleHits.size() + history.sourceMetadata.size()
                    + history.eventReviews.size() + history.repeatGroupReviews.size(),
                cells.size(), auditTrailRows(history, QStringLiteral("governance")).size());

    qint64 tabBest = -1;
    qint64 bareBest = -1;
    qint64 fillBest = -1;
    qint64 switchBest = -1;
    for (int round = 0; round < rounds; ++round) {
        {
            AuditTab tab;
            tab.resize(1400, 800);
            tab.show();
            app.processEvents();
            auto *filter = tab.findChild<QComboBox *>(QStringLiteral("auditFilter"));
            auto *table = tab.findChild<QTableWidget *>(QStringLiteral("auditTable"));
            QElapsedTimer timer;
            timer.start();
            tab.setWorkspace(history);
            const qint64 fill = timer.nsecsElapsed();
            filter->setCurrentIndex(filter->findData(QStringLiteral("governance")));
            // The tab fits its columns when control returns to the event loop: that turn, and
            // the painting both sides get in it, is part of the measure.
            app.processEvents();
            const qint64 elapsed = timer.nsecsElapsed();
            fillBest = fillBest < 0 ? fill : std::min(fillBest, fill);
            switchBest = switchBest < 0 ? elapsed - fill : std::min(switchBest, elapsed - fill);
            // The governance rows are shown and their columns were fitted.
            if (table->rowCount() != 5332 || table->columnWidth(2) <= table->fontMetrics().horizontalAdvance(
                    QStringLiteral("workflow_override #400")))
                return 1;
            tabBest = tabBest < 0 ? elapsed : std::min(tabBest, elapsed);
        }
        {
            QTableWidget table(0, 5);
            table.resize(1400, 800);
            table.horizontalHeader()->setStretchLastSection(true);
            table.show();
            app.processEvents();
            QElapsedTimer timer;
            timer.start();
            table.setRowCount(cells.size());
            for (int row = 0; row < cells.size(); ++row) {
                const AuditTrailRow &r = cells.at(row);
                table.setItem(row, 0, new QTableWidgetItem(r.performedAt));
                table.setItem(row, 1, new QTableWidgetItem(r.performedBy));
                table.setItem(row, 2, new QTableWidgetItem(r.entity));
                table.setItem(row, 3, new QTableWidgetItem(r.action));
                table.setItem(row, 4, new QTableWidgetItem(r.note));
            }
            table.resizeColumnsToContents();
            app.processEvents();
            const qint64 elapsed = timer.nsecsElapsed();
            bareBest = bareBest < 0 ? elapsed : std::min(bareBest, elapsed);
        }
    }
    const double ratio = double(tabBest) / double(bareBest);
    std::printf("best: AuditTab setWorkspace + Governance %.2f ms, bare QTableWidget fill %.2f ms, ratio %.2f "
                "(target <= 1.5)%s\n",
                tabBest / 1e6, bareBest / 1e6, ratio, BenchTarget::missed(ratio <= 1.5));
    std::printf("best parts: setWorkspace under All %.2f ms, switch to Governance with the event-loop turn %.2f ms\n",
                fillBest / 1e6, switchBest / 1e6);
    return 0;
}

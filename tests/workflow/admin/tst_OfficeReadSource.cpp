// The service's read source for the review queue and the operational analytics: over the bench
// office with every kind of row, both read in a fixed number of statements and give exactly what
// reading each incident's own workspace gives.
#include "WorkflowTestDatabase.h"

#include "tests/workflow/shell/OfficeVariety.h"
#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/OperationalAnalytics.h"
#include "workflow/admin/ReviewQueue.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

namespace {

// Each read of one incident or exam through the service, as the pages read before.
class PerIncidentSource : public OfficeReadSource
{
public:
    explicit PerIncidentSource(WorkflowService &service) : m_service(service) {}
    WorkflowResult listIncidents(QVector<IncidentRecord> &incidents) override
    {
        return m_service.listIncidents(incidents);
    }
    WorkflowResult listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &rules) override
    {
        return m_service.listReviewedChangeEscalationRules(rules);
    }
    WorkflowResult loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot) override
    {
        return m_service.loadIncidentWorkspace(incidentId, snapshot);
    }
    WorkflowResult listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots) override
    {
        return m_service.listReportSnapshots(incidentId, snapshots);
    }
    WorkflowResult buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId, const QString &stage,
                                          GovernanceSummary &summary) override
    {
        return m_service.buildGovernanceSummary(snapshot, examId, stage, summary);
    }
    WorkflowResult compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                            QVector<IssueAnalyticsDiff> &issueDiffs, ExamAnalyticsDiff &examDiff) override
    {
        return m_service.compareReviewedAnalytics(examId, questionDiffs, issueDiffs, examDiff);
    }
    WorkflowResult getExam(int examId, ExamRecord &exam) override { return m_service.getExam(examId, exam); }

private:
    WorkflowService &m_service;
};

QStringList shown(const QVector<ReviewQueueRow> &rows)
{
    QStringList lines;
    for (const ReviewQueueRow &r : rows)
        lines << QStringList{QString::number(r.incidentId), QString::number(r.examId), r.caseNumber, r.title,
                             r.examinee, r.issue, r.governanceState, QString::number(r.blockedCount),
                             QString::number(r.warningCount), QString::number(r.consistencyCount),
                             QString::number(r.overrideCount), QString::number(r.approvalExceptionCount),
                             QString::number(r.pretestUnlockCount), QString::number(r.legalReviewRequired),
                             r.findingsStatus, QString::number(r.findingsAwaitingReview),
                             QString::number(r.reportAwaitingSignoff), QString::number(r.reportFinalized), r.queueType,
                             r.machineInterpretation, r.reviewedInterpretation, r.changeLevel, r.confidenceText,
                             QString::number(r.hasReviewedDiff), r.machineConfidence, r.reviewedConfidence,
                             QString::number(r.materialChange), QString::number(r.confidenceIncreased),
                             QString::number(r.confidenceDropped)}
                     .join(QLatin1Char('|'));
    return lines;
}

QStringList shown(const OperationalAnalytics &a)
{
    QStringList lines = QString::fromUtf8(operationalAnalyticsCsv(a)).split(QLatin1Char('\n'));
    for (const BacklogDetailRow &d : a.details)
        lines << QStringList{QString::number(d.incidentId), d.caseNumber, d.incidentTitle, d.stage, d.owner, d.age,
                             d.governanceStatus}
                     .join(QLatin1Char('|'));
    for (const EscalationQueueRow &e : a.escalations)
        lines << QStringList{e.ruleName, e.metricKey, e.scope, QString::number(e.observed),
                             QString::number(e.threshold), e.enforcementLevel, e.status,
                             QString::number(e.incidentId)}
                     .join(QLatin1Char('|'));
    return lines << a.summaries;
}

OperationalAnalyticsFilters everything()
{
    OperationalAnalyticsFilters f;
    f.from = QDate(2000, 1, 1);
    f.to = QDate(2999, 12, 31);
    f.governance = QStringLiteral("Any governance");
    f.legal = QStringLiteral("Any legal state");
    f.finalization = QStringLiteral("Any finalization state");
    return f;
}

}

class tst_OfficeReadSource : public QObject
{
    Q_OBJECT

private slots:
    void benchOfficeMatchesEachWorkspace_data()
    {
        QTest::addColumn<bool>("legalReview");
        QTest::newRow("no legal review") << false;
        QTest::newRow("legal review rule") << true;
    }

    void benchOfficeMatchesEachWorkspace()
    {
        QFETCH(bool, legalReview);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // A finalized report on a finalized finding, an examiner and an escalation rule that
        // fires on any interpretation change, so that every output of the analytics has rows.
        const QByteArray more =
            "UPDATE kestrilon_exams SET examiner_name = 'Examiner '||(exam_id % 3), "
            "exam_datetime = '2026-11-02 10:00' WHERE exam_id <= 60;"
            "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, "
            "report_status, snapshot_html, finalized_by, finalized_at) SELECT 40, 40, finding_id, revision, 3, "
            "'finalized', '<p>5</p>', 'Examiner 1', '2026-12-02 10:00' FROM findings WHERE exam_id = 40;"
            "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, "
            "enforcement_level) VALUES ('any_change', 'Any change', 'interpretation_change_count', 1, 'warn');";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql + more
                                                 + (legalReview ? legalReviewRuleSql : "") + "COMMIT;"));
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();

        QVector<ReviewQueueRow> rows;
        QString message;
        OperationalAnalytics analytics;
        {
            ServiceReadSource source(service);
            StatementCounter::count() = 0;
            StatementCounter::counting() = true;
            QVERIFY(deriveReviewQueueRows(source, rows, message));
            StatementCounter::counting() = false;
            // Two exams hold analytics and are compared one by one; the rest is grouped.
            QVERIFY2(StatementCounter::count() <= 64, qPrintable(QString::number(StatementCounter::count())));
            StatementCounter::count() = 0;
            StatementCounter::counting() = true;
            QVERIFY(computeOperationalAnalytics(source, everything(), QDate(2026, 12, 14).startOfDay(), analytics));
            StatementCounter::counting() = false;
            QVERIFY2(StatementCounter::count() <= 64, qPrintable(QString::number(StatementCounter::count())));
        }

        PerIncidentSource perIncident(service);
        QVector<ReviewQueueRow> before;
        QVERIFY(deriveReviewQueueRows(perIncident, before, message));
        QCOMPARE(shown(rows), shown(before));
        // The queue's own refresh reads only the queue pages' columns, to the same rows.
        {
            ServiceReadSource narrow(service, false, true);
            QVector<ReviewQueueRow> queueRows;
            QVERIFY(deriveReviewQueueRows(narrow, queueRows, message));
            QCOMPARE(shown(queueRows), shown(before));
        }
        OperationalAnalytics analyticsBefore;
        QVERIFY(computeOperationalAnalytics(perIncident, everything(), QDate(2026, 12, 14).startOfDay(),
                                            analyticsBefore));
        QCOMPARE(shown(analytics), shown(analyticsBefore));

        QCOMPARE(rows.size(), 300);
        QSet<QString> types;
        for (const ReviewQueueRow &row : qAsConst(rows))
            types.insert(row.queueType);
        QVERIFY2(types.size() >= 3, qPrintable(QStringList(types.values()).join(QLatin1Char(','))));
        QVERIFY(!analytics.escalations.isEmpty());
        QVERIFY(!analytics.details.isEmpty());
    }

    // A source that reads once answers a later list from its first read, without a statement,
    // and the review queue and the analytics from it are those of sources of their own.
    void sharedSourceReadsOnce()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql + "COMMIT;"));
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();

        ServiceReadSource shared(service, true);
        QVector<ReviewQueueRow> rows;
        QString message;
        QVERIFY(deriveReviewQueueRows(shared, rows, message));
        QVector<IncidentRecord> incidents;
        StatementCounter::count() = 0;
        StatementCounter::counting() = true;
        QVERIFY(shared.listIncidents(incidents).ok);
        StatementCounter::counting() = false;
        QCOMPARE(StatementCounter::count(), 0);
        QCOMPARE(incidents.size(), 120);
        QCOMPARE(incidents.first().incident_id, 120);
        OperationalAnalytics analytics;
        QVERIFY(computeOperationalAnalytics(shared, everything(), QDate(2026, 12, 14).startOfDay(), analytics));

        ServiceReadSource queueSource(service);
        QVector<ReviewQueueRow> alone;
        QVERIFY(deriveReviewQueueRows(queueSource, alone, message));
        QCOMPARE(shown(rows), shown(alone));
        ServiceReadSource analyticsSource(service);
        OperationalAnalytics analyticsAlone;
        QVERIFY(computeOperationalAnalytics(analyticsSource, everything(), QDate(2026, 12, 14).startOfDay(),
                                            analyticsAlone));
        QCOMPARE(shown(analytics), shown(analyticsAlone));

        // A source of its own reads again.
        StatementCounter::count() = 0;
        StatementCounter::counting() = true;
        QVERIFY(queueSource.listIncidents(incidents).ok);
        StatementCounter::counting() = false;
        QVERIFY(StatementCounter::count() > 0);
    }

    // Reads of an incident the list did not hold go to the service.
    void readsOutsideTheListGoToTheService()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(3, true) + "COMMIT;"));
        WorkflowService service(db.path());
        ServiceReadSource source(service);
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(source.loadIncidentWorkspace(2, snapshot).ok);
        QCOMPARE(snapshot.incident.incident_id, 2);
        QCOMPARE(snapshot.facts.size(), 2);
        QVector<IncidentRecord> incidents;
        QVERIFY(source.listIncidents(incidents).ok);
        QCOMPARE(incidents.size(), 3);
        QVERIFY(source.loadIncidentWorkspace(2, snapshot).ok);
        QCOMPARE(snapshot.exams.size(), 1);
        QVERIFY(!source.loadIncidentWorkspace(99, snapshot).ok);
        ExamRecord exam;
        QVERIFY(source.getExam(3, exam).ok);
        QCOMPARE(exam.incident_id, 3);
        QVERIFY(!source.getExam(99, exam).ok);
    }

    // The office pass reads a listed incident's workspace in place: the one the list read, found
    // by id among the newest first; nothing before the list is read, nor for an id it lacks.
    void heldWorkspacesAreTheListedOnes()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql
                                                 + "DELETE FROM incidents WHERE incident_id IN (2, 57, 58);COMMIT;"));
        WorkflowService service(db.path());
        ServiceReadSource source(service);
        QVERIFY(!source.heldWorkspace(5));
        QVector<IncidentRecord> incidents;
        QVERIFY(source.listIncidents(incidents).ok);
        QCOMPARE(incidents.size(), 117);
        QVector<IncidentWorkspaceSnapshot> office;
        QVERIFY(service.loadOfficeSnapshots(office).ok);
        QCOMPARE(office.size(), incidents.size());
        for (const IncidentWorkspaceSnapshot &expected : qAsConst(office)) {
            const int id = expected.incident.incident_id;
            const IncidentWorkspaceSnapshot *held = source.heldWorkspace(id);
            QVERIFY2(held, qPrintable(QString::number(id)));
            QCOMPARE(held->incident.incident_id, id);
            QCOMPARE(held->incident.case_number, expected.incident.case_number);
            QCOMPARE(held->exams.size(), expected.exams.size());
            QCOMPARE(held->ruleHits.size(), expected.ruleHits.size());
            IncidentWorkspaceSnapshot loaded;
            QVERIFY(source.loadIncidentWorkspace(id, loaded).ok);
            QCOMPARE(loaded.incident.incident_id, id);
            QCOMPARE(loaded.questions.size(), held->questions.size());
        }
        for (const int missing : {0, 2, 57, 58, 121, -1})
            QVERIFY2(!source.heldWorkspace(missing), qPrintable(QString::number(missing)));
        QVector<ReportSnapshotRecord> reports;
        QVERIFY(source.listReportSnapshots(40, reports).ok);
        QCOMPARE(reports.size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_OfficeReadSource)
#include "tst_OfficeReadSource.moc"

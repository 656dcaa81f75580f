#pragma once

#include "workflow/admin/OfficeReadSource.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Office-wide workflow analytics over every incident for one period: backlog by stage, open
// cases, monthly trends, reviewed-change trends, throughput, examiner workload and the reviewed-
// change escalation rules. Texts in the rows are stored untranslated; pages translate them.

struct AnalyticsTrendRow
{
    QString period; // "yyyy-MM" or "Undated"
    int blockers = 0;
    int warnings = 0;
    int overrides = 0;
    int legalReviews = 0;
    int findingsFinalized = 0;
    int reportsFinalized = 0;
};

struct ReviewedChangeTrendRow
{
    QString period;
    int majorChanges = 0;
    int interpretationChanges = 0;
    int confidenceDrops = 0;
};

struct IssueTypeChangeRow
{
    QString issueType;
    int materialChanges = 0;
    int interpretationChanges = 0;
    int confidenceDrops = 0;
    QString qualityCategory;
};

struct BacklogAgingRow
{
    QString stage;
    int cases = 0;
    int oldestAgeDays = 0;
    double averageAgeDays = 0.0;
};

struct ThroughputRow
{
    QString metric;
    int count = 0;
    double averageDays = 0.0;
};

struct ExaminerWorkloadRow
{
    QString examinerName;
    int openExams = 0;
    int draftFindings = 0;
    int draftReports = 0;
    int overrides = 0;
};

struct EscalationQueueRow
{
    QString ruleName;
    QString metricKey;
    QString scope;
    int observed = 0;
    int threshold = 0;
    QString enforcementLevel;
    QString status;
    int incidentId = 0;
};

struct BacklogDetailRow
{
    int incidentId = 0;
    QString caseNumber;
    QString incidentTitle;
    QString stage;
    QString owner;
    QString age;
    QString governanceStatus;
};
// A row per open case of the office: the list grows by moving its rows' text pointers, not by
// copying every text anew.
Q_DECLARE_TYPEINFO(BacklogDetailRow, Q_MOVABLE_TYPE);

// The page's filters as their untranslated combo data; no examiner for "All examiners".
struct OperationalAnalyticsFilters
{
    QDate from;
    QDate to;
    QString governance;
    QString legal;
    QString finalization;
    std::optional<QString> examiner;
};

// One computation's outputs.
struct OperationalAnalytics
{
    QVector<AnalyticsTrendRow> trends;
    QVector<ReviewedChangeTrendRow> reviewedChanges;
    QVector<IssueTypeChangeRow> issueTypes;
    QVector<BacklogAgingRow> backlog;
    QVector<ThroughputRow> throughput;
    QVector<ExaminerWorkloadRow> workload;     // by name, ignoring letter case
    QVector<ExaminerWorkloadRow> examinerKeys; // by name as plain text: the examiner filter's order
    QVector<EscalationQueueRow> escalations;
    QVector<BacklogDetailRow> details;
    // The six summary texts, translated: scope, throughput, aging, workload, reviewed change,
    // escalation.
    QStringList summaries;
};

// Trimmed; "yyyy-MM-dd HH:mm:ss", else ISO 8601; invalid when empty or unparseable.
QDateTime parseAnalyticsTimestamp(const QString &text);
// "yyyy-MM" of a valid date-time, else "Undated".
QString analyticsPeriodKey(const QDateTime &dateTime);
// The first decisive data-quality code of the diffs, "artifact_overlap" or "general".
QString reviewedQualityCategory(const QVector<QuestionAnalyticsDiff> &diffs);
// 0 when count is 0 or less.
double safeAverage(double sum, int count);
// Period (both ends inclusive; an invalid date-time always passes), governance, legal,
// finalization and examiner, in that order.
bool passesAnalyticsFilters(const OperationalAnalyticsFilters &filters, const QDateTime &dateTime,
                            const QString &governanceStatus, bool legalReview, const QString &finalizationState,
                            const QString &examiner);

// Reads every incident through `source`; `now` is the moment ages are measured to. False when the
// office cannot be read (its incident list, or any window of a source that streams it): `out` is
// then empty, summaries included.
bool computeOperationalAnalytics(OfficeReadSource &source, const OperationalAnalyticsFilters &filters,
                                 const QDateTime &now, OperationalAnalytics &out);

// The eight tables as one CSV text (UTF-8), each under its title and header line.
QByteArray operationalAnalyticsCsv(const OperationalAnalytics &analytics);

// Display labels of the page's stored texts, translated; any text they do not know comes back
// unchanged.
QString analyticsStageLabel(const QString &text);
QString throughputMetricLabel(const QString &text);
// "<n> day(s)" (n may be negative) as the translated form; anything else unchanged.
QString ageDaysLabel(const QString &text);
// The escalation metric key and enforcement level by their fixed tables.
QString escalationMetricLabel(const QString &code);
QString enforcementLevelLabel(const QString &code);

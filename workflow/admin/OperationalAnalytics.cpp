/*
 * Turns the office's incidents into trend, backlog, throughput, workload and escalation rows,
 * writes those rows as CSV and gives display labels for their texts. The source calls back with
 * one incident at a time; the callback adds to maps keyed by period, stage, issue type or
 * examiner, and the maps are flattened into rows once the visit has succeeded. The filters narrow
 * the trends, reviewed changes, escalations and throughput, while the backlog, its detail rows and
 * the workload counts take in each visited incident whose governance could be read. Rows hold
 * untranslated texts and codes, which the CSV keeps and the label functions translate for display.
 */
#include "workflow/admin/OperationalAnalytics.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/VocabularyLabels.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Running totals of one stage; the average is worked out only after the visit. `oldest` starts at
// 0, so an incident dated after `now` lowers the total age but leaves `oldest` alone.
struct BacklogTotals
{
    int cases = 0;
    int totalAge = 0;
    int oldest = 0;
};

// Collects spans in whole calendar days, ignoring the time of day: 23:00 to 01:00 the next day
// counts as 1. A pair with a missing or unreadable end adds to neither the sum nor the count, so
// it does not pull the average towards 0.
struct Interval
{
    double sum = 0.0;
    int count = 0;
    void add(const QDateTime &from, const QDateTime &to)
    {
        if (from.isValid() && to.isValid()) {
            sum += from.date().daysTo(to.date());
            ++count;
        }
    }
};

// Used for open and for completed exams alike, so " Completed " and "completed" fall on the same
// side in both counts.
bool isCompletedStatus(const QString &status)
{
    return status.trimmed().compare(QLatin1String("completed"), Qt::CaseInsensitive) == 0;
}

// The names given to records without a person. Shared texts: most records of an office have none,
// and a text made for each of them cost more than counting it.
const QString &workflowShellName()
{
    static const QString name = QStringLiteral("workflow_shell");
    return name;
}

const QString &unassignedName()
{
    static const QString name = QStringLiteral("Unassigned");
    return name;
}

// A name of spaces alone counts as no name. The trimmed form is returned so that " Ann " and "Ann"
// share one workload row and both match an examiner filter, which is trimmed too.
QString nameOr(const QString &name, const QString &fallback)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// The reference points into `exam`, so the record must outlive its use. The creation date stands
// in for an exam with no date of its own.
const QString &examDateText(const ExamRecord &exam)
{
    return exam.exam_datetime.isEmpty() ? exam.created_at : exam.exam_datetime;
}

// Each stored text parsed once in a computation: a local date and time costs a time-zone lookup,
// and an exam's or a finding's date is read more than once.
class TimestampMemo
{
public:
    // A text that cannot be parsed is kept too, as an invalid date, so the slow parsers run once
    // for it and not at each reading.
    QDateTime operator()(const QString &text)
    {
        const auto found = m_parsed.constFind(text);
        if (found != m_parsed.constEnd())
            return found.value();
        const QDateTime parsed = parseAnalyticsTimestamp(text);
        m_parsed.insert(text, parsed);
        return parsed;
    }

private:
    QHash<QString, QDateTime> m_parsed;
};

// Writes one decimal with a point whatever the system locale, so 3.25 days never brings a decimal
// comma into a comma-separated line.
QString number(double value)
{
    return QString::number(value, 'f', 1);
}

}

// Gives an invalid date for empty or unreadable text. Callers rely on that: such records are
// grouped as "Undated" and left out of the averages.
QDateTime parseAnalyticsTimestamp(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QDateTime();
    // The stored form read by hand: the format parser costs tens of microseconds a call, and an
    // office has tens of thousands of these. Anything else takes the parsers below.
    if (trimmed.size() == 19 && trimmed.at(4) == QLatin1Char('-') && trimmed.at(7) == QLatin1Char('-')
        && trimmed.at(10) == QLatin1Char(' ') && trimmed.at(13) == QLatin1Char(':')
        && trimmed.at(16) == QLatin1Char(':')) {
        // Each part is read from its fixed offset and length: "2024-03-05 14:07:09" fills the
        // array with 2024, 3, 5, 14, 7 and 9.
        int parts[6] = {};
        const int starts[6] = {0, 5, 8, 11, 14, 17};
        const int lengths[6] = {4, 2, 2, 2, 2, 2};
        bool digits = true;
        for (int p = 0; p < 6 && digits; ++p)
            for (int i = starts[p]; i < starts[p] + lengths[p] && digits; ++i) {
                const QChar c = trimmed.at(i);
                // Only ASCII digits pass, as digitValue also accepts the digits of other scripts.
                // For a letter it gives -1, but the parts are then dropped because `digits` is
                // false.
                digits = c >= QLatin1Char('0') && c <= QLatin1Char('9');
                parts[p] = parts[p] * 10 + c.digitValue();
            }
        if (digits) {
            const QDate date(parts[0], parts[1], parts[2]);
            const QTime time(parts[3], parts[4], parts[5]);
            const QDateTime fast(date, time);
            // A local time skipped by a daylight-saving change may come back invalid or moved.
            // Comparing the date and time with what was put in sends such a text on to the parsers
            // below instead of returning a shifted time.
            if (date.isValid() && time.isValid() && fast.isValid() && fast.date() == date && fast.time() == time)
                return fast;
        }
    }
    // Reached for any text the hand reading did not settle. The ISO attempt takes in forms such as
    // "2024-03-05T14:07:09" or a date alone.
    QDateTime parsed = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    return parsed;
}

// The keys sort as text in time order, which the period maps depend on: "2023-12" comes before
// "2024-01", and "Undated" comes after them because letters sort behind digits.
QString analyticsPeriodKey(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QStringLiteral("Undated");
    const QDate date = dateTime.date();
    int year = 0;
    int month = 0;
    date.getDate(&year, &month, nullptr);
    // Years of four digits written by hand: the format parser costs more than the rest of a record.
    if (year >= 1000 && year <= 9999) {
        // For March 2024 the divisions give 2, 0, 2, 4, then 0 and 3, so the text is "2024-03".
        // The array has no closing null, hence the explicit length below.
        const char text[7] = {char('0' + year / 1000),      char('0' + year / 100 % 10), char('0' + year / 10 % 10),
                              char('0' + year % 10),        '-',                         char('0' + month / 10),
                              char('0' + month % 10)};
        return QString::fromLatin1(text, 7);
    }
    return date.toString(QStringLiteral("yyyy-MM"));
}

// Gives one category for a whole exam. The quality states of all its questions are tried before
// any exclusion, so a poor state on the last question outranks an exclusion on the first. An exam
// without question rows is "general".
QString reviewedQualityCategory(const QVector<QuestionAnalyticsDiff> &diffs)
{
    for (const QuestionAnalyticsDiff &diff : diffs) {
        // A reviewed state replaces the machine's even when it is none of the three codes below: a
        // question the machine called "poor_data_quality" no longer counts once its review gives
        // another state.
        const QString code = diff.reviewed_quality_state.isEmpty() ? diff.machine_quality_state : diff.reviewed_quality_state;
        if (code == QLatin1String("poor_data_quality") || code == QLatin1String("low_confidence_alignment")
            || code == QLatin1String("partially_contaminated"))
            return code;
    }
    for (const QuestionAnalyticsDiff &diff : diffs) {
        // The comparison is with the exact summary text, so that wording must stay the same here
        // and where the summary is written.
        if (diff.exclusion_summary != QLatin1String("No exclusions"))
            return QStringLiteral("artifact_overlap");
    }
    return QStringLiteral("general");
}

// No samples give 0 instead of a division by zero, so a row with a count of 0 shows an average of
// 0.0.
double safeAverage(double sum, int count)
{
    return count <= 0 ? 0.0 : sum / count;
}

namespace {

// The filters' choices read once: a computation tests every record of the office against them.
struct ChosenFilters
{
    // The choices are recognised by their exact text. A text that matches none of them sets no
    // flag and so filters nothing; a renamed choice has to be renamed here as well.
    explicit ChosenFilters(const OperationalAnalyticsFilters &filters)
        : from(filters.from), to(filters.to), blockedOnly(filters.governance == QLatin1String("Blocked only")),
          warningOrBlocked(filters.governance == QLatin1String("Warning or blocked")),
          readyOnly(filters.governance == QLatin1String("Ready only")),
          legalRequired(filters.legal == QLatin1String("Legal review required")),
          noLegal(filters.legal == QLatin1String("No legal review")),
          finalizedOnly(filters.finalization == QLatin1String("Finalized only")),
          draftOnly(filters.finalization == QLatin1String("Draft / pending only")), byExaminer(bool(filters.examiner)),
          examiner(filters.examiner ? filters.examiner->trimmed() : QString())
    {
    }

    // The tests are joined by "and": a record must satisfy each chosen filter. A filter left unset
    // is skipped.
    bool passes(const QDateTime &dateTime, const QString &governanceStatus, bool legalReview,
                const QString &finalizationState, const QString &examinerName) const
    {
        // A record without a readable date passes whatever range is chosen. Both ends of the range
        // are included, and an invalid end leaves that side open.
        if (dateTime.isValid()) {
            const QDate date = dateTime.date();
            if ((from.isValid() && date < from) || (to.isValid() && date > to))
                return false;
        }
        // The lowered texts are made only for a filter that tests them.
        if (blockedOnly || warningOrBlocked || readyOnly) {
            // The status is searched for the word, not compared with it, so a longer status that
            // contains "blocked" matches as well.
            const QString governance = governanceStatus.toLower();
            if (blockedOnly && !governance.contains(QLatin1String("blocked")))
                return false;
            if (warningOrBlocked && !governance.contains(QLatin1String("warning"))
                && !governance.contains(QLatin1String("blocked")))
                return false;
            if (readyOnly && !governance.contains(QLatin1String("ready")))
                return false;
        }
        if (legalRequired && !legalReview)
            return false;
        if (noLegal && legalReview)
            return false;
        if (finalizedOnly || draftOnly) {
            // "Finalized" contains "final" once lowered; "Draft", "Pending" and any other state do
            // not, so the two choices split the records with none left over.
            const bool final = finalizationState.toLower().contains(QLatin1String("final"));
            if (finalizedOnly && !final)
                return false;
            if (draftOnly && final)
                return false;
        }
        if (byExaminer && examinerName.trimmed() != examiner)
            return false;
        return true;
    }

    QDate from;
    QDate to;
    bool blockedOnly;
    bool warningOrBlocked;
    bool readyOnly;
    bool legalRequired;
    bool noLegal;
    bool finalizedOnly;
    bool draftOnly;
    // Tells no choice from a chosen name: without it the empty `examiner` of an unset filter would
    // turn away each record that has a name.
    bool byExaminer;
    QString examiner;
};

}

// Reads the filter texts anew at each call, which suits a single test. A loop over many records
// should keep one ChosenFilters, as the computation below does.
bool passesAnalyticsFilters(const OperationalAnalyticsFilters &filters, const QDateTime &dateTime,
                            const QString &governanceStatus, bool legalReview, const QString &finalizationState,
                            const QString &examiner)
{
    return ChosenFilters(filters).passes(dateTime, governanceStatus, legalReview, finalizationState, examiner);
}

// Returns false only when the visit fails, and `out` is then empty. Smaller failures cost only
// their own share: unreadable rules give no escalations, and an unreadable exam drops one span
// from an average.
bool computeOperationalAnalytics(OfficeReadSource &source, const OperationalAnalyticsFilters &filters,
                                 const QDateTime &now, OperationalAnalytics &out)
{
    // Details and escalations are appended during the visit, so an object used before must be
    // emptied first or its old rows would stay.
    out = OperationalAnalytics();
    TimestampMemo stamp;
    // Each day's period made once: most records of an office share their days.
    QHash<qint64, QString> periods;
    // The day number is the key, so all times of one day share an entry. An undated record has no
    // day number and goes round the cache.
    const auto periodOf = [&periods](const QDateTime &dateTime) {
        if (!dateTime.isValid())
            return analyticsPeriodKey(dateTime);
        const qint64 day = dateTime.date().toJulianDay();
        auto found = periods.find(day);
        if (found == periods.end())
            found = periods.insert(day, analyticsPeriodKey(dateTime));
        return found.value();
    };
    // Each age's text made once: the open cases of an office share a few hundred ages.
    QHash<int, QString> ages;
    // The reference leads into the hash and should be copied before the next call, which may
    // insert. The detail row does so at once.
    const auto ageText = [&ages](int age) -> const QString & {
        auto found = ages.find(age);
        if (found == ages.end())
            found = ages.insert(age, QString::number(age) + QLatin1String(" day(s)"));
        return found.value();
    };
    // The issue map's key of the last compared exam, made again only when its parts change: most
    // exams of an office share one issue type and quality category.
    QString lastIssueType;
    QString lastQuality;
    QString lastIssueKey;
    // The bar keeps the two parts apart in the key and puts the issue type first when the map is
    // sorted, as in "Identity|general".
    const auto issueKey = [&](const QString &issueType, const QString &quality) -> const QString & {
        // The null test only matters for the first exam: a key that has been made holds at least
        // the bar, even when both parts are empty.
        if (lastIssueKey.isNull() || issueType != lastIssueType || quality != lastQuality) {
            lastIssueType = issueType;
            lastQuality = quality;
            lastIssueKey = issueType + QLatin1Char('|') + quality;
        }
        return lastIssueKey;
    };
    const ChosenFilters chosen(filters);
    // The filter choices passesAnalyticsFilters reads a governance status or legal flag for.
    const bool byGovernance = filters.governance == QLatin1String("Blocked only")
                              || filters.governance == QLatin1String("Warning or blocked")
                              || filters.governance == QLatin1String("Ready only")
                              || filters.legal == QLatin1String("Legal review required")
                              || filters.legal == QLatin1String("No legal review");
    QVector<ReviewedChangeEscalationRuleRecord> rules;
    if (!source.listReviewedChangeEscalationRules(rules).ok)
        rules.clear();

    // Ordered maps, because the rows are later taken out in key order: periods by time, the others
    // by their text.
    QMap<QString, BacklogTotals> backlog;
    QMap<QString, AnalyticsTrendRow> trends;
    QMap<QString, ReviewedChangeTrendRow> reviewed;
    QMap<QString, IssueTypeChangeRow> issueMap;
    QMap<QString, ExaminerWorkloadRow> examiners;
    int examsCompleted = 0;
    int findingsFinalized = 0;
    int reportsFinalized = 0;
    Interval creationToExam;
    Interval examToFindings;
    Interval findingsToReport;

    // Asking for a period creates its row, so a month appears even if only zeros are added to it.
    // The period is set each time because a row made by the map starts without one.
    auto trendRow = [&trends](const QString &period) -> AnalyticsTrendRow & {
        AnalyticsTrendRow &row = trends[period];
        row.period = period;
        return row;
    };
    // Asking for a name is enough to list the examiner. The callers below ask before they test the
    // filters, so the list of examiners does not shrink when one of them is chosen.
    auto examinerRow = [&examiners](const QString &name) -> ExaminerWorkloadRow & {
        ExaminerWorkloadRow &row = examiners[name];
        row.examinerName = name;
        return row;
    };

    // One incident at a time as the source reads it: what is kept of it is counted above or
    // shown, never a list of the office's incidents or workspaces.
    const auto count = [&](const IncidentRecord &incident, const IncidentWorkspaceSnapshot &snapshot) {
        // Exam 0 with the "global" stage asks about the incident as a whole. If that fails, the
        // incident is left out of all the rows, though `listed` still has it, since the callback
        // has no way to report back.
        GovernanceSummary summary;
        if (!source.buildGovernanceStatus(snapshot, 0, QStringLiteral("global"), summary).ok)
            return;
        const QDateTime created = stamp(incident.created_at);
        const QString governance = summary.status;
        const bool legal = summary.legalReviewRequired;
        const QString owner;
        QString reportState = QStringLiteral("Pending");

        const bool primary = std::any_of(snapshot.issues.cbegin(), snapshot.issues.cend(), [](const IncidentIssueRecord &i) {
            return i.status_code == QLatin1String("primary");
        });
        const bool pretestDone = snapshot.pretestReview.review_status == QLatin1String("completed");
        // One finalized finding is enough to pass this stage; drafts beside it do not hold the
        // incident back.
        const bool findingsDone = std::any_of(snapshot.findings.cbegin(), snapshot.findings.cend(),
                                              [](const FindingRecord &f) { return !f.finalized_at.isEmpty(); });
        // Over every version, not only the listed ones.
        ReportVersionTally reports;
        // Cleared on failure so that a tally filled only in part is not counted.
        if (!source.tallyReportVersions(incident.incident_id, reports).ok)
            reports.clear();
        QSet<int> finalizedReportExams;
        // A failed read counts as no finalized report, which keeps the incident in the open
        // backlog instead of calling it completed.
        const bool reportDone = source.listFinalizedReportExams(incident.incident_id, finalizedReportExams).ok
                                && !finalizedReportExams.isEmpty();
        if (reportDone)
            reportState = QStringLiteral("Finalized");

        // The first step not yet met decides, whatever came later: an incident with a finalized
        // report but no completed pretest is listed under "Pretest". These texts are also the
        // backlog keys and must match the list in analyticsStageLabel to be translated.
        QString stage;
        if (!primary)
            stage = QStringLiteral("Issue Definition");
        else if (snapshot.questionSets.isEmpty())
            stage = QStringLiteral("Question Design");
        else if (!pretestDone)
            stage = QStringLiteral("Pretest");
        else if (!findingsDone)
            stage = QStringLiteral("Findings");
        else if (!reportDone)
            stage = QStringLiteral("Report Finalization");
        else
            stage = QStringLiteral("Completed");

        // Counted in calendar days: created late on 1 March and seen early on 11 March is 10. An
        // unreadable creation date gives 0, and a date after `now` gives a negative age.
        const int age = created.isValid() ? int(created.date().daysTo(now.date())) : 0;
        BacklogTotals &totals = backlog[stage];
        totals.cases += 1;
        totals.totalAge += age;
        totals.oldest = std::max(totals.oldest, age);
        // Completed incidents count in their backlog row, age included, but get no detail row, as
        // the details list open cases.
        if (stage != QLatin1String("Completed")) {
            BacklogDetailRow detail;
            detail.incidentId = incident.incident_id;
            detail.caseNumber = incident.case_number;
            detail.incidentTitle = incident.incident_title;
            detail.stage = stage;
            detail.owner = owner;
            detail.age = ageText(age);
            detail.governanceStatus = governance;
            out.details.append(std::move(detail));
        }

        for (const WorkflowOverrideRecord &override : snapshot.overrides) {
            const QString examiner = nameOr(override.performed_by, workflowShellName());
            examinerRow(examiner).overrides += 1;
            const QDateTime date = stamp(override.performed_at);
            // An override has no finalization state, so it is tested as "Draft" and drops out
            // under "Finalized only". Its governance and legal flag are those of the incident.
            if (chosen.passes(date, governance, legal, QStringLiteral("Draft"), examiner))
                trendRow(periodOf(date)).overrides += 1;
        }

        // An owner is never assigned, so this never counts while an examiner is chosen.
        if (chosen.passes(created, governance, legal, reportState, owner)) {
            // Blockers and warnings go to the month the incident was created, as the summary gives
            // counts without dates. Active and policy counts are added: 2 active blockers and 1
            // policy block make 3.
            AnalyticsTrendRow &row = trendRow(periodOf(created));
            row.blockers += summary.activeBlockerCount + summary.policyBlockCount;
            row.warnings += summary.activeWarningCount + summary.policyWarningCount;
            if (legal)
                row.legalReviews += 1;
        }

        for (const ExamRecord &exam : snapshot.exams) {
            // An exam's governance is worked out only where a filter or a rule reads it: over
            // every exam of a large office it is most of the computation.
            GovernanceSummary examSummary;
            bool examSummaryBuilt = false;
            const auto examGovernance = [&]() -> const GovernanceSummary & {
                if (!examSummaryBuilt) {
                    // Set before the call, so a failed build is not tried again for the same exam.
                    // The "ready" status set beforehand stands if the source leaves the status
                    // untouched.
                    examSummaryBuilt = true;
                    examSummary.status = QStringLiteral("ready");
                    source.buildGovernanceStatus(snapshot, exam.exam_id, QStringLiteral("exam"), examSummary);
                }
                return examSummary;
            };
            const QDateTime date = stamp(examDateText(exam));
            const QString examiner = nameOr(exam.examiner_name, unassignedName());
            ExaminerWorkloadRow &workload = examinerRow(examiner);
            // Counted before the filters are tested, since the workload shows what an examiner has
            // open in the whole office.
            if (!isCompletedStatus(exam.exam_status))
                workload.openExams += 1;
            // Without a governance or legal filter any governance passes alike.
            GovernanceSummary neutral;
            neutral.status = QStringLiteral("ready");
            // Only the chosen side is evaluated, so the costly summary is skipped when no filter
            // needs it. `byGovernance` must name the same choices as ChosenFilters; a choice
            // missing there would be tested against the neutral "ready" instead of the real
            // status.
            const GovernanceSummary &filtered = byGovernance ? examGovernance() : neutral;
            if (!chosen.passes(date, filtered.status, filtered.legalReviewRequired, exam.exam_status,
                                        examiner))
                continue;

            QVector<QuestionAnalyticsDiff> questionDiffs;
            QVector<IssueAnalyticsDiff> issueDiffs;
            ExamAnalyticsDiff diff;
            source.compareReviewedAnalytics(exam.exam_id, questionDiffs, issueDiffs, diff);
            // A positive exam id marks a comparison that was really filled in. An exam without one
            // skips the change rows and rules but still counts in the throughput below.
            if (diff.exam_id > 0) {
                const bool major = diff.change_level == QLatin1String("major_change");
                const bool interpretation = diff.change_level == QLatin1String("interpretation_state_change");
                // Only a fall from the machine's "high" counts: high to medium is a drop, medium
                // to low is not. An empty reviewed level means no change.
                const bool drop = !diff.reviewed_confidence_level.isEmpty()
                                  && diff.reviewed_confidence_level != diff.machine_confidence_level
                                  && diff.machine_confidence_level == QLatin1String("high");
                const QString period = periodOf(date);
                ReviewedChangeTrendRow &trend = reviewed[period];
                trend.period = period;
                trend.majorChanges += major ? 1 : 0;
                trend.interpretationChanges += interpretation ? 1 : 0;
                trend.confidenceDrops += drop ? 1 : 0;

                // An exam whose issue is not in the workspace stays "Unspecified"; an issue
                // without a type is grouped under its title.
                QString issueType = QStringLiteral("Unspecified");
                for (const IncidentIssueRecord &issue : snapshot.issues) {
                    if (issue.issue_id == exam.issue_id) {
                        issueType = issue.issue_type.isEmpty() ? issue.issue_title : issue.issue_type;
                        break;
                    }
                }
                const QString quality = reviewedQualityCategory(questionDiffs);
                IssueTypeChangeRow &issueRow = issueMap[issueKey(issueType, quality)];
                issueRow.issueType = issueType;
                issueRow.qualityCategory = quality;
                // Raised before the rules run, because the issue-type metric reads this running
                // total and has to include the current exam.
                issueRow.materialChanges += diff.material_change ? 1 : 0;
                issueRow.interpretationChanges += interpretation ? 1 : 0;
                issueRow.confidenceDrops += drop ? 1 : 0;

                for (const ReviewedChangeEscalationRuleRecord &rule : rules) {
                    if (!rule.active_flag)
                        continue;
                    // Governance is worked out here only if a legal-only rule is met, and at most
                    // once for the exam however many rules ask.
                    if (rule.legal_review_only && !examGovernance().legalReviewRequired)
                        continue;
                    // An empty filter on the rule accepts any issue type, and the quality filter
                    // below works the same way.
                    if (!rule.issue_type_filter.isEmpty()
                        && rule.issue_type_filter.compare(issueType, Qt::CaseInsensitive) != 0)
                        continue;
                    if (!rule.quality_category_filter.isEmpty()
                        && rule.quality_category_filter.compare(quality, Qt::CaseInsensitive) != 0)
                        continue;
                    // Each metric is 0 or 1 for this exam, except the issue-type one, which is the
                    // total so far for its type and quality. With a threshold of 3 and exams that
                    // are both major and material, the first two give nothing, and the third and
                    // each later one add a row. An unknown metric stays 0.
                    int observed = 0;
                    const QString &metric = rule.metric_key;
                    if (metric == QLatin1String("major_change_count"))
                        observed = major ? 1 : 0;
                    else if (metric == QLatin1String("interpretation_change_count"))
                        observed = interpretation ? 1 : 0;
                    else if (metric == QLatin1String("confidence_drop_count"))
                        observed = drop ? 1 : 0;
                    else if (metric == QLatin1String("issue_type_major_change_count"))
                        observed = major ? issueRow.materialChanges : 0;
                    else if (metric == QLatin1String("legal_review_major_change_count"))
                        observed = examGovernance().legalReviewRequired && major ? 1 : 0;
                    else if (metric == QLatin1String("poor_quality_major_change_count"))
                        observed = quality == QLatin1String("poor_data_quality") && major ? 1 : 0;
                    if (observed < rule.threshold_count)
                        continue;
                    // One row for each pair of exam and rule, so an incident with several matching
                    // exams appears several times.
                    EscalationQueueRow escalation;
                    escalation.ruleName = rule.rule_name;
                    escalation.metricKey = rule.metric_key;
                    escalation.scope = fillPlaceholders(QStringLiteral("%1 | %2"), {incident.case_number, issueType});
                    escalation.observed = observed;
                    escalation.threshold = rule.threshold_count;
                    escalation.enforcementLevel = rule.enforcement_level;
                    escalation.status = QStringLiteral("Escalated");
                    escalation.incidentId = incident.incident_id;
                    out.escalations.append(escalation);
                }
            }
            // Comes after the filters, unlike the open exams above. The span from creation is
            // added for completed and open exams alike, so its count can exceed the number
            // completed.
            if (isCompletedStatus(exam.exam_status))
                ++examsCompleted;
            creationToExam.add(created, date);
        }

        for (const FindingRecord &finding : snapshot.findings) {
            const QDateTime finalized = stamp(finding.finalized_at);
            const QString examiner = nameOr(finding.finalized_by, workflowShellName());
            const bool isFinal = !finding.finalized_at.isEmpty();
            // The row is fetched even for a finalized finding, which adds nothing to it, so that
            // its finalizer is listed among the examiners.
            ExaminerWorkloadRow &workload = examinerRow(examiner);
            if (!isFinal)
                workload.draftFindings += 1;
            // A draft has no finalization date, so its last update is tested against the range. A
            // finalized finding with an unreadable date is tested the same way, yet its trend
            // entry goes to "Undated".
            const QDateTime filterDate = finalized.isValid() ? finalized : stamp(finding.updated_at);
            if (!chosen.passes(filterDate, governance, legal,
                                        isFinal ? QStringLiteral("Finalized") : QStringLiteral("Draft"), examiner))
                continue;
            if (isFinal) {
                ++findingsFinalized;
                trendRow(periodOf(finalized)).findingsFinalized += 1;
            }
            ExamRecord exam;
            // Drafts that pass the filters get here too, but their finalization date is invalid
            // and the span is ignored.
            if (source.getExam(finding.exam_id, exam).ok)
                examToFindings.add(stamp(examDateText(exam)), finalized);
        }

        // Names that differ only in outer spaces fall into one row, so the drafts are added up,
        // not assigned. Drafts without a finalizer go to the shared fallback name.
        for (auto draft = reports.draftsByFinalizer.cbegin(); draft != reports.draftsByFinalizer.cend(); ++draft)
            examinerRow(nameOr(draft.key(), workflowShellName())).draftReports += draft.value();
        for (const ReportSnapshotRecord &report : qAsConst(reports.finalized)) {
            const QDateTime date =
                stamp(report.finalized_at.isEmpty() ? report.created_at : report.finalized_at);
            const QString examiner = nameOr(report.finalized_by, workflowShellName());
            // Called only for its effect: it lists the finalizer among the examiners before the
            // filters can skip the report.
            examinerRow(examiner);
            if (!chosen.passes(date, governance, legal, report.report_status, examiner))
                continue;
            ++reportsFinalized;
            trendRow(periodOf(date)).reportsFinalized += 1;
            // The span runs from the finding the report was made for. A report whose finding is
            // not in the workspace still counts as finalized but adds nothing to the average.
            for (const FindingRecord &finding : snapshot.findings) {
                if (finding.finding_id == report.finding_id) {
                    findingsToReport.add(stamp(finding.finalized_at), date);
                    break;
                }
            }
        }
    };
    int listed = 0;
    // The callback holds references to the locals above, so the visit must be over when this call
    // returns. On failure the rows are dropped, since some incidents may already have been added.
    if (!source.visitIncidentWorkspaces(count, listed).ok) {
        out = OperationalAnalytics();
        return false;
    }

    out.trends = trends.values().toVector();
    out.reviewedChanges = reviewed.values().toVector();
    out.issueTypes = issueMap.values().toVector();
    // Equal counts keep the key order (issue type, then quality category).
    std::stable_sort(out.issueTypes.begin(), out.issueTypes.end(),
                     [](const IssueTypeChangeRow &a, const IssueTypeChangeRow &b) {
                         return a.materialChanges > b.materialChanges;
                     });
    // Stages come out in alphabetical order, not in the order of the work, and a stage without
    // incidents has no row.
    for (auto it = backlog.cbegin(); it != backlog.cend(); ++it)
        out.backlog.append({it.key(), it->cases, it->oldest, safeAverage(it->totalAge, it->cases)});
    const double toExam = safeAverage(creationToExam.sum, creationToExam.count);
    const double toFindings = safeAverage(examToFindings.sum, examToFindings.count);
    const double toReport = safeAverage(findingsToReport.sum, findingsToReport.count);
    // The first three rows count records and the last three count dated pairs, so the counts may
    // differ while the averages repeat: 10 findings finalized, 8 of them with a readable exam
    // date, show 10 and 8 beside the same average. The metric texts must match the list in
    // throughputMetricLabel.
    out.throughput = {
        {QStringLiteral("Exams completed in period"), examsCompleted, toExam},
        {QStringLiteral("Findings finalized in period"), findingsFinalized, toFindings},
        {QStringLiteral("Reports finalized in period"), reportsFinalized, toReport},
        {QStringLiteral("Average days from case creation to exam"), creationToExam.count, toExam},
        {QStringLiteral("Average days from exam to findings"), examToFindings.count, toFindings},
        {QStringLiteral("Average days from findings to final report"), findingsToReport.count, toReport},
    };
    // Kept in case-sensitive key order, where "Zed" comes before "adams". The workload copy is
    // sorted without regard to case, which puts "adams" first.
    out.examinerKeys = examiners.values().toVector();
    out.workload = out.examinerKeys;
    std::stable_sort(out.workload.begin(), out.workload.end(),
                     [](const ExaminerWorkloadRow &a, const ExaminerWorkloadRow &b) {
                         return a.examinerName.toLower() < b.examinerName.toLower();
                     });

    // Covers the "Completed" stage as well, so the longest age may belong to an incident without a
    // detail row.
    int oldest = 0;
    for (const BacklogAgingRow &row : out.backlog)
        oldest = std::max(oldest, row.oldestAgeDays);
    int major = 0;
    int interpretation = 0;
    int drops = 0;
    for (const ReviewedChangeTrendRow &row : out.reviewedChanges) {
        major += row.majorChanges;
        interpretation += row.interpretationChanges;
        drops += row.confidenceDrops;
    }
    const auto n = [](int value) { return QString::number(value); };
    // The number of cases is the one the source listed, so the filters do not change it.
    out.summaries = QStringList{
        interfaceTextArgs("Cases in scope: %1\nBacklog stages tracked: %2", {n(listed), n(out.backlog.size())}),
        interfaceTextArgs("Throughput snapshot:\nExams %1 | Findings %2 | Reports %3",
                          {n(examsCompleted), n(findingsFinalized), n(reportsFinalized)}),
        interfaceTextArgs("Aging focus:\nLongest backlog age %1 day(s)", QStringList{n(oldest)}),
        interfaceTextArgs("Workload rows: %1\nExaminer filter reflects current analytics scope", QStringList{n(out.workload.size())}),
        interfaceTextArgs("Reviewed-change trends:\nMajor %1 | Interpretation %2 | Confidence drops %3",
                          {n(major), n(interpretation), n(drops)}),
        interfaceTextArgs("Escalation visibility:\nActive escalations %1 | Configured rules %2",
                          {n(out.escalations.size()), n(rules.size())}),
    };
    return true;
}

// Writes the sections in a fixed order, each with its title and column names even when it has no
// rows. Each line must list its fields in the order of the header above it.
QByteArray operationalAnalyticsCsv(const OperationalAnalytics &a)
{
    QString text;
    // An empty line goes before each section but the first, which is recognised by the text still
    // being empty.
    const auto section = [&text](const char *title, const char *header) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1String(title) + QLatin1Char('\n') + QLatin1String(header) + QLatin1Char('\n');
    };
    // Joins the fields as they are, without quoting. Each text must therefore go through
    // csvBareField or csvQuotedField first; numbers hold no comma and need neither.
    const auto line = [&text](const QStringList &fields) { text += fields.join(QLatin1Char(',')) + QLatin1Char('\n'); };
    const auto n = [](int value) { return QString::number(value); };

    section("[Trend Summaries]", "Period,Blockers,Warnings,Overrides,LegalReview,FindingsFinalized,ReportsFinalized");
    for (const AnalyticsTrendRow &r : a.trends)
        line({csvBareField(r.period), n(r.blockers), n(r.warnings), n(r.overrides), n(r.legalReviews),
              n(r.findingsFinalized), n(r.reportsFinalized)});
    section("[Reviewed Change Trends]", "Period,MajorChanges,InterpretationChanges,ConfidenceDrops");
    for (const ReviewedChangeTrendRow &r : a.reviewedChanges)
        line({csvBareField(r.period), n(r.majorChanges), n(r.interpretationChanges), n(r.confidenceDrops)});
    section("[Reviewed Change By Issue Type]",
            "IssueType,MaterialChanges,InterpretationChanges,ConfidenceDrops,QualityCategory");
    for (const IssueTypeChangeRow &r : a.issueTypes)
        line({csvQuotedField(r.issueType), n(r.materialChanges), n(r.interpretationChanges), n(r.confidenceDrops),
              csvQuotedField(r.qualityCategory)});
    section("[Backlog / Aging]", "Stage,Cases,OldestDays,AverageDays");
    for (const BacklogAgingRow &r : a.backlog)
        line({csvBareField(r.stage), n(r.cases), n(r.oldestAgeDays), number(r.averageAgeDays)});
    section("[Throughput]", "Metric,Count,AverageDays");
    for (const ThroughputRow &r : a.throughput)
        line({csvBareField(r.metric), n(r.count), number(r.averageDays)});
    section("[Examiner Workload]", "Examiner,OpenExams,DraftFindings,DraftReports,Overrides");
    for (const ExaminerWorkloadRow &r : a.workload)
        line({csvBareField(r.examinerName), n(r.openExams), n(r.draftFindings), n(r.draftReports), n(r.overrides)});
    section("[Escalation Queue]", "Rule,Metric,Scope,Observed,Threshold,Level,Status");
    for (const EscalationQueueRow &r : a.escalations)
        line({csvQuotedField(r.ruleName), csvQuotedField(r.metricKey), csvQuotedField(r.scope), n(r.observed),
              n(r.threshold), csvQuotedField(r.enforcementLevel), csvQuotedField(r.status)});
    section("[Detail]", "Case,Incident,Stage,Owner,Age,Governance");
    for (const BacklogDetailRow &r : a.details)
        line({csvQuotedField(r.caseNumber), csvQuotedField(r.incidentTitle), csvQuotedField(r.stage),
              csvQuotedField(r.owner), csvQuotedField(r.age), csvQuotedField(r.governanceStatus)});
    return text.toUtf8();
}

namespace {

// A code that is not in the table is returned unchanged, so the reader still sees it instead of an
// empty cell.
QString tableLabel(const CodeTable &table, const QString &code)
{
    for (const CodeOption &option : table) {
        if (option.code == code)
            return trInterface(option.label);
    }
    return code;
}

// Only texts on the list are translated, so one that came from elsewhere is shown as it stands.
QString knownLabel(const QStringList &known, const QString &text)
{
    return known.contains(text) ? trInterfaceText(text) : text;
}

}

// A stage added to the computation must be added here too, or it shows untranslated.
QString analyticsStageLabel(const QString &text)
{
    static const QStringList known{
        QStringLiteral("Active"),   QStringLiteral("Issue Definition"),    QStringLiteral("Question Design"),
        QStringLiteral("Pretest"),  QStringLiteral("Findings"),            QStringLiteral("Report Finalization"),
        QStringLiteral("Completed"),
    };
    return knownLabel(known, text);
}

QString throughputMetricLabel(const QString &text)
{
    static const QStringList known{
        QStringLiteral("Exams completed in period"),
        QStringLiteral("Findings finalized in period"),
        QStringLiteral("Reports finalized in period"),
        QStringLiteral("Average days from case creation to exam"),
        QStringLiteral("Average days from exam to findings"),
        QStringLiteral("Average days from findings to final report"),
    };
    return knownLabel(known, text);
}

// Takes the number back out of the stored age so that the words around it can be translated: "12
// day(s)" yields 12. The pattern must cover the whole text and allows a minus sign for incidents
// dated ahead; anything else is returned as it is.
QString ageDaysLabel(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A(-?[0-9]+) day\\(s\\)\\z"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return text;
    return interfaceTextArgs("%1 day(s)", {match.captured(1)});
}

QString escalationMetricLabel(const QString &code)
{
    return tableLabel(escalationMetricOptions(), code);
}

QString enforcementLevelLabel(const QString &code)
{
    return tableLabel(enforcementLevelOptions(), code);
}

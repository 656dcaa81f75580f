/*
 * Turns the office's incidents into review rows, one per exam whose governance status can be
 * built, then filters, labels and exports them. deriveReviewQueueRows walks incidents and exams
 * through the read source and passes what it loaded to makeReviewQueueRow, which fills the row's
 * flags and then has reviewQueueTypeOf pick a single queue from them. The filter functions test
 * those flags directly rather than the chosen queue, so one row can show under several filters.
 * Rows carry fixed English texts and codes that double as comparison keys; translation happens
 * only in the label functions, and the CSV keeps the stored texts.
 */
#include "workflow/admin/ReviewQueue.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/CsvExport.h"
#include "workflow/admin/VocabularyLabels.h"
#include "workflow/shell/ExamsPageItems.h"
#include "workflow/shell/WorkflowStatusLabels.h"

#include <QSet>

namespace {

// These texts are stored in the row, compared to decide the signoff state and looked up again by
// findingsQueueStatusLabel, so they must stay untranslated.
const QString kFindingsNone = QStringLiteral("No findings");
const QString kFindingsFinalized = QStringLiteral("Finalized");
const QString kFindingsDraft = QStringLiteral("Draft");
const QString kFindingsNeedsReview = QStringLiteral("Needs limitation/recommendation review");

// The comparison is exact, including letter case: "High" is not the level "high".
bool isLevel(const QString &text, const char *level)
{
    return text == QLatin1String(level);
}

}

// Counts over the whole incident, not one exam, so every row of the same incident receives the
// same number. Inactive hits are left out.
int consistencyHitCount(const IncidentWorkspaceSnapshot &snapshot)
{
    int count = 0;
    for (const WorkflowRuleHitRecord &hit : snapshot.ruleHits) {
        if (hit.is_active && hit.rule_type == QLatin1String("consistency_check"))
            ++count;
    }
    return count;
}

// The first matching test wins, so the order of the tests is the priority of the queues. A row
// with a "major_change" diff and 2 blockers is typed "Reviewed major changes", although the
// blocker filter still shows it. Reordering the tests moves rows between queues.
QString reviewQueueTypeOf(const ReviewQueueRow &row)
{
    if (row.changeLevel == QLatin1String("interpretation_state_change"))
        return QStringLiteral("Reviewed interpretation changes");
    if (row.changeLevel == QLatin1String("major_change"))
        return QStringLiteral("Reviewed major changes");
    if (row.confidenceDropped)
        return QStringLiteral("Reviewed confidence drops");
    if (row.materialChange && !(row.findingsAwaitingReview && row.reportFinalized))
        return QStringLiteral("Material changes awaiting attention");
    if (row.blockedCount >= 1)
        return QStringLiteral("Governance blockers");
    if (row.legalReviewRequired)
        return QStringLiteral("Legal review required");
    if (row.approvalExceptionCount >= 1)
        return QStringLiteral("Approval exceptions");
    if (row.pretestUnlockCount >= 1)
        return QStringLiteral("Pretest unlock events");
    if (row.findingsAwaitingReview)
        return QStringLiteral("Findings awaiting review");
    if (row.reportAwaitingSignoff)
        return QStringLiteral("Reports awaiting final signoff");
    // Tested last, so consistency hits name the queue only when nothing more specific applies. No
    // entry of reviewQueueTypes selects this type or the fallback below; such rows appear under
    // "All review work".
    if (row.consistencyCount >= 1)
        return QStringLiteral("Consistency drift");
    return QStringLiteral("General review");
}

// Builds the row in dependency order: counts, findings, diff, report state, and the queue type
// last because it reads the flags set before it. The finalizedReportExams and consistencyCount
// arguments are worked out once per incident and shared by its exams.
ReviewQueueRow makeReviewQueueRow(const IncidentRecord &incident, const IncidentWorkspaceSnapshot &snapshot,
                                  const ExamRecord &exam, const GovernanceSummary &summary,
                                  const std::optional<ExamAnalyticsDiff> &diff,
                                  const QSet<int> &finalizedReportExams, int consistencyCount)
{
    ReviewQueueRow row;
    row.incidentId = incident.incident_id;
    row.examId = exam.exam_id;
    row.caseNumber = incident.case_number;
    row.title = incident.incident_title;
    row.examinee = queueExamineeName(snapshot, exam.case_person_id);
    row.issue = queueIssueTitle(snapshot, exam.issue_id);

    row.governanceState = summary.status;
    // Rule hits and policy results are merged into one figure: 1 active blocker and 2 policy
    // blocks give 3. The warning count below is summed the same way.
    row.blockedCount = summary.activeBlockerCount + summary.policyBlockCount;
    row.warningCount = summary.activeWarningCount + summary.policyWarningCount;
    row.consistencyCount = consistencyCount;
    row.overrideCount = summary.overrideCount;
    row.approvalExceptionCount = summary.approvalExceptionCount;
    row.pretestUnlockCount = summary.pretestUnlockCount;
    row.legalReviewRequired = summary.legalReviewRequired;

    // Stays in place when the exam has no findings. Otherwise the last finding that sets a status
    // decides the text, while findingsAwaitingReview, once true, is not cleared by a later
    // finding.
    row.findingsStatus = kFindingsNone;
    for (const FindingRecord &finding : snapshot.findings) {
        if (finding.exam_id != exam.exam_id)
            continue;
        if (!finding.finalized_at.isEmpty()) {
            row.findingsStatus = kFindingsFinalized;
        } else if (finding.finding_id < 1) {
            // An unfinalized finding with an id below 1 counts as no finding: it changes neither
            // the status nor the flag.
            continue;
        } else {
            row.findingsStatus = kFindingsDraft;
            row.findingsAwaitingReview = true;
        }
        // Applies to finalized findings too: one with a limitation text but an empty
        // recommendation ends as needing review, which also keeps the exam from awaiting signoff
        // on its account.
        if (finding.finding_id >= 1
            && (finding.limitation_summary.isEmpty() || finding.recommendation_summary.isEmpty())) {
            row.findingsStatus = kFindingsNeedsReview;
            row.findingsAwaitingReview = true;
        }
    }

    if (diff) {
        row.hasReviewedDiff = true;
        row.machineInterpretation = diff->machine_interpretation;
        // An empty reviewed value means the reviewer changed nothing, so the machine value stands
        // in. The confidence below follows the same rule: machine "high" with an empty review
        // reads "high -> high" and counts as no change.
        row.reviewedInterpretation =
            diff->reviewed_interpretation.isEmpty() ? diff->machine_interpretation : diff->reviewed_interpretation;
        row.changeLevel = diff->change_level;
        row.machineConfidence = diff->machine_confidence_level;
        row.reviewedConfidence = diff->reviewed_confidence_level.isEmpty() ? diff->machine_confidence_level
                                                                           : diff->reviewed_confidence_level;
        // The 4 is the length of " -> ", so the text is built with one allocation.
        row.confidenceText.reserve(row.machineConfidence.size() + 4 + row.reviewedConfidence.size());
        row.confidenceText += row.machineConfidence;
        row.confidenceText += QLatin1String(" -> ");
        row.confidenceText += row.reviewedConfidence;
        row.materialChange = diff->material_change;
        // Equal levels set neither flag. For differing ones, leaving "low" or reaching "high" is a
        // rise, and leaving "high" or reaching "low" is a drop: "medium" to "high" rises, "high"
        // to "medium" drops. The inequality check also guarantees that both flags cannot be true
        // together.
        if (row.machineConfidence != row.reviewedConfidence) {
            row.confidenceIncreased = isLevel(row.machineConfidence, "low") || isLevel(row.reviewedConfidence, "high");
            row.confidenceDropped = isLevel(row.machineConfidence, "high") || isLevel(row.reviewedConfidence, "low");
        }
    } else {
        row.machineInterpretation = QStringLiteral("No machine analytics");
        row.reviewedInterpretation = QStringLiteral("No reviewed analytics");
        // This code matches none of the change levels tested by the queue types or filters, so an
        // exam without a diff is not picked up as a reviewed change.
        row.changeLevel = QStringLiteral("no_reviewed_diff");
        row.confidenceText = QStringLiteral("n/a");
    }

    row.reportFinalized = finalizedReportExams.contains(exam.exam_id);
    // Needs both the final findings status and reportFinalized, so it must come after the findings
    // loop and the line above.
    row.reportAwaitingSignoff = row.findingsStatus == kFindingsFinalized && !row.reportFinalized;
    row.queueType = reviewQueueTypeOf(row);
    return row;
}

// Fails only when the incident list cannot be read, and then passes on the source's message with
// no rows. Later failures are absorbed per incident or per exam, so a true result may still lack
// some of them.
bool deriveReviewQueueRows(OfficeReadSource &source, QVector<ReviewQueueRow> &rows, QString &message)
{
    rows.clear();
    message.clear();
    QVector<IncidentRecord> incidents;
    const WorkflowResult listed = source.listIncidents(incidents);
    if (!listed.ok) {
        message = listed.message;
        return false;
    }
    for (const IncidentRecord &incident : incidents) {
        // Declared inside the loop so that each incident loads into an empty snapshot; nothing
        // carries over from the one before.
        IncidentWorkspaceSnapshot loaded;
        // A workspace the source already holds is used in place and saves a load. The pointer must
        // stay valid through the further source calls made for this incident.
        const IncidentWorkspaceSnapshot *held = source.heldWorkspace(incident.incident_id);
        if (!held && !source.loadIncidentWorkspace(incident.incident_id, loaded).ok)
            continue;
        const IncidentWorkspaceSnapshot &snapshot = held ? *held : loaded;
        // Over every version of the incident's reports, not only the listed ones.
        QSet<int> finalizedReportExams;
        // On failure the set is emptied, so the incident's exams are still listed but count as
        // having no finalized report.
        if (!source.listFinalizedReportExams(incident.incident_id, finalizedReportExams).ok)
            finalizedReportExams.clear();
        const int consistency = consistencyHitCount(snapshot);
        for (const ExamRecord &exam : snapshot.exams) {
            // A row shows the counts, the legal flag and the status: the summary's texts are not made.
            GovernanceSummary summary;
            if (!source.buildGovernanceStatus(snapshot, exam.exam_id, QStringLiteral("global"), summary).ok)
                continue;
            QVector<QuestionAnalyticsDiff> questionDiffs;
            QVector<IssueAnalyticsDiff> issueDiffs;
            ExamAnalyticsDiff examDiff;
            source.compareReviewedAnalytics(exam.exam_id, questionDiffs, issueDiffs, examDiff);
            std::optional<ExamAnalyticsDiff> diff;
            // The outcome is read from the diff itself: an exam id below 1 means no comparison was
            // produced, and the row gets the "no reviewed" texts.
            if (examDiff.exam_id >= 1)
                diff = examDiff;
            rows.append(makeReviewQueueRow(incident, snapshot, exam, summary, diff, finalizedReportExams, consistency));
        }
    }
    return true;
}

// The filter entries double as keys in reviewQueueFilterShows. An entry reworded here but not
// there would fall through to its final return and show every row. The first entry relies on
// exactly that.
const QStringList &reviewQueueTypes()
{
    static const QStringList entries{
        QStringLiteral("All review work"),
        QStringLiteral("Governance blockers"),
        QStringLiteral("Legal review required"),
        QStringLiteral("Approval exceptions"),
        QStringLiteral("Pretest unlock events"),
        QStringLiteral("Findings awaiting review"),
        QStringLiteral("Reports awaiting final signoff"),
        QStringLiteral("Reviewed major changes"),
        QStringLiteral("Reviewed interpretation changes"),
        QStringLiteral("Reviewed confidence drops"),
        QStringLiteral("Material changes awaiting attention"),
    };
    return entries;
}

// Matched by text in reviewSeverityFilterShows; "Any severity" has no test there and so lets every
// row pass.
const QStringList &reviewSeverityFilters()
{
    static const QStringList entries{
        QStringLiteral("Any severity"),          QStringLiteral("Blocked only"),
        QStringLiteral("Warning only"),          QStringLiteral("Has overrides"),
        QStringLiteral("Material changes only"),
    };
    return entries;
}

// Matched by text in reviewDrillFilterShows, where "All" is the entry without a test.
const QStringList &reviewDrillFilters()
{
    static const QStringList entries{
        QStringLiteral("All"),
        QStringLiteral("Consistency Drift"),
        QStringLiteral("Legal Review"),
        QStringLiteral("Overrides"),
        QStringLiteral("Report Ready"),
        QStringLiteral("Findings Awaiting Review"),
        QStringLiteral("No Meaningful Change"),
        QStringLiteral("Moderate Change"),
        QStringLiteral("Major Change"),
        QStringLiteral("Interpretation State Change"),
        QStringLiteral("Confidence Increased"),
        QStringLiteral("Confidence Decreased"),
        QStringLiteral("Governance Blockers Present"),
        QStringLiteral("Finalized Only"),
        QStringLiteral("Draft / Pending Only"),
    };
    return entries;
}

// Tests the row's own flags instead of its queueType, so a row stays findable under each condition
// it meets and not just under its highest-priority one.
bool reviewQueueFilterShows(const QString &entry, const ReviewQueueRow &row)
{
    if (entry == QLatin1String("Governance blockers"))
        return row.blockedCount >= 1;
    if (entry == QLatin1String("Legal review required"))
        return row.legalReviewRequired;
    if (entry == QLatin1String("Approval exceptions"))
        return row.approvalExceptionCount >= 1;
    if (entry == QLatin1String("Pretest unlock events"))
        return row.pretestUnlockCount >= 1;
    if (entry == QLatin1String("Findings awaiting review"))
        return row.findingsAwaitingReview;
    if (entry == QLatin1String("Reports awaiting final signoff"))
        return row.reportAwaitingSignoff;
    if (entry == QLatin1String("Reviewed major changes"))
        return row.changeLevel == QLatin1String("major_change");
    if (entry == QLatin1String("Reviewed interpretation changes"))
        return row.changeLevel == QLatin1String("interpretation_state_change");
    if (entry == QLatin1String("Reviewed confidence drops"))
        return row.confidenceDropped;
    if (entry == QLatin1String("Material changes awaiting attention"))
        return row.materialChange && (!row.reportFinalized || row.findingsAwaitingReview);
    return true;
}

bool reviewSeverityFilterShows(const QString &entry, const ReviewQueueRow &row)
{
    if (entry == QLatin1String("Blocked only"))
        return row.blockedCount >= 1;
    // Blocked rows are excluded: 0 blockers and 2 warnings pass, 1 blocker and 2 warnings do not.
    if (entry == QLatin1String("Warning only"))
        return row.blockedCount == 0 && row.warningCount >= 1;
    if (entry == QLatin1String("Has overrides"))
        return row.overrideCount >= 1;
    if (entry == QLatin1String("Material changes only"))
        return row.materialChange;
    return true;
}

bool reviewDrillFilterShows(const QString &entry, const ReviewQueueRow &row)
{
    if (entry == QLatin1String("Consistency Drift"))
        return row.consistencyCount >= 1;
    if (entry == QLatin1String("Legal Review"))
        return row.legalReviewRequired;
    if (entry == QLatin1String("Overrides"))
        return row.overrideCount >= 1;
    if (entry == QLatin1String("Report Ready"))
        return row.reportAwaitingSignoff;
    if (entry == QLatin1String("Findings Awaiting Review"))
        return row.findingsAwaitingReview;
    if (entry == QLatin1String("No Meaningful Change"))
        return row.changeLevel == QLatin1String("no_meaningful_change");
    if (entry == QLatin1String("Moderate Change"))
        return row.changeLevel == QLatin1String("moderate_change");
    if (entry == QLatin1String("Major Change"))
        return row.changeLevel == QLatin1String("major_change");
    if (entry == QLatin1String("Interpretation State Change"))
        return row.changeLevel == QLatin1String("interpretation_state_change");
    if (entry == QLatin1String("Confidence Increased"))
        return row.confidenceIncreased;
    if (entry == QLatin1String("Confidence Decreased"))
        return row.confidenceDropped;
    if (entry == QLatin1String("Governance Blockers Present"))
        return row.blockedCount >= 1;
    if (entry == QLatin1String("Finalized Only"))
        return row.reportFinalized;
    // Covers everything without a finalized report, including exams whose report only awaits
    // signoff.
    if (entry == QLatin1String("Draft / Pending Only"))
        return !row.reportFinalized;
    return true;
}

// The three filters and the search must all agree. The cheap flag tests run first, so texts are
// joined and translated only for rows that pass them.
bool reviewQueueRowShown(const ReviewQueueRow &row, const QString &queue, const QString &severity,
                         const QString &drill, const QString &search)
{
    if (!reviewQueueFilterShows(queue, row) || !reviewSeverityFilterShows(severity, row)
        || !reviewDrillFilterShows(drill, row))
        return false;
    const QString needle = search.trimmed().toLower();
    if (needle.isEmpty())
        return true;
    // Holds the stored texts as well as their displayed labels, so a search works with either
    // wording.
    const QStringList parts{
        row.caseNumber,
        row.title,
        row.queueType,
        row.examinee,
        row.issue,
        row.machineInterpretation,
        row.reviewedInterpretation,
        row.changeLevel,
        row.governanceState,
        row.findingsStatus,
        reviewQueueTypeLabel(row.queueType),
        findingsQueueStatusLabel(row.findingsStatus),
        reviewedChangeLabel(row.changeLevel),
        governanceStatusLabel(row.governanceState),
    };
    // Matching is a plain substring test that ignores letter case. As the parts are joined by
    // spaces, a needle can span neighbours: case "24-7" titled "Harbor" is found by "7 har".
    return parts.join(QLatin1Char(' ')).toLower().contains(needle);
}

// Translates only known queue types and returns any other text unchanged.
QString reviewQueueTypeLabel(const QString &text)
{
    static const QSet<QString> known = [] {
        // Both iterators must come from the same list, which holds because reviewQueueTypes
        // returns a reference to one static object. The two types added below can be assigned to a
        // row but are not offered as filters.
        QSet<QString> set(reviewQueueTypes().cbegin(), reviewQueueTypes().cend());
        set.insert(QStringLiteral("Consistency drift"));
        set.insert(QStringLiteral("General review"));
        return set;
    }();
    return known.contains(text) ? trInterfaceText(text) : text;
}

QString findingsQueueStatusLabel(const QString &text)
{
    static const QSet<QString> known{kFindingsNone, kFindingsFinalized, kFindingsDraft, kFindingsNeedsReview};
    return known.contains(text) ? trInterfaceText(text) : text;
}

// For rows from makeReviewQueueRow the first two states exclude each other, since awaiting signoff
// requires a report that is not finalized.
QString reviewQueueReportState(const ReviewQueueRow &row)
{
    if (row.reportAwaitingSignoff)
        return QStringLiteral("Awaiting signoff");
    if (row.reportFinalized)
        return QStringLiteral("Finalized");
    return QStringLiteral("Draft / not ready");
}

// Writes the stored, untranslated texts. The fields must be added in the order of the header's 18
// columns: ten texts, five counts, then the legal flag, findings and report state. With no rows
// the result is the header line alone.
QByteArray reviewQueueCsv(const QVector<ReviewQueueRow> &rows)
{
    QString text = QStringLiteral(
        "Case,Title,Examinee,Issue,Queue,Machine,Reviewed,Change,Confidence,State,Blocked,Warnings,Consistency,"
        "Overrides,ApprovalExceptions,LegalReview,Findings,Report\n");
    for (const ReviewQueueRow &row : rows) {
        QStringList fields;
        for (const QString &value : {row.caseNumber, row.title, row.examinee, row.issue, row.queueType,
                                     row.machineInterpretation, row.reviewedInterpretation, row.changeLevel,
                                     row.confidenceText, row.governanceState})
            fields << csvQuotedField(value);
        for (const int count : {row.blockedCount, row.warningCount, row.consistencyCount, row.overrideCount,
                                row.approvalExceptionCount})
            fields << QString::number(count);
        fields << (row.legalReviewRequired ? QStringLiteral("Yes") : QStringLiteral("No"));
        fields << csvQuotedField(row.findingsStatus);
        fields << csvQuotedField(reviewQueueReportState(row));
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

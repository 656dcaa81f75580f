/*
 * Produces the examination report as one HTML string, along with the texts used around saving and
 * naming it. Rendering first loads the pinned evidence for the finding's id and revision, then
 * collects context from the workspace, the vocabulary, the rules and the governance summary, and
 * finally adds the preserved sections and the signal overview. Missing evidence or an empty
 * overview ends the rendering with the unavailable paragraph, while a missing logo, vocabulary or
 * rule result leaves the report to continue. Context text is escaped as it is collected or placed,
 * because the section helpers insert their bodies unchanged.
 */
#include "workflow/exam/ReportDocument.h"

#include "evidence/ExportFileName.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/pinned/PinnedReportAccess.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/FindingsTexts.h"
#include "workflow/exam/FindingHistory.h"
#include "workflow/exam/ReportHtml.h"
#include "workflow/exam/ReportSignalOverview.h"
#include "workflow/incident/RuleHitDisplayText.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/WorkflowStatusLabels.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace {

// Both the translation key and the text that reportSaveMessage compares exactly, so a changed
// wording here no longer matches the service's message.
const char kUnavailable[] = "Pinned report evidence changed or is unavailable. Reload before saving.";
const char kNotRetained[] = "Pinned report evidence could not be retained; report save rolled back.";
const char kLogoResource[] = ":/main/res/tarnovelle-logo.png";

QString findingText(const QJsonObject &finding, const char *column)
{
    // A missing column, or one that is not a string, gives empty text, and its section is printed
    // with an empty body.
    return htmlEscapeMultiline(finding.value(QLatin1String(column)).toString());
}

}

QString unavailableReportHtml()
{
    return QStringLiteral("<p>") + htmlEscapeMultiline(trInterface(kUnavailable)) + QStringLiteral("</p>");
}

QString logoDataUrl()
{
    QFile logo(QString::fromLatin1(kLogoResource));
    if (!logo.open(QIODevice::ReadOnly))
        return QString();
    // The image bytes travel inside the HTML, so the document needs no access to the program's
    // resources when it is opened elsewhere.
    return QStringLiteral("data:image/png;base64,%1").arg(QString::fromLatin1(logo.readAll().toBase64()));
}

QString reportSaveMessage(const QString &serviceMessage)
{
    // Exact comparison picks out the two pinned-evidence refusals; other messages go through the
    // general text lookup.
    if (serviceMessage == QLatin1String(kUnavailable))
        return trInterface(kUnavailable);
    if (serviceMessage == QLatin1String(kNotRetained))
        return trInterface(kNotRetained);
    return trInterfaceText(serviceMessage);
}

QString reportPdfProposedName(const QString &caseNumber)
{
    // The case number is typed text: it may hold '/' or "..", and the chooser takes the proposal as a path.
    const QString name = ExportFileName::fromText(caseNumber);
    // The cleaned name is tested, not the typed one, so a case number with nothing usable in it
    // also falls back to "Report".
    return QStringLiteral("Kestrilon_Report_%1.pdf").arg(name.isEmpty() ? QStringLiteral("Report") : name);
}

QString reportGovernanceSummaryText(WorkflowService &service, const IncidentWorkspaceSnapshot &workspace,
                                    int examId, GovernanceSummary *summary)
{
    // Computed into a local so that the same path serves callers that pass no summary pointer.
    GovernanceSummary computed;
    const WorkflowResult read = service.buildGovernanceSummary(workspace, examId, QStringLiteral("report"), computed);
    // Copied before the result is checked, so the caller's object is overwritten even when the
    // summary could not be built.
    if (summary)
        *summary = computed;
    if (!read.ok)
        return interfaceTextArgs("Governance summary is unavailable: %1", {read.message});
    QStringList lines;
    // Blockers and warnings each add two counters: 2 active blockers and 1 policy block read
    // "Active blockers: 3". The other counts are shown as they are.
    lines << interfaceTextArgs("Overall governance state: %1", {governanceStatusLabel(computed.status)})
          << interfaceTextArgs("Active blockers: %1",
                               {QString::number(computed.activeBlockerCount + computed.policyBlockCount)})
          << interfaceTextArgs("Active warnings: %1",
                               {QString::number(computed.activeWarningCount + computed.policyWarningCount)})
          << interfaceTextArgs("Recorded overrides: %1", {QString::number(computed.overrideCount)})
          << interfaceTextArgs("Approval exceptions: %1", {QString::number(computed.approvalExceptionCount)})
          << interfaceTextArgs("Pretest unlock events: %1", {QString::number(computed.pretestUnlockCount)})
          << interfaceTextArgs("Legal review required: %1",
                               {computed.legalReviewRequired ? trInterface("Yes") : trInterface("No")});
    // Blocker messages come before warning messages; empty lists add no lines.
    lines << governanceMessageTexts(computed.blockerMessages) << governanceMessageTexts(computed.warningMessages);
    return lines.join(QLatin1Char('\n'));
}

ReportRendering buildExamReportHtml(WorkflowService &service, const IncidentWorkspaceSnapshot &workspace,
                                    int examId, const FindingRecord &finding,
                                    const QVector<ChartScoreRecord> &scores)
{
    ReportRendering out;
    // Set before anything can fail, so each early return hands back this paragraph with `ready`
    // false and an empty binding text.
    out.html = unavailableReportHtml();
    PinnedReportEvidence evidence;
    // The evidence is loaded first, so a refusal costs no vocabulary, rule or governance reads.
    if (!loadPinnedReportEvidence(service, workspace.incident.incident_id, examId, finding.finding_id,
                                  finding.revision, evidence))
        return out;
    // Held in a local until the end, because a binding text in the result stands for a complete
    // document.
    const QString bindingText = compactJsonText(evidence.binding);
    // Set as soon as the evidence is loaded, so it can be true even when `ready` ends up false.
    out.reviewedMismatch = evidence.dependency_mismatch;

    // Context values at render time, each escaped.
    const ExamRecord *exam = nullptr;
    // The pointer refers into the workspace's own list, which this function leaves unchanged. With
    // no matching exam it stays null, and the exam, person, issue and question set texts stay
    // empty while the report goes on.
    for (const ExamRecord &e : workspace.exams) {
        if (e.exam_id == examId) {
            exam = &e;
            break;
        }
    }
    // Stored codes are shown by their vocabulary labels; a code the vocabulary lacks as stored.
    QHash<QString, QString> labels;
    QVector<LookupValue> vocabulary;
    // A failed read leaves the map empty, so codes print as stored instead of stopping the report.
    // The line feed in the key keeps category and code apart: without it "ab" with "c" and "a"
    // with "bc" would share an entry.
    if (service.listLookupValues(vocabulary).ok)
        for (const LookupValue &value : qAsConst(vocabulary))
            labels.insert(value.category_key + QLatin1Char('\n') + value.value_code, lookupValueLabel(value));
    // The key must be joined exactly as in the insert above, or each lookup falls back to the
    // code.
    const auto label = [&labels](const char *category, const QString &code) {
        return labels.value(QLatin1String(category) + QLatin1Char('\n') + code, code);
    };
    QString examLine, examinee, issue, questionSet;
    QStringList suitability, consents;
    if (exam) {
        // Date and status are joined first and escaped once as a whole.
        examLine = htmlEscapeMultiline(exam->exam_datetime + QStringLiteral(" | ")
                                       + label("exam_status", exam->exam_status));
        for (const CasePersonRecord &person : workspace.casePersons)
            if (person.case_person_id == exam->case_person_id)
                examinee = htmlEscapeMultiline(casePersonDisplayName(person));
        for (const IncidentIssueRecord &i : workspace.issues)
            if (i.issue_id == exam->issue_id)
                issue = htmlEscapeMultiline(i.issue_title);
        // A set named "Zone" in version 3 reads "Zone (v3)".
        for (const QuestionSetRecord &set : workspace.questionSets)
            if (set.question_set_id == exam->question_set_id)
                questionSet = htmlEscapeMultiline(set.set_name + QStringLiteral(" (v")
                                                  + QString::number(set.version_no) + QLatin1Char(')'));
        // Reviews and consents are matched by person, not by exam, so all those the workspace
        // holds for the examinee are listed, in workspace order.
        for (const SuitabilityReviewRecord &review : workspace.suitabilityReviews)
            if (review.case_person_id == exam->case_person_id)
                suitability << htmlEscapeMultiline(label("final_suitability_status", review.final_suitability_status));
        for (const ConsentRecord &consent : workspace.consents)
            if (consent.case_person_id == exam->case_person_id)
                consents << htmlEscapeMultiline(consent.accepted_flag ? trInterface("Accepted consent recorded.")
                                                                      : trInterface("Consent refusal recorded."));
    }
    QStringList physiological, dataQuality, procedural, scoreLines;
    // Each score adds one entry to all four lists, so the same position in each belongs to the
    // same score.
    for (const ChartScoreRecord &score : scores) {
        physiological << htmlEscapeMultiline(score.physiological_outcome);
        dataQuality << htmlEscapeMultiline(score.data_quality_outcome);
        procedural << htmlEscapeMultiline(score.procedural_quality_outcome);
        scoreLines << htmlEscapeMultiline(score.scoring_method + QStringLiteral(" | ") + score.score_summary
                                          + QStringLiteral(" | ") + score.notes);
    }
    QVector<RuleHit> hits;
    // The rules run for the "findings" stage, whereas the governance summary further down is built
    // for the "report" stage.
    const WorkflowResult evaluated = service.evaluateWorkflowRules(workspace, examId, QStringLiteral("findings"), hits);
    QStringList hitLines;
    // A report never reads "no rule hits" for rules that could not be evaluated.
    if (!evaluated.ok)
        hitLines << htmlEscapeMultiline(evaluated.message);
    // Runs after a failed evaluation too, so any hits that were returned follow the failure
    // message.
    for (const RuleHit &hit : hits)
        hitLines << htmlEscapeMultiline(ruleHitDisplayText(hit));

    const IncidentRecord &incident = workspace.incident;
    const QString br = QStringLiteral("<br/>");
    // Language and direction are set on the root element and hold for the whole document, except
    // where an inner element sets its own direction.
    QString html = QStringLiteral("<html lang='") + uiLanguageCode().toHtmlEscaped() + QStringLiteral("' dir='")
        + (uiLayoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))
        + QStringLiteral("'><body style='font-family:Arial,sans-serif;font-size:11pt;color:#202c3c'>");
    const QString logo = logoDataUrl();
    // Without a logo the paragraph is left out, which avoids an image with an empty source.
    if (!logo.isEmpty())
        html += QStringLiteral("<p><img src='") + logo + QStringLiteral("' width='170'/></p>");
    html += QStringLiteral("<h2>") + htmlEscapeMultiline(trInterface("Kestrilon examination report"))
        + QStringLiteral("</h2><p>")
        + htmlEscapeMultiline(trInterface("Context sections reflect render time. Analysis and opinion use the "
                                          "preserved finding revision. Saving retains this report unchanged."))
        + QStringLiteral("</p>");
    // Each value is escaped here because htmlLabelLine escapes just the label. The incident type
    // is turned into its label first, so that the label text is escaped too.
    html += htmlSection(trInterface("Case context (render time)"),
                        htmlLabelLine(trInterface("Case"), htmlEscapeMultiline(incident.case_number))
                            + htmlLabelLine(trInterface("Title"), htmlEscapeMultiline(incident.incident_title))
                            + htmlLabelLine(trInterface("Type"), htmlEscapeMultiline(label("incident_type", incident.incident_type)))
                            + htmlLabelLine(trInterface("Summary"), htmlEscapeMultiline(incident.allegation_summary)));
    // Both parts were escaped when collected; escaping them again would print entity codes as
    // text.
    html += htmlSection(trInterface("Examinee and examination (render time)"), examinee + br + examLine);
    html += htmlSection(trInterface("Question set and issue (render time)"),
                        issue + br + questionSet + br
                            + htmlEscapeMultiline(pretestReviewStatusLabel(workspace.pretestReview.review_status)));
    // An empty list is stated in words, so that a missing review or consent is not taken for an
    // omitted section. The same sentences appear when the exam was not found.
    html += htmlSection(trInterface("Suitability and consent (render time)"),
                        (suitability.isEmpty() ? htmlEscapeMultiline(trInterface("No suitability review recorded."))
                                               : suitability.join(br))
                            + br
                            + (consents.isEmpty() ? htmlEscapeMultiline(trInterface("No consent recorded."))
                                                  : consents.join(br)));
    // The governance text is plain with line feeds, and the escape turns them into breaks. The hit
    // lines are already escaped and are joined as they are.
    html += htmlSection(trInterface("Governance and checks (render time)"),
                        htmlEscapeMultiline(reportGovernanceSummaryText(service, workspace, examId)) + br
                            + hitLines.join(br));
    // An empty outcome keeps its place in the joined list: outcomes "A" and an empty one read "A,
    // ".
    html += htmlSection(trInterface("Chart scores (render time; not pinned analysis)"),
                        htmlLabelLine(trInterface("Physiological"), physiological.join(QStringLiteral(", ")))
                            + htmlLabelLine(trInterface("Data Quality"), dataQuality.join(QStringLiteral(", ")))
                            + htmlLabelLine(trInterface("Procedural"), procedural.join(QStringLiteral(", ")))
                            + scoreLines.join(br));
    // From here on the content comes from the pinned evidence instead of the workspace.
    html += pinnedEvidenceSectionHtml(evidence);
    // The preserved finding is printed, not the `finding` argument, whose id and revision just
    // select what to load. The reference stays valid because `evidence` lives until the function
    // returns.
    const QJsonObject &pinned = evidence.finding;
    // The result and confidence codes are the preserved ones, but their labels come from the
    // vocabulary read during this rendering.
    html += htmlSection(trInterface("Preserved examiner opinion"),
                        htmlEscapeMultiline(frozenIdentityText(pinned)) + br
                            + htmlLabelLine(trInterface("Final result"),
                                            htmlEscapeMultiline(label("finding_result",
                                                                      pinned.value(QLatin1String("final_result")).toString())))
                            + htmlLabelLine(trInterface("Confidence"),
                                            htmlEscapeMultiline(label("confidence_level",
                                                                      pinned.value(QLatin1String("confidence_level")).toString()))));
    html += htmlSection(trInterface("Limitations"), findingText(pinned, "limitation_summary"));
    html += htmlSection(trInterface("Recommendations"), findingText(pinned, "recommendation_summary"));

    const QString overview = signalOverviewHtml(evidence);
    // Without the signal overview the report is incomplete, so all the HTML built so far is
    // dropped and the unavailable paragraph is returned.
    if (overview.isEmpty())
        return out;
    // The HTML, binding text and flag are filled in together at the very end, so a caller that
    // sees `ready` has all three.
    out.html = html + overview + QStringLiteral("</body></html>");
    out.bindingText = bindingText;
    out.ready = true;
    return out;
}

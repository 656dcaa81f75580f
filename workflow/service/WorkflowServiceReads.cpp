/*
 * Gives the rest of the program read access to the stored records through the service, so that
 * callers deal with a WorkflowResult instead of a repository's bool and error text. Most methods
 * make one repository call and hand the outcome to fromRepository, while the records travel back
 * through reference parameters. The combined loads make several calls in a row and stop at the
 * first failure. Loading signal packets goes further, from the exam to its legacy session and the
 * classic database. The one method that changes data, removing a case person, runs its check and
 * its removal inside saveWhole.
 */
#include "workflow/service/WorkflowService.h"

#include "app/SessionRawRows.h"

namespace {

// Takes the error by const reference on purpose. Callers pass the repository call and the error it
// fills as arguments of the same call, and C++ does not fix which is evaluated first. A by-value
// copy could be made before the repository has written its text. On success the error is ignored.
WorkflowResult fromRepository(bool ok, const QString &error)
{
    return ok ? WorkflowResult::success() : WorkflowResult::failure(error);
}

}

// Also the first step of loadExamSignalPackets, which needs the exam's legacy_session_id.
WorkflowResult WorkflowService::getExam(int examId, ExamRecord &exam)
{
    QString error;
    return fromRepository(m_exams.get(examId, exam, error), error);
}

WorkflowResult WorkflowService::listIncidents(QVector<IncidentRecord> &incidents)
{
    QString error;
    return fromRepository(m_incidents.list(incidents, error), error);
}

WorkflowResult WorkflowService::findNewestDraftIncident(int &incidentId)
{
    QString error;
    return fromRepository(m_incidents.newestDraftId(incidentId, error), error);
}

WorkflowResult WorkflowService::listChartScores(int examId, QVector<ChartScoreRecord> &scores)
{
    QString error;
    return fromRepository(m_chartScores.listByExam(examId, scores, error), error);
}

WorkflowResult WorkflowService::listIssueTemplates(QVector<IssueTemplateRecord> &templates)
{
    QString error;
    return fromRepository(m_issueTemplates.list(templates, error), error);
}

// Goes through the repository's listAll, while listActiveJurisdictionRules uses listActive. Code
// working with this list should look at active_flag itself, as the launch readiness check does.
WorkflowResult WorkflowService::listJurisdictionRules(QVector<JurisdictionRuleRecord> &rules)
{
    QString error;
    return fromRepository(m_jurisdictionRules.listAll(rules, error), error);
}

WorkflowResult WorkflowService::listQuestionRules(QVector<QuestionRuleRecord> &rules)
{
    QString error;
    return fromRepository(m_questionRules.list(rules, error), error);
}

WorkflowResult WorkflowService::listQuestionTemplates(QVector<QuestionTemplateRecord> &templates)
{
    QString error;
    return fromRepository(m_questionTemplates.list(templates, error), error);
}

WorkflowResult WorkflowService::listReviewedChangeEscalationRules(
    QVector<ReviewedChangeEscalationRuleRecord> &rules)
{
    QString error;
    return fromRepository(m_reviewedChangeEscalationRules.list(rules, error), error);
}

WorkflowResult WorkflowService::listLookupValues(QVector<LookupValue> &values)
{
    QString error;
    return fromRepository(m_workflowLookupValues.listAll(values, error), error);
}

WorkflowResult WorkflowService::listLookupCategory(const QString &categoryKey, bool activeOnly,
                                                   QVector<LookupValue> &values)
{
    QString error;
    return fromRepository(m_workflowLookupValues.listCategory(categoryKey, activeOnly, values, error),
                          error);
}

WorkflowResult WorkflowService::listWorkflowOverrides(int incidentId,
                                                      QVector<WorkflowOverrideRecord> &overrides)
{
    QString error;
    return fromRepository(m_workflowOverrides.listByIncident(incidentId, overrides, error), error);
}

// evaluateLaunchReadiness calls this before anything else and gives up if it fails. It tests
// active_flag on each row itself, so it does not rely on the list being filtered.
WorkflowResult WorkflowService::listWorkflowPolicyRules(QVector<WorkflowPolicyRuleRecord> &rules)
{
    QString error;
    return fromRepository(m_workflowPolicyRules.list(rules, error), error);
}

WorkflowResult WorkflowService::listWorkflowUsers(QVector<WorkflowUserRecord> &users)
{
    QString error;
    return fromRepository(m_workflowUsers.list(users, error), error);
}

WorkflowResult WorkflowService::listUserRoles(int workflowUserId,
                                              QVector<WorkflowUserRoleRecord> &roles)
{
    QString error;
    return fromRepository(m_workflowUsers.listRoles(workflowUserId, roles, error), error);
}

WorkflowResult WorkflowService::loadAppSettings(WorkflowAppSettings &settings)
{
    QString error;
    return fromRepository(m_appSettings.load(settings, error), error);
}

WorkflowResult WorkflowService::loadAnalyticsCorrections(
    int examId, QVector<AnalyticsWindowCorrectionRecord> &corrections,
    QVector<AnalyticsSegmentExclusionRecord> &exclusions)
{
    QString error;
    // Both lists are needed for a success. If the corrections cannot be read, the exclusions are
    // not attempted and that output stays as the caller passed it.
    if (!m_analyticsWindowCorrections.listByExam(examId, corrections, error))
        return WorkflowResult::failure(error);
    return fromRepository(m_analyticsSegmentExclusions.listByExam(examId, exclusions, error), error);
}

WorkflowResult WorkflowService::loadAnalystReviews(
    int examId, QVector<AnalyticsEventReviewRecord> &eventReviews,
    QVector<RepeatGroupReviewRecord> &repeatGroupReviews)
{
    QString error;
    // Same order of work as in loadAnalyticsCorrections: a failure here returns before
    // repeatGroupReviews is touched, and a failure of the second read leaves eventReviews already
    // handed to its repository.
    if (!m_analyticsEventReviews.listByExam(examId, eventReviews, error))
        return WorkflowResult::failure(error);
    return fromRepository(m_repeatGroupReviews.listByExam(examId, repeatGroupReviews, error), error);
}

WorkflowResult WorkflowService::listAlignmentSegments(int examId,
                                                      QVector<ExamAlignmentSegmentRecord> &segments)
{
    QString error;
    return fromRepository(m_examAlignmentSegments.listByExam(examId, segments, error), error);
}

WorkflowResult WorkflowService::listRepeatGroups(int examId,
                                                 QVector<RepeatGroupAnalyticsRecord> &groups)
{
    QString error;
    return fromRepository(m_questionRepeatGroups.listByExam(examId, groups, error), error);
}

WorkflowResult WorkflowService::getLatestFinding(int examId, FindingRecord &finding)
{
    QString error;
    return fromRepository(m_findings.getLatestForExam(examId, finding, error), error);
}

WorkflowResult WorkflowService::loadExamAnalytics(int examId,
                                                  QVector<ExamQuestionEventRecord> &events,
                                                  QVector<QuestionSignalFeatureRecord> &features,
                                                  QVector<QuestionAnalyticsRecord> &questionAnalytics,
                                                  QVector<IssueAnalyticsRecord> &issueAnalytics,
                                                  ExamAnalyticsRecord &examAnalytics)
{
    QString error;
    // The || chain stops at the first read that fails, so error holds the text of that read and is
    // not overwritten by a later one. If questionAnalytics fails, events and features have already
    // been read, while issueAnalytics and examAnalytics are untouched. Callers must therefore
    // check the result before using any of the outputs.
    if (!m_examQuestionEvents.listByExam(examId, events, error)
        || !m_questionSignalFeatures.listByExam(examId, features, error)
        || !m_questionAnalytics.listByExam(examId, questionAnalytics, error)
        || !m_issueAnalytics.listByExam(examId, issueAnalytics, error)
        || !m_examAnalytics.get(examId, examAnalytics, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::loadReviewedAnalytics(
    int examId, QVector<QuestionSignalFeatureRecord> &features,
    QVector<QuestionAnalyticsRecord> &questionAnalytics,
    QVector<RepeatGroupAnalyticsRecord> &repeatGroups,
    QVector<IssueAnalyticsRecord> &issueAnalytics, ExamAnalyticsRecord &examAnalytics)
{
    QString error;
    // Works like loadExamAnalytics but on the reviewed repositories, and returns repeat groups
    // where the other returns question events. The same rule holds: after a failure the outputs
    // may be a mix of read and untouched ones.
    if (!m_reviewedQuestionSignalFeatures.listByExam(examId, features, error)
        || !m_reviewedQuestionAnalytics.listByExam(examId, questionAnalytics, error)
        || !m_reviewedRepeatGroupAnalytics.listByExam(examId, repeatGroups, error)
        || !m_reviewedIssueAnalytics.listByExam(examId, issueAnalytics, error)
        || !m_reviewedExamAnalytics.get(examId, examAnalytics, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::loadExamSignalPackets(int examId, QVector<int> &packageNumbers,
                                                      QVector<ClassicDatabase::ChartRow> &rawRows,
                                                      QVector<PulseRecord> &pulseRows)
{
    // All three outputs are emptied before the first check, so that every failure below returns
    // empty lists and never rows of a previously loaded exam.
    packageNumbers.clear();
    rawRows.clear();
    pulseRows.clear();
    ExamRecord exam;
    const WorkflowResult found = getExam(examId, exam);
    if (!found.ok)
        return found;
    // Raw rows are stored under the legacy session, not under the exam id. An id below 1 means
    // there is no session to look up, which gets its own message rather than a general load
    // failure.
    if (exam.legacy_session_id < 1)
        return WorkflowResult::failure(
            QStringLiteral("This exam does not have a linked legacy session yet."));

    ClassicDatabase classic(m_databasePath);
    // The state of the session's raw rows is settled before any are read, so an incomplete
    // recording is refused with its own text. There is no default branch: a state added later
    // needs a case here, or it would go on to the read like Whole.
    switch (SessionRawRows::state(classic, SessionRawRows::sessionsFolderOf(m_databasePath), exam.legacy_session_id)) {
    case SessionRawRows::State::Whole:
        break;
    case SessionRawRows::State::Incomplete:
        return WorkflowResult::failure(QString::fromLatin1(SessionRawRows::incompleteText));
    case SessionRawRows::State::Unreadable:
        return WorkflowResult::failure(QStringLiteral("Failed to load raw signal packets for the selected exam."));
    }
    // The reader delivers one row past its limit: more rows than the limit means the
    // recording was cut, and a shortened recording is never handed out.
    if (!classic.rawPackets(exam.legacy_session_id, packageNumbers, rawRows)
        || rawRows.size() > ClassicDatabase::rawPacketLimit
        || packageNumbers.size() != rawRows.size()) {
        // A refused read may already have put rows into these two lists. They are parallel, one
        // package number for each row, so unequal sizes are refused as well. pulseRows needs no
        // clearing, because it is not read until the raw rows have been accepted.
        packageNumbers.clear();
        rawRows.clear();
        return WorkflowResult::failure(
            QStringLiteral("Failed to load raw signal packets for the selected exam."));
    }
    classic.pulseRows(exam.legacy_session_id, pulseRows);
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::listIncidentAttachments(
    int incidentId, QVector<IncidentAttachmentRecord> &attachments)
{
    QString error;
    return fromRepository(m_incidentAttachments.listByIncident(incidentId, attachments, error),
                          error);
}

WorkflowResult WorkflowService::listConsents(int incidentId, QVector<ConsentRecord> &consents)
{
    QString error;
    return fromRepository(m_consents.listByIncident(incidentId, consents, error), error);
}

WorkflowResult WorkflowService::listSuitabilityReviews(int incidentId,
                                                       QVector<SuitabilityReviewRecord> &reviews)
{
    QString error;
    return fromRepository(m_suitabilityReviews.listByIncident(incidentId, reviews, error), error);
}

// Narrows to one person within one incident, whereas listSuitabilityReviews returns the incident's
// reviews for the caller to search.
WorkflowResult WorkflowService::getLatestSuitabilityReview(int incidentId, int casePersonId,
                                                           SuitabilityReviewRecord &review)
{
    QString error;
    return fromRepository(
        m_suitabilityReviews.getLatestForCasePerson(incidentId, casePersonId, review, error), error);
}

WorkflowResult WorkflowService::listExams(int incidentId, QVector<ExamRecord> &exams)
{
    QString error;
    return fromRepository(m_exams.listByIncident(incidentId, exams, error), error);
}

WorkflowResult WorkflowService::listExamPlans(int incidentId, QVector<ExamPlanRecord> &plans)
{
    QString error;
    return fromRepository(m_examPlans.listPlans(incidentId, plans, error), error);
}

WorkflowResult WorkflowService::listActiveJurisdictionRules(QVector<JurisdictionRuleRecord> &rules)
{
    QString error;
    return fromRepository(m_jurisdictionRules.listActive(rules, error), error);
}

// Takes the whole record rather than an id, because checkWorkspaceRemovals is given the person as
// the caller holds it; the removal itself uses just case_person_id.
WorkflowResult WorkflowService::removeCasePerson(const CasePersonRecord &person)
{
    return saveWhole([&]() -> WorkflowResult {
        // The check must come first and inside the same saveWhole call as the removal. If it
        // fails, its result is returned and remove is not reached. The two empty lists mean that
        // nothing but this person is up for removal.
        const WorkflowResult unchanged = checkWorkspaceRemovals({person}, {}, {});
        if (!unchanged.ok)
            return unchanged;
        QString error;
        return fromRepository(m_casePersons.remove(person.case_person_id, error), error);
    });
}

#pragma once

#include <algorithm>
#include <limits>
#include <memory>

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"
#include "app/SqliteConnection.h"
#include "workflow/service/IntegrityCheckRunner.h"
#include "workflow/service/PendingAuditRows.h"
#include "workflow/service/PendingSignIn.h"
#include "workflow/service/PreparedPassword.h"
#include "workflow/service/ReportVersionTally.h"
#include "workflow/service/WorkflowBackupTask.h"
#include "workflow/repositories/AnalyticsEventReviewRepository.h"
#include "workflow/repositories/AnalyticsSegmentExclusionRepository.h"
#include "workflow/repositories/AnalyticsWindowCorrectionRepository.h"
#include "workflow/repositories/AppSettingsRepository.h"
#include "workflow/repositories/AuditLogRepository.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ChartScoreRepository.h"
#include "workflow/repositories/ConsentRepository.h"
#include "workflow/repositories/ExamAlignmentSegmentRepository.h"
#include "workflow/repositories/ExamAnalyticsRepository.h"
#include "workflow/repositories/ExamPlanRepository.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/FindingRepository.h"
#include "workflow/repositories/IncidentAttachmentRepository.h"
#include "workflow/repositories/IncidentFactRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/IssueAnalyticsRepository.h"
#include "workflow/repositories/IssueTemplateRepository.h"
#include "workflow/repositories/JurisdictionRuleRepository.h"
#include "workflow/repositories/QuestionAnalyticsRepository.h"
#include "workflow/repositories/QuestionPretestReviewRepository.h"
#include "workflow/repositories/QuestionRepeatGroupRepository.h"
#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionRuleRepository.h"
#include "workflow/repositories/QuestionSetPretestReviewRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"
#include "workflow/repositories/QuestionSignalFeatureRepository.h"
#include "workflow/repositories/QuestionTemplateRepository.h"
#include "workflow/repositories/RepeatGroupReviewRepository.h"
#include "workflow/repositories/ReportSnapshotRepository.h"
#include "workflow/repositories/ReviewedChangeEscalationRuleRepository.h"
#include "workflow/repositories/ReviewedExamAnalyticsRepository.h"
#include "workflow/repositories/ReviewedIssueAnalyticsRepository.h"
#include "workflow/repositories/ReviewedQuestionAnalyticsRepository.h"
#include "workflow/repositories/ReviewedQuestionSignalFeatureRepository.h"
#include "workflow/repositories/ReviewedRepeatGroupAnalyticsRepository.h"
#include "workflow/repositories/SchemaStatusRepository.h"
#include "workflow/repositories/SuitabilityReviewRepository.h"
#include "workflow/repositories/SyncQueueRepository.h"
#include "workflow/repositories/WorkflowAutosaveRepository.h"
#include "workflow/repositories/WorkflowLookupValueRepository.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"
#include "workflow/repositories/WorkflowPolicyRuleRepository.h"
#include "workflow/repositories/WorkflowRuleHitRepository.h"
#include "workflow/repositories/WorkflowSourceMetadataRepository.h"
#include "workflow/repositories/WorkflowUserRepository.h"
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/AnalyticsComputation.h"
#include "workflow/service/GovernanceRules.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/OfficeAnalyticsIncident.h"
#include "workflow/service/LaunchReadinessItem.h"
#include "workflow/service/SystemHealthReport.h"
#include "workflow/service/WorkflowActor.h"
#include "workflow/service/WorkflowResult.h"
#include "workflow/service/WorkflowSession.h"
#include "workflow/service/IncidentReadinessFacts.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <tuple>

// The office workflow's one way into the workflow database. Built once on the database path
// and kept for the program's run; pages, dialogs and stores borrow it. Every repository runs
// over the service's one connection, so that a save that writes through several of them
// commits or rolls back as a whole. GUI thread only; nothing here throws.
//
// The operations are split by topic over WorkflowService*.cpp.
// Refusals of a save made from a copy older than the stored row.
namespace StaleSaveText {
constexpr char incident[] = "Incident was changed by someone else. Reload before saving.";
constexpr char casePerson[] = "Case person was changed by someone else. Reload before saving.";
constexpr char fact[] = "Incident fact was changed by someone else. Reload before saving.";
constexpr char issue[] = "Incident issue was changed by someone else. Reload before saving.";
constexpr char attachment[] = "Attachment was changed by someone else. Reload before saving.";
constexpr char consent[] = "Consent record was changed by someone else. Reload before saving.";
constexpr char suitability[] = "Suitability review was changed by someone else. Reload before saving.";
constexpr char exam[] = "Exam record was changed by someone else. Reload before saving.";
constexpr char examPlan[] = "Exam plan was changed by someone else. Reload before saving.";
constexpr char user[] = "User account was changed by someone else. Reload before saving.";
constexpr char question[] = "Question was changed by someone else. Reload before saving.";
constexpr char adminEntry[] = "Entry was changed by someone else. Reload before saving.";
constexpr char questionSet[] = "Question set was changed by someone else. Reload before saving.";
constexpr char eventReview[] = "Analytics event review was changed by someone else. Reload before saving.";
constexpr char repeatReview[] = "Repeat-group review was changed by someone else. Reload before saving.";
constexpr char windowCorrection[] = "Window correction was changed by someone else. Reload before saving.";
}

struct sqlite3;

class WorkflowService
{
public:
    explicit WorkflowService(const QString &databasePath);
    ~WorkflowService();

    WorkflowService(const WorkflowService &) = delete;
    WorkflowService &operator=(const WorkflowService &) = delete;

    // The path given to the constructor; stores that need a connection of their own open it.
    QString databasePath() const { return m_databasePath; }
    // The service's own connection, for sqlite3_interrupt from another thread; null when closed.
    sqlite3 *connectionHandle() const;

    // ---- Shared helpers

    // Adds an audit row attributed to performedBy, or when empty to actorDisplayName(). Nothing
    // is written for an entity id below 1 or an empty entity name or action type (true). False,
    // with the repository's text in *error, when the insert failed: a whole save then rolls back.
    [[nodiscard]] bool writeAudit(const QString &entityName, int entityId, const QString &actionType,
                    const QString &oldValue, const QString &newValue, const QString &note,
                    QString *error = nullptr, const QString &performedBy = QString());
    // The folder of the workflow logs, ending in "logs/": under the stored local storage
    // path when that is an absolute folder, otherwise beside the database file.
    QString logsFolder();
    void writeWorkflowLog(const QString &fileName, const QString &text);
    // Appends "yyyy-MM-dd HH:mm:ss | text" and CR LF, in UTF-8; silent when the file cannot
    // be written or the path is not absolute.
    static void appendWorkflowLog(const QString &filePath, const QString &text);
    // Without leading and trailing space, tab, CR and LF (only those).
    static QString trimmedText(const QString &text);
    static QString lowerCasedText(const QString &text);
    bool isControlledValue(const QString &categoryKey, const QString &value, bool allowEmpty);
    static bool isBlockingSeverity(const QString &severity);
    // The draft-recovery checkpoint.
    [[nodiscard]] WorkflowResult saveAutosave(const WorkflowAutosaveRecord &record);
    // saveAutosave after a save has committed: a checkpoint refused then loses no record, only
    // the recovery hint, so the refusal goes to the autosave log instead of failing the save.
    void saveCheckpoint(const WorkflowAutosaveRecord &record);

    // Runs steps as one transaction on the service's connection (a savepoint when one is
    // already open, so whole saves nest). When the steps fail, or the transaction cannot
    // begin or commit, everything they wrote is rolled back and the given records are put
    // back as they came (ids, revisions, attribution). Log lines and checkpoints belong after
    // the commit, outside the steps.
    template <typename... Records>
    [[nodiscard]] WorkflowResult saveWhole(const std::function<WorkflowResult()> &steps, Records &...records)
    {
        const std::tuple<Records...> kept(records...);
        WorkflowResult result = runWholeSave(steps);
        if (!result.ok)
            std::tie(records...) = kept;
        return result;
    }

    // ---- Sign-in, sessions and roles

    [[nodiscard]] WorkflowResult login(const QString &loginName, const QString &password,
                         bool developerBypass = false);
    // login() in three steps, so that the password check can run on a worker: beginLogin reads
    // the account (ending any session), PendingSignIn::checkPassword checks the password on any
    // thread, and finishLogin starts the session when the account is still as it was read.
    void beginLogin(const QString &loginName, const QString &password, PendingSignIn &pending);
    // When it leaves `pending.recheck` set, the hash changed during the check: run
    // pending.checkPassword() again and call finishLogin once more.
    [[nodiscard]] WorkflowResult finishLogin(PendingSignIn &pending);
    [[nodiscard]] WorkflowResult createFirstAdministrator(WorkflowUserRecord &record);
    // The same with the password's stored form made beforehand (PreparedPassword::prepare, off
    // the window's thread); one made from another password is not used.
    [[nodiscard]] WorkflowResult createFirstAdministrator(WorkflowUserRecord &record, const PreparedPassword &prepared);
    WorkflowResult hasCredentialedUsers(bool &anyCredentialed);
    WorkflowResult validateWorkflowUser(const WorkflowUserRecord &record);
    bool verifyPassword(const WorkflowUserRecord &record, const QString &password) const;
    WorkflowResult resolveActor(WorkflowActor &actor);
    WorkflowResult currentActor(WorkflowActor &actor) { return resolveActor(actor); }
    WorkflowResult currentSession(WorkflowSession &session);
    WorkflowResult authorize(const QString &action, const QStringList &allowedRoles);
    WorkflowResult authorizeCurrentUser(const QString &action, const QStringList &allowedRoles);
    QString actorDisplayName();
    // The name audit rows carry while no one is signed in on this service (else "unauthenticated"):
    // a writer storing, later and on its own connection, what a signed-in examiner did.
    void setUnsignedActorName(const QString &name) { m_unsignedActorName = name; }
    QString primaryRoleCode();
    WorkflowResult currentAccountReference(int workflowUserId, QString &authorityUuid,
                                           QString &accountUuid);
    // Always ends the session. `ok` false with the reason when the sign-out's audit row could be
    // neither written nor kept; a row kept to be written later gives `ok` true and a warning
    // that says so.
    [[nodiscard]] WorkflowResult signOut();
    // Sign-in and sign-out rows kept because they could not be written at once, not yet stored
    // (this copy's and those another copy or an earlier run left beside the database).
    int waitingAuditRows() const { return m_pendingAudit ? m_pendingAudit->waiting() : 0; }

    // ---- Reads

    WorkflowResult getExam(int examId, ExamRecord &exam);
    WorkflowResult listIncidents(QVector<IncidentRecord> &incidents);
    // The newest incident whose case status is "draft" or empty, over every incident; 0 when none.
    WorkflowResult findNewestDraftIncident(int &incidentId);
    // Every incident's readiness facts by incident id, in two statements; an incident without
    // issues or question sets may be absent (its facts are all zero).
    WorkflowResult listIncidentReadiness(QHash<int, IncidentReadinessFacts> &facts);
    // The same for the given incidents only.
    WorkflowResult listIncidentReadinessOf(const QVector<int> &incidentIds, QHash<int, IncidentReadinessFacts> &facts);
    // Every listed incident's snapshot as the office lists read it, in the list's order, in a
    // fixed number of statements: the incident, its persons, issues, question sets, the newest
    // set's questions, question reviews and pretest review, exams, findings, overrides, the active jurisdiction rules and
    // verb forms, and the rule hits as a workspace load leaves them (the consistency hits
    // evaluated here, not written). Facts, plans, consents, attachments and audit stay empty, as
    // do the incident's narrative, facts, details and scope texts, a person's notes, contact details and dates and the stored-row tokens of sets and reviews
    // (nothing read here can be saved back). `reportedOnly` keeps the listed incidents that hold a
    // report snapshot.
    WorkflowResult loadOfficeSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots, bool reportedOnly = false);
    // The same snapshots holding only what the exam and findings queues show and their governance
    // reads: the incident's case number and title, the names of the persons its exams examine
    // (every person's where an incident has more than a workspace lists), issues without their code and
    // location, the sets' ids and issues, the rule-bearing texts of questions and reviews, exams
    // without examiner, mode, notes and creation time, findings without confidence and
    // attribution, override kinds and the kind, severity and state of rule hits. The newest set's
    // pretest review is not read (it shows as pending); every other text is empty.
    WorkflowResult loadOfficeQueueSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots);
    // The queues' snapshots for the dashboard: with the incident's status and each set's
    // operator status, and without any person.
    WorkflowResult loadOfficeDashboardSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots);
    // The snapshots of loadOfficeSnapshots for the newest listed-many incidents whose id is at
    // most `atMostIncidentId`: the office read window by window, newest first.
    WorkflowResult loadOfficeSnapshotsUpTo(int atMostIncidentId, QVector<IncidentWorkspaceSnapshot> &snapshots);
    // The newest incidents whose id is at most `atMostIncidentId` (up to a window of 10,000: an
    // office is read window by window, so that no read holds the database for long), newest
    // first, each handed to `visit` as soon as its rows are read, in one record reused from
    // incident to incident. The record holds only what the operational analytics count and the
    // governance rules read: the incident's id, case number, title and creation time; issues
    // without code and location; the newest set alone (its id and issue) with its pretest
    // review's state, the rule-bearing texts of its questions and reviews; exams with their
    // issue, date, examiner, status and creation time; findings with the texts the rules read,
    // finalizer, finalization and update time; overrides with exam, kind, performer and time; the
    // kind, severity and state of rule hits; report snapshots with their exam, finding, version,
    // state, finalizer, finalization and creation time. Every other field stays
    // empty; the lists are cut where the repositories' lists are. `windowSize` is how many
    // incidents the window holds (0: none is left), `bottom` its lowest id; `visited` how many
    // were handed on, `lastVisited` the id of the last. A failure stops the window where it was.
    WorkflowResult visitOfficeAnalyticsWindow(int atMostIncidentId,
                                              const std::function<void(const OfficeAnalyticsIncident &)> &visit,
                                              int &windowSize, int &bottom, int &visited, int &lastVisited);
    // Narrows that window, so that tests cross its edges with a small office.
    void setOfficeAnalyticsWindowForTesting(int incidents) { m_officeAnalyticsWindow = std::max(1, incidents); }
    // Runs once, just before the next whole save begins its transaction, so that tests can let
    // another copy write between a save's reads and its checks.
    void setBeforeNextSaveForTesting(std::function<void()> hook) { m_beforeNextSave = std::move(hook); }
    // The snapshots of loadOfficeQueueSnapshots for the given incidents only (ids newest first,
    // at most as many as the incident list holds).
    WorkflowResult loadOfficeQueueSnapshotsOf(const QVector<int> &incidentIds,
                                              QVector<IncidentWorkspaceSnapshot> &snapshots);
    // Every incident, newest first and never cut, with the columns the office lists show.
    WorkflowResult listEveryIncident(QVector<IncidentRecord> &incidents);
    // Over the whole tables: the incidents whose id is below `belowIncidentId`, and their exams.
    WorkflowResult countIncidentsBelow(int belowIncidentId, int &incidents, int &exams);
    // Incidents whose case number, title, type, status and city, joined by single spaces and
    // lower-cased, hold `needle` (trimmed and lower-cased already; empty matches all), over the
    // whole table: the newest as many as listIncidents lists, and in `total` every match.
    WorkflowResult searchIncidents(const QString &needle, QVector<IncidentRecord> &incidents, int &total);
    // The exam queue's search over every exam: the incidents holding an exam that may pass, newest
    // first, one more than the incident list holds when there are more; in `candidates` every such exam, and in `decided`
    // whether each of them passes whatever its governance (computed later from its workspace)
    // turns out to be. `statusWord` (lower case, empty for any) must occur in the exam status;
    // `byGovernance` tells that a governance or legal filter is set.
    WorkflowResult searchExamQueue(const QString &needle, const QString &statusWord, bool byGovernance,
                                   QVector<int> &incidentIds, int &candidates, bool &decided);
    // The report snapshots of the incidents from `fromIncidentId` to `toIncidentId`, by incident,
    // each list as listReportSnapshots orders and cuts it, without their HTML, binding or HTML
    // digest.
    WorkflowResult listOfficeReportSnapshots(int fromIncidentId,
                                             QHash<int, QVector<ReportSnapshotRecord>> &byIncident,
                                             int toIncidentId = std::numeric_limits<int>::max());
    // The exams of incidents from `fromIncidentId` to `toIncidentId` that hold a row a
    // reviewed-versus-machine comparison reads; every other exam compares as empty analytics do.
    WorkflowResult listExamsWithAnalytics(int fromIncidentId, QSet<int> &examIds,
                                          int toIncidentId = std::numeric_limits<int>::max());
    WorkflowResult listChartScores(int examId, QVector<ChartScoreRecord> &scores);
    WorkflowResult listIssueTemplates(QVector<IssueTemplateRecord> &templates);
    WorkflowResult listJurisdictionRules(QVector<JurisdictionRuleRecord> &rules);
    WorkflowResult listQuestionRules(QVector<QuestionRuleRecord> &rules);
    WorkflowResult listQuestionTemplates(QVector<QuestionTemplateRecord> &templates);
    // The snapshots of the incident with their bindings, newest version first, at most the
    // repository's list limit; `cut` (when given) tells that older versions were left out.
    WorkflowResult listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots,
                                       bool *cut = nullptr);
    // The incident's snapshots of one version number, found in SQL over every version.
    WorkflowResult findReportVersion(int incidentId, int version, QVector<ReportSnapshotRecord> &snapshots);
    // The incident's finalized snapshot of the highest version, from every version; `found` false
    // when none.
    WorkflowResult latestFinalizedReport(int incidentId, ReportSnapshotRecord &snapshot, bool &found);
    // The exams (0 for a snapshot without one) holding a finalized report snapshot, by incident,
    // for the incidents from `fromIncidentId` to `toIncidentId`, read in SQL over every version.
    WorkflowResult listFinalizedReportExams(int fromIncidentId, QHash<int, QSet<int>> &byIncident,
                                            int toIncidentId = std::numeric_limits<int>::max());
    // The number of report snapshots of each incident from `fromIncidentId` to `toIncidentId`,
    // counted in SQL over every version (an incident without one is left out).
    WorkflowResult countReportSnapshots(int fromIncidentId, QHash<int, int> &byIncident,
                                        int toIncidentId = std::numeric_limits<int>::max());
    // The finalized report snapshots of the incidents from `fromIncidentId` to `toIncidentId`, by
    // incident, newest version first, over every version, without their HTML, binding or digest.
    WorkflowResult listFinalizedReportSnapshots(int fromIncidentId,
                                                QHash<int, QVector<ReportSnapshotRecord>> &byIncident,
                                                int toIncidentId = std::numeric_limits<int>::max());
    // The drafts by finalizer and the finalized snapshots of each incident from `fromIncidentId`
    // to `toIncidentId` holding a report snapshot, read in SQL over every version.
    WorkflowResult tallyOfficeReportVersions(int fromIncidentId, QHash<int, ReportVersionTally> &byIncident,
                                             int toIncidentId = std::numeric_limits<int>::max());
    // The incident's drafts by finalizer and its finalized snapshots, read in SQL over every version.
    WorkflowResult tallyReportVersions(int incidentId, ReportVersionTally &tally);
    WorkflowResult listReviewedChangeEscalationRules(
        QVector<ReviewedChangeEscalationRuleRecord> &rules);
    WorkflowResult listLookupValues(QVector<LookupValue> &values);
    WorkflowResult listLookupCategory(const QString &categoryKey, bool activeOnly,
                                      QVector<LookupValue> &values);
    WorkflowResult listWorkflowOverrides(int incidentId,
                                         QVector<WorkflowOverrideRecord> &overrides);
    WorkflowResult listWorkflowPolicyRules(QVector<WorkflowPolicyRuleRecord> &rules);
    WorkflowResult listWorkflowUsers(QVector<WorkflowUserRecord> &users);
    WorkflowResult listUserRoles(int workflowUserId, QVector<WorkflowUserRoleRecord> &roles);
    WorkflowResult loadAppSettings(WorkflowAppSettings &settings);
    WorkflowResult loadAnalyticsCorrections(int examId,
                                            QVector<AnalyticsWindowCorrectionRecord> &corrections,
                                            QVector<AnalyticsSegmentExclusionRecord> &exclusions);
    WorkflowResult loadAnalystReviews(int examId, QVector<AnalyticsEventReviewRecord> &eventReviews,
                                      QVector<RepeatGroupReviewRecord> &repeatGroupReviews);
    WorkflowResult listAlignmentSegments(int examId, QVector<ExamAlignmentSegmentRecord> &segments);
    WorkflowResult listRepeatGroups(int examId, QVector<RepeatGroupAnalyticsRecord> &groups);
    WorkflowResult getLatestFinding(int examId, FindingRecord &finding);
    WorkflowResult loadExamAnalytics(int examId, QVector<ExamQuestionEventRecord> &events,
                                     QVector<QuestionSignalFeatureRecord> &features,
                                     QVector<QuestionAnalyticsRecord> &questionAnalytics,
                                     QVector<IssueAnalyticsRecord> &issueAnalytics,
                                     ExamAnalyticsRecord &examAnalytics);
    WorkflowResult loadReviewedAnalytics(int examId, QVector<QuestionSignalFeatureRecord> &features,
                                         QVector<QuestionAnalyticsRecord> &questionAnalytics,
                                         QVector<RepeatGroupAnalyticsRecord> &repeatGroups,
                                         QVector<IssueAnalyticsRecord> &issueAnalytics,
                                         ExamAnalyticsRecord &examAnalytics);
    // The packets of the classic session linked to the exam: package numbers and raw rows in
    // parallel, in the order read, and the heart rows. A session longer than the raw reader's
    // limit is refused rather than handed out shortened.
    WorkflowResult loadExamSignalPackets(int examId, QVector<int> &packageNumbers,
                                         QVector<ClassicDatabase::ChartRow> &rawRows,
                                         QVector<PulseRecord> &pulseRows);
    WorkflowResult listIncidentAttachments(int incidentId,
                                           QVector<IncidentAttachmentRecord> &attachments);
    WorkflowResult listConsents(int incidentId, QVector<ConsentRecord> &consents);
    WorkflowResult listSuitabilityReviews(int incidentId,
                                          QVector<SuitabilityReviewRecord> &reviews);
    WorkflowResult getLatestSuitabilityReview(int incidentId, int casePersonId,
                                              SuitabilityReviewRecord &review);
    WorkflowResult listExams(int incidentId, QVector<ExamRecord> &exams);
    WorkflowResult listExamPlans(int incidentId, QVector<ExamPlanRecord> &plans);
    WorkflowResult listActiveJurisdictionRules(QVector<JurisdictionRuleRecord> &rules);
    // Removes the person as `person` read it: refused when the row changed since; one already
    // gone is left gone.
    [[nodiscard]] WorkflowResult removeCasePerson(const CasePersonRecord &person);

    // ---- Governance rules, guidance and summary

    // The rule hits of one work area of the snapshot; always ok.
    WorkflowResult evaluateWorkflowRules(const IncidentWorkspaceSnapshot &snapshot,
                                         int questionSetId, const QString &area,
                                         QVector<RuleHit> &hits);
    WorkflowResult buildAreaGuidance(const IncidentWorkspaceSnapshot &snapshot, int questionSetId,
                                     const QString &area, QVector<GuidanceItem> &items);
    // Reads the policies; a failed read is returned and leaves the summary untouched.
    WorkflowResult buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                          const QString &stage, GovernanceSummary &summary);

    // ---- Incident workspace

    // Fills the snapshot only when every read succeeded; the consistency hits are refreshed
    // on the way. A refresh the database refuses does not fail the load: the snapshot shows the
    // hits as the rules give them now, and the result warns with consistencyChecksPutOffText()
    // (busy: worth trying again soon) or consistencyChecksNotStoredText(). No role check.
    WorkflowResult loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot);
    static const char *consistencyChecksPutOffText();
    // With the database's reason as %1.
    static const char *consistencyChecksNotStoredText();
    void applySourceMetadata(IncidentWorkspaceSnapshot &snapshot);
    WorkflowResult collectIncidentAudit(const IncidentWorkspaceSnapshot &snapshot,
                                        QVector<AuditLogRecord> &entries);
    // One transaction; an entity whose current hits equal its active stored ones is left as
    // it is, so that repeated loads of unchanged data add no rows.
    [[nodiscard]] WorkflowResult refreshConsistencyRuleHits(const IncidentWorkspaceSnapshot &snapshot);
    // An active hit of the entity; every other text empty.
    static WorkflowRuleHitRecord makeRuleHitRecord(int incidentId, const QString &entityName,
                                                   int entityId, const QString &ruleName,
                                                   const QString &ruleType,
                                                   const QString &severity,
                                                   const QString &message);

    WorkflowResult validateIncident(const IncidentRecord &incident);
    WorkflowResult validateCasePerson(const CasePersonRecord &person);
    WorkflowResult validateIssue(const IncidentIssueRecord &issue,
                                 const QVector<CasePersonRecord> &casePersons);
    // The writes commit as a whole; on failure the snapshot comes back as it was given. Once they
    // committed the save succeeds: a read-back that failed is a warning (notReadBackText(), with
    // the reason as %1), and the snapshot keeps the stored ids. The
    // removed rows are the copies the page read (see loadedRowsWithIds): each goes only while
    // it is still as read; one already gone is left gone.
    [[nodiscard]] WorkflowResult saveIncidentWorkspace(IncidentWorkspaceSnapshot &snapshot,
                                         const QVector<CasePersonRecord> &removedCasePersons,
                                         const QVector<IncidentFactRecord> &removedFacts,
                                         const QVector<IncidentIssueRecord> &removedIssues);
    static const char *notReadBackText();
    [[nodiscard]] WorkflowResult saveIssueProvenance(int incidentId, const QVector<IncidentIssueRecord> &issues);
    [[nodiscard]] WorkflowResult recordIssueQualityHits(int incidentId, const IncidentIssueRecord &issue);

    // ---- Attachments, consent, suitability, exam records and question capture (no role
    // check: a recording must never be refused)

    [[nodiscard]] WorkflowResult addIncidentAttachment(IncidentAttachmentRecord &attachment);
    [[nodiscard]] WorkflowResult removeIncidentAttachment(const IncidentAttachmentRecord &attachment);
    [[nodiscard]] WorkflowResult saveConsent(ConsentRecord &consent);
    WorkflowResult validateSuitabilityReview(const SuitabilityReviewRecord &review);
    [[nodiscard]] WorkflowResult saveSuitabilityReview(SuitabilityReviewRecord &review);
    WorkflowResult validateExamRecord(const ExamRecord &exam);
    [[nodiscard]] WorkflowResult saveExamRecord(ExamRecord &exam);
    // Links only the exam as `examState` (its row_state) read it, and only before completion:
    // prepared, or in progress without another recording.
    [[nodiscard]] WorkflowResult linkLegacySession(int examId, int legacySessionId, const QString &examState);
    // A capture stored later than it was made (by the window's writer) names the examiner of the
    // audit row and the time of the answer as they were at the click; empty ones are taken now.
    [[nodiscard]] WorkflowResult captureQuestionAsked(ExamQuestionEventRecord &event,
                                        const QString &performedBy = QString());
    [[nodiscard]] WorkflowResult captureQuestionAnswered(int examId, int questionId, int sequenceNo,
                                           const QString &answerText, int answeredPackageNo,
                                           const QString &answeredAt = QString());

    // ---- Question sets

    WorkflowResult checkQuestionWording(const QuestionRecord &question,
                                        const IncidentIssueRecord &issue);
    [[nodiscard]] WorkflowResult recordQuestionRuleHits(int incidentId, int issueId,
                                          const QVector<QuestionRecord> &questions);
    [[nodiscard]] WorkflowResult validateQuestions(int issueId, const QVector<QuestionRecord> &questions,
                                     QVector<QStringList> &warningsPerQuestion);
    // Header, questions, order, removals, provenance and hits commit as a whole; on failure
    // the set and questions come back as given. A "reviewed" or "approved" set with wording
    // warnings needs the approval reason unless the policy is off.
    // `removedQuestions` are the set's questions as the copy read them: one changed since is not
    // removed, and the whole save is refused.
    [[nodiscard]] WorkflowResult saveQuestionSet(QuestionSetRecord &questionSet,
                                   QVector<QuestionRecord> &questions,
                                   const QVector<QuestionRecord> &removedQuestions,
                                   const QString &approvalReason = QString());
    [[nodiscard]] WorkflowResult recordQuestionSetProvenance(const QuestionSetRecord &questionSet);
    // Deletes the set as `questionSet` read it: refused when it changed since; a set already
    // gone is left gone.
    [[nodiscard]] WorkflowResult deleteQuestionSet(const QuestionSetRecord &questionSet);
    WorkflowResult loadQuestionSet(int questionSetId, QuestionSetRecord &questionSet,
                                   QVector<QuestionRecord> &questions);
    // Nothing is written; the set's header is completed and one relevant question drafted.
    [[nodiscard]] WorkflowResult generateDraftQuestionSet(QuestionSetRecord &questionSet,
                                            QVector<QuestionRecord> &questions);

    // ---- Pretest review

    WorkflowResult loadPretestReview(int questionSetId, QVector<QuestionRecord> &questions,
                                     QuestionSetPretestReviewRecord &review,
                                     QVector<QuestionPretestReviewRecord> &questionReviews);
    // The question reviews as a pretest load hands them out: a stored review without its
    // original wording takes the question's, a question without a review gets a pending one.
    static void completeQuestionReviews(int questionSetId, const QVector<QuestionRecord> &questions,
                                        QVector<QuestionPretestReviewRecord> &reviews);
    WorkflowResult validateQuestionPretestReview(const QuestionPretestReviewRecord &review);
    [[nodiscard]] WorkflowResult savePretestReview(QuestionSetPretestReviewRecord &review,
                                     QVector<QuestionPretestReviewRecord> &questionReviews);
    [[nodiscard]] WorkflowResult completePretestReview(QuestionSetPretestReviewRecord &review,
                                         const QVector<QuestionRecord> &questions,
                                         QVector<QuestionPretestReviewRecord> &questionReviews);
    [[nodiscard]] WorkflowResult lockPretestReview(QuestionSetPretestReviewRecord &review,
                                     QVector<QuestionPretestReviewRecord> &questionReviews,
                                     const QString &lockReason);
    [[nodiscard]] WorkflowResult unlockPretestReview(QuestionSetPretestReviewRecord &review,
                                       const QString &unlockReason);
    // Refused while the set's pretest review is locked, or when the question changed since it
    // was read; audited.
    [[nodiscard]] WorkflowResult updateQuestionFinalWording(const QuestionRecord &question);
    // The pretest tab's final wording: the question's wording and the review in one
    // transaction, the review's stale check first.
    [[nodiscard]] WorkflowResult saveQuestionFinalWording(const QuestionRecord &question,
                                            QuestionSetPretestReviewRecord &review,
                                            QVector<QuestionPretestReviewRecord> &questionReviews);

    // ---- Exam plans

    [[nodiscard]] WorkflowResult generateExamPlan(int incidentId, int casePersonId, int issueId,
                                    int questionSetId, ExamPlanRecord &plan,
                                    QVector<ExamPlanStepRecord> &steps);
    // `loadedPlanState` is the row_state of the plan the caller shows; a plan changed since is
    // refused. Empty: the caller holds no copy of the plan (the step ids alone are checked).
    [[nodiscard]] WorkflowResult confirmPlanStep(int examPlanId, int examPlanStepId, bool confirm,
                                   const QString &overrideReason, const QString &notes,
                                   const QString &loadedPlanState = QString());
    WorkflowResult checkRequiredPlanSteps(int examPlanId, bool &allConfirmed, QString &message);
    WorkflowResult loadExamPlan(int examPlanId, ExamPlanRecord &plan,
                                QVector<ExamPlanStepRecord> &steps,
                                QVector<StepConfirmationRecord> &confirmations);

    // ---- Launch readiness

    WorkflowResult evaluateLaunchReadiness(const IncidentWorkspaceSnapshot &snapshot,
                                           int casePersonId, int issueId, int questionSetId,
                                           int examId, QVector<LaunchReadinessItem> &items,
                                           bool recordHits);
    [[nodiscard]] WorkflowResult recordReadinessHits(int incidentId, int examId,
                                       const QVector<LaunchReadinessItem> &items);

    // ---- Findings and overrides

    WorkflowResult validateFinding(const FindingRecord &finding);
    // The row, its revision copy and its audit row commit together; a refused or failed save
    // hands the record back as it came.
    [[nodiscard]] WorkflowResult saveFinding(FindingRecord &finding);
    [[nodiscard]] WorkflowResult recordWorkflowOverride(WorkflowOverrideRecord &record);

    // ---- Report snapshots

    // A new version every time; the snapshot, its binding and pin audit, its audit row and its
    // export queue entry commit together. The checkpoint and the log line follow the commit.
    [[nodiscard]] WorkflowResult saveReportSnapshot(ReportSnapshotRecord &record);

    // ---- Post-exam analytics

    // The machine pass over the exam's linked classic session; reads only, fills the result.
    static void computeMachineAnalytics(const QString &databasePath, AnalyticsComputation &result,
                                        const ExamRecord &exam,
                                        const QVector<IncidentIssueRecord> &issues,
                                        const QVector<QuestionRecord> &questions,
                                        const QVector<ExamQuestionEventRecord> &events,
                                        const GovernanceSummary &governance);
    // Recomputes and stores the machine layer whole, or nothing. No role check: the callers
    // decide (a recording's stop runs it). A save refused because the run's inputs changed while
    // it ran sets `inputsChanged` (when given): a run on the current inputs may then be stored.
    [[nodiscard]] WorkflowResult runMachineAnalytics(int examId, bool *inputsChanged = nullptr);
    // Reviewer inputs; each row commits with its audit row and its override.
    [[nodiscard]] WorkflowResult addSegmentExclusion(AnalyticsSegmentExclusionRecord &record);
    [[nodiscard]] WorkflowResult saveWindowCorrection(AnalyticsWindowCorrectionRecord &record);
    [[nodiscard]] WorkflowResult saveEventReview(AnalyticsEventReviewRecord &record);
    [[nodiscard]] WorkflowResult saveRepeatGroupReview(RepeatGroupReviewRecord &record);
    // The reviewed layer from corrected windows and exclusions; reviewer, supervisor or admin.
    [[nodiscard]] WorkflowResult runReviewedAnalytics(int examId);
    // Reads only; the outputs are untouched when a read fails.
    WorkflowResult compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                            QVector<IssueAnalyticsDiff> &issueDiffs,
                                            ExamAnalyticsDiff &examDiff);

    // ---- Administration saves (administrators only; each row and its audit row commit
    // together)

    WorkflowResult validateAppSettings(const WorkflowAppSettings &settings);
    WorkflowResult validateIssueTemplate(const IssueTemplateRecord &record);
    WorkflowResult validateQuestionTemplate(const QuestionTemplateRecord &record);
    WorkflowResult validateEscalationRule(const ReviewedChangeEscalationRuleRecord &record);
    WorkflowResult validateWorkflowPolicyRule(const WorkflowPolicyRuleRecord &record);
    [[nodiscard]] WorkflowResult saveAppSettings(WorkflowAppSettings &settings);
    [[nodiscard]] WorkflowResult saveIssueTemplate(IssueTemplateRecord &record);
    [[nodiscard]] WorkflowResult saveJurisdictionRule(JurisdictionRuleRecord &record);
    [[nodiscard]] WorkflowResult saveQuestionRule(QuestionRuleRecord &record);
    [[nodiscard]] WorkflowResult saveQuestionTemplate(QuestionTemplateRecord &record);
    [[nodiscard]] WorkflowResult saveReviewedChangeEscalationRule(ReviewedChangeEscalationRuleRecord &record);
    [[nodiscard]] WorkflowResult saveLookupValue(LookupValue &value);
    [[nodiscard]] WorkflowResult saveWorkflowPolicyRule(WorkflowPolicyRuleRecord &record);
    // Hashes a new password first; refuses to leave the database without an active
    // administrator once it had one.
    [[nodiscard]] WorkflowResult saveWorkflowUser(WorkflowUserRecord &user, const QStringList &roleCodes);
    // The same with the new password's stored form made beforehand, as for the first administrator.
    [[nodiscard]] WorkflowResult saveWorkflowUser(WorkflowUserRecord &user, const QStringList &roleCodes,
                                    const PreparedPassword &prepared);

    // ---- Start-up checks, system health, backup and restore staging

    // Never fails: every problem becomes a warning (also in the result's warnings).
    WorkflowResult runStartupChecks(QStringList &warnings);
    WorkflowResult loadSystemHealth(SystemHealthReport &report);
    // loadSystemHealth without the whole-file integrity check: `integrityResult` stays empty and
    // the first line of `schemaHealth` is left for applyIntegrityOutcome. Its cost grows with the
    // attachments: a caller on a worker passes `stopped`, which ends the count early (a failure)
    // once it answers true.
    WorkflowResult loadSystemHealthFacts(SystemHealthReport &report,
                                         const std::function<bool()> &stopped = nullptr);
    // The runner of the database's integrity check, shared by every reader of the health report.
    IntegrityCheckRunner &integrityCheck();
    [[nodiscard]] WorkflowResult createBackup(QString &backupPath);
    // The three operations below cut where they may change threads: rights, settings and folders
    // are settled here; the returned task runs on any thread (see WorkflowBackupTask). The plain
    // calls run their task on this thread.
    WorkflowBackupTask createBackupTask();
    WorkflowBackupTask validateBackupTask(const QString &backupPath);
    WorkflowBackupTask stageRestoreTask(const QString &backupPath);
    // One of those three with nothing read on this thread: the task settles the rights, settings
    // and folders when it first runs, on a connection of the running thread's own acting for the
    // person signed in here now, and a refusal is its result.
    enum class BackupJob { Create, Validate, Stage };
    WorkflowBackupTask backupTaskCheckedOnRun(BackupJob job, const QString &backupPath = QString());
    WorkflowResult validateBackupFile(const QString &backupPath, QString &details);
    // A backup without a manifest is staged only when 'confirmWithoutDigest' answers yes to the
    // risk it is shown (no answer: no).
    [[nodiscard]] WorkflowResult stageRestore(const QString &backupPath, QString &candidatePath,
                                const std::function<bool(const QString &risk)> &confirmWithoutDigest = {});

private:
    // Inside a save's transaction: the stored row, read again by `read`, must still be in the
    // state the copy was read in; otherwise the save is refused with `staleText` and writes
    // nothing.
    template <typename Record, typename Read>
    static WorkflowResult checkUnchanged(const Record &copy, Read read, const char *staleText)
    {
        Record stored;
        QString error;
        if (!read(stored, error))
            return WorkflowResult::failure(error);
        if (stored.row_state != copy.row_state)
            return WorkflowResult::failure(QString::fromLatin1(staleText));
        return WorkflowResult::success();
    }
    // Inside linkLegacySession's transaction: confirms the launch step of the exam's plan, if
    // it has one, with the launch's time and actor.
    [[nodiscard]] WorkflowResult confirmLaunchStep(int examId, int legacySessionId);
    enum class PretestStep { Save, Complete, Lock };
    // The pretest save without its own transaction, for the operations that run it inside
    // theirs; Complete stores "completed", Lock takes the record's lock fields, every other step
    // keeps the stored row's.
    [[nodiscard]] WorkflowResult storePretestReview(QuestionSetPretestReviewRecord &review,
                                      QVector<QuestionPretestReviewRecord> &questionReviews,
                                      PretestStep step);
    // updateQuestionFinalWording without its own transaction.
    [[nodiscard]] WorkflowResult storeQuestionFinalWording(const QuestionRecord &question);
    [[nodiscard]] WorkflowResult savePretestReviewWhole(QuestionSetPretestReviewRecord &review,
                                          QVector<QuestionPretestReviewRecord> &questionReviews,
                                          PretestStep step);

    // Inside saveIncidentWorkspace's transaction: the incident and every stored person, fact
    // and issue of the snapshot are still as they were read.
    WorkflowResult checkWorkspaceUnchanged(const IncidentWorkspaceSnapshot &snapshot);
    // Inside saveIncidentWorkspace's transaction: every removed row still as read, or gone.
    WorkflowResult checkWorkspaceRemovals(const QVector<CasePersonRecord> &removedCasePersons,
                                          const QVector<IncidentFactRecord> &removedFacts,
                                          const QVector<IncidentIssueRecord> &removedIssues);
    // Inside a save's transaction: a record naming a case person another copy removed since is
    // refused with the reload message.
    WorkflowResult checkCasePersonStored(int casePersonId);
    // Inside a removal's transaction: refused, naming the referring record, while any stored row
    // still refers to the case person.
    WorkflowResult checkCasePersonUnreferenced(int casePersonId);
    // Inside a removal's transaction: `exists` tells whether the row `id` of `table` is still
    // stored. Table and column are this program's own names, never input.
    WorkflowResult storedRowExists(const char *table, const char *idColumn, int id, bool &exists);
    // Inside a removal's transaction, before anything is written: the stored row is still as
    // the copy was read, or already gone (deleting nothing loses nothing); otherwise refused.
    template <typename Record, typename Read>
    WorkflowResult checkRemovable(const Record &copy, int id, const char *table, const char *idColumn,
                                  Read read, const char *staleText)
    {
        bool exists = false;
        const WorkflowResult looked = storedRowExists(table, idColumn, id, exists);
        if (!looked.ok || !exists)
            return looked;
        return checkUnchanged(copy, read, staleText);
    }
    // Inside a save's transaction: the row `id` of `table` is still stored and in the state the
    // copy was read in; gone or changed, the save is refused with `staleText`.
    template <typename Record, typename Read>
    WorkflowResult checkStoredUnchanged(const Record &copy, int id, const char *table, const char *idColumn,
                                        Read read, const char *staleText)
    {
        bool exists = false;
        const WorkflowResult looked = storedRowExists(table, idColumn, id, exists);
        if (!looked.ok)
            return looked;
        if (!exists)
            return WorkflowResult::failure(QString::fromLatin1(staleText));
        return checkUnchanged(copy, read, staleText);
    }
    [[nodiscard]] WorkflowResult runWholeSave(const std::function<WorkflowResult()> &steps);
    enum class OfficeColumns { Whole, Queues, Dashboard };
    // loadOfficeSnapshots, loadOfficeQueueSnapshots or loadOfficeDashboardSnapshots by `kind`.
    // `atMost` bounds the listed incidents' ids; `only` (ids newest first), when not empty, names
    // the incidents to list.
    WorkflowResult loadOffice(QVector<IncidentWorkspaceSnapshot> &snapshots, bool reportedOnly, OfficeColumns kind,
                              int atMost = std::numeric_limits<int>::max(), const QVector<int> &only = {});
    // The rule hits a workspace load would hand out: the active consistency hits replaced by
    // those the rules give now.
    static void applyCurrentConsistencyHits(IncidentWorkspaceSnapshot &snapshot);
    // The readiness facts of every incident, or of those of the JSON array `ids`.
    WorkflowResult readIncidentReadiness(const QString &ids, QHash<int, IncidentReadinessFacts> &facts);
    // Registers the case-folding text match the office searches use, once per connection.
    bool prepareSearchFunctions(QString &error);
    void endSession();
    // finishLogin's checks and the session's start.
    [[nodiscard]] WorkflowResult startCheckedSession(PendingSignIn &pending);
    // A sign-in or sign-out row that happened at `happened` ("yyyy-MM-dd HH:mm:ss" UTC), with the
    // sign-in's last_login_at when `stampsLastLogin`: written now, in one try that never waits on
    // a lock, when no kept row waits before it; otherwise (or when the try fails) kept and written
    // in order by the kept rows' writer with that same time. `ok` true when stored (no warning)
    // or kept (the warning `keptText` with the reason); `ok` false when neither.
    [[nodiscard]] WorkflowResult recordSessionRow(int workflowUserId, const QString &action, const QString &newValue,
                                    const QString &note, const char *keptText, const QString &happened,
                                    bool stampsLastLogin);
    // The row (and stamp) in one transaction, tried once; false, with the reason, when not stored.
    [[nodiscard]] bool writeSessionRow(AuditLogRecord &row, bool stampsLastLogin, QString &error);
    // The sign-in's rewrite of the hash to the current form that failed, tried again without
    // waiting on a lock, outside any transaction.
    void retryUnwrittenSignIn(const WorkflowUserRecord &stored);

    // The one connection; declared first so that it outlives every repository over it.
    SqliteConnection m_connection;

    IncidentRepository m_incidents;
    CasePersonRepository m_casePersons;
    IncidentFactRepository m_incidentFacts;
    IncidentIssueRepository m_incidentIssues;
    QuestionSetRepository m_questionSets;
    QuestionRepository m_questions;
    QuestionSetPretestReviewRepository m_questionSetPretestReviews;
    QuestionPretestReviewRepository m_questionPretestReviews;
    SuitabilityReviewRepository m_suitabilityReviews;
    ConsentRepository m_consents;
    JurisdictionRuleRepository m_jurisdictionRules;
    ExamRepository m_exams;
    ExamPlanRepository m_examPlans;
    FindingRepository m_findings;
    IncidentAttachmentRepository m_incidentAttachments;
    AuditLogRepository m_auditLog;
    ChartScoreRepository m_chartScores;
    ExamQuestionEventRepository m_examQuestionEvents;
    ExamAlignmentSegmentRepository m_examAlignmentSegments;
    AnalyticsEventReviewRepository m_analyticsEventReviews;
    AnalyticsWindowCorrectionRepository m_analyticsWindowCorrections;
    AnalyticsSegmentExclusionRepository m_analyticsSegmentExclusions;
    QuestionSignalFeatureRepository m_questionSignalFeatures;
    ReviewedQuestionSignalFeatureRepository m_reviewedQuestionSignalFeatures;
    QuestionAnalyticsRepository m_questionAnalytics;
    ReviewedQuestionAnalyticsRepository m_reviewedQuestionAnalytics;
    QuestionRepeatGroupRepository m_questionRepeatGroups;
    RepeatGroupReviewRepository m_repeatGroupReviews;
    ReviewedRepeatGroupAnalyticsRepository m_reviewedRepeatGroupAnalytics;
    IssueAnalyticsRepository m_issueAnalytics;
    ReviewedIssueAnalyticsRepository m_reviewedIssueAnalytics;
    ExamAnalyticsRepository m_examAnalytics;
    ReviewedExamAnalyticsRepository m_reviewedExamAnalytics;
    QuestionRuleRepository m_questionRules;
    IssueTemplateRepository m_issueTemplates;
    QuestionTemplateRepository m_questionTemplates;
    AppSettingsRepository m_appSettings;
    SchemaStatusRepository m_schemaStatus;
    bool m_searchFunctions = false;
    int m_officeAnalyticsWindow = 10000;
    std::function<void()> m_beforeNextSave;
    std::unique_ptr<IntegrityCheckRunner> m_integrityCheck;
    WorkflowOverrideRepository m_workflowOverrides;
    WorkflowRuleHitRepository m_workflowRuleHits;
    WorkflowSourceMetadataRepository m_workflowSourceMetadata;
    WorkflowPolicyRuleRepository m_workflowPolicyRules;
    ReviewedChangeEscalationRuleRepository m_reviewedChangeEscalationRules;
    WorkflowUserRepository m_workflowUsers;
    WorkflowLookupValueRepository m_workflowLookupValues;
    WorkflowAutosaveRepository m_workflowAutosaves;
    SyncQueueRepository m_syncQueue;
    ReportSnapshotRepository m_reportSnapshots;

    // The analytics engine opens the classic tables of the same file through its own copy.
    QString m_analyticsDatabasePath;
    QString m_databasePath;
    WorkflowSession m_session;
    // password_hash ":" password_salt of the signed-in user; empty otherwise.
    QString m_credentialFingerprint;
    QString m_unsignedActorName;
    // The signed-in password in the current form, while its rewrite over the older form failed.
    QString m_unwrittenHash;
    std::unique_ptr<PendingAuditRows> m_pendingAudit;
};

#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "platform/UserSeal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLockFile;
struct sqlite3;
struct sqlite3_stmt;

namespace KestrilonNext {

class PlainDiskFile;

// Runs before every statement and every sealing or opening step; refuses by throwing.
using StoreAccessGuard = std::function<void()>;
// Answers an Office action on a subject with the authenticated principal, or throws.
using StoreOfficePolicy = std::function<QJsonObject(const QString &action, const QString &subject)>;
// The caller's own test that what it showed is still current.
using StoreContextCheck = std::function<bool()>;

// The application id of an edition database: the ASCII characters "KSN1".
constexpr qint64 storeApplicationId = 0x4B534E31;

// The eighteen table names that the record interface accepts, in their fixed order.
QStringList storeRecordKinds();

// Opens a sealed record payload without running any guard.
QJsonObject unprotectRecordPayload(const QByteArray &sealed);

// "english" -> "en", "hebrew" -> "he"; every other text unchanged.
QString normalizeDraftLanguage(const QString &language);

// The six step codes of the preparation checklist, in the order every reader uses.
QStringList preparationStepCodes();

// The edition database (.ksnext) and every operation on it. One connection, one lock file
// beside the database, owner thread only. Every failure is a KestrilonNext::Error carrying
// the user message; an operation that writes does so in one StoreTransaction with its audit
// rows, so a failure leaves the file as it was.
class Store
{
public:
    explicit Store(StoreAccessGuard accessGuard = StoreAccessGuard(),
                   StoreOfficePolicy officePolicy = StoreOfficePolicy());
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // ---- lifecycle and statements
    void open(const QString &path, bool createNew);
    // Reopens an edition database that a Store of this or another process may own, as one
    // isolated, unchanging read: the connection is read-only and query-only and stands inside one
    // read transaction ("BEGIN") that is never committed and ends when the Store closes it. No lock
    // file, schema step, integrity check or recovery. `canonicalPath` must be the canonical path of
    // a plain file (no link anywhere on it), with application id "KSN1" and schema version 2 to 5;
    // the file stays pinned by an O_PATH descriptor while the connection is open. Checks fail with
    // "Native owner read is unavailable or changed", statements with their own errors; a failure
    // leaves the Store closed.
    void openIsolatedReadOnly(const QString &canonicalPath);
    bool isOpen() const { return m_db != nullptr; }
    // The resolved path of the open database; empty before open.
    QString databasePath() const { return m_resolvedPath; }
    void checkAccess() const;
    void execute(const QString &sql, const QVariantList &values = QVariantList());
    // Columns of the first row (INTEGER -> qlonglong, REAL -> double, TEXT -> QString,
    // BLOB -> QByteArray, NULL -> null QVariant); empty when there is no row.
    QVariantList queryRow(const QString &sql, const QVariantList &values = QVariantList());
    void appendAudit(const QString &entityId, const QString &action);

    // Held over one projection or one page refresh that only reads: each record, list and
    // question approval state is worked out once, and the reads share one read transaction (one
    // lock, one state of the file) when none is open. A write transaction or a writing statement
    // ends that first and forgets what was read. Nests: the outermost scope counts.
    class ReadScope
    {
    public:
        explicit ReadScope(Store &store);
        ~ReadScope();
        ReadScope(const ReadScope &) = delete;
        ReadScope &operator=(const ReadScope &) = delete;

    private:
        Store &m_store;
        const bool m_outer;
    };

    std::shared_ptr<std::atomic<bool>> aliveFlag() const { return m_alive; }
    std::shared_ptr<std::atomic<bool>> reviewBusyFlag() const { return m_reviewBusy; }
    const StoreOfficePolicy &officePolicy() const { return m_officePolicy; }
    const StoreAccessGuard &accessGuard() const { return m_accessGuard; }

    // ---- owner-thread access
    // A fresh UUID made at construction, unique per Store.
    QString connectionName() const { return m_connectionName; }
    // True on the thread that opened the connection (before open: the constructing thread).
    bool isOwnerThread() const { return m_ownerThread == std::this_thread::get_id(); }
    // The database file name as the connection reports it; empty without a connection.
    QString connectionDatabaseName() const;
    // The owner connection, for the owner reads that run their statements without the
    // per-statement guard; null before open.
    sqlite3 *ownerConnection() const { return m_db; }

    // ---- sealed payloads and records
    QByteArray protectPayload(const QJsonObject &record);
    QJsonObject unprotectPayload(const QByteArray &sealed);
    QJsonObject loadRecord(const QString &kind, const QString &id);
    QJsonArray listRecords(const QString &kind, const QString &parentId = QString());
    // Opens no transaction: callers wrap it, with their other statements, in theirs.
    QString insertRecord(const QString &kind, const QJsonObject &record,
                         const QStringList &columns = QStringList(),
                         const QVariantList &values = QVariantList());

    // ---- cases, examinees, sources, assertions, examinations
    QString createCase(const QJsonObject &record);
    QString createPerson(const QJsonObject &record);
    QString addSource(const QString &caseId, const QJsonObject &source);
    QString addAssertion(const QString &caseId, const QString &sourceId, const QJsonObject &assertion);
    QString createExam(const QString &caseId, const QString &personId, const QJsonObject &exam);
    void linkParticipant(const QString &caseId, const QString &personId);
    void requireDraftExam(const QString &examId);

    // ---- draft questions
    QString addManualQuestion(const QString &examId, const QJsonObject &question);
    QStringList generateAssertionOnlyDrafts(const QString &examId);
    void editDraftWording(const QString &questionId, const QString &wording, const QString &reason);

    // ---- question reviews and approval state
    QString reviewDependencyDigest(const QString &examId, const QString &questionId);
    QJsonObject questionApprovalState(const QString &questionId);
    void reviewQuestion(const QString &questionId, const QString &kind, const QString &decision,
                        const QString &reviewer, const QString &note);
    // The older single combined review; refused once separate reviews exist.
    void approveLegacyCombined(const QString &questionId, const QString &reviewer, bool comprehensionConfirmed);

    // ---- examination transitions, freezing and rehearsal marks
    void transitionExam(const QString &examId, const QString &target, qlonglong expectedRevision);
    QString freezeExam(const QString &examId, const QString &actor);
    QJsonObject readFrozenSnapshot(const QString &examId, const QString &snapshotId, const QString &digest);
    void recordRehearsalMark(const QString &examId, const QString &questionId, const QString &marker,
                             qint64 elapsedMs);

    // ---- guided rehearsal
    QJsonObject guidedRehearsalState(const QString &examId);
    void recordGuidedMark(const QString &examId, const QString &questionId, const QString &marker, qint64 elapsedMs,
                          qlonglong expectedEventCount);
    void completeGuidedRehearsal(const QString &examId, qlonglong expectedRevision);

    // ---- case question plans, participant contexts and generation runs
    QString saveCasePlan(const QString &caseId, const QJsonObject &plan, const QString &actor);
    QString saveParticipantContext(const QString &caseId, const QString &personId, const QJsonObject &context,
                                   const QString &actor);
    QJsonObject buildPlanGenerationManifest(const QString &examId);
    QString generatePlanDrafts(const QString &examId, const QString &previewDigest);
    // Passes unless the case uses a shared plan whose drafts are not current.
    void requirePlanDraftsCurrent(const QString &examId);
    QJsonObject casePlanReadiness(const QString &examId);
    // "case-plan-change-review-1": the saved inputs now against a saved run (the latest when empty).
    QJsonObject casePlanChangeReview(const QString &examId, const QString &baselineRunId);

    // ---- issue plan and coverage
    void checkIssueSourcesCurrent(const QString &caseId, const QJsonObject &plan);
    QJsonObject caseIssueCoverage(const QString &examId);

    // ---- legacy preparation checklist
    void confirmPreparationStep(const QString &examId, const QString &stepCode, const QString &actor,
                                bool confirmed);
    QJsonObject preparationConfirmations(const QString &examId);
    // Opens no transaction: runs inside the caller's.
    void clearPreparation(const QString &examId);

    // ---- private workflow records
    QJsonArray sharedCaseSources(const QString &caseId);

    // ---- case dossier
    QString saveCaseDossierEntry(const QString &caseId, const QJsonObject &entry, const QString &actor);
    QJsonObject caseDossierProjection(const QString &caseId, const QString &subjectId, bool includeHistory);

    // ---- examinee intake
    QJsonObject examineeIntakeState(const QString &caseId, const QString &personId);
    QString saveExamineeIntake(const QString &caseId, const QString &personId, const QJsonObject &payload,
                               const QString &actor, const QString &expectedLatestId);

    // ---- guided preparation
    QString preparationDependencies(const QString &examId);
    bool hasGuidedPreparationEvidence(const QString &examId);
    QJsonObject guidedPreparationState(const QString &examId);
    QString savePreparationDecision(const QString &examId, const QString &step, const QString &decision,
                                    const QString &actor, const QString &reference, const QString &note,
                                    const QString &expectedDependencyDigest);
    void requireGuidedPreparationComplete(const QString &examId);

    // ---- saved analyses and analysis reviews
    QString saveAnalysis(const QString &examId, const QJsonObject &analysis);
    QString saveAnalysisReview(const QString &analysisId, const QString &ownerExamId, const QString &decision,
                               const QString &reason, const QString &reviewer, const QString &analysisDigest,
                               const StoreContextCheck &contextCheck);
    // An empty owner id, an empty digest and an empty context check each switch their check off.
    QString commitAnalysisReview(const QString &analysisId, const QString &decision, const QString &reason,
                                 const QString &reviewer, const QString &ownerExamId, const QString &analysisDigest,
                                 const StoreContextCheck &contextCheck);
    QString reviewAnalysis(const QString &analysisId, const QString &decision, const QString &reason,
                           const QString &reviewer);

    // ---- exam workflow state
    // The "exam-workflow-1" projection of one exam. Reads only.
    QJsonObject examWorkflowState(const QString &examId);

    // ---- exam review summary
    // The read-only "exam-review-summary-1" of one exam for one saved analysis of it (the latest
    // when `analysisId` is empty). Writes nothing and stamps nothing: the same database state
    // always gives the same object.
    QJsonObject examReviewSummary(const QString &examId, const QString &analysisId);

    // ---- frozen session binding
    // The "next-session-binding-1" object of the exam's latest frozen snapshot. Strict: only a
    // cleanly prepared, frozen READY exam with current reviews. Reads only.
    QJsonObject frozenSessionBinding(const QString &examId, bool strict);

    // ---- Office: schema gates, examiner profiles, assignments and account binding
    // Schema 3, 4 or 5: the Office tables exist.
    bool hasOfficeSchema();
    // Empty without an Office policy; otherwise the policy's whole answer with a valid principal.
    QJsonObject requireOfficePrincipal(const QString &action, const QString &argument);
    QJsonArray listOfficeExaminers(bool allVersions);
    QString saveOfficeExaminerProfile(const QJsonObject &input, const QString &operatorText,
                                      const QString &expectedPreviousId);
    QString assignOfficeExaminer(const QString &examId, const QString &examinerId, const QString &reason,
                                 const QString &operatorText, const QString &expectedPreviousAssignmentId);
    QJsonObject officeExamState(const QString &examId);
    QJsonArray officePersonHistory(const QString &personId);
    QJsonObject resolveBindingTarget(const QString &accountText);
    QString bindExaminerAccount(const QString &examinerId, const QString &accountText, const QString &operatorText,
                                const QString &expectedVersionId);
    // Empty without an Office policy; otherwise the principal with "examiner_version_id".
    QJsonObject requireBoundExaminerPrincipal(const QString &examinerId, const QString &action);

    // ---- Office: opinion drafts and their read-only history
    QString appendOfficeOpinion(const QString &examId, const QString &expectedAssignmentId, const QJsonObject &request,
                                const QString &operatorText, const QString &expectedPreviousOpinionId);
    QJsonObject inspectOfficeHistory(const QString &examId, const QString &kind, const QString &recordId);

    // ---- Office: declared peer review and the worklist
    // Schema 4 or 5: the peer review table exists.
    bool hasPeerReviewSchema();
    QJsonObject peerReviewStatus(const QString &examId);
    QString appendPeerReview(const QString &examId, const QString &reviewerId, const QString &decision,
                             const QString &notes, const QString &operatorName, bool acknowledged,
                             const QString &expectedDependenciesDigest, const QString &expectedLatestReviewId);
    QJsonArray officeWorklist();
    // Every record of an exam's child table, grouped by the row's exam_id, each group in rowid
    // order: one pass instead of one filtered list per exam.
    QHash<QString, QJsonArray> listRecordsByExam(const QString &kind);

    // ---- database backup, isolated restore and COPY upgrades
    // Each returns the absolute path of the folder it published; the open database is only read,
    // nothing is replaced or deleted, and a failure leaves its pending folder as it was.
    QString createDatabaseBackup(const QString &parentPath);
    QJsonObject verifyRecoveryDatabase(const QString &path);
    QJsonObject verifyBackupFolder(const QString &folderPath);
    QString stageIsolatedRestore(const QString &backupFolder, const QString &parentPath);
    QString createOfficeUpgradeCopy(const QString &parentPath);
    QString createAccountUpgradeCopy(const QString &parentPath);

private:
    friend class StoreTransaction;

    class Statement;
    // The first column of every row; failure raises the given message.
    QVariantList queryColumn(const QString &sql, const QVariantList &values, const QString &failure);
    // Every row with all its columns; failure raises the given message.
    QList<QVariantList> queryRows(const QString &sql, const QVariantList &values, const QString &failure);
    void closeConnection();
    // open() past the lock; open() undoes everything when this throws.
    void openLocked(const QString &path, const QString &resolved, bool createNew);
    QString insertManualQuestion(const QString &examId, const QJsonObject &question);
    // Opens a sealed payload with the key this Store read on its first opening.
    QJsonObject openSealedPayload(const QByteArray &sealed);

    // Within one read-only projection (examWorkflowState, officeWorklist), each record, each
    // question's approval state and what every question of an exam shares are worked out once
    // instead of once per question and reader; gone when the projection ends.
    struct ReadMemo
    {
        QHash<QString, bool> planDraftsCurrent;
        QHash<QString, QString> reviewContext;
        // By question id, and by exam id and question id.
        QHash<QString, QJsonObject> approvalStates;
        QHash<QString, QString> dependencyDigests;
        // Loaded records by kind and id.
        QHash<QString, QJsonObject> records;
        // Listed records by kind and parent id; kept only while the reads see one snapshot.
        QHash<QString, QJsonArray> lists;
        // Kinds whose every list by parent was read in one pass: a parent not among them has none.
        QHash<QString, bool> primedKinds;
        // Question reviews by question id, read for a whole exam at once (exams listed once).
        QHash<QString, bool> reviewedExams;
        QHash<QString, QJsonArray> questionReviews;
        // Preparation confirmations by exam, all read at once for a worklist.
        bool preparationsPrimed = false;
        QHash<QString, QJsonObject> preparations;
        // The cases that have a saved plan, listed once.
        bool casePlansListed = false;
        QHash<QString, bool> casesWithPlans;
        // Wording edits counted by question id for the whole database at once.
        bool wordingEditsCounted = false;
        QHash<QString, qlonglong> wordingEdits;
        // The projection's reads run in one read transaction that this memo began.
        bool ownTransaction = false;
        // Every read of the projection sees the same database state.
        bool snapshot = false;
    };
    using ReadMemoScope = ReadScope;
    // Ends the memo's read transaction and forgets what it read, before a write.
    void endReadMemoSnapshot();
    // True while a memo's reads see one state, beginning its read transaction again after a write.
    bool readMemoSnapshot();
    bool planDraftsCurrent(const QString &examId);
    QString reviewContextDigest(const QString &examId);
    // ",state,revision,..." : the columns beside the payload that a record of `kind` carries.
    static QString storedRecordColumns(const QString &kind);
    // A record from its row: the payload opened once per projection, with the columns a record
    // of its kind carries (storedRecordColumns).
    QJsonObject recordFromRow(const QString &kind, const QString &id, const QByteArray &payload,
                              const QVariantList &columns);
    QJsonArray examQuestionReviews(const QString &examId, const QString &questionId);
    QHash<QString, QJsonArray> readExamQuestionReviews(const QString &examId);
    // Within a memo, reads every record of `kind` in one pass and keeps each parent's list, as
    // listRecords(kind, parent) gives it.
    void primeRecordLists(const QString &kind, const QString &parentColumn);
    qlonglong wordingEditEpoch(const QString &questionId);
    bool caseHasPlan(const QString &caseId);
    // Within a memo, reads every exam's preparation confirmations in one pass.
    void primePreparationConfirmations();

    std::shared_ptr<std::atomic<bool>> m_alive;
    std::shared_ptr<std::atomic<bool>> m_reviewBusy;
    QString m_connectionName;
    std::thread::id m_ownerThread;
    StoreAccessGuard m_accessGuard;
    StoreOfficePolicy m_officePolicy;
    sqlite3 *m_db = nullptr;
    std::unique_ptr<QLockFile> m_lock;
    // Held by an isolated read-only Store as long as its connection.
    std::unique_ptr<PlainDiskFile> m_pin;
    QString m_resolvedPath;
    // Prepared statements by their SQL text; reset after each use.
    QHash<QString, sqlite3_stmt *> m_statements;
    // The user key, read (with its checks) once per opened database rather than per record;
    // released when the connection closes.
    std::unique_ptr<UserSeal::Opener> m_opener;
    std::unique_ptr<ReadMemo> m_readMemo;
};

}

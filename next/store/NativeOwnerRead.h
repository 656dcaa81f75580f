#pragma once

#include "next/store/Store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace KestrilonNext {

// What an isolated read-only view of one exam's analysis gives; every member is empty unless
// the call filled it.
struct IsolatedAnalysisView
{
    QJsonObject analysis;         // the verified saved payload with "id" set
    QJsonObject questionTextById; // question id -> text of the exam review summary
    QJsonObject examinerGuide;    // the examiner guide projection
};

// What the exam summary page shows, read over an isolated read-only reopening.
struct ReadOnlySummaryView
{
    QJsonObject summary;        // the exam review summary; empty when the selection is experimental
    QJsonObject analysis;       // the selected payload with "id" set; empty when none or experimental
    QJsonArray analyses;        // {"id", "created_at"} of every saved analysis, oldest first
    QString selectedAnalysisId; // empty when the exam has no analysis
    QString analysisDigest;     // jsonDigest of the selected payload as stored
    bool experimental = false;  // the selected payload's engine is not the descriptive one
};

// Reads of the workspace's open Store by windows that do not own it. Every operation proves
// first that it runs on the application's main thread, that the Store is alive and that its
// connection is open and owned by that thread; any failed proof or unexpected database answer
// is the one error "Native owner read is unavailable or changed". The reads run their own
// statements on the owner connection, without the Store's per-statement guard.
namespace NativeOwnerRead {

// A share of a Store's alive flag; copying shares it and never extends the Store's life.
class OwnerToken
{
public:
    OwnerToken() = default;
    explicit OwnerToken(std::shared_ptr<std::atomic<bool>> alive) : m_alive(std::move(alive)) {}
    bool isLive() const { return m_alive && m_alive->load(std::memory_order_acquire); }
    const std::shared_ptr<std::atomic<bool>> &aliveFlag() const { return m_alive; }

private:
    std::shared_ptr<std::atomic<bool>> m_alive;
};

struct OwnerAnalysisRead
{
    QJsonObject analysis;  // the opened payload with "id" set
    QString payloadDigest; // jsonDigest of the payload before "id" was set
};

struct OwnerExamRead
{
    QString databaseName;
    QJsonObject exam;
};

void requireGuiThread();
OwnerToken acquire(Store &store);
OwnerToken requireOwnerToken(Store &store);
void verify(Store &store, const OwnerToken &token);
QJsonObject readExam(Store &store, const OwnerToken &token, const QString &examId);
OwnerAnalysisRead readAnalysis(Store &store, const QString &examId, const QString &analysisId);
QJsonObject readFrozenSnapshot(Store &store, const QString &examId, const QString &snapshotId,
                               const QString &snapshotDigest);
OwnerExamRead readExamWithDatabase(Store &store, const QString &examId);
QJsonArray readQuestionWordings(Store &store, const QString &examId, const QStringList &questionIds);
// The "recorded-review-exam-binding-1" object of the exam's newest frozen snapshot.
QJsonObject recordedReviewExamBinding(Store &store, const QString &examId, const QString &actor);

// The isolated views reopen the Store's database file read-only (Store::openIsolatedReadOnly):
// one read transaction, an Office policy that refuses, the owner and its file proven unchanged
// before and after; the reopened Store is destroyed before the call returns or fails. A view
// during which anything reached the refusing policy fails, even if the refusal was caught. GUI
// thread only; every failed check is "Native owner read is unavailable or changed", errors of
// the builders and statements pass through.
//
// With `readAnalysisPart`, the saved analysis must match `analysisDigest` (64 lower-case hex),
// its source_digest column and its native reviewed attribution, whose frozen snapshot must be
// intact; its question texts come from the exam review summary. The examiner guide is built for
// the analysis id in every case.
IsolatedAnalysisView readIsolatedAnalysisView(Store &store, const QString &examId, const QString &analysisId,
                                              const QString &analysisDigest, bool readAnalysisPart);
IsolatedAnalysisView readIsolatedAnalysisChecked(Store &store, const QString &examId, const QString &analysisId,
                                                 const QString &analysisDigest);
// The examiner guide only; no analysis row is read beyond what the guide reads.
QJsonObject readVerifiedAnalysis(Store &store, const QString &examId, const QString &analysisId);
// The saved analyses of the exam, the requested one (empty: the newest) and its review summary.
ReadOnlySummaryView readSummaryView(Store &store, const QString &examId, const QString &requestedAnalysisId);

// The examiner guide of the exam for the selected analysis (possibly empty): readVerifiedAnalysis.
QJsonObject readExaminerGuide(Store &store, const QString &examId, const QString &selectedAnalysisId);

// Stores a descriptive analysis computed from indexed evidence, after proving in one
// transaction that the evidence still names the exam's intact frozen snapshot and that every
// frozen question is unchanged. Returns the new analysis id.
QString saveIndexedEvidenceAnalysis(Store &store, const QString &examId, const QJsonObject &payload,
                                    const QJsonObject &indexedEvidence, const std::function<bool()> &stillCurrent);

}

// A path descriptor (O_PATH) on a plain file, held while an operation relies on the file. Never a
// readable descriptor: closing one would drop the locks SQLite holds on a live database.
class PlainDiskFile
{
public:
    PlainDiskFile() = default;
    explicit PlainDiskFile(int fd) : m_fd(fd) {}
    ~PlainDiskFile();
    PlainDiskFile(PlainDiskFile &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    PlainDiskFile &operator=(PlainDiskFile &&other) noexcept;
    PlainDiskFile(const PlainDiskFile &) = delete;
    PlainDiskFile &operator=(const PlainDiskFile &) = delete;
    int descriptor() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
};

// Opens the path itself (a link is not followed) and requires a regular file: no link, no
// folder. Fails with the owner-read error.
PlainDiskFile requirePlainDiskFile(const QString &path);

// The Office policy of an isolated read-only Store: every call sets the creator's flag and
// refuses with "Policy-gated actions are unavailable in a read-only projection".
StoreOfficePolicy readOnlyProjectionPolicy(bool &consulted);

}

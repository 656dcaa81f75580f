/*
 * Stores descriptive analysis results for an examination and records review decisions on them.
 * Both review entry points end in one commit routine: one supplies an owning exam, a digest and a
 * context callback, the other leaves these empty so the matching checks are skipped. The commit
 * routine checks thread, connection and object lifetime, runs the callbacks, checks again, and
 * only then opens the transaction that reads the analysis, inserts the sealed review and adds an
 * audit row. Refusals are thrown as Error, so nothing after them runs.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "evidence/Sha256Hex.h"
#include "next/store/OwnerStatement.h"
#include "next/store/ReviewBusyGuard.h"
#include "next/store/StoreTransaction.h"
#include "platform/UserSeal.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseStoreAnalyses(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

QString nowUtcStoreAnalyses()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Compared with QString::size(), so it counts UTF-16 units: 256 passes and 257 is refused.
constexpr int maximumOwnerId = 256;

// The match is exact and case-sensitive, so "Defer" or "defer " is not a decision.
bool isReviewDecision(const QString &decision)
{
    return decision == QLatin1String("accept_description") || decision == QLatin1String("disagree")
           || decision == QLatin1String("defer") || decision == QLatin1String("request_reanalysis");
}

}

QString Store::saveAnalysis(const QString &examId, const QJsonObject &analysis)
{
    loadRecord(QStringLiteral("exams"), examId);
    const QString sourceDigest = analysis.value(QStringLiteral("source_digest")).toString();
    // QJsonValue equality compares type as well as text, so a missing key or a non-string fails
    // like a wrong name. A missing or non-string source_digest becomes an empty string and is
    // refused too.
    if (analysis.value(QStringLiteral("engine")) != QJsonValue(QStringLiteral("descriptive-signals-1"))
        || analysis.value(QStringLiteral("opinion_status")) != QJsonValue(QStringLiteral("not_assessable"))
        || sourceDigest.isEmpty())
        refuseStoreAnalyses("Only attributed descriptive results accepted");
    StoreTransaction transaction(*this);
    const QString id = insertRecord(QStringLiteral("analyses"), analysis,
                                    {QStringLiteral("exam_id"), QStringLiteral("source_digest"),
                                     QStringLiteral("created_at")},
                                    {examId, sourceDigest, nowUtcStoreAnalyses()});
    transaction.commit();
    return id;
}

// Demands the owner, digest and callback up front because commitAnalysisReview reads an empty
// value as "skip this check"; letting one through would silently drop that protection.
QString Store::saveAnalysisReview(const QString &analysisId, const QString &ownerExamId, const QString &decision,
                                  const QString &reason, const QString &reviewer, const QString &analysisDigest,
                                  const StoreContextCheck &contextCheck)
{
    // Trimming serves only this test. The id is passed on as given, so surrounding spaces must
    // also be present in the stored exam_id for the row to match.
    if (ownerExamId.trimmed().isEmpty() || ownerExamId.size() > maximumOwnerId)
        refuseStoreAnalyses("An exact examination owner is required");
    if (analysisDigest.size() != 64 || !contextCheck)
        refuseStoreAnalyses("An exact saved analysis and current context are required");
    if (!isSha256HexValue(QJsonValue(analysisDigest)))
        refuseStoreAnalyses("Invalid saved analysis digest");
    return commitAnalysisReview(analysisId, decision, reason, reviewer, ownerExamId, analysisDigest, contextCheck);
}

// The empty owner, digest and callback turn off the exam filter, the digest comparison and the
// context check; all other checks still apply.
QString Store::reviewAnalysis(const QString &analysisId, const QString &decision, const QString &reason,
                              const QString &reviewer)
{
    return commitAnalysisReview(analysisId, decision, reason, reviewer, QString(), QString(), StoreContextCheck());
}

QString Store::commitAnalysisReview(const QString &analysisId, const QString &decision, const QString &reason,
                                    const QString &reviewer, const QString &ownerExamId,
                                    const QString &analysisDigest, const StoreContextCheck &contextCheck)
{
    if (!isOwnerThread())
        refuseStoreAnalyses("Analysis review requires its database owner thread");
    if (!m_db)
        refuseStoreAnalyses("Analysis review database is unavailable");

    // Shares of both flags: reading them and giving the busy flag back stay valid even when a
    // callback below destroys this Store.
    const std::shared_ptr<std::atomic<bool>> alive = m_alive;
    const std::shared_ptr<std::atomic<bool>> busy = m_reviewBusy;
    if (!alive->load(std::memory_order_acquire))
        refuseStoreAnalyses("Analysis review owner is unavailable");
    // exchange() returns the previous value, so a callback that starts another review on this
    // Store gets true and is refused. The guard is built only after this test, so the refused call
    // leaves the running call's flag set.
    if (busy->exchange(true, std::memory_order_acq_rel))
        refuseStoreAnalyses("An analysis review is already in progress");
    ReviewBusyGuard busyGuard(busy);

    // Local copies outlive a callback that replaces these members, and give sameConnection a fixed
    // state to compare with.
    const StoreAccessGuard guard = m_accessGuard;
    const QString databaseName = connectionDatabaseName();
    const QString connection = m_connectionName;
    const auto sameConnection = [&] {
        return isOwnerThread() && m_db && connectionDatabaseName() == databaseName
               && m_connectionName == connection;
    };
    if (guard)
        guard();
    // Must come before sameConnection(), which reads members through this and would touch freed
    // memory if the callback had destroyed the Store.
    if (!alive->load(std::memory_order_acquire))
        refuseStoreAnalyses("Analysis review owner changed during authorization");
    if (!sameConnection())
        refuseStoreAnalyses("Analysis review database changed during authorization");

    if (contextCheck) {
        // The result is kept in a local so that lifetime is tested first; a true answer from the
        // callback does not help if the connection changed meanwhile.
        const bool current = contextCheck();
        if (!alive->load(std::memory_order_acquire))
            refuseStoreAnalyses("Analysis review owner changed during context validation");
        if (!current || !sameConnection())
            refuseStoreAnalyses("Analysis review context changed");
    }

    if (!isReviewDecision(decision) || reason.trimmed().isEmpty() || reviewer.trimmed().isEmpty())
        refuseStoreAnalyses("Review needs a decision, reason and reviewer");

    // Opened before the read so that the digest comparison and the insert belong to the same
    // transaction.
    StoreTransaction transaction(*this);
    QJsonObject analysis;
    {
        // With an owner given, an analysis of another exam gives the same "Record not found" as an
        // unknown id.
        const bool owned = !ownerExamId.isEmpty();
        OwnerStatement query(m_db, owned ? "SELECT payload FROM analyses WHERE id=? AND exam_id=?"
                                         : "SELECT payload FROM analyses WHERE id=?");
        if (!query.prepared())
            refuseStoreAnalyses("Database query preparation failed");
        QVariantList values{analysisId};
        if (owned)
            values.append(ownerExamId);
        if (!query.bind(values) || query.step() != SQLITE_ROW)
            refuseStoreAnalyses("Record not found");
        analysis = unprotectRecordPayload(query.column(0).toByteArray());
        // The second step must report the end of the rows, which proves that exactly one matched.
        // The payload is taken before it because stepping invalidates the current row's columns.
        if (query.step() != SQLITE_DONE)
            refuseStoreAnalyses("Analysis review row is ambiguous");
    }
    if (analysis.value(QStringLiteral("engine")) != QJsonValue(QStringLiteral("descriptive-signals-1")))
        refuseStoreAnalyses("Only saved v1 descriptive analyses may receive a review");
    // The digest is taken over the opened JSON object, not over the protected bytes in the column.
    if (!analysisDigest.isEmpty() && jsonDigest(analysis) != analysisDigest)
        refuseStoreAnalyses("Saved analysis changed before review");

    const QString reviewId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString rowTime = nowUtcStoreAnalyses();
    QByteArray compact = QJsonDocument(QJsonObject{{QStringLiteral("decision"), decision},
                                                   {QStringLiteral("reason"), reason},
                                                   {QStringLiteral("reviewer"), reviewer}})
                             .toJson(QJsonDocument::Compact);
    QString sealFailure;
    const std::optional<QByteArray> sealed = UserSeal::seal(compact, &sealFailure);
    // Wiped before the result is tested, so the plain text is cleared whether sealing succeeded or
    // failed.
    UserSeal::wipe(compact);
    if (!sealed) {
        // Gets the first chance to throw for this failure text; the general refusal below covers
        // the rest.
        SealedJsonEnvelope::throwIfKeyUnprotected(sealFailure);
        refuseStoreAnalyses("User key protection failed");
    }

    {
        OwnerStatement insert(m_db, "INSERT INTO reviews(id,payload,analysis_id,created_at) VALUES(?,?,?,?)");
        if (!insert.prepared())
            refuseStoreAnalyses("Database statement preparation failed");
        if (!insert.bind({reviewId, *sealed, analysisId, rowTime}) || insert.step() != SQLITE_DONE)
            refuseStoreAnalyses("Analysis review insert failed");
    }
    {
        // The audit row names the new review, not the analysis. A failure here throws before
        // commit(), so the review is not committed without its audit entry.
        OwnerStatement audit(m_db, "INSERT INTO audit(entity_id,action,created_at) VALUES(?,?,?)");
        if (!audit.prepared())
            refuseStoreAnalyses("Database statement preparation failed");
        if (!audit.bind({reviewId, QStringLiteral("create_reviews"), nowUtcStoreAnalyses()}) || audit.step() != SQLITE_DONE)
            refuseStoreAnalyses("Analysis review audit failed");
    }
    transaction.commit();
    return reviewId;
}

}

/*
 * Works out whether the latest opinion draft of an exam has a current peer review, and appends new
 * reviews. peerReviewStatusFrom computes this purely from its arguments: it hashes the exam, the
 * latest assignment and opinion, and the snapshots and analyses into one dependencies digest, and
 * compares that with the digest stored in the last review. peerReviewStatus collects those records
 * from the store and calls it. appendPeerReview repeats that status and refuses unless the caller
 * hands back the digest and latest review id it was shown, so a status read has to come before an
 * append.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/OfficeRecords.h"
#include "next/store/StoreTransaction.h"

#include <utility>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseStorePeerReviews(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Used while a reviewer is known by a chosen profile alone. appendPeerReview replaces it in the
// record when account evidence is present.
const QString declared = QStringLiteral("declared_not_authenticated");

// The latest version of the profile, the last match winning; empty when there is none.
QJsonObject latestProfile(Store &store, const QString &examinerId)
{
    QJsonObject found;
    for (const QJsonValue &value : store.listOfficeExaminers(false)) {
        if (value.toObject().value(QStringLiteral("examiner_id")).toString() == examinerId)
            found = value.toObject();
    }
    return found;
}

// Accepts evidence that agrees with itself: the expected contract, two strings of 32 characters,
// and a key equal to the digest recomputed from those two. Changing the authority without its key
// fails here, and so does an empty object, which has no contract.
bool isDeclaredAccount(const QJsonObject &evidence)
{
    const QJsonValue authority = evidence.value(QStringLiteral("authority"));
    const QJsonValue accountUuid = evidence.value(QStringLiteral("account_uuid"));
    return evidence.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("workflow-account-reference-2"))
           && authority.isString() && authority.toString().size() == 32 && accountUuid.isString()
           && accountUuid.toString().size() == 32
           && evidence.value(QStringLiteral("key"))
                  == QJsonValue(jsonDigest(QJsonObject{{QStringLiteral("authority"), authority},
                                                       {QStringLiteral("account_uuid"), accountUuid}}));
}

}

// Schema 3 has the office records but no peer reviews, so it gives false, as does a database
// without a version row. Versions are compared as text against a fixed list; a newer schema counts
// as lacking peer reviews until it is added here.
bool Store::hasPeerReviewSchema()
{
    const QVariantList row = queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
    if (row.isEmpty())
        return false;
    const QString version = row.first().toString();
    return version == QLatin1String("4") || version == QLatin1String("5");
}

// Expects the lists in store order, oldest first: last() is taken as the latest entry, and the
// order of snapshots and analyses goes into the digest. A caller sorting them differently would
// make a stored review look stale.
QJsonObject peerReviewStatusFrom(const QJsonObject &exam, const QJsonArray &assignments, const QJsonArray &opinions,
                                 const QJsonArray &reviews, const QJsonArray &snapshots, const QJsonArray &analyses,
                                 const QJsonArray &latestProfiles)
{
    const QJsonObject opinion = opinions.isEmpty() ? QJsonObject() : opinions.last().toObject();
    QJsonArray catalog;
    for (const auto &list : {std::make_pair(QStringLiteral("snapshots"), snapshots),
                             std::make_pair(QStringLiteral("analyses"), analyses)}) {
        for (const QJsonValue &value : list.second) {
            const QJsonObject record = value.toObject();
            // The digest covers the whole record, so changed content shows up even when the id
            // stays the same.
            catalog.append(QJsonObject{{QStringLiteral("kind"), list.first},
                                       {QStringLiteral("id"), record.value(QStringLiteral("id"))},
                                       {QStringLiteral("digest"), jsonDigest(record)}});
        }
    }
    // Whatever goes in here makes an earlier review stale when it changes: a new assignment or
    // opinion, an added analysis, an altered exam record. The reviews themselves are left out,
    // since otherwise saving a review would at once invalidate it.
    QJsonObject dependencies{
        {QStringLiteral("exam"), exam},
        {QStringLiteral("assignment_id"), lastRecordId(assignments)},
        {QStringLiteral("opinion_id"), lastRecordId(opinions)},
        {QStringLiteral("current_database_evidence"), catalog},
    };
    if (!opinions.isEmpty())
        dependencies.insert(QStringLiteral("opinion_digest"), jsonDigest(opinion));
    const QString digest = jsonDigest(dependencies);

    QString state = opinions.isEmpty() ? QStringLiteral("no_opinion_draft") : QStringLiteral("not_reviewed");
    bool current = false;
    // Only the last review decides. An older one does not become current again, even if its digest
    // happens to match.
    if (!reviews.isEmpty()) {
        const QJsonObject latest = reviews.last().toObject();
        const QString reviewerId = latest.value(QStringLiteral("reviewer_id")).toString();
        // Stays false when the reviewer has no profile in the list, so that review turns stale. If
        // several entries match, the last one wins.
        bool active = false;
        for (const QJsonValue &value : latestProfiles) {
            const QJsonObject profile = value.toObject();
            if (profile.value(QStringLiteral("examiner_id")).toString() == reviewerId)
                active = profile.value(QStringLiteral("active")).toBool();
        }
        // current means the review still fits the records, not that it was favourable:
        // changes_requested with a matching digest gives true. If the review stored digest D1 and
        // a new analysis makes it D2, the state becomes stale_review.
        current = active && latest.value(QStringLiteral("dependencies_digest")).toString() == digest;
        state = current ? latest.value(QStringLiteral("decision")).toString() : QStringLiteral("stale_review");
    }

    // The opinion is returned whole next to its id, so appendPeerReview can build its record from
    // the same read that produced the digest.
    return QJsonObject{
        {QStringLiteral("available"), true},
        {QStringLiteral("state"), state},
        {QStringLiteral("review_current"), current},
        {QStringLiteral("dependencies_digest"), digest},
        {QStringLiteral("latest_review_id"), lastRecordId(reviews)},
        {QStringLiteral("opinion_id"), lastRecordId(opinions)},
        {QStringLiteral("opinion"), opinion},
        {QStringLiteral("reviews"), reviews},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("identity_status"), declared},
        {QStringLiteral("scope"), QStringLiteral("Database opinion and evidence catalogue review only; not original "
                                                 "signal/media review certification or report release")},
    };
}

QJsonObject Store::peerReviewStatus(const QString &examId)
{
    // This short answer has no digest, opinion or review fields, so callers need to look at
    // available before using the rest.
    if (!hasPeerReviewSchema())
        return QJsonObject{{QStringLiteral("available"), false},
                           {QStringLiteral("state"), QStringLiteral("schema_upgrade_required")},
                           {QStringLiteral("professional_ready"), false}};
    const QJsonObject office = officeExamState(examId);
    const QJsonArray reviews = listRecords(QStringLiteral("office_peer_reviews"), examId);
    const QJsonArray snapshots = listRecords(QStringLiteral("snapshots"), examId);
    const QJsonArray analyses = listRecords(QStringLiteral("analyses"), examId);
    return peerReviewStatusFrom(office.value(QStringLiteral("exam")).toObject(),
                                office.value(QStringLiteral("assignments")).toArray(),
                                office.value(QStringLiteral("opinions")).toArray(), reviews, snapshots, analyses,
                                listOfficeExaminers(false));
}

// Appends a review and returns its id; existing reviews are not altered. The refusals below all
// come before the transaction starts, so a refused review leaves nothing written.
QString Store::appendPeerReview(const QString &examId, const QString &reviewerId, const QString &decision,
                                const QString &notes, const QString &operatorName, bool acknowledged,
                                const QString &expectedDependenciesDigest, const QString &expectedLatestReviewId)
{
    // An empty result means no account evidence for the reviewer, and the review is stored as
    // merely declared. Otherwise the stricter account rule further down applies.
    const QJsonObject evidence = requireBoundExaminerPrincipal(reviewerId, QStringLiteral("office_peer_review"));
    if (!hasPeerReviewSchema())
        refuseStorePeerReviews("Peer review requires schema 4 or 5; use explicit copy upgrade in Database Recovery");
    const QJsonObject status = peerReviewStatus(examId);
    if (status.value(QStringLiteral("opinion_id")).toString().isEmpty())
        refuseStorePeerReviews("An exact opinion draft is required");
    // Both values are needed because reviews are not part of the digest. If two people open the
    // exam while R1 is the latest review and the first saves R2, the digest is unchanged, but the
    // second still sends R1 and is refused.
    if (expectedDependenciesDigest != status.value(QStringLiteral("dependencies_digest")).toString()
        || expectedLatestReviewId != status.value(QStringLiteral("latest_review_id")).toString())
        refuseStorePeerReviews("Review context changed; reload and inspect the current draft again");
    // Needs its own test: a status fetched during a rehearsal already includes that exam state in
    // its digest and would pass the comparison above.
    const QString examState = loadRecord(QStringLiteral("exams"), examId).value(QStringLiteral("state")).toString();
    if (examState == QLatin1String("rehearsal") || examState == QLatin1String("paused"))
        refuseStorePeerReviews("Stop active rehearsal before peer review");
    if (decision != QLatin1String("changes_requested") && decision != QLatin1String("reviewed_no_changes"))
        refuseStorePeerReviews("Choose a documented review decision, not a professional approval");
    // Blank means empty after trimming, but the limits count the untrimmed text: notes of 20000
    // UTF-16 units pass and 20001 are refused.
    if (notes.trimmed().isEmpty() || notes.size() > 20000 || operatorName.trimmed().isEmpty()
        || operatorName.size() > 200 || !acknowledged)
        refuseStorePeerReviews("Review notes, operator attribution and explicit declared-review acknowledgement required");
    const QJsonObject reviewer = latestProfile(*this, reviewerId);
    if (reviewer.isEmpty() || reviewer.value(QStringLiteral("active")) != QJsonValue(true))
        refuseStorePeerReviews("Select an active reviewer profile");
    const QJsonObject opinion = status.value(QStringLiteral("opinion")).toObject();
    // Compared with the examiner stored in the opinion, not with the current assignee, so an
    // author stays barred after the exam is reassigned.
    if (opinion.value(QStringLiteral("examiner_id")).toString() == reviewerId)
        refuseStorePeerReviews("Reviewer must be a different declared examiner profile, not the opinion author");

    // reviewer_version_id pins the profile version in force now, and previous_review_id links this
    // review to the one before it. The expected digest can be stored as it is, because it was just
    // found equal to the current one.
    QJsonObject record{
        {QStringLiteral("contract"), QStringLiteral("office-opinion-peer-review-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("opinion_id"), status.value(QStringLiteral("opinion_id"))},
        {QStringLiteral("opinion_digest"), jsonDigest(opinion)},
        {QStringLiteral("reviewer_id"), reviewerId},
        {QStringLiteral("reviewer_version_id"), reviewer.value(QStringLiteral("id"))},
        {QStringLiteral("reviewer_name"), reviewer.value(QStringLiteral("name"))},
        {QStringLiteral("decision"), decision},
        {QStringLiteral("notes"), notes.trimmed()},
        {QStringLiteral("operator"), operatorName.trimmed()},
        {QStringLiteral("created_at"), officeUtcNow()},
        {QStringLiteral("dependencies_digest"), expectedDependenciesDigest},
        {QStringLiteral("previous_review_id"), expectedLatestReviewId},
        {QStringLiteral("identity_status"), declared},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("release_status"), QStringLiteral("not_released")},
    };
    if (!evidence.isEmpty()) {
        const QJsonObject authored = opinion.value(QStringLiteral("account_evidence")).toObject();
        // Different profiles may belong to one account, so with account evidence the keys must
        // differ as well. A draft without valid account evidence is refused here, since there is
        // no author account to compare with.
        if (!isDeclaredAccount(authored)
            || authored.value(QStringLiteral("key")) == evidence.value(QStringLiteral("key")))
            refuseStorePeerReviews("Authenticated review requires a durably account-attributed draft and a different reviewer "
                   "account; legacy evidence is not promoted");
        record.insert(QStringLiteral("account_evidence"), evidence);
        record.insert(QStringLiteral("identity_status"), QStringLiteral("workflow_account_bound_not_person_verified"));
    }

    StoreTransaction transaction(*this, QStringLiteral("Cannot start peer review transaction"),
                                 QStringLiteral("Cannot commit peer review"));
    // Column names and values are matched by position, so both lists must keep the same length and
    // order.
    const QString id = insertRecord(QStringLiteral("office_peer_reviews"), record,
                                    {QStringLiteral("exam_id"), QStringLiteral("opinion_id"),
                                     QStringLiteral("reviewer_version_id")},
                                    {examId, opinion.value(QStringLiteral("id")).toString(),
                                     reviewer.value(QStringLiteral("id")).toString()});
    transaction.commit();
    return id;
}

}

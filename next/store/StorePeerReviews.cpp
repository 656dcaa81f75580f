#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/OfficeRecords.h"
#include "next/store/StoreTransaction.h"

namespace KestrilonNext {

namespace {

[[noreturn]] void refuse(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

const QString declared = QStringLiteral("declared_not_authenticated");

QJsonArray evidenceCatalog(Store &store, const QString &examId)
{
    QJsonArray catalog;
    for (const char *kind : {"snapshots", "analyses"}) {
        const QString kindName = QString::fromLatin1(kind);
        for (const QJsonValue &value : store.listRecords(kindName, examId)) {
            const QJsonObject record = value.toObject();
            catalog.append(QJsonObject{{QStringLiteral("kind"), kindName},
                                       {QStringLiteral("id"), record.value(QStringLiteral("id"))},
                                       {QStringLiteral("digest"), jsonDigest(record)}});
        }
    }
    return catalog;
}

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

bool Store::hasPeerReviewSchema()
{
    const QVariantList row = queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
    if (row.isEmpty())
        return false;
    const QString version = row.first().toString();
    return version == QLatin1String("4") || version == QLatin1String("5");
}

QJsonObject Store::peerReviewStatus(const QString &examId)
{
    if (!hasPeerReviewSchema())
        return QJsonObject{{QStringLiteral("available"), false},
                           {QStringLiteral("state"), QStringLiteral("schema_upgrade_required")},
                           {QStringLiteral("professional_ready"), false}};

    const QJsonObject office = officeExamState(examId);
    const QJsonArray assignments = office.value(QStringLiteral("assignments")).toArray();
    const QJsonArray opinions = office.value(QStringLiteral("opinions")).toArray();
    const QJsonArray reviews = listRecords(QStringLiteral("office_peer_reviews"), examId);
    const QJsonObject opinion = opinions.isEmpty() ? QJsonObject() : opinions.last().toObject();

    QJsonObject dependencies{
        {QStringLiteral("exam"), office.value(QStringLiteral("exam"))},
        {QStringLiteral("assignment_id"), lastRecordId(assignments)},
        {QStringLiteral("opinion_id"), lastRecordId(opinions)},
        {QStringLiteral("current_database_evidence"), evidenceCatalog(*this, examId)},
    };
    if (!opinions.isEmpty())
        dependencies.insert(QStringLiteral("opinion_digest"), jsonDigest(opinion));
    const QString digest = jsonDigest(dependencies);

    QString state = opinions.isEmpty() ? QStringLiteral("no_opinion_draft") : QStringLiteral("not_reviewed");
    bool current = false;
    if (!reviews.isEmpty()) {
        const QJsonObject latest = reviews.last().toObject();
        const QString reviewerId = latest.value(QStringLiteral("reviewer_id")).toString();
        bool active = false;
        for (const QJsonValue &value : listOfficeExaminers(false)) {
            const QJsonObject profile = value.toObject();
            if (profile.value(QStringLiteral("examiner_id")).toString() == reviewerId)
                active = profile.value(QStringLiteral("active")).toBool();
        }
        current = active && latest.value(QStringLiteral("dependencies_digest")).toString() == digest;
        state = current ? latest.value(QStringLiteral("decision")).toString() : QStringLiteral("stale_review");
    }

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

QString Store::appendPeerReview(const QString &examId, const QString &reviewerId, const QString &decision,
                                const QString &notes, const QString &operatorName, bool acknowledged,
                                const QString &expectedDependenciesDigest, const QString &expectedLatestReviewId)
{
    const QJsonObject evidence = requireBoundExaminerPrincipal(reviewerId, QStringLiteral("office_peer_review"));
    if (!hasPeerReviewSchema())
        refuse("Peer review requires schema 4 or 5; use explicit copy upgrade in Database Recovery");
    const QJsonObject status = peerReviewStatus(examId);
    if (status.value(QStringLiteral("opinion_id")).toString().isEmpty())
        refuse("An exact opinion draft is required");
    if (expectedDependenciesDigest != status.value(QStringLiteral("dependencies_digest")).toString()
        || expectedLatestReviewId != status.value(QStringLiteral("latest_review_id")).toString())
        refuse("Review context changed; reload and inspect the current draft again");
    const QString examState = loadRecord(QStringLiteral("exams"), examId).value(QStringLiteral("state")).toString();
    if (examState == QLatin1String("rehearsal") || examState == QLatin1String("paused"))
        refuse("Stop active rehearsal before peer review");
    if (decision != QLatin1String("changes_requested") && decision != QLatin1String("reviewed_no_changes"))
        refuse("Choose a documented review decision, not a professional approval");
    if (notes.trimmed().isEmpty() || notes.size() > 20000 || operatorName.trimmed().isEmpty()
        || operatorName.size() > 200 || !acknowledged)
        refuse("Review notes, operator attribution and explicit declared-review acknowledgement required");
    const QJsonObject reviewer = latestProfile(*this, reviewerId);
    if (reviewer.isEmpty() || reviewer.value(QStringLiteral("active")) != QJsonValue(true))
        refuse("Select an active reviewer profile");
    const QJsonObject opinion = status.value(QStringLiteral("opinion")).toObject();
    if (opinion.value(QStringLiteral("examiner_id")).toString() == reviewerId)
        refuse("Reviewer must be a different declared examiner profile, not the opinion author");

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
        if (!isDeclaredAccount(authored)
            || authored.value(QStringLiteral("key")) == evidence.value(QStringLiteral("key")))
            refuse("Authenticated review requires a durably account-attributed draft and a different reviewer "
                   "account; legacy evidence is not promoted");
        record.insert(QStringLiteral("account_evidence"), evidence);
        record.insert(QStringLiteral("identity_status"), QStringLiteral("workflow_account_bound_not_person_verified"));
    }

    StoreTransaction transaction(*this, QStringLiteral("Cannot start peer review transaction"),
                                 QStringLiteral("Cannot commit peer review"));
    const QString id = insertRecord(QStringLiteral("office_peer_reviews"), record,
                                    {QStringLiteral("exam_id"), QStringLiteral("opinion_id"),
                                     QStringLiteral("reviewer_version_id")},
                                    {examId, opinion.value(QStringLiteral("id")).toString(),
                                     reviewer.value(QStringLiteral("id")).toString()});
    transaction.commit();
    return id;
}

QJsonArray Store::officeWorklist()
{
    if (!hasOfficeSchema())
        refuse("Office worklist requires schema 3, 4 or 5; no automatic migration");
    QHash<QString, QJsonObject> profiles;
    for (const QJsonValue &value : listOfficeExaminers(false))
        profiles.insert(value.toObject().value(QStringLiteral("examiner_id")).toString(), value.toObject());
    const bool peerReviews = hasPeerReviewSchema();

    QHash<QString, QJsonObject> persons;
    QHash<QString, QJsonObject> cases;
    const QJsonArray exams = listRecords(QStringLiteral("exams"));
    QJsonArray rows;
    for (int i = exams.size() - 1; i >= 0; --i) {
        const QJsonObject exam = exams.at(i).toObject();
        const QString examId = exam.value(QStringLiteral("id")).toString();
        const QString personId = exam.value(QStringLiteral("person_id")).toString();
        const QString caseId = exam.value(QStringLiteral("case_id")).toString();
        if (!persons.contains(personId))
            persons.insert(personId, loadRecord(QStringLiteral("persons"), personId));
        if (!cases.contains(caseId))
            cases.insert(caseId, loadRecord(QStringLiteral("cases"), caseId));

        const QJsonObject office = officeExamState(examId);
        const QJsonArray assignments = office.value(QStringLiteral("assignments")).toArray();
        const QJsonArray opinions = office.value(QStringLiteral("opinions")).toArray();
        const QJsonObject assignment = assignments.isEmpty() ? QJsonObject() : assignments.last().toObject();
        const QString assignee = assignment.value(QStringLiteral("examiner_id")).toString();
        const bool active = !assignee.isEmpty() && profiles.contains(assignee)
                            && profiles.value(assignee).value(QStringLiteral("active")).toBool();
        const QString examState = exam.value(QStringLiteral("state")).toString();

        QString work;
        if (examState == QLatin1String("rehearsal") || examState == QLatin1String("paused"))
            work = QStringLiteral("active");
        else if (examState == QLatin1String("recovery_required"))
            work = QStringLiteral("interrupted");
        else if (!assignee.isEmpty()) {
            if (!active)
                work = QStringLiteral("inactive_assignee");
            else if (opinions.isEmpty())
                work = QStringLiteral("needs_opinion");
            else if (!peerReviews)
                work = QStringLiteral("review_unavailable");
            else {
                work = peerReviewStatus(examId).value(QStringLiteral("state")).toString();
                if (work == QLatin1String("not_reviewed"))
                    work = QStringLiteral("awaiting_review");
            }
        } else {
            work = examState == QLatin1String("draft") ? QStringLiteral("needs_assignment")
                                                       : QStringLiteral("inspect_assignment");
        }

        QJsonObject preparation;
        try {
            preparation = examWorkflowState(examId);
        } catch (const Error &) {
            preparation = QJsonObject{{QStringLiteral("status"), QStringLiteral("partial_unverified")},
                                      {QStringLiteral("next_action"),
                                       QStringLiteral("Preparation could not be verified. Open Workflow to inspect the "
                                                      "saved evidence.")}};
        }

        rows.append(QJsonObject{
            {QStringLiteral("exam_id"), examId},
            {QStringLiteral("case_id"), caseId},
            {QStringLiteral("person_id"), personId},
            {QStringLiteral("case_title"), cases.value(caseId).value(QStringLiteral("title")).toString()},
            {QStringLiteral("examinee_name"), persons.value(personId).value(QStringLiteral("name")).toString()},
            {QStringLiteral("exam_title"), exam.value(QStringLiteral("title")).toString()},
            {QStringLiteral("examiner_id"), assignee},
            {QStringLiteral("examiner_name"), assignment.value(QStringLiteral("examiner_name")).toString()},
            {QStringLiteral("examiner_active"), active},
            {QStringLiteral("exam_state"), examState},
            {QStringLiteral("work_state"), work},
            {QStringLiteral("next_step"), workStateLabel(work)},
            {QStringLiteral("opinion_versions"), opinions.size()},
            {QStringLiteral("preparation_status"), preparation.value(QStringLiteral("status")).toString()},
            {QStringLiteral("preparation_next_action"), preparation.value(QStringLiteral("next_action")).toString()},
            {QStringLiteral("professional_ready"), false},
        });
    }
    checkAccess();
    return rows;
}

}

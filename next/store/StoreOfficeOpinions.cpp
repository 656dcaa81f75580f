/*
 * Appends examiner opinions to an exam and inspects single records of its office history. An
 * opinion is not edited in place: an amendment is a further record that names the one before it.
 * The writer checks the request against the exam's current assignment, the signed-in principal,
 * the last opinion and, if one is selected, the stored analysis, and repeats the analysis check
 * inside the transaction before it inserts. The inspection goes the other way and confirms that
 * stored links, versions and digests still fit together, throwing on a disagreement instead of
 * returning a doubtful record.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/OfficeRecords.h"
#include "next/store/StoreTransaction.h"

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseStoreOfficeOpinions(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

const char textsRequired[] = "Summary, factual basis and limitations are mandatory (up to 20000 characters each)";

}

// Returns the id of the new opinion. The three expected values in the call (assignment, previous
// opinion, analysis digest) are what the caller last saw; if one no longer fits, the caller must
// reload.
QString Store::appendOfficeOpinion(const QString &examId, const QString &expectedAssignmentId,
                                   const QJsonObject &request, const QString &operatorText,
                                   const QString &expectedPreviousOpinionId)
{
    // The exam, its assignments and its opinions are taken from this one result, so the checks
    // below argue about the same reading.
    const QJsonObject state = officeExamState(examId);
    const QString examState = state.value(QStringLiteral("exam")).toObject().value(QStringLiteral("state")).toString();
    // Other states pass, a draft exam included; the state is stored with the opinion as
    // exam_state_at_authoring.
    if (examState == QLatin1String("rehearsal") || examState == QLatin1String("paused"))
        refuseStoreOfficeOpinions("Stop the active rehearsal before documenting an opinion");
    requireBoundedText(operatorText, 200, QStringLiteral("Operator attribution required"));
    // A member that is not text counts as missing.
    const QString summary = request.value(QStringLiteral("summary")).toString();
    const QString basis = request.value(QStringLiteral("basis")).toString();
    const QString limitations = request.value(QStringLiteral("limitations")).toString();
    for (const QString &text : {summary, basis, limitations})
        requireBoundedText(text, 20000, QString::fromUtf8(textsRequired));

    const QJsonArray assignments = state.value(QStringLiteral("assignments")).toArray();
    const QJsonObject assignment = assignments.isEmpty() ? QJsonObject() : assignments.last().toObject();
    // With no assignment the stored id reads as an empty string, so an empty expected id would
    // match it; the first test prevents that.
    if (expectedAssignmentId.isEmpty() || assignment.value(QStringLiteral("id")).toString() != expectedAssignmentId)
        refuseStoreOfficeOpinions("Select the current exact exam assignment; stale assignment refused");
    const QJsonValue examinerId = assignment.value(QStringLiteral("examiner_id"));
    // The declared author is compared with the assignment, never filled in from it, so a request
    // that omits the author is refused.
    if (request.value(QStringLiteral("author_examiner_id")) != examinerId)
        refuseStoreOfficeOpinions("Opinion author must be explicitly declared as the assigned examiner");

    // Empty when no policy is installed. Under a policy, this throws unless the signed-in account
    // is bound to the assigned examiner's current active profile.
    const QJsonObject principal =
        requireBoundExaminerPrincipal(examinerId.toString(), QStringLiteral("office_opinion"));

    const QJsonArray opinions = state.value(QStringLiteral("opinions")).toArray();
    // Needed for a separate opinion as well as for an amendment, because previous_id links both
    // kinds into one chain.
    if (lastRecordId(opinions) != expectedPreviousOpinionId)
        refuseStoreOfficeOpinions("Opinion history changed; reload first");
    const QString amends = request.value(QStringLiteral("amends_opinion_id")).toString();
    // With O1 and O2 stored, only O2 can be amended; naming O1 is refused even for its own author.
    if (!amends.isEmpty()) {
        if (amends != expectedPreviousOpinionId)
            refuseStoreOfficeOpinions("Only the latest exact exam draft can be amended; older versions remain historical");
        // After a reassignment from A to B, B cannot amend A's opinion but can still append a
        // separate one by leaving amends_opinion_id empty.
        const QJsonObject amended = loadRecord(QStringLiteral("office_opinions"), amends);
        if (amended.value(QStringLiteral("exam_id")) != QJsonValue(examId)
            || amended.value(QStringLiteral("examiner_id")) != examinerId)
            refuseStoreOfficeOpinions("Cannot amend another exam or examiner's opinion; create a separate new opinion instead");
    }
    if (request.value(QStringLiteral("author_confirmed")) != QJsonValue(true))
        refuseStoreOfficeOpinions("Explicit examiner authorship acknowledgement required; not an authenticated signature");
    // The binding is built below from stored records, so one sent by the caller is refused
    // outright rather than ignored.
    if (request.contains(QStringLiteral("analysis_binding")))
        refuseStoreOfficeOpinions("Caller-supplied binding snapshots are not accepted; select and acknowledge current stored evidence "
               "explicitly");
    // The types are checked before conversion because a wrong type would silently become a
    // default. An analysis_id of 7 sent as a number would read as an empty string, and the opinion
    // could be saved without the analysis the caller meant.
    if (request.contains(QStringLiteral("analysis_id")) && !request.value(QStringLiteral("analysis_id")).isString())
        refuseStoreOfficeOpinions("Selected analysis ID must be an explicit string");
    if (request.contains(QStringLiteral("expected_analysis_digest"))
        && !request.value(QStringLiteral("expected_analysis_digest")).isString())
        refuseStoreOfficeOpinions("Expected analysis digest must be an explicit string");
    if (request.contains(QStringLiteral("analysis_binding_confirmed"))
        && !request.value(QStringLiteral("analysis_binding_confirmed")).isBool())
        refuseStoreOfficeOpinions("Selected-analysis acknowledgement must be an explicit boolean");

    const QString analysisId = request.value(QStringLiteral("analysis_id")).toString();
    const QString expectedDigest = request.value(QStringLiteral("expected_analysis_digest")).toString();
    const bool bindingConfirmed = request.value(QStringLiteral("analysis_binding_confirmed")).toBool();
    QJsonObject binding;
    QByteArray sourceState;
    // Loaded once and used for both the binding and the catalog, so the two describe the same
    // rows.
    const QJsonArray analyses = listRecords(QStringLiteral("analyses"), examId);
    // The id, the digest and the confirmation belong together. With an id, the other two are
    // required; a digest or confirmation without an id is refused, as it shows that the selection
    // got lost; with none of them the opinion has no binding.
    if (!analysisId.isEmpty()) {
        if (!bindingConfirmed)
            refuseStoreOfficeOpinions("Fresh explicit selected-analysis acknowledgement required");
        // Taken before the build, so that any change from here on shows in the second look.
        sourceState = opinionBindingSourceState(*this, examId, analysisId);
        binding = buildOpinionAnalysisBinding(*this, examId, analysisId, analyses);
        // The caller sends the digest of the analysis it inspected. If the content now stored
        // yields another one, the acknowledgement was for something else.
        if (expectedDigest != binding.value(QStringLiteral("analysis_digest")).toString())
            refuseStoreOfficeOpinions("Selected analysis changed; reload, inspect and acknowledge it again");
    } else if (!expectedDigest.isEmpty() || bindingConfirmed) {
        refuseStoreOfficeOpinions("Invalid or missing selected-analysis request");
    }

    // Lists each stored snapshot and analysis of the exam with its digest, whether or not the
    // opinion relies on it. A later change to such a record can then be noticed by computing its
    // digest again.
    QJsonArray catalog;
    for (const char *kind : {"snapshots", "analyses"}) {
        const QString kindName = QString::fromLatin1(kind);
        const QJsonArray records = kindName == QLatin1String("analyses") ? analyses : listRecords(kindName, examId);
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            const QString id = record.value(QStringLiteral("id")).toString();
            // The bound analysis was digested as loaded a moment ago, from this very list.
            const QString digest = !binding.isEmpty() && kindName == QLatin1String("analyses") && id == analysisId
                                       ? binding.value(QStringLiteral("analysis_digest")).toString()
                                       : jsonDigest(record);
            catalog.append(QJsonObject{{QStringLiteral("kind"), kindName},
                                       {QStringLiteral("id"), id},
                                       {QStringLiteral("digest"), digest}});
        }
    }

    // Counts separate opinions and amendments alike: with two stored, the next is version 3.
    // inspectOfficeHistory relies on this step of one.
    const qlonglong version = opinions.size() + 1;
    // Name and staff reference come from the assignment, so they show the examiner as assigned and
    // not as the profile may read today. previous_id gives the place in the chain, while
    // amends_opinion_id is filled only for an amendment.
    QJsonObject draft{
        {QStringLiteral("contract"), QStringLiteral("office-examiner-opinion-draft-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("assignment_id"), expectedAssignmentId},
        {QStringLiteral("examiner_id"), examinerId},
        {QStringLiteral("examiner_name"), assignment.value(QStringLiteral("examiner_name"))},
        {QStringLiteral("staff_reference"), assignment.value(QStringLiteral("staff_reference"))},
        {QStringLiteral("previous_id"), expectedPreviousOpinionId},
        {QStringLiteral("version"), version},
        {QStringLiteral("summary"), summary.trimmed()},
        {QStringLiteral("basis"), basis.trimmed()},
        {QStringLiteral("limitations"), limitations.trimmed()},
        {QStringLiteral("operator"), operatorText.trimmed()},
        {QStringLiteral("created_at"), officeUtcNow()},
        {QStringLiteral("exam_state_at_authoring"), examState},
        {QStringLiteral("release_status"), QStringLiteral("development_draft_not_released")},
        {QStringLiteral("identity_status"), QStringLiteral("operator_declared_not_authenticated")},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("amends_opinion_id"), amends},
        {QStringLiteral("evidence_catalog_at_authoring"), catalog},
        {QStringLiteral("evidence_catalog_limit"),
         QStringLiteral("Database records only; not proof that original signals or media were reviewed")},
    };
    if (!binding.isEmpty())
        draft.insert(QStringLiteral("analysis_binding"), binding);
    // Inserting an existing key replaces its value, so the identity_status set above is
    // overwritten when an account stands behind the opinion.
    if (!principal.isEmpty()) {
        draft.insert(QStringLiteral("account_evidence"), principal);
        draft.insert(QStringLiteral("identity_status"), QStringLiteral("workflow_account_bound_not_person_verified"));
    }

    // The transaction must be open before the second look, or a change could slip in between that
    // look and the insert. The cheaper source comparison comes first, and the binding is rebuilt
    // only if it differs.
    StoreTransaction transaction(*this, QStringLiteral("Cannot start opinion transaction"),
                                 QStringLiteral("Cannot commit opinion"));
    // Under the write lock the binding is built again from what is stored now. Rows that are
    // byte for byte those the first build read give that same binding, so only a change is rebuilt.
    if (!binding.isEmpty() && opinionBindingSourceState(*this, examId, analysisId) != sourceState
        && buildOpinionAnalysisBinding(*this, examId, analysisId) != binding)
        refuseStoreOfficeOpinions("Selected analysis changed before opinion publication; nothing was saved");
    // The three column values repeat members of the draft. They must stay equal, since the
    // inspection compares the assignment column with the JSON.
    const QString id = insertRecord(QStringLiteral("office_opinions"), draft,
                                    {QStringLiteral("exam_id"), QStringLiteral("assignment_id"), QStringLiteral("version")},
                                    {examId, expectedAssignmentId, version});
    transaction.commit();
    return id;
}

// Loads one record, checks its links for its kind and returns it with the related opinion. The
// result has the same members for each kind: previous_opinion and linked_opinion are empty objects
// where they do not apply, and relation is then "none" or names the link that was confirmed.
QJsonObject Store::inspectOfficeHistory(const QString &examId, const QString &kind, const QString &recordId)
{
    checkAccess();
    if (!hasOfficeSchema())
        refuseStoreOfficeOpinions("Office history requires schema 3 or later");
    loadRecord(QStringLiteral("exams"), examId);
    // The table is chosen from fixed names, so the caller's kind never becomes part of a table
    // name.
    QString table;
    if (kind == QLatin1String("assignment"))
        table = QStringLiteral("office_assignments");
    else if (kind == QLatin1String("opinion"))
        table = QStringLiteral("office_opinions");
    else if (kind == QLatin1String("peer_review"))
        table = QStringLiteral("office_peer_reviews");
    else
        refuseStoreOfficeOpinions("Unsupported Office history kind");
    // hasOfficeSchema alone does not settle this kind, which has a schema check of its own.
    if (kind == QLatin1String("peer_review") && !hasPeerReviewSchema())
        refuseStoreOfficeOpinions("Peer review history is unavailable in this schema");

    const QJsonObject record = loadExamHistoryRecord(*this, examId, table, recordId);
    QString relation = QStringLiteral("none");
    QJsonObject previousOpinion;
    QJsonObject linkedOpinion;
    QJsonArray changedFields;

    if (kind == QLatin1String("opinion")) {
        const QString assignmentId = record.value(QStringLiteral("assignment_id")).toString();
        // The assignment id is stored both as a column and inside the JSON, and the two must
        // agree. The text test catches a missing member, which would read as empty and could equal
        // an empty column.
        const QVariantList column = queryRow(QStringLiteral("SELECT assignment_id FROM office_opinions WHERE id=?"), {recordId});
        if (column.isEmpty() || column.first().toString() != assignmentId
            || !record.value(QStringLiteral("assignment_id")).isString())
            refuseStoreOfficeOpinions("Opinion assignment metadata disagrees");
        // The author must be the examiner of the assignment the opinion names, even if the exam
        // has been reassigned since.
        const QJsonObject assignment = loadExamHistoryRecord(*this, examId, QStringLiteral("office_assignments"), assignmentId);
        if (assignment.value(QStringLiteral("examiner_id")) != record.value(QStringLiteral("examiner_id")))
            refuseStoreOfficeOpinions("Opinion author and exact assignment disagree");
        const QString previousId = record.value(QStringLiteral("previous_id")).toString();
        const QString amends = record.value(QStringLiteral("amends_opinion_id")).toString();
        const double version = record.value(QStringLiteral("version")).toDouble();
        if (!previousId.isEmpty()) {
            if (previousId == recordId)
                refuseStoreOfficeOpinions("Opinion cannot refer to itself");
            previousOpinion = loadExamHistoryRecord(*this, examId, QStringLiteral("office_opinions"), previousId);
            // If the previous opinion has version 2, this one must have 3; a gap or a repeat is
            // refused.
            if (previousOpinion.value(QStringLiteral("version")).toDouble() + 1 != version)
                refuseStoreOfficeOpinions("Opinion version sequence is inconsistent");
            relation = QStringLiteral("separate_opinion_after_previous");
            // Mirrors the rules for writing: an amendment must name its direct predecessor and
            // have the same examiner. Otherwise the opinion counts as a separate one that merely
            // follows.
            if (!amends.isEmpty()) {
                if (amends != previousId
                    || previousOpinion.value(QStringLiteral("examiner_id")) != record.value(QStringLiteral("examiner_id")))
                    refuseStoreOfficeOpinions("Amendment lineage is inconsistent");
                relation = QStringLiteral("amends_exact_previous");
            }
            // Filled for separate opinions as well as amendments. A member missing on both sides
            // compares as equal, so analysis_binding is listed when it was added, dropped or
            // altered.
            for (const char *member : {"summary", "basis", "limitations", "analysis_binding"}) {
                const QString key = QString::fromLatin1(member);
                if (record.value(key) != previousOpinion.value(key))
                    changedFields.append(key);
            }
        } else if (!amends.isEmpty() || version != 1) {
            // Without a previous opinion, the record must be version 1 and amend nothing; a
            // version 2 with an empty previous_id means that the chain is broken.
            refuseStoreOfficeOpinions("First opinion lineage is inconsistent");
        }
    } else if (kind == QLatin1String("peer_review")) {
        // Both links are compared with their columns before the opinion is loaded through one of
        // them. A missing row gives fewer than two values, so the size test must come first.
        const QVariantList columns =
            queryRow(QStringLiteral("SELECT opinion_id,reviewer_version_id FROM office_peer_reviews WHERE id=?"), {recordId});
        if (columns.size() < 2 || record.value(QStringLiteral("opinion_id")) != QJsonValue(columns.at(0).toString())
            || record.value(QStringLiteral("reviewer_version_id")) != QJsonValue(columns.at(1).toString()))
            refuseStoreOfficeOpinions("Peer review links disagree with stored metadata");
        linkedOpinion = loadExamHistoryRecord(*this, examId, QStringLiteral("office_opinions"),
                                              record.value(QStringLiteral("opinion_id")).toString());
        // The digest is computed again from the opinion as it is stored now, so a review is
        // accepted only if it was made for exactly this content.
        if (record.value(QStringLiteral("opinion_digest")) != QJsonValue(jsonDigest(linkedOpinion)))
            refuseStoreOfficeOpinions("Historical review does not match its exact opinion draft");
        relation = QStringLiteral("reviews_exact_opinion");
    }

    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("office-history-inspection-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("record"), record},
        {QStringLiteral("previous_opinion"), previousOpinion},
        {QStringLiteral("linked_opinion"), linkedOpinion},
        {QStringLiteral("relation"), relation},
        {QStringLiteral("changed_fields"), changedFields},
        {QStringLiteral("read_only"), true},
        {QStringLiteral("professional_ready"), false},
    };
}

}

/*
 * Carries an exam from draft to its end. freezeExam stores a snapshot with its digest and makes
 * the exam ready, transitionExam makes the later moves, and recordRehearsalMark appends timed
 * events while a rehearsal runs; those events decide whether the exam may be completed.
 * readFrozenSnapshot hands a snapshot back only if its content still gives the stored digest.
 * Question approval is tested at freezing, again on each entry into rehearsal and again at each
 * mark, because it can lapse in between.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/NextConstants.h"
#include "evidence/Sha256Hex.h"
#include "next/store/StoreTransaction.h"

#include <QDateTime>
#include <QPair>
#include <QSet>

namespace KestrilonNext {

namespace {

// The SQL in readFrozenSnapshot spells out the same number, so both must be changed together.
constexpr qlonglong maximumSnapshotPayload = 16777216;
constexpr int maximumIdentifier = 256;
// The event payload keeps elapsed_ms as a JSON number; beyond 2^53 it could no longer equal the
// integer column.
constexpr qint64 maximumElapsedMs = qint64(1) << 53;

[[noreturn]] void refuseStoreExamTransitions(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

QString textOfStoreExamTransitions(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The text is in UTC with milliseconds, so stored times compare correctly whatever the local time
// zone is.
QString nowUtcStoreExamTransitions()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

bool isTransitionAllowed(const QString &from, const QString &to)
{
    // Moves to ready or draft are not in this set: freezeExam and addAssertion write those states
    // themselves. A move to the same state, such as paused to paused, is denied as well.
    static const QSet<QPair<QString, QString>> moves = {
        {QStringLiteral("ready"), QStringLiteral("rehearsal")},
        {QStringLiteral("rehearsal"), QStringLiteral("paused")},
        {QStringLiteral("paused"), QStringLiteral("rehearsal")},
        {QStringLiteral("rehearsal"), QStringLiteral("completed")},
    };
    // Abort is open from each state except the two final ones, so a draft that was never frozen
    // can be aborted too.
    if (to == QLatin1String("aborted"))
        return from != QLatin1String("completed") && from != QLatin1String("aborted");
    return moves.contains(qMakePair(from, to));
}

bool isLowerHexDigest(const QString &digest)
{
    return isSha256HexValue(QJsonValue(digest));
}

// Trimming serves only the blank test. An identifier with spaces around it passes and is then
// compared as it stands, so it matches only a row stored with the same spaces.
bool isExactIdentifier(const QString &id)
{
    return !id.trimmed().isEmpty() && id.size() <= maximumIdentifier;
}

}

void Store::transitionExam(const QString &examId, const QString &target, qlonglong expectedRevision)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString state = textOfStoreExamTransitions(exam, "state");
    // A record without a revision reads as 0 here, so it matches only a caller that expects 0.
    if (exam.value(QStringLiteral("revision")).toVariant().toLongLong() != expectedRevision)
        refuseStoreExamTransitions("Stale state revision");
    if (!isTransitionAllowed(state, target))
        refuseStoreExamTransitions("Transition denied. Live clinical execution is not enabled.");

    // These checks run for the first start and for a resume from paused, so an approval lost
    // during a pause blocks the resume.
    if (target == QLatin1String("rehearsal")) {
        requireGuidedPreparationComplete(examId);
        guidedRehearsalState(examId);
        requirePlanDraftsCurrent(examId);
        for (const QJsonValue &question : listRecords(QStringLiteral("questions"), examId)) {
            if (!questionApprovalState(textOfStoreExamTransitions(question.toObject(), "id")).value(QStringLiteral("approved")).toBool())
                refuseStoreExamTransitions("Question review dependencies changed; preserve the snapshot and create a new exam");
        }
        // On a resume this exam is itself paused and would match the query; leaving out its own id
        // keeps it from blocking itself. The search covers the exams of all cases.
        if (!queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') AND id<>?"), {examId})
                 .isEmpty())
            refuseStoreExamTransitions("Another rehearsal owns the active sequence");
    }
    // A missing all_events_complete reads as false, so completion is refused unless the rehearsal
    // state states outright that it is done.
    if (target == QLatin1String("completed")
        && !guidedRehearsalState(examId).value(QStringLiteral("all_events_complete")).toBool())
        refuseStoreExamTransitions("Every frozen question needs four saved events before completion");

    StoreTransaction transaction(*this);
    // The checks above ran before the transaction, so the revision is tested again in the WHERE
    // clause. With expectedRevision 7, the row goes to 8; if another writer has already moved it
    // to 8, no row matches.
    execute(QStringLiteral("UPDATE exams SET state=?,revision=revision+1 WHERE id=? AND revision=?"),
            {target, examId, expectedRevision});
    // changes() reports the latest insert, update or delete on this connection, so no other write
    // may come between the UPDATE and this query. A count of 0 throws before the commit and before
    // the audit entry.
    if (queryRow(QStringLiteral("SELECT changes()")).value(0).toLongLong() != 1)
        refuseStoreExamTransitions("Concurrent state change rejected");
    appendAudit(examId, QStringLiteral("state_") + target);
    transaction.commit();
}

QString Store::freezeExam(const QString &examId, const QString &actor)
{
    // Freezing the same exam twice in a row fails here, since the first call leaves it ready.
    requireDraftExam(examId);
    if (actor.trimmed().isEmpty())
        refuseStoreExamTransitions("Actor required");
    const QJsonArray questions = listRecords(QStringLiteral("questions"), examId);
    if (questions.isEmpty())
        refuseStoreExamTransitions("No questions");
    requirePlanDraftsCurrent(examId);
    requireGuidedPreparationComplete(examId);
    for (const QJsonValue &value : questions) {
        const QJsonObject question = value.toObject();
        // Both answers must be true: the approved flag in the listed record and the state that
        // questionApprovalState reports now.
        if (!question.value(QStringLiteral("approved")).toBool()
            || !questionApprovalState(textOfStoreExamTransitions(question, "id")).value(QStringLiteral("approved")).toBool())
            refuseStoreExamTransitions("Every wording needs current approval and comprehension review");
    }
    for (const QString &step : preparationStepCodes()) {
        const QVariantList row =
            queryRow(QStringLiteral("SELECT payload FROM preparations WHERE exam_id=? AND step_code=?"), {examId, step});
        bool confirmed = false;
        if (!row.isEmpty()) {
            // Only a JSON true confirms a step. A missing row, a missing key, the text "true" or
            // the number 1 all leave it unconfirmed, and the error names the step.
            const QJsonValue flag = unprotectPayload(row.first().toByteArray()).value(QStringLiteral("confirmed"));
            confirmed = flag.isBool() && flag.toBool();
        }
        if (!confirmed)
            throw Error(QStringLiteral("Missing preparation: ") + step);
    }

    // The exam is read before the update below, so the snapshot holds it as a draft at its old
    // revision: frozen at revision 3, the snapshot says 3 while the row moves on to 4.
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = textOfStoreExamTransitions(exam, "case_id");
    const QString personId = textOfStoreExamTransitions(exam, "person_id");
    QJsonObject reviewHistory;
    for (const QJsonValue &question : questions) {
        const QString questionId = textOfStoreExamTransitions(question.toObject(), "id");
        reviewHistory.insert(questionId, listRecords(QStringLiteral("question_reviews"), questionId));
    }
    QJsonObject snapshot{
        {QStringLiteral("exam"), exam},
        {QStringLiteral("person"), loadRecord(QStringLiteral("persons"), personId)},
        {QStringLiteral("case"), loadRecord(QStringLiteral("cases"), caseId)},
        {QStringLiteral("sources"), listRecords(QStringLiteral("sources"), caseId)},
        {QStringLiteral("assertions"), listRecords(QStringLiteral("assertions"), caseId)},
        {QStringLiteral("questions"), questions},
        {QStringLiteral("actor"), actor},
        {QStringLiteral("mode"), QStringLiteral("rehearsal_only_no_professional_package")},
        {QStringLiteral("plan_runs"), listRecords(QStringLiteral("plan_runs"), examId)},
        {QStringLiteral("case_dossier"), caseDossierProjection(caseId, personId, false)},
        {QStringLiteral("preparation_evidence"), preparationConfirmations(examId)},
        {QStringLiteral("examinee_intake"), examineeIntakeState(caseId, personId)},
        {QStringLiteral("question_review_history"), reviewHistory},
    };
    // Without case plans the key is left out altogether rather than stored empty. Since the digest
    // covers the whole object, adding an empty key would change it.
    if (!listRecords(QStringLiteral("case_plans"), caseId).isEmpty())
        snapshot.insert(QStringLiteral("issue_coverage"), caseIssueCoverage(examId));

    StoreTransaction transaction(*this);
    // The snapshot must be complete by now: a key inserted after this line would make
    // readFrozenSnapshot refuse it. The digest and the creation time go into columns of their own
    // and are not part of the digested content.
    const QString digest = jsonDigest(snapshot);
    const QString snapshotId = insertRecord(QStringLiteral("snapshots"), snapshot,
                                            {QStringLiteral("exam_id"), QStringLiteral("digest"),
                                             QStringLiteral("created_at")},
                                            {examId, digest, nowUtcStoreExamTransitions()});
    // The state change commits together with the snapshot, so this method never leaves an exam
    // ready without one.
    execute(QStringLiteral("UPDATE exams SET state='ready',revision=revision+1 WHERE id=?"), {examId});
    transaction.commit();
    return snapshotId;
}

QJsonObject Store::readFrozenSnapshot(const QString &examId, const QString &snapshotId, const QString &digest)
{
    checkAccess();
    if (!isExactIdentifier(examId) || !isExactIdentifier(snapshotId))
        refuseStoreExamTransitions("Exact examination and frozen snapshot identifiers are required");
    if (!isLowerHexDigest(digest))
        refuseStoreExamTransitions("Invalid frozen snapshot digest");
    loadRecord(QStringLiteral("exams"), examId);
    // The size is tested inside SQLite, so a payload of 16777217 bytes comes back as NULL instead
    // of being loaded. The id, exam and digest must all match the same row; a row with NULL and no
    // row at all end in the same refusal.
    const QVariantList row = queryRow(
        QStringLiteral("SELECT CASE WHEN typeof(payload)='blob' AND length(payload) BETWEEN 1 AND 16777216 "
                       "THEN payload ELSE NULL END FROM snapshots WHERE id=? AND exam_id=? AND digest=?"),
        {snapshotId, examId, digest});
    if (row.isEmpty() || row.first().isNull() || row.first().type() != QVariant::ByteArray)
        refuseStoreExamTransitions("Bound frozen snapshot is missing, mismatched or outside the encrypted payload bound");
    const QByteArray sealed = row.first().toByteArray();
    if (sealed.isEmpty() || sealed.size() > maximumSnapshotPayload)
        refuseStoreExamTransitions("Invalid encrypted frozen snapshot payload bound");
    const QJsonObject snapshot = unprotectPayload(sealed);
    // The query only showed that the digest column equals the argument. Computing the digest again
    // from the unsealed content ties the payload itself to that value.
    if (jsonDigest(snapshot) != digest)
        refuseStoreExamTransitions("Frozen snapshot content differs from its stored binding");
    return snapshot;
}

void Store::recordRehearsalMark(const QString &examId, const QString &questionId, const QString &marker,
                                qint64 elapsedMs)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    if (textOfStoreExamTransitions(exam, "state") != QLatin1String("rehearsal"))
        refuseStoreExamTransitions("Only active rehearsal can accept marks");
    const QJsonObject question = loadRecord(QStringLiteral("questions"), questionId);
    if (textOfStoreExamTransitions(question, "exam_id") != examId)
        refuseStoreExamTransitions("Question belongs to another exam");
    // Both ends of the range are accepted: 0 for a mark at the very start and maximumElapsedMs
    // itself.
    if (!rehearsalMarkerKinds.contains(marker) || elapsedMs < 0 || elapsedMs > maximumElapsedMs)
        refuseStoreExamTransitions("Invalid marker");

    // The rehearsal state names the one question and the one marker that may come next, so a mark
    // can neither skip a question nor return to an earlier one.
    const QJsonObject state = guidedRehearsalState(examId);
    if (state.value(QStringLiteral("all_events_complete")).toBool()
        || textOfStoreExamTransitions(state.value(QStringLiteral("current_question")).toObject(), "id") != questionId
        || textOfStoreExamTransitions(state, "next_marker") != marker)
        refuseStoreExamTransitions("Marker must follow the exact frozen question order");
    requirePlanDraftsCurrent(examId);
    if (!questionApprovalState(questionId).value(QStringLiteral("approved")).toBool())
        refuseStoreExamTransitions("Question review dependencies changed; stop the rehearsal");

    const QVariantList previous =
        queryRow(QStringLiteral("SELECT elapsed_ms FROM events WHERE exam_id=? ORDER BY sequence DESC LIMIT 1"), {examId});
    // Time is compared with the last event of the whole exam, not just of this question. After a
    // mark at 1500, another at 1500 is accepted and one at 1499 is refused.
    if (!previous.isEmpty() && previous.first().toLongLong() > elapsedMs)
        refuseStoreExamTransitions("Reversed event time");
    const QVariantList last = queryRow(
        QStringLiteral("SELECT event_type FROM events WHERE exam_id=? AND question_id=? ORDER BY sequence DESC LIMIT 1"),
        {examId, questionId});
    const QString lastMarker = last.isEmpty() ? QString() : last.first().toString();
    if (marker == QLatin1String("question_onset")) {
        const QVariantList latest = queryRow(
            QStringLiteral("SELECT event_type FROM events WHERE exam_id=? ORDER BY sequence DESC LIMIT 1"), {examId});
        // The first event of an exam finds no row and passes. Later, a question may start only
        // when the latest event of any question is answer_offset, so questions cannot overlap.
        if (!latest.isEmpty() && latest.first().toString() != QLatin1String("answer_offset"))
            refuseStoreExamTransitions("Previous question/answer has not finished");
    }
    // Each question takes four marks in a fixed order. No branch accepts anything after
    // answer_offset, so a fifth mark or a second question_onset for the same question is refused.
    const bool inOrder =
        (lastMarker.isEmpty() && marker == QLatin1String("question_onset"))
        || (lastMarker == QLatin1String("question_onset") && marker == QLatin1String("question_offset"))
        || (lastMarker == QLatin1String("question_offset") && marker == QLatin1String("answer_onset"))
        || (lastMarker == QLatin1String("answer_onset") && marker == QLatin1String("answer_offset"));
    if (!inOrder)
        refuseStoreExamTransitions("Invalid/duplicate event order");

    StoreTransaction transaction(*this);
    // Numbering is per exam and starts at 1, as COALESCE turns the NULL of an exam without events
    // into 0; after three events the next is 4. Reading it inside the transaction keeps the number
    // and its insert together.
    const qlonglong sequence =
        queryRow(QStringLiteral("SELECT COALESCE(MAX(sequence),0)+1 FROM events WHERE exam_id=?"), {examId})
            .value(0)
            .toLongLong();
    // The payload repeats values that also go into columns. The order and time checks above read
    // the columns, so the two must be written from the same variables.
    const QJsonObject payload{
        {QStringLiteral("question_id"), questionId},
        {QStringLiteral("type"), marker},
        {QStringLiteral("elapsed_ms"), double(elapsedMs)},
        {QStringLiteral("source"), QStringLiteral("rehearsal_operator_mark")},
    };
    insertRecord(QStringLiteral("events"), payload,
                 {QStringLiteral("exam_id"), QStringLiteral("question_id"), QStringLiteral("sequence"),
                  QStringLiteral("event_type"), QStringLiteral("elapsed_ms")},
                 {examId, questionId, sequence, marker, qlonglong(elapsedMs)});
    transaction.commit();
}

}

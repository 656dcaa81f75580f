/*
 * Works out how far a guided rehearsal has come by re-reading the saved records each time instead
 * of keeping a cursor. guidedRehearsalState loads the examination, its last listed snapshot, the
 * questions and the events, throws an Error at the first disagreement, and otherwise returns a
 * summary naming the next question and marker. recordGuidedMark and completeGuidedRehearsal both
 * rebuild that summary first and compare the request with it. Only then do they hand over to
 * recordRehearsalMark or transitionExam, so a request is judged against what is stored and not
 * against what the page last showed.
 */
#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/NextConstants.h"

#include <cmath>
#include <limits>

namespace KestrilonNext {

namespace {

// Events carry no stage number of their own; their place in the list decides it. Event k belongs
// to question k / 4 and marker k % 4, so event 6 is the third marker of the second question.
// rehearsalMarkerKinds is indexed with these remainders and must have an entry for each.
constexpr int markersPerQuestion = 4;

[[noreturn]] void refuseGuidedRehearsal(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A missing key or a value that is not text gives an empty string, which then fails the
// comparisons below like any other mismatch.
QString textOfGuidedRehearsal(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Truncated toward zero; a value outside the signed 64-bit range is held at its end, so that
// an altered payload can never turn into undefined arithmetic.
qint64 elapsedOf(const QJsonObject &event)
{
    const double value = event.value(QStringLiteral("elapsed_ms")).toDouble(0.0);
    // NaN is neither above nor below a bound, so it would pass both range tests and reach the
    // cast.
    if (std::isnan(value))
        return 0;
    // The literal has no exact double and rounds up to 2^63, one more than qint64 can hold, so
    // equality has to be caught here as well.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    // 1500.9 becomes 1500 and -1.5 becomes -1.
    return qint64(std::trunc(value));
}

}

// The checks build on one another: the snapshot is verified first, then the current questions
// against it, then the events against its order. The summary is assembled only after all of them
// pass.
QJsonObject Store::guidedRehearsalState(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QJsonArray snapshots = listRecords(QStringLiteral("snapshots"), examId);
    if (snapshots.isEmpty())
        refuseGuidedRehearsal("Lock a reviewed rehearsal snapshot first");
    QJsonObject snapshot = snapshots.last().toObject();
    const QString snapshotId = textOfGuidedRehearsal(snapshot, "id");
    // The stored digest is compared with the content without its id, so the id is kept aside for
    // the lookup and the result and taken out before hashing.
    snapshot.remove(QStringLiteral("id"));
    const QString storedDigest =
        queryRow(QStringLiteral("SELECT digest FROM snapshots WHERE id=?"), {snapshotId}).value(0).toString();
    if (jsonDigest(snapshot) != storedDigest)
        refuseGuidedRehearsal("Frozen snapshot integrity mismatch; do not run");

    const QJsonArray frozen = snapshot.value(QStringLiteral("questions")).toArray();
    const QJsonArray current = listRecords(QStringLiteral("questions"), examId);
    const QJsonArray events = listRecords(QStringLiteral("events"), examId);
    // Equal sizes let the loop below index both lists with i. Refusing an empty list also keeps an
    // exam with no questions from counting as complete, since 0 completed of 0 would match.
    if (frozen.isEmpty() || current.size() != frozen.size())
        refuseGuidedRehearsal("Frozen and current question sets differ; create a new exam");
    for (int i = 0; i < frozen.size(); ++i) {
        // Approval may lapse after freezing; that is judged when a mark is recorded.
        QJsonObject frozenQuestion = frozen.at(i).toObject();
        QJsonObject currentQuestion = current.at(i).toObject();
        frozenQuestion.remove(QStringLiteral("approved"));
        currentQuestion.remove(QStringLiteral("approved"));
        // Questions are compared by position and as whole objects, so a changed field other than
        // "approved", or the same questions in another order, is refused too.
        if (frozenQuestion != currentQuestion)
            refuseGuidedRehearsal("Current wording differs from the frozen snapshot");
    }
    // This bound also keeps k / markersPerQuestion inside the frozen list: 3 questions allow 12
    // events, and k = 11 gives index 2.
    if (events.size() > markersPerQuestion * frozen.size())
        refuseGuidedRehearsal("Unexpected extra events; independent review required");
    // Starting at -1 lets a first mark at 0 ms through. With no events it stays -1 and is returned
    // so as "last_elapsed_ms".
    qint64 last = -1;
    for (int k = 0; k < events.size(); ++k) {
        const QJsonObject event = events.at(k).toObject();
        if (event.value(QStringLiteral("question_id"))
                != frozen.at(k / markersPerQuestion).toObject().value(QStringLiteral("id"))
            || event.value(QStringLiteral("type")) != QJsonValue(rehearsalMarkerKinds.at(k % markersPerQuestion)))
            refuseGuidedRehearsal("Events do not follow frozen order; do not guess a continuation");
        const qint64 elapsed = elapsedOf(event);
        // Two marks at the same millisecond are accepted; only a decrease is refused.
        if (elapsed < last)
            refuseGuidedRehearsal("Event clock reversed");
        last = elapsed;
    }

    const int eventCount = events.size();
    const int questionCount = frozen.size();
    // Integer division leaves out a partly marked question: 6 events give 1 completed question, so
    // the current one is at index 1 and its next marker at index 2.
    const int completed = eventCount / markersPerQuestion;
    const bool allComplete = completed == questionCount;
    QJsonArray progress;
    for (int i = 0; i < questionCount; ++i) {
        const QJsonObject question = frozen.at(i).toObject();
        QJsonObject entry{
            {QStringLiteral("question_id"), question.value(QStringLiteral("id"))},
            {QStringLiteral("text"), question.value(QStringLiteral("text"))},
            {QStringLiteral("position"), i + 1},
            {QStringLiteral("complete"), eventCount >= markersPerQuestion * i + markersPerQuestion},
        };
        // Each row gets all the marker keys. A mark not yet made is null, and a saved one keeps
        // its stored value rather than the truncated one used for the order check.
        for (int m = 0; m < markersPerQuestion; ++m) {
            const int index = markersPerQuestion * i + m;
            entry.insert(rehearsalMarkerKinds.at(m),
                         index < eventCount ? events.at(index).toObject().value(QStringLiteral("elapsed_ms"))
                                            : QJsonValue(QJsonValue::Null));
        }
        progress.append(entry);
    }
    // When everything is complete, "completed" equals the list size and would index past its end,
    // so the next marker and the current question are left empty instead.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("guided-rehearsal-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("state"), exam.value(QStringLiteral("state"))},
        {QStringLiteral("revision"), exam.value(QStringLiteral("revision"))},
        {QStringLiteral("snapshot_id"), snapshotId},
        {QStringLiteral("snapshot_digest"), storedDigest},
        {QStringLiteral("event_count"), eventCount},
        {QStringLiteral("question_count"), questionCount},
        {QStringLiteral("completed_questions"), completed},
        {QStringLiteral("all_events_complete"), allComplete},
        {QStringLiteral("next_marker"),
         allComplete ? QString() : rehearsalMarkerKinds.at(eventCount % markersPerQuestion)},
        {QStringLiteral("current_question"), allComplete ? QJsonObject() : frozen.at(completed).toObject()},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("last_elapsed_ms"), double(last)},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("timing_source"), QStringLiteral("rehearsal_operator_mark")},
        {QStringLiteral("notice"),
         QStringLiteral("Rehearsal only. Explicit operator marks, not detected speech or device-clock evidence. Pause "
                        "gaps remain in elapsed time. No method timing/recovery thresholds or clinical conclusions are "
                        "implemented.")},
    };
}

void Store::recordGuidedMark(const QString &examId, const QString &questionId, const QString &marker,
                             qint64 elapsedMs, qlonglong expectedEventCount)
{
    const QJsonObject state = guidedRehearsalState(examId);
    if (textOfGuidedRehearsal(state, "state") != QLatin1String("rehearsal"))
        refuseGuidedRehearsal("Only an active rehearsal accepts guided marks");
    // The caller sends the number of events it saw. If a request made at 5 events is sent twice,
    // the second finds 6 saved and is refused instead of marking the following stage.
    if (state.value(QStringLiteral("event_count")).toVariant().toLongLong() != expectedEventCount)
        refuseGuidedRehearsal("Stale/duplicate mark request; inspect the saved event ledger");
    if (state.value(QStringLiteral("all_events_complete")).toBool()
        || textOfGuidedRehearsal(state.value(QStringLiteral("current_question")).toObject(), "id") != questionId
        || textOfGuidedRehearsal(state, "next_marker") != marker)
        refuseGuidedRehearsal("Mark does not match the exact next frozen question/stage");
    // Plan drafts and approval are judged now because the state above ignores "approved": a
    // question may lose its approval after freezing and still match the snapshot.
    requirePlanDraftsCurrent(examId);
    if (!questionApprovalState(questionId).value(QStringLiteral("approved")).toBool())
        refuseGuidedRehearsal("Question dependencies changed; stop and review instead of continuing");
    recordRehearsalMark(examId, questionId, marker, elapsedMs);
}

void Store::completeGuidedRehearsal(const QString &examId, qlonglong expectedRevision)
{
    // Completeness is recomputed from the saved events, while expectedRevision goes on unchanged
    // to the transition.
    if (!guidedRehearsalState(examId).value(QStringLiteral("all_events_complete")).toBool())
        refuseGuidedRehearsal("Cannot complete: one or more frozen questions have missing events");
    transitionExam(examId, QStringLiteral("completed"), expectedRevision);
}

}

/*
 * Builds the JSON that binds a session to an exam's frozen snapshot: the snapshot's id and digest,
 * and the questions as they were worded when frozen. With strict set, the exam must be ready and
 * its plan drafts, preparation and question approvals must still hold; otherwise those checks are
 * skipped. A snapshot is required either way.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonValue>

namespace KestrilonNext {

QJsonObject Store::frozenSessionBinding(const QString &examId, bool strict)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    if (strict) {
        if (exam.value(QStringLiteral("state")).toString() != QLatin1String("ready"))
            throw Error(QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
        requirePlanDraftsCurrent(examId);
        const QJsonObject preparation = guidedPreparationState(examId);
        // Guided preparation is summed up in one flag, while other modes need a confirmation for
        // each step code.
        if (preparation.value(QStringLiteral("mode")).toString() == QLatin1String("guided_evidence")) {
            // Comparing with a JSON true refuses a missing key or a value of another type as well
            // as false.
            if (preparation.value(QStringLiteral("ready_to_freeze_rehearsal")) != QJsonValue(true))
                throw Error(QStringLiteral("Preparation evidence is stale or incomplete"));
        } else {
            const QJsonObject confirmations = preparationConfirmations(examId);
            for (const QString &step : preparationStepCodes()) {
                // A step without an entry yields an empty object here, so it fails the same way as
                // an unconfirmed one.
                if (confirmations.value(step).toObject().value(QStringLiteral("confirmed")) != QJsonValue(true))
                    throw Error(QStringLiteral("Preparation was invalidated; preserve this snapshot and create a new exam"));
            }
        }
    }

    const QJsonObject rehearsal = guidedRehearsalState(examId);
    const QJsonArray snapshots = listRecords(QStringLiteral("snapshots"), examId);
    if (snapshots.isEmpty())
        throw Error(QStringLiteral("Lock a reviewed rehearsal snapshot first"));
    // The questions come from the last snapshot listed, but the id and digest below come from
    // guidedRehearsalState, so both must mean the same snapshot. An exam can have several, as
    // addAssertion sends a ready exam back to draft to be frozen again.
    const QJsonArray frozen = snapshots.last().toObject().value(QStringLiteral("questions")).toArray();

    QJsonArray questions;
    for (const QJsonValue &value : frozen) {
        const QJsonObject question = value.toObject();
        if (strict
            && questionApprovalState(question.value(QStringLiteral("id")).toString())
                       .value(QStringLiteral("approved"))
                   != QJsonValue(true))
            throw Error(QStringLiteral("Current question review is invalidated"));
        questions.append(QJsonObject{{QStringLiteral("id"), question.value(QStringLiteral("id"))},
                                     {QStringLiteral("text"), question.value(QStringLiteral("text"))},
                                     {QStringLiteral("type"), question.value(QStringLiteral("type"))}});
    }

    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("next-session-binding-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("snapshot_id"), rehearsal.value(QStringLiteral("snapshot_id"))},
        {QStringLiteral("snapshot_digest"), rehearsal.value(QStringLiteral("snapshot_digest"))},
        {QStringLiteral("questions"), questions},
        {QStringLiteral("mode"), QStringLiteral("development_bench_not_professional_exam")},
        {QStringLiteral("clock"), QStringLiteral("host_receipt_monotonic")},
        {QStringLiteral("speech_detection"), false},
        {QStringLiteral("professional_ready"), false},
    };
}

}

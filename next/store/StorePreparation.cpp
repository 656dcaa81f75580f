/*
 * Stores, reads and clears the sealed confirmations of an exam's preparation steps. The step list
 * governs both directions: a code outside it is refused on writing and passed over on reading.
 * Reads come from the read memo once that has been primed for all exams, and otherwise from one
 * query for the exam.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/StoreTransaction.h"

#include <QDateTime>

namespace KestrilonNext {

// The order here is also the order in which stored confirmations are opened.
QStringList preparationStepCodes()
{
    return {QStringLiteral("identity"),    QStringLiteral("scope"),
            QStringLiteral("voluntary_consent"), QStringLiteral("suitability"),
            QStringLiteral("question_comprehension"), QStringLiteral("equipment")};
}

void Store::confirmPreparationStep(const QString &examId, const QString &stepCode, const QString &actor,
                                   bool confirmed)
{
    requireDraftExam(examId);
    if (!preparationStepCodes().contains(stepCode) || actor.trimmed().isEmpty())
        throw Error(QStringLiteral("Invalid preparation confirmation"));
    // Withdrawing a confirmation stays possible when guided evidence exists; only a positive one
    // is refused.
    if (confirmed && hasGuidedPreparationEvidence(examId))
        throw Error(QStringLiteral("This exam uses guided preparation; a legacy checkbox cannot confirm or bypass "
                                   "detailed evidence"));
    StoreTransaction transaction(*this);
    const QJsonObject payload{
        {QStringLiteral("actor"), actor},
        {QStringLiteral("confirmed"), confirmed},
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    // A withdrawal is stored as a row with confirmed set to false, so a step's presence in the
    // result does not mean it is confirmed.
    execute(QStringLiteral("INSERT OR REPLACE INTO preparations VALUES(?,?,?)"),
            {examId, stepCode, protectPayload(payload)});
    appendAudit(examId, QStringLiteral("prepare_") + stepCode);
    transaction.commit();
}

QJsonObject Store::preparationConfirmations(const QString &examId)
{
    if (readMemoSnapshot() && m_readMemo->preparationsPrimed)
        return m_readMemo->preparations.value(examId);
    // One statement for the exam's steps; opened in the checklist's order.
    QHash<QString, QByteArray> sealed;
    for (const QVariantList &row : queryRows(QStringLiteral("SELECT step_code,payload FROM preparations WHERE exam_id=?"),
                                             {examId}, QStringLiteral("Database query failed")))
        sealed.insert(row.value(0).toString(), row.value(1).toByteArray());
    QJsonObject confirmations;
    for (const QString &step : preparationStepCodes()) {
        const auto row = sealed.constFind(step);
        if (row == sealed.constEnd())
            continue;
        checkAccess();
        confirmations.insert(step, openSealedPayload(row.value()));
    }
    return confirmations;
}

// Opens no transaction of its own, so a caller that needs both statements to succeed together must
// provide one, as generatePlanDrafts does.
void Store::clearPreparation(const QString &examId)
{
    execute(QStringLiteral("DELETE FROM preparations WHERE exam_id=?"), {examId});
    execute(QStringLiteral("UPDATE exams SET revision=revision+1 WHERE id=?"), {examId});
}

}

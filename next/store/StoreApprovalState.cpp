#include "next/store/Store.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"

namespace KestrilonNext {

namespace {

const char planChecksUnavailable[] =
    "Case question plan inputs cannot be verified by this build; plan-dependent checks stay closed";

}

QString Store::planInputDigest(const QString &examId)
{
    Q_UNUSED(examId)
    // The plan generation manifest is built by the case plan engine; without it nothing that
    // depends on a case plan may pass.
    throw Error(QString::fromLatin1(planChecksUnavailable));
}

void Store::requirePlanDraftsCurrent(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = exam.value(QStringLiteral("case_id")).toString();
    if (queryRow(QStringLiteral("SELECT id FROM case_plans WHERE case_id=? LIMIT 1"), {caseId}).isEmpty())
        return;
    if (queryRow(QStringLiteral("SELECT id FROM plan_runs WHERE exam_id=? LIMIT 1"), {examId}).isEmpty())
        throw Error(QStringLiteral("This case uses a shared plan; generate and review its drafts first"));
    planInputDigest(examId);
}

QString Store::reviewDependencyDigest(const QString &examId, const QString &questionId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const qlonglong epoch =
        queryRow(QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='edit_draft_wording'"),
                 {questionId})
            .value(0)
            .toLongLong();
    const QString caseId = exam.value(QStringLiteral("case_id")).toString();
    QString context;
    if (!listRecords(QStringLiteral("case_plans"), caseId).isEmpty()) {
        context = planInputDigest(examId);
    } else {
        const QJsonObject inputs{
            {QStringLiteral("case"), loadRecord(QStringLiteral("cases"), caseId)},
            {QStringLiteral("person"),
             loadRecord(QStringLiteral("persons"), exam.value(QStringLiteral("person_id")).toString())},
            {QStringLiteral("sources"), sharedCaseSources(caseId)},
            {QStringLiteral("assertions"), listRecords(QStringLiteral("assertions"), caseId)},
        };
        context = jsonDigest(inputs);
    }
    return jsonDigest(QJsonObject{
        {QStringLiteral("context"), context},
        {QStringLiteral("question_id"), questionId},
        {QStringLiteral("wording_edit_epoch"), epoch},
    });
}

QJsonObject Store::questionApprovalState(const QString &questionId)
{
    QJsonObject question = loadRecord(QStringLiteral("questions"), questionId);
    const bool storedApproval = question.value(QStringLiteral("approved")).toBool();
    question.remove(QStringLiteral("approved"));
    const QString examId = question.value(QStringLiteral("exam_id")).toString();

    QString wording = QStringLiteral("pending");
    QString comprehension = QStringLiteral("pending");
    bool legacyCombined = false;
    bool dependenciesCurrent = true;
    QString dependencyDigest;
    try {
        requirePlanDraftsCurrent(examId);
        dependencyDigest = reviewDependencyDigest(examId, questionId);
    } catch (const Error &) {
        dependenciesCurrent = false;
        dependencyDigest.clear();
    }
    const QString wordingDigest = jsonDigest(question);

    bool separateHistory = false;
    QJsonObject latest;
    const QJsonArray reviews = listRecords(QStringLiteral("question_reviews"), questionId);
    for (const QJsonValue &value : reviews) {
        const QJsonObject review = value.toObject();
        const bool separate = review.value(QStringLiteral("contract")).toString() == QLatin1String("question-review-2");
        if (separate)
            separateHistory = true;
        if (review.value(QStringLiteral("wording_digest")).toString() != wordingDigest)
            continue;
        if (separate) {
            if (dependenciesCurrent && review.value(QStringLiteral("dependency_digest")).toString() == dependencyDigest)
                latest.insert(review.value(QStringLiteral("kind")).toString(), review);
        } else if (review.value(QStringLiteral("understood")).toBool()) {
            legacyCombined = true;
        }
    }
    if (latest.contains(QStringLiteral("wording")))
        wording = latest.value(QStringLiteral("wording")).toObject().value(QStringLiteral("decision")).toString();
    if (latest.contains(QStringLiteral("comprehension")))
        comprehension =
            latest.value(QStringLiteral("comprehension")).toObject().value(QStringLiteral("decision")).toString();

    const bool approved = storedApproval && dependenciesCurrent
                          && (!separateHistory
                              || (wording == QLatin1String("confirmed") && comprehension == QLatin1String("confirmed")));
    return QJsonObject{
        {QStringLiteral("wording"), wording},
        {QStringLiteral("comprehension"), comprehension},
        {QStringLiteral("approved"), approved},
        {QStringLiteral("legacy_combined"), legacyCombined},
        {QStringLiteral("dependencies_current"), dependenciesCurrent},
        {QStringLiteral("stored_approval"), storedApproval},
        {QStringLiteral("latest_separate_decisions"), latest},
    };
}

}

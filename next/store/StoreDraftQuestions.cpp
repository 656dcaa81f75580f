/*
 * Creates and edits the draft questions of an exam that is still a draft. Manual questions and
 * generated ones go through the same insertion, which checks the text, type and basis and assigns
 * the next position. Generation turns the usable assertions of a case into template sentences in
 * the examinee's language, and stores the whole set in one transaction or none of it. Rewording
 * replaces a question that came from a plan run with a new row and overwrites other questions in
 * place. Inserting and rewording both clear the exam's preparation, so callers must keep these
 * steps inside one transaction.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/StoreTransaction.h"
#include "next/workspace/ExamSetup.h"

namespace KestrilonNext {

namespace {

// Stored with each generated draft, which marks it as template output that still needs review.
const char generatorLabel[] = "template-draft-1; professional review required";

QString englishTemplate()
{
    // With the time scope "March" and the action "open the safe" this gives "During March, did you
    // open the safe?". The action must therefore be worded to follow "did you".
    return QStringLiteral("During %1, did you %2?");
}

// Uses the same placeholder order as the English pattern, so one fillTemplate call serves both
// languages.
QString hebrewTemplate()
{
    return QString::fromUtf16(u"\u05D1\u05EA\u05E7\u05D5\u05E4\u05D4 %1, \u05D4\u05D0\u05DD %2?");
}

QString hebrewWord()
{
    return QString::fromUtf16(u"\u05E2\u05D1\u05E8\u05D9\u05EA");
}

// Replaces %1 and %2 in one left-to-right pass; inserted text is never scanned again.
QString fillTemplate(const QString &pattern, const QString &first, const QString &second)
{
    // Chained QString::arg calls would scan inserted text again. Here a time scope of "50%2" stays
    // as it is, and the action goes only where the pattern itself has %2.
    QString out;
    out.reserve(pattern.size() + first.size() + second.size());
    for (int i = 0; i < pattern.size(); ++i) {
        // A percent sign at the end, or one followed by anything but 1 or 2, is copied unchanged.
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size()) {
            const QChar next = pattern.at(i + 1);
            if (next == QLatin1Char('1') || next == QLatin1Char('2')) {
                out += next == QLatin1Char('1') ? first : second;
                ++i;
                continue;
            }
        }
        out += pattern.at(i);
    }
    return out;
}

QStringList questionTypes()
{
    return {QStringLiteral("relevant"), QStringLiteral("comparison"), QStringLiteral("neutral"),
            QStringLiteral("instruction"), QStringLiteral("identity_confirmation")};
}

}

// Opens no transaction of its own. The caller must hold one, because reading the highest position,
// inserting the row and clearing the preparation belong together.
QString Store::insertManualQuestion(const QString &examId, const QJsonObject &question)
{
    requireDraftExam(examId);
    if (question.value(QStringLiteral("text")).toString().trimmed().isEmpty())
        throw Error(QStringLiteral("Question text required"));
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QJsonArray plans = listRecords(QStringLiteral("case_plans"), exam.value(QStringLiteral("case_id")).toString());
    // Only the last plan listed for the case counts; if it has an "issues" entry, questions have
    // to come from the plan.
    if (!plans.isEmpty() && plans.last().toObject().contains(QStringLiteral("issues")))
        throw Error(QStringLiteral("Issue-planned cases require mapped blueprints; edit the plan and regenerate "
                                   "instead of adding untracked manual drafts"));
    const QJsonValue type = question.value(QStringLiteral("type"));
    if (!type.isString() || !questionTypes().contains(type.toString()))
        throw Error(QStringLiteral("Invalid question type"));
    if (question.value(QStringLiteral("basis")).toString().trimmed().isEmpty())
        throw Error(QStringLiteral("Question basis required"));

    const qlonglong position =
        queryRow(QStringLiteral("SELECT COALESCE(MAX(position),0)+1 FROM questions WHERE exam_id=?"), {examId})
            .value(0)
            .toLongLong();
    QJsonObject record = question;
    // Overwrites any exam_id or position supplied by the caller, so the payload agrees with the
    // columns written below.
    record.insert(QStringLiteral("exam_id"), examId);
    record.insert(QStringLiteral("position"), position);
    const QString id = insertRecord(QStringLiteral("questions"), record,
                                    {QStringLiteral("exam_id"), QStringLiteral("position")}, {examId, position});
    clearPreparation(examId);
    return id;
}

QString Store::addManualQuestion(const QString &examId, const QJsonObject &question)
{
    StoreTransaction transaction(*this);
    const QString id = insertManualQuestion(examId, question);
    transaction.commit();
    return id;
}

QStringList Store::generateAssertionOnlyDrafts(const QString &examId)
{
    requireDraftExam(examId);
    // Running the generation twice would double the set, so existing questions end it here.
    if (!listRecords(QStringLiteral("questions"), examId).isEmpty())
        throw Error(QStringLiteral("Questions already exist; refusing duplicate generation"));

    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = exam.value(QStringLiteral("case_id")).toString();
    const QString personId = exam.value(QStringLiteral("person_id")).toString();
    const QJsonValue setupValue = exam.value(QStringLiteral("setup"));
    // A missing or empty setup skips the purpose and language checks; the rest of the generation
    // still applies.
    if (setupValue.isObject() && !setupValue.toObject().isEmpty()) {
        const QJsonObject setup = setupValue.toObject();
        validateExamSetup(setup);
        if (setup.value(QStringLiteral("purpose")).toString() != QLatin1String("specific_event"))
            throw Error(QStringLiteral("Assertion-only generation supports specific events only; use a matching "
                                       "scoped plan"));
        const QJsonObject person = loadRecord(QStringLiteral("persons"), personId);
        const QString setupLanguage =
            normalizeDraftLanguage(setup.value(QStringLiteral("examinee_language")).toString().trimmed().toLower());
        const QString personLanguage =
            normalizeDraftLanguage(person.value(QStringLiteral("language")).toString().trimmed().toLower());
        // Both sides are trimmed, lowercased and normalized first, so different spellings of one
        // language need not count as a mismatch.
        if (setupLanguage != personLanguage)
            throw Error(QStringLiteral("Setup and examinee language mismatch; no implicit translation"));
    }
    if (!queryRow(QStringLiteral("SELECT id FROM case_plans WHERE case_id=?"), {caseId}).isEmpty())
        throw Error(QStringLiteral("Use the shared case plan preview instead of assertion-only generation"));

    const QJsonArray assertions = listRecords(QStringLiteral("assertions"), caseId);
    const QString language =
        loadRecord(QStringLiteral("persons"), personId).value(QStringLiteral("language")).toString().trimmed().toLower();
    QString pattern;
    if (language == QLatin1String("en") || language == QLatin1String("english"))
        pattern = englishTemplate();
    else if (language == QLatin1String("he") || language == QLatin1String("hebrew") || language == hebrewWord())
        pattern = hebrewTemplate();
    else
        throw Error(QStringLiteral("Draft language requires clarification: use English/en or Hebrew/he, or enter "
                                   "reviewed manual drafts. No automatic translation is performed."));

    // The drafts are built completely before the transaction starts, so unusable input ends the
    // call without a write.
    QList<QJsonObject> drafts;
    for (const QJsonValue &value : assertions) {
        const QJsonObject assertion = value.toObject();
        // Dossier entries, refuted assertions and those with a blank action or time scope are
        // skipped without an error; only an empty result is reported.
        if (assertion.value(QStringLiteral("contract")).toString() == QLatin1String("case-dossier-entry-1"))
            continue;
        if (assertion.value(QStringLiteral("status")).toString() == QLatin1String("refuted"))
            continue;
        const QString action = assertion.value(QStringLiteral("action")).toString();
        const QString timeScope = assertion.value(QStringLiteral("time_scope")).toString();
        if (action.trimmed().isEmpty() || timeScope.trimmed().isEmpty())
            continue;
        drafts.append(QJsonObject{
            {QStringLiteral("text"), fillTemplate(pattern, timeScope, action)},
            {QStringLiteral("type"), QStringLiteral("relevant")},
            {QStringLiteral("basis"), assertion.value(QStringLiteral("id")).toString()},
            {QStringLiteral("generator"), QString::fromLatin1(generatorLabel)},
        });
    }
    if (drafts.isEmpty())
        throw Error(QStringLiteral("Clarification required: enter a behavioral action and time scope. No questions "
                                   "fabricated."));

    // All or nothing: a failure part-way must leave no partial set behind, or the retry
    // would be refused as a duplicate generation.
    StoreTransaction transaction(*this);
    QStringList ids;
    for (const QJsonObject &draft : qAsConst(drafts))
        ids.append(insertManualQuestion(examId, draft));
    transaction.commit();
    return ids;
}

void Store::editDraftWording(const QString &questionId, const QString &wording, const QString &reason)
{
    QJsonObject record = loadRecord(QStringLiteral("questions"), questionId);
    const QString examId = record.value(QStringLiteral("exam_id")).toString();
    requireDraftExam(examId);
    if (wording.trimmed().isEmpty())
        throw Error(QStringLiteral("Empty wording"));
    if (queryRow(QStringLiteral("SELECT superseded FROM questions WHERE id=?"), {questionId}).value(0).toLongLong() != 0)
        throw Error(QStringLiteral("Historical drafts cannot be edited"));
    // An approval applied to the old wording, so it must not travel with the new text. The id is
    // dropped because the record may be stored as a new row.
    record.remove(QStringLiteral("approved"));
    record.remove(QStringLiteral("id"));
    record.insert(QStringLiteral("text"), wording);

    StoreTransaction transaction(*this);
    if (!record.value(QStringLiteral("plan_run_id")).toString().isEmpty()) {
        // Thrown before the first write of the transaction. For questions without a plan run the
        // reason is not used.
        if (reason.trimmed().isEmpty())
            throw Error(QStringLiteral("Manual plan wording changes require a reason"));
        // Superseded first, so that the position is free for the replacing row.
        execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {questionId});
        // Points to the row just replaced, so repeated edits form a chain back to the planned
        // wording.
        record.insert(QStringLiteral("override_of"), questionId);
        record.insert(QStringLiteral("override_reason"), reason);
        insertRecord(QStringLiteral("questions"), record, {QStringLiteral("exam_id"), QStringLiteral("position")},
                     {examId, record.value(QStringLiteral("position")).toVariant().toLongLong()});
    } else {
        // Clears the approval digest column together with the payload entry removed above;
        // otherwise the row would still carry the approval of the earlier text.
        execute(QStringLiteral("UPDATE questions SET payload=?,approved_digest=NULL WHERE id=?"),
                {protectPayload(record), questionId});
    }
    clearPreparation(examId);
    appendAudit(questionId, QStringLiteral("edit_draft_wording"));
    transaction.commit();
}

}

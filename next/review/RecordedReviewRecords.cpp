#include "next/review/RecordedReviewRecords.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"

#include <QJsonArray>
#include <QSet>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuse(const char *code)
{
    throw Error(QString::fromLatin1(code));
}

const QStringList &bindingKeys()
{
    static const QStringList keys = {
        QStringLiteral("contract"),    QStringLiteral("source_database"), QStringLiteral("exam_id"),
        QStringLiteral("person_id"),   QStringLiteral("case_id"),         QStringLiteral("snapshot_id"),
        QStringLiteral("snapshot_digest"), QStringLiteral("questions"),   QStringLiteral("actor"),
    };
    return keys;
}

constexpr int maximumIdentifier = 256;
constexpr int maximumDatabasePath = 32768;
constexpr int maximumQuestionText = 16384;
constexpr int maximumQuestions = 1000;

}

void requireExactKeys(const QJsonObject &object, const QStringList &keys)
{
    if (object.size() != keys.size())
        refuse("recorded_review_unexpected_keys");
    for (const QString &key : keys) {
        if (!object.contains(key))
            refuse("recorded_review_missing_key");
    }
}

void requireBoundedText(const QJsonValue &value, int limit)
{
    if (!value.isString())
        refuse("recorded_review_text_bound");
    const QString text = value.toString();
    if (text.trimmed().isEmpty() || text.size() > limit)
        refuse("recorded_review_text_bound");
}

void validateRecordedReviewExamBinding(const QJsonObject &binding)
{
    requireExactKeys(binding, bindingKeys());
    if (binding.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("recorded-review-exam-binding-1"))
        || !isSha256HexValue(binding.value(QStringLiteral("snapshot_digest"))))
        refuse("recorded_review_frozen_binding");
    requireBoundedText(binding.value(QStringLiteral("source_database")), maximumDatabasePath);
    for (const char *key : {"exam_id", "person_id", "case_id", "snapshot_id", "actor"})
        requireBoundedText(binding.value(QLatin1String(key)), maximumIdentifier);

    const QJsonValue questionsValue = binding.value(QStringLiteral("questions"));
    if (!questionsValue.isArray())
        refuse("recorded_review_questions_required");
    const QJsonArray questions = questionsValue.toArray();
    if (questions.isEmpty() || questions.size() > maximumQuestions)
        refuse("recorded_review_question_bound");

    static const QStringList questionKeys = {QStringLiteral("id"), QStringLiteral("text"), QStringLiteral("type")};
    static const QSet<QString> types = {QStringLiteral("relevant"), QStringLiteral("neutral"),
                                        QStringLiteral("comparison"), QStringLiteral("instruction")};
    QSet<QString> seen;
    for (const QJsonValue &entry : questions) {
        if (!entry.isObject())
            refuse("recorded_review_question_shape");
        const QJsonObject question = entry.toObject();
        requireExactKeys(question, questionKeys);
        requireBoundedText(question.value(QStringLiteral("id")), maximumIdentifier);
        requireBoundedText(question.value(QStringLiteral("text")), maximumQuestionText);
        const QJsonValue type = question.value(QStringLiteral("type"));
        if (!type.isString() || !types.contains(type.toString()))
            refuse("recorded_review_question_type");
        const QString id = question.value(QStringLiteral("id")).toString();
        if (seen.contains(id))
            refuse("recorded_review_duplicate_question");
        seen.insert(id);
    }
}

}

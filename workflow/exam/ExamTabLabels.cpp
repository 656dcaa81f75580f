/*
 * Turns plain values into the short texts shown for people, statuses and question sets. The
 * functions share no state beyond two constant tables built on first use.
 */
#include "workflow/exam/ExamTabLabels.h"

#include "evidence/InterfaceText.h"

#include <QHash>

namespace {

// Keeps a name or id in its own direction inside a right-to-left sentence.
QString isolated(const QString &text)
{
    // U+2066 opens the isolate and U+2069 closes it; without the closing mark the isolate would
    // run on into the rest of the paragraph.
    return QChar(0x2066) + text + QChar(0x2069);
}

} // namespace

QString casePersonDisplayName(const CasePersonRecord &person)
{
    // Trimming removes the joining blank when one part is empty: "" and "Lee" give "Lee", and two
    // empty parts give "".
    return (person.first_name + QLatin1Char(' ') + person.last_name).trimmed();
}

const CodeTable &reviewStatusCodes()
{
    // Being static, the table outlives the call, so the returned reference stays valid.
    static const CodeTable table = {
        {QStringLiteral("draft"), "Draft"},
        {QStringLiteral("reviewed"), "Reviewed"},
        {QStringLiteral("approved"), "Approved"},
    };
    return table;
}

QString pretestReviewStatusLabel(const QString &statusCode)
{
    static const QHash<QString, const char *> labels = {
        {QStringLiteral("pending"), "Pending"},
        {QStringLiteral("understood"), "Understood"},
        {QStringLiteral("not_understood"), "Not understood"},
        {QStringLiteral("clarified"), "Clarified"},
        {QStringLiteral("completed"), "Completed"},
        {QStringLiteral("locked"), "Locked"},
        {QStringLiteral("draft"), "Draft"},
        {QStringLiteral("in_progress"), "In progress"},
    };
    const auto found = labels.constFind(statusCode);
    // The code itself is the fallback, so an unlisted status still shows something.
    return found == labels.constEnd() ? statusCode : trInterface(found.value());
}

QString deleteQuestionSetQuestion(int questionSetId, const QString &setName)
{
    return interfaceTextArgs("Delete question set %1 \"%2\" and its questions? This cannot be undone.",
                             {isolated(QString::number(questionSetId)), isolated(setName)});
}

/*
 * Puts a stored status sentence into the interface language while keeping its numbers as stored.
 * The text is tried against the sentences with counts, then the mode line with its number out of
 * 6, then the two rehearsal sentences with a state word. The first match rebuilds the sentence
 * from a template and the captured parts; text that matches nothing is looked up whole.
 */
#include "next/review/StatusText.h"

#include "evidence/InterfaceText.h"

#include <QRegularExpression>

namespace KestrilonNext {

namespace {

struct CountedForm
{
    const char *pattern;
    const char *templateText;
};

const CountedForm countedForms[] = {
    {"^([0-9]+) current scoped entries$", "%1 current scoped entries"},
    {"^([0-9]+) / ([0-9]+) current approvals$", "%1 / %2 current approvals"},
    {"^([0-9]+) / ([0-9]+) questions have complete rehearsal markers; not recording coverage\\.$",
     "%1 / %2 questions have complete rehearsal markers; not recording coverage."},
    {"^([0-9]+) saved reviews$", "%1 saved reviews"},
};

const char *const rehearsalForms[] = {
    "Rehearsal is %1. Native analysis candidates exist: explicitly select the exact recording on Signal Analysis "
    "before review, opinion or report navigation. No latest native/non-native recording or recording completeness "
    "is inferred.",
    "Rehearsal is %1. Review/import an exact recording and its independent human review; rehearsal completion is "
    "not recording completion.",
};

}

QString translateStatusText(const QString &text)
{
    for (const CountedForm &form : countedForms) {
        // Compiled once per thread and kept between calls. The pointer works as a key because the
        // patterns are literals held in a constant table, so their addresses stay the same.
        static thread_local QHash<const char *, QRegularExpression> compiled;
        auto it = compiled.find(form.pattern);
        if (it == compiled.end())
            it = compiled.insert(form.pattern, QRegularExpression(QString::fromLatin1(form.pattern)));
        const QRegularExpressionMatch match = it->match(text);
        if (match.hasMatch()) {
            QStringList numbers;
            // Group 0 is the whole sentence, so the arguments start at 1: "2 / 5 current
            // approvals" gives "2" and "5".
            for (int i = 1; i <= it->captureCount(); ++i)
                numbers << match.captured(i);
            return interfaceTextArgs(form.templateText, numbers);
        }
    }

    static const QRegularExpression modeForm(QStringLiteral("^(guided_evidence|legacy_not_upgraded) \\| ([0-9]+) / 6$"));
    const QRegularExpressionMatch mode = modeForm.match(text);
    if (mode.hasMatch())
        return fillPlaceholders(QStringLiteral("%1 | %2 / 6"),
                                {trInterfaceText(mode.captured(1)), mode.captured(2)});

    for (const char *form : rehearsalForms) {
        const QString templateText = QString::fromUtf8(form);
        const int at = templateText.indexOf(QLatin1String("%1"));
        // The template itself becomes the pattern, split at its only %1; at + 2 skips the two
        // placeholder characters. Escaping keeps its punctuation literal.
        const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(templateText.left(at))
                                         + QStringLiteral("(completed|aborted)")
                                         + QRegularExpression::escape(templateText.mid(at + 2)) + QLatin1Char('$'));
        const QRegularExpressionMatch match = pattern.match(text);
        if (match.hasMatch())
            return interfaceTextArgs(form, {trInterfaceText(match.captured(1))});
    }

    return trInterfaceText(text);
}

}

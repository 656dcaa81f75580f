/*
 * Reads a real number from the start of a text and ignores whatever follows it, giving 0.0 when no
 * number is there.
 */
#include "workflow/repositories/ExamRowSet.h"

#include <QLocale>

namespace ExamRowSet {

// Marks the longest numeric prefix, then converts it: " -12.5e3abc" gives "-12.5e3", so -12500,
// while "abc" gives 0.0.
double leadingReal(const QString &text)
{
    const int n = text.size();
    int i = 0;
    while (i < n && text.at(i).isSpace())
        ++i;
    const int start = i;
    auto digits = [&](int from) {
        int j = from;
        while (j < n && text.at(j).unicode() >= '0' && text.at(j).unicode() <= '9')
            ++j;
        return j;
    };
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const int intEnd = digits(i);
    int end = intEnd;
    bool any = intEnd > i;
    if (end < n && text.at(end) == QLatin1Char('.')) {
        const int fracEnd = digits(end + 1);
        // The point needs a digit on at least one side: "5." and ".5" count, a lone "." does not.
        if (fracEnd > end + 1 || any) {
            any = any || fracEnd > end + 1;
            end = fracEnd;
        }
    }
    if (!any)
        return 0.0;
    // An exponent counts only when digits follow it.
    if (end < n && (text.at(end) == QLatin1Char('e') || text.at(end) == QLatin1Char('E'))) {
        int j = end + 1;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            ++j;
        const int expEnd = digits(j);
        if (expEnd > j)
            end = expEnd;
    }
    QString number = text.mid(start, end - start);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    bool ok = false;
    // The C locale keeps "." as the decimal separator whatever the user's locale is.
    const double value = QLocale::c().toDouble(number, &ok);
    return ok ? value : 0.0;
}

}

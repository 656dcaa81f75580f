#include "evidence/InterfaceText.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

const char interfaceContext[] = "KestrilonInterface";

const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("%([1-9][0-9]*)"));
    return pattern;
}

}

QString trInterface(const char* source)
{
    return QCoreApplication::translate(interfaceContext, source, nullptr, -1);
}

QString interfaceText(const char* source)
{
    return QCoreApplication::translate(interfaceContext, source, nullptr, -1);
}

QString trInterfaceText(const QString& source)
{
    const QByteArray utf8 = source.toUtf8();
    return trInterface(utf8.constData());
}

QString interfaceTextArgs(const char* source, const QStringList& args)
{
    return fillPlaceholders(trInterface(source), args);
}

QString fillPlaceholders(const QString& templateText, const QStringList& args)
{
    QString result;
    result.reserve(templateText.size());
    int copiedUpTo = 0;
    QRegularExpressionMatchIterator it = placeholderPattern().globalMatch(templateText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += templateText.midRef(copiedUpTo, match.capturedStart() - copiedUpTo);
        bool inRange = false;
        // Numbers beyond int fail to convert and so count as out of range.
        const int number = match.capturedRef(1).toInt(&inRange);
        if (inRange && number <= args.size())
            result += args.at(number - 1);
        else
            result += match.capturedRef(0);
        copiedUpTo = match.capturedEnd();
    }
    result += templateText.midRef(copiedUpTo);
    return result;
}

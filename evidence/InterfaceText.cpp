#include "evidence/InterfaceText.h"

#include "evidence/SentenceIsolates.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QVector>

#include <cstring>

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

namespace {

// Messages that carry a value (a path) and reach the pages through an exception's text, where
// the page translates the text whole: these are known by their form.
const char* const messageForms[] = {
    "Cannot decrypt: there is no user key at %1; the records were sealed with another data folder's key; "
    "database is not portable plaintext",
    "Cannot decrypt: the user key at %1 does not open these records (sealed with another data folder's key, "
    "or damaged); database is not portable plaintext",
};

QString translatedWhole(const QString& source)
{
    const QByteArray utf8 = source.toUtf8();
    return trInterface(utf8.constData());
}

}

QString trInterfaceText(const QString& source)
{
    const QString whole = translatedWhole(source);
    if (whole != source)
        return whole;
    for (const char* form : messageForms) {
        // Cheap test first: the form's words before its value.
        const char* value = std::strstr(form, "%1");
        if (value && source.startsWith(QString::fromUtf8(form, int(value - form))))
            return trInterfaceComposed(source, {form});
    }
    return whole;
}

QString interfaceTextArgs(const char* source, const QStringList& args)
{
    return fillPlaceholders(trInterface(source), args);
}

QString trInterfaceComposed(const QString& text, std::initializer_list<const char*> forms)
{
    // A text with a row of its own is shown by that row, though it fits a form.
    const QString whole = translatedWhole(text);
    if (whole != text)
        return whole;
    for (const char* form : forms) {
        const QString english = QString::fromUtf8(form);
        QString pattern = QStringLiteral("^");
        QVector<int> numbers;
        int copiedUpTo = 0;
        for (auto it = placeholderPattern().globalMatch(english); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            pattern += QRegularExpression::escape(english.mid(copiedUpTo, match.capturedStart() - copiedUpTo));
            pattern += QStringLiteral("(.+?)");
            numbers << match.capturedRef(1).toInt();
            copiedUpTo = match.capturedEnd();
        }
        if (numbers.isEmpty())
            continue;
        pattern += QRegularExpression::escape(english.mid(copiedUpTo)) + QStringLiteral("$");
        const QRegularExpressionMatch fitted =
            QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(text);
        if (!fitted.hasMatch())
            continue;
        QStringList values;
        for (int i = 0; i < numbers.size(); ++i) {
            while (values.size() < numbers.at(i))
                values << QString();
            values[numbers.at(i) - 1] = fitted.captured(i + 1);
        }
        // The values are paths, ids and the engine's words: they keep their order in a
        // right-to-left sentence.
        return fillPlaceholders(trInterface(form), leftToRightValues(values));
    }
    return whole;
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

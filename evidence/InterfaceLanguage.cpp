/*
 * Maps the many ways of writing a language to one row of a fixed list and keeps the run's choice
 * in an application property. The readers resolve the stored property again on each call, so a
 * missing or unusable value still ends in English or left to right. Setting the choice also
 * changes Qt's default locale.
 */
#include "evidence/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

namespace {

struct Alias
{
    const char* name;
    const char* code;
};

// Matched only against the whole text; no name belongs to two rows.
const Alias aliases[] = {
    {"eng", "en"}, {"english", "en"},
    {"heb", "he"}, {"hebrew", "he"}, {"iw", "he"},
    {"ara", "ar"}, {"arabic", "ar"},
    {"rus", "ru"}, {"russian", "ru"},
    {"fra", "fr"}, {"fre", "fr"}, {"french", "fr"}, {"franch", "fr"},
    {"spa", "es"}, {"spanish", "es"},
};

QString aliasTarget(const QString& text)
{
    for (const Alias& alias : aliases) {
        if (text == QLatin1String(alias.name))
            return QString::fromLatin1(alias.code);
    }
    return QString();
}

const QRegularExpression& codePattern()
{
    // Two letters, with an optional region of two letters or three digits: "fr-ca" and "es-419"
    // match, "fr-c" does not.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z]{2}(?:-[a-z]{2}|-[0-9]{3})?$"));
    return pattern;
}

}

bool InterfaceLanguage::operator==(const InterfaceLanguage& other) const
{
    return code == other.code && englishName == other.englishName
        && catalogueFile == other.catalogueFile && layoutDirection == other.layoutDirection;
}

QVector<InterfaceLanguage> supportedInterfaceLanguages()
{
    return {
        {QStringLiteral("en"), QStringLiteral("English"), QString(), Qt::LeftToRight},
        {QStringLiteral("he"), QStringLiteral("Hebrew"), QStringLiteral("Hebrew.qm"), Qt::RightToLeft},
        {QStringLiteral("ar"), QStringLiteral("Arabic"), QStringLiteral("Arabic.qm"), Qt::RightToLeft},
        {QStringLiteral("ru"), QStringLiteral("Russian"), QStringLiteral("Russian.qm"), Qt::LeftToRight},
        {QStringLiteral("fr"), QStringLiteral("French"), QStringLiteral("French.qm"), Qt::LeftToRight},
        {QStringLiteral("es"), QStringLiteral("Spanish"), QStringLiteral("Spanish.qm"), Qt::LeftToRight},
    };
}

bool resolveInterfaceLanguage(const QString& text, InterfaceLanguage* out)
{
    if (!out)
        return false;
    *out = InterfaceLanguage();

    // Lower case comes first because the suffix, the aliases and the pattern are all compared in
    // lower case.
    QString value = text.trimmed().toLower();
    if (value.isEmpty())
        value = QStringLiteral("en");
    // Has to precede the refusal of dots below: "Hebrew.qm" becomes "hebrew", then "he" by its
    // alias. A bare ".qm" becomes empty here, after the English default, and is refused by the
    // pattern.
    if (value.endsWith(QLatin1String(".qm")))
        value.chop(3);
    if (value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\'))
        || value.contains(QLatin1Char('.')))
        return false;

    const QString alias = aliasTarget(value);
    if (!alias.isEmpty())
        value = alias;
    value.replace(QLatin1Char('_'), QLatin1Char('-'));
    // "$" would also match before a final line feed; the whole text has to be the code.
    const QRegularExpressionMatch match = codePattern().match(value);
    if (!match.hasMatch() || match.capturedLength() != value.size())
        return false;

    // The region has served only to be well formed: "he_IL" is "he-il" by now and gives "he".
    QString code = value.section(QLatin1Char('-'), 0, 0);
    // The alias table matches whole texts only, so "iw-il" arrives here still carrying "iw".
    if (code == QLatin1String("iw"))
        code = QStringLiteral("he");

    for (const InterfaceLanguage& language : supportedInterfaceLanguages()) {
        if (language.code == code) {
            *out = language;
            return true;
        }
    }
    return false;
}

QString uiLanguageCode()
{
    QString property;
    // Without an application or a stored value the text stays empty, which resolves to English.
    if (const QCoreApplication* app = QCoreApplication::instance())
        property = app->property("kestrilonUiLocale").toString();
    InterfaceLanguage language;
    if (resolveInterfaceLanguage(property, &language))
        return language.code;
    return QStringLiteral("en");
}

Qt::LayoutDirection uiLayoutDirection()
{
    InterfaceLanguage language;
    if (resolveInterfaceLanguage(uiLanguageCode(), &language))
        return language.layoutDirection;
    return Qt::LeftToRight;
}

void setRunInterfaceLanguage(const QString& code)
{
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(code, &language))
        resolveInterfaceLanguage(QStringLiteral("en"), &language);
    // Without an application object the choice is not stored, but the default locale below is
    // still set.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->setProperty("kestrilonUiLocale", language.code);
    QLocale::setDefault(QLocale(language.code));
}

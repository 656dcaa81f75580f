/*
 * Reads and writes single values of an INI file, found by section and key, as text that is
 * converted to and from int, bool and float. The typed readers and writers go through read() and
 * write(), which make a QSettings of their own on each call, so the only state kept is the path.
 * Both refuse an empty path, section or key, and a typed reader then falls back on its default.
 * Floats are converted in the C locale, so the decimal point does not follow the user's language.
 */
#include "app/IniSettings.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

locale_t cLocaleIniSettings()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

QString settingsKey(const QString& section, const QString& key)
{
    return section + QLatin1Char('/') + key;
}

}

IniSettings::IniSettings(const QString& path) : m_path(path) {}

void IniSettings::setPath(const QString& path)
{
    m_path = path;
}

bool IniSettings::read(const QString& section, const QString& key, QString* text) const
{
    if (m_path.isEmpty() || section.isEmpty() || key.isEmpty())
        return false;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    const QString name = settingsKey(section, key);
    if (!settings.contains(name))
        return false;
    const QVariant value = settings.value(name);
    // An unquoted comma makes QSettings split the text; the profile calls keep it whole.
    if (value.type() == QVariant::StringList)
        *text = value.toStringList().join(QLatin1Char(','));
    else
        *text = value.toString();
    return true;
}

bool IniSettings::write(const QString& section, const QString& key, const QString& text) const
{
    if (m_path.isEmpty() || section.isEmpty() || key.isEmpty())
        return false;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(settingsKey(section, key), text);
    // setValue only changes the value in memory; sync() writes it out, so that status() can tell
    // whether the file took it.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Takes leading blanks, one sign, then digits up to the first other character: "12abc" gives 12,
// and "abc" gives 0 because absentValue is only for empty text. The sum wraps at 32 bits, so
// 4294967297 gives 1.
int IniSettings::profileInt(const QString& text, int absentValue)
{
    if (text.isEmpty())
        return absentValue;
    int i = 0;
    const int n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    std::uint32_t value = 0;
    while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        value = value * 10u + static_cast<std::uint32_t>(text.at(i).unicode() - '0');
        ++i;
    }
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

double IniSettings::leadingDecimal(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return strtod_l(bytes.constData(), nullptr, cLocaleIniSettings());
}

QString IniSettings::fixedSixDecimals(double value)
{
    // uselocale changes the calling thread only, and the former locale must be put back before
    // returning.
    const locale_t previous = uselocale(cLocaleIniSettings());
    // The longest finite %f text has a sign, 309 digits, a point and six decimals, 317 characters,
    // so 400 holds it.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    uselocale(previous);
    return QString::fromLatin1(buffer);
}

int IniSettings::readInt(const QString& section, const QString& key, int defaultValue) const
{
    QString text;
    if (!read(section, key, &text))
        return defaultValue;
    return profileInt(text, defaultValue);
}

QString IniSettings::readString(const QString& section, const QString& key,
                                const QString& defaultValue) const
{
    QString text;
    if (!read(section, key, &text))
        return defaultValue;
    return text;
}

bool IniSettings::readBool(const QString& section, const QString& key, bool defaultValue) const
{
    QString text;
    if (!read(section, key, &text))
        text = defaultValue ? QStringLiteral("True") : QStringLiteral("False");
    // Only these two spellings are true; "TRUE", "1" and an empty value give false even when
    // defaultValue is true.
    return text == QLatin1String("True") || text == QLatin1String("true");
}

float IniSettings::readDouble(const QString& section, const QString& key, float defaultValue) const
{
    QString text;
    // The default takes the same road as stored text and is rounded to six decimals: 0.0000001
    // comes back as 0.
    if (!read(section, key, &text))
        text = fixedSixDecimals(defaultValue);
    return static_cast<float>(leadingDecimal(text));
}

bool IniSettings::writeBool(const QString& section, const QString& key, bool value) const
{
    return write(section, key, value ? QStringLiteral("True") : QStringLiteral("False"));
}

bool IniSettings::writeDouble(const QString& section, const QString& key, float value) const
{
    return write(section, key, fixedSixDecimals(value));
}

bool IniSettings::writeInt(const QString& section, const QString& key, int value) const
{
    return write(section, key, QString::number(value));
}

bool IniSettings::writeString(const QString& section, const QString& key, const QString& value) const
{
    return write(section, key, value);
}

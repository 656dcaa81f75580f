/*
 * Turns a JSON array of text rows into a map keyed by the English text and looks up translations
 * in it. The embedded table is loaded on first use and then shared by later lookups. A lookup
 * resolves the language code, converts it to a column number and picks that cell from the row of
 * the English text.
 */
#include "app/InterfaceTextTable.h"

#include "app/InterfaceTextResource.h"
#include "evidence/InterfaceLanguage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

constexpr int languageCount = 6;

}

InterfaceTextMap parseInterfaceTextTable(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    InterfaceTextMap table;
    const QJsonArray rows = document.array();
    for (const QJsonValue& row : rows) {
        if (!row.isArray())
            return {};
        const QJsonArray cells = row.toArray();
        if (cells.size() != languageCount)
            return {};
        QStringList texts;
        texts.reserve(languageCount);
        for (const QJsonValue& cell : cells) {
            if (!cell.isString() || cell.toString().isEmpty())
                return {};
            texts.append(cell.toString());
        }
        // Without this test, insert would silently replace the earlier row of the same English
        // text.
        if (table.contains(texts.first()))
            return {};
        table.insert(texts.first(), texts);
    }
    return table;
}

InterfaceTextMap loadInterfaceTextTableFrom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseInterfaceTextTable(file.readAll());
}

InterfaceTextMap loadInterfaceTextTable()
{
    // The resource has to be registered before its ":/" path is opened.
    initInterfaceTextResource();
    return loadInterfaceTextTableFrom(QStringLiteral(":/next/interface-text.json"));
}

const InterfaceTextMap& interfaceTextTable()
{
    // Initialised once even when several threads arrive together. An empty map from a failed load
    // is kept too; there is no second attempt.
    static const InterfaceTextMap table = loadInterfaceTextTable();
    return table;
}

QString translatedInterfaceText(const QString& code, const QString& english)
{
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(code, &language))
        return QString();
    // English is answered before the table is touched, so it works even when the table is empty.
    if (language.code == QLatin1String("en"))
        return english;
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    int index = -1;
    for (int i = 0; i < languages.size(); ++i) {
        if (languages.at(i).code == language.code)
            index = i;
    }
    const InterfaceTextMap& table = interfaceTextTable();
    const auto row = table.constFind(english);
    // Column 0 is the English source and -1 means the language was not found, so only columns from
    // 1 up count as translations.
    if (index < 1 || row == table.constEnd() || index >= row->size())
        return QString();
    return row->at(index);
}

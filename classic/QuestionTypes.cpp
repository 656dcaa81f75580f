/*
 * Loads and saves the list of question types through QSettings and splits the editor's text.
 * Cleaning happens on reading only: "a,,b" splits into three pieces, is written as given, and
 * reads back as a and b.
 */
#include "classic/QuestionTypes.h"

#include "app/ApplicationDataFolder.h"

#include <QDir>
#include <QSettings>

namespace {
const QString primaryKey = QStringLiteral("qTypes");
const QString fallbackKey = QStringLiteral("qtypes");
}

QString questionTypesFilePath()
{
    // No separator is added, so the folder text has to end with one.
    return applicationDataFolder() + QStringLiteral("Types.ini");
}

QStringList readQuestionTypes()
{
    QDir().mkpath(applicationDataFolder());
    QSettings settings(questionTypesFilePath(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QVariant value;
    // The second key is consulted only when the first is absent; a present but empty first key
    // wins.
    if (settings.contains(primaryKey))
        value = settings.value(primaryKey);
    else if (settings.contains(fallbackKey))
        value = settings.value(fallbackKey);
    QStringList types;
    for (const QString &type : value.toStringList()) {
        if (!type.isEmpty() && !types.contains(type, Qt::CaseSensitive))
            types.append(type);
    }
    return types;
}

bool writeQuestionTypes(const QStringList &types)
{
    QDir().mkpath(applicationDataFolder());
    QSettings settings(questionTypesFilePath(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(primaryKey, types);
    settings.setValue(fallbackKey, types);
    // Without this flush the status would be read before the file is written.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QStringList splitQuestionTypesText(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

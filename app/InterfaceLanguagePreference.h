#pragma once

#include <QString>
#include <QStringList>

// The saved interface language and the fixed texts of a language change. None of these texts
// goes through the translator: they are shown whatever state the translation table is in.

// "English", "עברית", "العربية", "Русский", "Français", "Español": the six languages by their own
// names, in the index order of supportedInterfaceLanguages().
QStringList interfaceLanguageNativeName();

// The index of the language whose code equals `code` exactly; 0 when none does.
int interfaceLanguageIndex(const QString& code);

// 0: the language button's tooltip; 1: the restart could not be started; 2: the choice could not
// be saved. In the current interface language; a null text for any other number.
QString interfaceLanguageMessage(int number);

// <data folder>/interface-language.ini.
QString interfaceLanguageIniPath();

// The normalised code under "Interface/language", or an empty text when the file is missing or
// unreadable or holds no supported language.
QString readSavedInterfaceLanguage(const QString& path);

// Writes the resolved code under "Interface/language"; false for a code that does not resolve
// or when the file could not be written and synced without error.
bool saveInterfaceLanguage(const QString& code, const QString& path);

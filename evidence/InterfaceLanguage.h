#pragma once

#include <QString>
#include <QVector>
#include <qnamespace.h>

// One of the interface languages. Its position in supportedInterfaceLanguages() is the
// column index of every per-language text table, so the order never changes.
struct InterfaceLanguage
{
    QString code;          // two lower-case ASCII letters
    QString englishName;
    QString catalogueFile; // compiled Qt catalogue loaded at start-up; empty for English
    Qt::LayoutDirection layoutDirection = Qt::LeftToRight;

    bool operator==(const InterfaceLanguage& other) const;
    bool operator!=(const InterfaceLanguage& other) const { return !(*this == other); }
};

// en, he, ar, ru, fr, es; a fresh list at each call. Index 0 is the default.
QVector<InterfaceLanguage> supportedInterfaceLanguages();

// Makes `code` (resolved; English when it does not resolve) the interface language of the run:
// the application property "kestrilonUiLocale" that every window reads, and Qt's default locale,
// so that Qt's own widgets (the file chooser, date fields) speak the same language. What is
// written to files, logs and reports never reads the default locale.
void setRunInterfaceLanguage(const QString& code);

// Turns a code, alias, English name, catalogue file name or locale name with a region into
// one supported language. `out` is cleared first, so a refused text leaves it empty; without
// `out` the answer is false. An empty or blank text means English.
bool resolveInterfaceLanguage(const QString& text, InterfaceLanguage* out);

// The resolved code held by the application property "kestrilonUiLocale", or "en".
QString uiLanguageCode();

// Right to left for Hebrew and Arabic; left to right otherwise.
Qt::LayoutDirection uiLayoutDirection();

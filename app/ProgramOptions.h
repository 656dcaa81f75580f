#pragma once

#include "evidence/InterfaceLanguage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the main program's command line asks for. Options are recognised only as whole
// arguments, case-sensitively; everything else (the "--ui-language=he" form among it) is ignored.
struct ProgramOptions
{
    bool listLanguages = false;         // "--list-interface-languages"
    bool uiLanguageGiven = false;       // "--ui-language" present
    bool uiLanguageValid = false;       // exactly once, followed by a value that resolves
    InterfaceLanguage uiLanguage;       // the resolved value when valid
    bool chooseLanguage = false;        // "--choose-interface-language"
    bool mediaRuntimeCheck = false;     // "--legacy-media-runtime-check"
    bool preparationPreview = false;    // "--preparation-preview"
    bool preparationSmoke = false;      // "--preparation-smoke-new"
    bool preparationSmokeHasPath = false;
    QString preparationSmokePath;       // the argument after the first "--preparation-smoke-new"

    // The test modes show no splash and no chooser.
    bool testMode() const { return preparationSmoke || mediaRuntimeCheck; }

    // The application object a run needs. The language list, an invalid "--ui-language" and a
    // smoke test without its path end before anything is shown: a core application does, and
    // they answer without a display.
    // The media-runtime check builds a dialog it never shows: widgets on any platform, off
    // screen where no display is named. Every other road shows windows.
    enum class Application { Core, HiddenWidgets, Windows };
    Application application() const;

    // `arguments` is the application's argument list, the program path first.
    static ProgramOptions parse(const QStringList& arguments);

    // "code | English name\n" for every supported language, in table order.
    static QByteArray interfaceLanguageList();
};

// Exit codes of the main program.
namespace ProgramExit {
constexpr int ok = 0;
constexpr int preparationFailed = 2;
constexpr int invalidUiLanguage = 4;
constexpr int mediaRuntimeUnavailable = 8;
constexpr int restartFailed = 9;
constexpr int languageNotSaved = 10;
constexpr int classicFailed = -1;
}

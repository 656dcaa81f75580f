/*
 * Turns the command line into a set of flags and values, and derives from them which kind of
 * application object to create. parse records what was asked without reporting errors, leaving an
 * invalid language visible in the flags. application() then ranks the flags, since several options
 * can be given together.
 */
#include "app/ProgramOptions.h"

ProgramOptions ProgramOptions::parse(const QStringList& programArguments)
{
    // The program path is never an option, whatever it is called.
    const QStringList arguments = programArguments.mid(1);
    ProgramOptions options;
    const QString uiLanguage = QStringLiteral("--ui-language");
    const QString smoke = QStringLiteral("--preparation-smoke-new");
    options.listLanguages = arguments.contains(QStringLiteral("--list-interface-languages"));
    options.chooseLanguage = arguments.contains(QStringLiteral("--choose-interface-language"));
    options.mediaRuntimeCheck = arguments.contains(QStringLiteral("--legacy-media-runtime-check"));
    options.preparationPreview = arguments.contains(QStringLiteral("--preparation-preview"));

    const int languageAt = arguments.indexOf(uiLanguage);
    if (languageAt >= 0) {
        // Given and valid are kept apart so that a bad value can be told from no value.
        // "--ui-language he --ui-language fr" is given but invalid, because the option occurs
        // twice.
        options.uiLanguageGiven = true;
        options.uiLanguageValid = arguments.count(uiLanguage) == 1
            && languageAt + 1 < arguments.size()
            && resolveInterfaceLanguage(arguments.at(languageAt + 1), &options.uiLanguage);
        // Drops whatever the failed attempt left behind, so an invalid option carries a
        // default-constructed language.
        if (!options.uiLanguageValid)
            options.uiLanguage = InterfaceLanguage();
    }

    const int smokeAt = arguments.indexOf(smoke);
    if (smokeAt >= 0) {
        options.preparationSmoke = true;
        if (smokeAt + 1 < arguments.size()) {
            options.preparationSmokeHasPath = true;
            options.preparationSmokePath = arguments.at(smokeAt + 1);
        }
    }
    return options;
}

ProgramOptions::Application ProgramOptions::application() const
{
    // The order of the program entry: the list first, then the language, then the roads.
    if (listLanguages || (uiLanguageGiven && !uiLanguageValid))
        return Application::Core;
    // Tested before the smoke test, so both options together give HiddenWidgets even when the
    // smoke path is absent.
    if (mediaRuntimeCheck)
        return Application::HiddenWidgets;
    // The smoke test without its path ends before its dialog is made.
    if (preparationSmoke && !preparationSmokeHasPath)
        return Application::Core;
    return Application::Windows;
}

QByteArray ProgramOptions::interfaceLanguageList()
{
    QByteArray text;
    for (const InterfaceLanguage& language : supportedInterfaceLanguages())
        text += language.code.toUtf8() + " | " + language.englishName.toUtf8() + '\n';
    return text;
}

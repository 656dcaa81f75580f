/*
 * Carries one run from the command line to the workspace: it settles the interface language, then
 * the database path, then the optional demo, and hands the path on. LauncherCommandLine is built
 * afresh by the run and by the earlier choice of application object, so both read the options by
 * the same definition. All questions go through one AskUser picked near the start. The order
 * matters: the translator is installed before the file dialog's caption is translated, and the
 * demo is complete before the workspace receives its path.
 */
#include "launcher/ui/DevelopmentLauncher.h"

#include "app/ApplicationUiTranslator.h"
#include "app/ProgramOptions.h"
#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/ui/ScreenFit.h"
#include "launcher/SyntheticDemo.h"
#include "launcher/ui/TerminalAskUser.h"
#include "next/workspace/ui/Workspace.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <memory>

namespace KestrilonNext {

namespace {

constexpr int smokeCloseDelayMs = 500;

// Each language in its own script, in the order of the interface language table.
const QStringList &chooserItems()
{
    static const QStringList items = {QStringLiteral("English"),
                                      QStringLiteral("עברית"),
                                      QStringLiteral("العربية"),
                                      QStringLiteral("Русский"),
                                      QStringLiteral("Français"),
                                      QStringLiteral("Español")};
    return items;
}

void writeLanguageList(QIODevice *standardOutput)
{
    // Declared outside the branch so that it outlives the stream below, which may write through
    // it.
    QFile processOutput;
    QIODevice *device = standardOutput;
    if (!device) {
        processOutput.open(stdout, QIODevice::WriteOnly);
        device = &processOutput;
    }
    QTextStream stream(device);
    // Without an explicit codec a Qt 5 text stream encodes by the locale, which can lose
    // characters the locale does not cover.
    stream.setCodec("UTF-8");
    stream << QString::fromUtf8(ProgramOptions::interfaceLanguageList());
    stream.flush();
}

// The launcher's command line; one definition for the run and for the choice of application.
struct LauncherCommandLine
{
    // Must stay the first member: members are constructed in declaration order, and helpOption is
    // initialised by calling addHelpOption() on this parser.
    QCommandLineParser parser;
    const QCommandLineOption listOption{
        QStringLiteral("list-interface-languages"),
        QStringLiteral("List the six owner-selected UI language targets; not translation readiness")};
    const QCommandLineOption databaseOption{QStringLiteral("database"),
                                            QStringLiteral("Explicit development database path"),
                                            QStringLiteral("path")};
    const QCommandLineOption languageOption{
        QStringLiteral("ui-language"),
        QStringLiteral("Interface language: en/he/ar/ru/fr/es; does not change stored data or report language"),
        QStringLiteral("code")};
    const QCommandLineOption demoOption{QStringLiteral("create-synthetic-demo"),
                                        QStringLiteral("Create explicitly synthetic demo in a NEW database only")};
    const QCommandLineOption smokeOption{QStringLiteral("smoke-test"),
                                         QStringLiteral("Open development UI and exit after a short smoke test")};
    QCommandLineOption helpOption;

    LauncherCommandLine() : helpOption(parser.addHelpOption())
    {
        parser.addOptions({listOption, databaseOption, languageOption, demoOption, smokeOption});
    }

    // A smoke test asks nobody, so it cannot ask for the database either.
    bool smokeWithoutDatabase() const { return parser.isSet(smokeOption) && parser.value(databaseOption).isEmpty(); }
};

}

bool developmentLauncherNeedsWindows(const QStringList &arguments, bool displayNamed)
{
    LauncherCommandLine line;
    // parse() reports a bad command line by its result, where process() would print and end the
    // program before main has created an application.
    if (!line.parser.parse(arguments))
        return displayNamed;
    // addHelpOption() returns the plain help option alone, so the longer variant is looked up by
    // name.
    if (line.parser.isSet(line.helpOption) || line.parser.isSet(QStringLiteral("help-all"))
        || line.parser.isSet(line.listOption))
        return false;
    InterfaceLanguage language;
    const QString code = line.parser.value(line.languageOption);
    // An empty code is not an unknown language: an ordinary run then shows the chooser, which
    // needs windows.
    if (!code.isEmpty() && !resolveInterfaceLanguage(code, &language))
        return false;
    return !line.smokeWithoutDatabase();
}

int runDevelopmentLauncher(const QStringList &arguments, AskUser *ask, QIODevice *standardOutput)
{
    // Nobody answers a smoke test: its boxes go to standard error instead of waiting.
    TerminalAskUser terminal;

    LauncherCommandLine line;
    QCommandLineParser &parser = line.parser;
    const QCommandLineOption &listOption = line.listOption;
    const QCommandLineOption &databaseOption = line.databaseOption;
    const QCommandLineOption &languageOption = line.languageOption;
    const QCommandLineOption &demoOption = line.demoOption;
    const QCommandLineOption &smokeOption = line.smokeOption;
    parser.process(arguments);

    // Answered before any screen or dialog code is touched, because this path also runs under a
    // bare QCoreApplication.
    if (parser.isSet(listOption)) {
        writeLanguageList(standardOutput);
        return LabExit::ok;
    }

    // Every window of the run (the chooser, the workspace and what it opens) stays within the
    // screen's free area, as in the main program.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        ScreenFit::watchApplication();

    const bool smoke = parser.isSet(smokeOption);
    // A caller's own AskUser is kept even in a smoke test; the terminal steps in just when none
    // was given. It is declared at the top of the function, so this reference stays valid through
    // the workspace call.
    AskUser &asker = (smoke && !ask) ? terminal : MessageBoxAskUser::orDefault(ask);
    QString code = parser.value(languageOption);
    if (code.isEmpty() && !smoke) {
        QString chosen;
        if (!asker.askChoiceOver(nullptr, QStringLiteral("Kestrilon — Interface language"),
                                 QStringLiteral("Choose the interface language"), chooserItems(), 0, chosen))
            return LabExit::ok;
        // The chooser returns text, and its position is what links it to a language: picking the
        // item at index 2 takes languages.at(2). Reordering or extending one list without the
        // other would select the wrong language, and the range check covers just an unknown text
        // or a shorter table.
        const int position = chooserItems().indexOf(chosen);
        const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
        if (position < 0 || position >= languages.size())
            return LabExit::invalidUiLanguage;
        code = languages.at(position).code;
    }

    InterfaceLanguage language;
    // Codes from the option and from the chooser meet here. A smoke test without a language option
    // arrives with an empty code, since it skips the chooser.
    if (!resolveInterfaceLanguage(code, &language))
        return LabExit::invalidUiLanguage;

    // From here on the code filled in by the lookup is used, not the text as it was typed.
    setRunInterfaceLanguage(language.code);
    // Removes itself from the application when it goes out of scope.
    std::unique_ptr<ApplicationUiTranslator> translator;
    // The texts in the source are already English, so English runs without a translator.
    if (language.code != QLatin1String("en")) {
        translator = std::make_unique<ApplicationUiTranslator>(language.code);
        QCoreApplication::installTranslator(translator.get());
    }

    QString path = parser.value(databaseOption);
    if (path.isEmpty()) {
        if (smoke) {
            std::fputs("kestrilon-next-lab: --smoke-test needs --database PATH (a smoke test asks for nothing, "
                       "so it cannot ask for the database)\n",
                       stderr);
            std::fflush(stderr);
            return LabExit::workspaceFailed;
        }
        const QString caption = QCoreApplication::translate(
            "KestrilonInterface", "New development database — do not select an existing kestrilon database");
        // A cancelled dialog ends the run with 0, not as a failure, before the demo or the
        // workspace is reached.
        if (!asker.chooseSaveFileOver(nullptr, caption, QString(), QStringLiteral("Kestrilon Next (*.ksnext)"), path)
            || path.isEmpty())
            return LabExit::ok;
    }

    // A refused demo returns here, so this run does not go on to open a database that may be
    // partly filled.
    if (parser.isSet(demoOption)) {
        try {
            createSyntheticDemo(path);
        } catch (const std::exception &failure) {
            // No box: the refusal goes to the terminal that started the demo.
            std::fprintf(stderr, "kestrilon-next-lab: %s\n", failure.what());
            std::fflush(stderr);
            return LabExit::demoFailed;
        }
    }

    // The workspace's result is passed on unchanged. A smoke run hands over 500 as its delay, an
    // ordinary run -1. The asker may be the local terminal object, so its address is valid just
    // for the length of this call.
    return runDevelopmentWorkspace(path, smoke ? smokeCloseDelayMs : -1, &asker);
}

}

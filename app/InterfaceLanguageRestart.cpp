/*
 * Starts the program again in another interface language. The pending code is turned into an
 * argument list, then into a full command, which is launched as a detached process. The code is
 * saved only after the launch succeeded, and the exit code tells the caller which of the two steps
 * failed.
 */
#include "app/InterfaceLanguageRestart.h"

#include "app/ApplicationDataFolder.h"
#include "app/InterfaceLanguagePreference.h"
#include "app/ProgramOptions.h"
#include "evidence/InterfaceLanguage.h"
#include "platform/DataLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

QStringList restartArguments(const QStringList& arguments, const QString& code)
{
    InterfaceLanguage language;
    // An empty list serves as the refusal: a successful result holds at least the option and its
    // code.
    if (code.isEmpty() || !resolveInterfaceLanguage(code, &language))
        return {};
    const QString uiLanguage = QStringLiteral("--ui-language");
    QStringList result;
    // Counting starts at 1 because the first argument is the program path.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // The value is skipped together with its option. With the code "es", {"app",
        // "--ui-language", "fr", "a.txt"} becomes {"a.txt", "--ui-language", "es"}. An option
        // without a value at the end simply ends the loop.
        if (argument == uiLanguage) {
            ++i;
            continue;
        }
        if (argument.startsWith(QLatin1String("--ui-language="))
            || argument == QLatin1String("--choose-interface-language"))
            continue;
        result.append(argument);
    }
    result << uiLanguage << language.code;
    return result;
}

RestartCommand restartCommand(const QStringList& arguments)
{
    RestartCommand command;
    command.program = QCoreApplication::applicationFilePath();
    command.arguments = arguments;
    const QString current = QDir::currentPath();
    // The current folder can have been removed while the program ran, so it is checked before use.
    command.workingFolder = !current.isEmpty() && QFileInfo(current).isDir()
                                ? current
                                : QCoreApplication::applicationDirPath();
    command.environment = QProcessEnvironment::systemEnvironment();
    // The folder this run pinned, not the variable's text: a relative or linked name could
    // lead the new process elsewhere.
    QString dataFolder = applicationDataFolder();
    // The size test keeps the root folder "/" from being reduced to an empty text.
    if (dataFolder.size() > 1 && dataFolder.endsWith(QLatin1Char('/')))
        dataFolder.chop(1);
    command.environment.insert(QStringLiteral("KESTRILON_DATA_DIR"), dataFolder);
    const QString keyVariable = QStringLiteral("KESTRILON_KEY_DIR");
    // An unset or empty variable is left as it is.
    if (!command.environment.value(keyVariable).isEmpty())
        command.environment.insert(keyVariable, DataLocations::userKeyFolder());
    return command;
}

bool startProgramDetached(const RestartCommand& command)
{
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(command.workingFolder);
    process.setProcessEnvironment(command.environment);
    return process.startDetached();
}

int restartForInterfaceLanguageWith(InterfaceLanguageRestart& restart, int exitCode,
                                    const ProcessStarter& start, const RestartNotice& notice)
{
    if (restart.pendingLanguage.isEmpty())
        return exitCode;
    const QString code = restart.pendingLanguage;
    // Cleared before the start, so a second call returns the exit code and does not launch another
    // process.
    restart.pendingLanguage.clear();

    const QStringList arguments = restartArguments(QCoreApplication::arguments(), code);
    bool started = false;
    if (!arguments.isEmpty()) {
        const RestartCommand command = restartCommand(arguments);
        started = start ? start(command) : startProgramDetached(command);
    }
    if (!started) {
        if (notice)
            notice(1);
        return ProgramExit::restartFailed;
    }
    // Saving after the start means that a failed start leaves the earlier preference in place.
    if (!saveInterfaceLanguage(code, restart.settingsPath)) {
        if (notice)
            notice(2);
        return ProgramExit::languageNotSaved;
    }
    return exitCode;
}

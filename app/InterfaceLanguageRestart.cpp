#include "app/InterfaceLanguageRestart.h"

#include "app/InterfaceLanguagePreference.h"
#include "app/ProgramOptions.h"
#include "evidence/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QProcess>

QStringList restartArguments(const QStringList& arguments, const QString& code)
{
    InterfaceLanguage language;
    if (code.isEmpty() || !resolveInterfaceLanguage(code, &language))
        return {};
    const QString uiLanguage = QStringLiteral("--ui-language");
    QStringList result;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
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

bool startProgramDetached(const QStringList& arguments)
{
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments,
                                   QCoreApplication::applicationDirPath());
}

int restartForInterfaceLanguageWith(InterfaceLanguageRestart& restart, int exitCode,
                                    const ProcessStarter& start, const RestartNotice& notice)
{
    if (restart.pendingLanguage.isEmpty())
        return exitCode;
    const QString code = restart.pendingLanguage;
    restart.pendingLanguage.clear();

    const QStringList arguments = restartArguments(QCoreApplication::arguments(), code);
    bool started = false;
    if (!arguments.isEmpty())
        started = start ? start(arguments) : startProgramDetached(arguments);
    if (!started) {
        if (notice)
            notice(1);
        return ProgramExit::restartFailed;
    }
    if (!saveInterfaceLanguage(code, restart.settingsPath)) {
        if (notice)
            notice(2);
        return ProgramExit::languageNotSaved;
    }
    return exitCode;
}

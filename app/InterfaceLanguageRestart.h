#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// The run's record of a requested language change, owned by the program entry and lent to the
// language button's callback and to the restart.
struct InterfaceLanguageRestart
{
    QString pendingLanguage;        // a normalised code; empty while no restart is pending
    QString settingsPath;           // interface-language.ini
    bool requestInProgress = false; // a change request is closing the window
};

// How the program is started again: itself, from the folder it was started from, with the data
// folder of this run named by its absolute real path, so that a relative KESTRILON_DATA_DIR (or
// KESTRILON_KEY_DIR) and relative paths among the arguments mean what they meant in this run.
struct RestartCommand
{
    QString program;
    QStringList arguments;
    QString workingFolder;
    QProcessEnvironment environment;
};

// Starts the program again as the command says; answers whether it started.
using ProcessStarter = std::function<bool(const RestartCommand& command)>;

// How the restart tells the user that message 1 (restart failed, shown as critical) or
// message 2 (choice not saved, shown as a warning) of interfaceLanguageMessage applies.
using RestartNotice = std::function<void(int message)>;

// The arguments of the restarted program: `arguments` without the program path, without every
// "--ui-language" and the argument after it, "--ui-language=..." and
// "--choose-interface-language", then "--ui-language" and the resolved code. Empty when the code
// is empty or does not resolve.
QStringList restartArguments(const QStringList& arguments, const QString& code);

// The command that restarts this program with `arguments`: the program's own executable, the
// current folder (the program's folder when there is none), and this process's environment with
// KESTRILON_DATA_DIR set to the run's data folder and a set KESTRILON_KEY_DIR made absolute.
RestartCommand restartCommand(const QStringList& arguments);

// Starts the command's program detached.
bool startProgramDetached(const RestartCommand& command);

// Without a pending language answers `exitCode`. Otherwise takes the pending code, starts the
// program with restartCommand(restartArguments(QCoreApplication::arguments(), code)) through
// `start` (startProgramDetached when empty) and then saves the code to settingsPath. A failed start
// notices message 1 and answers 9, a failed save message 2 and 10; else `exitCode`.
int restartForInterfaceLanguageWith(InterfaceLanguageRestart& restart, int exitCode,
                                    const ProcessStarter& start, const RestartNotice& notice);

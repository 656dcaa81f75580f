#pragma once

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

// Starts the program again with the given arguments; answers whether it started.
using ProcessStarter = std::function<bool(const QStringList& arguments)>;

// How the restart tells the user that message 1 (restart failed, shown as critical) or
// message 2 (choice not saved, shown as a warning) of interfaceLanguageMessage applies.
using RestartNotice = std::function<void(int message)>;

// The arguments of the restarted program: `arguments` without the program path, without every
// "--ui-language" and the argument after it, "--ui-language=..." and
// "--choose-interface-language", then "--ui-language" and the resolved code. Empty when the code
// is empty or does not resolve.
QStringList restartArguments(const QStringList& arguments, const QString& code);

// The program itself, detached, with its folder as working folder.
bool startProgramDetached(const QStringList& arguments);

// Without a pending language answers `exitCode`. Otherwise takes the pending code, starts the
// program with restartArguments(QCoreApplication::arguments(), code) through `start` (the
// detached program itself when empty) and then saves the code to settingsPath. A failed start
// notices message 1 and answers 9, a failed save message 2 and 10; else `exitCode`.
int restartForInterfaceLanguageWith(InterfaceLanguageRestart& restart, int exitCode,
                                    const ProcessStarter& start, const RestartNotice& notice);

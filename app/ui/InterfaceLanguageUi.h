#pragma once

#include "app/InterfaceLanguageRestart.h"

#include <QString>

#include <functional>

class QActionGroup;
class QDialog;
class QToolButton;
class QWidget;

// The modal language chooser "interfaceLanguageChooser", laid out in the current interface
// language's direction, with the combo box "interfaceLanguageChoice" (always left to right)
// preselecting `preselect` exactly, else English. Not yet run. It stops being modal as it closes
// (see the .cpp); Qt keeps it in its list of modal windows until it is deleted, so delete it once
// it has run, as chooseInterfaceLanguage does.
QDialog* createInterfaceLanguageChooser(const QString& preselect, QWidget* parent);

// Runs the chooser; the chosen code, or an empty text when it was cancelled in any way.
QString chooseInterfaceLanguage(const QString& preselect, QWidget* parent);

// The tool button "interfaceLanguageButton" ("Language / <native name>") with a menu of the six
// languages; picking one calls `onChosen` with its code. Owned by `parent`. Any window adds it
// to its tool bar, with a callback that calls requestInterfaceLanguageChange for that window.
QToolButton* createInterfaceLanguageButton(QWidget* parent, std::function<void(const QString&)> onChosen);

// Checks the action of the current interface language and unchecks the others.
void refreshInterfaceLanguageMenu(QActionGroup* group);

// Asks `window` to close for a restart in `code`; true when it closed and the restart is now
// pending. Does nothing while a request runs or a restart is pending, and for an empty, unknown
// or current language.
bool requestInterfaceLanguageChange(InterfaceLanguageRestart& restart, QWidget* window, const QString& code);

// restartForInterfaceLanguageWith with the failure messages as message boxes without parent,
// titled "Error" in the current language: message 1 critical, message 2 a warning.
int restartForInterfaceLanguage(InterfaceLanguageRestart& restart, int exitCode,
                                const ProcessStarter& start = ProcessStarter());

// The warning box titled "Error" with message `message` of interfaceLanguageMessage and OK.
void showInterfaceLanguageNotice(int message);

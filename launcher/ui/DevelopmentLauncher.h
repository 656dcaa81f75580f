#pragma once

#include <QStringList>

class AskUser;
class QIODevice;

namespace KestrilonNext {

// Exit codes of kestrilon-next-lab beside the workspace loop's own result.
namespace LabExit {
constexpr int ok = 0;
constexpr int workspaceFailed = 2; // also "--smoke-test" without "--database"
constexpr int demoFailed = 3;
constexpr int invalidUiLanguage = 4;
}

// The development launcher's whole start-up after the QApplication exists: command line,
// interface language, database path, the optional synthetic demonstration, then the
// development workspace until it closes. `arguments` is the process's argument list, program
// first; the help option and a malformed command line print and end the process as
// QCommandLineParser does. The chooser, the file dialog and the workspace's boxes go through
// `ask` (the real dialogs when null); the language list goes to `standardOutput` (the process's
// standard output when null).
int runDevelopmentLauncher(const QStringList &arguments, AskUser *ask = nullptr, QIODevice *standardOutput = nullptr);

// Whether runDevelopmentLauncher may show a window for `arguments` (program first). Help, the
// language list, an unknown language and a smoke test without a database only print and end:
// they run with a core application, so that they answer where no display is available. A
// command line the parser refuses needs windows only when a display is named
// (DisplayPresence): the GUI application then takes Qt's own options such as "-platform" first,
// as it always did.
bool developmentLauncherNeedsWindows(const QStringList &arguments, bool displayNamed);

}

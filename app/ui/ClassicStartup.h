#pragma once

#include "acquisition/DeviceDiscovery.h"
#include "acquisition/DeviceEngine.h"
#include "app/InterfaceLanguageRestart.h"
#include "classic/window/ClassicWindowInputs.h"

#include <QString>
#include <QStringList>

#include <functional>

class AskUser;
class DialogRunner;
class LogoDialog;
class QWidget;
namespace KestrilonNext {
class ApplicationUiTranslator;
}

// What the classic road is given besides main's inputs: the examination window's factory, how it
// asks the user and runs its dialogs, and its waits. The program passes MessageBoxAskUser, the
// exec runner and the real waits; tests pass their own so that the road runs fast and headless.
struct ClassicStartupSeams {
    // Builds the examination window (road step 20). Empty: the road cannot open the window; it
    // says so on standard error and in the main log, takes the engines down and answers -1.
    ClassicWindowFactory windowFactory;
    AskUser* ask = nullptr;         // MessageBoxAskUser when null
    DialogRunner* dialogs = nullptr; // QDialog::exec and QWidget::show when null

    // The pause after the migrations: passes of processing events and sleeping.
    int pausePasses = 8;
    int pauseSleepMs = 250;
    // Discovery's waits, the connecting notice's passes among them.
    DeviceDiscovery::Timing discoveryTiming;
    DeviceEngine::Timing engineTiming;
    // Lists the serial ports; the system's ports (and KESTRILON_SERIAL_PORTS) when empty.
    DeviceDiscovery::PortLister portLister;
    // Replaces the discovery's search (not the choice) when given.
    std::function<DeviceSelectionData(DiscoveryProgress*)> collectSelection;

    // Runs the event loop; QApplication::exec when empty.
    std::function<int()> eventLoop;
    // Starts the restarted program after a language change; the program itself when empty.
    ProcessStarter restartStarter;
    // Told each step of the teardown by name, in order ("destroy window", "stop device engine",
    // ...), and the window's start ("window built", "event loop").
    std::function<void(const QString& step)> trace;
};

// The classic road: brings the examination workstation up, runs it and takes it down; answers
// the exit code: -1 when the settings file is missing, the migrations fail or the window cannot
// be built, else what restartForInterfaceLanguage answers for the event loop's code.
// Exceptions escaping the device discovery or the device choice are logged and raised again.
int runClassicStartup(const QStringList& arguments, const QString& languageCode, LogoDialog* splash,
                      InterfaceLanguageRestart& restart, KestrilonNext::ApplicationUiTranslator& translator,
                      const ClassicStartupSeams& seams);

// Road step 21: the first action of the window whose text is the translation of "Incidents"
// becomes the office action ("nativeOfficeAction"); answers whether one matched.
bool adoptOfficeAction(QWidget* window);

// The line written to standard error when the road is given no window factory.
extern const char* const classicWindowMissingMessage;

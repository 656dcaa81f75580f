#include "app/ProgramOptions.h"
#include "app/ui/ProgramEntry.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/NativeAudioFileWork.h"
#include "platform/DisplayPresence.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Work left pending is cancelled and publishes nothing; it only needs the moment to notice.
constexpr int pendingWorkGraceMs = 5000;

QStringList commandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// A GUI application aborts where no display can be reached: what only prints is decided first.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char* argv[])
{
    const QStringList arguments = commandLine(argc, argv);
    switch (ProgramOptions::parse(arguments).application()) {
    case ProgramOptions::Application::Core:
        return std::make_unique<QCoreApplication>(argc, argv);
    case ProgramOptions::Application::HiddenWidgets:
        if (!DisplayPresence::named(arguments))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        break;
    case ProgramOptions::Application::Windows:
        break;
    }
    return std::make_unique<QApplication>(argc, argv);
}

}

int main(int argc, char* argv[])
{
    // Before anything is created: databases, logs and folders of examination data are the user's alone.
    ::umask(077);
    int code = -1;
    {
        const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
        QFile standardOutput;
        standardOutput.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
        try {
            code = runProgramEntry(QCoreApplication::arguments(), standardOutput, &createClassicMainWindow);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Kestrilon: unexpected failure: %s\n", error.what());
        } catch (...) {
            std::fputs("Kestrilon: unexpected failure\n", stderr);
        }
        standardOutput.close();
        std::fflush(stdout);
        if (!NativeAudioFileWork::waitForWorkers(pendingWorkGraceMs)) {
            // A worker still running must not see the process take itself apart under it.
            std::fputs("Kestrilon: background work still running at exit; ending without clean-up\n", stderr);
            std::fflush(stderr);
            std::_Exit(code);
        }
    }
    return code;
}

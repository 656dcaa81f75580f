#include "evidence/NativeAudioFileWork.h"
#include "launcher/ui/DevelopmentLauncher.h"
#include "platform/DisplayPresence.h"

#include <QApplication>
#include <QCoreApplication>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Work left pending is cancelled and publishes nothing; it only needs the moment to notice.
constexpr int pendingWorkGraceMs = 5000;

QStringList commandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

}

int main(int argc, char *argv[])
{
    // Before anything is created: databases, logs and folders of examination data are the user's alone.
    ::umask(077);
    int code = KestrilonNext::LabExit::workspaceFailed;
    {
        // What only prints needs no display: the GUI application would abort without one.
        std::unique_ptr<QCoreApplication> app;
        const QStringList arguments = commandLine(argc, argv);
        if (KestrilonNext::developmentLauncherNeedsWindows(arguments, DisplayPresence::named(arguments)))
            app = std::make_unique<QApplication>(argc, argv);
        else
            app = std::make_unique<QCoreApplication>(argc, argv);
        try {
            code = KestrilonNext::runDevelopmentLauncher(QCoreApplication::arguments());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "kestrilon-next-lab: unexpected failure: %s\n", error.what());
        } catch (...) {
            std::fputs("kestrilon-next-lab: unexpected failure\n", stderr);
        }
        std::fflush(stdout);
        if (!NativeAudioFileWork::waitForWorkers(pendingWorkGraceMs)) {
            // A worker still running must not see the process take itself apart under it.
            std::fputs("kestrilon-next-lab: background work still running at exit; ending without clean-up\n", stderr);
            std::fflush(stderr);
            std::_Exit(code);
        }
    }
    return code;
}

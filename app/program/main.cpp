#include "app/ui/ProgramEntry.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/NativeAudioFileWork.h"

#include <QApplication>
#include <QFile>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Work left pending is cancelled and publishes nothing; it only needs the moment to notice.
constexpr int pendingWorkGraceMs = 5000;

}

int main(int argc, char* argv[])
{
    // Before anything is created: databases, logs and folders of examination data are the user's alone.
    ::umask(077);
    int code = -1;
    {
        QApplication app(argc, argv);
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

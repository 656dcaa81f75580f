#include "app/ui/ClassicStartup.h"

#include "app/ProgramOptions.h"

#include <cstdio>

const char* const classicRoadNotBuiltMessage =
    "Kestrilon: the examination window is not built yet; the classic start-up ends here.\n";

int runClassicStartup(const QStringList&, const QString&, LogoDialog*, InterfaceLanguageRestart&,
                      KestrilonNext::ApplicationUiTranslator&)
{
    std::fputs(classicRoadNotBuiltMessage, stderr);
    std::fflush(stderr);
    return ProgramExit::classicFailed;
}

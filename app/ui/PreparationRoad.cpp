#include "app/ui/PreparationRoad.h"

#include "app/ProgramOptions.h"

#include <cstdio>

const char* const preparationRoadNotBuiltMessage =
    "Kestrilon: the preparation dialog is not built yet; no database was created.\n";

int runPreparationRoad(const ProgramOptions&, InterfaceLanguageRestart&)
{
    std::fputs(preparationRoadNotBuiltMessage, stderr);
    std::fflush(stderr);
    return ProgramExit::preparationFailed;
}

/*
 * Registers the built-in splash picture on the first call; later calls, from whatever thread, do
 * nothing.
 */
#include "app/ui/SplashResource.h"

#include <QtGlobal>

#include <mutex>

void initSplashResource()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(splash); });
}

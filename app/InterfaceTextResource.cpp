/*
 * Registers the embedded interface_text resource exactly once, with concurrent callers waiting
 * until that is done.
 */
#include "app/InterfaceTextResource.h"

#include <QtGlobal>

#include <mutex>

void initInterfaceTextResource()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(interface_text); });
}

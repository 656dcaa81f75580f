/*
 * Both functions give fixed answers and keep no state, so call order is irrelevant.
 */
#include "platform/RealSenseSdk.h"

namespace RealSenseSdk {

bool available()
{
    return false;
}

std::unique_ptr<Session> createSession(QString* error)
{
    if (error)
        *error = QStringLiteral("The 3D camera SDK is not available on this platform.");
    return nullptr;
}

}

/*
 * Builds the JSON command that starts a recording, after checking the session id and any clock
 * context.
 */
#include "camera/CameraRecordStart.h"

#include "camera/ClockContracts.h"

#include <stdexcept>

QJsonObject buildRecordStartCommand(int sessionId, const QJsonObject& cameraClockContext)
{
    // The check comes first, so a refused context never reaches a command; an empty one is
    // accepted without validation.
    if (sessionId < 1 || (!cameraClockContext.isEmpty() && !isValidCameraHostClock(cameraClockContext, sessionId)))
        throw std::runtime_error("Invalid camera host-clock command context");
    QJsonObject command{{QStringLiteral("action"), QStringLiteral("record_start")},
                        {QStringLiteral("session_id"), sessionId}};
    if (!cameraClockContext.isEmpty())
        command.insert(QStringLiteral("camera_clock_context"), cameraClockContext);
    return command;
}

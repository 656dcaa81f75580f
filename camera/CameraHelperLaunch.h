#pragma once

#include "camera/CameraSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

// How the camera helper is started and spoken to.
namespace CameraHelperLaunch {

// The interpreter's arguments: "-u", the script, the port, camera index, rate, record root and
// analysis port, then the optional switches of the settings.
QStringList arguments(const CameraSettings& settings, quint16 port, const QString& recordRoot);

// A command for the helper's standard input: compact JSON (members in name order) and a line feed.
QByteArray commandLine(const QJsonObject& command);

// A fresh random identifier of a helper run: a UUID without braces.
QString newInstanceId();

// A fresh secret for one helper run: 64 lower-case hexadecimal characters from the system's
// cryptographic random source. It reaches the helper only through its environment.
QString newInstanceToken();

// Reserves a free port on 127.0.0.1 by listening on port 0 and closing again; 0 when the
// loopback address cannot be listened on.
quint16 reserveLoopbackPort();

// Tests make the reservation fail or pick a port; nullptr restores the real one.
using PortReserver = quint16 (*)();
void setPortReserverForTesting(PortReserver reserver);

}

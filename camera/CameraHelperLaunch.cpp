/*
 * Supplies what is needed to start a helper process and talk to it: arguments, command lines, a
 * run identifier, a secret and a loopback port. The functions are independent of each other, and
 * the only state kept between calls is the port reserver that tests can swap in.
 */
#include "camera/CameraHelperLaunch.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUuid>

namespace {

CameraHelperLaunch::PortReserver testReserver = nullptr;

}

namespace CameraHelperLaunch {

QStringList arguments(const CameraSettings& s, quint16 port, const QString& recordRoot)
{
    QStringList args = {
        QStringLiteral("-u"), s.helperScript,
        QStringLiteral("--port"), QString::number(port),
        QStringLiteral("--camera-index"), QString::number(s.cameraIndex),
        QStringLiteral("--fps-limit"), QString::number(s.fpsLimit),
        QStringLiteral("--record-root"), recordRoot,
        QStringLiteral("--analysis-port"), QString::number(s.analysisPort),
    };
    if (s.singleFace)
        args << QStringLiteral("--single-face");
    if (s.debugOverlay)
        args << QStringLiteral("--debug-overlay");
    if (s.dashboard)
        args << QStringLiteral("--dashboard");
    if (s.enableTarnovelle)
        args << QStringLiteral("--enable-tarnovelle") << QStringLiteral("--tarnovelle-url")
             << QStringLiteral("ws://127.0.0.1:%1/ws").arg(s.localPort);
    return args;
}

QByteArray commandLine(const QJsonObject& command)
{
    // Compact output breaks no lines and escapes line feeds inside strings, so the appended one is
    // the only one and marks the end of the command.
    return QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
}

QString newInstanceId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString newInstanceToken()
{
    // Eight 32-bit words are 32 bytes, and two digits per byte give the 64 characters.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

quint16 reserveLoopbackPort()
{
    if (testReserver)
        return testReserver();
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    // Must be read before close(), after which the server reports port 0.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

void setPortReserverForTesting(PortReserver reserver)
{
    testReserver = reserver;
}

}

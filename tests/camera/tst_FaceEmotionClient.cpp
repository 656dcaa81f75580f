/*
 * Runs the face emotion client against a real WebSocket server on loopback. Signal spies record
 * frames, connection changes and log lines while the server accepts links, sends payloads and
 * closes a link. One test follows a whole session: connect, deliver, skip bad payloads, reconnect
 * after a drop, and stay away after stop(). The other points the client at a port with no listener
 * and expects an error in the log and no frames.
 */
#include "camera/FaceEmotionClient.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// Has the time stamp, quality and raw_face that a deliverable payload needs; its tracking quality
// arrives as 0.5 * 65535 = 32767.5.
const QString goodPayload = QStringLiteral("{\"timestamp_ms\":1700000000000,\"quality\":{},\"raw_face\":{\"face_detected\":true,\"tracking_quality\":0.5}}");

}

// A fake analysis endpoint on loopback plays the server's part.
class tst_FaceEmotionClient : public QObject
{
    Q_OBJECT
private slots:
    void followsAnEndpointAndReconnects()
    {
        QWebSocketServer server(QStringLiteral("fake analysis"), QWebSocketServer::NonSecureMode);
        // Port 0 lets the system choose a free port, so parallel runs do not collide.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket*> peers;
        // The accepted links belong to the test; the server parents them so they go with it.
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            QWebSocket *peer = server.nextPendingConnection();
            peer->setParent(&server);
            peers << peer;
        });

        FaceEmotionClient client(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort()));
        QSignalSpy frames(&client, &FaceEmotionClient::faceFrameReady);
        QSignalSpy state(&client, &FaceEmotionClient::connectionStateChanged);
        QSignalSpy log(&client, &FaceEmotionClient::logMessage);
        client.start();
        QTRY_COMPARE_WITH_TIMEOUT(peers.size(), 1, 10000);
        QTRY_COMPARE(state.count(), 1);
        QCOMPARE(state.first().first().toBool(), true);

        peers.first()->sendTextMessage(goodPayload);
        peers.first()->sendTextMessage(goodPayload);
        // These lack raw_face and timestamp_ms, so all 50 are refused, but only counts 1, 25 and
        // 50 are logged.
        for (int i = 0; i < 50; ++i)
            peers.first()->sendTextMessage(QStringLiteral("{\"quality\":{}}"));
        QTRY_COMPARE(frames.count(), 2);
        const FaceEmotionFrame first = frames.first().first().value<FaceEmotionFrame>();
        QVERIFY(first.facePresent);
        QCOMPARE(first.trackingQuality, 32767.5);
        QCOMPARE(first.frameIndex, 0);
        QCOMPARE(frames.last().first().value<FaceEmotionFrame>().frameIndex, 1);
        // Connecting, connected and first payload, plus three skip lines, make six.
        QTRY_VERIFY(log.count() >= 6);
        QStringList messages;
        for (const QList<QVariant>& m : log)
            messages << m.first().toString();
        QCOMPARE(messages.mid(0, 6),
                 (QStringList{QStringLiteral("Connecting to camera websocket: ws://127.0.0.1:%1/").arg(server.serverPort()),
                              QStringLiteral("Connected to camera websocket."), QStringLiteral("First camera payload received."),
                              QStringLiteral("Skipped invalid camera payloads: 1"),
                              QStringLiteral("Skipped invalid camera payloads: 25"),
                              QStringLiteral("Skipped invalid camera payloads: 50")}));

        // The server drops the link: the client comes back about 1.5 s later.
        QElapsedTimer timer;
        timer.start();
        peers.first()->close();
        QTRY_COMPARE_WITH_TIMEOUT(peers.size(), 2, 10000);
        // Slightly under 1.5 s, to leave room for a timer that fires a little early.
        QVERIFY2(timer.elapsed() >= 1400, qPrintable(QString::number(timer.elapsed())));
        QTRY_VERIFY(state.count() >= 3);
        QCOMPARE(state.at(1).first().toBool(), false);
        QCOMPARE(state.at(2).first().toBool(), true);

        client.stop();
        QTRY_VERIFY(state.last().first().toBool() == false);
        // Longer than the 1.5 s reconnect delay, so a retry left pending by stop() would show as a
        // third peer.
        QTest::qWait(2000);
        QCOMPARE(peers.size(), 2);
    }

    void noEndpointOnlyLogs()
    {
        QWebSocketServer probe(QStringLiteral("probe"), QWebSocketServer::NonSecureMode);
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        // Closing the probe leaves a port number that was free a moment ago and now has no
        // listener.
        probe.close();
        FaceEmotionClient client(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
        QSignalSpy log(&client, &FaceEmotionClient::logMessage);
        QSignalSpy frames(&client, &FaceEmotionClient::faceFrameReady);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 2, 10000);
        bool sawError = false;
        // The error text after the prefix depends on the platform, so only the prefix is matched.
        for (const QList<QVariant>& m : log)
            sawError = sawError || m.first().toString().startsWith(QStringLiteral("Camera websocket error: "));
        QVERIFY(sawError);
        QCOMPARE(frames.count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_FaceEmotionClient)
#include "tst_FaceEmotionClient.moc"

#pragma once

#include "camera/FaceEmotionFrame.h"

#include <QObject>
#include <QString>

class QTimer;
class QWebSocket;

// Follows one analysis endpoint on the client's thread: connects, reconnects 1.5 s after a
// disconnection while running, and turns every text message into a FaceEmotionFrame.
class FaceEmotionClientWorker : public QObject
{
    Q_OBJECT
public:
    explicit FaceEmotionClientWorker(const QString& url, QObject* parent = nullptr);
    ~FaceEmotionClientWorker() override;

    // Parses one payload; advances this worker's frame counter when it assigns an index.
    FaceEmotionFrame parsePayload(const QString& message, bool* ok);

    // The parse with an explicit frame counter, for callers without a worker.
    static FaceEmotionFrame parsePayload(const QString& message, int* counter, bool* ok);

    // Payload normalisations to the graph scale, exposed for tests.
    static double unit(double x);
    static double magnitude(double x);
    static double angle(double x, double range);
    static double jitter(double x);

signals:
    void faceFrameReady(FaceEmotionFrame frame);
    void connectionStateChanged(bool connected);
    void logMessage(QString message);

public slots:
    void start();
    void stop();

private slots:
    void connectSocket();
    void onConnected();
    void onDisconnected();
    void onTextMessageReceived(const QString& message);
    void onErrorOccurred();

private:
    QString m_url;
    QWebSocket* m_socket = nullptr;
    QTimer* m_reconnectTimer = nullptr;
    bool m_running = false;
    int m_payloadCounter = 0;
    int m_invalidPayloads = 0;
    bool m_firstPayloadSeen = false;
};

// The payload parse with a fresh frame counter (0) on every call.
FaceEmotionFrame parseHelperPayload(const QString& message, bool* ok);

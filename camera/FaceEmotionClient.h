#pragma once

#include "camera/FaceEmotionFrame.h"

#include <QObject>
#include <QString>

class FaceEmotionClientWorker;
class QThread;

// A self-contained client of a camera analysis endpoint. Its worker and socket live on a thread
// of its own from construction to destruction; frames arrive by queued signal.
class FaceEmotionClient : public QObject
{
    Q_OBJECT
public:
    explicit FaceEmotionClient(const QString& url, QObject* parent = nullptr);
    ~FaceEmotionClient() override;

    void start();
    void stop();

signals:
    void faceFrameReady(FaceEmotionFrame frame);
    void connectionStateChanged(bool connected);
    void logMessage(QString message);

private:
    QThread* m_thread = nullptr;
    FaceEmotionClientWorker* m_worker = nullptr;
};

/*
 * Runs a FaceEmotionClientWorker on a separate thread: start and stop are posted to it as queued
 * calls and return at once, while its signals are passed on through the client's own signals of
 * the same names.
 */
#include "camera/FaceEmotionClient.h"

#include "camera/FaceEmotionClientWorker.h"

#include <QThread>

FaceEmotionClient::FaceEmotionClient(const QString& url, QObject* parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_worker(new FaceEmotionClientWorker(url))
{
    // Queued delivery copies the frame across threads, which needs the type registered before the
    // first emit.
    qRegisterMetaType<FaceEmotionFrame>("FaceEmotionFrame");
    m_worker->moveToThread(m_thread);
    // The worker has no parent, so this connection is what frees it, together with its socket and
    // timer.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &FaceEmotionClientWorker::faceFrameReady, this, &FaceEmotionClient::faceFrameReady);
    connect(m_worker, &FaceEmotionClientWorker::connectionStateChanged, this,
            &FaceEmotionClient::connectionStateChanged);
    connect(m_worker, &FaceEmotionClientWorker::logMessage, this, &FaceEmotionClient::logMessage);
    m_thread->start(QThread::InheritPriority);
}

FaceEmotionClient::~FaceEmotionClient()
{
    QMetaObject::invokeMethod(m_worker, "stop", Qt::QueuedConnection);
    m_thread->quit();
    // Destroying a thread that still runs would end the process; leaking it is the lesser harm.
    if (m_thread->wait(3000))
        delete m_thread;
}

void FaceEmotionClient::start()
{
    QMetaObject::invokeMethod(m_worker, "start", Qt::QueuedConnection);
}

void FaceEmotionClient::stop()
{
    QMetaObject::invokeMethod(m_worker, "stop", Qt::QueuedConnection);
}

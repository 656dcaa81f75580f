#include "app/SessionImportJob.h"

#include "app/ClassicDatabase.h"
#include "app/SessionExportFile.h"
#include "app/SqliteSingleAttempt.h"

#include <QMetaObject>
#include <QObject>

#include <thread>

struct SessionImportJob::Shared {
    std::function<void(const Result&)> done; // the owner's thread
    std::unique_ptr<QObject> receiver;       // deliveries to the owner's thread; gone with the job
    bool delivering = false;                 // the owner's thread
    std::thread thread;
};

SessionImportJob::SessionImportJob(const QString& databasePath, const QString& sessionsFolder,
                                   const QString& filePath, std::function<void(const Result&)> done)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->done = std::move(done);
    m_shared->receiver = std::make_unique<QObject>();
    QObject* receiver = m_shared->receiver.get();
    std::weak_ptr<Shared> owner = m_shared;
    m_shared->thread = std::thread([databasePath, sessionsFolder, filePath, receiver, owner] {
        Result result;
        // No exception leaves the thread: an import that threw stored nothing it could not undo.
        try {
            SqliteSingleAttempt once;
            ClassicDatabase database(databasePath);
            if (!database.isOpen()) {
                result.error = QStringLiteral("transaction_failed");
            } else {
                result.imported = SessionExportFile::importSession(database, sessionsFolder, filePath, &result.error,
                                                                   &result.sessionId);
                result.busyWasThisProgram = !result.imported && result.error == QLatin1String("database_busy")
                    && SqliteConnection::lastBusyOnThisThreadWasThisProgram();
            }
        } catch (...) {
            result = Result();
            result.error = QStringLiteral("commit_failed");
        }
        // The receiver lives until the owner has joined this thread.
        QMetaObject::invokeMethod(
            receiver,
            [owner, result] {
                const std::shared_ptr<Shared> shared = owner.lock();
                if (!shared)
                    return;
                // A copy: the callback may destroy the job, and with it the one it was given.
                const std::function<void(const Result&)> done = shared->done;
                shared->delivering = true;
                if (done)
                    done(result);
                shared->delivering = false;
            },
            Qt::QueuedConnection);
    });
}

SessionImportJob::~SessionImportJob()
{
    if (m_shared->thread.joinable())
        m_shared->thread.join();
    m_shared->done = nullptr;
    if (m_shared->delivering) {
        // Destroyed by its own callback: the delivery under way still runs on the receiver.
        m_shared->receiver.release()->deleteLater();
        return;
    }
    m_shared->receiver.reset();
}

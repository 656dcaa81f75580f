#pragma once

#include <QString>

#include <functional>
#include <memory>

// DB Import off the window's thread: SessionExportFile::importSession on a thread of its own with a
// connection of its own, each statement tried once, so that a file of any length never holds the
// window and another program's lock is said at once (a lock of this program's own writers is
// waited for, bounded, as on the window's thread). Made and used on one thread; `done` is called
// there once with the outcome, unless the job is destroyed first; it may destroy the job. The
// destructor waits for the import under way, which commits whole or not at all (a chart it leaves
// under its pending name is taken up at the next start), and then calls nothing.
class SessionImportJob
{
public:
    struct Result {
        bool imported = false;
        int sessionId = -1;
        QString error; // importSession's code
        // With "database_busy": the lock was this program's own (one of its writers held it past the wait).
        bool busyWasThisProgram = false;
    };

    SessionImportJob(const QString& databasePath, const QString& sessionsFolder, const QString& filePath,
                     std::function<void(const Result&)> done);
    ~SessionImportJob();
    SessionImportJob(const SessionImportJob&) = delete;
    SessionImportJob& operator=(const SessionImportJob&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

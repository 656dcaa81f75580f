#pragma once

#include "workflow/repositories/AuditLogRepository.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class SqliteConnection;
struct sqlite3;

// Audit rows the workflow could not write when they happened (a sign-in or sign-out row while
// another copy held the database's write lock): each is kept, whole and synced, in a file of its
// own in a folder beside the database, and a writer of its own stores them in the order they were
// kept, trying again until each is stored. They outlive the window that made them and the
// program: a start finds what an earlier run left and stores it.
//
// Stored exactly once, whatever is cut where (kill -9, a second copy settling the same folder):
// while it holds the database's write lock, a pass first names the id a row will take in a claim
// file beside the row (synced), then inserts the row under that id with the time it happened, and
// only after the commit removes the row's files. A later pass (of any copy, again under the lock)
// that finds a claim whose id holds the row's very values knows the row is stored.
//
// Only the examiner's own rows are stored: the folder must be this account's with no access for
// others (0700) and each row file this account's, one name, writable by no other (checked on the
// opened descriptors). A folder that is not is moved aside under a visible name beside it (and a
// new one of our own made when a row is kept); a row file that is not goes to the folder's
// quarantine. Neither is ever stored, and both stay to be seen (setAside()).
class PendingAuditRows
{
public:
    // Where a pass stands, for tests that cut it there.
    enum class Step { Claimed, Inserted, Committed };
    using StepHook = std::function<void(Step step, const QString &rowName)>;

    // The folder that keeps the rows of the database at `databasePath` (beside it); empty for a
    // database that is not a file.
    static QString folderFor(const QString &databasePath);

    PendingAuditRows(const QString &databasePath, const QString &folder);
    // Stops the writer; rows not yet stored stay in their files for the next start.
    ~PendingAuditRows();
    PendingAuditRows(const PendingAuditRows &) = delete;
    PendingAuditRows &operator=(const PendingAuditRows &) = delete;

    // Keeps the row (its performed_at is the time it happened, "yyyy-MM-dd HH:mm:ss" UTC) and
    // wakes the writer. False, with the reason, when it could not be kept. A sign-in's row given
    // `stampsLastLogin` also stamps that time as the user's last sign-in when it is stored, in
    // the same transaction.
    [[nodiscard]] bool keep(const AuditLogRecord &row, QString &error, bool stampsLastLogin = false);
    // Rows waiting in the folder: this copy's and those another copy or an earlier run left.
    int waiting() const;
    // One pass on the caller's thread over a connection of its own: every waiting row in order,
    // until one cannot be stored (its reason in `error`). True when none is left.
    [[nodiscard]] bool settle(QString *error = nullptr);
    // Starts the writer (once): a pass now, then again every `retryMs` while rows wait, and at
    // once whenever keep() adds one.
    void startWriter(int retryMs = 1000);
    // The reason the writer's last pass stopped at a row; empty when it stored everything.
    QString lastFailure() const;
    // What was moved aside unstored and still lies there (paths): folders beside this one, and
    // files in its quarantine.
    QStringList setAside() const;

    void setStepHookForTesting(StepHook hook) { m_stepHook = std::move(hook); }

private:
    [[nodiscard]] bool settleWith(SqliteConnection &connection, QString &error);
    // One transaction of a pass; `more` when it ended only because its time was up.
    [[nodiscard]] bool settleSlice(SqliteConnection &connection, QString &error, bool &more);
    // The folder held as a descriptor when it is this account's own and private; one that is not
    // is moved aside (said). -1 when there is none to use.
    int openOwnFolder(bool create);
    void runWriter(int retryMs);
    // Whether the owner is stopping the writer.
    bool stopping() const;
    QStringList rowNames() const;

    QString m_databasePath;
    QString m_folder;
    StepHook m_stepHook;
    // One pass at a time in this copy; other copies are kept apart by the write lock.
    std::mutex m_passLock;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_added = false;
    QString m_lastFailure;
    sqlite3 *m_writerHandle = nullptr;
    std::thread m_writer;
};

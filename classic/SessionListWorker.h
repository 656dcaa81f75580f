#pragma once

#include "classic/SessionList.h"

#include <QString>

#include <functional>
#include <memory>
#include <thread>

class ClassicDatabase;
class QObject;

// Where the session list's searches run. `answer` is called later on the asking thread with what
// the search found, or never (the searches went first, or a newer search replaced this one).
class SessionListSearches
{
public:
    using Answer = std::function<void(SessionList::Found found)>;
    virtual ~SessionListSearches() = default;
    virtual void search(const QString &filter, Answer answer) = 0;
};

// The session list's searches on a thread of their own with a connection of that thread to the
// same file, so that a search over every session (the SQL, its sort and a text per row) never holds
// the asking thread. The newest search wins: one not yet begun is replaced by a newer one, and one
// under way is cut short, its answer never given. Made and used on one thread, which must run an
// event loop for the answers.
class SessionListWorker : public SessionListSearches
{
public:
    // What a search does on the worker's own connection; SessionList::search unless a test says
    // otherwise.
    using Search = std::function<SessionList::Found(ClassicDatabase &database, const QString &filter)>;

    // The file of `database`'s main schema; an empty path (a database in memory) answers every
    // search with a failed read.
    explicit SessionListWorker(ClassicDatabase &database, Search search = Search());
    SessionListWorker(const QString &databasePath, Search search);
    // Does not wait for a search under way: it is cut short and ends on its own thread, which then
    // closes its connection and ends. No answer is given after, also when this is destroyed from
    // inside an answer.
    ~SessionListWorker() override;
    SessionListWorker(const SessionListWorker &) = delete;
    SessionListWorker &operator=(const SessionListWorker &) = delete;

    void search(const QString &filter, Answer answer) override;

    // The main schema's file of a connection; empty for a database in memory or without a handle.
    static QString databaseFile(ClassicDatabase &database);

private:
    struct Shared;
    static void run(QString path, Search search, std::shared_ptr<Shared> shared);

    const QString m_path;
    const Search m_search;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

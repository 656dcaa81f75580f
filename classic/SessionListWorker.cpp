#include "classic/SessionListWorker.h"

#include "app/ClassicDatabase.h"

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>

namespace {

int abandonedSessionSearch(void *flag)
{
    return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

}

struct SessionListWorker::Shared
{
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    bool pending = false;
    QString pendingFilter;
    quint64 pendingTicket = 0;
    // The newest search asked for: only its answer is given.
    quint64 wanted = 0;
    // From taking a search until it has returned.
    bool inSearch = false;
    // Set when no one waits for the search under way: the connection's progress handler then ends
    // its statement.
    std::atomic<bool> abandoned{false};
    // Where answers are posted; null once the worker is going.
    QObject *receiver = nullptr;

    // Touched on the asking thread only.
    quint64 tickets = 0;
    SessionListSearches::Answer answer;
    bool delivering = false;
};

SessionListWorker::SessionListWorker(ClassicDatabase &database, Search search)
    : SessionListWorker(databaseFile(database), std::move(search))
{
}

SessionListWorker::SessionListWorker(const QString &databasePath, Search search)
    : m_path(databasePath),
      m_search(search ? std::move(search) : Search(&SessionList::search)),
      m_shared(std::make_shared<Shared>())
{
    m_shared->receiver = new QObject;
}

SessionListWorker::~SessionListWorker()
{
    QObject *receiver = nullptr;
    bool searching = false;
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->stop = true;
        m_shared->pending = false;
        m_shared->abandoned = true;
        searching = m_shared->inSearch;
        receiver = m_shared->receiver;
        m_shared->receiver = nullptr;
    }
    m_shared->wake.notify_all();
    m_shared->answer = nullptr;
    // A search held up outside its statement (opening the file, a busy retry) is not waited for.
    if (m_thread.joinable()) {
        if (searching)
            m_thread.detach();
        else
            m_thread.join();
    }
    // Posted answers go with the receiver; inside one of them, it goes once that one returns.
    if (m_shared->delivering)
        receiver->deleteLater();
    else
        delete receiver;
}

void SessionListWorker::search(const QString &filter, Answer answer)
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        const quint64 ticket = ++m_shared->tickets;
        m_shared->pending = true;
        m_shared->pendingFilter = filter;
        m_shared->pendingTicket = ticket;
        m_shared->wanted = ticket;
        if (m_shared->inSearch)
            m_shared->abandoned = true;
    }
    m_shared->answer = std::move(answer);
    if (!m_thread.joinable())
        m_thread = std::thread(&SessionListWorker::run, m_path, m_search, m_shared);
    m_shared->wake.notify_one();
}

QString SessionListWorker::databaseFile(ClassicDatabase &database)
{
    if (!database.handle())
        return QString();
    const char *file = sqlite3_db_filename(database.handle(), "main");
    return file ? QString::fromUtf8(file) : QString();
}

// Everything the thread uses is its own or shared: a detached thread outlives the worker.
void SessionListWorker::run(QString path, Search search, std::shared_ptr<Shared> shared)
{
    // Made on this thread and used by it alone.
    std::unique_ptr<ClassicDatabase> database;
    for (;;) {
        QString filter;
        quint64 ticket = 0;
        {
            std::unique_lock<std::mutex> held(shared->lock);
            shared->wake.wait(held, [&shared] { return shared->stop || shared->pending; });
            if (shared->stop)
                break;
            filter = shared->pendingFilter;
            ticket = shared->pendingTicket;
            shared->pending = false;
            shared->inSearch = true;
            shared->abandoned = shared->wanted != ticket;
        }
        auto found = std::make_shared<SessionList::Found>();
        // Nothing thrown leaves the thread: such a search answers as a failed read.
        try {
            if (!database && !path.isEmpty()) {
                database.reset(new ClassicDatabase(path));
                if (database->handle())
                    sqlite3_progress_handler(database->handle(), 1000, abandonedSessionSearch, &shared->abandoned);
                else
                    database.reset();
            }
            if (database)
                *found = search(*database, filter);
        } catch (...) {
            *found = SessionList::Found();
        }
        std::lock_guard<std::mutex> held(shared->lock);
        shared->inSearch = false;
        if (shared->stop)
            break;
        if (shared->wanted != ticket || !shared->receiver)
            continue;
        // Posted under the lock: the worker takes it before its receiver goes.
        QMetaObject::invokeMethod(
            shared->receiver,
            [shared, ticket, found] {
                SessionListSearches::Answer answer;
                {
                    std::lock_guard<std::mutex> held(shared->lock);
                    if (shared->stop || shared->wanted != ticket)
                        return;
                }
                answer = std::move(shared->answer);
                shared->answer = nullptr;
                if (!answer)
                    return;
                // The answer may end the worker: only `shared` is touched after it.
                shared->delivering = true;
                try {
                    answer(std::move(*found));
                } catch (...) {
                    qWarning("The session list's answer failed.");
                }
                shared->delivering = false;
            },
            Qt::QueuedConnection);
    }
    database.reset();
}

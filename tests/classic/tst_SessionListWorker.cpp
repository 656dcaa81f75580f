#include "classic/SessionListWorker.h"

#include "app/ClassicDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A search the test holds until it lets it go; it then searches as the list does.
struct HeldSearch
{
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    QStringList begun;
    std::atomic<int> searching{0};

    SessionListWorker::Search search(const std::shared_ptr<HeldSearch> &self)
    {
        return [self](ClassicDatabase &database, const QString &filter) {
            {
                std::unique_lock<std::mutex> held(self->lock);
                self->begun << filter;
                ++self->searching;
                self->wake.wait(held, [&self] { return self->released; });
                --self->searching;
            }
            return SessionList::search(database, filter);
        };
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> held(lock);
            released = true;
        }
        wake.notify_all();
    }
    QStringList begunSoFar()
    {
        std::lock_guard<std::mutex> held(lock);
        return begun;
    }
};

// The descriptors this process holds on the database's log: one per open connection. (SQLite keeps
// a closed connection's descriptor of the file itself while another connection holds a lock on it,
// for the next open to take.)
int descriptorsOn(const QString &databasePath)
{
    const QString log = QFileInfo(databasePath).canonicalFilePath() + QStringLiteral("-wal");
    int count = 0;
    const QFileInfoList entries = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files);
    for (const QFileInfo &entry : entries)
        if (entry.symLinkTarget() == log)
            ++count;
    return count;
}

}

class tst_SessionListWorker : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    int m_count = 0;

    void fill(ClassicDatabase &db)
    {
        QVERIFY(db.execute("INSERT INTO customer (id, name, note) VALUES (1, 'Dana', ''), (2, 'Eli', '')"));
        QVERIFY(db.execute("INSERT INTO sessions (id, userId, time) VALUES (1, 1, 1000), (2, 2, 2000), (3, 2, 3000)"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
    }
    void init() { m_path = m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_count)); }

    void answersOnTheAskingThread()
    {
        ClassicDatabase db(m_path);
        fill(db);
        SessionListWorker worker(db);
        QVector<QVector<int>> answers;
        QThread *answeredOn = nullptr;
        worker.search(QStringLiteral("Eli"), [&](SessionList::Found found) {
            QVERIFY(found.readOk);
            answers << found.ids;
            answeredOn = QThread::currentThread();
        });
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.first(), (QVector<int>{3, 2}));
        QCOMPARE(answeredOn, QThread::currentThread());
    }

    // Searches asked while one runs: the one under way and any replaced before it began give no
    // answer; the newest alone answers, with its own rows.
    void onlyTheNewestAnswers()
    {
        ClassicDatabase db(m_path);
        fill(db);
        auto held = std::make_shared<HeldSearch>();
        SessionListWorker worker(m_path, held->search(held));
        QStringList answered;
        const auto answer = [&answered](const QString &filter) {
            return [&answered, filter](SessionList::Found found) {
                answered << QStringLiteral("%1:%2").arg(filter).arg(found.ids.size());
            };
        };
        worker.search(QStringLiteral("Dana"), answer(QStringLiteral("Dana")));
        QTRY_COMPARE(held->searching.load(), 1);
        worker.search(QStringLiteral("E"), answer(QStringLiteral("E")));
        worker.search(QStringLiteral("Eli"), answer(QStringLiteral("Eli")));
        held->release();
        QTRY_COMPARE(answered, QStringList{QStringLiteral("Eli:2")});
        QCOMPARE(held->begunSoFar(), (QStringList{QStringLiteral("Dana"), QStringLiteral("Eli")}));
        // Nothing more is on its way.
        QCoreApplication::processEvents();
        QCOMPARE(answered, QStringList{QStringLiteral("Eli:2")});
    }

    // A careless caller: the worker gone while its search runs. The destructor does not wait for
    // the search; the search's thread then ends on its own, closing its connection, and no answer
    // comes.
    void goneWhileSearching()
    {
        ClassicDatabase db(m_path);
        fill(db);
        const int before = descriptorsOn(m_path);
        auto held = std::make_shared<HeldSearch>();
        auto worker = std::make_unique<SessionListWorker>(m_path, held->search(held));
        bool answered = false;
        worker->search(QString(), [&answered](SessionList::Found) { answered = true; });
        QTRY_COMPARE(held->searching.load(), 1);
        QVERIFY(descriptorsOn(m_path) > before); // the worker's own connection
        worker.reset(); // would never return if it waited for the held search
        held->release();
        // Only the test holds the search now: the thread and its copy are gone.
        QTRY_COMPARE(held.use_count(), 1L);
        QTRY_COMPARE(descriptorsOn(m_path), before);
        QCoreApplication::processEvents();
        QVERIFY(!answered);
    }

    // A careless caller: the worker destroyed from inside its own answer, then a later event loop.
    void goneInsideItsAnswer()
    {
        ClassicDatabase db(m_path);
        fill(db);
        auto worker = std::make_unique<SessionListWorker>(db);
        int answers = 0;
        worker->search(QStringLiteral("Dana"), [&](SessionList::Found found) {
            ++answers;
            QCOMPARE(found.ids, QVector<int>{1});
            worker.reset();
        });
        QTRY_COMPARE(answers, 1);
        QVERIFY(!worker);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(answers, 1);
    }

    // Another program holds the file's write lock: the worker's connection still opens and reads.
    void searchesBesideAnotherWriter()
    {
        {
            ClassicDatabase db(m_path);
            fill(db);
        }
        ClassicDatabase other(m_path);
        QVERIFY(other.execute(QStringLiteral("BEGIN IMMEDIATE")));
        SessionListWorker worker(m_path, SessionListWorker::Search());
        QVector<int> ids;
        bool readOk = false;
        bool answered = false;
        worker.search(QString(), [&](SessionList::Found found) {
            readOk = found.readOk;
            ids = found.ids;
            answered = true;
        });
        QTRY_VERIFY(answered);
        QVERIFY(readOk);
        QCOMPARE(ids, (QVector<int>{3, 2, 1}));
        QVERIFY(other.execute(QStringLiteral("ROLLBACK")));
    }

    // Without a file (a database in memory) every search answers as a failed read.
    void noFileAnswersAFailedRead()
    {
        ClassicDatabase memory(QStringLiteral(":memory:"));
        QVERIFY(memory.isOpen());
        QCOMPARE(SessionListWorker::databaseFile(memory), QString());
        SessionListWorker worker(memory);
        bool answered = false;
        bool readOk = true;
        worker.search(QString(), [&](SessionList::Found found) {
            answered = true;
            readOk = found.readOk;
        });
        QTRY_VERIFY(answered);
        QVERIFY(!readOk);
    }
};

QTEST_GUILESS_MAIN(tst_SessionListWorker)
#include "tst_SessionListWorker.moc"

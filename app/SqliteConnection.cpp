#include "app/SqliteConnection.h"

#include "app/SqliteSingleAttempt.h"
#include "app/SqliteWriteLock.h"
#include "evidence/InterfaceText.h"
#include "platform/StoredId.h"

#include <sqlite3.h>

#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace {

bool isSuccess(int code)
{
    return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

bool isBusy(int code)
{
    // Extended codes (SQLITE_BUSY_SNAPSHOT, SQLITE_LOCKED_SHAREDCACHE...) keep their class.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString integerText(qint64 value)
{
    ushort digits[24];
    int start = 24;
    quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    do {
        digits[--start] = static_cast<ushort>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--start] = u'-';
    return QString(reinterpret_cast<const QChar *>(digits + start), 24 - start);
}

// Large reads repeat the same small numbers (16-bit channel values, flags) millions of
// times. Their texts are built once per process as static string data, the form that
// QStringLiteral produces: copies share it without allocation or reference counting.
class SmallIntegerTexts
{
    static_assert(offsetof(QStaticStringData<5>, data) == sizeof(QStringData),
                  "the characters follow the header directly");

public:
    static constexpr int count = 65536;

    static const SmallIntegerTexts &instance()
    {
        // Never freed: texts handed out may live until the very end of the process.
        static const SmallIntegerTexts *const texts = new SmallIntegerTexts;
        return *texts;
    }

    QString text(qint64 value) const
    {
        if (value < 0 || value >= count)
            return integerText(value);
        QStringDataPtr data{m_texts[static_cast<std::size_t>(value)].data_ptr()};
        return QString(data);
    }

private:
    SmallIntegerTexts()
        : m_texts(new QStaticStringData<5>[count]())
    {
        for (int value = 0; value < count; ++value) {
            char digits[8];
            const int length = std::snprintf(digits, sizeof digits, "%d", value);
            QStaticStringData<5> &entry = m_texts[static_cast<std::size_t>(value)];
            entry.str.ref.atomic.storeRelaxed(-1); // static: never counted, never freed
            entry.str.size = length;
            entry.str.alloc = 0;
            entry.str.capacityReserved = 0;
            entry.str.offset = sizeof(QStringData);
            for (int i = 0; i < length; ++i)
                entry.data[i] = static_cast<qunicodechar>(digits[i]);
            entry.data[length] = 0;
        }
    }

    std::unique_ptr<QStaticStringData<5>[]> m_texts;
};

// The engine's own text rendering of a value; NULL becomes an empty text.
QString columnText(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER: {
        // The same decimal text the engine renders, without its intermediate copies.
        const qint64 value = sqlite3_column_int64(statement, column);
        return SmallIntegerTexts::instance().text(value);
    }
    default: {
        const void *text = sqlite3_column_text16(statement, column);
        if (!text)
            return QString();
        const int bytes = sqlite3_column_bytes16(statement, column);
        return QString(static_cast<const QChar *>(text), bytes / 2);
    }
    }
}

// Whether the statement writes: it changes the file, or it takes or ends a transaction's write
// (the engine counts BEGIN, SAVEPOINT, RELEASE and COMMIT as read-only).
bool writes(sqlite3_stmt *statement)
{
    if (!statement)
        return false;
    if (!sqlite3_stmt_readonly(statement))
        return true;
    const char *text = sqlite3_sql(statement);
    if (!text)
        return false;
    const QByteArray sql = QByteArray(text).trimmed().toUpper();
    return sql.startsWith("BEGIN IMMEDIATE") || sql.startsWith("BEGIN EXCLUSIVE") || sql.startsWith("SAVEPOINT")
        || sql.startsWith("RELEASE") || sql.startsWith("COMMIT") || sql.startsWith("END");
}

// One attempt on the window's thread and under a SqliteSingleAttempt of this thread.
int statementAttemptsHere()
{
    return SqliteSingleAttempt::attemptsOnThisThread(SqliteConnection::statementAttempts);
}

} // namespace

namespace {

// A database this program makes is the user's alone whatever the umask; SQLite gives its journals
// the database's mode. Only a name that did not exist is created, so no lock of ours is touched.
void createPrivateIfMissing(const QString &databasePath)
{
    if (databasePath.isEmpty() || databasePath == QLatin1String(":memory:")
        || databasePath.startsWith(QLatin1String("file:")))
        return;
    const int handle = ::open(QFile::encodeName(databasePath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle >= 0)
        ::close(handle);
}

} // namespace

SqliteConnection::SqliteConnection(const QString &databasePath)
{
    createPrivateIfMissing(databasePath);
    const int attempts = SqliteSingleAttempt::attemptsOnThisThread(openAttempts);
    const QByteArray path = databasePath.toUtf8();
    for (int attempt = 1;; ++attempt) {
        sqlite3 *db = nullptr;
        // Through the file layer that tells this program's write locks apart from another
        // program's (SqliteWriteLock).
        int code = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   SqliteWriteLock::vfsName());
        // A new file stores its texts as UTF-16, as the UTF-16 open made it; a file that has a
        // schema keeps its own encoding.
        if (code == SQLITE_OK)
            code = sqlite3_exec(db, "PRAGMA encoding='UTF-16le'", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) {
            m_db = db;
            adopt();
            return;
        }
        if (code == SQLITE_BUSY) {
            if (attempt >= attempts) {
                // The last busy attempt keeps its handle; statements on it report the reason.
                m_db = db;
                adopt();
                return;
            }
            sqlite3_close(db);
            SqliteSingleAttempt::countRetryPause();
            pauseBeforeRetry();
            continue;
        }
        sqlite3_close(db);
        return;
    }
}

void SqliteConnection::adopt()
{
    SqliteWriteLock::watch(m_db);
    m_watch.reset(new StoredId::Watch(m_db));
    commitDurably();
}

void SqliteConnection::useWriteAheadLog()
{
    // Under a rollback journal a reader's lock holds off every commit until the read ends, so
    // that one long read (an analytics pass, a backup, a check) runs out another copy's retries;
    // under the write-ahead log readers and the writer never wait for each other. The mode is
    // kept in the file, so every connection of every program on it uses the log. The change
    // needs the file to itself: while another connection reads a rollback-journal file it is
    // busy, and prepare() tries again before every statement until it took; meanwhile the
    // statements run as they always did. Any other answer settles it (an in-memory database
    // stays in memory).
    if (m_logSettled || !sqlite3_get_autocommit(m_db))
        return;
    sqlite3_stmt *statement = nullptr;
    int code = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &statement, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (isBusy(code))
        return;
    m_logSettled = true;
    // The engine checkpoints the log into the file every 1000 pages; a log that a long read kept
    // growing meanwhile is cut back to this size once a checkpoint has emptied it.
    const QByteArray limit = "PRAGMA journal_size_limit=" + QByteArray::number(journalSizeLimit);
    sqlite3_exec(m_db, limit.constData(), nullptr, nullptr, nullptr);
}

int SqliteConnection::commitDurably()
{
    // FULL syncs the database but not the folder after the journal is deleted, so a power
    // cut right after COMMIT returned could roll the transaction back; EXTRA syncs the folder
    // too. Under the write-ahead log every commit syncs the log, and the folder is synced once
    // the log is made. The pragma reads the schema, so a locked database makes it busy:
    // prepare() tries again before every statement until it took. The engine refuses it inside
    // a transaction, which only a caller going around prepare() could have opened. The change to
    // the write-ahead log comes after: it commits through a rollback journal of its own, whose
    // removal must be as durable as any other.
    if (m_durable || !sqlite3_get_autocommit(m_db)) {
        if (m_durable)
            useWriteAheadLog();
        return SQLITE_OK;
    }
    const int code = sqlite3_exec(m_db, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr);
    m_durable = code == SQLITE_OK;
    if (m_durable)
        useWriteAheadLog();
    return code;
}

SqliteConnection::~SqliteConnection()
{
    close();
}

void SqliteConnection::dropCachedStatements()
{
    std::lock_guard<std::mutex> lock(m_cacheLock);
    for (sqlite3_stmt *statement : qAsConst(m_cached))
        sqlite3_finalize(statement);
    m_cached.clear();
}

int SqliteConnection::close()
{
    dropCachedStatements();
    if (!m_db)
        return SQLITE_OK;
    m_watch.reset();
    const int code = sqlite3_close(m_db);
    m_db = nullptr;
    return code;
}

sqlite3_stmt *SqliteConnection::prepare(const QString &sql)
{
    if (!m_db)
        return nullptr;
    m_idRefused = false;
    const int attempts = statementAttemptsHere();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        SqliteWriteLock::statementBegins();
        int code = commitDurably();
        if (code == SQLITE_OK) {
            std::lock_guard<std::mutex> lock(m_cacheLock);
            const auto kept = m_cached.find(sql.toUtf8());
            if (kept != m_cached.end()) {
                sqlite3_stmt *statement = kept.value();
                m_cached.erase(kept);
                return statement;
            }
        }
        if (code == SQLITE_OK) {
            sqlite3_stmt *statement = nullptr;
            code = sqlite3_prepare16_v2(m_db, sql.utf16(), -1, &statement, nullptr);
            if (code == SQLITE_OK) {
                SqliteWriteLock::statementEnds();
                return statement;
            }
            sqlite3_finalize(statement);
        }
        if (!isBusy(code) || attempt == attempts) {
            // The schema could not be read: no write was refused.
            if (isBusy(code))
                SqliteWriteLock::judgeBusy(m_db);
            SqliteWriteLock::statementEnds();
            m_busyWrite = false;
            return nullptr;
        }
        SqliteSingleAttempt::countRetryPause();
        pauseBeforeRetry();
    }
    return nullptr;
}

int SqliteConnection::stepWithRetry(sqlite3_stmt *statement)
{
    int code = SQLITE_MISUSE;
    const int attempts = statementAttemptsHere();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        SqliteWriteLock::statementBegins();
        code = sqlite3_step(statement);
        if (!isBusy(code) || attempt == attempts)
            break;
        SqliteWriteLock::statementEnds();
        SqliteSingleAttempt::countRetryPause();
        pauseBeforeRetry();
    }
    m_busyWrite = isBusy(code) && writes(statement);
    m_busyOwn = isBusy(code) && SqliteWriteLock::judgeBusy(m_db);
    SqliteWriteLock::statementEnds();
    return code;
}

void SqliteConnection::finish(sqlite3_stmt *statement)
{
    if (!statement)
        return;
    // The statement's own text is the key: a caller that finalized one itself leaves nothing
    // behind here to be mistaken for it.
    const char *text = m_db && sqlite3_db_handle(statement) == m_db ? sqlite3_sql(statement) : nullptr;
    const QByteArray key(text);
    std::unique_lock<std::mutex> lock(m_cacheLock);
    if (!text || m_cached.size() >= cacheLimit || m_cached.contains(key)) {
        lock.unlock();
        sqlite3_finalize(statement);
        return;
    }
    // Reset ends its read or write at once, as finalizing did; the failure it reports was
    // already the step's and stays the connection's last error.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    m_cached.insert(key, statement);
}

bool SqliteConnection::stepAndFinalize(sqlite3_stmt *statement)
{
    // A statement that put in a row whose id does not fit fails here, whatever its text: inside
    // a transaction its row is taken back with the caller's rollback (and no commit keeps it),
    // on its own its commit was already refused.
    const int before = StoredId::mark(m_db);
    m_idRefused = false;
    const int code = stepWithRetry(statement);
    finish(statement);
    m_idRefused = !StoredId::refusedSince(m_db, before).isEmpty();
    return isSuccess(code) && !m_idRefused;
}

bool SqliteConnection::execute(const QString &sql)
{
    return stepAndFinalize(prepare(sql));
}

bool SqliteConnection::fetchRows(sqlite3_stmt *statement, SqliteRowSet &rows, int limit)
{
    int code = stepWithRetry(statement);
    if (!isSuccess(code)) {
        finish(statement);
        return false;
    }
    rows.clear();
    const int columns = sqlite3_column_count(statement);
    if (columns <= 0 || limit <= 0 || code != SQLITE_ROW
        || sqlite3_column_type(statement, 0) == SQLITE_NULL) {
        finish(statement);
        return true;
    }
    for (int index = 0;; ++index) {
        SqliteRow row;
        row.reserve(columns);
        for (int column = 0; column < columns; ++column)
            row.append(columnText(statement, column));
        rows.append(std::move(row));

        code = sqlite3_step(statement);
        if (code != SQLITE_ROW) {
            finish(statement);
            return code == SQLITE_DONE;
        }
        if (index >= limit || sqlite3_column_type(statement, 0) == SQLITE_NULL) {
            finish(statement);
            return true;
        }
    }
}

bool SqliteConnection::forEachRow(sqlite3_stmt *statement, int limit,
                                  const std::function<void(sqlite3_stmt *)> &visit, bool holdLock)
{
    int code = stepWithRetry(statement);
    if (!isSuccess(code)) {
        finish(statement);
        return false;
    }
    if (sqlite3_column_count(statement) <= 0 || limit <= 0 || code != SQLITE_ROW
        || sqlite3_column_type(statement, 0) == SQLITE_NULL) {
        finish(statement);
        return true;
    }
    // Left before the statement is handed back: finish takes the statement cache's own lock.
    sqlite3_mutex *const lock = holdLock ? sqlite3_db_mutex(m_db) : nullptr;
    sqlite3_mutex_enter(lock);
    for (int index = 0;; ++index) {
        visit(statement);
        code = sqlite3_step(statement);
        if (code != SQLITE_ROW) {
            sqlite3_mutex_leave(lock);
            finish(statement);
            return code == SQLITE_DONE;
        }
        if (index >= limit || sqlite3_column_type(statement, 0) == SQLITE_NULL) {
            sqlite3_mutex_leave(lock);
            finish(statement);
            return true;
        }
    }
}

QString SqliteConnection::lastErrorMessage() const
{
    if (!m_db)
        return QString();
    if (refusedId())
        return trInterfaceText(StoredId::doesNotFitText());
    return QString::fromUtf16(static_cast<const ushort *>(sqlite3_errmsg16(m_db)));
}

bool SqliteConnection::lastFailureWasBusy() const
{
    return m_db && m_busyWrite && isBusy(sqlite3_errcode(m_db));
}

bool SqliteConnection::lastBusyWasThisProgram() const
{
    return lastFailureWasBusy() && m_busyOwn;
}

bool SqliteConnection::lastBusyOnThisThreadWasThisProgram()
{
    return SqliteWriteLock::lastBusyWasThisProgram();
}

const char *SqliteConnection::busyWriteText()
{
    return SqliteWriteLock::lastBusyWasThisProgram() ? ownBusyWriteText() : anotherProgramBusyWriteText();
}

const char *SqliteConnection::anotherProgramBusyWriteText()
{
    return "The database is busy: another program is writing to it. Nothing was changed and what you typed is kept; "
           "save again in a moment.";
}

const char *SqliteConnection::ownBusyWriteText()
{
    return "The database is busy with this program's own work. Nothing was changed and what you typed is kept; "
           "save again in a moment.";
}

const char *SqliteConnection::busyText() const
{
    return m_busyOwn ? ownBusyWriteText() : anotherProgramBusyWriteText();
}

bool SqliteConnection::refusedId() const
{
    return m_db && (m_idRefused || !StoredId::refusedCommit(m_db).isEmpty());
}

int SqliteConnection::bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    static const ushort empty = 0;
    const void *data = text.isEmpty() ? static_cast<const void *>(&empty)
                                      : static_cast<const void *>(text.utf16());
    return sqlite3_bind_text16(statement, index, data, text.size() * int(sizeof(ushort)),
                               SQLITE_TRANSIENT);
}

void SqliteConnection::pauseBeforeRetry()
{
    QThread::msleep(retryPauseMs);
}

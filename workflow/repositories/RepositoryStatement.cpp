#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryIdRefusals.h"

#include "evidence/InterfaceText.h"
#include "platform/StoredId.h"
#include "workflow/repositories/RepositoryTransaction.h"

#include <sqlite3.h>

#include <QLocale>

#include <limits>

RepositoryStatement::RepositoryStatement(SqliteConnection &connection, const QString &sql)
    : m_connection(connection)
{
    m_statement = m_connection.prepare(sql);
}

RepositoryStatement::~RepositoryStatement()
{
    m_connection.finish(m_statement);
}

void RepositoryStatement::noteBind(int code)
{
    if (code != SQLITE_OK)
        m_bindFailed = true;
    ++m_next;
}

RepositoryStatement &RepositoryStatement::text(const QString &value)
{
    if (m_statement)
        noteBind(SqliteConnection::bindText(m_statement, m_next, value));
    return *this;
}

RepositoryStatement &RepositoryStatement::integer(int value)
{
    if (m_statement)
        noteBind(sqlite3_bind_int(m_statement, m_next, value));
    return *this;
}

RepositoryStatement &RepositoryStatement::integer64(qint64 value)
{
    if (m_statement)
        noteBind(sqlite3_bind_int64(m_statement, m_next, value));
    return *this;
}

RepositoryStatement &RepositoryStatement::boolean(bool value)
{
    return integer(value ? 1 : 0);
}

RepositoryStatement &RepositoryStatement::real(double value)
{
    if (m_statement)
        noteBind(sqlite3_bind_double(m_statement, m_next, value));
    return *this;
}

RepositoryStatement &RepositoryStatement::null()
{
    if (m_statement)
        noteBind(sqlite3_bind_null(m_statement, m_next));
    return *this;
}

RepositoryStatement &RepositoryStatement::blob(const QByteArray &value)
{
    if (m_statement)
        noteBind(sqlite3_bind_blob64(m_statement, m_next, value.constData(),
                                     sqlite3_uint64(value.size()), SQLITE_TRANSIENT));
    return *this;
}

RepositoryStatement &RepositoryStatement::optionalId(int id)
{
    return id < 1 ? null() : integer(id);
}

RepositoryStatement &RepositoryStatement::at(int parameterNumber)
{
    m_next = parameterNumber;
    return *this;
}

sqlite3_stmt *RepositoryStatement::takeBound(const QString &prepareFailed,
                                            const QString &runFailed, QString &error)
{
    if (!m_statement) {
        error = failureText(m_connection, prepareFailed);
        return nullptr;
    }
    sqlite3_stmt *statement = m_statement;
    m_statement = nullptr;
    if (m_bindFailed) {
        error = failureText(m_connection, runFailed);
        m_connection.finish(statement);
        return nullptr;
    }
    return statement;
}

bool RepositoryStatement::execute(const QString &prepareFailed, const QString &runFailed,
                                  QString &error)
{
    sqlite3_stmt *statement = takeBound(prepareFailed, runFailed, error);
    if (!statement)
        return false;
    // Any statement may insert (an upsert, a trigger): a row whose id does not fit fails it in the
    // connection, and the caller's transaction, rolled back on failure, takes the row back with it.
    if (!m_connection.stepAndFinalize(statement)) {
        m_idDidNotFit = m_connection.refusedId();
        if (m_idDidNotFit)
            RepositoryId::noteRefusal();
        error = failureText(m_connection, runFailed);
        return false;
    }
    m_changes = sqlite3_changes(m_connection.handle());
    m_lastInsertRowId = sqlite3_last_insert_rowid(m_connection.handle());
    return true;
}

bool RepositoryStatement::insertRow(const QString &prepareFailed, const QString &runFailed, int &newId,
                                    QString &error)
{
    sqlite3_stmt *statement = takeBound(prepareFailed, runFailed, error);
    if (!statement)
        return false;
    // The id is known only once the row is in; the savepoint lets a row whose id does not fit go
    // again before anyone else can read it.
    RepositoryTransaction transaction(m_connection, QStringLiteral("repository_insert"));
    if (!transaction.begin()) {
        error = failureText(m_connection, runFailed);
        m_connection.finish(statement);
        return false;
    }
    if (!m_connection.stepAndFinalize(statement)) {
        // Its own row, or one a trigger added beside it, whose id does not fit.
        m_idDidNotFit = m_connection.refusedId();
        if (m_idDidNotFit)
            RepositoryId::noteRefusal();
        error = failureText(m_connection, runFailed);
        return false;
    }
    m_changes = sqlite3_changes(m_connection.handle());
    m_lastInsertRowId = sqlite3_last_insert_rowid(m_connection.handle());
    if (m_changes != 1) {
        error = failureText(m_connection, runFailed);
        return false;
    }
    if (!RepositoryId::fits(m_lastInsertRowId)) {
        m_idDidNotFit = true;
        error = trInterfaceText(runFailed) + QStringLiteral(": ") + trInterfaceText(RepositoryId::doesNotFitText());
        RepositoryId::noteRefusal();
        return false;
    }
    if (!transaction.commit()) {
        error = failureText(m_connection, runFailed);
        return false;
    }
    newId = int(m_lastInsertRowId);
    return true;
}

bool RepositoryStatement::fetch(const QString &prepareFailed, const QString &readFailed,
                                int limit, SqliteRowSet &rows, QString &error)
{
    m_cut = false;
    sqlite3_stmt *statement = takeBound(prepareFailed, readFailed, error);
    if (!statement)
        return false;
    SqliteRowSet read;
    if (!m_connection.fetchRows(statement, read, limit)) {
        error = failureText(m_connection, readFailed);
        return false;
    }
    // The connection delivers one row past the limit so that a cut result can be told.
    if (limit >= 0 && read.size() > limit) {
        m_cut = true;
        read.resize(limit);
    }
    rows = read;
    return true;
}

QString RepositoryStatement::failureText(const SqliteConnection &connection,
                                         const QString &message)
{
    if (!connection.handle())
        return message;
    if (connection.refusedId())
        return withIdReason(message);
    // The engine's "database is locked" says nothing to an examiner; what happened, what is
    // kept and what to do does, and whose lock it was.
    if (connection.lastFailureWasBusy())
        return QString::fromLatin1(connection.busyText());
    return engineFailureText(connection, message);
}

QString RepositoryStatement::engineFailureText(const SqliteConnection &connection, const QString &message)
{
    if (!connection.handle())
        return message;
    if (connection.refusedId())
        return withIdReason(message);
    // A statement that ran but did not do what the operation needs (no row changed) leaves the
    // engine with no failure of its own: its "not an error" is not worth showing.
    const int code = sqlite3_errcode(connection.handle());
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return message;
    const QString engine = connection.lastErrorMessage();
    // The engine's message follows as it is; a page could no longer find the row of the whole,
    // so the text is put in the interface language here.
    return engine.isEmpty() ? message : trInterfaceText(message) + QStringLiteral(": ") + engine;
}

QString RepositoryStatement::withIdReason(const QString &message)
{
    return message.isEmpty() ? trInterfaceText(RepositoryId::doesNotFitText())
                             : trInterfaceText(message) + QStringLiteral(": ")
            + trInterfaceText(RepositoryId::doesNotFitText());
}

namespace RepositoryId {

bool fits(qint64 rowId)
{
    return StoredId::fits(rowId);
}

QString doesNotFitText()
{
    return StoredId::doesNotFitText();
}

namespace {
thread_local quint64 refusalsHere = 0;
}

quint64 refusalsOnThisThread()
{
    return refusalsHere;
}

void noteRefusal()
{
    ++refusalsHere;
}

}

namespace RepositoryValue {

qint64 toInt64(const QString &text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')
                     || text.at(i) == QLatin1Char('\n') || text.at(i) == QLatin1Char('\r')))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate as a negative number so the most negative value fits.
    qint64 value = 0;
    const qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < n; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) {
            value = lowest;
            for (; i < n && text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; ++i) {
            }
            break;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    return value == lowest ? std::numeric_limits<qint64>::max() : -value;
}

int toInt(const QString &text)
{
    const qint64 value = toInt64(text);
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

bool toBool(const QString &text)
{
    return toInt64(text) != 0;
}

double toReal(const QString &text)
{
    const int n = text.size();
    int i = 0;
    while (i < n && text.at(i).isSpace())
        ++i;
    const int start = i;
    auto digits = [&](int from) {
        int j = from;
        while (j < n && text.at(j).unicode() >= '0' && text.at(j).unicode() <= '9')
            ++j;
        return j;
    };
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const int intEnd = digits(i);
    int end = intEnd;
    bool any = intEnd > i;
    if (end < n && text.at(end) == QLatin1Char('.')) {
        const int fracEnd = digits(end + 1);
        if (fracEnd > end + 1 || any) {
            any = any || fracEnd > end + 1;
            end = fracEnd;
        }
    }
    if (!any)
        return 0.0;
    // An exponent counts only when digits follow it.
    if (end < n && (text.at(end) == QLatin1Char('e') || text.at(end) == QLatin1Char('E'))) {
        int j = end + 1;
        if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
            ++j;
        const int expEnd = digits(j);
        if (expEnd > j)
            end = expEnd;
    }
    QString number = text.mid(start, end - start);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    return ok ? value : 0.0;
}

}

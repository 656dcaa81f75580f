// The recording gaps of a session and the pulse rows a failed chart cannot carry.
#include "app/ClassicDatabase.h"

#include <sqlite3.h>

#include <QMutexLocker>

#include <limits>

namespace {

// A gap's fields as ?1 .. ?5 (session, row, frames, lost time or NULL when unknown, cause).
void bindGap(sqlite3_stmt *s, int sessionId, const RecordingGap &gap)
{
    sqlite3_bind_int(s, 1, sessionId);
    sqlite3_bind_int64(s, 2, gap.chartRow);
    sqlite3_bind_int64(s, 3, gap.framesLost);
    // Every negative lostMs is bound as NULL, so a gap of unknown length has one stored form;
    // recordingGaps reads it back as -1 and recordingGapRows matches it with IS.
    if (gap.lostMs >= 0)
        sqlite3_bind_int64(s, 4, gap.lostMs);
    else
        sqlite3_bind_null(s, 4);
    sqlite3_bind_int(s, 5, int(gap.cause));
}

// A database the migrations never reached holds none of the table's rows (and refuses them).
bool tableMissing(ClassicDatabase &db, const char *name, bool &missing)
{
    SqliteRowSet table;
    sqlite3_stmt *s = db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1;"));
    if (!s)
        return false;
    ClassicDatabase::bindText(s, 1, QString::fromLatin1(name));
    if (!db.fetchRows(s, table, 1))
        return false;
    missing = table.isEmpty();
    return true;
}

// The single count that sql (over `table`, bound by bind) reads; 0 when the table was never
// made, -1 when it cannot be read. The caller holds the database's lock.
int countRows(ClassicDatabase &db, const char *table, const QString &sql,
              const std::function<void(sqlite3_stmt *)> &bind)
{
    bool missing = false;
    // Asked before the count is prepared: SQLite refuses to prepare a statement over a table that
    // does not exist, and that would come out as -1 instead of 0.
    if (!tableMissing(db, table, missing))
        return -1;
    if (missing)
        return 0;
    sqlite3_stmt *s = db.prepare(sql);
    if (!s)
        return -1;
    bind(s);
    SqliteRowSet rows;
    // count(*) gives exactly one row of one column even when nothing matches, so another shape is
    // a failed read and not a zero.
    if (!db.fetchRows(s, rows, 1) || rows.size() != 1 || rows.first().size() != 1)
        return -1;
    return rows.first().at(0).toInt();
}

}

bool ClassicDatabase::insertRecordingGap(int sessionId, const RecordingGap &gap, bool *idWouldNotFit)
{
    return insertWithFittingId("session_recording_gap", "session_id, chart_row, frames_lost, lost_ms, cause",
                               "?1, ?2, ?3, ?4, ?5",
                               [&](sqlite3_stmt *s) { bindGap(s, sessionId, gap); }, 5, 0, idWouldNotFit) > 0;
}

// The list is emptied before anything can fail, so false leaves it empty. Gaps at the same chart
// row come in id order.
bool ClassicDatabase::recordingGaps(int sessionId, QVector<RecordingGap> &gaps)
{
    gaps.clear();
    QMutexLocker locker(&m_lock);
    bool missing = false;
    if (!tableMissing(*this, "session_recording_gap", missing))
        return false;
    if (missing)
        return true; // a database made before gaps were kept
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT chart_row, frames_lost, lost_ms, cause FROM session_recording_gap "
                                 "WHERE session_id=?1 ORDER BY chart_row, id;"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, rawPacketLimit, rows))
        return false;
    for (const SqliteRow &row : qAsConst(rows)) {
        if (row.size() != 4)
            continue;
        RecordingGap gap;
        gap.chartRow = row.at(0).toLongLong();
        gap.framesLost = row.at(1).toLongLong();
        // A lost time that does not convert, or is negative, becomes -1: 1500 stays 1500, -7 turns
        // into -1. Without the flag a failed conversion would pass as 0 ms.
        bool known = false;
        const qint64 lost = row.at(2).toLongLong(&known);
        gap.lostMs = known && lost >= 0 ? lost : -1;
        // A number other than Reconnection's is taken as CounterJump, so a row with an unfamiliar
        // cause still yields a gap.
        gap.cause = row.at(3).toInt() == int(RecordingGap::Cause::Reconnection) ? RecordingGap::Cause::Reconnection
                                                                                : RecordingGap::Cause::CounterJump;
        gaps.append(gap);
    }
    return true;
}

// A session keeps its first stop: with row 500 stored, a later call with 800 changes nothing, and
// SQLite does not count that as an error. ON CONFLICT needs a unique constraint or primary key on
// session_id, or the statement would not prepare.
bool ClassicDatabase::insertStorageStop(int sessionId, qint64 chartRow)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("INSERT INTO session_storage_stop (session_id, chart_row) VALUES (?1, ?2) "
                                       "ON CONFLICT (session_id) DO NOTHING;"),
                        [&](sqlite3_stmt *s) {
                            sqlite3_bind_int(s, 1, sessionId);
                            sqlite3_bind_int64(s, 2, chartRow);
                        });
}

// False is kept for a failed read; true with chartRow at -1 means that no usable stop is stored.
// Row 0 counts as a stop.
bool ClassicDatabase::storageStop(int sessionId, qint64 &chartRow)
{
    chartRow = -1;
    QMutexLocker locker(&m_lock);
    bool missing = false;
    if (!tableMissing(*this, "session_storage_stop", missing))
        return false;
    if (missing)
        return true;
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT chart_row FROM session_storage_stop WHERE session_id=?1;"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, 1, rows))
        return false;
    if (!rows.isEmpty() && rows.first().size() == 1) {
        bool ok = false;
        const qint64 row = rows.first().at(0).toLongLong(&ok);
        if (ok && row >= 0)
            chartRow = row;
    }
    return true;
}

// The given row goes too: from 100 on, 100 and 101 are deleted and 99 stays. Rows whose time is
// NULL also stay, since the comparison is not true for them.
bool ClassicDatabase::deletePulseRowsFrom(int sessionId, qint64 row)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("DELETE FROM pulse WHERE sessionID=?1 AND time>=?2;"), [&](sqlite3_stmt *s) {
        sqlite3_bind_int(s, 1, sessionId);
        sqlite3_bind_int64(s, 2, row);
    });
}

// Tells presence, not number: three rows with the same time still give 1, because the inner SELECT
// stops at one. 0 means none, -1 a failed read.
int ClassicDatabase::pulseRowsAt(int sessionId, qint64 time)
{
    QMutexLocker locker(&m_lock);
    SqliteRowSet rows;
    // From the newest row back, ending at the first found: a live session's rows are the newest.
    if (!readRows(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM pulse WHERE sessionID=?1 AND time=?2 ORDER BY "
                                 "id DESC LIMIT 1);"),
                  [&](sqlite3_stmt *s) {
                      sqlite3_bind_int(s, 1, sessionId);
                      sqlite3_bind_int64(s, 2, time);
                  },
                  1, rows)
        || rows.isEmpty() || rows.first().size() != 1)
        return -1;
    bool ok = false;
    const int count = rows.first().at(0).toInt(&ok);
    return ok ? count : -1;
}

// The rows are gathered in a set of their own and swapped in at the end, so on false times keeps
// what it held. Rows sharing a time give one entry.
bool ClassicDatabase::pulseTimes(int sessionId, std::set<qint64> &times)
{
    QMutexLocker locker(&m_lock);
    // sqlite3_column_int64 turns NULL into 0, so without the NOT NULL test a row with no time
    // would pass as a beat at 0.
    sqlite3_stmt *statement = prepare(QStringLiteral("SELECT time FROM pulse WHERE sessionID=?1 AND time IS NOT NULL;"));
    if (!statement)
        return false;
    sqlite3_bind_int(statement, 1, sessionId);
    std::set<qint64> read;
    // Every row: the session's beats are told stored by this list, never by a display's cap.
    if (!forEachRow(statement, std::numeric_limits<int>::max(),
                    [&](sqlite3_stmt *s) { read.insert(sqlite3_column_int64(s, 0)); }))
        return false;
    times.swap(read);
    return true;
}

// The NULL in duration_ms marks the outage as open; finishDeviceOutageAt looks for it with the
// same session, row and lostAt.
bool ClassicDatabase::insertDeviceOutageAt(int sessionId, qint64 chartRow, const QString &lostAt, bool *idWouldNotFit)
{
    return insertWithFittingId("session_device_outage", "session_id, chart_row, duration_ms, lost_at",
                               "?1, ?2, NULL, ?3",
                               [&](sqlite3_stmt *s) {
                                   sqlite3_bind_int(s, 1, sessionId);
                                   sqlite3_bind_int64(s, 2, chartRow);
                                   bindText(s, 3, lostAt);
                               },
                               3, 0, idWouldNotFit) > 0;
}

// Gives 1 when an open outage was closed, 0 when none matched and -1 when the statement failed. Of
// two open duplicates only the one with the higher id is closed; the other waits for another call.
int ClassicDatabase::finishDeviceOutageAt(int sessionId, qint64 chartRow, const QString &lostAt, qint64 durationMs)
{
    QMutexLocker locker(&m_lock);
    if (!runStatement(QStringLiteral("UPDATE session_device_outage SET duration_ms=?4 WHERE id=(SELECT id FROM "
                                     "session_device_outage WHERE session_id=?1 AND chart_row=?2 AND lost_at=?3 AND "
                                     "duration_ms IS NULL ORDER BY id DESC LIMIT 1);"),
                      [&](sqlite3_stmt *s) {
                          sqlite3_bind_int(s, 1, sessionId);
                          sqlite3_bind_int64(s, 2, chartRow);
                          bindText(s, 3, lostAt);
                          sqlite3_bind_int64(s, 4, durationMs);
                      }))
        return -1;
    // sqlite3_changes tells of the connection's latest write, so it is read while the lock is
    // still held; another write in between would replace the count.
    return sqlite3_changes(handle());
}

// A negative durationMs counts matching outages whatever their duration, open ones included.
// Otherwise it must be equal: 3000 leaves an open row out, because NULL = 3000 is not true.
int ClassicDatabase::deviceOutageRows(int sessionId, qint64 chartRow, const QString &lostAt, qint64 durationMs)
{
    QMutexLocker locker(&m_lock);
    return countRows(*this, "session_device_outage",
                     QStringLiteral("SELECT count(*) FROM session_device_outage WHERE session_id=?1 AND chart_row=?2 "
                                    "AND lost_at=?3 AND (?4 < 0 OR duration_ms=?4);"),
                     [&](sqlite3_stmt *s) {
                         sqlite3_bind_int(s, 1, sessionId);
                         sqlite3_bind_int64(s, 2, chartRow);
                         bindText(s, 3, lostAt);
                         sqlite3_bind_int64(s, 4, durationMs);
                     });
}

// lost_ms is compared with IS because bindGap gives NULL for an unknown time, and = does not hold
// between two NULLs; a stored gap of unknown length would then count as 0.
int ClassicDatabase::recordingGapRows(int sessionId, const RecordingGap &gap)
{
    QMutexLocker locker(&m_lock);
    return countRows(*this, "session_recording_gap",
                     QStringLiteral("SELECT count(*) FROM session_recording_gap WHERE session_id=?1 AND chart_row=?2 "
                                    "AND frames_lost=?3 AND lost_ms IS ?4 AND cause=?5;"),
                     [&](sqlite3_stmt *s) { bindGap(s, sessionId, gap); });
}

// Gives 1, 0, or -1 for a failed read. -1 passes as true in a plain if, so compare the value. The
// inner LIMIT 1 ends the search at the first packet.
int ClassicDatabase::hasRawPackets(int sessionId)
{
    QMutexLocker locker(&m_lock);
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM rawpacket WHERE sessionID=?1 LIMIT 1);"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, 1, rows)
        || rows.size() != 1 || rows.first().size() != 1)
        return -1;
    return rows.first().at(0).toInt() > 0 ? 1 : 0;
}

int ClassicDatabase::lastErrorCode() const
{
    // Extended codes hold the primary code in their low byte: SQLITE_IOERR_READ is 266, and 266 &
    // 255 is 10, SQLITE_IOERR. A later call on the connection can replace the code, so read it
    // right after the failure.
    return m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
}

#pragma once

#include "app/PulseRecord.h"
#include "app/DeviceOutage.h"
#include "app/RecordingGap.h"
#include "app/SqliteConnection.h"
#include "platform/StoredId.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <set>

struct HrvRecord;
struct sqlite3_context;
struct sqlite3_value;

// The classic examination store (customers, sessions, questions and sets, timings, pulse
// results, raw packets, options) in the same file as the workflow tables. One method per
// SQL statement; failures come back as false, 0 or -1, the engine's message stays readable
// through the connection.
//
// List readers append to the caller's lists and deliver at most limit + 1 rows (the limits
// below); a caller that must see everything compares the count with the limit.
//
// One instance may be shared between threads (the examination window and the HRV worker).
// Every method holds the instance's lock for its statements, so that an insert and the read
// of its row id, the question swap's transaction and a session import's transaction are not
// interleaved with other users. The lock is recursive so that a Transaction's user (an import)
// can call the other methods inside it.
class LockedEvidenceFile;

class ClassicDatabase : public SqliteConnection
{
public:
    static constexpr int singleRowLimit = 250;
    static constexpr int customerListLimit = 2500;
    static constexpr int sessionListLimit = 25000;
    static constexpr int questionListLimit = 2500;
    static constexpr int pulseRowLimit = 500000;
    static constexpr int rawPacketLimit = 2500000;
    // The highest row id an insert gives: the one every table of the file keeps to.
    static constexpr qint64 highestId = StoredId::highest;

    // A chart row as the recording writer lays it out: seven unsigned 16-bit channel words
    // (bvp, gsr, temp, resp, resp2, bheg, pressure; little-endian), five zero words, the
    // marker byte, the packet kind byte.
    static constexpr int chartRowSize = 26;
    using ChartRow = std::array<std::uint8_t, chartRowSize>;

    explicit ClassicDatabase(const QString &databasePath);
    ~ClassicDatabase() override;

    // Runs the twelve CREATE TABLE IF NOT EXISTS statements, all of them even when one fails.
    [[nodiscard]] bool createTables();

    // Customers.
    // Longest customer's name, in UTF-16 units: the width the customer table declares. Insert and
    // update refuse a longer one, so every stored name fits the session export and comes back.
    static constexpr int customerNameLimit = 255;
    // Every insert of a row with an id (every table here and the outages) refuses a row whose id
    // would pass highestId, never cuts it: it then answers false (0) with *idWouldNotFit set.
    [[nodiscard]] bool insertCustomer(const QString &name, const QString &note, bool *idWouldNotFit = nullptr);
    [[nodiscard]] bool updateCustomer(int id, const QString &name, const QString &note);
    [[nodiscard]] bool deleteCustomer(int id);
    bool customer(int id, QString &name, QString &note);
    // Whether a search keeps a row: its id, name and note (a question set's note is null).
    using RowWanted = std::function<bool(int id, const QString &name, const QString &note)>;
    // The customers `wanted` keeps, searched in SQL over the whole table, newest (highest id)
    // first: at most customerListLimit + 1 rows, so that a list cut at the limit can say so.
    // `wanted` must not call back into this object.
    bool customersMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &names, QStringList &notes);
    // The smallest id whose name equals name exactly (up to its first NUL), or -1. A read
    // that failed also answers -1 and sets *ok to false, so that a caller about to create
    // the customer can tell "absent" from "unknown".
    int findCustomerByName(const QString &name, bool *ok = nullptr);

    // Sessions. insertSession answers the new id, or 0 when the insert failed. The id is past
    // every id the table has held and past idAbove (ids that stand for files outside the table);
    // when that id would pass highestId nothing is inserted and the answer is 0.
    [[nodiscard]] int insertSession(int customerId, int idAbove = 0, bool *idWouldNotFit = nullptr);
    [[nodiscard]] bool deleteSession(int id);
    bool session(int id, int &customerId, int &time);
    // Whether a row of this id exists; false when the read itself failed.
    bool sessionExists(int id, bool &exists);
    bool sessions(QVector<int> &ids, QVector<int> &customerIds, QVector<int> &times);
    // The sessions `wanted` keeps (session id, its customer's name, no note; an empty name where the
    // customer is gone), searched in SQL over the whole table with the names joined in, newest first
    // ("time DESC, id DESC"): at most sessionListLimit + 1 rows, so that a list cut at the limit can
    // say so. `wanted` must not call back into this object.
    bool sessionsMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &customerNames,
                          QVector<int> &times);
    // One customer's sessions, in that order, found in SQL however many sessions others have.
    bool customerSessionsNewestFirst(int customerId, QVector<int> &ids, QVector<int> &times);

    // Questions and question sets.
    [[nodiscard]] bool insertQuestion(const QString &text, bool badflag, const QString &color,
                        const QString &type, int sn, int timernext, bool *idWouldNotFit = nullptr);
    [[nodiscard]] bool updateQuestion(int id, const QString &text, bool badflag, const QString &color,
                        const QString &type, int sn, int timernext);
    [[nodiscard]] bool deleteQuestion(int id);
    bool question(int id, QString &text, bool &badflag, QString &color, QString &type, int &sn,
                  int &timernext);
    // The questions `wanted` keeps (id, text, no note), searched in SQL over the whole table, newest
    // first: at most questionListLimit + 1 rows, so that a list cut at the limit can say so.
    bool questionsMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &texts, QVector<bool> &badflags,
                           QStringList &colors, QStringList &types, QVector<int> &sns, QVector<int> &timernexts);
    [[nodiscard]] bool insertQuestionSet(const QString &name, bool *idWouldNotFit = nullptr);
    [[nodiscard]] bool renameQuestionSet(int id, const QString &name);
    [[nodiscard]] bool deleteQuestionSet(int id);
    bool questionSetName(int id, QString &name);
    // The question sets `wanted` keeps, as customersMatching (questionListLimit + 1 rows).
    bool questionSetsMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &names);
    bool questionsInSet(int setId, QVector<int> &questionIds, QVector<int> &levels);
    [[nodiscard]] bool addQuestionToSet(int setId, int questionId, int level, bool *idWouldNotFit = nullptr);
    [[nodiscard]] bool removeQuestionFromSet(int setId, int questionId);
    // Exchanges the two questions' entries in the set (each entry keeps its id and level);
    // all or nothing.
    [[nodiscard]] bool replaceQuestionInSet(int setId, int firstQuestionId, int secondQuestionId);

    // Times at which questions were asked and answered.
    [[nodiscard]] bool insertSessionQuestion(int sessionId, int time, int questionId, int timeToAsk,
                               int timeSinceLastAnswer, bool *idWouldNotFit = nullptr);
    bool sessionQuestions(int sessionId, QVector<int> &times, QVector<int> &questionIds,
                          QVector<int> &timesToAsk, QVector<int> &timesSinceLastAnswer);
    [[nodiscard]] bool insertSessionAnswer(int sessionId, int time, int questionId, bool answer,
                             int timeToAnswer, bool *idWouldNotFit = nullptr);
    bool sessionAnswers(int sessionId, QVector<int> &times, QVector<int> &questionIds,
                        QVector<bool> &answers, QVector<int> &timesToAnswer);
    // How many of the session's rows hold exactly these values: one lookup over the whole table,
    // never the capped lists above. False when the read failed.
    bool countSessionQuestion(int sessionId, int time, int questionId, int timeToAsk, int timeSinceLastAnswer,
                              int &count);
    bool countSessionAnswer(int sessionId, int time, int questionId, bool answer, int timeToAnswer, int &count);

    // Pulse results and raw packets.
    [[nodiscard]] bool insertPulse(int sessionId, int time, int hrRaw, int iterval, const HrvRecord &record,
                     bool *idWouldNotFit = nullptr);
    // Fails (appending nothing) when a row holds an integer that is no number or outside
    // 32 bits, or a float text that is no number: a recording is never shortened silently.
    bool pulseRows(int sessionId, QVector<PulseRecord> &records);
    // The same rows one at a time, without holding them all. On false the rows visited so far
    // are not the session's rows and are to be dropped. visit must not call back into this object.
    bool forEachPulseRow(int sessionId, const std::function<void(const PulseRecord &)> &visit);
    [[nodiscard]] bool insertRawPacket(int sessionId, int time, const ChartRow &row, bool *idWouldNotFit = nullptr);
    bool rawPackets(int sessionId, QVector<int> &times, QVector<ChartRow> &rows);

    // Stores a stopped session's chart file as its raw packets: one row per whole 26-byte
    // record (a torn last record is left out), time = the record's index from the session's
    // start, bvp .. pressure = its first seven words, key = byte 24. The file is read through
    // the locked evidence reader. The rows go in in order, in slices of one BEGIN IMMEDIATE
    // transaction each, short enough that no other write of the program waits long for the
    // lock; a failure or a kill between slices leaves the chart's first records, and the next
    // fill goes on after the last of them, so that every record is stored once. A session whose
    // rows reach the chart's last record, or whose rows are not such a prefix of its chart (stored
    // some other way), gets none again (AlreadyStored). IdsWouldNotFit: the missing rows' ids
    // would pass the highest id, so none of them is stored. Stored: the rows this call completed;
    // rowsStored is then the session's rows in all (its chart's records).
    enum class RawFill { Stored, AlreadyStored, ChartUnreadable, WriteFailed, IdsWouldNotFit };
    // On WriteFailed, failureCode takes the engine's code of the failure (the rollback after it
    // leaves the connection's own code at SQLITE_OK).
    // keepGoing, when given, is asked before every slice: false stops the fill
    // there (WriteFailed, failureCode SQLITE_INTERRUPT), its rows so far a prefix the next fill
    // goes on from.
    [[nodiscard]] RawFill fillRawPacketsFromChart(int sessionId, const QString &chartPath,
                                    qint64 *rowsStored = nullptr, int *failureCode = nullptr,
                                    const std::function<bool()> &keepGoing = {});
    // Whether the fill of the session from this chart is done (1: a fill would add nothing), not
    // (0: rows are missing, also after a fill that stopped between slices), or cannot be told (-1).
    int rawFillDone(int sessionId, const QString &chartPath);
    // The index on rawpacket's sessionID that the fills find a session's rows by, made once when
    // missing (on a file of millions of packets that takes a second or two, with the write lock).
    [[nodiscard]] bool makeRawPacketIndex();
    // Every session (in id order, however many) with the chart time of its last raw packet, -1
    // for none; a fill whose last row is short of its chart's end is not done.
    bool sessionRawPacketEnds(QVector<int> &ids, QVector<qint64> &lastTimes);
    // Tests: slices of `rows` rows each, whatever their time (0: the usual), and `slice` told each slice's end (the
    // chart record the fill goes on from) twice: with `holding` before its commit, while it holds
    // the write lock, and without once it committed (empty: none).
    static void setRawFillSliceForTesting(int rows, std::function<void(qint64 next, bool holding)> slice);
    // Sessions without a single raw packet, in id order.
    bool sessionsWithoutRawPackets(QVector<int> &ids);

    // A recording's device outages (table session_device_outage, made by the migrations).
    using DeviceOutage = ::DeviceOutage;
    // The new outage's id; 0 when it could not be stored.
    [[nodiscard]] qint64 insertDeviceOutage(int sessionId, qint64 chartRow, bool *idWouldNotFit = nullptr);
    [[nodiscard]] bool finishDeviceOutage(qint64 outageId, qint64 durationMs);
    // In row order. A database the migrations never reached has no outages to tell.
    bool deviceOutages(int sessionId, QVector<DeviceOutage> &outages);
    // Frames a recording lost between two rows (table session_recording_gap); in row order.
    [[nodiscard]] bool insertRecordingGap(int sessionId, const RecordingGap &gap, bool *idWouldNotFit = nullptr);
    bool recordingGaps(int sessionId, QVector<RecordingGap> &gaps);
    // The same rows written later than they happened (by the session's writer): the outage keeps
    // the time of its loss as given, its end finds the open row by session, row and time (the
    // rows changed, -1 on failure). The counts of identical rows tell a row stored before a
    // crash from one never stored; -1 when they cannot be read.
    [[nodiscard]] bool insertDeviceOutageAt(int sessionId, qint64 chartRow, const QString &lostAt, bool *idWouldNotFit = nullptr);
    [[nodiscard]] int finishDeviceOutageAt(int sessionId, qint64 chartRow, const QString &lostAt, qint64 durationMs);
    // durationMs -1: whatever its length.
    int deviceOutageRows(int sessionId, qint64 chartRow, const QString &lostAt, qint64 durationMs);
    int recordingGapRows(int sessionId, const RecordingGap &gap);
    // 1 when the session has raw packets, 0 when none, -1 when that cannot be read.
    int hasRawPackets(int sessionId);
    // The engine's code of the last failure on this connection (SQLITE_BUSY, SQLITE_FULL, ...).
    int lastErrorCode() const;
    // Removes the session's pulse rows at chart row 'row' and later: the chart ends before them.
    [[nodiscard]] bool deletePulseRowsFrom(int sessionId, qint64 row);
    // Whether the session holds a pulse row at this beat (1) or not (0); -1 when it cannot be read.
    int pulseRowsAt(int sessionId, qint64 time);
    // The beats of all the session's pulse rows; false when they cannot be read.
    bool pulseTimes(int sessionId, std::set<qint64> &times);
    // The chart row at which the recording's writer stopped storing (its first row not stored),
    // kept once per session (table session_storage_stop); a second call keeps the first row.
    [[nodiscard]] bool insertStorageStop(int sessionId, qint64 chartRow);
    // -1 when the session's writer never stopped early, or the database predates the table.
    bool storageStop(int sessionId, qint64 &chartRow);

    // Takes a session back: its pulse rows, its row and, when customerId >= 0 and no other
    // session names it, that customer; one transaction, nothing when it fails.
    [[nodiscard]] bool removeSession(int sessionId, int customerId = -1);

    // A write transaction (BEGIN IMMEDIATE) that holds this instance's lock for its whole life,
    // so that no other user's statement runs inside it; the other methods may be called in it.
    // Ended without commit(), it is rolled back.
    class Transaction
    {
    public:
        explicit Transaction(ClassicDatabase &database);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        bool begun() const { return m_open; }
        // Committed; RolledBack (the transaction was still open after COMMIT's error, or never
        // began); Ended: COMMIT answered an error after the engine ended the transaction, which
        // happens when the commit became durable and a later step failed (the folder sync after
        // the journal's removal): whether the rows are stored must be read back.
        enum class Outcome { Committed, RolledBack, Ended };
        [[nodiscard]] Outcome commit();
        void rollBack();

    private:
        ClassicDatabase &m_database;
        QMutexLocker m_locker;
        bool m_open = false;
    };

    // This database's own identity (decimal digits), made once as the option "database-identity"
    // (a random 62-bit number) and kept by backups and restores with the rest of the file. It is
    // what the program's files kept for later name, so that a file copied from another data
    // folder is told from this database's own. False when it cannot be read or made, or the
    // option is not one positive integer.
    bool databaseIdentity(QString &identity);

    // Integer options, one row per name.
    bool readOption(const QString &name, int &value);
    [[nodiscard]] bool writeOption(const QString &name, int value, bool *idWouldNotFit = nullptr);

    // Lenient decimal reading of a stored value: leading blanks and a sign, digits up to the
    // first other character, 0 without digits, saturated to 32 bits.
    static int lenientInt(const QString &text);

private:
    [[nodiscard]] bool runStatement(const QString &sql, const std::function<void(sqlite3_stmt *)> &bind);
    // One row into `table` (columns `columns`, values `values` over ?1..?valueCount, bound by
    // `bind`) under the id AUTOINCREMENT would give, past idAbove too; nothing when that id would
    // pass highestId, *idWouldNotFit then set. The new id, 0 when nothing was inserted. Table
    // and columns are this program's own names, never input.
    [[nodiscard]] int insertWithFittingId(const char *table, const char *columns, const char *values,
                            const std::function<void(sqlite3_stmt *)> &bind, int valueCount, int idAbove,
                            bool *idWouldNotFit);
    bool readRows(const QString &sql, const std::function<void(sqlite3_stmt *)> &bind,
                  int limit, SqliteRowSet &rows);
    bool readOptionUnlocked(const QString &name, int &value);
    // Binds the values as integers to ?1, ?2, ... in order.
    static std::function<void(sqlite3_stmt *)> bindInts(const QVector<int> &values);
    // readRows, each row of exactly 'columns' cells handed to take; rows of another width are
    // left out.
    bool readEach(const QString &sql, const std::function<void(sqlite3_stmt *)> &bind, int limit,
                  int columns, const std::function<void(const SqliteRow &)> &take);
    // readRows for the first row, which must be there with exactly 'columns' cells.
    bool readFirst(const QString &sql, const std::function<void(sqlite3_stmt *)> &bind, int limit,
                   int columns, SqliteRow &row);
    // A question's fields as ?1 .. ?6 (text, badflag, color, type, sn, timernext).
    static void bindQuestion(sqlite3_stmt *s, const QString &text, bool badflag, const QString &color,
                             const QString &type, int sn, int timernext);
    bool readSessions(const QString &sql, QVector<int> &ids, QVector<int> &customerIds,
                      QVector<int> &times);
    // Runs sql (which calls kestrilon_row_wanted(id, name, note)) with `wanted` as that function.
    bool readMatching(const QString &sql, const RowWanted &wanted, int limit,
                      const std::function<void(const SqliteRow &)> &take);
    static void rowWantedFunction(sqlite3_context *context, int count, sqlite3_value **values);
    // The chart time of the session's last raw packet (-1: none; a row of no time or no number
    // gives the largest value, after which nothing is added).
    bool lastRawPacketTime(int sessionId, qint64 &time);
    // Where a fill of the session from this chart begins (next): Missing (no rows), Partial (the
    // chart's first records, each once, ending before its last), Whole (nothing to add).
    enum class RawFillStart { Missing, Partial, Whole, Unreadable };
    RawFillStart rawFillStart(int sessionId, LockedEvidenceFile &chart, qint64 records, qint64 &next);

    QRecursiveMutex m_lock;
    const RowWanted *m_wanted = nullptr;
};

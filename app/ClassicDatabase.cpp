/*
 * Stores customers, sessions, questions, pulse results and raw packets in one SQLite file and
 * reads them back. Calls take m_lock before they use the connection, except helpers that rely on
 * their caller's lock, and then go through runStatement(), readRows() or, for long reads,
 * prepare() with forEachRow(). Single rows are added by insertWithFittingId(), which reports an id
 * out of range. Steps that must succeed together run in a Transaction, which holds the lock for
 * its whole life. The chart fill writes in short transactions and can resume. Searches lend their
 * test to SQL through m_wanted while the lock is held.
 */
#include "app/ClassicDatabase.h"

#include "app/HrvRecord.h"
#include "evidence/LockedEvidenceFile.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QLocale>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QtEndian>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>
#include <memory>

namespace {

// Run in this order by createTables() when a database is opened. IF NOT EXISTS leaves a table
// already in the file as it is, so a column added to a statement here does not reach an existing
// file.
const char *const tableStatements[] = {
    "CREATE TABLE IF NOT EXISTS customer ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'name' varchar(255) NOT NULL, 'note' varchar(500))",
    "CREATE TABLE IF NOT EXISTS sessions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'userID' INTEGER, 'time' INTEGER)",
    "CREATE TABLE IF NOT EXISTS rawpacket ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'sessionID' INTEGER, 'time' INTEGER, 'bvp' INTEGER, 'gsr' INTEGER, 'temp' INTEGER, "
    "'resp' INTEGER, 'resp2' INTEGER, 'bheg' INTEGER, 'pressure' INTEGER, 'key' INTEGER)",
    nullptr, // pulse: built from the column lists below
    "CREATE TABLE IF NOT EXISTS resp ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'sessionID' INTEGER, 'time' INTEGER)",
    "CREATE TABLE IF NOT EXISTS sessionquestions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'sessionID' INTEGER, 'time' INTEGER, 'question' INTEGER, 'timetoask' INTEGER, "
    "'timesincelastanswer' INTEGER)",
    "CREATE TABLE IF NOT EXISTS sessionanswers ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'sessionID' INTEGER, 'time' INTEGER, 'question' INTEGER, 'answer' INTEGER, "
    "'timetoanswer' INTEGER)",
    "CREATE TABLE IF NOT EXISTS questions ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'text' varchar(500) NOT NULL, 'badflag' INTEGER, 'color' varchar(50) NOT NULL, "
    "'type' varchar(5) NOT NULL, 'sn' INTEGER, 'timernext' INTEGER)",
    "CREATE TABLE IF NOT EXISTS questionsset ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'name' varchar(255) NOT NULL)",
    "CREATE TABLE IF NOT EXISTS questionsinset ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'questionset' INTEGER, 'question' INTEGER, 'level' INTEGER)",
    "CREATE TABLE IF NOT EXISTS options ('id' INTEGER PRIMARY KEY AUTOINCREMENT, "
    "'name' varchar(255) NOT NULL, 'value' INTEGER)",
    "CREATE TABLE IF NOT EXISTS session_recording_gap (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "session_id INTEGER NOT NULL CHECK (session_id >= 1), chart_row INTEGER NOT NULL CHECK (chart_row >= 0), "
    "frames_lost INTEGER NOT NULL CHECK (frames_lost >= 0), lost_ms INTEGER CHECK (lost_ms IS NULL OR lost_ms >= 0), "
    "cause INTEGER NOT NULL CHECK (cause IN (1, 2)))",
    "CREATE TABLE IF NOT EXISTS session_storage_stop (session_id INTEGER PRIMARY KEY CHECK (session_id >= 1), "
    "chart_row INTEGER NOT NULL CHECK (chart_row >= 0))",
};

// Integer columns of pulse after sessionID, in table order.
const char *const pulseIntegerColumns[] = {
    "time", "t1", "t2", "t3", "t4", "s", "p1", "p2", "v", "hr", "hr_raw", "iterval",
    "spo2", "epoch_time", "fake",
};

// The 32 statistics, in table order; the two nn50 columns are INTEGER, the rest REAL.
const char *const pulseStatisticColumns[] = {
    "mean_rr_epoch", "mean_rr_total", "sdnn_epoch", "sdnn_total", "rmssd_epoch",
    "rmssd_total", "nn50_epoch", "nn50_total", "vlf_peak_epoch", "vlf_peak_total",
    "lf_peak_epoch", "lf_peak_total", "hf_peak_epoch", "hf_peak_total", "vlf_power_epoch",
    "vlf_power_total", "lf_power_epoch", "lf_power_total", "hf_power_epoch", "hf_power_total",
    "vlf_power_prcnt_epoch", "vlf_power_prcnt_total", "lf_power_prcnt_epoch",
    "lf_power_prcnt_total", "hf_power_prcnt_epoch", "hf_power_prcnt_total",
    "lf_div_hf_prcnt_epoch", "lf_div_hf_prcnt_total", "lf_power_nu_epoch", "lf_power_nu_total",
    "hf_power_nu_epoch", "hf_power_nu_total",
};
// Must match the length of pulseStatisticColumns: a larger value would read past the end of the
// array, a smaller one would leave columns out of the table. pulseSelectColumns counts with it
// too.
constexpr int statisticCount = 32;
// nn50_epoch is at index 6 of the list and nn50_total follows at 7. Moving them means changing
// this number, the binding order in insertPulse() and the read order in forEachPulseRow()
// together.
constexpr int nn50EpochIndex = 6;

// Builds the table from the column lists that the insert and the select also use, so that names
// and order agree: id, sessionID, 15 integer columns and 32 statistics, 49 columns in all.
QString pulseTableStatement()
{
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS pulse ('id' INTEGER PRIMARY KEY "
                                 "AUTOINCREMENT, 'sessionID' INTEGER");
    for (const char *column : pulseIntegerColumns)
        sql += QStringLiteral(", '%1' INTEGER").arg(QLatin1String(column));
    for (int i = 0; i < statisticCount; ++i) {
        const bool integer = i == nn50EpochIndex || i == nn50EpochIndex + 1;
        sql += QStringLiteral(", '%1' %2")
                   .arg(QLatin1String(pulseStatisticColumns[i]),
                        integer ? QStringLiteral("INTEGER") : QStringLiteral("REAL"));
    }
    sql += QLatin1Char(')');
    return sql;
}

// The columns of a pulse insert and their parameters ?1, ?2, ...
struct PulseInsert
{
    QByteArray columns;
    QByteArray values;
    int count = 0;
};

// Turns sessionID, the 15 integer columns and the 32 statistics into 48 names and the parameters
// ?1 to ?48. insertPulse() passes count on, which puts the extra parameter of
// insertWithFittingId() at ?49.
PulseInsert pulseInsert()
{
    QList<QByteArray> columns{QByteArrayLiteral("sessionID")};
    for (const char *column : pulseIntegerColumns)
        columns << QByteArray(column);
    for (const char *column : pulseStatisticColumns)
        columns << QByteArray(column);
    QList<QByteArray> parameters;
    for (int i = 1; i <= columns.size(); ++i)
        parameters << "?" + QByteArray::number(i);
    return {columns.join(", "), parameters.join(", "), int(columns.size())};
}

// Led by id so that a NULL time cannot end the read early; epoch_time is not read back.
QString pulseSelectStatement()
{
    QStringList columns{QStringLiteral("id")};
    for (const char *column : pulseIntegerColumns) {
        if (qstrcmp(column, "epoch_time") != 0)
            columns << QLatin1String(column);
    }
    for (const char *column : pulseStatisticColumns)
        columns << QLatin1String(column);
    return QStringLiteral("SELECT %1 FROM pulse WHERE sessionID=?1;")
        .arg(columns.join(QStringLiteral(", ")));
}

// The id, the 14 integer columns left without epoch_time, and the statistics: 1 + 14 + 32 = 47.
// forEachPulseRow() checks the row width against this before it reads cells by position, so a
// column added to a list needs this sum changed too.
constexpr int pulseSelectColumns = 1 + 14 + statisticCount;

// The two overloads let one parser run over QString characters and over the bytes of a cell.
// Taking unsigned char keeps a byte above 127 from becoming a negative code.
inline uint codeOf(QChar c) { return c.unicode(); }
inline uint codeOf(unsigned char c) { return c; }

// Returns the index after the blanks and one optional sign, and sets negative for a minus. For two
// spaces followed by -12 it returns 3 with negative set. The caller has to check that a digit
// really stands there.
template <typename Char>
int signedDigitsStart(const Char *text, int size, bool &negative)
{
    // Blanks, then an optional sign: where the digits of a decimal start.
    int i = 0;
    while (i < size && (codeOf(text[i]) == ' ' || (codeOf(text[i]) >= '\t'
                                                   && codeOf(text[i]) <= '\r')))
        ++i;
    negative = false;
    if (i < size && (codeOf(text[i]) == '+' || codeOf(text[i]) == '-')) {
        negative = codeOf(text[i]) == '-';
        ++i;
    }
    return i;
}

// Gives false, with value untouched, when there is no digit or the number does not fit 32 bits.
// 12abc gives 12, abc fails, -2147483648 is accepted and 2147483648 is not.
template <typename Char>
bool strictIntChars(const Char *text, int size, qint32 &value)
{
    // Decimal with optional blanks and sign before the digits; what follows them is ignored.
    bool negative = false;
    int i = signedDigitsStart(text, size, negative);
    const int firstDigit = i;
    qint64 magnitude = 0;
    while (i < size && codeOf(text[i]) >= '0' && codeOf(text[i]) <= '9') {
        magnitude = magnitude * 10 + (codeOf(text[i]) - '0');
        // The limit is one above INT_MAX so that the digits of INT_MIN get through until the sign
        // is applied. Leaving at once also keeps a long run of digits from overflowing magnitude.
        if (magnitude > qint64(INT_MAX) + 1)
            return false;
        ++i;
    }
    if (i == firstDigit)
        return false;
    const qint64 signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN)
        return false;
    value = static_cast<qint32>(signedValue);
    return true;
}

// Never fails: text without a leading number gives 0 and a number out of range gives the nearest
// limit, so 99999999999 becomes 2147483647 and -7x becomes -7.
template <typename Char>
int lenientIntChars(const Char *text, int size)
{
    bool negative = false;
    int i = signedDigitsStart(text, size, negative);
    qint64 magnitude = 0;
    while (i < size && codeOf(text[i]) >= '0' && codeOf(text[i]) <= '9') {
        // Past the limit the magnitude stops growing, so further digits cannot overflow it, yet it
        // stays large enough to be clamped below.
        if (magnitude <= qint64(INT_MAX) + 1)
            magnitude = magnitude * 10 + (codeOf(text[i]) - '0');
        ++i;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool strictInt(const QString &text, qint32 &value)
{
    return strictIntChars(text.constData(), text.size(), value);
}

// A fixed C locale makes the point the decimal sign whatever locale the process runs under; with a
// decimal comma, 1.5 would be read as 1. Made on first use and kept for the life of the process.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Parses the leading number and ignores what follows, so 1.5abc gives 1.5. Text that starts with
// no number fails and leaves value alone. errno is cleared first because a successful strtof_l()
// does not reset it, and an older ERANGE could be taken for this call's.
bool strictFloatBytes(const char *bytes, float &value)
{
    char *end = nullptr;
    errno = 0;
    const float parsed = strtof_l(bytes, &end, cLocale());
    if (end == bytes)
        return false;
    // Overflow of the float range is an error; underflow to a tiny value is not.
    if (errno == ERANGE && std::isinf(parsed))
        return false;
    value = parsed;
    return true;
}

bool strictFloat(const QString &text, float &value)
{
    // Empty or null text counts as 0 here, whereas strictInt() refuses it.
    if (text.isEmpty()) {
        value = 0;
        return true;
    }
    return strictFloatBytes(text.toLatin1().constData(), value);
}

// The reads below take a cell by its stored kind rather than through a text copy, with the
// result the text would give: integers directly, reals through the engine's own rendering
// (the value of "1.0e+20" as an integer is 1), text and blobs through the text itself.
QString cellText(sqlite3_stmt *statement, int column)
{
    // The text is fetched before its byte count, since the first call converts the cell to UTF-16
    // and the count then refers to that form. Using the count rather than a terminator keeps
    // characters after an embedded NUL. NULL gives a null string.
    const void *text = sqlite3_column_text16(statement, column);
    if (!text)
        return QString();
    return QString(static_cast<const QChar *>(text), sqlite3_column_bytes16(statement, column) / 2);
}

bool cellStrictInt(sqlite3_stmt *statement, int column, qint32 &value)
{
    // The kind must be asked for before any text call: SQLite leaves the reported type undefined
    // once it has converted the cell.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
        const qint64 stored = sqlite3_column_int64(statement, column);
        if (stored > INT_MAX || stored < INT_MIN)
            return false;
        value = static_cast<qint32>(stored);
        return true;
    }
    case SQLITE_NULL:
        return false;
    // A real is parsed from its text, so 3.7 reads as 3: the digits end at the point.
    case SQLITE_FLOAT: {
        const unsigned char *text = sqlite3_column_text(statement, column);
        return text && strictIntChars(text, sqlite3_column_bytes(statement, column), value);
    }
    default:
        return strictInt(cellText(statement, column), value);
    }
}

// The forgiving counterpart of cellStrictInt(): NULL is 0 and an integer outside 32 bits is
// clamped, so a stored 5000000000 reads as 2147483647. It suits reads that one odd cell must not
// fail.
int cellLenientInt(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return static_cast<int>(qBound<qint64>(INT_MIN, sqlite3_column_int64(statement, column),
                                               INT_MAX));
    case SQLITE_NULL:
        return 0;
    case SQLITE_FLOAT: {
        const unsigned char *text = sqlite3_column_text(statement, column);
        return text ? lenientIntChars(text, sqlite3_column_bytes(statement, column)) : 0;
    }
    default:
        return ClassicDatabase::lenientInt(cellText(statement, column));
    }
}

// isNull is true for SQL NULL, where the text read saw a null text.
bool cellStrictFloat(sqlite3_stmt *statement, int column, float &value, bool &isNull)
{
    // NULL and a stored 0 both give value 0; isNull tells them apart, which forEachPulseRow()
    // needs to restore a NaN.
    isNull = false;
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        // Correctly rounded, as the parse of its decimal text is.
        value = static_cast<float>(sqlite3_column_int64(statement, column));
        return true;
    case SQLITE_NULL:
        isNull = true;
        value = 0;
        return true;
    case SQLITE_FLOAT: {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        if (!text) {
            isNull = true;
            value = 0;
            return true;
        }
        return strictFloatBytes(text, value);
    }
    default: {
        const QString text = cellText(statement, column);
        isNull = text.isNull();
        return strictFloat(text, value);
    }
    }
}

// Statistics that are not a number for a single interval (0/0).
bool mayBeNaN(PulseStatistics::FloatField field)
{
    return field == &PulseStatistics::sdnnEpoch || field == &PulseStatistics::sdnnTotal
        || field == &PulseStatistics::rmssdEpoch || field == &PulseStatistics::rmssdTotal;
}

} // namespace

ClassicDatabase::ClassicDatabase(const QString &databasePath)
    : SqliteConnection(databasePath)
{
    if (!handle())
        return;
    // A table that could not be made fails, and reports, each statement that needs it.
    (void)createTables();
    // The searches' test, only for statements of this object: direct calls only, so that a
    // trigger or view in the file cannot reach it.
    sqlite3_create_function_v2(handle(), "kestrilon_row_wanted", 3, SQLITE_UTF16 | SQLITE_DIRECTONLY, this,
                               &ClassicDatabase::rowWantedFunction, nullptr, nullptr, nullptr);
}

// SQLite calls this for rows of a search while the statement is being stepped. It finds the object
// through the pointer given at registration and passes the id and two texts to the test in
// m_wanted, a NULL as a null string. Outside a search m_wanted is null and the answer is 0.
void ClassicDatabase::rowWantedFunction(sqlite3_context *context, int count, sqlite3_value **values)
{
    auto *database = static_cast<ClassicDatabase *>(sqlite3_user_data(context));
    if (count != 3 || !database->m_wanted) {
        sqlite3_result_int(context, 0);
        return;
    }
    const auto text = [&](int i) {
        const void *data = sqlite3_value_text16(values[i]);
        return data ? QString(static_cast<const QChar *>(data), sqlite3_value_bytes16(values[i]) / 2) : QString();
    };
    const int id = static_cast<int>(qBound<qint64>(INT_MIN, sqlite3_value_int64(values[0]), INT_MAX));
    bool wanted = false;
    // An exception must not unwind through SQLite's C code, so it becomes an SQL error, which
    // makes the running search statement fail.
    try {
        wanted = (*database->m_wanted)(id, text(1), text(2));
    } catch (...) {
        sqlite3_result_error(context, "search failed", -1);
        return;
    }
    sqlite3_result_int(context, wanted ? 1 : 0);
}

// m_wanted points at the caller's function object, so it is set only under the lock and cleared
// before the result is looked at, failed read included. The test is part of the WHERE clause, so
// only rows that passed it come back and count towards the limit. They are handed to take after
// the whole read succeeded, so a failure hands over none.
bool ClassicDatabase::readMatching(const QString &sql, const RowWanted &wanted, int limit,
                                   const std::function<void(const SqliteRow &)> &take)
{
    QMutexLocker locker(&m_lock);
    m_wanted = &wanted;
    SqliteRowSet rows;
    const bool read = readRows(sql, nullptr, limit, rows);
    m_wanted = nullptr;
    if (!read)
        return false;
    for (const SqliteRow &row : qAsConst(rows))
        take(row);
    return true;
}

// Appends to the lists without clearing them; equal indexes belong to one customer, and the
// highest id comes first.
bool ClassicDatabase::customersMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &names,
                                        QStringList &notes)
{
    if (!wanted)
        return false;
    return readMatching(QStringLiteral("SELECT id, name, note FROM customer WHERE kestrilon_row_wanted(id, name, note) "
                                       "ORDER BY id DESC"),
                        wanted, customerListLimit, [&](const SqliteRow &row) {
                            if (row.size() != 3)
                                return;
                            ids.append(lenientInt(row.at(0)));
                            names.append(row.at(1));
                            notes.append(row.at(2));
                        });
}

bool ClassicDatabase::questionSetsMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &names)
{
    if (!wanted)
        return false;
    // A question set has one text to search, so the test receives a null string as its second
    // text.
    return readMatching(QStringLiteral("SELECT id, name FROM questionsset WHERE kestrilon_row_wanted(id, name, NULL) "
                                       "ORDER BY id DESC"),
                        wanted, questionListLimit, [&](const SqliteRow &row) {
                            if (row.size() != 2)
                                return;
                            ids.append(lenientInt(row.at(0)));
                            names.append(row.at(1));
                        });
}

// Closed here, not left to the base class: the registered SQL function holds a pointer to this
// object and reads m_wanted, so the connection must not outlive them.
ClassicDatabase::~ClassicDatabase()
{
    close();
}

// Goes on after a failed statement, so that one table that cannot be made does not keep the others
// from existing. The result is false if at least one failed.
bool ClassicDatabase::createTables()
{
    QMutexLocker locker(&m_lock);
    bool allCreated = true;
    for (const char *statement : tableStatements) {
        const QString sql = statement ? QString::fromLatin1(statement) : pulseTableStatement();
        if (!execute(sql))
            allCreated = false;
    }
    return allCreated;
}

int ClassicDatabase::lenientInt(const QString &text)
{
    return lenientIntChars(text.constData(), text.size());
}

// For statements that return no rows. The caller must hold m_lock; leaving that to the caller lets
// several statements run under one lock. bind may be empty when there are no parameters. A
// statement that ran but changed no row still gives true, so callers that care look at
// sqlite3_changes().
bool ClassicDatabase::runStatement(const QString &sql,
                                   const std::function<void(sqlite3_stmt *)> &bind)
{
    sqlite3_stmt *statement = prepare(sql);
    if (!statement)
        return false;
    if (bind)
        bind(statement);
    return stepAndFinalize(statement);
}

// The reading counterpart of runStatement(), under the same rule that the caller holds m_lock.
bool ClassicDatabase::readRows(const QString &sql,
                               const std::function<void(sqlite3_stmt *)> &bind, int limit,
                               SqliteRowSet &rows)
{
    sqlite3_stmt *statement = prepare(sql);
    if (!statement)
        return false;
    if (bind)
        bind(statement);
    return fetchRows(statement, rows, limit);
}

// Binds the first value to ?1, the second to ?2 and so on. The list is captured by copy because
// the closure runs later, when the caller's temporary list may be gone.
std::function<void(sqlite3_stmt *)> ClassicDatabase::bindInts(const QVector<int> &values)
{
    return [values](sqlite3_stmt *s) {
        for (int i = 0; i < values.size(); ++i)
            sqlite3_bind_int(s, i + 1, values.at(i));
    };
}

// Reads everything before handing over rows, so after a failed read take is not called at all. A
// row of another width is passed over, which lets take index the row without checks of its own.
bool ClassicDatabase::readEach(const QString &sql, const std::function<void(sqlite3_stmt *)> &bind,
                               int limit, int columns,
                               const std::function<void(const SqliteRow &)> &take)
{
    SqliteRowSet rows;
    if (!readRows(sql, bind, limit, rows))
        return false;
    for (const SqliteRow &row : qAsConst(rows)) {
        if (row.size() == columns)
            take(row);
    }
    return true;
}

// False means a failed read, no row or a row of another width, without telling which; row changes
// only on success. sessionExists() has to tell absent from failed and so uses readRows() directly.
bool ClassicDatabase::readFirst(const QString &sql, const std::function<void(sqlite3_stmt *)> &bind,
                                int limit, int columns, SqliteRow &row)
{
    SqliteRowSet rows;
    if (!readRows(sql, bind, limit, rows) || rows.isEmpty() || rows.first().size() != columns)
        return false;
    row = rows.first();
    return true;
}

// ---- Customers

bool ClassicDatabase::insertCustomer(const QString &name, const QString &note, bool *idWouldNotFit)
{
    if (idWouldNotFit)
        *idWouldNotFit = false;
    // Counted in UTF-16 units and checked here because SQLite does not enforce the length in
    // varchar(255). This refusal leaves idWouldNotFit false, so the caller can tell it from an id
    // out of range.
    if (name.size() > customerNameLimit)
        return false;
    return insertWithFittingId("customer", "name, note", "?1, ?2",
                               [&](sqlite3_stmt *s) {
                                   bindText(s, 1, name);
                                   bindText(s, 2, note);
                               },
                               2, 0, idWouldNotFit) > 0;
}

// Applies the same name limit as the insert. An id without a row is no error to SQLite, so true
// does not prove that a customer was changed.
bool ClassicDatabase::updateCustomer(int id, const QString &name, const QString &note)
{
    if (name.size() > customerNameLimit)
        return false;
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("UPDATE customer SET name=?1,note=?2 WHERE id=?3;"),
                        [&](sqlite3_stmt *s) {
                            bindText(s, 1, name);
                            bindText(s, 2, note);
                            sqlite3_bind_int(s, 3, id);
                        });
}

bool ClassicDatabase::deleteCustomer(int id)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("DELETE FROM customer WHERE id = ?1;"), bindInts({id}));
}

bool ClassicDatabase::customer(int id, QString &name, QString &note)
{
    QMutexLocker locker(&m_lock);
    SqliteRow row;
    if (!readFirst(QStringLiteral("SELECT name, note FROM customer WHERE id=?1;"), bindInts({id}),
                   singleRowLimit, 2, row))
        return false;
    name = row.at(0);
    note = row.at(1);
    return true;
}

// Returns -1 both when there is no such customer and when the read failed; ok tells the two apart.
// Of several customers with the same name the lowest id wins, since rows come in id order and the
// first match is kept.
int ClassicDatabase::findCustomerByName(const QString &name, bool *ok)
{
    if (ok)
        *ok = false;
    // Cut at an embedded NUL, so that the bound text and the comparison with each row use the same
    // string.
    const int nul = name.indexOf(QChar(0));
    const QString wanted = nul >= 0 ? name.left(nul) : name;
    QMutexLocker locker(&m_lock);
    // Filtered by name rather than scanning the capped customer list, so that an existing
    // customer is found however many customers there are.
    int found = -1;
    if (!readEach(QStringLiteral("SELECT id, name FROM customer WHERE name=?1 ORDER BY id;"),
                  [&](sqlite3_stmt *s) { bindText(s, 1, wanted); }, singleRowLimit, 2,
                  [&](const SqliteRow &row) {
                      if (found < 0 && row.at(1) == wanted)
                          found = lenientInt(row.at(0));
                  }))
        return -1;
    if (ok)
        *ok = true;
    return found;
}

// ---- Sessions

int ClassicDatabase::insertSession(int customerId, int idAbove, bool *idWouldNotFit)
{
    const qint32 now =
        static_cast<qint32>(static_cast<quint32>(QDateTime::currentSecsSinceEpoch()));
    // userId here and userID in the table are one column: SQLite compares column names without
    // regard to case.
    return insertWithFittingId("sessions", "userId, time", "?1, ?2", bindInts({customerId, now}), 2,
                               idAbove, idWouldNotFit);
}

// Adds the single rows of every table; only the chart fill has an insert of its own. bind fills ?1
// to ?valueCount and the next parameter carries idAbove, so two values put it at ?3; a wrong
// valueCount would make the two collide. Returns the new id, or 0 on failure. idWouldNotFit
// becomes true only when the statement ran but added no row.
int ClassicDatabase::insertWithFittingId(const char *table, const char *columns, const char *values,
                                         const std::function<void(sqlite3_stmt *)> &bind, int valueCount,
                                         int idAbove, bool *idWouldNotFit)
{
    if (idWouldNotFit)
        *idWouldNotFit = false;
    const QString name = QString::fromLatin1(table);
    const QString above = QStringLiteral("?%1").arg(valueCount + 1);
    QMutexLocker locker(&m_lock);
    const bool inserted = runStatement(
        StoredId::insertStatement(name, QLatin1String(columns), QLatin1String(values), above),
        [&](sqlite3_stmt *s) {
            if (bind)
                bind(s);
            sqlite3_bind_int(s, valueCount + 1, qMax(idAbove, 0));
        });
    if (!inserted)
        return 0;
    // The change count and the last row id belong to the connection, not to the statement, so both
    // are read before the lock is released; another thread's insert could replace them afterwards.
    if (sqlite3_changes(handle()) != 1) {
        // The statement ran and left the row out: only the id's range does that.
        if (idWouldNotFit)
            *idWouldNotFit = true;
        return 0;
    }
    const sqlite3_int64 id = sqlite3_last_insert_rowid(handle());
    return StoredId::fits(id) ? int(id) : 0;
}

bool ClassicDatabase::deleteSession(int id)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("DELETE FROM sessions WHERE id = ?1;"), bindInts({id}));
}

bool ClassicDatabase::session(int id, int &customerId, int &time)
{
    QMutexLocker locker(&m_lock);
    SqliteRow row;
    // Led by id: a session whose userID is NULL is still found.
    if (!readFirst(QStringLiteral("SELECT id, userID, time FROM sessions WHERE id=?1;"), bindInts({id}),
                   singleRowLimit, 3, row))
        return false;
    customerId = lenientInt(row.at(1));
    time = lenientInt(row.at(2));
    return true;
}

// The result tells whether the read worked and exists carries the answer, so that a failed read is
// not taken for a missing session.
bool ClassicDatabase::sessionExists(int id, bool &exists)
{
    QMutexLocker locker(&m_lock);
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT id FROM sessions WHERE id=?1;"), bindInts({id}),
                  singleRowLimit, rows))
        return false;
    exists = !rows.isEmpty();
    return true;
}

// The test gets the session id and the customer's name. LEFT JOIN with COALESCE keeps a session
// whose customer row is gone or whose userID is NULL, with an empty name. The latest time comes
// first and, among equal times, the higher id.
bool ClassicDatabase::sessionsMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &customerNames,
                                       QVector<int> &times)
{
    if (!wanted)
        return false;
    QMutexLocker locker(&m_lock);
    sqlite3_stmt *statement = prepare(QStringLiteral(
        "SELECT s.id, COALESCE(c.name, ''), s.time FROM sessions s LEFT JOIN customer c ON c.id = s.userID "
        "WHERE kestrilon_row_wanted(s.id, COALESCE(c.name, ''), NULL) ORDER BY s.time DESC, s.id DESC"));
    if (!statement)
        return false;
    // Set only after prepare() succeeded, so that the early return above leaves no pointer behind.
    // Rows are appended during the read, so a false result may leave some in the lists.
    m_wanted = &wanted;
    // Read in place: a search over every session copies only the rows it keeps.
    const bool read = forEachRow(statement, sessionListLimit, [&](sqlite3_stmt *row) {
        ids.append(cellLenientInt(row, 0));
        customerNames.append(cellText(row, 1));
        times.append(cellLenientInt(row, 2));
    });
    m_wanted = nullptr;
    return read;
}

bool ClassicDatabase::customerSessionsNewestFirst(int customerId, QVector<int> &ids, QVector<int> &times)
{
    QMutexLocker locker(&m_lock);
    return readEach(QStringLiteral("SELECT id, time FROM sessions WHERE userID=?1 ORDER BY time DESC, id DESC"),
                    bindInts({customerId}), sessionListLimit, 2, [&](const SqliteRow &row) {
                        ids.append(lenientInt(row.at(0)));
                        times.append(lenientInt(row.at(1)));
                    });
}

// There is no ORDER BY, so callers must not count on an order. The three lists grow in step.
bool ClassicDatabase::sessions(QVector<int> &ids, QVector<int> &customerIds, QVector<int> &times)
{
    QMutexLocker locker(&m_lock);
    return readSessions(QStringLiteral("SELECT id, userID, time FROM sessions"), ids, customerIds,
                        times);
}

bool ClassicDatabase::readSessions(const QString &sql, QVector<int> &ids, QVector<int> &customerIds,
                                   QVector<int> &times)
{
    return readEach(sql, nullptr, sessionListLimit, 3, [&](const SqliteRow &row) {
        ids.append(lenientInt(row.at(0)));
        customerIds.append(lenientInt(row.at(1)));
        times.append(lenientInt(row.at(2)));
    });
}

// ---- Questions and question sets

void ClassicDatabase::bindQuestion(sqlite3_stmt *s, const QString &text, bool badflag,
                                   const QString &color, const QString &type, int sn, int timernext)
{
    // Fills ?1 to ?6 for both insertQuestion() and updateQuestion(), so the column lists of both
    // statements must keep this order.
    bindText(s, 1, text);
    sqlite3_bind_int(s, 2, badflag ? 1 : 0);
    bindText(s, 3, color);
    bindText(s, 4, type);
    sqlite3_bind_int(s, 5, sn);
    sqlite3_bind_int(s, 6, timernext);
}

bool ClassicDatabase::insertQuestion(const QString &text, bool badflag, const QString &color,
                                     const QString &type, int sn, int timernext, bool *idWouldNotFit)
{
    return insertWithFittingId("questions", "text, badflag, color, type, sn, timernext", "?1, ?2, ?3, ?4, ?5, ?6",
                               [&](sqlite3_stmt *s) { bindQuestion(s, text, badflag, color, type, sn, timernext); },
                               6, 0, idWouldNotFit) > 0;
}

bool ClassicDatabase::updateQuestion(int id, const QString &text, bool badflag,
                                     const QString &color, const QString &type, int sn,
                                     int timernext)
{
    QMutexLocker locker(&m_lock);
    // The same bindings as the insert, with the id as ?7.
    return runStatement(QStringLiteral("UPDATE questions SET text=?1,badflag=?2,color=?3,"
                                       "type=?4,sn=?5,timernext=?6 WHERE id=?7;"),
                        [&](sqlite3_stmt *s) {
                            bindQuestion(s, text, badflag, color, type, sn, timernext);
                            sqlite3_bind_int(s, 7, id);
                        });
}

bool ClassicDatabase::deleteQuestion(int id)
{
    // Its set entries and the question go together: a refused half leaves neither gone.
    Transaction transaction(*this);
    // Evaluated left to right and stopped at the first failure. On a path that does not commit,
    // the Transaction's destructor rolls back, so no clean-up is needed here. The transaction also
    // holds m_lock, which runStatement() relies on.
    return transaction.begun() && runStatement(QStringLiteral("DELETE FROM questionsinset WHERE question = ?1;"), bindInts({id}))
           && runStatement(QStringLiteral("DELETE FROM questions WHERE id = ?1;"), bindInts({id}))
           && transaction.commit() == Transaction::Outcome::Committed;
}

bool ClassicDatabase::question(int id, QString &text, bool &badflag, QString &color,
                               QString &type, int &sn, int &timernext)
{
    QMutexLocker locker(&m_lock);
    SqliteRow row;
    if (!readFirst(QStringLiteral("SELECT text, badflag, color, type, sn, timernext FROM "
                                  "questions WHERE id=?1;"),
                   bindInts({id}), questionListLimit, 6, row))
        return false;
    text = row.at(0);
    badflag = lenientInt(row.at(1)) != 0;
    color = row.at(2);
    type = row.at(3);
    sn = lenientInt(row.at(4));
    timernext = lenientInt(row.at(5));
    return true;
}

// The seven lists grow together, so an index names the same question in all of them. The test sees
// the id and the text alone.
bool ClassicDatabase::questionsMatching(const RowWanted &wanted, QVector<int> &ids, QStringList &texts,
                                        QVector<bool> &badflags, QStringList &colors, QStringList &types,
                                        QVector<int> &sns, QVector<int> &timernexts)
{
    if (!wanted)
        return false;
    return readMatching(QStringLiteral("SELECT id, text, badflag, color, type, sn, timernext FROM questions "
                                       "WHERE kestrilon_row_wanted(id, text, NULL) ORDER BY id DESC"),
                        wanted, questionListLimit, [&](const SqliteRow &row) {
                        if (row.size() != 7)
                            return;
                        ids.append(lenientInt(row.at(0)));
                        texts.append(row.at(1));
                        badflags.append(lenientInt(row.at(2)) != 0);
                        colors.append(row.at(3));
                        types.append(row.at(4));
                        sns.append(lenientInt(row.at(5)));
                        timernexts.append(lenientInt(row.at(6)));
                    });
}

bool ClassicDatabase::insertQuestionSet(const QString &name, bool *idWouldNotFit)
{
    return insertWithFittingId("questionsset", "name", "?1", [&](sqlite3_stmt *s) { bindText(s, 1, name); }, 1, 0,
                               idWouldNotFit) > 0;
}

bool ClassicDatabase::renameQuestionSet(int id, const QString &name)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("UPDATE questionsset SET name=?1 WHERE id=?2;"),
                        [&](sqlite3_stmt *s) {
                            bindText(s, 1, name);
                            sqlite3_bind_int(s, 2, id);
                        });
}

// The set and its entries go in one transaction, so no entry is left pointing to a set that is
// gone. The questions themselves stay.
bool ClassicDatabase::deleteQuestionSet(int id)
{
    Transaction transaction(*this);
    return transaction.begun() && runStatement(QStringLiteral("DELETE FROM questionsinset WHERE questionset = ?1;"), bindInts({id}))
           && runStatement(QStringLiteral("DELETE FROM questionsset WHERE id = ?1;"), bindInts({id}))
           && transaction.commit() == Transaction::Outcome::Committed;
}

bool ClassicDatabase::questionSetName(int id, QString &name)
{
    QMutexLocker locker(&m_lock);
    SqliteRow row;
    if (!readFirst(QStringLiteral("SELECT name FROM questionsset WHERE id=?1;"), bindInts({id}),
                   questionListLimit, 1, row))
        return false;
    name = row.at(0);
    return true;
}

bool ClassicDatabase::questionsInSet(int setId, QVector<int> &questionIds, QVector<int> &levels)
{
    QMutexLocker locker(&m_lock);
    // Led by id: an entry whose question is NULL must not hide the entries after it.
    return readEach(QStringLiteral("SELECT id, question, level FROM questionsinset WHERE "
                                   "questionset=?1;"),
                    bindInts({setId}), questionListLimit, 3, [&](const SqliteRow &row) {
                        questionIds.append(lenientInt(row.at(1)));
                        levels.append(lenientInt(row.at(2)));
                    });
}

bool ClassicDatabase::addQuestionToSet(int setId, int questionId, int level, bool *idWouldNotFit)
{
    return insertWithFittingId("questionsinset", "questionset, question, level", "?1, ?2, ?3",
                               bindInts({setId, questionId, level}), 3, 0, idWouldNotFit) > 0;
}

bool ClassicDatabase::removeQuestionFromSet(int setId, int questionId)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("DELETE FROM questionsinset WHERE questionset = ?1 AND "
                                       "question = ?2;"),
                        bindInts({setId, questionId}));
}

// Swaps two questions within a set. With 5 and 9 the steps are 5 to -1, 9 to 5, -1 to 9; changing
// 5 to 9 directly would make the entries alike, and the next update would move both. Levels stay
// with the rows, so the questions trade levels too. If only one of the two is in the set, the
// other replaces it.
bool ClassicDatabase::replaceQuestionInSet(int setId, int firstQuestionId, int secondQuestionId)
{
    const QString sql = QStringLiteral(
        "UPDATE questionsinset SET question=?1 WHERE questionset = ?2 AND question=?3;");
    // bindInts() binds by position, so the order is new id, set, old id, as in the SQL.
    const auto update = [&](int from, int to) { return runStatement(sql, bindInts({to, setId, from})); };
    // The three steps pass through the placeholder -1; stopping half-way would leave it in
    // the set, so they commit together or not at all.
    Transaction transaction(*this);
    return transaction.begun() && update(firstQuestionId, -1)
           && update(secondQuestionId, firstQuestionId) && update(-1, secondQuestionId)
           && transaction.commit() == Transaction::Outcome::Committed;
}

// ---- Session timings

bool ClassicDatabase::insertSessionQuestion(int sessionId, int time, int questionId,
                                            int timeToAsk, int timeSinceLastAnswer, bool *idWouldNotFit)
{
    return insertWithFittingId("sessionquestions", "sessionID, time, question, timetoask, timesincelastanswer",
                               "?1, ?2, ?3, ?4, ?5",
                               bindInts({sessionId, time, questionId, timeToAsk, timeSinceLastAnswer}), 5, 0,
                               idWouldNotFit) > 0;
}

bool ClassicDatabase::sessionQuestions(int sessionId, QVector<int> &times,
                                       QVector<int> &questionIds, QVector<int> &timesToAsk,
                                       QVector<int> &timesSinceLastAnswer)
{
    QMutexLocker locker(&m_lock);
    // Led by id: a NULL time must not end the read early.
    return readEach(QStringLiteral("SELECT id, time, question, timetoask, timesincelastanswer "
                                   "FROM sessionquestions WHERE sessionID=?1;"),
                    bindInts({sessionId}), questionListLimit, 5, [&](const SqliteRow &row) {
                        times.append(lenientInt(row.at(1)));
                        questionIds.append(lenientInt(row.at(2)));
                        timesToAsk.append(lenientInt(row.at(3)));
                        timesSinceLastAnswer.append(lenientInt(row.at(4)));
                    });
}

bool ClassicDatabase::insertSessionAnswer(int sessionId, int time, int questionId, bool answer,
                                          int timeToAnswer, bool *idWouldNotFit)
{
    // The answer is stored as 1 or 0, and countSessionAnswer() must use the same mapping to find
    // the row again.
    return insertWithFittingId("sessionanswers", "sessionID, time, question, answer, timetoanswer",
                               "?1, ?2, ?3, ?4, ?5",
                               bindInts({sessionId, time, questionId, answer ? 1 : 0, timeToAnswer}), 5, 0,
                               idWouldNotFit) > 0;
}

bool ClassicDatabase::sessionAnswers(int sessionId, QVector<int> &times,
                                     QVector<int> &questionIds, QVector<bool> &answers,
                                     QVector<int> &timesToAnswer)
{
    QMutexLocker locker(&m_lock);
    // Led by id: a NULL time must not end the read early.
    return readEach(QStringLiteral("SELECT id, time, question, answer, timetoanswer FROM "
                                   "sessionanswers WHERE sessionID=?1;"),
                    bindInts({sessionId}), questionListLimit, 5, [&](const SqliteRow &row) {
                        times.append(lenientInt(row.at(1)));
                        questionIds.append(lenientInt(row.at(2)));
                        answers.append(lenientInt(row.at(3)) != 0);
                        timesToAnswer.append(lenientInt(row.at(4)));
                    });
}

// count(*) gives one row even when nothing matches, so false means a failed read, and no match is
// true with count 0. A stored NULL in a compared column matches no value.
bool ClassicDatabase::countSessionQuestion(int sessionId, int time, int questionId, int timeToAsk,
                                           int timeSinceLastAnswer, int &count)
{
    QMutexLocker locker(&m_lock);
    SqliteRow row;
    if (!readFirst(QStringLiteral("SELECT count(*) FROM sessionquestions WHERE sessionID=?1 AND time=?2 AND "
                                  "question=?3 AND timetoask=?4 AND timesincelastanswer=?5;"),
                   bindInts({sessionId, time, questionId, timeToAsk, timeSinceLastAnswer}), 1, 1, row))
        return false;
    count = lenientInt(row.at(0));
    return true;
}

bool ClassicDatabase::countSessionAnswer(int sessionId, int time, int questionId, bool answer, int timeToAnswer,
                                         int &count)
{
    QMutexLocker locker(&m_lock);
    SqliteRow row;
    if (!readFirst(QStringLiteral("SELECT count(*) FROM sessionanswers WHERE sessionID=?1 AND time=?2 AND "
                                  "question=?3 AND answer=?4 AND timetoanswer=?5;"),
                   bindInts({sessionId, time, questionId, answer ? 1 : 0, timeToAnswer}), 1, 1, row))
        return false;
    count = lenientInt(row.at(0));
    return true;
}

// ---- Pulse results and raw packets

bool ClassicDatabase::insertPulse(int sessionId, int time, int hrRaw, int iterval,
                                  const HrvRecord &record, bool *idWouldNotFit)
{
    // The bindings go by position and must follow pulseInsert(): sessionID is ?1, time ?2, t1 to
    // hr ?3 to ?11, hr_raw ?12, iterval ?13, then spo2, epoch_time and fake up to ?16. The
    // statistics start at ?17 with the nn50 counts at ?23 and ?24, so timeDomainFields has to name
    // six fields and frequencyDomainFields twenty-four.
    static const PulseInsert insert = pulseInsert();
    return insertWithFittingId("pulse", insert.columns.constData(), insert.values.constData(), [&](sqlite3_stmt *s) {
        int index = 1;
        sqlite3_bind_int(s, index++, sessionId);
        sqlite3_bind_int(s, index++, time);
        for (std::uint16_t value : {record.t1, record.t2, record.t3, record.t4, record.s,
                                    record.p1, record.p2, record.v, record.hr})
            sqlite3_bind_int(s, index++, value);
        sqlite3_bind_int(s, index++, hrRaw);
        sqlite3_bind_int(s, index++, iterval);
        for (std::uint16_t value : {record.spo2, record.epochTime, record.fake})
            sqlite3_bind_int(s, index++, value);
        for (auto field : PulseStatistics::timeDomainFields)
            sqlite3_bind_double(s, index++, static_cast<double>(record.stats.*field));
        sqlite3_bind_int(s, index++, record.stats.nn50Epoch);
        sqlite3_bind_int(s, index++, record.stats.nn50Total);
        for (auto field : PulseStatistics::frequencyDomainFields)
            sqlite3_bind_double(s, index++, static_cast<double>(record.stats.*field));
    }, insert.count, 0, idWouldNotFit) > 0;
}

// Collects into a list of its own because forEachPulseRow() hands out rows before it knows whether
// a later one is bad; records is changed only when the whole read succeeded. An empty target takes
// the list over by swap, which avoids a copy.
bool ClassicDatabase::pulseRows(int sessionId, QVector<PulseRecord> &records)
{
    QVector<PulseRecord> read;
    if (!forEachPulseRow(sessionId, [&](const PulseRecord &record) { read.append(record); }))
        return false;
    if (records.isEmpty())
        records.swap(read);
    else
        records += read;
    return true;
}

// Visits a session's rows one at a time while the statement is open and m_lock is held, so a slow
// visitor holds up other threads. A cell that cannot be read makes the result false, but the rows
// before it have been visited by then; a caller that needs all or nothing must collect first, as
// pulseRows() does.
bool ClassicDatabase::forEachPulseRow(int sessionId,
                                      const std::function<void(const PulseRecord &)> &visit)
{
    static const QString sql = pulseSelectStatement();
    QMutexLocker locker(&m_lock);
    sqlite3_stmt *statement = prepare(sql);
    if (!statement)
        return false;
    sqlite3_bind_int(statement, 1, sessionId);
    // The row callback returns nothing and so cannot end the loop; once this is false, the
    // remaining rows are passed over unread.
    bool readable = true;
    const bool stepped = forEachRow(statement, pulseRowLimit, [&](sqlite3_stmt *s) {
        if (!readable || sqlite3_data_count(s) != pulseSelectColumns)
            return;
        // Columns after id: time, t1, t2, t3, t4, s, p1, p2, v, hr, hr_raw, iterval, spo2,
        // fake, then the statistics.
        qint32 integers[14];
        for (int i = 0; i < 14; ++i) {
            // Cell 0 is the id, so integers[0], the time, comes from cell 1 and integers[13],
            // fake, from cell 14. A NULL in one of these cells fails the read.
            if (!cellStrictInt(s, 1 + i, integers[i])) {
                readable = false;
                return;
            }
        }
        PulseRecord record;
        record.time = integers[0];
        record.t1 = static_cast<std::uint16_t>(integers[1]);
        record.t2 = static_cast<std::uint16_t>(integers[2]);
        record.t3 = static_cast<std::uint16_t>(integers[3]);
        record.t4 = static_cast<std::uint16_t>(integers[4]);
        record.s = static_cast<std::uint16_t>(integers[5]);
        record.p1 = static_cast<std::uint16_t>(integers[6]);
        record.p2 = static_cast<std::uint16_t>(integers[7]);
        record.v = static_cast<std::uint16_t>(integers[8]);
        record.hr = static_cast<std::uint16_t>(integers[9]);
        record.hrRaw = static_cast<std::uint16_t>(integers[10]);
        record.iterval = integers[11];
        record.spo2 = static_cast<std::uint16_t>(integers[12]);
        record.fake = integers[13] != 0 ? 1 : 0;

        // The integers fill cells 1 to 14, so the statistics run from 15 to 46, with the nn50
        // counts in cells 21 and 22.
        int column = 15;
        bool isNull = false;
        for (auto field : PulseStatistics::timeDomainFields) {
            if (!cellStrictFloat(s, column++, record.stats.*field, isNull)) {
                readable = false;
                return;
            }
            // SQLite keeps a NaN as NULL; the HRV engine stores NaN SDNN and RMSSD for a single interval.
            if (isNull && mayBeNaN(field))
                record.stats.*field = std::numeric_limits<float>::quiet_NaN();
        }
        if (!cellStrictInt(s, column++, record.stats.nn50Epoch)
            || !cellStrictInt(s, column++, record.stats.nn50Total)) {
            readable = false;
            return;
        }
        for (auto field : PulseStatistics::frequencyDomainFields) {
            if (!cellStrictFloat(s, column++, record.stats.*field, isNull)) {
                readable = false;
                return;
            }
        }
        record.deriveInverseP1();
        visit(record);
    });
    return stepped && readable;
}

// Stores the first 14 bytes of the chart row as seven little-endian 16-bit numbers, bvp to
// pressure, and byte 24 as key. Bytes 0x34 0x12 at the start give a bvp of 0x1234, which is 4660.
// Bytes 14 to 23 have no column.
bool ClassicDatabase::insertRawPacket(int sessionId, int time, const ChartRow &row, bool *idWouldNotFit)
{
    return insertWithFittingId("rawpacket", "sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key",
                               "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10",
                        [&](sqlite3_stmt *s) {
                            sqlite3_bind_int(s, 1, sessionId);
                            sqlite3_bind_int(s, 2, time);
                            for (int word = 0; word < 7; ++word)
                                sqlite3_bind_int(s, 3 + word,
                                                 qFromLittleEndian<quint16>(row.data() + 2 * word));
                            sqlite3_bind_int(s, 10, row[24]);
                        },
                        10, 0, idWouldNotFit) > 0;
}

// Rebuilds chart rows from the columns that insertRawPacket() fills; bytes without a column are 0
// because the row starts zeroed. A NULL cell reads as 0 rather than failing the session. Both
// lists get one entry per packet and stay unchanged if the read fails.
bool ClassicDatabase::rawPackets(int sessionId, QVector<int> &times, QVector<ChartRow> &rows)
{
    QMutexLocker locker(&m_lock);
    // Led by id: a NULL time must not end the read early.
    sqlite3_stmt *statement = prepare(QStringLiteral("SELECT id, time, bvp, gsr, temp, resp, "
                                                     "resp2, bheg, pressure, key FROM rawpacket "
                                                     "WHERE sessionID=?1;"));
    if (!statement)
        return false;
    sqlite3_bind_int(statement, 1, sessionId);
    QVector<int> readTimes;
    QVector<ChartRow> readRows;
    const bool stepped = forEachRow(statement, rawPacketLimit, [&](sqlite3_stmt *s) {
        ChartRow chart{};
        for (int word = 0; word < 7; ++word)
            qToLittleEndian<quint16>(static_cast<quint16>(cellLenientInt(s, 2 + word)),
                                     chart.data() + 2 * word);
        chart[24] = static_cast<std::uint8_t>(cellLenientInt(s, 9));
        readTimes.append(cellLenientInt(s, 1));
        readRows.append(chart);
    });
    // The results are in local lists by now, so other threads need not wait while they are added
    // to the caller's.
    locker.unlock();
    if (!stepped)
        return false;
    if (times.isEmpty())
        times.swap(readTimes);
    else
        times += readTimes;
    if (rows.isEmpty())
        rows.swap(readRows);
    else
        rows += readRows;
    return true;
}

namespace {

// The raw fill stores a long chart in slices, each its own transaction, so that the write lock is
// never held long enough to keep the window waiting: a slice ends at sliceRows rows or once
// sliceBudgetNs have passed since it took the lock, whichever comes first; the commit (a sync)
// follows within the same hold.
int g_rawFillSliceRows = 16384;
// A test's slices end by their rows alone, at the records it names.
bool g_rawFillSlicesTimed = true;
constexpr qint64 sliceBudgetNs = 10 * 1000 * 1000;
// Called twice per slice, if set: with true before the commit, while the transaction is open and
// m_lock held, and with false after the commit and the unlock. The number is the index of the next
// record to store.
std::function<void(qint64, bool)> g_rawFillSlice;

// Setting the system time does not move this clock, so it cannot cut a slice short or stretch it.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads the chart's records into a buffer of whole records, from any record on.
class ChartRecords
{
public:
    ChartRecords(LockedEvidenceFile &chart, qint64 records) : m_chart(chart), m_records(records) {}

    // The record at index, or null when it could not be read.
    const std::uint8_t *at(qint64 index)
    {
        // m_count starts at 0, so the first call fills the buffer. The pointer returned holds only
        // until the next refill, so a caller must be done with one record before it asks for
        // another.
        if (index < m_first || index >= m_first + m_count) {
            constexpr qint64 piece = LockedEvidenceFile::chunkSize / ClassicDatabase::chartRowSize;
            const qint64 count = std::min(piece, m_records - index);
            if (count <= 0)
                return nullptr;
            m_buffer.resize(int(count * ClassicDatabase::chartRowSize));
            // rawFillStart() reads the same file through a reader of its own, so the position may
            // have moved since the last refill here. The seek is left out when the file already
            // stands at the right record.
            if (m_chart.pos() != index * ClassicDatabase::chartRowSize
                && !m_chart.seek(index * ClassicDatabase::chartRowSize))
                return nullptr;
            const qint64 bytes = count * ClassicDatabase::chartRowSize;
            qint64 done = 0;
            // A read may give fewer bytes than asked for, so it is repeated until the piece is
            // complete; an end of file or an error before that gives null.
            while (done < bytes) {
                const qint64 got = m_chart.read(m_buffer.data() + done, bytes - done);
                if (got <= 0)
                    return nullptr;
                done += got;
            }
            m_first = index;
            m_count = count;
        }
        return reinterpret_cast<const std::uint8_t *>(m_buffer.constData())
               + (index - m_first) * ClassicDatabase::chartRowSize;
    }

private:
    LockedEvidenceFile &m_chart;
    qint64 m_records;
    QByteArray m_buffer;
    qint64 m_first = 0;
    qint64 m_count = 0;
};

} // namespace

// A positive rows fixes the slice length and turns the time limit off; 0 or less restores 16384
// rows and the limit. The settings are shared by the whole process and have no lock, so they must
// not change while a fill runs.
void ClassicDatabase::setRawFillSliceForTesting(int rows, std::function<void(qint64, bool)> slice)
{
    g_rawFillSliceRows = rows > 0 ? rows : 16384;
    g_rawFillSlicesTimed = rows <= 0;
    g_rawFillSlice = std::move(slice);
}

// Gives true with time -1 when the session has no packets. The leading constant keeps a row with a
// NULL time from ending the read; its time is then no number and becomes LLONG_MAX. The caller
// holds m_lock.
bool ClassicDatabase::lastRawPacketTime(int sessionId, qint64 &time)
{
    time = -1;
    // A session's rows go in in time order, so its last row by id is its last by time; the
    // index on sessionID finds it in one probe.
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT 1, time FROM rawpacket WHERE sessionID=?1 ORDER BY id DESC LIMIT 1;"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, 1, rows))
        return false;
    if (rows.isEmpty())
        return true;
    if (rows.first().size() != 2)
        return false;
    bool numeric = false;
    time = rows.first().at(1).toLongLong(&numeric);
    if (!numeric || time < 0)
        time = LLONG_MAX; // not a fill's row: nothing is added after it
    return true;
}

// Judges how far a session's packets cover the chart. With 1000 records, no packets is Missing and
// next 0; a last time of 999 is Whole; a last time of 399 with 400 rows, the first at time 0 and
// the last equal to record 399, is Partial and next 400. next stays 0 unless the result is
// Partial. The caller holds m_lock.
ClassicDatabase::RawFillStart ClassicDatabase::rawFillStart(int sessionId, LockedEvidenceFile &chart, qint64 records,
                                                            qint64 &next)
{
    next = 0;
    qint64 last = -1;
    if (!lastRawPacketTime(sessionId, last))
        return RawFillStart::Unreadable;
    if (last < 0)
        return RawFillStart::Missing;
    if (last >= records - 1)
        return RawFillStart::Whole;
    // Rows short of the chart's end are a fill that stopped between two slices only when they are
    // exactly the chart's first records, each once; rows stored any other way are left as they
    // are, as a session that has raw packets always was.
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT count(*), (SELECT time FROM rawpacket WHERE sessionID=?1 ORDER BY id LIMIT 1) "
                                 "FROM rawpacket WHERE sessionID=?1;"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, 1, rows)
        || rows.size() != 1 || rows.first().size() != 2)
        return RawFillStart::Unreadable;
    // Times from 0 to last, once each, make last + 1 rows: 400 rows for a last time of 399.
    // Another count or first time means that the rows are not a plain prefix of the chart.
    if (rows.first().at(0).toLongLong() != last + 1 || rows.first().at(1) != QLatin1String("0"))
        return RawFillStart::Whole;
    SqliteRowSet stored;
    if (!readRows(QStringLiteral("SELECT bvp, gsr, temp, resp, resp2, bheg, pressure, key FROM rawpacket "
                                 "WHERE sessionID=?1 ORDER BY id DESC LIMIT 1;"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, 1, stored)
        || stored.size() != 1 || stored.first().size() != 8)
        return RawFillStart::Unreadable;
    ChartRecords reader(chart, records);
    const std::uint8_t *row = reader.at(last);
    if (!row)
        return RawFillStart::Unreadable;
    // The last stored row must equal the chart's record of the same index. The comparison is on
    // text, so a NULL cell differs from the chart's number and gives Whole.
    for (int word = 0; word < 7; ++word) {
        if (stored.first().at(word) != QString::number(qFromLittleEndian<quint16>(row + 2 * word)))
            return RawFillStart::Whole;
    }
    if (stored.first().at(7) != QString::number(row[24]))
        return RawFillStart::Whole;
    next = last + 1;
    return RawFillStart::Partial;
}

// Answers without writing: 1 when nothing is left to store, 0 when rows are missing, -1 when the
// database or a chart record could not be read. The chart is opened before the lock is taken, so a
// slow file does not hold up other threads.
int ClassicDatabase::rawFillDone(int sessionId, const QString &chartPath)
{
    std::unique_ptr<LockedEvidenceFile> chart;
    try {
        chart.reset(new LockedEvidenceFile(chartPath, LockedEvidenceFile::maximumSize));
    } catch (const std::exception &) {
        // Without its chart a session's rows are what they are; a fill would say why it failed.
        return hasRawPackets(sessionId);
    }
    QMutexLocker locker(&m_lock);
    qint64 next = 0;
    switch (rawFillStart(sessionId, *chart, chart->size() / chartRowSize, next)) {
    case RawFillStart::Unreadable:
        return -1;
    case RawFillStart::Whole:
        return 1;
    case RawFillStart::Missing:
    case RawFillStart::Partial:
        break;
    }
    return 0;
}

// Copies a chart into rawpacket slice by slice. Slices already committed stay when a later one
// fails, so a result other than Stored does not mean that nothing was written; calling again goes
// on from there. rowsStored is raised above 0 only with Stored, and failureCode is set to an error
// only with WriteFailed.
ClassicDatabase::RawFill ClassicDatabase::fillRawPacketsFromChart(int sessionId,
                                                                  const QString &chartPath,
                                                                  qint64 *rowsStored,
                                                                  int *failureCode,
                                                                  const std::function<bool()> &keepGoing)
{
    if (failureCode)
        *failureCode = SQLITE_OK;
    if (rowsStored)
        *rowsStored = 0;
    std::unique_ptr<LockedEvidenceFile> chart;
    try {
        chart.reset(new LockedEvidenceFile(chartPath, LockedEvidenceFile::maximumSize));
    } catch (const std::exception &) {
        return RawFill::ChartUnreadable;
    }
    // The division drops an incomplete record at the end of the chart, as in rawFillDone(), so
    // both judge the same number of records.
    const qint64 records = chart->size() / chartRowSize;
    // The error code belongs to the connection and later calls on it replace it, so it is read
    // while the lock is still held.
    const auto failed = [&]() {
        if (failureCode)
            *failureCode = sqlite3_extended_errcode(handle());
        return RawFill::WriteFailed;
    };
    qint64 index = 0;
    {
        QMutexLocker locker(&m_lock);
        // The resume point is found through the index on sessionID (made once, as at start-up).
        execute(QStringLiteral("CREATE INDEX IF NOT EXISTS rawpacket_session ON rawpacket (sessionID);"));
        switch (rawFillStart(sessionId, *chart, records, index)) {
        case RawFillStart::Unreadable:
            return failed();
        case RawFillStart::Whole:
            return RawFill::AlreadyStored;
        case RawFillStart::Missing:
        case RawFillStart::Partial:
            break;
        }
    }
    ChartRecords reader(*chart, records);
    bool inserted = false;
    bool firstSlice = true;
    // Each slice is one transaction that begins where the stored rows end (read inside it, so
    // that a second Stop or a second program filling the same session at once doubles nothing)
    // and leaves the write lock to others between slices; a kill or a refusal between two slices
    // leaves a prefix of the chart, which the next fill continues.
    while (index < records) {
        // Asked before each slice and outside the lock, so a stop takes effect between
        // transactions. SQLITE_INTERRUPT lets the caller tell a requested stop from a write error,
        // as both return WriteFailed.
        if (keepGoing && !keepGoing()) {
            if (failureCode)
                *failureCode = SQLITE_INTERRUPT;
            return RawFill::WriteFailed;
        }
        QMutexLocker locker(&m_lock);
        // IMMEDIATE takes the write lock at once, so no other program can change the resume point
        // between the read below and this slice's inserts.
        if (!execute(QStringLiteral("BEGIN IMMEDIATE;")))
            return failed();
        const qint64 began = monotonicNs();
        sqlite3_stmt *insert = nullptr;
        // The error code is saved first because the calls after it can replace it, and the insert
        // is finished before ROLLBACK. SQLite ends the transaction itself on some errors; the
        // autocommit check avoids a ROLLBACK with nothing to undo, which would be an error. The
        // result is passed through so that callers can return it directly.
        const auto rollBack = [&](RawFill result) {
            if (failureCode && result == RawFill::WriteFailed)
                *failureCode = sqlite3_extended_errcode(handle());
            if (insert)
                finish(insert);
            if (!sqlite3_get_autocommit(handle()))
                execute(QStringLiteral("ROLLBACK;"));
            return result;
        };
        qint64 last = -1;
        if (!lastRawPacketTime(sessionId, last))
            return rollBack(RawFill::WriteFailed);
        if (last + 1 != index) {
            // Rows came or went since the last slice (another fill of this session, by this or
            // another program): judged again where they end, inside the lock.
            switch (rawFillStart(sessionId, *chart, records, index)) {
            case RawFillStart::Unreadable:
                return rollBack(RawFill::WriteFailed);
            case RawFillStart::Whole:
                // Only ends the transaction; the value passed is not used. Setting index to
                // records leaves the loop, and the code after it picks AlreadyStored or Stored by
                // whether this call committed a slice.
                rollBack(RawFill::Stored);
                index = records;
                continue;
            // rawFillStart() has set index anew: if another fill stored records 400 to 599
            // meanwhile, last is 599, index moves from 400 to 600 and this slice starts there.
            case RawFillStart::Missing:
            case RawFillStart::Partial:
                break;
            }
        }
        // The rows take consecutive ids from the next one (the transaction holds the write lock):
        // on the first slice all the rows still missing must fit, or none is stored.
        const qint64 count = std::min<qint64>(g_rawFillSliceRows, records - index);
        SqliteRowSet next;
        if (!readRows(StoredId::nextIdExpression(QStringLiteral("rawpacket"), QStringLiteral("0")), nullptr, 1, next)
            || next.size() != 1 || next.first().size() != 1)
            return rollBack(RawFill::WriteFailed);
        bool numeric = false;
        const qint64 firstId = next.first().first().toLongLong(&numeric);
        const qint64 needed = firstSlice ? records - index : count;
        // The rows take firstId to firstId + needed - 1: if highestId were 100 and 10 rows were
        // needed, 91 would be the last start that fits. Subtracting from the limit keeps the sum
        // from overflowing. Later slices check their own rows only, since the earlier ones are
        // already committed.
        if (!numeric || firstId < 1 || firstId > highestId - (needed - 1))
            return rollBack(RawFill::IdsWouldNotFit);

        insert = prepare(QStringLiteral("INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, "
                                        "resp, resp2, bheg, pressure, key) VALUES (?1, ?2, ?3, ?4, "
                                        "?5, ?6, ?7, ?8, ?9, ?10)"));
        if (!insert)
            return rollBack(RawFill::WriteFailed);
        // sqlite3_reset() keeps bindings, so the session is bound once per slice while the other
        // nine parameters are bound for each row.
        sqlite3_bind_int(insert, 1, sessionId);
        const qint64 end = index + count;
        qint64 k = index;
        while (k < end) {
            const std::uint8_t *row = reader.at(k);
            if (!row)
                return rollBack(RawFill::ChartUnreadable);
            // A packet's time is its record's index in the chart, which is what lets
            // lastRawPacketTime() give the resume point.
            sqlite3_bind_int(insert, 2, static_cast<int>(k));
            for (int word = 0; word < 7; ++word)
                sqlite3_bind_int(insert, 3 + word, qFromLittleEndian<quint16>(row + 2 * word));
            sqlite3_bind_int(insert, 10, row[24]);
            // The transaction holds the write lock, so a step is never busy here.
            if (sqlite3_step(insert) != SQLITE_DONE)
                return rollBack(RawFill::WriteFailed);
            if (sqlite3_last_insert_rowid(handle()) > highestId)
                return rollBack(RawFill::IdsWouldNotFit);
            sqlite3_reset(insert);
            // Advanced before the clock is checked, so each committed slice holds at least one
            // record and the loop moves on. The clock is read only when k is a multiple of 128: a
            // slice that starts at 100 first looks at 128, after 28 rows.
            ++k;
            if ((k & 127) == 0 && g_rawFillSlicesTimed && monotonicNs() - began >= sliceBudgetNs)
                break;
        }
        // Finished before COMMIT and set to null, so that rollBack() does not finish it a second
        // time.
        finish(insert);
        insert = nullptr;
        // Checked after the slice's records were read and before they are committed; if it throws,
        // the rollback discards them.
        try {
            chart->verifyIdentity();
        } catch (const std::exception &) {
            return rollBack(RawFill::ChartUnreadable);
        }
        if (g_rawFillSlice)
            g_rawFillSlice(k, true);
        if (!execute(QStringLiteral("COMMIT;")))
            return rollBack(RawFill::WriteFailed);
        inserted = true;
        firstSlice = false;
        index = k;
        locker.unlock();
        if (g_rawFillSlice)
            g_rawFillSlice(index, false);
    }
    // Nothing was inserted because other fills completed the session first. A chart without
    // records passes on to Stored with 0 rows.
    if (!inserted && records > 0)
        return RawFill::AlreadyStored;
    // The session's rows are the chart's, each once: as many as it has records.
    if (rowsStored)
        *rowsStored = records;
    return RawFill::Stored;
}

// The index has the same name wherever this statement is run, so IF NOT EXISTS makes repeats do
// nothing; another name would build a second index on the same column.
bool ClassicDatabase::makeRawPacketIndex()
{
    QMutexLocker locker(&m_lock);
    return execute(QStringLiteral("CREATE INDEX IF NOT EXISTS rawpacket_session ON rawpacket (sessionID);"));
}

// Gives for each session the time of its last packet: -1 when there is none, LLONG_MAX when it is
// not a number. The lists run in step and are emptied on failure, so a partial answer is not taken
// for a complete one. Without the index the call fails; sessionsWithoutRawPackets() has a slower
// query for that case.
bool ClassicDatabase::sessionRawPacketEnds(QVector<int> &ids, QVector<qint64> &lastTimes)
{
    ids.clear();
    lastTimes.clear();
    QMutexLocker locker(&m_lock);
    if (!execute(QStringLiteral("CREATE INDEX IF NOT EXISTS rawpacket_session ON rawpacket (sessionID);")))
        return false;
    // One probe of the index per session. Every session, however many: this list is the fill's
    // own work, never a list to show, so no display limit cuts it.
    sqlite3_stmt *statement = prepare(QStringLiteral(
        "SELECT id, (SELECT time FROM rawpacket WHERE rawpacket.sessionID = sessions.id "
        "ORDER BY rawpacket.id DESC LIMIT 1) FROM sessions ORDER BY id;"));
    if (!statement)
        return false;
    const bool read = forEachRow(statement, std::numeric_limits<int>::max(), [&](sqlite3_stmt *row) {
        const QString last = cellText(row, 1);
        bool numeric = false;
        const qint64 time = last.toLongLong(&numeric);
        ids.append(cellLenientInt(row, 0));
        lastTimes.append(last.isEmpty() ? -1 : numeric ? time : LLONG_MAX);
    });
    if (!read) {
        ids.clear();
        lastTimes.clear();
    }
    return read;
}

// The fallback query leaves out NULL session ids for a reason: NOT IN against a list that holds a
// NULL is true for no value, so one packet without a session would hide every session from the
// result.
bool ClassicDatabase::sessionsWithoutRawPackets(QVector<int> &ids)
{
    ids.clear();
    QMutexLocker locker(&m_lock);
    // Without an index on sessionID every start reads every packet. It is made here, before
    // anything records: on a file of millions of packets it takes a second or two, once, and a
    // recording's writes must not wait for it. A session's rows keep their order (by id).
    const bool indexed = execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS rawpacket_session ON rawpacket (sessionID);"));
    SqliteRowSet rows;
    // One probe of the index per session; without it, one pass over rawpacket.
    const QString sql = indexed
        ? QStringLiteral("SELECT id FROM sessions WHERE NOT EXISTS (SELECT 1 FROM rawpacket "
                         "WHERE rawpacket.sessionID = sessions.id) ORDER BY id;")
        : QStringLiteral("SELECT id FROM sessions WHERE id NOT IN (SELECT DISTINCT sessionID FROM "
                         "rawpacket WHERE sessionID IS NOT NULL) ORDER BY id;");
    if (!readRows(sql, nullptr, sessionListLimit, rows))
        return false;
    for (const SqliteRow &row : qAsConst(rows)) {
        if (row.size() == 1)
            ids.append(lenientInt(row.at(0)));
    }
    return true;
}

// Opens an outage record. duration_ms stays NULL until finishDeviceOutage() is called with the id
// returned here, and deviceOutages() reports such a record with -1. Returns 0 when the row could
// not be added.
qint64 ClassicDatabase::insertDeviceOutage(int sessionId, qint64 chartRow, bool *idWouldNotFit)
{
    const QString now = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return insertWithFittingId("session_device_outage", "session_id, chart_row, duration_ms, lost_at",
                               "?1, ?2, NULL, ?3",
                               [&](sqlite3_stmt *s) {
                                   sqlite3_bind_int(s, 1, sessionId);
                                   sqlite3_bind_int64(s, 2, chartRow);
                                   bindText(s, 3, now);
                               },
                               3, 0, idWouldNotFit);
}

// An id without a row updates nothing and is no SQL error, so the change count, read under the
// same lock, turns that case into false.
bool ClassicDatabase::finishDeviceOutage(qint64 outageId, qint64 durationMs)
{
    QMutexLocker locker(&m_lock);
    return runStatement(QStringLiteral("UPDATE session_device_outage SET duration_ms=?2 WHERE id=?1;"),
                        [&](sqlite3_stmt *s) {
                            sqlite3_bind_int64(s, 1, outageId);
                            sqlite3_bind_int64(s, 2, durationMs);
                        })
        && sqlite3_changes(handle()) == 1;
}

// A file without the table gives true and an empty list: sqlite_master is asked first because
// selecting from a missing table would be an error. Records come in chart order, those at the same
// row by id.
bool ClassicDatabase::deviceOutages(int sessionId, QVector<DeviceOutage> &outages)
{
    outages.clear();
    QMutexLocker locker(&m_lock);
    SqliteRowSet table;
    if (!readRows(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='session_device_outage';"),
                  nullptr, 1, table))
        return false;
    if (table.isEmpty())
        return true;
    SqliteRowSet rows;
    if (!readRows(QStringLiteral("SELECT chart_row, duration_ms FROM session_device_outage WHERE session_id=?1 "
                                 "ORDER BY chart_row, id;"),
                  [&](sqlite3_stmt *s) { sqlite3_bind_int(s, 1, sessionId); }, rawPacketLimit, rows))
        return false;
    for (const SqliteRow &row : qAsConst(rows)) {
        if (row.size() != 2)
            continue;
        DeviceOutage outage;
        outage.chartRow = row.at(0).toLongLong();
        bool known = false;
        const qint64 duration = row.at(1).toLongLong(&known);
        // A NULL duration is no number and becomes -1, as does a negative one; 0 stays a known
        // duration.
        outage.durationMs = known && duration >= 0 ? duration : -1;
        outages.append(outage);
    }
    return true;
}

// ---- Options

bool ClassicDatabase::readOptionUnlocked(const QString &name, int &value)
{
    // No lock is taken here, so that writeOption() can look up and write under one.
    SqliteRowSet rows;
    // Led by id: an option whose value is NULL still exists (and reads as 0), so that
    // writeOption updates it instead of adding a second row of the same name.
    if (!readRows(QStringLiteral("SELECT id, value FROM options WHERE name=?1;"),
                  [&](sqlite3_stmt *s) { bindText(s, 1, name); }, singleRowLimit, rows)
        || rows.isEmpty() || rows.first().size() != 2)
        return false;
    value = lenientInt(rows.first().at(1));
    return true;
}

namespace {

const char databaseIdentityOption[] = "database-identity";

// The one row of the option: an integer above 0; 0 when there is none, -1 for anything else.
qint64 storedIdentity(sqlite3 *db, bool &readOk)
{
    // readOk separates a failed read from a stored value that cannot be used; both return -1. One
    // integer row of 42 gives 42, while the text 42, a stored 0, a negative number or two rows
    // give -1.
    readOk = false;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value, typeof(value) FROM options WHERE name=?1 LIMIT 2;", -1, &s, nullptr)
        != SQLITE_OK)
        return -1;
    sqlite3_bind_text(s, 1, databaseIdentityOption, -1, SQLITE_STATIC);
    qint64 value = 0;
    int rows = 0;
    int code = SQLITE_OK;
    while ((code = sqlite3_step(s)) == SQLITE_ROW) {
        ++rows;
        const bool integer = sqlite3_column_type(s, 0) == SQLITE_INTEGER;
        value = integer ? sqlite3_column_int64(s, 0) : -1;
    }
    sqlite3_finalize(s);
    if (code != SQLITE_DONE)
        return -1;
    readOk = true;
    if (rows == 0)
        return 0;
    return rows == 1 && value > 0 ? value : -1;
}

}

// Returns the stored identity as decimal text and makes one on first use. The first look needs no
// transaction, so a file that has its identity is not locked for writing. An unusable stored value
// is neither replaced nor returned: the call fails.
bool ClassicDatabase::databaseIdentity(QString &identity)
{
    QMutexLocker locker(&m_lock);
    sqlite3 *db = handle();
    if (!db)
        return false;
    bool read = false;
    qint64 value = storedIdentity(db, read);
    if (read && value == 0) {
        // Made once: another copy making it at the same moment is seen under the write lock.
        Transaction transaction(*this);
        // The transaction, and the insert below, take m_lock again on the same thread, so it has
        // to be a recursive mutex.
        if (!transaction.begun())
            return false;
        value = storedIdentity(db, read);
        if (read && value == 0) {
            // The shift leaves at most 62 bits, so the value is never negative as a signed 64-bit
            // number; 0 stands for no identity and becomes 1.
            value = qint64(QRandomGenerator::system()->generate64() >> 2);
            if (value == 0)
                value = 1;
            if (insertWithFittingId("options", "name, value", "?1, ?2",
                                    [&](sqlite3_stmt *s) {
                                        sqlite3_bind_text(s, 1, databaseIdentityOption, -1, SQLITE_STATIC);
                                        sqlite3_bind_int64(s, 2, value);
                                    },
                                    2, 0, nullptr)
                    <= 0
                || transaction.commit() != Transaction::Outcome::Committed) {
                // Whether an ended commit took is read back.
                value = storedIdentity(db, read);
            }
        }
    }
    if (!read || value <= 0)
        return false;
    identity = QString::number(value);
    return true;
}

bool ClassicDatabase::readOption(const QString &name, int &value)
{
    QMutexLocker locker(&m_lock);
    return readOptionUnlocked(name, value);
}

// The lock is held from the look-up to the write, so two threads that share this object cannot
// both insert a new option. The insert takes the lock a second time.
bool ClassicDatabase::writeOption(const QString &name, int value, bool *idWouldNotFit)
{
    if (idWouldNotFit)
        *idWouldNotFit = false;
    QMutexLocker locker(&m_lock);
    int existing = 0;
    if (readOptionUnlocked(name, existing)) {
        return runStatement(QStringLiteral("UPDATE options SET value=?1 WHERE name=?2;"),
                            [&](sqlite3_stmt *s) {
                                sqlite3_bind_int(s, 1, value);
                                bindText(s, 2, name);
                            });
    }
    return insertWithFittingId("options", "name, value", "?1, ?2",
                               [&](sqlite3_stmt *s) {
                                   bindText(s, 1, name);
                                   sqlite3_bind_int(s, 2, value);
                               },
                               2, 0, idWouldNotFit) > 0;
}

// ---- Transactions

ClassicDatabase::Transaction::Transaction(ClassicDatabase &database)
    : m_database(database), m_locker(&database.m_lock)
{
    // The member m_locker takes m_lock before this runs, so no other thread can slip statements
    // into the transaction on the shared connection. Callers test begun() first: after a refused
    // BEGIN their statements would each commit on their own.
    m_open = m_database.execute(QStringLiteral("BEGIN IMMEDIATE;"));
}

// Undoes what was not committed, so an early return is enough to abandon the work. The body runs
// before m_locker is destroyed, so ROLLBACK still has the lock.
ClassicDatabase::Transaction::~Transaction()
{
    rollBack();
}

// A COMMIT that fails with the transaction still open is rolled back and gives RolledBack. If
// SQLite has already left the transaction, Ended says that the outcome is not known here, and
// databaseIdentity() then reads its value back.
ClassicDatabase::Transaction::Outcome ClassicDatabase::Transaction::commit()
{
    if (!m_open)
        return Outcome::RolledBack;
    if (m_database.execute(QStringLiteral("COMMIT;"))) {
        m_open = false;
        return Outcome::Committed;
    }
    if (!sqlite3_get_autocommit(m_database.handle())) {
        rollBack();
        return Outcome::RolledBack;
    }
    m_open = false;
    return Outcome::Ended;
}

// May be called more than once, since m_open is false after the first call. With autocommit on
// there is no transaction left to undo.
void ClassicDatabase::Transaction::rollBack()
{
    if (m_open && !sqlite3_get_autocommit(m_database.handle()))
        m_database.execute(QStringLiteral("ROLLBACK;"));
    m_open = false;
}

// Deletes a session with its pulse rows, and the customer too if no other session refers to it.
// The session goes before that test, so NOT EXISTS sees only the others: a customer with sessions
// 1 and 2 stays when 1 is removed and goes when 2 follows. A negative customerId leaves customers
// alone.
bool ClassicDatabase::removeSession(int sessionId, int customerId)
{
    Transaction transaction(*this);
    if (!transaction.begun())
        return false;
    // Shared by the three statements. The two that have only ?1 refuse the second binding with
    // SQLITE_RANGE, and that result is not looked at.
    const auto bindIds = [&](sqlite3_stmt *s) {
        sqlite3_bind_int(s, 1, sessionId);
        sqlite3_bind_int(s, 2, customerId);
    };
    const bool removed =
        runStatement(QStringLiteral("DELETE FROM pulse WHERE sessionID = ?1;"), bindIds)
        && runStatement(QStringLiteral("DELETE FROM sessions WHERE id = ?1;"), bindIds)
        && (customerId < 0
            || runStatement(QStringLiteral("DELETE FROM customer WHERE id = ?2 AND NOT EXISTS "
                                           "(SELECT 1 FROM sessions WHERE userId = ?2);"),
                            bindIds));
    return removed && transaction.commit() == Transaction::Outcome::Committed;
}

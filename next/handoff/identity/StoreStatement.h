#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// One statement of the office stores on a raw connection handle: prepared from UTF-8 text,
// bound with copies, stepped without any retry (only the transaction statements wait out a
// busy database) and finalised when it leaves scope. A failed prepare or bind makes every
// later step fail, so an operation checks the step result only.
class StoreStatement
{
public:
    StoreStatement(sqlite3 *db, const char *sql);
    ~StoreStatement();

    StoreStatement(const StoreStatement &) = delete;
    StoreStatement &operator=(const StoreStatement &) = delete;

    void bindInt(int index, int value);
    void bindText(int index, const QString &text);
    void bindBlob(int index, const QByteArray &bytes);

    // The engine's result of one step (SQLITE_ROW, SQLITE_DONE or a failure); SQLITE_ERROR
    // when the statement could not be prepared or bound.
    int step();
    // True exactly when the statement ran to its end (an insert or a finished query).
    bool stepDone() { return step() == doneCode(); }
    bool stepRow() { return step() == rowCode(); }
    // Rows the last insert changed on the connection.
    int changes() const;

    bool isNull(int column) const;
    // NULL reads as 0.
    int columnInt(int column) const;
    // UTF-8; NULL reads as an empty text.
    QString columnText(int column) const;
    // An exact copy of a blob column (empty for NULL).
    QByteArray columnBlob(int column) const;
    // The blob without a copy: valid only until the statement steps again or ends.
    QByteArray columnBlobView(int column) const;
    int columnBytes(int column) const;
    // True when the column holds an integer value (not text, real or NULL).
    bool isInteger(int column) const;

    static int rowCode();
    static int doneCode();

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    bool m_usable = false;
};

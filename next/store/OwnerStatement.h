#pragma once

#include <QVariant>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace KestrilonNext {

// A result column as Qt's SQLite driver gives it: INTEGER -> qlonglong, REAL -> double,
// TEXT -> QString, BLOB -> QByteArray, NULL -> null.
QVariant sqliteColumnValue(sqlite3_stmt *statement, int index);

// One statement prepared on the owner connection for one use, without the Store's
// per-statement guard (the owner reads and the analysis review commit prove their context
// themselves). Finalised when it goes out of scope.
class OwnerStatement
{
public:
    OwnerStatement(sqlite3 *db, const char *sql);
    ~OwnerStatement();
    OwnerStatement(const OwnerStatement &) = delete;
    OwnerStatement &operator=(const OwnerStatement &) = delete;

    bool prepared() const { return m_statement != nullptr; }
    // Texts bind as UTF-8 text, byte arrays as blobs; false on any other type or a count mismatch.
    bool bind(const QVariantList &values);
    // SQLite's result code: SQLITE_ROW, SQLITE_DONE or an error.
    int step();
    // INTEGER -> qlonglong, REAL -> double, TEXT -> QString, BLOB -> QByteArray, NULL -> null.
    QVariant column(int index) const;

private:
    sqlite3_stmt *m_statement = nullptr;
};

}

/*
 * Wraps one SQLite statement from preparation to finalisation and converts its columns to Qt
 * values. Callers check prepared(), bind all parameters at once, step until the result is no
 * longer a row, and read columns only while on a row. Failures come back as return values, never
 * as exceptions.
 */
#include "next/store/OwnerStatement.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace KestrilonNext {

OwnerStatement::OwnerStatement(sqlite3 *db, const char *sql)
{
    // SQL without any statement in it prepares with SQLITE_OK but leaves the pointer null, so
    // prepared() is false then too.
    if (!db || sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

OwnerStatement::~OwnerStatement()
{
    sqlite3_finalize(m_statement);
}

bool OwnerStatement::bind(const QVariantList &values)
{
    // A statement without parameters needs an empty list; stepping it needs no bind call.
    if (!m_statement || sqlite3_bind_parameter_count(m_statement) != values.size())
        return false;
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        // Stays in place for a type that neither branch handles, such as an integer, and so makes
        // bind fail.
        int rc = SQLITE_MISUSE;
        if (value.type() == QVariant::ByteArray) {
            const QByteArray bytes = value.toByteArray();
            // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the bytes, which is
            // needed because the local buffer is gone before step runs.
            rc = sqlite3_bind_blob64(m_statement, i + 1, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
        } else if (value.type() == QVariant::String) {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_statement, i + 1, text.constData(), sqlite3_uint64(text.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

int OwnerStatement::step()
{
    return m_statement ? sqlite3_step(m_statement) : SQLITE_MISUSE;
}

QVariant sqliteColumnValue(sqlite3_stmt *statement, int index)
{
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        // The text is fetched before its length, since the fetch may convert the value and the
        // length must describe the converted form. QString copies it, so the result outlives the
        // next step.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, index)));
    }
    case SQLITE_BLOB: {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(statement, index));
        return QVariant(QByteArray(blob, sqlite3_column_bytes(statement, index)));
    }
    default:
        return QVariant();
    }
}

QVariant OwnerStatement::column(int index) const
{
    return sqliteColumnValue(m_statement, index);
}

}

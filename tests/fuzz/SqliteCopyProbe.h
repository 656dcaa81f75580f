#pragma once

// SQLite's own reading of fuzzed database bytes, made on a copy away from the file a reader checks.

#include "FuzzSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sqlite3.h>

namespace Fuzz {

// SQLite's own integrity judgement of a copy of the bytes.
inline bool sqliteFindsIntact(const QByteArray &bytes)
{
    const QString folder = workFolder() + QStringLiteral("/independent");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/copy.db");
    bool intact = false;
    sqlite3 *db = nullptr;
    if (writeFile(path, bytes)
        && sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            intact = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))) == "ok"
                     && sqlite3_step(statement) == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    QDir(folder).removeRecursively();
    return intact;
}

// The first column of the first row of a query on a copy of the bytes; empty when none.
inline QByteArray firstValue(const QByteArray &bytes, const char *sql)
{
    const QString path = workFolder() + QStringLiteral("/query.db");
    QByteArray value;
    sqlite3 *db = nullptr;
    if (writeFile(path, bytes)
        && sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    QFile::remove(path);
    return value;
}

// The bytes of a copy after running 'sql' on it (rollback journal, compacted); empty on failure.
inline QByteArray changed(const QByteArray &bytes, const char *sql)
{
    const QString path = workFolder() + QStringLiteral("/changed.db");
    QByteArray out;
    sqlite3 *db = nullptr;
    if (writeFile(path, bytes)
        && sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_close_v2(db);
        db = nullptr;
        out = readFile(path);
    }
    sqlite3_close_v2(db);
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return out;
}

}

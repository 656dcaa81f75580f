/*
 * Lets the exam tests look at a database, or change it, without going through the workflow
 * service. The shell functions pass their work to sqliteshell, sha256sum() starts the external
 * tool, and execBound() opens and closes a connection of its own on every call.
 */
#include "ExamTestSupport.h"
#include "tests/SqliteShell.h"

#include <QProcess>
#include <QVariant>

#include <sqlite3.h>

namespace ExamTestSupport {

QString sqliteShell(const QString &path, const QString &sql, QString *error)
{
    const sqliteshell::Result result = sqliteshell::run(path, sql);
    if (!error)
        return result.text();
    // The caller reads the refusal itself.
    *error = QString::fromUtf8(result.error).trimmed();
    return QString::fromUtf8(result.output).trimmed();
}

QString sqliteShellArgs(const QString &path, const QStringList &arguments)
{
    return sqliteshell::run(path, arguments).text();
}

QString sha256sum(const QString &filePath)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {filePath});
    if (!p.waitForStarted())
        return QStringLiteral("<not started>");
    // No time limit, so a large file is hashed to the end.
    p.waitForFinished(-1);
    // The tool prints the digest, blanks and the file name; the part before the first blank is the
    // digest. A file it cannot read leaves this empty.
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QString execBound(const QString &path, const QString &sql, const QVariantList &values)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("open failed");
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *s = nullptr;
    QString error;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), -1, &s, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &v = values.at(i);
            if (v.type() == QVariant::Int || v.type() == QVariant::LongLong) {
                // Bound as 64 bits, so a LongLong is not cut.
                sqlite3_bind_int64(s, i + 1, v.toLongLong());
            } else if (v.type() == QVariant::ByteArray) {
                // Tested before isNull(), so an empty byte array goes in as a blob of length 0 and
                // not as NULL.
                const QByteArray bytes = v.toByteArray();
                sqlite3_bind_blob64(s, i + 1, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            } else if (v.isNull()) {
                sqlite3_bind_null(s, i + 1);
            } else {
                // The explicit byte count keeps text with a zero character whole.
                const QByteArray utf8 = v.toString().toUtf8();
                sqlite3_bind_text64(s, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
            }
        }
        if (sqlite3_step(s) != SQLITE_DONE)
            error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return error;
}

}

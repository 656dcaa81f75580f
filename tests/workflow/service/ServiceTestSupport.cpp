/*
 * Opens a separate SQLite connection for each database call, does one job on the file and closes
 * the connection when the function returns, so no state is carried between calls. Failures are
 * reported through the return value: a message, a marker text, or 0 in place of a user id. The two
 * hash functions touch no database; they produce password strings that a test can pass to addUser
 * as the stored hash.
 */
#include "ServiceTestSupport.h"

#include <QCryptographicHash>

#include <sodium.h>
#include <sqlite3.h>

namespace ServiceTestSupport {

namespace {

struct Handle
{
    sqlite3 *db = nullptr;
    explicit Handle(const QString &path)
    {
        // Without SQLITE_OPEN_CREATE a wrong path fails here instead of leaving a new, empty
        // database behind. SQLite may hand back a handle even when opening fails, so it is closed
        // before db is set to null, which is what callers test.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        } else {
            // Waits up to five seconds for a lock held by another connection, such as the
            // service's own, before giving up as busy.
            sqlite3_busy_timeout(db, 5000);
        }
    }
    ~Handle() { sqlite3_close(db); }
};

// Values are bound by position: params.at(0) goes to ?1. Only Int and LongLong are bound as
// integers; other non-null types go in as their text, so a bool would arrive as "true" rather than
// 1.
void bindAll(sqlite3_stmt *s, const QVariantList &params)
{
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params.at(i);
        if (v.isNull())
            sqlite3_bind_null(s, i + 1);
        else if (v.type() == QVariant::Int || v.type() == QVariant::LongLong)
            sqlite3_bind_int64(s, i + 1, v.toLongLong());
        else {
            const QByteArray text = v.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is
            // destroyed at the end of this block, before the statement is stepped.
            sqlite3_bind_text(s, i + 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        }
    }
}

}

QString exec(const QString &databasePath, const QString &sql)
{
    Handle h(databasePath);
    if (!h.db)
        return QStringLiteral("cannot open");
    char *message = nullptr;
    if (sqlite3_exec(h.db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "failed");
        sqlite3_free(message);
        return text;
    }
    return QString();
}

QString scalar(const QString &databasePath, const QString &sql, const QVariantList &params)
{
    Handle h(databasePath);
    sqlite3_stmt *s = nullptr;
    if (!h.db || sqlite3_prepare_v2(h.db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        return QStringLiteral("<error>");
    bindAll(s, params);
    QString value;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    // Must come before h is destroyed: sqlite3_close refuses to close a connection that still has
    // an unfinalized statement.
    sqlite3_finalize(s);
    return value;
}

int addUser(const QString &databasePath, const QString &loginName, const QString &displayName,
            const QString &passwordHash, const QString &passwordSalt, bool active,
            const QStringList &roles)
{
    Handle h(databasePath);
    sqlite3_stmt *s = nullptr;
    if (!h.db
        || sqlite3_prepare_v2(h.db,
                              "INSERT INTO workflow_users (display_name, login_name, password_hash, "
                              "password_salt, active_flag) VALUES (?1, ?2, ?3, ?4, ?5);",
                              -1, &s, nullptr)
            != SQLITE_OK)
        return 0;
    // A null hash or salt is stored as SQL NULL, while an empty string stays an empty text. The
    // active flag is turned into 1 or 0 so that bindAll stores an integer.
    bindAll(s, {displayName, loginName,
                passwordHash.isNull() ? QVariant() : QVariant(passwordHash),
                passwordSalt.isNull() ? QVariant() : QVariant(passwordSalt), active ? 1 : 0});
    const bool inserted = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    if (!inserted)
        return 0;
    // Read before the role inserts, since each of them replaces the connection's last row id.
    const int id = int(sqlite3_last_insert_rowid(h.db));
    for (const QString &role : roles) {
        if (sqlite3_prepare_v2(h.db,
                               "INSERT INTO workflow_user_roles (workflow_user_id, role_code, "
                               "active_flag) VALUES (?1, ?2, 1);",
                               -1, &s, nullptr)
            != SQLITE_OK)
            return 0;
        bindAll(s, {id, role});
        const bool ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        if (!ok)
            return 0;
    }
    return id;
}

QString legacyHash(const QString &password, const QString &salt)
{
    // For password "pw" and salt "s" the hashed bytes are "pw|s", and the result has 64 hex
    // digits.
    return QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8() + '|' + salt.toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex());
}

QString quickHash(const QString &password)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0)
        return QString();
    const QByteArray bytes = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The result carries its own random salt and its limits, so two calls with the same password
    // give different strings. Compare by verifying, not by equality.
    if (crypto_pwhash_str_alg(out, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                              crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return QString();
    return QString::fromLatin1(out);
}

}

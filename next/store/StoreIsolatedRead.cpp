/*
 * Opens another workspace's database for reading only and accepts it only with the expected
 * application id, a known schema version and a matching schema. A descriptor pins the file before
 * SQLite opens it, and the path is compared with that pin at the end. On success the read
 * transaction stays open for the caller's reads; on failure the connection is closed again.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/DatabaseRecovery.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/NativeOwnerReadSupport.h"
#include "next/store/StoreSchema.h"
#include "platform/HeldDatabase.h"

#include <QFile>

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace KestrilonNext {

namespace {

QString realPathOf(const QString &path)
{
    // With a null buffer realpath allocates the result, which is why it is freed after decoding. A
    // failure gives an empty string.
    char *resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    const QString canonical = resolved ? QFile::decodeName(resolved) : QString();
    ::free(resolved);
    return canonical;
}

bool isInteger(const QVariant &value)
{
    return value.type() == QVariant::LongLong;
}

}

void Store::openIsolatedReadOnly(const QString &canonicalPath)
{
    using OwnerReadSupport::unavailable;
    // A path that holds a symbolic link or ".." differs from its resolved form and is refused, as
    // is a store that is already open.
    if (m_db || canonicalPath.isEmpty() || realPathOf(canonicalPath) != canonicalPath)
        unavailable();
    auto pin = std::make_unique<PlainDiskFile>(requirePlainDiskFile(canonicalPath));
    struct stat pinned{};
    if (::fstat(pin->descriptor(), &pinned) != 0)
        unavailable();
    sqlite3 *db = openReadOnlyDatabase(canonicalPath, true);
    if (!db)
        unavailable();
    // Another workspace's file: its schema runs nothing of ours.
    if (!HeldDatabase::distrust(db)) {
        // The handle is not in m_db yet, so the catch block below would not cover it.
        sqlite3_close_v2(db);
        unavailable();
    }
    m_db = db;
    m_pin = std::move(pin);
    m_ownerThread = std::this_thread::get_id();
    m_resolvedPath = canonicalPath;
    try {
        execute(QStringLiteral("PRAGMA busy_timeout=3000"));
        execute(QStringLiteral("PRAGMA query_only=ON"));
        const QVariantList queryOnly = queryRow(QStringLiteral("PRAGMA query_only"));
        if (queryOnly.isEmpty() || !isInteger(queryOnly.first()) || queryOnly.first().toLongLong() != 1)
            unavailable();
        // Every later read sees the file as it was at the first one.
        execute(QStringLiteral("BEGIN"));
        const QVariantList id = queryRow(QStringLiteral("PRAGMA application_id"));
        if (id.isEmpty() || !isInteger(id.first()) || id.first().toLongLong() != storeApplicationId)
            unavailable();
        const QVariantList version = queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
        static const QStringList accepted = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                             QStringLiteral("5")};
        // The version must be stored as text: an integer 5 is refused.
        if (version.isEmpty() || version.first().type() != QVariant::String
            || !accepted.contains(version.first().toString()))
            unavailable();
        // The schema is compared for the file's own version, so a version 2 file is not measured
        // against version 5.
        const QString differs = storeSchemaDifference(m_db, version.first().toString().toInt());
        if (!differs.isEmpty())
            throw Error(QStringLiteral("Database schema differs from this build; the file is not opened (%1)")
                            .arg(differs));
        // The connection reads the pinned file, still under the same name.
        struct stat named{};
        // lstat does not follow links, so a link put in place of the file fails the regular-file
        // test, and a replacement file fails on its device or inode number.
        if (::lstat(QFile::encodeName(canonicalPath).constData(), &named) != 0 || !S_ISREG(named.st_mode)
            || named.st_dev != pinned.st_dev || named.st_ino != pinned.st_ino)
            unavailable();
    } catch (...) {
        closeConnection();
        m_resolvedPath.clear();
        throw;
    }
}

}

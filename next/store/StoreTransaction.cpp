#include "next/store/StoreTransaction.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"

#include <sqlite3.h>

namespace KestrilonNext {

StoreTransaction::StoreTransaction(Store &store, const QString &beginFailure, const QString &commitFailure)
    : m_store(store)
    , m_commitFailure(commitFailure)
{
    // A projection's read transaction ends first; what it read may change now.
    store.endReadMemoSnapshot();
    // IMMEDIATE takes the write lock at once, so a reader of the file cannot make the first
    // write of the transaction fail halfway.
    if (!store.m_db || sqlite3_exec(store.m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw Error(beginFailure);
}

StoreTransaction::~StoreTransaction()
{
    if (m_committed || !m_store.m_db)
        return;
    // SQLite may already have rolled back by itself after some errors.
    if (!sqlite3_get_autocommit(m_store.m_db))
        sqlite3_exec(m_store.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void StoreTransaction::commit()
{
    if (!m_store.m_db || sqlite3_exec(m_store.m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw Error(m_commitFailure);
    m_committed = true;
}

}

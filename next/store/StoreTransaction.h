#pragma once

#include <QString>

namespace KestrilonNext {

class Store;

// The one transaction of a writing Store operation. Not nested: the statement and record
// operations never open one themselves. Rolled back on destruction unless committed.
class StoreTransaction
{
public:
    explicit StoreTransaction(Store &store,
                              const QString &beginFailure = QStringLiteral("Cannot start transaction"),
                              const QString &commitFailure = QStringLiteral("Cannot commit transaction"));
    ~StoreTransaction();
    StoreTransaction(const StoreTransaction &) = delete;
    StoreTransaction &operator=(const StoreTransaction &) = delete;
    void commit();

private:
    Store &m_store;
    QString m_commitFailure;
    bool m_committed = false;
};

}

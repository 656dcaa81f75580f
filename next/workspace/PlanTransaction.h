#pragma once

#include "next/store/StoreTransaction.h"

namespace KestrilonNext {

class Store;

// The transaction of a plan save or a draft generation: begun on construction, rolled back on
// destruction unless committed, so that an error between the two leaves the file unchanged.
class PlanTransaction
{
public:
    explicit PlanTransaction(Store &store);
    PlanTransaction(const PlanTransaction &) = delete;
    PlanTransaction &operator=(const PlanTransaction &) = delete;
    void commit();

private:
    StoreTransaction m_transaction;
};

}

/*
 * Wraps a StoreTransaction, giving it the plan-specific start and commit texts; commit() only
 * forwards to it.
 */
#include "next/workspace/PlanTransaction.h"

namespace KestrilonNext {

PlanTransaction::PlanTransaction(Store &store)
    : m_transaction(store, QStringLiteral("Cannot start plan transaction"),
                    QStringLiteral("Cannot commit plan transaction"))
{
}

void PlanTransaction::commit()
{
    m_transaction.commit();
}

}

/*
 * Tells preparation reviews and intake versions from a case's other sources by their contract
 * string, and lists the sources without them.
 */
#include "next/intake/PrivateWorkflowRecords.h"

#include "next/store/Store.h"

namespace KestrilonNext {

bool isPrivateWorkflowRecord(const QJsonObject &record)
{
    const QString contract = record.value(QStringLiteral("contract")).toString();
    return contract == QLatin1String("preparation-review-1") || contract == QLatin1String("examinee-intake-1");
}

QJsonArray Store::sharedCaseSources(const QString &caseId)
{
    QJsonArray shared;
    const QJsonArray sources = listRecords(QStringLiteral("sources"), caseId);
    for (const QJsonValue &source : sources) {
        // A record with no contract is kept, and the stored order is preserved.
        if (!isPrivateWorkflowRecord(source.toObject()))
            shared.append(source);
    }
    return shared;
}

}

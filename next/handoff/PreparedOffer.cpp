/*
 * Gathers one exam's frozen binding, its person and case labels and the examiner's attribution
 * from the store into a single offer document.
 */
#include "next/handoff/PreparedOffer.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/store/Store.h"

namespace KestrilonNext {

QJsonObject buildPreparedOffer(Store &store, const QString &examId, const QString &attribution)
{
    const QString actor = attribution.trimmed();
    // Tested after trimming, so an attribution of spaces alone is refused before the store is
    // read.
    if (actor.isEmpty())
        throw Error(QStringLiteral("Enter examiner attribution before preparing a transfer"));
    // Fetched before the other records, so an exam without a valid frozen binding fails first.
    const QJsonObject binding = store.frozenSessionBinding(examId, true);
    const QJsonObject exam = store.loadRecord(QStringLiteral("exams"), examId);
    const QString database = requireExistingLocalFile(store.databasePath());
    const QJsonObject person =
        store.loadRecord(QStringLiteral("persons"), exam.value(QStringLiteral("person_id")).toString());
    const QJsonObject caseRecord =
        store.loadRecord(QStringLiteral("cases"), exam.value(QStringLiteral("case_id")).toString());
    // The labels stand outside the binding; a missing name or title becomes an empty string and
    // does not stop the offer.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-prepared-offer-1")},
        {QStringLiteral("database"), database},
        {QStringLiteral("binding"), binding},
        {QStringLiteral("actor"), actor},
        {QStringLiteral("person_label"), person.value(QStringLiteral("name")).toString()},
        {QStringLiteral("case_label"), caseRecord.value(QStringLiteral("title")).toString()},
    };
}

}

#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

class Store;

// The "native-prepared-offer-1" document naming one frozen READY exam for the classic window:
// "contract", "database" (canonical path of the store's file), "binding" (strict frozen binding),
// "actor" (trimmed attribution), "person_label", "case_label". Reads the store only; throws
// KestrilonNext::Error.
QJsonObject buildPreparedOffer(Store &store, const QString &examId, const QString &attribution);

}

using KestrilonNext::buildPreparedOffer;

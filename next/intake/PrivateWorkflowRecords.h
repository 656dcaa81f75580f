#pragma once

#include <QJsonObject>

namespace KestrilonNext {

// Preparation reviews and intake versions live among a case's sources but are never case
// evidence: true when "contract" is exactly "preparation-review-1" or "examinee-intake-1".
bool isPrivateWorkflowRecord(const QJsonObject &record);

}

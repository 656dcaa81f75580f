#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// Read-only views of stored records as labelled lines ("label: value") in the interface
// language. Stored codes are shown by their labels; ids, digests and times stay whole and
// left to right inside a right-to-left line.

// An examinee's person record, in the order of the examinee form; empty optional members are left out.
QString personFieldsText(const QJsonObject &person);

// A question's retained reviews, oldest first, one block per review separated by a blank line.
QString reviewHistoryText(const QJsonArray &reviews);

}

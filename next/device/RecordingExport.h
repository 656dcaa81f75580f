#pragma once

#include <QJsonObject>

namespace KestrilonNext {

// The "kestrilon-next-recording-1" document of a verified, complete session journal summary:
// one channel per decoded field, one sample per journaled frame at its host receipt time, one
// presentation per frozen question from its five operator markers. Invents nothing; any other
// status is refused. Reads nothing else and writes nothing.
QJsonObject exportSessionRecording(const QJsonObject &summary);

}

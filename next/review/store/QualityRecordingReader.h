#pragma once

#include <QJsonObject>

namespace KestrilonNext {

// The objective quality section of a preserved recording ("kestrilon-next-recording-1"): per
// channel and in aggregate, counts of supplied, valid and invalid samples, time steps against the
// declared gap, repeated host times and runs of exactly equal values, as the contract
// "recording-signal-quality-1.0.0". Descriptive only: never repairs, interpolates or judges.
// Throws KestrilonNext::Error with a fixed English message (or the chart channel parser's own)
// before any result exists. Pure; any thread.
QJsonObject recordingSignalQuality(const QJsonObject &recording);

}

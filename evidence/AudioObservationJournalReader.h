#pragma once

#include "evidence/AudioObservationJournal.h"

#include <QJsonObject>

#include <optional>

class QIODevice;

namespace AudioObservationJournal {

// Reads a whole journal line by line through a fresh Validator and, with the WAV file, checks
// every admitted block, the WAV header and the data chunk. Returns the totals, the journal's
// digest and, with the WAV file, "pcm_sha256" and "wav_sha256". Throws Error. Changes nothing.
QJsonObject readAndVerify(QIODevice *journal, QIODevice *wav, const QJsonObject &expectedBinding,
                          const std::optional<QJsonObject> &expectedFinalState, const CancelCheck &cancel);

}

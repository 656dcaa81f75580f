#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

// Checks the recording finalization result (session-<id>.native-prepared.save-result) that the
// classic window left for a prepared session against its receipt: ownership, counts against the
// saver's record sizes, flush, content and source-clock digests and, for contract 6, the room-audio
// evidence. Returns the result record; writes nothing. Throws KestrilonNext::Error, or
// std::runtime_error from the tick and clock rules. `cancel` is asked at the start and the end
// ("Recording finalization inspection cancelled") and handed to the room-audio check.
QJsonObject inspectRecordingFinalizationCancellable(const QString &sessionsFolder, const QJsonObject &receipt,
                                                    const std::function<bool()> &cancel);
QJsonObject inspectRecordingFinalization(const QString &sessionsFolder, const QJsonObject &receipt);
// The same for a caller that has just proved the session's room audio itself and still holds its
// files: the room-audio evidence (a WAV of up to hours) is not read a second time.
QJsonObject inspectRecordingFinalizationAfterRoomAudio(const QString &sessionsFolder, const QJsonObject &receipt,
                                                       const std::function<bool()> &cancel);

}

using KestrilonNext::inspectRecordingFinalization;
using KestrilonNext::inspectRecordingFinalizationAfterRoomAudio;
using KestrilonNext::inspectRecordingFinalizationCancellable;

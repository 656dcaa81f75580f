#pragma once

#include "audio/AudioCloseFiles.h"
#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// The prepared receipt and the room-audio intent of one session, both held locked for the life of
// the object, with the intent as read and the SHA-256 of its stored bytes. Every close step opens
// them through this object. Used by one thread.
class OriginalAudioIntent
{
public:
    // Throws the close codes ("audio_close_cancelled", "audio_close_prepared_identity_changed",
    // "audio_close_original_intent_changed", the root, session and reading codes) and the locked
    // files' errors. Changes nothing on disk.
    OriginalAudioIntent(const QString &root, const QJsonObject &preparedSession, const AudioCloseCancel &isCancelled);
    ~OriginalAudioIntent();
    OriginalAudioIntent(const OriginalAudioIntent &) = delete;
    OriginalAudioIntent &operator=(const OriginalAudioIntent &) = delete;

    std::unique_ptr<LockedEvidenceFile> receipt;
    std::unique_ptr<LockedEvidenceFile> intentFile;
    QJsonObject intent;
    QString intentCiphertextSha256;
};

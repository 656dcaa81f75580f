/*
 * Opens a session's receipt and its ".audio-intent" neighbour and accepts them only if the receipt
 * equals the caller's session and the intent is bound to it. Each mismatch throws out of the
 * constructor, so an object that exists has passed all checks, and a failed one gives up the files
 * it had opened.
 */
#include "audio/OriginalAudioIntent.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioSession.h"

OriginalAudioIntent::OriginalAudioIntent(const QString &root, const QJsonObject &preparedSession,
                                         const AudioCloseCancel &isCancelled)
{
    const int sessionId = requireAudioCloseSession(preparedSession);
    const QString receiptPath = audioCloseReceiptPath(root, sessionId);
    receipt = std::make_unique<LockedEvidenceFile>(receiptPath, AudioCloseFiles::sidecarBound);
    intentFile = std::make_unique<LockedEvidenceFile>(receiptPath + QStringLiteral(".audio-intent"),
                                                      AudioCloseFiles::sidecarBound);
    throwIfAudioCloseCancelled(isCancelled);

    // Compared first, because the digest check below uses the caller's session, which stands for
    // the stored receipt only once the two are equal.
    if (!audioCloseJsonEqual(readProtectedAudioCloseSidecar(*receipt, isCancelled), preparedSession))
        throw KestrilonNext::Error(QStringLiteral("audio_close_prepared_identity_changed"));

    intent = readProtectedAudioCloseSidecar(*intentFile, isCancelled);
    const QString expectedContract = isNativePreparedSession6(preparedSession)
        ? QStringLiteral("native-room-audio-intent-2")
        : QStringLiteral("native-room-audio-intent-1");
    // A missing field reads as undefined, which does not equal false, so leaving out either flag
    // is refused like a true one.
    if (intent.value(QStringLiteral("contract")) != QJsonValue(expectedContract)
        || !audioCloseJsonEqual(intent.value(QStringLiteral("session_id")),
                                preparedSession.value(QStringLiteral("session_id")))
        || intent.value(QStringLiteral("session_digest")) != QJsonValue(jsonDigest(preparedSession))
        || intent.value(QStringLiteral("source_write_performed")) != QJsonValue(false)
        || intent.value(QStringLiteral("professional_ready")) != QJsonValue(false))
        throw KestrilonNext::Error(QStringLiteral("audio_close_original_intent_changed"));

    intentCiphertextSha256 = intentFile->sha256Hex(isCancelled);
    // Checked last, after both files were read and the intent was hashed.
    receipt->verifyIdentity();
    intentFile->verifyIdentity();
}

OriginalAudioIntent::~OriginalAudioIntent() = default;

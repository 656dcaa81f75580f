/*
 * Converts a close ticket to JSON, checks such JSON again when it is read back, and judges whether
 * it describes a successful close. audioCloseTicketJson checks the frozen values against each
 * other before it builds the object, while validateAudioCloseTicketJson recomputes the session and
 * intent digests from the records it is given and compares them with the stored ones. Both branch
 * on isNativePreparedSession6, which decides whether the two host-clock digests carry a value or
 * null. Failed checks here throw KestrilonNext::Error through one helper.
 */
#include "audio/NativeAudioCloseTicket.h"

#include "audio/AudioCloseFiles.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioSession.h"

#include <QSet>
#include <QStringList>

namespace {

[[noreturn]] void failNativeAudioCloseTicket(const char *message)
{
    throw KestrilonNext::Error(QString::fromLatin1(message));
}

// These 13 keys must match the object built by audioCloseTicketJson. A key added in only one of
// the two places makes validation refuse each newly written ticket.
const QStringList &ticketKeys()
{
    static const QStringList keys{
        QStringLiteral("contract"), QStringLiteral("session_id"), QStringLiteral("session_digest"),
        QStringLiteral("intent_digest"), QStringLiteral("generation"), QStringLiteral("host_stop_request_ms"),
        QStringLiteral("input_released"), QStringLiteral("pcm_state"), QStringLiteral("close_error"),
        QStringLiteral("writer_summary_digest"), QStringLiteral("original_intent_ciphertext_sha256"),
        QStringLiteral("source_write_performed"), QStringLiteral("professional_ready")};
    return keys;
}

// The same pairing holds for these 10 keys and the pcm_state object built in audioCloseTicketJson.
const QStringList &pcmStateKeys()
{
    static const QStringList keys{
        QStringLiteral("opened"), QStringLiteral("finalized"), QStringLiteral("success"), QStringLiteral("flushed"),
        QStringLiteral("data_bytes"), QStringLiteral("acknowledged_data_bytes"), QStringLiteral("frames"),
        QStringLiteral("file_bytes"), QStringLiteral("pcm_sha256"), QStringLiteral("error")};
    return keys;
}

// Equal size plus the presence of each listed name rules out extra keys, provided the list has no
// duplicates. With 10 names, an object of 11 keys fails on size, and one of 10 with a renamed key
// fails on lookup.
bool hasExactlyKeys(const QJsonObject &object, const QStringList &keys)
{
    if (object.size() != keys.size())
        return false;
    for (const QString &key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

}

QJsonObject audioCloseTicketJson(const NativeAudioCloseTicket &ticket)
{
    requireProtectedRoomAudioSession(ticket.session);
    validatePreparedRoomAudioFormat(ticket.intent);
    // Selects the intent contract expected below and, at the end, whether the writer summary and
    // original ciphertext digests are filled in or null.
    const bool hostClock = isNativePreparedSession6(ticket.session);

    const QString intentContract = hostClock ? QStringLiteral("native-room-audio-intent-2")
                                             : QStringLiteral("native-room-audio-intent-1");
    // QJsonValue comparison also compares types, and an absent key yields an undefined value. A
    // missing flag therefore fails here instead of counting as false.
    if (ticket.intent.value(QStringLiteral("contract")) != QJsonValue(intentContract)
        || ticket.intent.value(QStringLiteral("fresh_authorization_declared")) != QJsonValue(true)
        || ticket.intent.value(QStringLiteral("source_write_performed")) != QJsonValue(false)
        || ticket.intent.value(QStringLiteral("professional_ready")) != QJsonValue(false)
        || !audioCloseJsonEqual(ticket.intent.value(QStringLiteral("session_id")),
                                ticket.session.value(QStringLiteral("session_id")))
        || ticket.intent.value(QStringLiteral("session_digest")) != QJsonValue(jsonDigest(ticket.session)))
        failNativeAudioCloseTicket("Audio close ticket intent differs from its frozen session");

    if (ticket.hostStopRequestMs < 0 || ticket.hostStopRequestMs > AudioCloseFiles::hostOffsetBound)
        failNativeAudioCloseTicket("Audio close ticket host offset is invalid");
    const qint64 hostRequestMs = requireJsonWholeNumber(ticket.intent, QStringLiteral("host_request_ms"),
                                                        AudioCloseFiles::hostOffsetBound);
    // Both offsets must lie within the same bound, and the stop may equal the request but not
    // precede it: with a request at 1500, a stop at 1500 passes and one at 1499 throws.
    if (ticket.hostStopRequestMs < hostRequestMs)
        failNativeAudioCloseTicket("Audio close ticket host offset is invalid");

    // Generation 0 is accepted only together with an unsuccessful PCM state, so a recording that
    // never opened its input can still be ticketed.
    if (ticket.pcm.success && ticket.generation == 0)
        failNativeAudioCloseTicket("A successful PCM close requires its owned generation");

    // The counts are compared while still unsigned. The casts to qint64 below rely on this, since
    // a value above the signed range would otherwise turn negative in the JSON.
    const std::uint64_t dataBound = std::uint64_t(AudioCloseFiles::pcmBound);
    if (ticket.pcm.data_bytes > dataBound || ticket.pcm.acknowledged_data_bytes > dataBound
        || ticket.pcm.frames > dataBound || ticket.pcm.file_bytes > std::uint64_t(AudioCloseFiles::wavBound))
        failNativeAudioCloseTicket("Audio close ticket counts exceed the readback bound");

    const QJsonObject pcmState{
        {QStringLiteral("opened"), ticket.pcm.opened},
        {QStringLiteral("finalized"), ticket.pcm.finalized},
        {QStringLiteral("success"), ticket.pcm.success},
        {QStringLiteral("flushed"), ticket.pcm.flushed},
        {QStringLiteral("data_bytes"), qint64(ticket.pcm.data_bytes)},
        {QStringLiteral("acknowledged_data_bytes"), qint64(ticket.pcm.acknowledged_data_bytes)},
        {QStringLiteral("frames"), qint64(ticket.pcm.frames)},
        {QStringLiteral("file_bytes"), qint64(ticket.pcm.file_bytes)},
        {QStringLiteral("pcm_sha256"), ticket.pcm.pcm_sha256},
        {QStringLiteral("error"), ticket.pcm.error}};
    // The generation is written as decimal text because an unsigned 64-bit value can exceed what a
    // JSON number held as a double represents exactly; 9007199254740993, for instance, would
    // become 9007199254740992.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-room-audio-close-ticket-1")},
        {QStringLiteral("session_id"), ticket.session.value(QStringLiteral("session_id"))},
        {QStringLiteral("session_digest"), jsonDigest(ticket.session)},
        {QStringLiteral("intent_digest"), jsonDigest(ticket.intent)},
        {QStringLiteral("generation"), QString::number(ticket.generation)},
        {QStringLiteral("host_stop_request_ms"), ticket.hostStopRequestMs},
        {QStringLiteral("input_released"), ticket.inputReleased},
        {QStringLiteral("pcm_state"), pcmState},
        {QStringLiteral("close_error"), ticket.closeError},
        {QStringLiteral("writer_summary_digest"),
         hostClock ? QJsonValue(jsonDigest(ticket.writerSummary)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("original_intent_ciphertext_sha256"),
         hostClock ? QJsonValue(ticket.originalIntentCiphertextSha256) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("professional_ready"), false}};
}

void validateAudioCloseTicketJson(const QJsonObject &ticketJson, const QJsonObject &preparedSession,
                                  const QJsonObject &intent, const QString &intentCiphertextSha256)
{
    // The key set is checked first, so the lookups that follow never meet an absent top-level key.
    // Digests are recomputed from the arguments, which means a change to either record after the
    // ticket was written is refused.
    if (!hasExactlyKeys(ticketJson, ticketKeys())
        || ticketJson.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-room-audio-close-ticket-1"))
        || !audioCloseJsonEqual(ticketJson.value(QStringLiteral("session_id")),
                                preparedSession.value(QStringLiteral("session_id")))
        || ticketJson.value(QStringLiteral("session_digest")) != QJsonValue(jsonDigest(preparedSession))
        || ticketJson.value(QStringLiteral("intent_digest")) != QJsonValue(jsonDigest(intent))
        || !ticketJson.value(QStringLiteral("input_released")).isBool()
        || !ticketJson.value(QStringLiteral("close_error")).isString()
        || ticketJson.value(QStringLiteral("source_write_performed")) != QJsonValue(false)
        || ticketJson.value(QStringLiteral("professional_ready")) != QJsonValue(false))
        failNativeAudioCloseTicket("audio_close_ticket_binding_invalid");

    // The parsed value is dropped here; ticketReportsSuccessfulClose parses the text again when it
    // needs the number.
    parseAudioCloseGeneration(ticketJson.value(QStringLiteral("generation")), false);

    const qint64 request = requireAudioCloseCount(intent, QStringLiteral("host_request_ms"), AudioCloseFiles::hostOffsetBound);
    const qint64 stop = requireAudioCloseCount(ticketJson, QStringLiteral("host_stop_request_ms"),
                                               AudioCloseFiles::hostOffsetBound);
    if (stop < request)
        failNativeAudioCloseTicket("audio_close_host_offset_regressed");

    const QJsonValue pcmValue = ticketJson.value(QStringLiteral("pcm_state"));
    // toObject gives an empty object for a value of another type, so the conversion can precede
    // the type check in the next condition.
    const QJsonObject pcm = pcmValue.toObject();
    if (!pcmValue.isObject() || !hasExactlyKeys(pcm, pcmStateKeys()) || !pcm.value(QStringLiteral("pcm_sha256")).isString()
        || !pcm.value(QStringLiteral("error")).isString())
        failNativeAudioCloseTicket("audio_close_pcm_ticket_invalid");
    // Only the type matters at this point. A ticket of a failed recording, with false flags, is
    // still well formed; ticketReportsSuccessfulClose judges the values.
    for (const char *flag : {"opened", "finalized", "success", "flushed"}) {
        if (!pcm.value(QLatin1String(flag)).isBool())
            failNativeAudioCloseTicket("audio_close_pcm_ticket_invalid");
    }
    requireAudioCloseCount(pcm, QStringLiteral("data_bytes"), AudioCloseFiles::pcmBound);
    requireAudioCloseCount(pcm, QStringLiteral("acknowledged_data_bytes"), AudioCloseFiles::pcmBound);
    requireAudioCloseCount(pcm, QStringLiteral("frames"), AudioCloseFiles::pcmBound);
    requireAudioCloseCount(pcm, QStringLiteral("file_bytes"), AudioCloseFiles::wavBound);

    const bool hostClock = isNativePreparedSession6(preparedSession);
    const QJsonValue writerDigest = ticketJson.value(QStringLiteral("writer_summary_digest"));
    // Only the form of the digest is checked, because the writer summary itself is not among the
    // arguments.
    if (hostClock ? !isSha256HexValue(writerDigest) : !writerDigest.isNull())
        failNativeAudioCloseTicket("audio_close_writer_binding_invalid");

    const QJsonValue original = ticketJson.value(QStringLiteral("original_intent_ciphertext_sha256"));
    // Sessions without a host clock must hold null here and finish at this point; the ciphertext
    // argument is not consulted for them.
    if (!hostClock) {
        if (!original.isNull())
            failNativeAudioCloseTicket("audio_close_legacy_clock_retrofit");
        return;
    }
    if (!original.isString())
        failNativeAudioCloseTicket("audio_close_original_ciphertext_invalid");
    // Empty text ends the check without a comparison, so a host-clock ticket may come without a
    // recorded digest.
    if (original.toString().isEmpty())
        return;
    // Testing the form before the value gives a malformed digest and a changed one different error
    // codes.
    if (!isSha256HexValue(original))
        failNativeAudioCloseTicket("audio_close_original_ciphertext_invalid");
    if (original.toString() != intentCiphertextSha256)
        failNativeAudioCloseTicket("audio_close_original_ciphertext_changed");
}

// Each flag must be a real JSON true and both error texts empty; an absent key counts against
// success.
bool ticketReportsSuccessfulClose(const QJsonObject &ticketJson)
{
    const QJsonObject pcm = ticketJson.value(QStringLiteral("pcm_state")).toObject();
    bool success = ticketJson.value(QStringLiteral("input_released")) == QJsonValue(true)
        && ticketJson.value(QStringLiteral("close_error")) == QJsonValue(QString());
    for (const char *flag : {"opened", "finalized", "success", "flushed"})
        success = success && pcm.value(QLatin1String(flag)) == QJsonValue(true);
    success = success && pcm.value(QStringLiteral("error")) == QJsonValue(QString());
    // Parsed even when a flag has already ruled out success, so the text goes through the parser
    // on each call.
    const std::uint64_t generation = parseAudioCloseGeneration(ticketJson.value(QStringLiteral("generation")), false);
    return success && generation != 0;
}

// The room-audio close result ("native-room-audio-result-3") as the close outcome proves it against
// its close attempt after opening it from disk. Each process records one real capture per session
// kind and binds its result to the attempt; the input is a change to that result: the first byte
// picks the kind (odd: a host-clock session), the rest is a JSON object whose members replace the
// result's (null removes one). Refusals are the "audio_close_" codes; a result accepted as
// successful is also accepted as bound, and one accepted as bound that claims success is
// successful; and nothing the result binds to its attempt, its ticket or
// (as successful) its PCM can be changed and still be accepted.
#include "FuzzSupport.h"

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseFiles.h"
#include "audio/RoomAudioResult.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "tests/audio/RoomAudioCloseFixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

struct Close
{
    QJsonObject session;
    QJsonObject attempt;
    QString attemptSha256;
    QJsonObject result;
};

Close recordClose(bool hostClock)
{
    const int id = hostClock ? 61 : 51;
    const QString root = Fuzz::workFolder() + QStringLiteral("/close-%1").arg(id);
    QDir().mkpath(root);
    const RoomAudioCloseFixture::Recording r =
        RoomAudioCloseFixture::record(root, RoomAudioCloseFixture::preparedSession(id, hostClock ? 6 : 5));
    Close c;
    c.session = r.session;
    c.attempt = audioCloseAttemptJson(audioCloseTicketJson(r.ticket), QString(64, QLatin1Char('7')));
    c.attemptSha256 = QString(64, QLatin1Char('9'));
    const QJsonObject producer = verifyRoomAudioResult(r.ticket, {}).result;
    if (producer.value("success") != QJsonValue(true))
        Fuzz::fail("the recorded capture verifies");
    c.result = producer;
    c.result.insert("base_contract", producer.value("contract"));
    c.result.insert("contract", "native-room-audio-result-3");
    c.result.insert("close_attempt_required", true);
    c.result.insert("close_attempt_digest", jsonDigest(c.attempt));
    c.result.insert("close_attempt_ciphertext_sha256", c.attemptSha256);
    return c;
}

const Close &close(bool hostClock)
{
    static const std::vector<Close> closes{recordClose(false), recordClose(true)};
    return closes.at(hostClock ? 1 : 0);
}

// Members that bind the result to its attempt and ticket, and those that make it successful.
const char *const bindingMembers[] = {"contract", "base_contract", "close_attempt_required", "close_attempt_digest",
                                      "close_attempt_ciphertext_sha256", "session_id", "session_digest",
                                      "intent_digest", "generation", "host_stop_request_ms", "input_released",
                                      "finalized", "flushed", "source_write_performed", "professional_ready",
                                      "data_bytes", "acknowledged_data_bytes", "frames", "file_bytes"};
const char *const successMembers[] = {"success", "error", "pcm_sha256"};

bool accepts(const QJsonObject &result, const Close &c, bool requireSuccess)
{
    try {
        verifyAudioCloseResultBinding(result, c.session, c.attempt, c.attemptSha256, requireSuccess);
        return true;
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(QByteArray(error.what()).startsWith("audio_close_"));
        return false;
    }
}

QByteArray change(bool hostClock, const QJsonObject &members)
{
    return QByteArray(1, hostClock ? '\x01' : '\x00') + QJsonDocument(members).toJson(QJsonDocument::Compact);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("legacy-unchanged.json"), change(false, {})},
            {QStringLiteral("host-clock-unchanged.json"), change(true, {})},
            {QStringLiteral("failed-close.json"), change(true, {{"success", false}, {"error", "audio_close_cancelled"}})},
            {QStringLiteral("other-generation.json"), change(true, {{"generation", "2"}})},
            {QStringLiteral("frames-as-text.json"), change(false, {{"frames", "24000"}})},
            {QStringLiteral("no-writer-summary.json"), change(true, {{"host_clock_writer_summary", QJsonValue::Null}})},
            {QStringLiteral("other-pcm-digest.json"), change(false, {{"pcm_sha256", QString(64, QLatin1Char('e'))}})},
            {QStringLiteral("upper-case-wav-digest.json"), change(true, {{"wav_sha256", QString(64, QLatin1Char('A'))}})},
            {QStringLiteral("no-attempt-digest.json"), change(false, {{"close_attempt_digest", QJsonValue::Null}})},
            {QStringLiteral("empty.json"), QByteArray()},
            {QStringLiteral("garbage.json"), QByteArray("\x01{\"success\":tru", 16)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    if (input.isEmpty())
        return 0;
    const bool hostClock = (input.at(0) & 1) != 0;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input.mid(1), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject members = document.object();
    const Close &c = close(hostClock);
    QJsonObject result = c.result;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.value().isNull())
            result.remove(it.key());
        else
            result.insert(it.key(), it.value());
    }

    const bool bound = accepts(result, c, false);
    const bool successful = accepts(result, c, true);
    FUZZ_REQUIRE(!successful || bound);
    // A result that claims success is held to it even where success is not required.
    if (bound && result.value("success") == QJsonValue(true))
        FUZZ_REQUIRE(successful);
    if (members.isEmpty())
        FUZZ_REQUIRE(bound && successful);

    const auto unchanged = [&](const char *key) {
        return audioCloseJsonEqual(result.value(QLatin1String(key)), c.result.value(QLatin1String(key)));
    };
    if (bound) {
        for (const char *key : bindingMembers)
            FUZZ_REQUIRE(unchanged(key));
        if (hostClock)
            FUZZ_REQUIRE(unchanged("host_clock_writer_summary"));
        FUZZ_REQUIRE(result.value("success").isBool() && result.value("error").isString());
    }
    if (successful) {
        for (const char *key : successMembers)
            FUZZ_REQUIRE(unchanged(key));
        if (hostClock)
            FUZZ_REQUIRE(unchanged("intent_ciphertext_sha256"));
        FUZZ_REQUIRE(isSha256HexValue(result.value("wav_sha256")));
    }
    if (Fuzz::replaying("failed-close.json"))
        FUZZ_REQUIRE(bound && !successful);
    if (Fuzz::replaying("other-generation.json") || Fuzz::replaying("frames-as-text.json")
        || Fuzz::replaying("no-writer-summary.json") || Fuzz::replaying("no-attempt-digest.json"))
        FUZZ_REQUIRE(!bound);
    if (Fuzz::replaying("other-pcm-digest.json"))
        FUZZ_REQUIRE(!bound && !successful);
    if (Fuzz::replaying("upper-case-wav-digest.json"))
        FUZZ_REQUIRE(!bound && !successful);
    return 0;
}

// The room-audio close attempt ("<receipt>.audio-close-intent") as every later close step reads it
// back against the original intent. Each process begins one real close per session kind; the input
// is a change to that attempt: the first byte picks the kind (odd: a host-clock session), the rest
// is a JSON object whose members replace the attempt's (null removes one; an object under
// "ticket_binding" changes the ticket's members the same way), sealed into the file. Refusals are
// the close codes; what is accepted rebuilds from its own ticket and the original intent, names
// this session and its intent, and leaves the file as it was, at its start.
#include "FuzzSupport.h"

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseFiles.h"
#include "audio/OriginalAudioIntent.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "next/handoff/SessionSidecar.h"
#include "tests/audio/RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

struct Attempt
{
    QString root;
    QJsonObject session;
    QString path;
    QJsonObject record;
};

Attempt begin(bool hostClock)
{
    const int id = hostClock ? 62 : 42;
    Attempt a;
    a.root = Fuzz::workFolder() + QStringLiteral("/attempt-%1").arg(id);
    QDir().mkpath(a.root);
    const RoomAudioCloseFixture::Recording r =
        RoomAudioCloseFixture::record(a.root, RoomAudioCloseFixture::preparedSession(id, hostClock ? 6 : 4));
    a.session = r.session;
    a.record = beginAudioCloseAttempt(r.ticket, {});
    a.path = audioCloseIntentPath(a.root, id);
    return a;
}

const Attempt &attempt(bool hostClock)
{
    static const std::vector<Attempt> attempts{begin(false), begin(true)};
    return attempts.at(hostClock ? 1 : 0);
}

QJsonObject overlay(QJsonObject base, const QJsonObject &members, bool nested)
{
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.value().isNull())
            base.remove(it.key());
        else if (nested && it.key() == QLatin1String("ticket_binding") && it.value().isObject()
                 && base.value(it.key()).isObject())
            base.insert(it.key(), overlay(base.value(it.key()).toObject(), it.value().toObject(), false));
        else
            base.insert(it.key(), it.value());
    }
    return base;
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
            {QStringLiteral("status-completed.json"), change(true, {{"status", "completed"}})},
            {QStringLiteral("other-intent-digest.json"),
             change(false, {{"audio_intent_ciphertext_sha256", QString(64, QLatin1Char('f'))}})},
            {QStringLiteral("extra-member.json"), change(true, {{"extra", true}})},
            {QStringLiteral("ticket-other-session.json"),
             change(true, {{"ticket_binding", QJsonObject{{"session_id", 63}}}})},
            {QStringLiteral("ticket-no-generation.json"),
             change(false, {{"ticket_binding", QJsonObject{{"generation", QJsonValue::Null}}}})},
            {QStringLiteral("ticket-replaced.json"), change(true, {{"ticket_binding", 5}})},
            {QStringLiteral("ticket-other-frames.json"),
             change(true, {{"ticket_binding", QJsonObject{{"pcm_state", QJsonObject{{"frames", 1}}}}}})},
            {QStringLiteral("empty.json"), QByteArray()},
            {QStringLiteral("garbage.json"), QByteArray("\x01{\"ticket_binding\":{", 20)}};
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
    const Attempt &a = attempt(hostClock);
    const QJsonObject record = overlay(a.record, document.object(), true);
    QFile::remove(a.path);
    writeSessionSidecar(a.path, record);
    const QByteArray stored = Fuzz::readFile(a.path);

    bool accepted = false;
    {
        OriginalAudioIntent original(a.root, a.session, {});
        LockedEvidenceFile file(a.path, 16777216);
        try {
            const QJsonObject read = readAudioCloseAttempt(file, a.session, original, {});
            accepted = true;
            FUZZ_REQUIRE(read == record);
            // It rebuilds from its own ticket and the original intent, and names this session.
            const QJsonObject ticket = read.value("ticket_binding").toObject();
            FUZZ_REQUIRE(audioCloseJsonEqual(audioCloseAttemptJson(ticket, original.intentCiphertextSha256), read));
            const QJsonObject real = a.record.value("ticket_binding").toObject();
            FUZZ_REQUIRE(ticket.keys() == real.keys());
            for (const char *key : {"contract", "session_id", "session_digest", "intent_digest"})
                FUZZ_REQUIRE(audioCloseJsonEqual(ticket.value(QLatin1String(key)), real.value(QLatin1String(key))));
            FUZZ_REQUIRE(ticket.value("source_write_performed") == QJsonValue(false)
                         && ticket.value("professional_ready") == QJsonValue(false));
            FUZZ_REQUIRE(file.pos() == 0);
        } catch (const KestrilonNext::Error &refusal) {
            FUZZ_REQUIRE(QByteArray(refusal.what()).startsWith("audio_close_"));
        }
    }
    FUZZ_REQUIRE(Fuzz::readFile(a.path) == stored);
    if (document.object().isEmpty())
        FUZZ_REQUIRE(accepted);
    if (Fuzz::replaying("status-completed.json") || Fuzz::replaying("other-intent-digest.json")
        || Fuzz::replaying("extra-member.json") || Fuzz::replaying("ticket-other-session.json")
        || Fuzz::replaying("ticket-no-generation.json") || Fuzz::replaying("ticket-replaced.json"))
        FUZZ_REQUIRE(!accepted);
    return 0;
}

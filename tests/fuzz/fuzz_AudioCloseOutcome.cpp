// The committed room-audio close outcome ("<receipt>.audio-outcome") as a later reader proves it
// from the files on disk. Each process completes one real close per session kind; the input is a
// change to that close's outcome: the first byte picks the kind (odd: a host-clock session), the
// rest is a JSON object whose members replace the outcome's (null removes one), sealed into the
// file. The outcome is proved both for the close's own result and for a failed close. Refusals are
// the close codes; an outcome accepted for the result is the committed one; one accepted as
// failed says so with a reason; and no file of the close changes.
#include "FuzzSupport.h"

#include "audio/AudioCloseFiles.h"
#include "audio/AudioCloseOutcome.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"
#include "tests/audio/RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace {

struct Closed
{
    QString root;
    QJsonObject session;
    QString outcomePath;
    QJsonObject outcome;
    QJsonObject result;
};

Closed closeOne(bool hostClock)
{
    const int id = hostClock ? 64 : 44;
    Closed c;
    c.root = Fuzz::workFolder() + QStringLiteral("/closed-%1").arg(id);
    QDir().mkpath(c.root);
    const RoomAudioCloseFixture::Recording r =
        RoomAudioCloseFixture::recordClosed(c.root, RoomAudioCloseFixture::preparedSession(id, hostClock ? 6 : 4));
    c.session = r.session;
    c.outcomePath = audioCloseOutcomePath(c.root, id);
    c.outcome = readSessionSidecar(c.outcomePath);
    c.result = readSessionSidecar(audioCloseResultPath(c.root, id));
    return c;
}

const Closed &closed(bool hostClock)
{
    static const std::vector<Closed> closes{closeOne(false), closeOne(true)};
    return closes.at(hostClock ? 1 : 0);
}

QByteArray change(bool hostClock, const QJsonObject &members)
{
    return QByteArray(1, hostClock ? '\x01' : '\x00') + QJsonDocument(members).toJson(QJsonDocument::Compact);
}

// Answers whether the outcome was proved; a refusal must carry a close code.
bool proves(const Closed &c, const QJsonObject &supplied, QJsonObject &stored)
{
    try {
        stored = verifyAudioCloseOutcome(c.root, c.session, supplied, {});
        return true;
    } catch (const KestrilonNext::Error &refusal) {
        FUZZ_REQUIRE(QByteArray(refusal.what()).startsWith("audio_close_"));
        return false;
    }
}

}

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("legacy-unchanged.json"), change(false, {})},
            {QStringLiteral("host-clock-unchanged.json"), change(true, {})},
            {QStringLiteral("claims-failure.json"),
             change(true, {{"status", "failed_result_preservation"}, {"reason", "audio_close_cancelled"}})},
            {QStringLiteral("other-result-digest.json"), change(false, {{"audio_result_digest", QString(64, QLatin1Char('0'))}})},
            {QStringLiteral("no-status.json"), change(true, {{"status", QJsonValue::Null}})},
            {QStringLiteral("extra-member.json"), change(false, {{"note", "kept"}})},
            {QStringLiteral("empty.json"), QByteArray()},
            {QStringLiteral("garbage.json"), QByteArray("\x00{\"status\":", 11)}};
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
    const Closed &c = closed(hostClock);
    QJsonObject outcome = c.outcome;
    const QJsonObject members = document.object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.value().isNull())
            outcome.remove(it.key());
        else
            outcome.insert(it.key(), it.value());
    }
    QFile::remove(c.outcomePath);
    writeSessionSidecar(c.outcomePath, outcome);
    const QStringList before = Fuzz::listing(c.root);

    QJsonObject forResult;
    QJsonObject asFailed;
    const bool completed = proves(c, c.result, forResult);
    const bool failed = proves(c, QJsonObject(), asFailed);
    FUZZ_REQUIRE(Fuzz::listing(c.root) == before);
    FUZZ_REQUIRE(!(completed && failed));
    if (completed)
        FUZZ_REQUIRE(forResult == outcome && audioCloseJsonEqual(outcome, c.outcome));
    if (failed) {
        FUZZ_REQUIRE(asFailed == outcome);
        FUZZ_REQUIRE(outcome.value("status") == QJsonValue("failed_result_preservation"));
        FUZZ_REQUIRE(!outcome.value("reason").toString().isEmpty());
    }
    if (members.isEmpty())
        FUZZ_REQUIRE(completed);
    if (Fuzz::replaying("other-result-digest.json") || Fuzz::replaying("no-status.json")
        || Fuzz::replaying("extra-member.json"))
        FUZZ_REQUIRE(!completed && !failed);
    return 0;
}

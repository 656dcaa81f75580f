// Sealed envelopes as the edition's readers open them. The first byte picks what the rest is: even,
// the envelope file itself; odd, the plaintext behind a seal of this process's own key, so that
// the fuzzer reaches the JSON checks behind the decryption.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/UserSeal.h"

#include <QJsonDocument>

namespace {

const QSet<QString> kMessages = {QStringLiteral("Unsupported/oversized device diagnostic archive"),
                                 QStringLiteral("Cannot decrypt diagnostic with the user key of this user account"),
                                 QStringLiteral("Invalid diagnostic archive")};

}

Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject record{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                             {QStringLiteral("kind"), QStringLiteral("native-session-sidecar-1")},
                             {QStringLiteral("record"), QJsonObject{{QStringLiteral("session_id"), 7}}}};
    return {{QStringLiteral("plaintext.bin"), QByteArray(1, '\x01') + QJsonDocument(record).toJson(QJsonDocument::Compact)},
            {QStringLiteral("wrong-contract.bin"), QByteArray("\x01{\"contract\":\"other\"}")},
            // Sealed with a key of another run: opened here it must fail to decrypt.
            {QStringLiteral("foreign-key.bin"), QByteArray(1, '\x00') + SealedJsonEnvelope::seal(record)},
            {QStringLiteral("magic-only.bin"), QByteArray(1, '\x00') + SealedJsonEnvelope::magic}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::workFolder();
    if (size == 0)
        return 0;
    QByteArray envelope = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        const std::optional<QByteArray> blob = UserSeal::seal(envelope);
        FUZZ_REQUIRE(blob.has_value());
        envelope = SealedJsonEnvelope::magic + *blob;
    }
    QJsonObject object;
    try {
        object = SealedJsonEnvelope::open(envelope);
    } catch (const KestrilonNext::Error& e) {
        FUZZ_REQUIRE(kMessages.contains(QString::fromUtf8(e.what())));
        return 0;
    }
    FUZZ_REQUIRE(object.value(QStringLiteral("contract")) == QJsonValue(SealedJsonEnvelope::contract));
    // Sealed again by the writer, it opens to the same object.
    FUZZ_REQUIRE(SealedJsonEnvelope::open(SealedJsonEnvelope::seal(object)) == object);
    return 0;
}

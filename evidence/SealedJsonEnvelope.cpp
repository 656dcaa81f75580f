#include "evidence/SealedJsonEnvelope.h"

#include "evidence/KestrilonNextError.h"
#include "platform/UserSeal.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace KestrilonNext {

const QByteArray SealedJsonEnvelope::magic = QByteArrayLiteral("KSNEXT-DEVICE-1\n");
const QString SealedJsonEnvelope::contract = QStringLiteral("next-device-diagnostic-1");

QByteArray SealedJsonEnvelope::seal(const QJsonObject &object)
{
    QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const std::optional<QByteArray> blob = UserSeal::seal(compact);
    UserSeal::wipe(compact);
    if (!blob)
        throw Error(QStringLiteral("Cannot encrypt device diagnostic"));
    return magic + *blob;
}

QJsonObject SealedJsonEnvelope::open(const QByteArray &envelope)
{
    // Both checks come before any decryption, so an oversized input costs nothing.
    if (envelope.size() > maximumSize || !envelope.startsWith(magic))
        throw Error(QStringLiteral("Unsupported/oversized device diagnostic archive"));

    std::optional<QByteArray> plaintext = UserSeal::open(envelope.mid(magic.size()));
    if (!plaintext)
        throw Error(QStringLiteral("Cannot decrypt diagnostic with this Windows account"));

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*plaintext, &parseError);
    UserSeal::wipe(*plaintext);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("Invalid diagnostic archive"));
    const QJsonObject object = document.object();
    const QJsonValue sealedContract = object.value(QStringLiteral("contract"));
    if (!sealedContract.isString() || sealedContract.toString() != contract)
        throw Error(QStringLiteral("Invalid diagnostic archive"));
    return object;
}

}

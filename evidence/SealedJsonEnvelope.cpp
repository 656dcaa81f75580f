/*
 * Turns a JSON object into an encrypted envelope and back. Both sealing paths write compact JSON,
 * encrypt it with the user key, wipe the plain text and put the magic line in front; Sealer
 * differs in keeping its loaded key between calls. open() runs the steps backwards and accepts
 * only an object with the expected contract. On failure, a key refused as unprotected is reported
 * ahead of the general message.
 */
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
    QString failure;
    const std::optional<QByteArray> blob = UserSeal::seal(compact, &failure);
    // Wiped before the outcome is looked at, so the buffer is cleared on the throwing path too.
    UserSeal::wipe(compact);
    if (!blob) {
        throwIfKeyUnprotected(failure);
        throw Error(QStringLiteral("Cannot encrypt device diagnostic"));
    }
    return magic + *blob;
}

QByteArray SealedJsonEnvelope::Sealer::seal(const QJsonObject &object)
{
    QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return sealCompact(compact);
}

QByteArray SealedJsonEnvelope::Sealer::sealCompact(QByteArray &compact)
{
    QString failure;
    std::optional<QByteArray> blob;
    // A failed load leaves m_key empty, so the next call tries again. The text is wiped below in
    // either case.
    if (!m_key)
        m_key = UserSeal::Sealer::load(&failure);
    if (m_key)
        blob = m_key->seal(compact, &failure);
    UserSeal::wipe(compact);
    if (!blob) {
        throwIfKeyUnprotected(failure);
        throw Error(QStringLiteral("Cannot encrypt device diagnostic"));
    }
    return magic + *blob;
}

QJsonObject SealedJsonEnvelope::open(const QByteArray &envelope)
{
    // Both checks come before any decryption, so an oversized input costs nothing.
    if (envelope.size() > maximumSize || !envelope.startsWith(magic))
        throw Error(QStringLiteral("Unsupported/oversized device diagnostic archive"));

    QString failure;
    // mid() drops the 16 bytes of the magic line; only the sealed part goes to decryption.
    std::optional<QByteArray> plaintext = UserSeal::open(envelope.mid(magic.size()), &failure);
    if (!plaintext) {
        throwIfKeyUnprotected(failure);
        throw Error(QStringLiteral("Cannot decrypt diagnostic with the user key of this user account"));
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*plaintext, &parseError);
    UserSeal::wipe(*plaintext);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw Error(QStringLiteral("Invalid diagnostic archive"));
    const QJsonObject object = document.object();
    const QJsonValue sealedContract = object.value(QStringLiteral("contract"));
    // seal() does not check the contract, so an object sealed without it is refused only here,
    // when opened.
    if (!sealedContract.isString() || sealedContract.toString() != contract)
        throw Error(QStringLiteral("Invalid diagnostic archive"));
    return object;
}

QString SealedJsonEnvelope::unprotectedKeyMessage()
{
    return QStringLiteral("The user key file or its folder is open to other accounts: allow only this account "
                          "(key file 0600, folder 0700)");
}

void SealedJsonEnvelope::throwIfKeyUnprotected(const QString &failure)
{
    if (failure == QLatin1String("user_seal_key_unprotected"))
        throw Error(unprotectedKeyMessage());
}

}

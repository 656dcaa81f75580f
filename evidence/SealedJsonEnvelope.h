#pragma once

#include "platform/UserSeal.h"

#include <QByteArray>
#include <QJsonObject>

#include <memory>

namespace KestrilonNext {

// A JSON object sealed for the current user (platform/UserSeal) behind a magic line:
// "KSNEXT-DEVICE-1\n" followed by the sealed compact JSON text. The object must carry
// "contract": "next-device-diagnostic-1"; readers of wrapped records check "kind" and take
// "record" themselves. Stateless; safe on any thread. Failures throw KestrilonNext::Error.
class SealedJsonEnvelope
{
public:
    static const QByteArray magic;
    static const QString contract;
    // Largest envelope, magic included, that open() accepts.
    static constexpr int maximumSize = 16 * 1024 * 1024;

    static QByteArray seal(const QJsonObject &object);
    static QJsonObject open(const QByteArray &envelope);

    // Seals envelope after envelope with the user key read once (UserSeal::Sealer), for a
    // writer of many records; the key is loaded by the first seal, so its failures come where
    // seal()'s would. Envelopes are the same as seal()'s, each with its own nonce.
    class Sealer
    {
    public:
        QByteArray seal(const QJsonObject &object);
        // The object already as compact JSON text; the text is wiped.
        QByteArray sealCompact(QByteArray &compact);

    private:
        std::unique_ptr<UserSeal::Sealer> m_key;
    };

    // What every sealing or opening caller says instead of its own message when the user key
    // was refused as open to other accounts: the user can mend that, unlike a lost key.
    static QString unprotectedKeyMessage();
    // Throws unprotectedKeyMessage() when 'failure' is the user seal's code for such a key.
    static void throwIfKeyUnprotected(const QString &failure);
};

}

using KestrilonNext::SealedJsonEnvelope;

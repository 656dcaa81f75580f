/*
 * Hashes the compact text; QJsonObject keeps its keys sorted, so insertion order does not affect
 * the digest.
 */
#include "evidence/JsonDigest.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace KestrilonNext {

QString jsonDigest(const QJsonObject &object)
{
    const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(compact, QCryptographicHash::Sha256).toHex());
}

}

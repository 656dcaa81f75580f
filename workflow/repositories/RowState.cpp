#include "workflow/repositories/RowState.h"

#include <QCryptographicHash>

QString rowStateOf(const SqliteRow &row)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &value : row) {
        // Length-prefixed, so no value can borrow characters from its neighbour.
        const QByteArray bytes = value.toUtf8();
        const QByteArray prefix = value.isNull() ? QByteArrayLiteral("N;")
                                                 : QByteArray::number(bytes.size()) + ':';
        hash.addData(prefix);
        hash.addData(bytes);
    }
    return QString::fromLatin1(hash.result().toHex());
}

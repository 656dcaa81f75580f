/*
 * Maps the archive verification to an exit code: the manifest or the exception's message lands in
 * one of two buffers, both emptied first so no old text survives.
 */
#include "next/recovery/native/NativeRecoveryJson.h"

#include "next/recovery/native/NativeRecoveryArchive.h"

#include <QJsonDocument>

#include <exception>

namespace KestrilonNext {

int nativeRecoveryJson(const QString &path, QByteArray &out, QByteArray &error)
{
    out.clear();
    error.clear();
    try {
        out = QJsonDocument(verifyNativeRecoveryArchive(path, RecoveryCancelFlag()))
                  .toJson(QJsonDocument::Indented);
        return 0;
    } catch (const std::exception &e) {
        error = QByteArray(e.what()) + '\n';
        return 1;
    }
}

}

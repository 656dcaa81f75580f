#pragma once

#include "camera/evidence/CameraSealInputs.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

// Reads JSON-lines evidence one newline-terminated line at a time from a held, random-access
// device, hashing every byte and proving after each read that the device has not moved or grown
// behind it. Failures are std::runtime_error with a "native_camera_reference_" code.
class ReferenceLineReader
{
public:
    ReferenceLineReader(QIODevice &device, qint64 sizeBound, qint32 lineBound, const CameraCancelCallback &cancel);
    ~ReferenceLineReader();
    ReferenceLineReader(const ReferenceLineReader &) = delete;
    ReferenceLineReader &operator=(const ReferenceLineReader &) = delete;

    // The next line with its line feed; false at the clean end of the file.
    bool readLine(QByteArray &line);
    // {"bytes", "sha256"} of the whole file once every byte was read.
    QJsonObject finish();

    qint64 size() const { return m_size; }

private:
    QIODevice &m_device;
    CameraCancelCallback m_cancel;
    qint64 m_size = 0;
    qint64 m_consumed = 0;
    qint32 m_lineBound = 0;
    QByteArray m_buffer;
    EVP_MD_CTX *m_hash = nullptr;
};

// "native_camera_reference_cancelled", "native_camera_reference_cancel_callback_failed".
void throwIfReferenceCancelled(const CameraCancelCallback &cancel);

// Well-formed UTF-8 (RFC 3629); StrictEvidenceJson::ParseError "evidence_json_invalid_utf8".
void requireWellFormedUtf8(const QByteArray &bytes);

// One row as a single strict JSON object of at most `bound` bytes (1 to 8 MiB); numbers at the
// given pointers must be integers. Throws StrictEvidenceJson::ParseError.
QJsonObject parseStrictRowObject(const QByteArray &bytes, const QSet<QString> &integerPointers, qint32 bound);

// A dense capture row: at most 1 MiB and every number an integer.
QJsonObject parseStrictDenseRow(const QByteArray &bytes);

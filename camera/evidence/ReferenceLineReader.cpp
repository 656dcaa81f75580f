/*
 * Reads a file of newline-ended rows in pieces, hashing the bytes as they arrive, and parses
 * single rows under strict JSON rules. A ReferenceLineReader starts at the beginning of an open
 * device, readLine is called until it returns false, and finish then gives the size and SHA-256 of
 * all that was read. The size seen at the start is the yardstick throughout, so a device that
 * grows, shrinks or is moved by someone else is reported as changed. The row parsers are
 * independent of the reader and work on bytes already in memory.
 */
#include "camera/evidence/ReferenceLineReader.h"

#include "evidence/StrictEvidenceJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

namespace {

[[noreturn]] void failReferenceLineReader(const char *code)
{
    throw std::runtime_error(code);
}

constexpr qint64 readPiece = 65536;
// Ceiling for the bound a caller may ask for: 8 MiB, or 8 x 1,048,576 bytes.
constexpr qint32 largestRowBound = 8388608;

QString hex(const unsigned char *digest, unsigned int size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
}

// Applies the JSON Pointer syntax: empty or starting with "/", and each "~" followed by 0 or 1.
// "/a~1b" passes, while "a" and "/a~2" are refused.
void requirePointerSet(const QSet<QString> &pointers)
{
    for (const QString &pointer : pointers) {
        if (!pointer.isEmpty() && !pointer.startsWith(QLatin1Char('/')))
            throw StrictEvidenceJson::ParseError("evidence_json_invalid_pointer");
        for (int i = 0; i < pointer.size(); ++i) {
            if (pointer.at(i) != QLatin1Char('~'))
                continue;
            if (i + 1 >= pointer.size() || (pointer.at(i + 1) != QLatin1Char('0') && pointer.at(i + 1) != QLatin1Char('1')))
                throw StrictEvidenceJson::ParseError("evidence_json_invalid_pointer");
        }
    }
}

QJsonObject strictRow(const QByteArray &bytes, bool integersEverywhere, const QSet<QString> &pointers, qint32 bound)
{
    if (bytes.isEmpty() || bytes.size() > bound)
        throw StrictEvidenceJson::ParseError("evidence_json_input_bound");
    // The encoding is checked before any parser sees the bytes, so malformed text gets its own
    // error code and not a syntax error.
    requireWellFormedUtf8(bytes);
    StrictEvidenceJson::prescan(bytes);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt 5 refuses a lone scalar as a document: that is valid JSON, just not an object.
        QJsonParseError wrapped;
        // Parsing again inside brackets tells the two cases apart: 7 fails alone but [7] parses,
        // so an object was required; an unfinished {"a": fails both ways and is a syntax error.
        QJsonDocument::fromJson('[' + bytes + ']', &wrapped);
        throw StrictEvidenceJson::ParseError(wrapped.error == QJsonParseError::NoError
                                                 ? "evidence_json_object_required"
                                                 : "evidence_json_invalid_syntax");
    }
    // An array is a valid document for Qt and gets this far, but a row must be an object.
    if (!document.isObject())
        throw StrictEvidenceJson::ParseError("evidence_json_object_required");
    // Run for the exceptions it throws on input that breaks the strict rules; the returned object
    // comes from Qt's parser.
    StrictEvidenceJson::Parser(bytes, integersEverywhere, QSet<QString>(), pointers).parseWhole();
    return document.object();
}

} // namespace

void throwIfReferenceCancelled(const CameraCancelCallback &cancel)
{
    if (!cancel)
        return;
    bool stop = false;
    try {
        stop = cancel();
    } catch (...) {
        failReferenceLineReader("native_camera_reference_cancel_callback_failed");
    }
    if (stop)
        failReferenceLineReader("native_camera_reference_cancelled");
}

// Derives from each lead byte how many bytes follow and which range the second may have. E2 82 AC
// gives extra = 2 and moves i on by 3; C0, C1, F5 to FF and a stray continuation byte match no
// branch and are refused.
void requireWellFormedUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int n = bytes.size();
    // The lambda throws each time it is called, so the code after a call to it does not run.
    auto bad = []() { throw StrictEvidenceJson::ParseError("evidence_json_invalid_utf8"); };
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;   // overlong
            else if (c == 0xED)
                high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;   // overlong
            else if (c == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            bad();
        }
        // Must come before the bytes that follow are read. With E2 82 at the very end, i + 2
        // reaches n and the cut sequence is refused.
        if (i + extra >= n)
            bad();
        // Only the second byte has a narrowed range; later ones use the full 80 to BF.
        if (p[i + 1] < low || p[i + 1] > high)
            bad();
        for (int k = 2; k <= extra; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                bad();
        }
        i += extra + 1;
    }
}

QJsonObject parseStrictRowObject(const QByteArray &bytes, const QSet<QString> &integerPointers, qint32 bound)
{
    if (bound < 1 || bound > largestRowBound)
        throw StrictEvidenceJson::ParseError("evidence_json_invalid_explicit_bound");
    requirePointerSet(integerPointers);
    return strictRow(bytes, false, integerPointers, bound);
}

// Asks for integers everywhere instead of at named pointers, and caps a row at 1 MiB.
QJsonObject parseStrictDenseRow(const QByteArray &bytes)
{
    return strictRow(bytes, true, QSet<QString>(), 1048576);
}

ReferenceLineReader::ReferenceLineReader(QIODevice &device, qint64 sizeBound, qint32 lineBound,
                                         const CameraCancelCallback &cancel)
    : m_device(device), m_cancel(cancel), m_lineBound(lineBound)
{
    // Offsets are counted from 0 and compared with pos(), which needs a seekable device at its
    // start. Text mode is refused because it may translate line ends, and the count and digest
    // would no longer match the stored bytes.
    if (!device.isOpen() || !device.isReadable() || device.isSequential() || device.isTextModeEnabled()
        || device.pos() != 0 || lineBound < 1)
        failReferenceLineReader("native_camera_reference_input_bound");
    m_size = device.size();
    if (m_size < 1 || m_size > sizeBound)
        failReferenceLineReader("native_camera_reference_input_bound");
    m_hash = EVP_MD_CTX_new();
    if (!m_hash || EVP_DigestInit_ex(m_hash, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null is allowed.
        EVP_MD_CTX_free(m_hash);
        throw std::bad_alloc();
    }
}

ReferenceLineReader::~ReferenceLineReader()
{
    EVP_MD_CTX_free(m_hash);
}

bool ReferenceLineReader::readLine(QByteArray &line)
{
    throwIfReferenceCancelled(m_cancel);
    int newline = m_buffer.indexOf('\n');
    while (newline < 0) {
        // Stops a row without a newline from filling memory: once the buffer exceeds the bound, no
        // further piece is read.
        if (m_buffer.size() > m_lineBound)
            failReferenceLineReader("native_camera_reference_line_bound");
        if (m_consumed == m_size) {
            // With everything consumed, an empty buffer is the regular end; leftover bytes are a
            // last row without its newline, which is an error.
            if (m_buffer.isEmpty())
                return false;
            failReferenceLineReader("native_camera_reference_unterminated_line");
        }
        throwIfReferenceCancelled(m_cancel);
        const qint64 left = m_size - m_consumed;
        // A request never goes past the size recorded at the start, and at 65536 bytes or less it
        // fits the int casts below.
        const qint64 want = qMin(readPiece, left);
        const int before = m_buffer.size();
        m_buffer.resize(before + int(want));
        const qint64 got = m_device.read(m_buffer.data() + before, want);
        if (got < 1 || got > left) {
            m_buffer.resize(before);
            failReferenceLineReader("native_camera_reference_read_failed");
        }
        // The device may return less than requested; the buffer is cut to what arrived and the
        // loop asks again.
        m_buffer.resize(before + int(got));
        m_consumed += got;
        if (m_device.pos() != m_consumed)
            failReferenceLineReader("native_camera_reference_input_changed");
        // Only the new bytes are hashed, so each one enters the digest once however the rows are
        // split.
        EVP_DigestUpdate(m_hash, m_buffer.constData() + before, size_t(got));
        // The bytes before this offset were already searched without success.
        const int found = m_buffer.indexOf('\n', before);
        newline = found;
    }
    // The bound includes the newline: with a bound of 100, a row of 99 bytes plus its newline
    // passes and one of 100 plus newline fails.
    if (newline + 1 > m_lineBound)
        failReferenceLineReader("native_camera_reference_line_bound");
    line = m_buffer.left(newline + 1);
    // Rows that arrived in the same piece stay in the buffer, and later calls serve them without
    // reading.
    m_buffer.remove(0, newline + 1);
    return true;
}

QJsonObject ReferenceLineReader::finish()
{
    throwIfReferenceCancelled(m_cancel);
    // Calling this before readLine has handed out every row fails here too, since bytes are then
    // still unread or buffered.
    if (m_consumed != m_size || !m_buffer.isEmpty() || m_device.pos() != m_size || m_device.size() != m_size)
        failReferenceLineReader("native_camera_reference_input_changed");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is finalised on a copy, which leaves the running context intact, so finish() can
    // be called again.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    if (!copy || EVP_MD_CTX_copy_ex(copy, m_hash) != 1 || EVP_DigestFinal_ex(copy, digest, &length) != 1) {
        EVP_MD_CTX_free(copy);
        throw std::bad_alloc();
    }
    EVP_MD_CTX_free(copy);
    return QJsonObject{{QStringLiteral("bytes"), double(m_size)}, {QStringLiteral("sha256"), hex(digest, length)}};
}

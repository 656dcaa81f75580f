/*
 * Reads the files of one prepared recording back and refuses them unless layout, size and content
 * agree. openPreparedRecording sends the chart and camera files through readPreparedRecordingFile,
 * which opens, locks, hashes and rewinds a file, and sums up the outcome as a readability object.
 * readSourceClockSidecar takes that held chart, reads the clock file whole and pairs its rows with
 * the chart rows. sourceClockRowObject, sourceClockColumns and secondsFromOrigin then turn a row
 * into named values; they check little themselves, so the proof has to come first.
 */
#include "next/evidence/PreparedRecordingReadback.h"

#include "camera/ClockContracts.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/evidence/SourceClockHeader.h"
#include "platform/Sha256Digest.h"
#include "platform/StrictPath.h"

#include <QFile>
#include <QJsonValue>
#include <QtEndian>

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

namespace {

// Marked as not returning, so the code after a failed check may rely on the condition that was
// tested.
[[noreturn]] void failPreparedRecordingReadback(const char *message)
{
    throw std::runtime_error(message);
}

const char kMissing[] = "Prepared recording file is missing or is not a regular local file; retain all evidence";
const char kBusy[] = "Prepared recording is unavailable or busy; stop other writers and retry without altering evidence";
const char kRedirect[] = "Prepared recording redirects to an unsupported file";
const char kBound[] = "Prepared recording exceeds the development reader bound; preserve it for independent review";
const char kTruncated[] = "Prepared recording is empty or has a truncated record; no partial load is allowed";
const char kChanged[] = "Prepared recording changed during inspection";
const char kReadFailed[] = "Prepared recording read failed; retain the original file";

// A folder that already ends in a slash gets no second one: "/" and "7" give "/7", "/rec" and "7"
// give "/rec/7".
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The device reports its failures as code words in what(). They are compared by content, since ==
// on two char pointers would compare addresses.
bool isCode(const std::exception &error, const char *code)
{
    return std::strcmp(error.what(), code) == 0;
}

// Groups the path-related codes, so that both readers can answer them with one redirect message. A
// code left out of this list falls through to the caller's "busy" message.
bool isRedirectCode(const std::exception &error)
{
    return isCode(error, "evidence_redirect_or_wrong_type")
           || isCode(error, "evidence_final_path_not_local")
           || isCode(error, "evidence_leaf_path_mismatch")
           || isCode(error, "evidence_ancestor_path_mismatch")
           || isCode(error, "evidence_path_invalid")
           || isCode(error, "evidence_path_ambiguous")
           || isCode(error, "evidence_path_not_strict_local_absolute");
}

// What lstat() says of the path itself: 0 for a regular file that is no link, else errno or -1.
int regularFileState(const QString &path)
{
    // lstat() judges a link itself and not its target, so a link to a regular file yields -1, as a
    // folder does. Callers use the sign: a positive result is an errno and may mean "absent",
    // while -1 means something is there but of the wrong kind.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == 0 ? -1 : errno;
    return S_ISREG(st.st_mode) ? 0 : -1;
}

// Fills 'data' from the device until it is full or the file ends; -1 on a failed read.
qint64 readFully(QIODevice &device, char *data, qint64 size)
{
    // A single read may return less than was asked for, hence the loop. A total below 'size' means
    // the file ended; the caller decides whether that is an error.
    qint64 total = 0;
    while (total < size) {
        const qint64 got = device.read(data + total, size - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Hashes in one call and also demands a written length of 32, the size the row comparison relies
// on.
bool sha256Of(const char *data, std::size_t length, unsigned char out[32])
{
    unsigned int written = 0;
    return EVP_Digest(data, length, out, &written, EVP_sha256(), nullptr) == 1 && written == 32;
}

// Tick values leave as decimal text because a JSON number is held as a double, which is exact for
// whole numbers only up to 2^53.
QString decimal(quint64 value)
{
    return QString::number(value);
}

}

// Accepts a path only when it equals its own resolved form byte for byte, so two accepted paths
// can be compared as plain text. Unlike the other checks here it throws KestrilonNext::Error.
QString requireRegularEvidenceFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    bool ok = StrictPath::check(path) == StrictPath::Problem::None && regularFileState(path) == 0;
    if (ok) {
        // A link on any folder of the path is refused as one on the file would be.
        char *real = ::realpath(native.constData(), nullptr);
        // 'real' is tested first because realpath() returns null on failure. The buffer it
        // allocates otherwise belongs to this function, and free() accepts null too.
        ok = real && native == QByteArray(real);
        std::free(real);
    }
    if (!ok)
        throw KestrilonNext::Error(QStringLiteral("A regular local evidence file is required"));
    return path;
}

// Checks the path before opening, the size before reading, and the identity after the last byte.
// 'sha256' is cleared at the start and filled at the very end, so a failed call leaves no digest
// behind.
qint64 readPreparedRecordingFile(const QString &path, ScopedHandle &handle, int recordSize,
                                 qint64 byteBound, bool allowMissing, bool checkPacketType,
                                 QString &sha256)
{
    handle.reset();
    sha256.clear();
    // Must come before the divisions by recordSize below.
    if (recordSize < 1)
        failPreparedRecordingReadback("Invalid prepared recording selection or development reader bound");

    const int state = regularFileState(path);
    // Only ENOENT and ENOTDIR prove that an optional file is absent. Another errno, such as a
    // refused permission, leaves its presence unknown and must not be reported as "not recorded".
    // A link or folder in its place has state -1 and fails in the next check.
    if (state != 0 && allowMissing && state > 0) {
        if (state == ENOENT || state == ENOTDIR)
            return -1;
        failPreparedRecordingReadback("Prepared legacy camera presence cannot be verified; retain all evidence");
    }
    if (state != 0 || StrictPath::check(path) != StrictPath::Problem::None)
        failPreparedRecordingReadback(kMissing);

    try {
        // The open gets the smaller of the caller's bound and the device's own maximum, but at
        // least 1. The device goes straight into the caller's handle, so it stays owned there if a
        // later step throws.
        handle.device.reset(new LockedEvidenceFile(
            path, std::max<qint64>(1, std::min(byteBound, LockedEvidenceFile::maximumSize))));
        handle.lease = handle.device->holdLease();
    } catch (const LockedEvidenceFile::Error &error) {
        // Translates the device's codes into the fixed messages; whatever is not recognised is
        // reported as busy.
        if (isCode(error, "evidence_size_bound"))
            failPreparedRecordingReadback(kBound);
        if (isRedirectCode(error))
            failPreparedRecordingReadback(kRedirect);
        if (isCode(error, "evidence_identity_unavailable"))
            failPreparedRecordingReadback("Cannot inspect prepared recording size");
        failPreparedRecordingReadback(kBusy);
    }
    LockedEvidenceFile &device = *handle.device;

    const qint64 size = device.size();
    if (size < 0)
        failPreparedRecordingReadback("Cannot inspect prepared recording size");
    // The second test keeps the record count within an int, whatever byte bound the caller chose.
    if (size > byteBound || size / recordSize > qint64(INT_MAX))
        failPreparedRecordingReadback(kBound);
    // A file must hold whole records: 260 bytes are 10 chart rows, 261 leave one byte over and are
    // refused. An empty file passes only for the optional kind, where it returns 0, as distinct
    // from -1 for no file.
    if (size % recordSize != 0 || (size == 0 && !allowMissing))
        failPreparedRecordingReadback(kTruncated);

    Sha256Digest digest;
    // The buffer is a whole number of records, 4096 * 26 = 106496 bytes for a chart, so a full
    // chunk ends on a record boundary and the packet type check below finds its byte at a fixed
    // step.
    QByteArray chunk(PreparedRecording::chunkRecords * recordSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = readFully(device, chunk.data(), chunk.size());
        if (got < 0) {
            // The two read codes mean the read itself failed; other codes at this point are
            // reported as a change of the file during the inspection.
            const QString code = device.errorString();
            if (code == QLatin1String("evidence_read_failed") || code == QLatin1String("evidence_read_invalid"))
                failPreparedRecordingReadback(kReadFailed);
            failPreparedRecordingReadback(kChanged);
        }
        if (got == 0)
            break;
        if (got % recordSize != 0)
            failPreparedRecordingReadback("Prepared recording read ended inside a record");
        digest.addData(chunk.constData(), std::size_t(got));
        if (checkPacketType) {
            // Looks at the last byte of each record: offsets 25, 51, 77 and so on for 26-byte
            // chart rows. The values 0 and 1 are accepted.
            for (qint64 offset = recordSize - 1; offset < got; offset += recordSize) {
                if (quint8(chunk.at(int(offset))) > 1)
                    failPreparedRecordingReadback("Prepared recording contains an unsupported chart packet type; no data was repaired");
            }
        }
        total += got;
        // More bytes than the size taken before the loop means the file grew meanwhile; fewer are
        // caught after the loop.
        if (total > size)
            failPreparedRecordingReadback(kChanged);
    }
    if (total != size)
        failPreparedRecordingReadback("Prepared recording could not be read completely");
    // Done after the last byte, so that a change made while the chunks were being read is still
    // noticed.
    try {
        device.verifyIdentity();
    } catch (const LockedEvidenceFile::Error &) {
        failPreparedRecordingReadback(kChanged);
    }
    if (!device.seek(0))
        failPreparedRecordingReadback("Prepared recording cannot be rewound for loading");
    sha256 = digest.hexDigest();
    return size / recordSize;
}

// Opens the mandatory chart first, then the optional camera file. If the camera file fails, the
// destructor of 'hold' releases the chart on the way out.
PreparedRecordingHold openPreparedRecording(const QString &folder, qint64 sessionId, qint64 byteBound)
{
    if (sessionId < 1 || byteBound < 1)
        failPreparedRecordingReadback("Invalid prepared recording selection or development reader bound");
    PreparedRecordingHold hold;
    QString chartSha;
    const qint64 chartRecords = readPreparedRecordingFile(
        joined(folder, QString::number(sessionId)), hold.chart, PreparedRecording::chartRecordSize,
        byteBound, false, true, chartSha);
    QString cameraSha;
    const qint64 cameraRecords = readPreparedRecordingFile(
        joined(folder, QStringLiteral("cam") + QString::number(sessionId)), hold.camera,
        PreparedRecording::cameraRecordSize, byteBound, true, false, cameraSha);

    QJsonObject readability;
    readability.insert(QStringLiteral("contract"), QStringLiteral("native-prepared-recording-readability-1"));
    readability.insert(QStringLiteral("chart_records"), double(chartRecords));
    // A missing camera file and an empty one both count 0 records; legacy_camera_status keeps them
    // apart as "not_recorded" and "empty".
    readability.insert(QStringLiteral("legacy_camera_records"), double(cameraRecords < 0 ? 0 : cameraRecords));
    readability.insert(QStringLiteral("chart_sha256"), chartSha);
    readability.insert(QStringLiteral("camera_sha256"), cameraRecords < 0 ? QString() : cameraSha);
    readability.insert(QStringLiteral("legacy_camera_status"),
                       cameraRecords < 0    ? QStringLiteral("not_recorded")
                       : cameraRecords == 0 ? QStringLiteral("empty")
                                            : QStringLiteral("readable_layout"));
    readability.insert(QStringLiteral("read_only"), true);
    // Readable layout and a digest do not show where the bytes came from, so these two flags stay
    // false.
    readability.insert(QStringLiteral("origin_verified"), false);
    readability.insert(QStringLiteral("professional_ready"), false);
    hold.readability = readability;
    return hold;
}

// Bounds the allocation before it is made; the limit of 160 MiB also keeps the cast to int
// lossless. A count of 0 is valid and returns without touching the device, and a short read is an
// error instead of a shorter result.
QByteArray readSourceClockBytes(QIODevice &device, qint64 count)
{
    if (count < 0 || count > PreparedRecording::sourceClockReadBound)
        failPreparedRecordingReadback("Source clock read bound exceeded");
    if (count == 0)
        return QByteArray();
    QByteArray out(int(count), Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const qint64 piece = std::min(PreparedRecording::sourceClockReadPiece, count - done);
        if (readFully(device, out.data() + done, piece) != piece)
            failPreparedRecordingReadback("Source clock/chart readback incomplete");
        done += piece;
    }
    return out;
}

// Proves the file from the outside in: size, header, digest of the whole, then row by row.
// 'recordBound' limits the row count before anything is allocated. The returned handle keeps the
// file held for as long as the caller keeps the result.
SourceClockReadback readSourceClockSidecar(const QString &folder, qint64 sessionId,
                                           const QJsonObject &clock, const QString &receiptDigest,
                                           const QJsonObject &finalization,
                                           LockedEvidenceFile &chart, qint64 recordBound)
{
    requireNativeSourceClock(clock);

    const QJsonValue accepted = finalization.value(QStringLiteral("accepted_chart_records"));
    const double count = accepted.isDouble() ? accepted.toDouble() : -1.0;
    // Written as !(count >= 0) so that NaN is refused as well; an absent or non-numeric count has
    // become -1. The floor test refuses fractions.
    if (!(count >= 0.0) || count > double(recordBound) || std::floor(count) != count)
        failPreparedRecordingReadback("Source clock record bound exceeded");
    const qint64 n = qint64(count);

    const QString path = joined(folder, QStringLiteral("session-%1.native-source-clock").arg(sessionId));
    if (regularFileState(path) != 0 || StrictPath::check(path) != StrictPath::Problem::None)
        failPreparedRecordingReadback("Required source clock sidecar is missing or redirects");

    // Header and row are both 72 bytes, so n rows need (n + 1) * 72: 3 rows make 288 bytes.
    const qint64 expectedSize = (n + 1) * SourceClockFile::rowSize;
    SourceClockReadback result;
    try {
        // The expected size serves as the open limit, so a longer file already fails here and is
        // reported as a size mismatch; a shorter one is caught by the comparison after the open.
        result.handle.device.reset(new LockedEvidenceFile(
            path, std::min(expectedSize, LockedEvidenceFile::maximumSize)));
        result.handle.lease = result.handle.device->holdLease();
    } catch (const LockedEvidenceFile::Error &error) {
        if (isCode(error, "evidence_size_bound"))
            failPreparedRecordingReadback("Source clock file layout/size mismatch");
        if (isRedirectCode(error))
            failPreparedRecordingReadback("Required source clock sidecar is missing or redirects");
        failPreparedRecordingReadback("Source clock sidecar is busy or unreadable");
    }
    LockedEvidenceFile &device = *result.handle.device;
    if (device.size() != expectedSize)
        failPreparedRecordingReadback("Source clock file layout/size mismatch");

    result.bytes = readSourceClockBytes(device, expectedSize);
    // Compared ahead of the digest, so that an intact file of another session is named as such.
    if (result.bytes.left(SourceClockFile::headerSize)
        != buildSourceClockHeader(sessionId, clock, receiptDigest))
        failPreparedRecordingReadback("Source clock belongs to another session/clock");
    const QJsonValue storedSha = finalization.value(QStringLiteral("source_clock_sha256"));
    if (!storedSha.isString() || Sha256Digest::hexOf(result.bytes) != storedSha.toString())
        failPreparedRecordingReadback("Source clock content digest mismatch");

    // The chart handle is shared with the caller, whose next read expects offset 0; hence the
    // rewind before and after the pairing.
    if (!chart.seek(0))
        failPreparedRecordingReadback("Cannot rewind chart for clock pairing");
    const QByteArray chartBytes = readSourceClockBytes(chart, n * PreparedRecording::chartRecordSize);
    if (!chart.seek(0))
        failPreparedRecordingReadback("Cannot rewind verified chart for review");

    // The origin is the earliest and the gate the latest admission a row may carry.
    const quint64 origin = readCanonicalTicks(clock, QStringLiteral("origin_ticks"));
    const quint64 gate = readCanonicalTicks(finalization, QStringLiteral("source_gate_ticks"));
    if (gate < origin)
        failPreparedRecordingReadback("Source admission gate precedes session origin");

    qint64 decoded = 0, interpolated = 0, unknown = 0, simulated = 0, preOrigin = 0;
    quint64 previousAdmission = 0, previousReceipt = 0;
    const uchar *rows = reinterpret_cast<const uchar *>(result.bytes.constData()) + SourceClockFile::headerSize;
    const uchar *records = reinterpret_cast<const uchar *>(chartBytes.constData());
    for (qint64 i = 0; i < n; ++i) {
        // Row layout by offset: index 0, admission ticks 8, receipt ticks 16, connection
        // generation 24, source origin 32, packet type 33, flags 34, counter 35, counter delta 36,
        // interpolation index 37 and total 38, a zero byte 39, and at 40 the SHA-256 of the chart
        // row.
        const uchar *r = rows + i * SourceClockFile::rowSize;
        const uchar *c = records + i * PreparedRecording::chartRecordSize;
        const qint64 index = qFromLittleEndian<qint64>(r);
        const quint64 a = qFromLittleEndian<quint64>(r + 8);
        const quint64 b = qFromLittleEndian<quint64>(r + 16);
        const quint64 generation = qFromLittleEndian<quint64>(r + 24);
        const uchar sourceOrigin = r[32];
        const uchar flags = r[34];
        // Admissions may repeat but not go back, and they stay within origin and gate. The packet
        // type must equal byte 25 of the chart row, and five flag bits are defined, hence the
        // limit of 31.
        if (index != i || a < origin || a < previousAdmission || a > gate || r[33] != c[25]
            || r[33] > 1 || flags > 31 || r[39] != 0)
            failPreparedRecordingReadback("Source clock index/layout/admission mismatch");
        unsigned char rowDigest[32];
        if (!sha256Of(reinterpret_cast<const char *>(c), PreparedRecording::chartRecordSize, rowDigest)
            || std::memcmp(rowDigest, r + 40, 32) != 0)
            failPreparedRecordingReadback("Source clock row does not match its exact chart bytes");
        // Set before the branch below, so rows of unknown origin take part in the admission order
        // too.
        previousAdmission = a;

        // An unknown row must leave its source fields zero. It skips the receipt checks and does
        // not move previousReceipt.
        if (sourceOrigin == 0) {
            if (b != 0 || generation != 0 || flags != 0 || r[35] || r[36] || r[37] || r[38])
                failPreparedRecordingReadback("Unknown callback cannot claim source evidence");
            ++unknown;
            continue;
        }
        if (sourceOrigin > 2)
            failPreparedRecordingReadback("Source receipt clock/provenance mismatch");
        // A receipt cannot follow its own admission, but unlike the admission it may precede the
        // origin, and bit 0x10 must say exactly that. With origin 1000, receipt 990 and admission
        // 1005, the bit has to be set; with receipt 1000 it has to be clear.
        if (b == 0 || b > a || b < previousReceipt || generation == 0
            || bool(flags & 0x10) != (b < origin))
            failPreparedRecordingReadback("Source receipt clock/provenance mismatch");
        previousReceipt = b;
        if (!(flags & 0x01) && r[35] != 0)
            failPreparedRecordingReadback("Unavailable source counter must remain absent");
        if (!(flags & 0x02) && r[36] != 0)
            failPreparedRecordingReadback("Unavailable source delta must remain absent");
        if (sourceOrigin == 1) {
            if (r[37] != 0 || r[38] != 0)
                failPreparedRecordingReadback("Decoded receipt cannot claim interpolation");
            ++decoded;
        } else {
            // A synthesized row carries no counter, has a total of 2 to 4 and an index from 1 to
            // total - 1: 1 of 2 and 3 of 4 pass, 2 of 2 does not.
            if ((flags & 0x01) || r[37] == 0 || r[38] < 2 || r[38] > 4 || r[37] >= r[38])
                failPreparedRecordingReadback("Invalid synthesized source record");
            ++interpolated;
        }
        if (flags & 0x08)
            ++simulated;
        if (flags & 0x10)
            ++preOrigin;
    }

    // Decoded, interpolated and unknown counts add up to n, since a row lands in exactly one of
    // them or throws. Simulated and pre-origin rows are subsets of the decoded and interpolated
    // ones.
    QJsonObject readback;
    readback.insert(QStringLiteral("contract"), QStringLiteral("native-source-clock-readback-1"));
    readback.insert(QStringLiteral("chart_records"), double(n));
    readback.insert(QStringLiteral("decoded_callback_records"), double(decoded));
    readback.insert(QStringLiteral("legacy_interpolated_records"), double(interpolated));
    readback.insert(QStringLiteral("unknown_callback_records"), double(unknown));
    readback.insert(QStringLiteral("simulated_records"), double(simulated));
    readback.insert(QStringLiteral("pre_origin_receipts"), double(preOrigin));
    readback.insert(QStringLiteral("clock"), clock);
    readback.insert(QStringLiteral("source_clock_sha256"), storedSha);
    readback.insert(QStringLiteral("source_gate_ticks"), finalization.value(QStringLiteral("source_gate_ticks")));
    readback.insert(QStringLiteral("exact_chart_pairing"), true);
    readback.insert(QStringLiteral("time_source"), QStringLiteral("host_qpc_receipt_not_device_clock"));
    readback.insert(QStringLiteral("device_clock_verified"), false);
    readback.insert(QStringLiteral("sensor_authenticity_verified"), false);
    readback.insert(QStringLiteral("professional_ready"), false);
    result.readback = readback;
    return result;
}

// Subtracts the smaller from the larger as unsigned integers and restores the sign afterwards.
// That avoids wrapping below zero and keeps the difference exact until the conversion: origin
// 1000, ticks 995 and frequency 10 give -0.5.
double secondsFromOrigin(quint64 ticks, const QJsonObject &clock)
{
    const quint64 origin = readCanonicalTicks(clock, QStringLiteral("origin_ticks"));
    const quint64 frequency = readCanonicalTicks(clock, QStringLiteral("frequency"));
    const quint64 magnitude = ticks >= origin ? ticks - origin : origin - ticks;
    const double delta = ticks >= origin ? double(magnitude) : -double(magnitude);
    return delta / double(frequency);
}

// Sets the order of the clock columns in the CSV export. The names must match the keys of
// sourceClockRowObject, because a name without a key would give an empty cell.
const QStringList &sourceClockColumns()
{
    static const QStringList columns = {
        QStringLiteral("source_origin"),
        QStringLiteral("host_admission_ticks"),
        QStringLiteral("host_receipt_ticks"),
        QStringLiteral("connection_generation"),
        QStringLiteral("simulated_source"),
        QStringLiteral("receipt_before_session_origin"),
        QStringLiteral("counter"),
        QStringLiteral("counter_delta"),
        QStringLiteral("legacy_increment_observed"),
        QStringLiteral("interpolation_index"),
        QStringLiteral("interpolation_total"),
        QStringLiteral("host_receipt_seconds_from_origin"),
    };
    return columns;
}

// Decodes one row at the offsets checked by readSourceClockSidecar. Apart from the width nothing
// is validated: an origin byte other than 1 or 2 is simply labelled unknown.
QJsonObject sourceClockRowObject(const QByteArray &row, const QJsonObject &clock)
{
    if (row.size() != SourceClockFile::rowSize)
        failPreparedRecordingReadback("Invalid source clock row width");
    const uchar *r = reinterpret_cast<const uchar *>(row.constData());
    const quint64 admission = qFromLittleEndian<quint64>(r + 8);
    const quint64 receipt = qFromLittleEndian<quint64>(r + 16);
    const quint64 generation = qFromLittleEndian<quint64>(r + 24);
    const uchar flags = r[34];

    QJsonObject object;
    object.insert(QStringLiteral("source_origin"),
                  r[32] == 1   ? QStringLiteral("decoded_callback")
                  : r[32] == 2 ? QStringLiteral("legacy_interpolation")
                               : QStringLiteral("unknown_legacy_callback"));
    object.insert(QStringLiteral("host_admission_ticks"), decimal(admission));
    // Zero ticks stand for "no receipt" and become null, here and for the seconds below, so that
    // they are not mistaken for a time.
    object.insert(QStringLiteral("host_receipt_ticks"),
                  receipt == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(decimal(receipt)));
    object.insert(QStringLiteral("connection_generation"), decimal(generation));
    object.insert(QStringLiteral("simulated_source"), bool(flags & 0x08));
    object.insert(QStringLiteral("receipt_before_session_origin"), bool(flags & 0x10));
    // The flag decides, not the value: a counter of 0 with bit 0x01 set is a real 0, without the
    // bit it is null.
    object.insert(QStringLiteral("counter"), (flags & 0x01) ? QJsonValue(int(r[35])) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("counter_delta"), (flags & 0x02) ? QJsonValue(int(r[36])) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("legacy_increment_observed"), bool(flags & 0x04));
    object.insert(QStringLiteral("interpolation_index"), int(r[37]));
    object.insert(QStringLiteral("interpolation_total"), int(r[38]));
    object.insert(QStringLiteral("host_receipt_seconds_from_origin"),
                  receipt == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(secondsFromOrigin(receipt, clock)));
    return object;
}

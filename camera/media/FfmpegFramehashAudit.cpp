/*
 * Reads a framehash text report once, front to back, and turns it into a JSON statement of header
 * values, packet counts and timestamp statistics. The entry point hands the work to run(), which
 * pulls lines from a Reader: start() has to come first because it records the size, line() then
 * feeds the byte total and the SHA-256, and finish() compares that total with the size before the
 * digest is used. Header lines are accepted in one fixed order, then packet rows until the device
 * ends. Refusals share one local exception type, which keeps them apart from other failures.
 */
#include "camera/media/FfmpegFramehashAudit.h"

#include "platform/DecoderPins.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <numeric>
#include <stdexcept>

namespace FfmpegFramehashAudit {

namespace {

// Marks a refusal, so that audit() can let it through while replacing other exceptions. The type
// is local to this file; callers read the code through std::exception.
class AuditError : public std::exception
{
public:
    explicit AuditError(const char *code) : m_code(code) {}
    const char *what() const noexcept override { return m_code; }

private:
    // Only the pointer is kept, so the text must outlive the exception. The codes passed here are
    // string literals, which do.
    const char *m_code;
};

[[noreturn]] void failFfmpegFramehashAudit(const char *code)
{
    throw AuditError(code);
}

constexpr qint64 inputBound = 67108864;
// Counts the line feed. line() asks for one byte more, so a line of 16384 bytes passes and one of
// 16385 shows itself as too long.
constexpr qint64 lineBoundFfmpegFramehashAudit = 16384;
constexpr qint64 packetBound = 500000;

// An empty callback means the run cannot be cancelled. A callback that throws gets its own code,
// distinct from a real cancellation.
void checkFramehashCancel(const std::function<bool()> &cancel)
{
    if (!cancel)
        return;
    bool stop = false;
    try {
        stop = cancel();
    } catch (...) {
        failFfmpegFramehashAudit("framehash_cancel_callback_failed");
    }
    if (stop)
        failFfmpegFramehashAudit("framehash_cancelled");
}

// The group keeps alternatives inside the anchors; without it "0|1" would tie only its first
// branch to the start and its last to the end. Unlike "$", "\z" does not tolerate a trailing line
// feed.
QRegularExpression anchoredPattern(const QString &pattern)
{
    return QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"));
}

// The grammar runs before the conversion so that each number has one spelling: "007", "+5" and
// "-0" are refused although toLongLong would take them. A digit string too long for 64 bits passes
// the grammar and fails as a range error.
qint64 parseFramehashInteger(const QString &text, bool nonNegative)
{
    static const QRegularExpression pattern = anchoredPattern(QStringLiteral("0|-[1-9][0-9]*|[1-9][0-9]*"));
    if (!pattern.match(text).hasMatch())
        failFfmpegFramehashAudit("framehash_integer_grammar");
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || (nonNegative && value < 0))
        failFfmpegFramehashAudit("framehash_integer_range");
    return value;
}

struct RationalFfmpegFramehashAudit
{
    qint64 numerator;
    qint64 denominator;
};

// Accepts lowest terms only: "1/25" passes, "2/50" has a common divisor of 2 and is refused. Zero
// must be written "0/1", and only where the caller allows it. Empty parts are kept, so "1/"
// reaches the integer grammar and fails there.
RationalFfmpegFramehashAudit parseFramehashRational(const QString &text, bool zeroAllowed)
{
    const QStringList parts = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        failFfmpegFramehashAudit("framehash_rational_grammar");
    const qint64 numerator = parseFramehashInteger(parts.at(0), true);
    const qint64 denominator = parseFramehashInteger(parts.at(1), true);
    if (denominator < 1 || denominator > 1000000000 || numerator > 1000000000)
        failFfmpegFramehashAudit("framehash_rational_range");
    if (numerator == 0) {
        if (!zeroAllowed || denominator != 1)
            failFfmpegFramehashAudit("framehash_rational_range");
    } else if (std::gcd(numerator, denominator) != 1) {
        failFfmpegFramehashAudit("framehash_rational_range");
    }
    return {numerator, denominator};
}

// Holds references to the device and the callback, so both must outlive it.
class Reader
{
public:
    Reader(QIODevice &device, const std::function<bool()> &cancel) : m_device(device), m_cancel(cancel) {}

    void start()
    {
        // Size and seek need a random access device, and text mode would translate line ends, so
        // byte count and hash would no longer describe the stored bytes.
        if (!m_device.isOpen() || !m_device.isReadable() || m_device.isSequential() || m_device.isTextModeEnabled()
            || m_device.pos() != 0)
            failFfmpegFramehashAudit("framehash_input_bound");
        m_size = m_device.size();
        if (m_size <= 0 || m_size > inputBound)
            failFfmpegFramehashAudit("framehash_input_bound");
        if (!m_device.seek(0) || m_device.pos() != 0 || m_device.size() != m_size)
            failFfmpegFramehashAudit("framehash_seek_failed");
    }

    QString line()
    {
        checkFramehashCancel(m_cancel);
        const QByteArray raw = m_device.readLine(lineBoundFfmpegFramehashAudit + 1);
        // An empty result means a read failure or the end of input, so a header cut short stops
        // here. A last line without its line feed counts as torn.
        if (raw.isEmpty() || raw.size() > lineBoundFfmpegFramehashAudit || !raw.endsWith('\n'))
            failFfmpegFramehashAudit("framehash_line_bound_or_torn");
        m_total += raw.size();
        if (m_total > m_size)
            failFfmpegFramehashAudit("framehash_input_changed");
        // Hashes the raw bytes, line end included. Reports with LF and CRLF ends therefore parse
        // alike but have different digests.
        m_hash.addData(raw);
        QByteArray text = raw.left(raw.size() - 1);
        // Drops a single carriage return; a second one is refused below as a control character.
        if (text.endsWith('\r'))
            text.chop(1);
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                failFfmpegFramehashAudit("framehash_non_ascii_or_control");
        }
        return QString::fromLatin1(text);
    }

    bool atEnd() const { return m_device.atEnd(); }
    void finish()
    {
        // Every byte must have passed through line(), and the device must stand at an end that has
        // not moved since start().
        if (m_total != m_size || m_device.pos() != m_size || m_device.size() != m_size)
            failFfmpegFramehashAudit("framehash_input_changed");
    }
    qint64 size() const { return m_size; }
    // Covers the bytes read so far, so it describes the whole report only after finish() has
    // passed.
    QString digest() const { return QString::fromLatin1(m_hash.result().toHex()); }

private:
    QIODevice &m_device;
    const std::function<bool()> &m_cancel;
    qint64 m_size = 0;
    qint64 m_total = 0;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

QJsonObject rational(const RationalFfmpegFramehashAudit &r)
{
    // Both parts are at most 1000000000, which a double holds exactly.
    return QJsonObject{{QStringLiteral("numerator"), double(r.numerator)},
                       {QStringLiteral("denominator"), double(r.denominator)}};
}

QJsonObject run(QIODevice &device, const QString &policy, const std::function<bool()> &cancel)
{
    // The packet size formula further down holds for this pixel layout only.
    if (policy != QLatin1String("yuv420p"))
        failFfmpegFramehashAudit("framehash_explicit_pixel_policy_required");
    Reader reader(device, cancel);
    reader.start();

    const QString fixed[] = {QStringLiteral("#format: frame checksums"), QStringLiteral("#version: 2"),
                             QStringLiteral("#hash: SHA256"), expectedSoftwareLine()};
    for (const QString &expected : fixed) {
        if (reader.line() != expected)
            failFfmpegFramehashAudit("framehash_header_order_or_value");
    }
    QString line = reader.line();
    if (!line.startsWith(QLatin1String("#tb 0: ")))
        failFfmpegFramehashAudit("framehash_time_base_header");
    // Skips the seven characters of the prefix just checked. Zero is not allowed as a time base.
    const RationalFfmpegFramehashAudit timeBase = parseFramehashRational(line.mid(7), false);
    if (reader.line() != QLatin1String("#media_type 0: video"))
        failFfmpegFramehashAudit("framehash_stream_policy");
    if (reader.line() != QLatin1String("#codec_id 0: rawvideo"))
        failFfmpegFramehashAudit("framehash_stream_policy");
    const QRegularExpressionMatch dimensions =
        anchoredPattern(QStringLiteral("#dimensions 0: ([1-9][0-9]*)x([1-9][0-9]*)")).match(reader.line());
    if (!dimensions.hasMatch())
        failFfmpegFramehashAudit("framehash_dimensions_grammar");
    const qint64 width = parseFramehashInteger(dimensions.captured(1), true);
    const qint64 height = parseFramehashInteger(dimensions.captured(2), true);
    // Sides are tested before the product, which therefore cannot overflow. The product is the
    // tighter limit: 4096x2160 gives exactly 8847360 and passes, 4096x4096 does not. Even sides
    // are needed because chroma is halved in both directions.
    if (width > 4096 || height > 4096 || width % 2 != 0 || height % 2 != 0 || width * height > 8847360)
        failFfmpegFramehashAudit("framehash_dimensions_bound");
    // One full luma plane plus two quarter-size chroma planes: 1920x1080 gives 3110400 bytes.
    const qint64 packetBytes = width * height * 3 / 2;
    line = reader.line();
    if (!line.startsWith(QLatin1String("#sar 0: ")))
        failFfmpegFramehashAudit("framehash_sar_header");
    const RationalFfmpegFramehashAudit sar = parseFramehashRational(line.mid(8), true);
    if (reader.line() != QLatin1String("#stream#, dts,        pts, duration,     size, hash"))
        failFfmpegFramehashAudit("framehash_columns_header");

    // Numbers may be padded with spaces, but the hash follows exactly one. "-0" matches here and
    // is refused later by parseFramehashInteger.
    static const QRegularExpression packetPattern = anchoredPattern(QStringLiteral(
        "0, *(-?(?:0|[1-9][0-9]*)), *(-?(?:0|[1-9][0-9]*)), *(0|[1-9][0-9]*), *(0|[1-9][0-9]*), ([0-9a-f]{64})"));
    // Gives a report that ends after its header its own code instead of the torn-line one.
    if (reader.atEnd())
        failFfmpegFramehashAudit("framehash_no_output_packets");
    qint64 count = 0, firstDts = 0, lastDts = 0, firstPts = 0, lastPts = 0;
    qint64 dtsRegressions = 0, ptsRegressions = 0, dtsDuplicates = 0, ptsDuplicates = 0, zeroDurations = 0;
    do {
        // Tested before the next row is read, so 500000 rows pass and one more is refused.
        if (count == packetBound)
            failFfmpegFramehashAudit("framehash_packet_bound");
        const QRegularExpressionMatch packet = packetPattern.match(reader.line());
        if (!packet.hasMatch())
            failFfmpegFramehashAudit("framehash_packet_grammar");
        const qint64 dts = parseFramehashInteger(packet.captured(1), false);
        const qint64 pts = parseFramehashInteger(packet.captured(2), false);
        const qint64 duration = parseFramehashInteger(packet.captured(3), true);
        const qint64 size = parseFramehashInteger(packet.captured(4), true);
        if (duration == 0)
            ++zeroDurations;
        if (size != packetBytes)
            failFfmpegFramehashAudit("framehash_packet_size_mismatch");
        if (count == 0) {
            firstDts = dts;
            firstPts = pts;
        } else {
            // Compares with the previous row, not with the highest value so far: dts 0, 5, 3, 4
            // counts one regression. Regressions and duplicates are recorded, not refused.
            dtsRegressions += dts < lastDts;
            ptsRegressions += pts < lastPts;
            dtsDuplicates += dts == lastDts;
            ptsDuplicates += pts == lastPts;
        }
        lastDts = dts;
        lastPts = pts;
        ++count;
    } while (!reader.atEnd());
    if (count == 0)
        failFfmpegFramehashAudit("framehash_no_output_packets");
    reader.finish();
    checkFramehashCancel(cancel);

    // Timestamps are written as strings because JSON numbers are doubles here, exact only up to
    // 2^53. The counts and sizes are bounded far below that and stay numbers.
    QJsonObject statement{
        {"contract", "supplied-ffmpeg-framehash-audit-1"},
        {"scope", "supplied_machine_report_only_not_execution_proof"},
        {"input_bytes", double(reader.size())},
        {"input_sha256", reader.digest()},
        {"output_packet_count", double(count)},
        {"supplied_expected_raw_pixel_policy", policy},
        {"raw_pixel_policy_independently_verified", false},
        {"expected_raw_pixel_policy_supplied", true},
        {"output_width", double(width)},
        {"output_height", double(height)},
        {"output_packet_bytes", double(packetBytes)},
        {"output_muxer_time_base", rational(timeBase)},
        {"output_sample_aspect_ratio", rational(sar)},
        {"first_output_packet_dts", QString::number(firstDts)},
        {"last_output_packet_dts", QString::number(lastDts)},
        {"first_output_packet_pts", QString::number(firstPts)},
        {"last_output_packet_pts", QString::number(lastPts)},
        {"output_packet_dts_regressions", double(dtsRegressions)},
        {"output_packet_pts_regressions", double(ptsRegressions)},
        {"output_packet_dts_duplicates", double(dtsDuplicates)},
        {"output_packet_pts_duplicates", double(ptsDuplicates)},
        {"output_packet_zero_durations", double(zeroDurations)},
        {"read_only", true},
        {"report_may_be_prefix", true}};
    // Spells out as false what reading the text cannot establish, so that no consumer has to
    // interpret a missing key.
    for (const char *key : {"source_write_performed", "actual_execution_verified", "decoder_identity_verified",
                            "complete_decode_checked", "process_exit_checked", "original_container_pts_provenance_verified",
                            "encoded_frame_correspondence_verified", "shared_clock_verified", "pts_verified",
                            "exposure_time_verified", "device_time_verified", "speech_timing_verified", "authenticated",
                            "physical_coverage_verified", "media_accepted", "activation_allowed", "professional_ready"})
        statement.insert(QLatin1String(key), false);
    return statement;
}

} // namespace

QString expectedSoftwareLine()
{
    return QString::fromLatin1(DecoderPins::framehashSoftwareLine);
}

QJsonObject audit(QIODevice &report, const QString &expectedPixelPolicy, const std::function<bool()> &cancel)
{
    try {
        // The refusal handler must stay ahead of the catch-all, otherwise the specific codes would
        // be lost in the general one.
        return run(report, expectedPixelPolicy, cancel);
    } catch (const AuditError &) {
        throw;
    } catch (...) {
        throw std::runtime_error("framehash_reader_failure");
    }
}

}

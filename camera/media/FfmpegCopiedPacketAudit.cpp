/*
 * Checks the frame-checksum text of a stream copy and turns its rows into packet records and a
 * JSON report. audit() reads the device twice through readPass(): the first pass validates and
 * counts, the second fills a vector of exactly that size, and count and SHA-256 must agree between
 * them. Reading supplies bounded, hashed lines, RowScan splits the rows, and CopiedPacketPass
 * gathers the figures that reportOf() writes out. Rule breaks leave as AuditError with a code,
 * other failures as one fixed runtime_error.
 */
#include "camera/media/FfmpegCopiedPacketAudit.h"

#include "platform/DecoderPins.h"
#include "platform/Sha256Digest.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstring>
#include <limits>

namespace FfmpegCopiedPacketAudit {

namespace {

constexpr qint64 largestInput = 67108864;
// Counts the line feed and one spare byte, so the longest accepted line is 16383 bytes with its
// feed.
constexpr qint64 lineBound = 16384;
constexpr qint64 rowBoundFfmpegCopiedPacketAudit = 500000;
// 1 GiB, which also keeps the later cast of a packet size to quint32 exact.
constexpr qint64 largestSize = 1073741824;
constexpr qint64 largestExtradata = 1048576;
constexpr qint64 rationalBound = 1000000000;

[[noreturn]] void fail(const char *code)
{
    throw AuditError(code);
}

// Called before each line and between the larger steps, so a cancellation takes effect within one
// line of text.
void checkCancel(const std::function<bool()> &cancel)
{
    // An empty std::function means no cancellation; calling it would throw.
    if (!cancel)
        return;
    bool stop = false;
    // Just the callback sits inside the try. Were the cancelled failure below raised in here, it
    // would be caught and reported as a callback failure.
    try {
        stop = cancel();
    } catch (...) {
        fail("copied_packet_cancel_callback_failed");
    }
    if (stop)
        fail("copied_packet_cancelled");
}

// Compiled once, read only afterwards (thread-safe static initialisation).
const QRegularExpression &integerPattern()
{
    // Gives each number one spelling: "-0", "+5" and "007" do not match.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(?:0|-[1-9][0-9]*|[1-9][0-9]*)")));
    return pattern;
}
const QRegularExpression &extradataPattern()
{
    // Padding is allowed before the size but exactly one space before the digest, whose hex digits
    // must be lower case. A size of 0 does not match.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("#extradata 0, *([1-9][0-9]*), ([0-9a-f]{64})")));
    return pattern;
}
const QRegularExpression &dimensionsPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("#dimensions 0: ([1-9][0-9]*)x([1-9][0-9]*)")));
    return pattern;
}
// Digits already known to match the integer grammar to a signed 64-bit value, without passing
// through floating point.
template <typename Text>
qint64 digitsToInteger(const Text &text, int length, bool nonNegative)
{
    const bool negative = length > 0 && text(0) == '-';
    // The magnitude of a negative value may be one larger, 2^63, because the signed range is not
    // symmetric.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (int i = negative ? 1 : 0; i < length; ++i) {
        const quint64 digit = quint64(text(i) - '0');
        // Asks whether value * 10 + digit would pass the limit without computing it. For the
        // positive limit 9223372036854775807 and value 922337203685477580, digit 7 gives the same
        // quotient and passes, while digit 8 gives ...579 and fails.
        if (value > (limit - digit) / 10)
            fail("copied_packet_integer_range");
        value = value * 10 + digit;
    }
    // The sign is well formed, so this is a range failure and not a grammar failure.
    if (negative && nonNegative)
        fail("copied_packet_integer_range");
    // Negating 2^63 as a qint64 would overflow, so the minimum is returned directly.
    if (negative)
        return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    return qint64(value);
}

// The pattern runs first because digitsToInteger subtracts '0' without looking at the character.
// It also makes the narrowing to char exact, as just a minus sign and digits are left.
qint64 toInteger(QStringView text, bool nonNegative)
{
    if (!integerPattern().match(text).hasMatch())
        fail("copied_packet_integer_grammar");
    return digitsToInteger([text](int i) { return char(text.at(i).unicode()); }, int(text.size()), nonNegative);
}

// One packet row, "0, *INT, *INT, *(0|[1-9][0-9]*), *[1-9][0-9]*, [0-9a-f]{64}" with INT
// "0|-[1-9][0-9]*|[1-9][0-9]*", matched by hand: tens of thousands of rows are read four times
// over in one readback. The fields are converted only once the whole row matched, so a row that
// breaks the grammar anywhere fails as grammar, as a whole-row match would.
class RowScan
{
public:
    // Keeps the pointer without copying, so the fields must be read before the next line is taken.
    RowScan(const char *text, int length) : m_text(text), m_length(length) {}

    // Moves m_at forward as it goes, so it is meant to run once per object, before field().
    bool match()
    {
        if (!literal('0') || !literal(','))
            return false;
        // The comma in front of field 0 was taken with the stream index. In "0, -512, 0, 512,
        // 4096, <hash>" the loop marks -512, 0, 512 and 4096 as dts, pts, duration and size.
        for (int field = 0; field < 4; ++field) {
            if (field > 0 && !literal(','))
                return false;
            while (m_at < m_length && m_text[m_at] == ' ')
                ++m_at;
            m_start[field] = m_at;
            // Only dts and pts may be negative; a duration may be 0, but a size starts at 1.
            if (!number(field < 2, field < 3))
                return false;
            m_end[field] = m_at;
        }
        // The rest of the line must be exactly the 64 hash characters, so trailing text or a
        // second space fails here.
        if (!literal(',') || !literal(' ') || m_length - m_at != 64)
            return false;
        for (; m_at < m_length; ++m_at) {
            const char c = m_text[m_at];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    }

    // Valid only after match() returned true, which sets the bounds of the four fields.
    qint64 field(int index, bool nonNegative) const
    {
        const char *begin = m_text + m_start[index];
        return digitsToInteger([begin](int i) { return begin[i]; }, m_end[index] - m_start[index], nonNegative);
    }

private:
    bool literal(char c)
    {
        if (m_at >= m_length || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    // A low of '1' asks for a leading digit, which rules out a leading zero; '0' accepts the
    // digits after it.
    bool digit(char low) const { return m_at < m_length && m_text[m_at] >= low && m_text[m_at] <= '9'; }
    bool number(bool negativeAllowed, bool zeroAllowed)
    {
        // After a minus sign the zero branch is skipped, so "-0" fails. A plain zero ends the
        // number at once: in "07" the 7 stays behind and the following comma check rejects the
        // row.
        if (negativeAllowed && m_at < m_length && m_text[m_at] == '-')
            ++m_at;
        else if (zeroAllowed && digit('0') && m_text[m_at] == '0')
            return ++m_at, true;
        if (!digit('1'))
            return false;
        while (digit('0'))
            ++m_at;
        return true;
    }

    const char *m_text;
    int m_length;
    int m_at = 0;
    int m_start[4] = {};
    int m_end[4] = {};
};

// Euclid's method for non-negative values: (12, 8) goes to (8, 4), then (4, 0), and returns 4.
qint64 gcd(qint64 a, qint64 b)
{
    while (b != 0) {
        const qint64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Held in lowest terms with a positive denominator, and zero takes the single form 0/1, so equal
// values have equal fields.
struct Rational
{
    qint64 numerator = 0;
    qint64 denominator = 1;
};

// Accepts "1/90000" and refuses "2/4", which is not reduced. "0/1" passes just where zeroAllowed
// is set.
Rational toRational(const QString &text, bool zeroAllowed)
{
    // The parts refer into text and do not copy it. Empty parts are kept, so "1/" still has two
    // and fails on the integer grammar of the second.
    const QVector<QStringRef> parts = text.splitRef(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        fail("copied_packet_rational_grammar");
    Rational value;
    value.numerator = toInteger(QStringView(parts.at(0)), true);
    value.denominator = toInteger(QStringView(parts.at(1)), true);
    if (value.denominator < 1 || value.denominator > rationalBound || value.numerator > rationalBound)
        fail("copied_packet_rational_range");
    if (value.numerator == 0) {
        if (!zeroAllowed || value.denominator != 1)
            fail("copied_packet_rational_range");
    } else if (gcd(value.numerator, value.denominator) != 1) {
        fail("copied_packet_rational_range");
    }
    return value;
}

// JSON numbers are doubles and lose digits above 2^53, so 64-bit values go into the report as
// text.
QString decimal(qint64 value)
{
    return QString::number(value);
}

QJsonObject rationalObject(const Rational &value)
{
    return QJsonObject{{"numerator", decimal(value.numerator)}, {"denominator", decimal(value.denominator)}};
}

// Figures of one pass over the report; the times count ticks of timeBase. The first, last, minimum
// and maximum fields mean something only when count is above 0, which readPass() ensures before it
// returns.
struct CopiedPacketPass
{
    QString codec;
    Rational timeBase;
    Rational aspect;
    qint64 width = 0, height = 0, extradataBytes = 0;
    qint64 count = 0, totalBytes = 0;
    qint64 firstDts = 0, lastDts = 0, minDts = 0, maxDts = 0;
    qint64 firstPts = 0, lastPts = 0, minPts = 0, maxPts = 0;
    qint64 minDuration = 0, maxDuration = 0;
    // These compare a row with the one directly before it, not with the maximum so far: pts 0, 3,
    // 1, 2 holds one regression, from 3 to 1.
    qint64 dtsRegressions = 0, ptsRegressions = 0, dtsDuplicates = 0, ptsDuplicates = 0, zeroDurations = 0;
    QString sha256;
};

// Lines of the report, taken from large reads of the device: QIODevice::readLine on a buffered
// device such as QBuffer goes byte by byte. A line is at most lineBound - 1 bytes with its line
// feed, as readLine(lineBound) would return it.
class Reading
{
public:
    // Holds references to the device and the callback, so both must outlive the object. The buffer
    // has room for a large read on top of an unfinished line.
    Reading(QIODevice &device, qint64 declared, const std::function<bool()> &cancel)
        : m_device(device), m_declared(declared), m_cancel(cancel),
          m_buffer(int(readBytes + lineBound), Qt::Uninitialized)
    {
    }

    QString line()
    {
        // Must come first, because next() is what points m_line at the new line.
        const int length = next();
        return QString::fromLatin1(m_line, length);
    }

    // The next line as bytes, valid until the next read, with the same checks as line().
    RowScan rowLine()
    {
        const int length = next();
        return RowScan(m_line, length);
    }

    // Whether a line is still to be read, here or in the device.
    bool more() const { return m_begin < m_end || !m_device.atEnd(); }
    qint64 consumed() const { return m_consumed; }
    QString digest() const { return m_digest.hexDigest(); }

private:
    static constexpr qint64 readBytes = 65536;

    // Takes one line and returns its length without the line end.
    int next()
    {
        // Finds a line feed in the buffered bytes and refills from the device until there is one.
        // It then checks, counts and hashes the line and returns its length.
        checkCancel(m_cancel);
        qint64 read = 0;
        for (;;) {
            const char *begin = m_buffer.constData() + m_begin;
            const qint64 pending = m_end - m_begin;
            // Searches no further than the longest legal line and not past the bytes actually
            // read.
            const void *feed = std::memchr(begin, '\n', std::size_t(std::min(pending, lineBound - 1)));
            if (feed) {
                read = static_cast<const char *>(feed) - begin + 1;
                break;
            }
            // A full-length stretch without a line feed is an overlong line, and reading on could
            // not mend it.
            if (pending >= lineBound - 1)
                fail("copied_packet_line_bound_or_torn");
            // Moves the unfinished line to the front, which frees at least 65536 bytes for the
            // read. The ranges can overlap, hence memmove.
            std::memmove(m_buffer.data(), begin, std::size_t(pending));
            m_begin = 0;
            m_end = pending;
            const qint64 got = m_device.read(m_buffer.data() + m_end, qint64(m_buffer.size()) - m_end);
            // The data ended or failed inside a line. The last line therefore needs its line feed
            // too.
            if (got <= 0)
                fail("copied_packet_line_bound_or_torn");
            m_end += got;
        }
        m_line = m_buffer.constData() + m_begin;
        m_begin += read;
        // More bytes than the size taken at the start mean that the device grew during the pass.
        if (m_consumed + read > m_declared)
            fail("copied_packet_input_changed");
        m_consumed += read;
        // Hashes the line with its original line end, before the trimming below, so the digest
        // covers the exact bytes of the input.
        m_digest.addData(m_line, std::size_t(read));
        int length = int(read) - 1;
        // Drops one carriage return at most; a second one would fail the control character check
        // that follows.
        if (length > 0 && m_line[length - 1] == '\r')
            --length;
        for (int i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(m_line[i]);
            if (c < 0x20 || c > 0x7E)
                fail("copied_packet_non_ascii_or_control");
        }
        return length;
    }

    QIODevice &m_device;
    qint64 m_declared;
    const std::function<bool()> &m_cancel;
    qint64 m_consumed = 0;
    Sha256Digest m_digest;
    QByteArray m_buffer;
    // The unread bytes are those from m_begin up to m_end. Both are offsets, so they stay correct
    // when the buffer's content is moved.
    qint64 m_begin = 0;
    qint64 m_end = 0;
    const char *m_line = nullptr;
};

QString softwareLine()
{
    return QString::fromLatin1(DecoderPins::framehashSoftwareLine);
}

// Runs the same checks in both passes; packets is null in the first, which just counts. A
// successful pass leaves the device at its end, and the next one seeks back itself.
CopiedPacketPass readPass(QIODevice &device, qint64 declared, const std::function<bool()> &cancel, std::vector<CopiedPacket> *packets)
{
    checkCancel(cancel);
    if (device.size() != declared || !device.seek(0) || device.pos() != 0 || device.size() != declared)
        fail("copied_packet_seek_or_size_changed");
    Reading reading(device, declared, cancel);
    CopiedPacketPass pass;
    // The || operators read the three lines in order and stop at the first mismatch.
    if (reading.line() != QLatin1String("#format: frame checksums") || reading.line() != QLatin1String("#version: 2")
        || reading.line() != QLatin1String("#hash: SHA256"))
        fail("copied_packet_header_order_or_value");
    const QRegularExpressionMatch extradata = extradataPattern().match(reading.line());
    if (!extradata.hasMatch())
        fail("copied_packet_extradata_header");
    pass.extradataBytes = toInteger(extradata.capturedView(1), true);
    if (pass.extradataBytes > largestExtradata)
        fail("copied_packet_extradata_bound");
    if (reading.line() != softwareLine())
        fail("copied_packet_software_header");
    const QString tb = reading.line();
    if (!tb.startsWith(QLatin1String("#tb 0: ")))
        fail("copied_packet_time_base_header");
    // "#tb 0: " is 7 characters long. A time base of zero is refused, since its ticks would have
    // no length.
    pass.timeBase = toRational(tb.mid(7), false);
    if (reading.line() != QLatin1String("#media_type 0: video"))
        fail("copied_packet_stream_policy");
    const QString codec = reading.line();
    if (codec != QLatin1String("#codec_id 0: h264") && codec != QLatin1String("#codec_id 0: mpeg4"))
        fail("copied_packet_codec_policy");
    // Leaves the bare codec name, "h264" or "mpeg4", behind the 13 characters of the label.
    pass.codec = codec.mid(13);
    const QRegularExpressionMatch dimensions = dimensionsPattern().match(reading.line());
    if (!dimensions.hasMatch())
        fail("copied_packet_dimensions_grammar");
    pass.width = toInteger(dimensions.capturedView(1), true);
    pass.height = toInteger(dimensions.capturedView(2), true);
    // The sides are tested before the product, which then cannot exceed 16777216. An area of 4096
    // x 2160 is just allowed, 4096 x 4096 is not.
    if (pass.width > 4096 || pass.height > 4096 || pass.width * pass.height > 8847360)
        fail("copied_packet_dimensions_bound");
    const QString sar = reading.line();
    if (!sar.startsWith(QLatin1String("#sar 0: ")))
        fail("copied_packet_aspect_header");
    // Unlike the time base, the aspect ratio may be 0/1.
    pass.aspect = toRational(sar.mid(8), true);
    if (reading.line() != QLatin1String("#stream#, dts,        pts, duration,     size, hash"))
        fail("copied_packet_columns_header");

    while (reading.more()) {
        checkCancel(cancel);
        // Tested before the row is read, so row 500001 fails without being parsed.
        if (pass.count >= rowBoundFfmpegCopiedPacketAudit)
            fail("copied_packet_count_bound");
        checkCancel(cancel);
        RowScan row = reading.rowLine();
        if (!row.match())
            fail("copied_packet_row_grammar");
        const qint64 dts = row.field(0, false);
        const qint64 pts = row.field(1, false);
        const qint64 duration = row.field(2, true);
        const qint64 size = row.field(3, true);
        if (size > largestSize)
            fail("copied_packet_size_bound");
        // Cannot overflow: 500000 rows of at most 1 GiB stay near 5.4e14.
        pass.totalBytes += size;
        if (duration == 0)
            ++pass.zeroDurations;
        // The first row seeds the extremes. Starting them from 0 would give a false minimum for a
        // stream whose times begin above it, and there is no earlier row to compare with.
        if (pass.count == 0) {
            pass.firstDts = pass.minDts = pass.maxDts = dts;
            pass.firstPts = pass.minPts = pass.maxPts = pts;
            pass.minDuration = pass.maxDuration = duration;
        } else {
            // Adds 1 or 0 from the comparison. The last values still belong to the previous row
            // here, so they may be updated only after this block.
            pass.dtsRegressions += dts < pass.lastDts;
            pass.ptsRegressions += pts < pass.lastPts;
            pass.dtsDuplicates += dts == pass.lastDts;
            pass.ptsDuplicates += pts == pass.lastPts;
            pass.minDts = qMin(pass.minDts, dts);
            pass.maxDts = qMax(pass.maxDts, dts);
            pass.minPts = qMin(pass.minPts, pts);
            pass.maxPts = qMax(pass.maxPts, pts);
            pass.minDuration = qMin(pass.minDuration, duration);
            pass.maxDuration = qMax(pass.maxDuration, duration);
        }
        pass.lastDts = dts;
        pass.lastPts = pts;
        if (packets) {
            // The vector has the size of the first pass; an extra row now means that the input
            // changed, and storing it would write past the end.
            if (quint64(pass.count) >= packets->size())
                fail("copied_packet_input_changed");
            CopiedPacket &packet = (*packets)[std::size_t(pass.count)];
            packet.dts = dts;
            packet.pts = pts;
            packet.duration = duration;
            // The row's position in the report, counted from 0; it does not come from the text.
            packet.ordinal = quint32(pass.count);
            packet.size = quint32(size);
        }
        ++pass.count;
    }
    // A report with a correct header and no rows is a failure, not an empty result.
    if (pass.count == 0)
        fail("copied_packet_no_packets");
    // The bytes taken as lines, the device position and its present size must all equal the
    // declared size, so nothing was added, cut or left unread.
    if (reading.consumed() != declared || device.pos() != declared || device.size() != declared)
        fail("copied_packet_input_changed");
    checkCancel(cancel);
    pass.sha256 = reading.digest();
    return pass;
}

// Writes two_pass_original_bytes_equal as a constant, so it may be called only after audit() has
// compared the passes. Counts are bounded and go in as numbers, ticks and the byte total as text.
QJsonObject reportOf(const CopiedPacketPass &pass, qint64 declared)
{
    QJsonObject report{
        {"contract", "supplied-ffmpeg-copied-packet-audit-1"},
        {"scope", "supplied_streamcopy_output_packet_timing_not_execution_or_original_container_proof"},
        {"timestamp_provenance", "supplied_streamcopy_output_muxer_integer_timestamps_not_verified_demux_or_container_pts_v1"},
        {"supplied_software", softwareLine().mid(11)},
        {"supplied_codec", pass.codec},
        {"input_bytes", double(declared)},
        {"input_sha256", pass.sha256},
        {"output_packet_count", double(pass.count)},
        {"output_packet_total_bytes", decimal(pass.totalBytes)},
        {"output_width", double(pass.width)},
        {"output_height", double(pass.height)},
        {"supplied_extradata_bytes", double(pass.extradataBytes)},
        {"output_muxer_time_base", rationalObject(pass.timeBase)},
        {"output_sample_aspect_ratio", rationalObject(pass.aspect)},
        {"record_storage_bytes", double(32 * pass.count)},
        {"first_output_packet_dts", decimal(pass.firstDts)},
        {"last_output_packet_dts", decimal(pass.lastDts)},
        {"minimum_output_packet_dts", decimal(pass.minDts)},
        {"maximum_output_packet_dts", decimal(pass.maxDts)},
        {"first_output_packet_pts", decimal(pass.firstPts)},
        {"last_output_packet_pts", decimal(pass.lastPts)},
        {"minimum_output_packet_pts", decimal(pass.minPts)},
        {"maximum_output_packet_pts", decimal(pass.maxPts)},
        {"minimum_output_packet_duration", decimal(pass.minDuration)},
        {"maximum_output_packet_duration", decimal(pass.maxDuration)},
        {"packet_order_dts_regressions", double(pass.dtsRegressions)},
        {"packet_order_pts_regressions", double(pass.ptsRegressions)},
        {"packet_order_adjacent_dts_duplicates", double(pass.dtsDuplicates)},
        {"packet_order_adjacent_pts_duplicates", double(pass.ptsDuplicates)},
        {"output_packet_zero_durations", double(pass.zeroDurations)},
        {"read_only", true},
        {"two_pass_original_bytes_equal", true},
        {"report_may_be_prefix", true}};
    // Statements that a check of supplied text cannot support; they are listed as false instead of
    // being left out.
    for (const char *key : {"source_write_performed", "actual_execution_verified", "decoder_identity_verified",
                            "process_exit_checked", "process_completion_verified", "complete_decode_checked",
                            "demux_time_base_verified", "original_container_pts_provenance_verified",
                            "encoded_frame_correspondence_verified", "capture_ordinal_correspondence_verified",
                            "presentation_order_verified", "held_file_identity_checked",
                            "protected_session_receipt_checked", "shared_clock_verified",
                            "audio_video_synchronization_verified", "pts_verified", "exposure_time_verified",
                            "device_time_verified", "speech_timing_verified", "authenticated",
                            "physical_coverage_verified", "media_accepted", "activation_allowed", "professional_ready"})
        report.insert(QLatin1String(key), false);
    return report;
}

} // namespace

// On success the packets stand in row order and packets.size() equals the reported count.
CopiedPacketAuditResult audit(QIODevice &device, const std::function<bool()> &cancel)
{
    try {
        checkCancel(cancel);
        // Two passes need a device that can seek, and text mode would translate line ends, so that
        // counted bytes no longer match the device size.
        if (!device.isOpen() || !device.isReadable() || device.isSequential() || device.isTextModeEnabled()
            || device.pos() != 0)
            fail("copied_packet_input_policy");
        // Taken once and passed to both passes, so a change of size at a later point shows up as a
        // mismatch.
        const qint64 declared = device.size();
        if (declared < 1 || declared > largestInput)
            fail("copied_packet_input_bound");
        const CopiedPacketPass first = readPass(device, declared, cancel, nullptr);
        checkCancel(cancel);
        if (first.count > rowBoundFfmpegCopiedPacketAudit)
            fail("copied_packet_record_storage_bound");
        CopiedPacketAuditResult result;
        // Sized from a count that readPass() has already bounded, so the text cannot force a
        // larger allocation.
        result.packets.assign(std::size_t(first.count), CopiedPacket());
        const CopiedPacketPass second = readPass(device, declared, cancel, &result.packets);
        // An equal count alone would miss rows altered in place; the digest covers the whole text.
        if (second.count != first.count || second.sha256 != first.sha256)
            fail("copied_packet_input_changed_between_passes");
        checkCancel(cancel);
        result.report = reportOf(second, declared);
        checkCancel(cancel);
        return result;
    } catch (const AuditError &) {
        // Passed on unchanged so that the caller sees the specific code.
        throw;
    } catch (...) {
        // Gives other exceptions, such as a failed allocation, one fixed text.
        throw std::runtime_error("copied_packet_reader_failure");
    }
}

}

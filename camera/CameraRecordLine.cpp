/*
 * Turns one recorded JSON line into a CameraRecordLine by either of two routes that apply the same
 * rules. readCompact() scans the bytes directly, without building a JSON tree, and returns false
 * for any form it does not handle, which leaves the line to QJsonDocument; fromRow() takes the
 * object parsed that way. The scanner first collects raw fields and graph values, and only then
 * are they judged as a state or a frame. A rule changed in one route must be changed in the other,
 * or the result would depend on how a line was written.
 */
#include "camera/CameraRecordLine.h"

#include "camera/CameraHelperFrame.h"

#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

const float gapCameraRecordLine = std::numeric_limits<float>::quiet_NaN();

// Deeper nesting is left to QJsonDocument, which has limits of its own.
constexpr int maxDepth = 32;
// Integers of up to 18 digits convert exactly through 64 bits, as QJsonDocument converts them.
constexpr int maxIntegerDigits = 18;
// Other numbers are taken only where the conversion can neither overflow nor underflow.
constexpr int maxNumberLength = 32;
// With at most 32 characters of text, a number stays below 1e232 and a nonzero one above 1e-232,
// well inside the range of a double.
constexpr int maxExponent = 200;

// Absent is the default, which keeps a key that never appeared apart from one whose value is null.
enum class Type { Absent, Null, Bool, Number, String, Object, Array };

// One top-level value as scanned. The text points into the caller's buffer, is not null-terminated
// and is valid only as long as that buffer; its size counts raw bytes, backslashes included.
struct Field
{
    Type type = Type::Absent;
    bool boolean = false;
    double number = 0;
    const char* text = nullptr;
    int textSize = 0;
    bool escaped = false;

    // An escaped string never matches. The accepted escapes stand for quotes, slashes and control
    // characters, none of which occurs in the texts compared here, so nothing needs decoding.
    bool is(const char* expected) const
    {
        const int n = int(std::strlen(expected));
        return type == Type::String && !escaped && textSize == n && std::memcmp(text, expected, size_t(n)) == 0;
    }
};

enum Key {
    KindKey,
    ActiveKey,
    ContractKey,
    ProviderKey,
    SequenceKey,
    TimestampKey,
    FacesKey,
    MeasurementValidKey,
    CameraOkKey,
    MetricsKey,
    GraphMetricsKey,
    RelativeTimeKey,
    SampleIndexKey,
    KeyCount
};

// Must stay in the order of Key, because the position found here indexes the fields directly.
const char* const keyNames[KeyCount] = {
    "kind",       "active",    "contract", "provider",        "sequence",
    "source_timestamp_ms",     "face_count", "measurement_valid", "camera_ok",
    "metrics",    "harrowfield_graph_metrics", "relative_time_ms", "recorded_sample_index",
};

// Finds a name equal to a text that has a length but no terminator. The final check rejects mere
// prefixes: "kin" matches the first 3 characters of "kind", but the name goes on with 'd'. It
// stays inside the name because strncmp has already matched that many characters. An empty key has
// its closing quote as first character and matches nothing.
int indexIn(const char* const* names, int count, const char* text, int size)
{
    for (int i = 0; i < count; ++i)
        if (names[i][0] == text[0] && std::strncmp(names[i], text, size_t(size)) == 0 && names[i][size] == '\0')
            return i;
    return -1;
}

// Converts the channel keys once, on first use, in channel order, so a position found by indexIn()
// is the channel index. The byte arrays are static because the returned pointers refer to their
// data.
const char* const* channelNames()
{
    static const auto names = [] {
        static QByteArray latin1[cameraGraphChannelCount];
        static const char* pointers[cameraGraphChannelCount];
        const QStringList& keys = cameraGraphChannelKeys();
        for (int c = 0; c < cameraGraphChannelCount; ++c) {
            latin1[c] = keys.at(c).toLatin1();
            pointers[c] = latin1[c].constData();
        }
        return pointers;
    }();
    return names;
}

// A forward-only scanner over [p, end) that skips no whitespace, so a line with spaces between its
// tokens is refused. After a failure the position and the outputs are half-done, and the whole
// attempt must be discarded.
class CompactReader
{
public:
    CompactReader(const char* begin, const char* end)
        : p(begin)
        , end(end)
    {
    }

    // Reads the whole line as one object. Unknown keys are checked and dropped, known ones go to
    // their slot, and graph values are written only for channels that carry a number; the rest
    // keep what the caller put there.
    bool line(Field (&fields)[KeyCount], float (&graph)[cameraGraphChannelCount])
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return p == end;
        bool seen[KeyCount] = {};
        do {
            const char* key = nullptr;
            int keySize = 0;
            bool escaped = false;
            if (!string(key, keySize, escaped) || !take(':'))
                return false;
            const int known = escaped ? -1 : indexIn(keyNames, KeyCount, key, keySize);
            if (known < 0) {
                if (!skip(1))
                    return false;
                // In a do-while loop this jumps to the condition, so the comma after the skipped
                // value is still consumed.
                continue;
            }
            // A repeated key is QJsonDocument's to settle.
            if (seen[known])
                return false;
            seen[known] = true;
            if (known == GraphMetricsKey && p < end && *p == '{') {
                fields[known].type = Type::Object;
                if (!channels(graph))
                    return false;
            } else if (!value(fields[known])) {
                return false;
            }
        } while (take(','));
        // Anything after the closing brace fails the line. A trailing comma fails earlier, since a
        // key must follow it.
        return take('}') && p == end;
    }

private:
    bool take(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    bool literal(const char* word)
    {
        const size_t n = std::strlen(word);
        // The length is compared first so that memcmp cannot read past the end of the buffer.
        if (size_t(end - p) < n || std::memcmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }

    // Printable ASCII and the short escapes only; any other string is left to QJsonDocument.
    bool string(const char*& text, int& size, bool& escaped)
    {
        if (!take('"'))
            return false;
        text = p;
        escaped = false;
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                size = int(p - text);
                ++p;
                return true;
            }
            if (c < 0x20 || c > 0x7e)
                return false;
            if (c == '\\') {
                if (++p == end || !std::strchr("\"\\/bfnrt", *p) || *p == '\0')
                    return false;
                escaped = true;
            }
            ++p;
        }
        return false;
    }

    // Checks the JSON grammar by hand while advancing, then converts the text it passed over.
    // Every accepted number is finite, which is why readCompact() needs no finite tests.
    bool number(double& out)
    {
        const char* start = p;
        const bool negative = take('-');
        if (p == end || *p < '0' || *p > '9')
            return false;
        // A leading zero ends the integer part. In "012" the scan stops before the 1, and the
        // caller then fails because it finds neither a comma nor a closing bracket.
        if (!take('0'))
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
        bool integral = true;
        if (take('.')) {
            integral = false;
            const char* digits = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            if (p == digits)
                return false;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            integral = false;
            ++p;
            if (!take('+'))
                take('-');
            const char* digits = p;
            int exponent = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                // Refusing a fifth digit keeps the exponent from overflowing an int before it is
                // compared with the limit.
                if (p - digits >= 4)
                    return false;
                exponent = exponent * 10 + (*p - '0');
                ++p;
            }
            if (p == digits || exponent > maxExponent)
                return false;
        }
        if (integral) {
            const char* digits = start + (negative ? 1 : 0);
            if (p - digits > maxIntegerDigits)
                return false;
            qint64 value = 0;
            for (const char* d = digits; d < p; ++d)
                value = value * 10 + (*d - '0');
            // The sign is applied to the integer, so "-0" becomes plain 0 here as well.
            out = double(negative ? -value : value);
            return true;
        }
        if (p - start > maxNumberLength)
            return false;
        const std::from_chars_result result = std::from_chars(start, p, out, std::chars_format::general);
        // QJsonDocument keeps a whole number as an integer, which has no negative zero.
        if (out == 0)
            out = 0;
        // The conversion must have used the whole text; stopping early counts as failure.
        return result.ec == std::errc() && result.ptr == p;
    }

    // Keeps scalars and strings, but only the type of an object or array. The type is set before
    // the content has been checked, so a field means something only when this returns true.
    bool value(Field& field)
    {
        if (p == end)
            return false;
        switch (*p) {
        case '"':
            field.type = Type::String;
            return string(field.text, field.textSize, field.escaped);
        case '{':
            field.type = Type::Object;
            return skip(1);
        case '[':
            field.type = Type::Array;
            return skip(1);
        case 't':
            field.type = Type::Bool;
            field.boolean = true;
            return literal("true");
        case 'f':
            field.type = Type::Bool;
            return literal("false");
        case 'n':
            field.type = Type::Null;
            return literal("null");
        default:
            // Any other first character ends up here, including a space or a stray letter, and
            // number() refuses whatever is not a digit or a minus sign.
            field.type = Type::Number;
            return number(field.number);
        }
    }

    // Any value, checked as strictly as the ones that are kept.
    bool skip(int depth)
    {
        if (p == end)
            return false;
        if (*p == '{' || *p == '[') {
            const bool object = *p == '{';
            const char close = object ? '}' : ']';
            // The limit bounds the recursion. The line's own object is level 0, so a container
            // directly inside it is opened at depth 1 and the deepest accepted one at 31.
            if (depth >= maxDepth)
                return false;
            ++p;
            if (take(close))
                return true;
            do {
                if (object) {
                    const char* key = nullptr;
                    int keySize = 0;
                    bool escaped = false;
                    if (!string(key, keySize, escaped) || !take(':'))
                        return false;
                }
                if (!skip(depth + 1))
                    return false;
            } while (take(','));
            return take(close);
        }
        Field ignored;
        // Brackets were handled above, so value() cannot call back into skip() from here and
        // restart the depth count at 1.
        return value(ignored);
    }

    // The graph metrics object: numbers under channel keys are kept, anything else is read past.
    bool channels(float (&graph)[cameraGraphChannelCount])
    {
        ++p;
        if (take('}'))
            return true;
        bool seen[cameraGraphChannelCount] = {};
        do {
            const char* key = nullptr;
            int keySize = 0;
            bool escaped = false;
            if (!string(key, keySize, escaped) || !take(':'))
                return false;
            const int channel = escaped ? -1 : indexIn(channelNames(), cameraGraphChannelCount, key, keySize);
            // An unknown channel's value lies one level deeper than a top-level one, hence the
            // depth of 2.
            if (channel < 0) {
                if (!skip(2))
                    return false;
                continue;
            }
            if (seen[channel])
                return false;
            seen[channel] = true;
            Field field;
            // Containers are skipped here rather than through value(), which would count them from
            // depth 1. The field then stays Absent and the channel gets no value.
            if (p < end && (*p == '{' || *p == '[')) {
                if (!skip(2))
                    return false;
            } else if (!value(field)) {
                return false;
            }
            if (field.type == Type::Number)
                graph[channel] = static_cast<float>(field.number);
        } while (take(','));
        return take('}');
    }

    const char* p;
    const char* end;
};

}

// Starts every channel as a gap, so a channel that is never assigned cannot be taken for a zero.
CameraRecordLine::CameraRecordLine()
{
    std::fill(std::begin(graph), std::end(graph), gapCameraRecordLine);
}

// Returns false only when the scan fails, and then leaves the output as it was. A well-formed line
// of another kind, even "{}", returns true with a default result.
bool CameraRecordLine::readCompact(const char* data, qint64 size, CameraRecordLine& line)
{
    if (size <= 0)
        return false;
    const char* end = data + size;
    // Drops one line feed at most; a carriage return before it would fail the scan. The size check
    // above makes this access valid.
    if (end[-1] == '\n')
        --end;
    Field fields[KeyCount];
    float graph[cameraGraphChannelCount];
    std::fill(std::begin(graph), std::end(graph), gapCameraRecordLine);
    if (!CompactReader(data, end).line(fields, graph))
        return false;

    // Clears what an earlier line may have left in a reused object, since the branches below set
    // only the members of their own kind.
    line = CameraRecordLine();
    if (fields[KindKey].is("camera_state")) {
        line.kind = Kind::CameraState;
        line.active = fields[ActiveKey].type == Type::Bool && fields[ActiveKey].boolean;
    } else if (fields[KindKey].is("frame")) {
        line.kind = Kind::Frame;
        const Field& sequence = fields[SequenceKey];
        const Field& timestamp = fields[TimestampKey];
        const Field& faces = fields[FacesKey];
        const Field& measurementValid = fields[MeasurementValidKey];
        const Field& cameraOk = fields[CameraOkKey];
        // The same limits as isValidHelperFrame() except for the instance, which is not collected.
        // Here too a sequence of 7.5 or a timestamp of 0 fails, and each type is tested because an
        // absent number would read as 0.
        line.envelope = fields[ContractKey].is(cameraFrameContract) && fields[ProviderKey].is("computer_camera")
            && sequence.type == Type::Number && sequence.number >= 0 && sequence.number < 1e12
            && std::floor(sequence.number) == sequence.number && timestamp.type == Type::Number
            && timestamp.number > 0 && faces.type == Type::Number && faces.number >= 0 && faces.number <= 2
            && measurementValid.type == Type::Bool && cameraOk.type == Type::Bool
            && fields[MetricsKey].type == Type::Object;
        line.hasRelativeTime = fields[RelativeTimeKey].type == Type::Number;
        if (line.hasRelativeTime)
            line.relativeTime = fields[RelativeTimeKey].number;
        // The envelope comes first: it has limited the count to 0..2, so the cast is within range.
        line.validMeasurement = line.envelope && cameraOk.boolean && qint64(faces.number) == 1
            && measurementValid.boolean;
        // Without a valid measurement the channels stay NaN, whatever numbers the line carries.
        if (line.validMeasurement && fields[GraphMetricsKey].type == Type::Object)
            std::copy(std::begin(graph), std::end(graph), std::begin(line.graph));
    } else {
        return true;
    }
    // Reached by both states and frames; other kinds have already returned.
    line.hasSampleIndex = fields[SampleIndexKey].type == Type::Number;
    if (line.hasSampleIndex)
        line.sampleIndex = fields[SampleIndexKey].number;
    return true;
}

CameraRecordLine CameraRecordLine::fromRow(const QJsonObject& row)
{
    CameraRecordLine line;
    const QString kind = row.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("camera_state")) {
        line.kind = Kind::CameraState;
        line.active = row.value(QLatin1String("active")) == QJsonValue(true);
    } else if (kind == QLatin1String("frame")) {
        line.kind = Kind::Frame;
        // The envelope rules with the review's own instance in place of the recorded one.
        QJsonObject probe = row;
        // Overwriting the instance in a copy makes that one rule hold for any recording, while the
        // remaining envelope rules are still checked by the shared function.
        probe.insert(QStringLiteral("instance"), QStringLiteral("review"));
        line.envelope = isValidHelperFrame(probe, QStringLiteral("review"));
        const QJsonValue relative = row.value(QLatin1String("relative_time_ms"));
        line.hasRelativeTime = relative.isDouble();
        if (line.hasRelativeTime)
            line.relativeTime = relative.toDouble();
        line.validMeasurement = line.envelope && isValidMeasurement(row);
        if (line.validMeasurement) {
            const QJsonObject metrics = row.value(QLatin1String("harrowfield_graph_metrics")).toObject();
            for (auto it = metrics.constBegin(); it != metrics.constEnd(); ++it) {
                const int channel = cameraGraphChannelIndex(it.key());
                if (channel >= 0 && it.value().isDouble())
                    line.graph[channel] = static_cast<float>(it.value().toDouble());
            }
        }
    } else {
        return line;
    }
    const QJsonValue index = row.value(QLatin1String("recorded_sample_index"));
    line.hasSampleIndex = index.isDouble();
    if (line.hasSampleIndex)
        line.sampleIndex = index.toDouble();
    return line;
}

// Compares bit patterns rather than values. NaN never equals itself under ==, so two lines with
// the same gaps would otherwise differ; in return, 0.0 and -0.0 count as different, which is why
// number() removes the negative zero.
bool CameraRecordLine::operator==(const CameraRecordLine& other) const
{
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    return kind == other.kind && active == other.active && envelope == other.envelope
        && hasRelativeTime == other.hasRelativeTime && sameBits(relativeTime, other.relativeTime)
        && hasSampleIndex == other.hasSampleIndex && sameBits(sampleIndex, other.sampleIndex)
        && validMeasurement == other.validMeasurement && std::memcmp(graph, other.graph, sizeof graph) == 0;
}

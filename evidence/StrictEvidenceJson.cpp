/*
 * Accepts evidence JSON only in a form that cannot be read in two ways. parseObject first scans
 * the bytes for encoding, string and nesting faults, then lets Qt parse them, and last walks the
 * same bytes with Parser, which refuses repeated names and number spellings that Qt lets through.
 * The object returned is Qt's; Parser builds none and only throws. Parser keeps one Level of seen
 * names per nesting depth and passes the demand for integers downwards, by key or by JSON pointer.
 * Faults leave as ParseError, whose text is a fixed code.
 */
#include "evidence/StrictEvidenceJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstring>

namespace StrictEvidenceJson {

namespace {

const char *const inputBound = "evidence_json_input_bound";
const char *const invalidUtf8 = "evidence_json_invalid_utf8";
const char *const invalidSyntax = "evidence_json_invalid_syntax";
const char *const invalidString = "evidence_json_invalid_string";
const char *const depthExceeded = "evidence_json_depth_exceeded";
const char *const objectRequired = "evidence_json_object_required";
const char *const duplicateKey = "evidence_json_duplicate_key";
const char *const invalidPrimitive = "evidence_json_invalid_primitive";
const char *const integerRequired = "evidence_json_integer_number_required";

// Stands for a place that leads to no watched pointer. A real pointer is empty or begins with '/',
// so "#" cannot be mistaken for one.
const QString &offPathPointer()
{
    static const QString sentinel = QStringLiteral("#");
    return sentinel;
}

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the shortest-form UTF-8 sequence of a scalar value at p, or 0.
inline int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin an overlong form of an ASCII
    // character.
    if (c >= 0xC2 && c <= 0xDF) {
        if (end - p < 2 || !isContinuation(p[1]))
            return 0;
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (end - p < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
            return 0;
        const unsigned v = (unsigned(c & 0x0F) << 12) | (unsigned(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, and ED A0 80 to 0xD800.
        if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (end - p < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
            return 0;
        const unsigned v = (unsigned(c & 0x07) << 18) | (unsigned(p[1] & 0x3F) << 12)
                | (unsigned(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        // F0 80 80 80 is overlong, and F4 90 80 80 decodes to 0x110000, just past the last code
        // point.
        if (v < 0x10000 || v > 0x10FFFF)
            return 0;
        return 4;
    }
    return 0;
}

inline std::uint64_t load8(const unsigned char *p)
{
    // Copied with memcpy because p may be unaligned. The caller makes sure that 8 bytes are left;
    // byte order does not matter, as the masks are only asked whether some byte matches.
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Not zero exactly when some byte of w is 0. Which bits are set is not reliable: a borrow also
// marks a 0x01 that sits above a zero byte, so the result serves as a yes or no only.
inline std::uint64_t zeroByteMask(std::uint64_t w) { return (w - ones) & ~w & highs; }

// Any byte that ends a plain run inside a string: quote, backslash, control, non-ASCII.
inline bool endsPlainRun(std::uint64_t w)
{
    // Taking 0x20 from each byte makes a control byte borrow into its high bit: 0x1F becomes 0xFF,
    // while 'A' (0x41) becomes 0x21. A borrow can mark a neighbour wrongly only where a real
    // control byte caused it.
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    // The XOR turns the wanted character into 0, so zeroByteMask finds it.
    return (control | zeroByteMask(w ^ (ones * '"')) | zeroByteMask(w ^ (ones * '\\')) | (w & highs))
            != 0;
}

inline bool hasQuoteOrBackslash(std::uint64_t w)
{
    return (zeroByteMask(w ^ (ones * '"')) | zeroByteMask(w ^ (ones * '\\'))) != 0;
}

bool validUtf8(const unsigned char *p, const unsigned char *end)
{
    while (p < end) {
        // Passes over eight ASCII bytes at a time; whatever stops it is handled singly below,
        // until eight ASCII bytes lie ahead again.
        while (end - p >= 8 && (load8(p) & highs) == 0)
            p += 8;
        if (p >= end)
            break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int n = utf8SequenceLength(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

inline bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What a byte means outside strings. Pass covers digits, letters, commas and colons too, whose
// order is left to the parsers.
enum OutsideClass : unsigned char { Pass, Forbidden, Quote, Open, Close, High };

struct OutsideTable
{
    unsigned char classes[256];
    constexpr OutsideTable() : classes()
    {
        for (int c = 0; c < 256; ++c)
            classes[c] = Pass;
        // Marks all control bytes first; tab, line feed and carriage return are put back to Pass
        // right after, so this order matters.
        for (int c = 0; c < 0x20; ++c)
            classes[c] = Forbidden;
        classes[int('\t')] = Pass;
        classes[int('\n')] = Pass;
        classes[int('\r')] = Pass;
        classes[int('"')] = Quote;
        classes[int('{')] = Open;
        classes[int('[')] = Open;
        classes[int('}')] = Close;
        classes[int(']')] = Close;
        for (int c = 0x80; c < 256; ++c)
            classes[c] = High;
    }
};
constexpr OutsideTable outsideTable;

// The prescan, optionally fused with the UTF-8 check. A UTF-8 fault anywhere outranks a
// lexical fault found earlier, so a lexical fault is thrown only once the rest is known
// to be valid UTF-8.
template <bool WithUtf8>
void lexicalScan(const QByteArray &input)
{
    const auto *const begin = reinterpret_cast<const unsigned char *>(input.constData());
    const auto *const end = begin + input.size();
    // Throws in every case, so the scan does not go on after a fault.
    auto fail = [&](const char *code) {
        if (WithUtf8 && !validUtf8(begin, end))
            throw ParseError(invalidUtf8);
        throw ParseError(code);
    };
    // Without the UTF-8 check one byte is enough of a step: the bytes of a multi-byte sequence are
    // all 0x80 or above and cannot pass for a quote or a backslash.
    auto nonAscii = [&](const unsigned char *p) -> int {
        if (!WithUtf8)
            return 1;
        const int n = utf8SequenceLength(p, end);
        if (n == 0)
            throw ParseError(invalidUtf8);
        return n;
    };

    const unsigned char *p = begin;
    int depth = 0;
    while (p < end) {
        switch (outsideTable.classes[*p]) {
        case Pass:
            ++p;
            continue;
        case Forbidden:
            fail(invalidSyntax);
            break;
        case Open:
            // Objects and arrays share one count, and the kinds are not matched: "[}" balances
            // here and is left for the parsers to refuse.
            if (++depth > maximumDepth)
                fail(depthExceeded);
            ++p;
            continue;
        case Close:
            if (--depth < 0)
                fail(invalidSyntax);
            ++p;
            continue;
        // Non-ASCII bytes outside strings get through this scan once their encoding holds, which
        // also lets a leading byte order mark pass.
        case High:
            p += nonAscii(p);
            continue;
        case Quote:
            break;
        }
        ++p;
        // Qt's parser drops a U+FEFF that opens a string (its UTF-8 decoder takes it for a byte
        // order mark): the text would come out changed, and two names could become one.
        if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
            fail(invalidString);
        for (;;) {
            // Runs over plain text eight bytes at a time; the code below takes the byte that
            // stopped it, or the last few one by one.
            while (end - p >= 8 && !endsPlainRun(load8(p)))
                p += 8;
            // A string that never closes counts as a syntax fault, whereas a bad escape or a raw
            // control byte inside it is a string fault.
            if (p >= end)
                fail(invalidSyntax);
            const unsigned char c = *p;
            if (c == '"') {
                ++p;
                break;
            }
            if (c < 0x20)
                fail(invalidString);
            if (c == '\\') {
                if (end - p < 2)
                    fail(invalidString);
                switch (p[1]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    p += 2;
                    break;
                case 'u':
                    // Only the four hex digits are checked; whether surrogates come in pairs is
                    // not looked at here.
                    if (end - p < 6 || !isHexDigit(p[2]) || !isHexDigit(p[3]) || !isHexDigit(p[4])
                        || !isHexDigit(p[5]))
                        fail(invalidString);
                    p += 6;
                    break;
                default:
                    fail(invalidString);
                }
            } else if (c >= 0x80) {
                p += nonAscii(p);
            } else {
                ++p;
            }
        }
    }
    if (depth != 0)
        fail(invalidSyntax);
}

// Qt 5 refuses a lone scalar at the root; a document that is one valid JSON value but not
// an object or array is still "valid JSON but not an object".
bool isLoneScalar(const QByteArray &input)
{
    // Steps over a byte order mark and white space, so that the first real byte decides.
    int i = input.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < input.size()
           && (input[i] == ' ' || input[i] == '\t' || input[i] == '\n' || input[i] == '\r'))
        ++i;
    if (i >= input.size() || input[i] == '{' || input[i] == '[')
        return false;
    QByteArray wrapped;
    wrapped.reserve(input.size() - i + 2);
    // Put in brackets, the scalar becomes something Qt 5 parses: 42 turns into [42]. The size test
    // below is needed because "1,2" would parse as well, as two elements.
    wrapped.append('[').append(input.constData() + i, input.size() - i).append(']');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    return error.error == QJsonParseError::NoError && document.isArray()
            && document.array().size() == 1;
}

// Names compare as Qt's decoded UTF-16 texts do. This byte form keeps that equality: a
// surrogate pair becomes its 4-byte sequence, a lone surrogate its own 3-byte form, which
// valid UTF-8 input can never produce.
void appendNameBytes(std::string &out, const QString &text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        unsigned v = text.at(i).unicode();
        // The pair D83D DE00 becomes U+1F600 and is written as F0 9F 98 80, the same bytes a plain
        // UTF-8 name holds, so both spellings compare equal.
        if (QChar::isHighSurrogate(v) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            v = QChar::surrogateToUcs4(ushort(v), text.at(i + 1).unicode());
            ++i;
        }
        if (v < 0x80) {
            out.push_back(char(v));
        } else if (v < 0x800) {
            out.push_back(char(0xC0 | (v >> 6)));
            out.push_back(char(0x80 | (v & 0x3F)));
        } else if (v < 0x10000) {
            out.push_back(char(0xE0 | (v >> 12)));
            out.push_back(char(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(char(0x80 | (v & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (v >> 18)));
            out.push_back(char(0x80 | ((v >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(char(0x80 | (v & 0x3F)));
        }
    }
}

inline std::uint32_t nameHash(const char *p, int n)
{
    // 32-bit FNV-1a; the product wraps by design. Equal hashes prove nothing, so sameName still
    // compares the bytes.
    std::uint32_t h = 2166136261u;
    for (int i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

// Up to 8 names of an object are compared one by one; the ninth brings in the hash table.
constexpr std::size_t linearNameLimit = 8;

} // namespace

ParseError::ParseError(const char *code) : std::runtime_error(code) {}

QString ParseError::code() const
{
    return QString::fromLatin1(what());
}

void checkUtf8(const QByteArray &input)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(input.constData());
    if (!validUtf8(begin, begin + input.size()))
        throw ParseError(invalidUtf8);
}

void prescan(const QByteArray &input)
{
    // Leaves the encoding unchecked; checkUtf8 is the separate step for that.
    lexicalScan<false>(input);
}

void checkPrimitive(const QByteArray &token, bool integerRequired)
{
    checkPrimitive(token.constData(), token.size(), integerRequired);
}

void checkPrimitive(const char *token, int size, bool integerRequiredFlag)
{
    // The three literals pass even where an integer is required: the demand concerns numbers only.
    if ((size == 4 && (std::memcmp(token, "true", 4) == 0 || std::memcmp(token, "null", 4) == 0))
        || (size == 5 && std::memcmp(token, "false", 5) == 0))
        return;
    auto digit = [&](int i) { return i < size && token[i] >= '0' && token[i] <= '9'; };
    int i = 0;
    if (i < size && token[i] == '-')
        ++i;
    // Nothing may follow a leading zero but a fraction or an exponent: for "01" the index stays at
    // 1 and the size test at the end refuses it.
    if (i < size && token[i] == '0') {
        ++i;
    } else if (i < size && token[i] >= '1' && token[i] <= '9') {
        while (digit(i))
            ++i;
    } else {
        throw ParseError(invalidPrimitive);
    }
    bool integral = true;
    if (i < size && token[i] == '.') {
        ++i;
        if (!digit(i))
            throw ParseError(invalidPrimitive);
        while (digit(i))
            ++i;
        // Goes by spelling, not by value: 1.0 and 1e3 are whole, yet neither passes where an
        // integer is required.
        integral = false;
    }
    if (i < size && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < size && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (!digit(i))
            throw ParseError(invalidPrimitive);
        while (digit(i))
            ++i;
        integral = false;
    }
    // Catches whatever is left over, such as the x in "12x".
    if (i != size)
        throw ParseError(invalidPrimitive);
    if (integerRequiredFlag && !integral)
        throw ParseError(integerRequired);
}

QJsonObject parseObject(const QByteArray &input, bool integersEverywhere,
                        const QSet<QString> &integerKeys)
{
    if (input.isEmpty() || input.size() > maximumInputBytes)
        throw ParseError(inputBound);
    // Has to run before Qt sees the input, so that its more exact codes come first and the depth
    // is bounded before any parsing.
    lexicalScan<true>(input);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    // A valid bare scalar such as 42 gets the code for a missing object instead of a syntax fault.
    if (error.error != QJsonParseError::NoError)
        throw ParseError(isLoneScalar(input) ? objectRequired : invalidSyntax);
    if (!document.isObject())
        throw ParseError(objectRequired);
    // Qt accepts a repeated name and keeps one of its values; this second walk throws before such
    // an object can be returned. No pointers are given, so integers are demanded only by the flag
    // or by key.
    Parser(input, integersEverywhere, integerKeys, QSet<QString>()).parseWhole();
    return document.object();
}

Parser::Parser(const QByteArray &input, bool integersEverywhere, const QSet<QString> &integerKeys,
               const QSet<QString> &integerPointers)
    : m_input(input),
      m_integersEverywhere(integersEverywhere),
      m_integerKeys(integerKeys),
      m_integerPointers(integerPointers),
      m_data(m_input.constData()),
      m_size(m_input.size())
{
    // Stores each ancestor of a watched pointer: "/a/b" adds "/a". childPointer needs them to tell
    // a place on the way from one that leads nowhere.
    for (const QString &pointer : integerPointers) {
        for (int i = 1; i < pointer.size(); ++i) {
            if (pointer.at(i) == QLatin1Char('/'))
                m_pointerPrefixes.insert(pointer.left(i));
        }
    }
    // Keys are stored in the byte form of names, so isIntegerKey can look a name up without
    // decoding it to a QString.
    for (const QString &key : integerKeys) {
        std::string bytes;
        appendNameBytes(bytes, key);
        m_integerKeyBytes.insert(QByteArray(bytes.data(), int(bytes.size())));
    }
}

void Parser::parseWhole()
{
    // Starts behind a byte order mark if there is one, and resets the depth in case an earlier run
    // ended in an exception.
    m_position = (m_size >= 3 && std::memcmp(m_data, "\xEF\xBB\xBF", 3) == 0) ? 3 : 0;
    m_depth = 0;
    // The root must be an object, since parseObject expects '{'. The empty pointer stands for the
    // whole document.
    parseObject(false, QString());
    skipWhitespace();
    // Only white space may follow the root object.
    if (m_position != m_size)
        throw ParseError(invalidSyntax);
}

void Parser::skipWhitespace()
{
    while (m_position < m_size) {
        const char c = m_data[m_position];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++m_position;
    }
}

void Parser::expect(char byte)
{
    skipWhitespace();
    if (m_position >= m_size || m_data[m_position] != byte)
        throw ParseError(invalidSyntax);
    ++m_position;
}

// Also bounds the recursion when the parser is used without the prescan.
void Parser::enter()
{
    if (++m_depth > maximumDepth)
        throw ParseError(depthExceeded);
    // Levels are indexed by depth, which starts at 1 for the root, hence one more than the depth.
    if (m_levels.size() < std::size_t(m_depth) + 1)
        m_levels.resize(std::size_t(m_depth) + 1);
}

QString Parser::childPointer(const QString &parent, const QString &token) const
{
    // Once off the path, everything below stays off it.
    if (parent == offPathPointer())
        return parent;
    QString escaped = token;
    // '~' must be replaced before '/': "a/b" becomes "a~1b", and in the other order the new '~'
    // would be escaped again.
    escaped.replace(QLatin1Char('~'), QLatin1String("~0"));
    escaped.replace(QLatin1Char('/'), QLatin1String("~1"));
    const QString candidate = parent + QLatin1Char('/') + escaped;
    // Keeps only places that are watched or lead to a watched one; all others collapse into the
    // sentinel, so no pointer text is built below them.
    if (m_integerPointers.contains(candidate) || m_pointerPrefixes.contains(candidate))
        return candidate;
    return offPathPointer();
}

// Takes the index of the opening quote and returns the one just behind the closing quote. Escapes
// and control bytes are stepped over without being judged.
int Parser::skipString(int quote) const
{
    const auto *const base = reinterpret_cast<const unsigned char *>(m_data);
    int i = quote + 1;
    for (;;) {
        while (m_size - i >= 8 && !hasQuoteOrBackslash(load8(base + i)))
            i += 8;
        if (i >= m_size)
            throw ParseError(invalidSyntax);
        const char c = m_data[i];
        if (c == '"')
            return i + 1;
        if (c == '\\') {
            if (i + 1 >= m_size)
                throw ParseError(invalidSyntax);
            i += 2;
        } else {
            ++i;
        }
    }
}

QByteArray Parser::parseString()
{
    if (m_position >= m_size || m_data[m_position] != '"')
        throw ParseError(invalidSyntax);
    const int begin = m_position;
    m_position = skipString(begin);
    // The token keeps both quotes and its escapes.
    return m_input.mid(begin, m_position - begin);
}

bool Parser::sameName(const Level &level, const Name &a, const Name &b) const
{
    if (a.hash != b.hash || a.size != b.size)
        return false;
    // A name lies either in the input or in the level's decodedText. It is held as an offset
    // because decodedText grows and may move its buffer.
    const char *pa = a.decoded ? level.decodedText.data() + a.offset : m_data + a.offset;
    const char *pb = b.decoded ? level.decodedText.data() + b.offset : m_data + b.offset;
    return std::memcmp(pa, pb, std::size_t(a.size)) == 0;
}

void Parser::rebuildTable(Level &level)
{
    // The capacity is a power of two, so the mask replaces a modulo, and at least twice the number
    // of names. The free slots, marked -1, are what ends each probe.
    std::size_t capacity = 32;
    while (capacity < level.names.size() * 2)
        capacity *= 2;
    level.table.assign(capacity, -1);
    const std::size_t mask = capacity - 1;
    for (int i = 0; i < int(level.names.size()); ++i) {
        std::size_t slot = level.names[std::size_t(i)].hash & mask;
        while (level.table[slot] >= 0)
            slot = (slot + 1) & mask;
        level.table[slot] = i;
    }
}

// Reads the name token at the quote and refuses a name already seen in this object.
// Plain names are their own bytes; anything with an escape or a control byte is decoded
// by Qt exactly as the lenient parse decoded it.
void Parser::addName(Level &level, int quote, QString *decodedName)
{
    int i = quote + 1;
    // plain falls on an escape or control byte and sends the name through Qt; ascii only decides
    // whether the UTF-8 check is needed.
    bool plain = true;
    bool ascii = true;
    for (;;) {
        if (i >= m_size)
            throw ParseError(invalidSyntax);
        const unsigned char c = static_cast<unsigned char>(m_data[i]);
        if (c == '"')
            break;
        if (c == '\\') {
            plain = false;
            if (i + 1 >= m_size)
                throw ParseError(invalidSyntax);
            i += 2;
            continue;
        }
        if (c < 0x20)
            plain = false;
        else if (c >= 0x80)
            ascii = false;
        ++i;
    }
    const int end = i + 1;
    m_position = end;

    Name name;
    if (plain) {
        const auto *first = reinterpret_cast<const unsigned char *>(m_data + quote + 1);
        if (!ascii && !validUtf8(first, first + (end - quote - 2)))
            throw ParseError(invalidSyntax);
        name.offset = quote + 1;
        // end lies behind the closing quote: with "ab" opening at 10, end is 14 and the size 14 -
        // 10 - 2 = 2.
        name.size = end - quote - 2;
        name.decoded = false;
        if (decodedName)
            *decodedName = QString::fromUtf8(m_data + name.offset, name.size);
    } else {
        QByteArray wrapped;
        wrapped.reserve(end - quote + 2);
        wrapped.append('[').append(m_data + quote, end - quote).append(']');
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()
            || document.array().size() != 1 || !document.array().at(0).isString())
            throw ParseError(invalidSyntax);
        const QString text = document.array().at(0).toString();
        name.offset = int(level.decodedText.size());
        appendNameBytes(level.decodedText, text);
        name.size = int(level.decodedText.size()) - name.offset;
        name.decoded = true;
        if (decodedName)
            *decodedName = text;
    }
    // Taken only now, after the append above, which may have moved decodedText.
    const char *bytes = name.decoded ? level.decodedText.data() + name.offset : m_data + name.offset;
    name.hash = nameHash(bytes, name.size);

    // An empty table means the object still has few names and is searched one by one.
    if (level.table.empty()) {
        for (const Name &seen : level.names) {
            if (sameName(level, seen, name))
                throw ParseError(duplicateKey);
        }
        level.names.push_back(name);
        if (level.names.size() > linearNameLimit)
            rebuildTable(level);
        return;
    }
    const std::size_t mask = level.table.size() - 1;
    std::size_t slot = name.hash & mask;
    while (level.table[slot] >= 0) {
        if (sameName(level, level.names[std::size_t(level.table[slot])], name))
            throw ParseError(duplicateKey);
        slot = (slot + 1) & mask;
    }
    // Set before the push, so size() is the index the new name is about to get.
    level.table[slot] = int(level.names.size());
    level.names.push_back(name);
    // Grows once more than half full: the 17th name takes a table of 32 to 64.
    if (level.names.size() * 2 > level.table.size())
        rebuildTable(level);
}

bool Parser::isIntegerKey(const Level &level, const Name &name) const
{
    const char *bytes = name.decoded ? level.decodedText.data() + name.offset : m_data + name.offset;
    // fromRawData makes no copy; the wrapper is used for this lookup alone, while the bytes stay
    // in place.
    return m_integerKeyBytes.contains(QByteArray::fromRawData(bytes, name.size));
}

// inherited says that an enclosing key demands integers; pointer is this object's place, or the
// sentinel when no watched pointer lies below.
void Parser::parseObject(bool inherited, const QString &pointer)
{
    expect('{');
    enter();
    skipWhitespace();
    if (m_position >= m_size)
        throw ParseError(invalidSyntax);
    if (m_data[m_position] == '}') {
        ++m_position;
        leave();
        return;
    }
    Level &level = m_levels[std::size_t(m_depth)];
    // A level is reused by later objects at the same depth. Without clearing, the second object in
    // [{"a":1},{"a":2}] would count as repeating "a".
    level.names.clear();
    level.table.clear();
    level.decodedText.clear();
    const bool pointers = !m_integerPointers.isEmpty();
    const bool onPath = pointers && pointer != offPathPointer();
    QString name;
    for (;;) {
        expect('"');
        // expect() has moved past the quote, so its index is one back. The decoded text is asked
        // for only on the path, where childPointer needs it.
        addName(level, m_position - 1, onPath ? &name : nullptr);
        skipWhitespace();
        if (m_position >= m_size || m_data[m_position] != ':')
            throw ParseError(invalidSyntax);
        ++m_position;
        // Passes down to everything below: with the integer key "t", the 2.0 in
        // {"t":{"x":[1,2.0]}} is refused.
        const bool childInherited = inherited
                || (!m_integerKeyBytes.isEmpty() && isIntegerKey(level, level.names.back()));
        if (!pointers)
            parseValue(childInherited, QString());
        else if (!onPath)
            parseValue(childInherited, offPathPointer());
        else
            parseValue(childInherited, childPointer(pointer, name));
        skipWhitespace();
        if (m_position >= m_size)
            throw ParseError(invalidSyntax);
        const char c = m_data[m_position++];
        if (c == '}')
            break;
        // After a comma the loop expects a quote again, so {"a":1,} fails at the closing brace.
        if (c != ',')
            throw ParseError(invalidSyntax);
    }
    leave();
}

void Parser::parseArray(bool inherited, const QString &pointer)
{
    expect('[');
    enter();
    skipWhitespace();
    if (m_position < m_size && m_data[m_position] == ']') {
        ++m_position;
        leave();
        return;
    }
    const bool pointers = !m_integerPointers.isEmpty();
    const bool onPath = pointers && pointer != offPathPointer();
    // The index serves as the pointer token, so "/a/0" names the first element of a.
    for (int index = 0;; ++index) {
        if (!pointers)
            parseValue(inherited, QString());
        else if (!onPath)
            parseValue(inherited, offPathPointer());
        else
            parseValue(inherited, childPointer(pointer, QString::number(index)));
        skipWhitespace();
        if (m_position >= m_size)
            throw ParseError(invalidSyntax);
        const char c = m_data[m_position++];
        if (c == ']')
            break;
        // After a comma parseValue must find a value: in [1,] it meets the bracket at once and
        // throws.
        if (c != ',')
            throw ParseError(invalidSyntax);
    }
    leave();
}

void Parser::parseValue(bool inherited, const QString &pointer)
{
    skipWhitespace();
    if (m_position >= m_size)
        throw ParseError(invalidSyntax);
    const char c = m_data[m_position];
    if (c == '{') {
        parseObject(inherited, pointer);
        return;
    }
    if (c == '[') {
        parseArray(inherited, pointer);
        return;
    }
    if (c == '"') {
        // A string value is only skipped, even where an integer is required.
        m_position = skipString(m_position);
        return;
    }
    // Takes everything up to white space, a comma or a closing bracket as one token and leaves it
    // to checkPrimitive to judge.
    const int begin = m_position;
    while (m_position < m_size) {
        const char t = m_data[m_position];
        if (t == ' ' || t == '\t' || t == '\n' || t == '\r' || t == ',' || t == ']' || t == '}')
            break;
        ++m_position;
    }
    // Nothing before the delimiter means the value is missing, as in {"a":}.
    if (m_position == begin)
        throw ParseError(invalidSyntax);
    // One reason is enough: the flag for the whole document, an enclosing or own integer key, or a
    // watched pointer that names this very value.
    const bool required = m_integersEverywhere || inherited
            || (!m_integerPointers.isEmpty() && m_integerPointers.contains(pointer));
    checkPrimitive(m_data + begin, m_position - begin, required);
}

} // namespace StrictEvidenceJson

quint64 readCanonicalTicks(const QJsonObject &object, const QString &name)
{
    const QString text = object.value(name).toString();
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    // Turning the number back into text admits one spelling only: "007" and "+7" both come back as
    // "7" and are refused, as is "0". A missing or non-text value reads as empty and fails the
    // conversion. The exception is a plain std::runtime_error, so a handler for ParseError does
    // not catch it.
    if (!ok || value == 0 || QString::number(value) != text)
        throw std::runtime_error("Invalid source-clock integer encoding");
    return value;
}

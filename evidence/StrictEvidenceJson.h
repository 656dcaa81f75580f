#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

// Strict reader of evidence documents. Qt's parser alone is too lenient for evidence
// (duplicate names, raw control bytes in strings, "1." and unknown escapes pass it),
// so every document goes through the checks below before Qt's object is handed out.
namespace StrictEvidenceJson {

constexpr int maximumInputBytes = 1048576;
constexpr int maximumDepth = 64;

// what() is one of the evidence_json_* codes.
class ParseError : public std::runtime_error
{
public:
    explicit ParseError(const char *code);
    QString code() const;
};

// The whole strict read: bound, UTF-8, prescan, lenient parse, object, validating pass.
// Numbers come back as Qt doubles; exact 64-bit values travel as canonical decimal texts.
QJsonObject parseObject(const QByteArray &input, bool integersEverywhere,
                        const QSet<QString> &integerKeys = QSet<QString>());

// Lexical pass for readers that bring their own size bound and UTF-8 check.
void prescan(const QByteArray &input);

// Shortest-form UTF-8 of scalar values only; "evidence_json_invalid_utf8" otherwise.
void checkUtf8(const QByteArray &input);

// true, false, null or a JSON number (an integer when required).
void checkPrimitive(const QByteArray &token, bool integerRequired);
void checkPrimitive(const char *token, int size, bool integerRequired);

// The validating pass over the raw bytes. integerPointers are RFC 6901 pointers at which
// a number must be an integer; "#" stands for a value on the way to none of them.
class Parser
{
public:
    Parser(const QByteArray &input, bool integersEverywhere, const QSet<QString> &integerKeys,
           const QSet<QString> &integerPointers);

    // Optional BOM, the root object, trailing whitespace, end of input.
    void parseWhole();

    void parseObject(bool inherited, const QString &pointer);
    void parseArray(bool inherited, const QString &pointer);
    void parseValue(bool inherited, const QString &pointer);
    QByteArray parseString();
    void skipWhitespace();
    void expect(char byte);
    QString childPointer(const QString &parent, const QString &token) const;

    int position() const { return m_position; }

private:
    struct Name
    {
        int offset;  // into the input, or into the level's decoded text
        int size;
        std::uint32_t hash;
        bool decoded;
    };
    struct Level
    {
        std::vector<Name> names;
        std::vector<int> table;  // open addressing over names, once an object grows large
        std::string decodedText;
    };

    int skipString(int quote) const;  // index just past the closing quote
    void addName(Level &level, int quote, QString *decodedName);
    bool sameName(const Level &level, const Name &a, const Name &b) const;
    void rebuildTable(Level &level);
    bool isIntegerKey(const Level &level, const Name &name) const;
    void enter();
    void leave() { --m_depth; }

    QByteArray m_input;
    bool m_integersEverywhere;
    int m_position = 0;
    QSet<QString> m_integerKeys;
    QSet<QString> m_integerPointers;
    QSet<QString> m_pointerPrefixes;

    const char *m_data;
    int m_size;
    int m_depth = 0;
    std::deque<Level> m_levels;  // one per depth; references stay valid as it grows
    QSet<QByteArray> m_integerKeyBytes;  // integerKeys in the byte form names are compared in
};

} // namespace StrictEvidenceJson

// A non-zero unsigned 64-bit value stored as its canonical decimal text; throws
// std::runtime_error "Invalid source-clock integer encoding" otherwise.
quint64 readCanonicalTicks(const QJsonObject &object, const QString &name);

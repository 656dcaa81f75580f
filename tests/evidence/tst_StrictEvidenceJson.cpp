/*
 * Checks a JSON reader that accepts less than Qt's own parser does, and the code it gives for each
 * refusal. Most tests go through parseObject, which runs its stages over the whole input one after
 * another; others call prescan, checkUtf8, checkPrimitive and Parser alone to pin down what each
 * stage leaves to the rest. The helper outcome turns a call into a short text, where an empty text
 * means accepted. The last test runs the reader over the files of JSONTestSuite and compares each
 * result with what is recorded here.
 */
#include "evidence/StrictEvidenceJson.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QTest>

#include <functional>
#include <limits>

using StrictEvidenceJson::ParseError;

namespace {

// Kept as a constant of its own and joined with +, so that no hexadecimal digit of a following
// text can run into the last escape.
const QByteArray utf8Bom("\xEF\xBB\xBF");

// "" when the call returns, the bare code after "evidence_json_" for a ParseError, and a
// marked text for anything else so that a wrong exception type fails the comparison.
QString outcome(const std::function<void()> &call)
{
    // ParseError has to be caught first: it is a std::runtime_error, so the handler for
    // std::exception would take it and the code would be lost.
    try {
        call();
        return QString();
    } catch (const ParseError &error) {
        // The prefix is 14 characters long, so "evidence_json_duplicate_key" gives
        // "duplicate_key".
        QString code = error.code();
        if (code.startsWith(QLatin1String("evidence_json_")))
            return code.mid(14);
        // This marker and those below contain a colon or a space, which the bare codes do not. The
        // suite test uses that to notice a wrong exception on a file it expects to be refused.
        return QStringLiteral("unprefixed:") + code;
    } catch (const std::exception &error) {
        return QStringLiteral("other exception:") + QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// With the defaults fractions are allowed everywhere, so a test of grammar or strings does not
// meet the integer rules. The parsed object is dropped; only the outcome counts.
QString parseOutcome(const QByteArray &input, bool integersEverywhere = false,
                     const QStringList &keys = QStringList())
{
    return outcome([&] {
        StrictEvidenceJson::parseObject(input, integersEverywhere,
                                        QSet<QString>(keys.begin(), keys.end()));
    });
}

// nested(2, '[', ']') gives {"a":[[]]}. The root object is a level too, so 63 inner arrays make a
// depth of 64. With braces the result would not be JSON, as an object needs a name before its
// value; objectNest below serves for that.
QByteArray nested(int levelsInsideRoot, char open, char close)
{
    return "{\"a\":" + QByteArray(levelsInsideRoot, open) + QByteArray(levelsInsideRoot, close) + "}";
}

// A valid object of exactly the given size.
QByteArray paddedDocument(int size)
{
    // The head has 8 bytes and the tail 2, so a document of 1048576 bytes holds 1048566 letters.
    // The size asked for must be at least 10.
    const QByteArray head("{\"pad\":\"");
    const QByteArray tail("\"}");
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// A file that cannot be opened comes back as empty bytes, which the reader refuses with
// input_bound.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString suiteFolder()
{
    // The macro must be a string literal from the build, as it is joined with the path at compile
    // time.
    return QStringLiteral(KESTRILON_TEST_DATA_DIR "/JSONTestSuite/test_parsing");
}

} // namespace

// Each function ending in _data fills the table of the test with the same name, and Qt Test runs
// that test once for each row. No state is kept between rows.
class tst_StrictEvidenceJson : public QObject
{
    Q_OBJECT
private slots:
    void parseObjectCodes_data();
    void parseObjectCodes();
    void sizeBound_data();
    void sizeBound();
    void utf8FaultOutranksEarlierFaults_data();
    void utf8FaultOutranksEarlierFaults();
    void returnsQtObject();
    void largeObjectsFindDuplicates();
    void errorIsRuntimeErrorWithCode();
    void prescanCodes_data();
    void prescanCodes();
    void checkUtf8Codes_data();
    void checkUtf8Codes();
    void checkPrimitiveCodes_data();
    void checkPrimitiveCodes();
    void integerPointers_data();
    void integerPointers();
    void childPointer_data();
    void childPointer();
    void parserWithoutPrescanStaysBounded();
    void parserStepsAndPosition();
    void readCanonicalTicksAccepts_data();
    void readCanonicalTicksAccepts();
    void readCanonicalTicksRefuses_data();
    void readCanonicalTicksRefuses();
    void jsonTestSuite();
};

namespace {

QByteArray objectNest(int objectsInsideRoot)
{
    // Starts from the innermost object and wraps it once per round: two rounds give
    // {"a":{"a":{}}}. The depth is therefore one more than the number asked for.
    QByteArray document("{}");
    for (int i = 0; i < objectsInsideRoot; ++i)
        document = "{\"a\":" + document + "}";
    return document;
}

} // namespace

// Each row gives the input, the two integer settings and the expected code, where "" means
// accepted. A row's input should hold one fault, unless the row is there to show which of two is
// reported.
void tst_StrictEvidenceJson::parseObjectCodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("integersEverywhere");
    QTest::addColumn<QStringList>("integerKeys");
    QTest::addColumn<QString>("code");
    const QStringList none;
    const QStringList k{QStringLiteral("k")};

    // Root and the end of input.
    QTest::newRow("empty object") << QByteArray("{}") << false << none << "";
    // Valid JSON whose root is something else gets a code of its own, apart from broken syntax.
    QTest::newRow("empty array") << QByteArray("[]") << false << none << "object_required";
    QTest::newRow("array of objects") << QByteArray("[{}]") << false << none << "object_required";
    QTest::newRow("lone number") << QByteArray("1") << false << none << "object_required";
    QTest::newRow("lone string") << QByteArray("\"a\"") << false << none << "object_required";
    QTest::newRow("lone null in blanks") << QByteArray(" null \n") << false << none << "object_required";
    QTest::newRow("lone true after BOM") << utf8Bom + "true" << false << none << "object_required";
    // The grammar is checked before the kind of root, so two values in a row are a syntax fault
    // although neither is an object.
    QTest::newRow("two lone numbers") << QByteArray("1 2") << false << none << "invalid_syntax";
    QTest::newRow("one ASCII byte") << QByteArray("x") << false << none << "invalid_syntax";
    QTest::newRow("one brace") << QByteArray("{") << false << none << "invalid_syntax";
    QTest::newRow("blanks only") << QByteArray(" \n") << false << none << "invalid_syntax";
    QTest::newRow("object then blanks") << QByteArray("{} \t\r\n") << false << none << "";
    QTest::newRow("object then line feed") << QByteArray("{\"a\":1}\n") << false << none << "";
    QTest::newRow("object then byte") << QByteArray("{}x") << false << none << "invalid_syntax";
    QTest::newRow("object then object") << QByteArray("{}{}") << false << none << "invalid_syntax";
    // The length is given so that the zero byte belongs to the input; without it the text would
    // end after the braces and be accepted.
    QTest::newRow("object then NUL") << QByteArray("{}\0", 3) << false << none << "invalid_syntax";
    // JSON knows four blanks: space, tab, line feed and carriage return. Form feed and vertical
    // tab pass for blanks in C but are refused here.
    QTest::newRow("form feed between tokens") << QByteArray("{\"a\":\f1}") << false << none << "invalid_syntax";
    QTest::newRow("vertical tab between tokens") << QByteArray("{\"a\":\v1}") << false << none << "invalid_syntax";
    // The bytes are good UTF-8, so the first stage lets them pass and the syntax check refuses
    // them.
    QTest::newRow("valid UTF-8 outside strings") << QByteArray("{}\xC3\xA9") << false << none << "invalid_syntax";

    // Byte-order mark.
    QTest::newRow("leading BOM") << utf8Bom + "{}" << false << none << "";
    QTest::newRow("BOM then blanks and members") << utf8Bom + " {\"a\":1} " << false << none << "";
    // The mark is skipped at the very first byte only, and only once; after a blank, after the
    // object or a second time it is a stray character.
    QTest::newRow("BOM after a blank") << " " + utf8Bom + "{}" << false << none << "invalid_syntax";
    QTest::newRow("BOM after the object") << "{}" + utf8Bom << false << none << "invalid_syntax";
    QTest::newRow("BOM between members") << "{\"a\":1," + utf8Bom + "\"b\":2}" << false << none << "invalid_syntax";
    QTest::newRow("two BOMs") << utf8Bom + utf8Bom + "{}" << false << none << "invalid_syntax";
    // Three bytes are not an empty input, so this is a syntax fault and not input_bound.
    QTest::newRow("BOM alone") << utf8Bom << false << none << "invalid_syntax";
    // Qt's parser would hand it out as an empty text.
    QTest::newRow("BOM opening a string") << "{\"a\":\"" + utf8Bom + "\"}" << false << none << "invalid_string";
    // Here the mark is an ordinary character of the text. The refusal concerns a string that
    // begins with it.
    QTest::newRow("BOM inside a string") << "{\"a\":\"x" + utf8Bom + "\"}" << false << none << "";

    // Nesting and balance.
    QTest::newRow("63 arrays inside root") << nested(63, '[', ']') << false << none << "";
    // Root plus 63 is the deepest nesting accepted, for arrays and for objects alike; one more is
    // refused.
    QTest::newRow("64 arrays inside root") << nested(64, '[', ']') << false << none << "depth_exceeded";
    QTest::newRow("63 objects inside root") << objectNest(63) << false << none << "";
    QTest::newRow("64 objects inside root") << objectNest(64) << false << none << "depth_exceeded";
    // The depth is reported at the 65th bracket, before the missing closing brackets could be
    // noticed at the end.
    QTest::newRow("deep and unclosed") << "{\"a\":" + QByteArray(100000, '[') << false << none << "depth_exceeded";
    // Brackets within a string are text and must not be counted, so the depth count has to know
    // where strings begin and end.
    QTest::newRow("brackets inside strings") << "{\"a\":\"" + QByteArray(100, '[') + "\"}" << false << none << "";
    QTest::newRow("extra closing brace") << QByteArray("{}}") << false << none << "invalid_syntax";
    QTest::newRow("closing first") << QByteArray("}{") << false << none << "invalid_syntax";
    QTest::newRow("unclosed array") << QByteArray("{\"a\":[1}") << false << none << "invalid_syntax";
    // Opening and closing brackets are equal in number here but of crossed kinds, so a plain count
    // does not find the fault.
    QTest::newRow("crossed brackets") << QByteArray("{\"a\":[1}]") << false << none << "invalid_syntax";

    // Member names.
    QTest::newRow("same name twice") << QByteArray("{\"a\":1,\"a\":2}") << false << none << "duplicate_key";
    // Equal values do not excuse a repeated name.
    QTest::newRow("same member twice") << QByteArray("{\"a\":1,\"a\":1}") << false << none << "duplicate_key";
    QTest::newRow("empty name twice") << QByteArray("{\"\":1,\"\":2}") << false << none << "duplicate_key";
    // Names are compared within one object only. This row and the next three reuse a name in a
    // sibling, an array element, a child and a parent.
    QTest::newRow("sibling objects share a name") << QByteArray("{\"x\":{\"a\":1},\"y\":{\"a\":2}}") << false << none << "";
    QTest::newRow("array elements share a name") << QByteArray("{\"x\":[{\"a\":1},{\"a\":2}]}") << false << none << "";
    QTest::newRow("child repeats parent name") << QByteArray("{\"a\":{\"a\":1}}") << false << none << "";
    QTest::newRow("child names stay in the child") << QByteArray("{\"a\":{\"x\":1},\"x\":2}") << false << none << "";
    // The first k has to be remembered while the child with its own k is read, so each open object
    // needs its own set of names.
    QTest::newRow("parent names survive a child") << QByteArray("{\"k\":1,\"o\":{\"k\":2},\"k\":3}") << false << none << "duplicate_key";
    QTest::newRow("duplicate deep inside") << QByteArray("{\"a\":[[{\"b\":{\"c\":1,\"c\":2}}]]}") << false << none << "duplicate_key";
    QTest::newRow("case differs") << QByteArray("{\"a\":1,\"A\":2}") << false << none << "";
    QTest::newRow("escaped name equals plain") << QByteArray("{\"a\":1,\"\\u0061\":2}") << false << none << "duplicate_key";
    QTest::newRow("escaped slash equals slash") << QByteArray("{\"/\":1,\"\\/\":2}") << false << none << "duplicate_key";
    QTest::newRow("hex case of escapes") << QByteArray("{\"\\u00e9\":1,\"\\u00E9\":2}") << false << none << "duplicate_key";
    QTest::newRow("escape equals raw UTF-8") << QByteArray("{\"\xC3\xA9\":1,\"\\u00e9\":2}") << false << none << "duplicate_key";
    // The pair D83D DE00 and the four raw bytes both stand for U+1F600.
    QTest::newRow("surrogate pair equals raw") << QByteArray("{\"\xF0\x9F\x98\x80\":1,\"\\uD83D\\uDE00\":2}") << false << none << "duplicate_key";
    QTest::newRow("same lone surrogate") << QByteArray("{\"\\uD800\":1,\"\\ud800\":2}") << false << none << "duplicate_key";
    QTest::newRow("different lone surrogates") << QByteArray("{\"\\uD800\":1,\"\\uDBFF\":2}") << false << none << "";
    // The second and third names are both U+FFFD, once escaped and once raw, and they cause the
    // refusal. The next row leaves out the third and is accepted, so the lone surrogate has not
    // been turned into U+FFFD.
    QTest::newRow("lone surrogate is not U+FFFD") << QByteArray("{\"\\uD800\":1,\"\\uFFFD\":2,\"\xEF\xBF\xBD\":3}") << false << none << "duplicate_key";
    QTest::newRow("lone surrogate beside U+FFFD") << QByteArray("{\"\\uD800\":1,\"\\uFFFD\":2}") << false << none << "";
    // A decoded zero character is part of the name; if names were cut there, both would be "a".
    QTest::newRow("NUL escape makes a new name") << QByteArray("{\"a\":1,\"a\\u0000\":2}") << false << none << "";
    QTest::newRow("unquoted name") << QByteArray("{a:1}") << false << none << "invalid_syntax";
    QTest::newRow("single-quoted name") << QByteArray("{'a':1}") << false << none << "invalid_syntax";
    QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << false << none << "invalid_syntax";
    QTest::newRow("missing comma") << QByteArray("{\"a\":1 \"b\":2}") << false << none << "invalid_syntax";
    QTest::newRow("missing value") << QByteArray("{\"a\":}") << false << none << "invalid_syntax";
    QTest::newRow("trailing comma") << QByteArray("{\"a\":1,}") << false << none << "invalid_syntax";
    QTest::newRow("trailing comma in array") << QByteArray("{\"a\":[1,]}") << false << none << "invalid_syntax";

    // Integers everywhere.
    QTest::newRow("twelve") << QByteArray("{\"n\":12}") << true << none << "";
    // The rule looks at the spelling: a minus sign, even before zero, is allowed.
    QTest::newRow("minus zero") << QByteArray("{\"n\":-0}") << true << none << "";
    // No range is checked. A double cannot hold this number exactly, yet it is written as an
    // integer and passes.
    QTest::newRow("twenty digits") << QByteArray("{\"n\":12345678901234567890}") << true << none << "";
    QTest::newRow("literals and strings") << QByteArray("{\"n\":[true,false,null,\"1.5\"]}") << true << none << "";
    // The value is whole but the spelling has a fraction. In the same way 1e2 is refused although
    // it equals 100.
    QTest::newRow("one point zero") << QByteArray("{\"n\":1.0}") << true << none << "integer_number_required";
    QTest::newRow("exponent") << QByteArray("{\"n\":1e2}") << true << none << "integer_number_required";
    QTest::newRow("capital exponent") << QByteArray("{\"n\":1E2}") << true << none << "integer_number_required";
    QTest::newRow("plus exponent") << QByteArray("{\"n\":1e+2}") << true << none << "integer_number_required";
    QTest::newRow("negative exponent") << QByteArray("{\"n\":-1e-2}") << true << none << "integer_number_required";
    QTest::newRow("fraction in array") << QByteArray("{\"n\":[1,2,3.5]}") << true << none << "integer_number_required";
    QTest::newRow("fraction deep down") << QByteArray("{\"n\":{\"m\":[{\"k\":0.5}]}}") << true << none << "integer_number_required";
    QTest::newRow("fraction allowed") << QByteArray("{\"n\":1.0}") << false << none << "";
    QTest::newRow("exponent allowed") << QByteArray("{\"n\":[1e2,1E2,-0.5e-3]}") << false << none << "";

    // Malformed numbers and literals: Qt refuses some itself (syntax), the rest are primitives.
    QTest::newRow("ends with full stop") << QByteArray("{\"n\":1.}") << false << none << "invalid_primitive";
    QTest::newRow("full stop then exponent") << QByteArray("{\"n\":1.e5}") << false << none << "invalid_primitive";
    QTest::newRow("minus full stop") << QByteArray("{\"n\":-.5}") << false << none << "invalid_primitive";
    // A number that is malformed as well as not an integer is reported as malformed.
    QTest::newRow("full stop with integers required") << QByteArray("{\"n\":1.}") << true << none << "invalid_primitive";
    QTest::newRow("starts with full stop") << QByteArray("{\"n\":.5}") << false << none << "invalid_primitive";
    // From here to the end of the group Qt's own parse refuses the text, so the code is the one
    // for syntax.
    QTest::newRow("lone minus") << QByteArray("{\"n\":-}") << false << none << "invalid_syntax";
    QTest::newRow("leading zero") << QByteArray("{\"n\":01}") << false << none << "invalid_syntax";
    QTest::newRow("leading plus") << QByteArray("{\"n\":+1}") << false << none << "invalid_syntax";
    QTest::newRow("bare exponent") << QByteArray("{\"n\":1e}") << false << none << "invalid_syntax";
    QTest::newRow("truncated literal") << QByteArray("{\"n\":tru}") << false << none << "invalid_syntax";
    QTest::newRow("capital literal") << QByteArray("{\"n\":True}") << false << none << "invalid_syntax";
    QTest::newRow("NaN") << QByteArray("{\"n\":NaN}") << false << none << "invalid_syntax";
    QTest::newRow("Infinity") << QByteArray("{\"n\":-Infinity}") << false << none << "invalid_syntax";
    QTest::newRow("hexadecimal") << QByteArray("{\"n\":0x10}") << false << none << "invalid_syntax";

    // Integers under listed names.
    QTest::newRow("key: fraction") << QByteArray("{\"k\":1.5}") << false << k << "integer_number_required";
    QTest::newRow("key: fraction nested in value") << QByteArray("{\"k\":{\"x\":[1,{\"y\":1.5}]}}") << false << k << "integer_number_required";
    // The rule ends with the value of the listed name and does not reach its neighbours.
    QTest::newRow("key: other name may hold fraction") << QByteArray("{\"k\":1,\"other\":1.5}") << false << k << "";
    QTest::newRow("key: nested member of that name") << QByteArray("{\"other\":{\"k\":[2.5]}}") << false << k << "integer_number_required";
    QTest::newRow("key: escaped name") << QByteArray("{\"\\u006b\":1.5}") << false << k << "integer_number_required";
    QTest::newRow("key: case differs") << QByteArray("{\"K\":1.5}") << false << k << "";
    QTest::newRow("key: longer name") << QByteArray("{\"kk\":1.5}") << false << k << "";
    // Text that looks like a fraction is not a number and stays allowed.
    QTest::newRow("key: text value") << QByteArray("{\"k\":\"1.5\"}") << false << k << "";
    QTest::newRow("key: exponent") << QByteArray("{\"k\":[1,2e0]}") << false << k << "integer_number_required";
    // The two UTF-8 bytes C3 A9 decode to U+00E9, the character in the list.
    QTest::newRow("key: non-ASCII name") << QByteArray("{\"\xC3\xA9\":1.5}") << false << QStringList{QString(QChar(0xE9))} << "integer_number_required";
    QTest::newRow("key: second listed name") << QByteArray("{\"a\":1,\"b\":2.5}") << false << QStringList{"a", "b"} << "integer_number_required";

    // Strings.
    QTest::newRow("raw tab in string") << QByteArray("{\"s\":\"a\tb\"}") << false << none << "invalid_string";
    QTest::newRow("escaped tab") << QByteArray("{\"s\":\"a\\tb\"}") << false << none << "";
    QTest::newRow("raw line feed in string") << QByteArray("{\"s\":\"a\nb\"}") << false << none << "invalid_string";
    QTest::newRow("raw 0x1F in string") << QByteArray("{\"s\":\"\x1F\"}") << false << none << "invalid_string";
    // Nine bytes with the zero among them; the length keeps the text from being cut there.
    QTest::newRow("raw NUL in string") << QByteArray("{\"s\":\"\0\"}", 9) << false << none << "invalid_string";
    // Qt would drop the U+FEFF: the text changes, and the two names below would become one.
    QTest::newRow("raw U+FEFF opening a string") << QByteArray("{\"s\":\"\xEF\xBB\xBFx\"}") << false << none << "invalid_string";
    // The literal is split because the letter a is a hexadecimal digit and would otherwise be read
    // as part of the escape before it.
    QTest::newRow("raw U+FEFF opening a name") << QByteArray("{\"\xEF\xBB\xBF" "a\":1,\"a\":2}") << false << none << "invalid_string";
    QTest::newRow("raw U+FEFF inside a string") << QByteArray("{\"s\":\"x\xEF\xBB\xBF\"}") << false << none << "";
    // Only the raw bytes are refused. Written as an escape, the same character is accepted in
    // first place.
    QTest::newRow("escaped U+FEFF opening a string") << QByteArray("{\"s\":\"\\ufeffx\"}") << false << none << "";
    QTest::newRow("raw tab in name") << QByteArray("{\"a\tb\":1}") << false << none << "invalid_string";
    // The control characters refused in strings end at 0x1F, so 0x7F is allowed.
    QTest::newRow("DEL in string") << QByteArray("{\"s\":\"\x7F\"}") << false << none << "";
    QTest::newRow("all nine escapes") << QByteArray("{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\"}") << false << none << "";
    QTest::newRow("escaped quote inside") << QByteArray("{\"s\":\"a\\\"b\"}") << false << none << "";
    QTest::newRow("unknown escape") << QByteArray("{\"s\":\"\\x\"}") << false << none << "invalid_string";
    QTest::newRow("capital U escape") << QByteArray("{\"s\":\"\\U0041\"}") << false << none << "invalid_string";
    QTest::newRow("apostrophe escape") << QByteArray("{\"s\":\"\\'\"}") << false << none << "invalid_string";
    QTest::newRow("short u escape") << QByteArray("{\"s\":\"\\u12\"}") << false << none << "invalid_string";
    QTest::newRow("non-hex u escape") << QByteArray("{\"s\":\"\\u12G4\"}") << false << none << "invalid_string";
    QTest::newRow("hex digits of both cases") << QByteArray("{\"s\":\"\\uABCD\\uabcd\\uAbCd\"}") << false << none << "";
    // The input ends within an escape, which is a fault of the string. In the next row the string
    // is merely not closed, which is a fault of syntax.
    QTest::newRow("backslash at end of input") << QByteArray("{\"s\":\"\\") << false << none << "invalid_string";
    QTest::newRow("unterminated string") << QByteArray("{\"s\":\"abc") << false << none << "invalid_syntax";

    // UTF-8.
    QTest::newRow("overlong C0 80") << QByteArray("{\"s\":\"\xC0\x80\"}") << false << none << "invalid_utf8";
    QTest::newRow("overlong C1 BF") << QByteArray("{\"s\":\"\xC1\xBF\"}") << false << none << "invalid_utf8";
    QTest::newRow("overlong E0 80 80") << QByteArray("{\"s\":\"\xE0\x80\x80\"}") << false << none << "invalid_utf8";
    QTest::newRow("overlong E0 9F BF") << QByteArray("{\"s\":\"\xE0\x9F\xBF\"}") << false << none << "invalid_utf8";
    QTest::newRow("overlong F0 8F BF BF") << QByteArray("{\"s\":\"\xF0\x8F\xBF\xBF\"}") << false << none << "invalid_utf8";
    // Decoded by the bit pattern alone this would be U+D800, and the next row U+DFFF: the two ends
    // of the surrogate range, which UTF-8 may not encode.
    QTest::newRow("surrogate ED A0 80") << QByteArray("{\"s\":\"\xED\xA0\x80\"}") << false << none << "invalid_utf8";
    QTest::newRow("surrogate ED BF BF") << QByteArray("{\"s\":\"\xED\xBF\xBF\"}") << false << none << "invalid_utf8";
    // F4 is a valid lead byte, but followed by 90 it would give U+110000, one past the last code
    // point.
    QTest::newRow("above U+10FFFF") << QByteArray("{\"s\":\"\xF4\x90\x80\x80\"}") << false << none << "invalid_utf8";
    QTest::newRow("lead byte F5") << QByteArray("{\"s\":\"\xF5\x80\x80\x80\"}") << false << none << "invalid_utf8";
    QTest::newRow("byte FE") << QByteArray("{\"s\":\"\xFE\"}") << false << none << "invalid_utf8";
    QTest::newRow("byte FF") << QByteArray("{\"s\":\"\xFF\"}") << false << none << "invalid_utf8";
    QTest::newRow("lone continuation") << QByteArray("{\"s\":\"\x80\"}") << false << none << "invalid_utf8";
    // E2 announces three bytes, and the closing quote stands where the third should be.
    QTest::newRow("truncated in string") << QByteArray("{\"s\":\"\xE2\x82\"}") << false << none << "invalid_utf8";
    QTest::newRow("bad continuation") << QByteArray("{\"s\":\"\xE2\x28\xA1\"}") << false << none << "invalid_utf8";
    // The last character lacks its fourth byte, so the check must not read past the end of the
    // input.
    QTest::newRow("truncated at end of input") << QByteArray("{}\xF0\x9F\x98") << false << none << "invalid_utf8";
    QTest::newRow("invalid UTF-8 in a name") << QByteArray("{\"\xC0\xAF\":1}") << false << none << "invalid_utf8";
    QTest::newRow("invalid UTF-8 outside strings") << QByteArray("{\"a\":1}\xFF") << false << none << "invalid_utf8";
    // The first and last characters of each length, and those on either side of the surrogates:
    // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000 and U+10FFFF. This guards the checks
    // above against refusing too much.
    QTest::newRow("edges of each length") << QByteArray("{\"s\":\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}") << false << none << "";
}

void tst_StrictEvidenceJson::parseObjectCodes()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, integersEverywhere);
    QFETCH(QStringList, integerKeys);
    QFETCH(QString, code);
    QCOMPARE(parseOutcome(input, integersEverywhere, integerKeys), code);
}

// The size is checked before anything else: empty input is out of bounds, not bad syntax, and the
// upper limit of 1048576 bytes is itself allowed.
void tst_StrictEvidenceJson::sizeBound_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("code");
    QTest::newRow("empty") << QByteArray() << "input_bound";
    QTest::newRow("one byte") << QByteArray("x") << "invalid_syntax";
    QTest::newRow("two bytes") << QByteArray("{}") << "";
    QTest::newRow("exactly 1 MiB") << paddedDocument(1048576) << "";
    QTest::newRow("1 MiB and one byte") << paddedDocument(1048577) << "input_bound";
    // Two bytes of object and 1048574 blanks make exactly 1048576. Blanks count towards the size
    // like any other byte.
    QTest::newRow("1 MiB of blanks after an object") << "{}" + QByteArray(1048574, ' ') << "";
    // Every byte is bad UTF-8, but the size is reported, so an oversized input is refused before
    // it is decoded.
    QTest::newRow("oversized invalid UTF-8") << QByteArray(1048577, '\xFF') << "input_bound";
    QTest::newRow("4 MiB") << paddedDocument(4 * 1048576) << "input_bound";
}

void tst_StrictEvidenceJson::sizeBound()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, code);
    QCOMPARE(parseOutcome(input), code);
}

// The checks run in a fixed order over the whole input; the first stage that fails names
// the code even when a later stage's fault comes earlier in the bytes.
void tst_StrictEvidenceJson::utf8FaultOutranksEarlierFaults_data()
{
    // The rows show this order: UTF-8, then control characters, depth and strings in one pass,
    // then Qt's grammar check, then the kind of root, and last duplicates, primitives and
    // integers.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("code");
    QTest::newRow("raw tab, then bad UTF-8") << QByteArray("{\"a\":\"\t\",\"b\":\"\xC0\x80\"}") << "invalid_utf8";
    QTest::newRow("control outside, then bad UTF-8") << QByteArray("{\x01\"b\":\"\xFF\"}") << "invalid_utf8";
    // The 65th bracket already breaks the depth limit, yet the bad bytes behind it are reported.
    QTest::newRow("too deep, then bad UTF-8") << "{\"a\":" + QByteArray(70, '[') + "\"\xED\xA0\x80\"" + QByteArray(70, ']') + "}" << "invalid_utf8";
    QTest::newRow("duplicate, then bad UTF-8") << QByteArray("{\"a\":1,\"a\":2,\"b\":\"\xC0\x80\"}") << "invalid_utf8";
    QTest::newRow("unterminated, bad UTF-8 inside") << QByteArray("{\"a\":\"\xF4\x90\x80\x80") << "invalid_utf8";
    // The backslash is followed by a complete two-byte character, so the UTF-8 is good and the
    // escape is what is wrong.
    QTest::newRow("bad escape after escape backslash") << QByteArray("{\"a\":\"\\\xC3\xA9\"}") << "invalid_string";
    // The doubled comma comes first in the text but is a matter of grammar, which is checked only
    // after all strings have been scanned.
    QTest::newRow("bad escape beats earlier syntax") << QByteArray("{\"a\":1,,\"b\":\"\\q\"}") << "invalid_string";
    // Both faults belong to the same pass, so here the order of the bytes decides. The next row
    // does the same with depth and a raw tab.
    QTest::newRow("first lexical fault wins") << QByteArray("{\"a\":\"\\q\"}\x01") << "invalid_string";
    QTest::newRow("depth fault before string fault") << "{\"a\":" + QByteArray(70, '[') + "\"\t\"" + QByteArray(70, ']') + "}" << "depth_exceeded";
    QTest::newRow("syntax beats duplicate") << QByteArray("{\"a\":1,\"a\":2,}") << "invalid_syntax";
    // Qt lets "1." pass and refuses "01", so the later fault is the one reported.
    QTest::newRow("syntax beats primitive") << QByteArray("{\"a\":1.,\"b\":01}") << "invalid_syntax";
    QTest::newRow("object required beats duplicate") << QByteArray("[{\"a\":1,\"a\":2}]") << "object_required";
    // In the last stage the fault met first wins. The value 1. is checked before the second name
    // is read; in the next row the repeated name is read before its value.
    QTest::newRow("first parser fault: primitive") << QByteArray("{\"a\":1.,\"a\":2}") << "invalid_primitive";
    QTest::newRow("first parser fault: duplicate") << QByteArray("{\"a\":1,\"a\":1.}") << "duplicate_key";
}

void tst_StrictEvidenceJson::utf8FaultOutranksEarlierFaults()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, code);
    QCOMPARE(parseOutcome(input), code);
}

void tst_StrictEvidenceJson::returnsQtObject()
{
    const QByteArray text("{\"n\":12,\"big\":12345678901234567890,\"f\":-0.25,\"s\":\"\\u00e9\xE2\x82\xAC\","
                          "\"a\":[true,null,{\"x\":\"y\"}],\"e\":{}}");
    const QJsonObject object = StrictEvidenceJson::parseObject(text, false);
    // The checks may refuse a text but not change its meaning: an accepted one gives the same
    // object as Qt's own parse.
    QCOMPARE(object, QJsonDocument::fromJson(text).object());
    QCOMPARE(object.size(), 6);
    QCOMPARE(object.value("n").toDouble(), 12.0);
    // Both sides are rounded to the same double, so this compares equal although the digits are
    // not kept exactly.
    QCOMPARE(object.value("big").toDouble(), 12345678901234567890.0);
    QCOMPARE(object.value("f").toDouble(), -0.25);
    QCOMPARE(object.value("s").toString(), QString::fromUtf8("\xC3\xA9\xE2\x82\xAC"));
    QCOMPARE(object.value("a").toArray().at(2).toObject().value("x").toString(), QStringLiteral("y"));
    QVERIFY(object.value("a").toArray().at(1).isNull());
    // A leading byte-order mark and a line end after the object leave the result as it was.
    QCOMPARE(StrictEvidenceJson::parseObject(utf8Bom + text + "\r\n", false), object);
}

void tst_StrictEvidenceJson::largeObjectsFindDuplicates()
{
    QByteArray members;
    // Adds members such as "name17":17, up to name4999. At no more than 16 bytes each they take
    // less than 80000 bytes, so even two copies stay well below the size limit.
    for (int i = 0; i < 5000; ++i)
        members += "\"name" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    // Drops the comma after the last member, which would be a syntax fault.
    members.chop(1);
    QCOMPARE(parseOutcome("{" + members + "}"), QString());
    // All values are integers, so the strictest setting accepts them too, and no member is lost on
    // the way.
    QCOMPARE(StrictEvidenceJson::parseObject("{" + members + "}", true).size(), 5000);
    // Names from the early part, from the very end and, two lines on, from before all the others:
    // finding a repeat must not depend on its position.
    QCOMPARE(parseOutcome("{" + members + ",\"name17\":0}"), QStringLiteral("duplicate_key"));
    QCOMPARE(parseOutcome("{" + members + ",\"name4999\":0}"), QStringLiteral("duplicate_key"));
    QCOMPARE(parseOutcome("{\"name17\":0," + members + "}"), QStringLiteral("duplicate_key"));
    // Escaped spelling of a plain name among many.
    QCOMPARE(parseOutcome("{" + members + ",\"\\u006eame123\":0}"), QStringLiteral("duplicate_key"));
    // The same names in sibling objects, and a big child inside a big parent.
    QCOMPARE(parseOutcome("{\"x\":{" + members + "},\"y\":{" + members + "}}"), QString());
    // The child holds the same 5000 names without a clash. The repeat of name0 after it is found
    // only if the parent's names outlast the child.
    QCOMPARE(parseOutcome("{" + members + ",\"child\":{" + members + "},\"name0\":1}"),
             QStringLiteral("duplicate_key"));
}

void tst_StrictEvidenceJson::errorIsRuntimeErrorWithCode()
{
    try {
        StrictEvidenceJson::parseObject("{\"a\":1,\"a\":2}", false);
        // Reached only if nothing was thrown; without this line an accepted duplicate would end
        // the test as passed.
        QFAIL("duplicate accepted");
    } catch (const std::runtime_error &error) {
        // what() carries the full code with its prefix, the same text that code() returns. Callers
        // that know only std::runtime_error can therefore still tell the reasons apart.
        QCOMPARE(QByteArray(error.what()), QByteArray("evidence_json_duplicate_key"));
        const auto *parseError = dynamic_cast<const ParseError *>(&error);
        QVERIFY(parseError);
        QCOMPARE(parseError->code(), QStringLiteral("evidence_json_duplicate_key"));
    }
}

// The prescan looks at control characters, nesting and strings and at nothing else. Some rows show
// what it lets pass because another stage is responsible.
void tst_StrictEvidenceJson::prescanCodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("code");
    QTest::newRow("empty input") << QByteArray() << "";
    QTest::newRow("invalid UTF-8 is not its business") << QByteArray("{\"a\":\"\xFF\"}") << "";
    QTest::newRow("grammar is not its business") << QByteArray("[1,,]") << "";
    QTest::newRow("control outside") << QByteArray("{\x01}") << "invalid_syntax";
    // No root object is wrapped around these, so the 64 brackets are the whole depth.
    QTest::newRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << "";
    QTest::newRow("65 levels") << QByteArray(65, '[') + QByteArray(65, ']') << "depth_exceeded";
    // Arrays and objects share one count: 32 and 33 make 65. None of them is closed, but the depth
    // is noticed first.
    QTest::newRow("mixed 65 levels") << QByteArray(32, '[') + QByteArray(33, '{') << "depth_exceeded";
    QTest::newRow("closing below zero") << QByteArray("]") << "invalid_syntax";
    QTest::newRow("still open") << QByteArray("[") << "invalid_syntax";
    QTest::newRow("unterminated string") << QByteArray("\"abc") << "invalid_syntax";
    QTest::newRow("control in string") << QByteArray("[\"\t\"]") << "invalid_string";
    QTest::newRow("bad escape") << QByteArray("{\"a\":\"\\q\"}") << "invalid_string";
    QTest::newRow("short u escape") << QByteArray("[\"\\u00\"]") << "invalid_string";
    // Cut off inside an escape is a string fault, whereas a plain string that never ends, as four
    // rows above, is a syntax fault.
    QTest::newRow("u escape cut by end") << QByteArray("\"\\u00") << "invalid_string";
    QTest::newRow("backslash at end") << QByteArray("\"\\") << "invalid_string";
    // Both kinds of fault are found in one pass, so the one that comes first in the bytes is
    // reported. The next row has them the other way round.
    QTest::newRow("string fault first") << QByteArray("[\"\t\"] \x01") << "invalid_string";
    QTest::newRow("control fault first") << QByteArray("\x01 [\"\t\"]") << "invalid_syntax";
    // The escaped quote does not end the string, so the bracket after it is text. If it were taken
    // for the end, the bracket would count as closing.
    QTest::newRow("quote escaped") << QByteArray("[\"\\\"]\"]") << "";
    QTest::newRow("long plain string") << "[\"" + QByteArray(1000, 'a') + "\"]" << "";
    // The control character stands after 1000 plain ones, so a scan that takes long runs quickly
    // must still stop at it.
    QTest::newRow("long string, late control") << "[\"" + QByteArray(1000, 'a') + "\x1F\"]" << "invalid_string";
}

void tst_StrictEvidenceJson::prescanCodes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, code);
    QCOMPARE(outcome([&] { StrictEvidenceJson::prescan(input); }), code);
}

void tst_StrictEvidenceJson::checkUtf8Codes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("code");
    QTest::newRow("ASCII") << QByteArray("plain text, longer than one word") << "";
    QTest::newRow("empty") << QByteArray() << "";
    // Control bytes and the zero byte are valid UTF-8; refusing them is left to the prescan. The
    // length keeps the zero in the input.
    QTest::newRow("control bytes are fine") << QByteArray("\x01\x02\0", 3) << "";
    // The character ends with the last byte of the input. The next row drops that byte, so both
    // sides of the end are covered.
    QTest::newRow("four-byte at the very end") << QByteArray("abcdefgh\xF0\x9F\x98\x80") << "";
    QTest::newRow("cut four-byte at the very end") << QByteArray("abcdefgh\xF0\x9F\x98") << "invalid_utf8";
    QTest::newRow("bad byte after a long ASCII run") << QByteArray(4096, 'a') + "\xC0\x80" << "invalid_utf8";
    QTest::newRow("C0 80") << QByteArray("\xC0\x80") << "invalid_utf8";
    QTest::newRow("ED A0 80") << QByteArray("\xED\xA0\x80") << "invalid_utf8";
    QTest::newRow("F4 90 80 80") << QByteArray("\xF4\x90\x80\x80") << "invalid_utf8";
}

void tst_StrictEvidenceJson::checkUtf8Codes()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, code);
    QCOMPARE(outcome([&] { StrictEvidenceJson::checkUtf8(input); }), code);
}

// Checks single tokens without a document around them, here with input that the earlier stages
// would normally have refused.
void tst_StrictEvidenceJson::checkPrimitiveCodes_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("integerRequired");
    QTest::addColumn<QString>("code");
    // The literals pass even where an integer is required: the rule is about numbers only.
    for (const char *literal : {"true", "false", "null"})
        QTest::newRow(literal) << QByteArray(literal) << true << "";
    // Any number of digits is allowed, and the setting makes no difference to an integer.
    for (const char *integer : {"0", "-0", "7", "12", "-12", "123456789012345678901234567890"}) {
        QTest::addRow("%s required", integer) << QByteArray(integer) << true << "";
        QTest::addRow("%s free", integer) << QByteArray(integer) << false << "";
    }
    // The same well-formed number passes or fails by the setting alone, with the code for integers
    // and not the one for malformed tokens.
    for (const char *real : {"1.5", "0.0", "-0.5", "1e5", "1E5", "1e+5", "1E-5", "-0.0e+0", "10.25E10"}) {
        QTest::addRow("%s free", real) << QByteArray(real) << false << "";
        QTest::addRow("%s required", real) << QByteArray(real) << true << "integer_number_required";
    }
    // The token must match as a whole: blanks, a comma or further letters around a good value are
    // not trimmed. The last one is U+0661, a digit of another script.
    for (const char *bad : {"", "-", "01", "-01", "00", "+1", ".5", "-.5", "1.", "1.e5", "1e", "1e+",
                            "1E-", "--1", "1.5.5", "1e5.5", "0x10", "TRUE", "nulls", "truex", "tru",
                            " 1", "1 ", "1,", "Infinity", "NaN", "1_000", "\xD9\xA1"}) {
        QTest::addRow("bad '%s' free", bad) << QByteArray(bad) << false << "invalid_primitive";
        // The form is judged before the integer rule, so the code is the same with and without it.
        QTest::addRow("bad '%s' required", bad) << QByteArray(bad) << true << "invalid_primitive";
    }
}

void tst_StrictEvidenceJson::checkPrimitiveCodes()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, integerRequired);
    QFETCH(QString, code);
    QCOMPARE(outcome([&] { StrictEvidenceJson::checkPrimitive(token, integerRequired); }), code);
}

// A pointer names one place by the path to it: a slash before each step, array elements counted
// from 0, ~1 for a slash and ~0 for a tilde inside a name. Only a number at exactly that place has
// to be an integer.
void tst_StrictEvidenceJson::integerPointers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("pointers");
    QTest::addColumn<QString>("code");
    const QByteArray document("{\"a\":{\"b\":[1.5,2]},\"c\":1.5,\"x/y\":0.5,\"m~n\":0.5,"
                              "\"d\":{\"e\":0.5},\"\":{\"\":0.5},\"g\":[[0.5],[1]]}");
    const QStringList none;
    QTest::newRow("no pointers") << document << none << none << "";
    // Element 1 is the 2 in [1.5,2]. The 1.5 beside it is not named and may stay; the next row
    // names it as element 0 and is refused.
    QTest::newRow("integer element") << document << none << QStringList{"/a/b/1"} << "";
    QTest::newRow("fraction element") << document << none << QStringList{"/a/b/0"} << "integer_number_required";
    QTest::newRow("top member") << document << none << QStringList{"/c"} << "integer_number_required";
    QTest::newRow("escaped slash") << document << none << QStringList{"/x~1y"} << "integer_number_required";
    // Without the escape this means member y inside member x. No such place exists, so the 0.5
    // under the name "x/y" is not affected.
    QTest::newRow("unescaped slash is another path") << document << none << QStringList{"/x/y"} << "";
    QTest::newRow("escaped tilde") << document << none << QStringList{"/m~0n"} << "integer_number_required";
    // A pointer to an object or array does not reach the numbers inside it, here a 0.5. In that it
    // differs from a listed name, whose rule covers the whole value.
    QTest::newRow("pointer at an object") << document << none << QStringList{"/d"} << "";
    QTest::newRow("pointer at an array") << document << none << QStringList{"/a/b"} << "";
    QTest::newRow("member inside object") << document << none << QStringList{"/d/e"} << "integer_number_required";
    // Two slashes with nothing after either: the member with the empty name inside the member with
    // the empty name.
    QTest::newRow("empty names") << document << none << QStringList{"//"} << "integer_number_required";
    QTest::newRow("nested arrays, integer") << document << none << QStringList{"/g/1/0"} << "";
    QTest::newRow("nested arrays, fraction") << document << none << QStringList{"/g/0/0"} << "integer_number_required";
    // A place that does not occur in the document is no fault, whether the last step or one in the
    // middle is missing.
    QTest::newRow("missing member") << document << none << QStringList{"/zz", "/a/zz/0"} << "";
    QTest::newRow("several, one fails") << document << none << QStringList{"/a/b/1", "/c"} << "integer_number_required";
    // The pointer is satisfied by the 2, but the name e applies as well and finds the 0.5 under d.
    // Both lists hold at once.
    QTest::newRow("keys beside pointers") << document << QStringList{"e"} << QStringList{"/a/b/1"} << "integer_number_required";
    QTest::newRow("decoded name") << QByteArray("{\"\\u0063\":1.5}") << none << QStringList{"/c"} << "integer_number_required";
    QTest::newRow("non-ASCII name") << QByteArray("{\"\xC3\xA9\":[1.5]}") << none << QStringList{QString::fromUtf8("/\xC3\xA9/0")} << "integer_number_required";
    // Pointers add a rule and relax none: duplicates and malformed numbers are still found, also
    // away from the listed path.
    QTest::newRow("duplicate still refused") << QByteArray("{\"c\":1,\"c\":2}") << none << QStringList{"/c"} << "duplicate_key";
    QTest::newRow("duplicate off the path") << QByteArray("{\"z\":{\"q\":1,\"q\":2}}") << none << QStringList{"/c"} << "duplicate_key";
    QTest::newRow("primitive off the path") << QByteArray("{\"z\":[1.]}") << none << QStringList{"/c"} << "invalid_primitive";
}

void tst_StrictEvidenceJson::integerPointers()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, pointers);
    QFETCH(QString, code);
    QCOMPARE(outcome([&] {
                 // Parser takes the pointers as its fourth argument. It is run directly on the
                 // text, without the earlier stages of parseObject.
                 StrictEvidenceJson::Parser(input, false, QSet<QString>(keys.begin(), keys.end()),
                                            QSet<QString>(pointers.begin(), pointers.end()))
                         .parseWhole();
             }),
             code);
}

// The result is the child's path if that path is listed or leads to a listed one, and "#"
// otherwise. A path below the root starts with a slash, so "#" cannot be mistaken for one.
void tst_StrictEvidenceJson::childPointer_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("child");
    QTest::newRow("first level prefix") << "" << "a" << "/a";
    // The slash in the name is escaped before it is joined on, otherwise the name would turn into
    // two steps.
    QTest::newRow("escaped second level") << "/a" << "b/c" << "/a/b~1c";
    QTest::newRow("listed pointer") << "/a/b~1c" << "0" << "/a/b~1c/0";
    QTest::newRow("unlisted index") << "/a/b~1c" << "1" << "#";
    QTest::newRow("unlisted member") << "" << "z" << "#";
    // Once off every listed path, all deeper places stay off it, so the reader need not build
    // paths there.
    QTest::newRow("below the sentinel") << "#" << "a" << "#";
    QTest::newRow("tilde escaped first") << "" << "~" << "/~0";
    // The name holds the characters ~1 themselves. Its tilde is escaped to give /a/b~01c, which is
    // not the listed /a/b~1c.
    QTest::newRow("literal escape text") << "/a" << "b~1c" << "#";
    // The parent is a listed pointer with nothing listed below it, so its children are already off
    // the path.
    QTest::newRow("beyond a listed pointer") << "/a/b~1c/0" << "x" << "#";
}

void tst_StrictEvidenceJson::childPointer()
{
    QFETCH(QString, parent);
    QFETCH(QString, token);
    QFETCH(QString, child);
    // Two pointers are listed. The places /a and /a/b~1c are not, but count as the way to the
    // first of them.
    const StrictEvidenceJson::Parser parser("{}", false, QSet<QString>(),
                                            QSet<QString>{"/a/b~1c/0", "/~0"});
    QCOMPARE(parser.childPointer(parent, token), child);
}

// The parser is also used on its own, after the caller's own checks; it must stay
// bounded and fail cleanly on any input.
void tst_StrictEvidenceJson::parserWithoutPrescanStaysBounded()
{
    // Pairs of input and expected code. Some codes differ from those of parseObject because its
    // earlier stages are left out: a raw tab in a name passes here, and a root that is an array is
    // a syntax fault.
    const QList<QPair<QByteArray, QString>> cases{
        {"{\"a\":" + QByteArray(100000, '['), "depth_exceeded"},
        {QByteArray("{\"a\":").repeated(100000), "depth_exceeded"},
        {nested(63, '[', ']'), ""},
        {"{\"\xC0\x80\":1}", "invalid_syntax"},
        {"{\"a\tb\":1}", ""},
        {"{\"a\\tb\":1,\"a\\u0009b\":2}", "duplicate_key"},
        // Names are decoded as Qt decodes them; the prescan is what refuses unknown escapes.
        {"{\"\\q\":1}", ""},
        {"{\"\\u12\":1}", "invalid_syntax"},
        {"[1]", "invalid_syntax"},
        {"\"a\"", "invalid_syntax"},
        {"", "invalid_syntax"},
        {"{", "invalid_syntax"},
        {"{\"a\"", "invalid_syntax"},
        {"{\"a", "invalid_syntax"},
        {"{\"a\\", "invalid_syntax"},
        {"{\"a\":", "invalid_syntax"},
        {"{\"a\":\"b", "invalid_syntax"},
        {"{\"a\":[", "invalid_syntax"},
        {"{\"a\":[1", "invalid_syntax"},
        {"{\"a\":1", "invalid_syntax"},
        {"{\"a\":1} x", "invalid_syntax"},
        {"{\"a\":1,}", "invalid_syntax"},
        {"{\"a\":,}", "invalid_syntax"},
        {"{\"a\":[1 2]}", "invalid_syntax"},
        {"{\"a\":1:2}", "invalid_primitive"},
        {"{\"a\":[]}", ""},
        {"  {\"a\" : [ 1 , { } ] }  ", ""},
    };
    for (const auto &c : cases) {
        const QString got = outcome([&] {
            StrictEvidenceJson::Parser(c.first, false, QSet<QString>(), QSet<QString>()).parseWhole();
        });
        // Shows at most the first 40 bytes, percent-encoded, so that control bytes can be read and
        // an input of 100000 brackets does not flood the log.
        QVERIFY2(got == c.second, qPrintable(QString::fromLatin1(c.first.left(40).toPercentEncoding())
                                             + " -> " + got));
    }
}

void tst_StrictEvidenceJson::parserStepsAndPosition()
{
    // Seventeen bytes: two blanks, a string of 7 bytes at 2 to 8, a comma at 10 and the number at
    // 13 to 16. The positions below follow from this.
    const QByteArray text("  \"ab\\\"c\" ,  12.5");
    StrictEvidenceJson::Parser parser(text, true, QSet<QString>(), QSet<QString>());
    QCOMPARE(parser.position(), 0);
    parser.skipWhitespace();
    QCOMPARE(parser.position(), 2);
    // The string comes back as written, with its quotes and the backslash. It is not decoded at
    // this step.
    QCOMPARE(parser.parseString(), QByteArray("\"ab\\\"c\""));
    QCOMPARE(parser.position(), 9);
    parser.expect(',');
    // expect passes over the blank at 9 before it takes the comma at 10, so the position is now
    // 11.
    QCOMPARE(parser.position(), 11);
    // The next token is a number, so this fails. The call after it still reads 12.5, so the failed
    // attempt has not used up any of the number.
    QCOMPARE(outcome([&] { parser.parseString(); }), QStringLiteral("invalid_syntax"));
    // The argument false asks for no integer here, but the parser was built with integers required
    // everywhere, and that setting holds.
    QCOMPARE(outcome([&] { parser.parseValue(false, QString()); }),
             QStringLiteral("integer_number_required"));
    // The number is read to its end before it is judged, so the position has reached the end in
    // spite of the error.
    QCOMPARE(parser.position(), text.size());
    QCOMPARE(outcome([&] { parser.expect('x'); }), QStringLiteral("invalid_syntax"));

    const QByteArray document = utf8Bom + "{\"a\":[1,{\"b\":null}]} \n";
    StrictEvidenceJson::Parser whole(document, true, QSet<QString>(), QSet<QString>());
    whole.parseWhole();
    // The position counts bytes of the input, including the mark at the start and the blanks after
    // the object.
    QCOMPARE(whole.position(), document.size());
}

void tst_StrictEvidenceJson::readCanonicalTicksAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("value");
    QTest::newRow("one") << "1" << quint64(1);
    QTest::newRow("ten") << "10" << quint64(10);
    // The first value too large for a signed 64-bit integer; the next row is 2^64 - 1, the largest
    // an unsigned one can hold.
    QTest::newRow("2^63") << "9223372036854775808" << (quint64(1) << 63);
    QTest::newRow("largest") << "18446744073709551615" << std::numeric_limits<quint64>::max();
}

void tst_StrictEvidenceJson::readCanonicalTicksAccepts()
{
    QFETCH(QString, text);
    QFETCH(quint64, value);
    // The value is read from text, since a JSON number held as a double is exact only up to 2^53.
    QCOMPARE(readCanonicalTicks(QJsonObject{{"origin_ticks", text}}, "origin_ticks"), value);
}

void tst_StrictEvidenceJson::readCanonicalTicksRefuses_data()
{
    QTest::addColumn<QJsonValue>("member");
    // Each value has one accepted spelling. Zero, leading zeros, signs and blanks are refused, as
    // are fractions, exponents and separators. The long one beginning with 18446 is 2^64, one more
    // than fits.
    for (const char *text : {"0", "00", "01", "+1", "-1", " 1", "1 ", "\t1", "1\n",
                             "18446744073709551616", "99999999999999999999", "", "1.0", "1e3",
                             "0x10", "1,000", "\xD9\xA1"})
        QTest::addRow("text '%s'", text) << QJsonValue(QString::fromUtf8(text));
    // The right value in the wrong type: a number is refused even when a text with the same digit
    // would be accepted.
    QTest::newRow("number") << QJsonValue(5);
    QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("true") << QJsonValue(true);
    QTest::newRow("array") << QJsonValue(QJsonArray{"1"});
    // Undefined stands for a member that is not there at all, in contrast to the one that is null.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void tst_StrictEvidenceJson::readCanonicalTicksRefuses()
{
    QFETCH(QJsonValue, member);
    // The object always holds another member with a good value, so reading the wrong member would
    // show as an accepted value.
    QJsonObject object{{"other", "5"}};
    if (!member.isUndefined())
        object.insert("ticks", member);
    try {
        readCanonicalTicks(object, "ticks");
        QFAIL("accepted");
    } catch (const std::runtime_error &error) {
        // All causes share one message, so callers cannot tell a missing member from a malformed
        // one.
        QCOMPARE(QByteArray(error.what()), QByteArray("Invalid source-clock integer encoding"));
    }
}

// Every n_ case is refused, every y_ case is accepted unless it breaks one of this reader's
// stricter rules (listed below with the code that refuses it), and no i_ case crashes.
void tst_StrictEvidenceJson::jsonTestSuite()
{
    // y_ cases refused on purpose.
    const QHash<QString, QString> stricterRules{
        // The root must be an object: arrays and lone values are valid JSON, not documents.
        {"y_array_arraysWithSpaces.json", "object_required"},
        {"y_array_empty-string.json", "object_required"},
        {"y_array_empty.json", "object_required"},
        {"y_array_ending_with_newline.json", "object_required"},
        {"y_array_false.json", "object_required"},
        {"y_array_heterogeneous.json", "object_required"},
        {"y_array_null.json", "object_required"},
        {"y_array_with_1_and_newline.json", "object_required"},
        {"y_array_with_leading_space.json", "object_required"},
        {"y_array_with_several_null.json", "object_required"},
        {"y_array_with_trailing_space.json", "object_required"},
        {"y_number.json", "object_required"},
        {"y_number_0e+1.json", "object_required"},
        {"y_number_0e1.json", "object_required"},
        {"y_number_after_space.json", "object_required"},
        {"y_number_double_close_to_zero.json", "object_required"},
        {"y_number_int_with_exp.json", "object_required"},
        {"y_number_minus_zero.json", "object_required"},
        {"y_number_negative_int.json", "object_required"},
        {"y_number_negative_one.json", "object_required"},
        {"y_number_negative_zero.json", "object_required"},
        {"y_number_real_capital_e.json", "object_required"},
        {"y_number_real_capital_e_neg_exp.json", "object_required"},
        {"y_number_real_capital_e_pos_exp.json", "object_required"},
        {"y_number_real_exponent.json", "object_required"},
        {"y_number_real_fraction_exponent.json", "object_required"},
        {"y_number_real_neg_exp.json", "object_required"},
        {"y_number_real_pos_exponent.json", "object_required"},
        {"y_number_simple_int.json", "object_required"},
        {"y_number_simple_real.json", "object_required"},
        {"y_string_1_2_3_bytes_UTF-8_sequences.json", "object_required"},
        {"y_string_accepted_surrogate_pair.json", "object_required"},
        {"y_string_accepted_surrogate_pairs.json", "object_required"},
        {"y_string_allowed_escapes.json", "object_required"},
        {"y_string_backslash_and_u_escaped_zero.json", "object_required"},
        {"y_string_backslash_doublequotes.json", "object_required"},
        {"y_string_comments.json", "object_required"},
        {"y_string_double_escape_a.json", "object_required"},
        {"y_string_double_escape_n.json", "object_required"},
        {"y_string_escaped_control_character.json", "object_required"},
        {"y_string_escaped_noncharacter.json", "object_required"},
        {"y_string_in_array.json", "object_required"},
        {"y_string_in_array_with_leading_space.json", "object_required"},
        {"y_string_last_surrogates_1_and_2.json", "object_required"},
        {"y_string_nbsp_uescaped.json", "object_required"},
        {"y_string_nonCharacterInUTF-8_U+10FFFF.json", "object_required"},
        {"y_string_nonCharacterInUTF-8_U+FFFF.json", "object_required"},
        {"y_string_null_escape.json", "object_required"},
        {"y_string_one-byte-utf-8.json", "object_required"},
        {"y_string_pi.json", "object_required"},
        {"y_string_reservedCharacterInUTF-8_U+1BFFF.json", "object_required"},
        {"y_string_simple_ascii.json", "object_required"},
        {"y_string_space.json", "object_required"},
        {"y_string_surrogates_U+1D11E_MUSICAL_SYMBOL_G_CLEF.json", "object_required"},
        {"y_string_three-byte-utf-8.json", "object_required"},
        {"y_string_two-byte-utf-8.json", "object_required"},
        {"y_string_u+2028_line_sep.json", "object_required"},
        {"y_string_u+2029_par_sep.json", "object_required"},
        {"y_string_uEscape.json", "object_required"},
        {"y_string_uescaped_newline.json", "object_required"},
        {"y_string_unescaped_char_delete.json", "object_required"},
        {"y_string_unicode.json", "object_required"},
        {"y_string_unicodeEscapedBackslash.json", "object_required"},
        {"y_string_unicode_2.json", "object_required"},
        {"y_string_unicode_U+10FFFE_nonchar.json", "object_required"},
        {"y_string_unicode_U+1FFFE_nonchar.json", "object_required"},
        {"y_string_unicode_U+200B_ZERO_WIDTH_SPACE.json", "object_required"},
        {"y_string_unicode_U+2064_invisible_plus.json", "object_required"},
        {"y_string_unicode_U+FDD0_nonchar.json", "object_required"},
        {"y_string_unicode_U+FFFE_nonchar.json", "object_required"},
        {"y_string_unicode_escaped_double_quote.json", "object_required"},
        {"y_string_utf8.json", "object_required"},
        {"y_string_with_del_character.json", "object_required"},
        {"y_structure_lonely_false.json", "object_required"},
        {"y_structure_lonely_int.json", "object_required"},
        {"y_structure_lonely_negative_real.json", "object_required"},
        {"y_structure_lonely_null.json", "object_required"},
        {"y_structure_lonely_string.json", "object_required"},
        {"y_structure_lonely_true.json", "object_required"},
        {"y_structure_string_empty.json", "object_required"},
        {"y_structure_trailing_newline.json", "object_required"},
        {"y_structure_true_in_array.json", "object_required"},
        {"y_structure_whitespace_array.json", "object_required"},
        // No member name twice in one object.
        {"y_object_duplicated_key.json", "duplicate_key"},
        {"y_object_duplicated_key_and_value.json", "duplicate_key"},
    };
    // What the i_ cases give here: numbers Qt cannot hold as a finite double are refused by
    // its parse (syntax), text that is not UTF-8 by the UTF-8 rule, 500 levels by the depth
    // bound; escaped surrogates that do not pair up are kept as Qt keeps them.
    const QHash<QString, QString> implementationDefined{
        {"i_number_double_huge_neg_exp.json", "invalid_syntax"},
        {"i_number_huge_exp.json", "invalid_syntax"},
        {"i_number_neg_int_huge_exp.json", "invalid_syntax"},
        {"i_number_pos_double_huge_exp.json", "invalid_syntax"},
        {"i_number_real_neg_overflow.json", "invalid_syntax"},
        {"i_number_real_pos_overflow.json", "invalid_syntax"},
        {"i_number_real_underflow.json", "invalid_syntax"},
        {"i_number_too_big_neg_int.json", "object_required"},
        {"i_number_too_big_pos_int.json", "object_required"},
        {"i_number_very_big_negative_int.json", "object_required"},
        {"i_object_key_lone_2nd_surrogate.json", ""},
        {"i_string_1st_surrogate_but_2nd_missing.json", "object_required"},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", "object_required"},
        {"i_string_UTF-16LE_with_BOM.json", "invalid_utf8"},
        {"i_string_UTF-8_invalid_sequence.json", "invalid_utf8"},
        {"i_string_UTF8_surrogate_U+D800.json", "invalid_utf8"},
        {"i_string_incomplete_surrogate_and_escape_valid.json", "object_required"},
        {"i_string_incomplete_surrogate_pair.json", "object_required"},
        {"i_string_incomplete_surrogates_escape_valid.json", "object_required"},
        {"i_string_invalid_lonely_surrogate.json", "object_required"},
        {"i_string_invalid_surrogate.json", "object_required"},
        {"i_string_invalid_utf-8.json", "invalid_utf8"},
        {"i_string_inverted_surrogates_U+1D11E.json", "object_required"},
        {"i_string_iso_latin_1.json", "invalid_utf8"},
        {"i_string_lone_second_surrogate.json", "object_required"},
        {"i_string_lone_utf8_continuation_byte.json", "invalid_utf8"},
        {"i_string_not_in_unicode_range.json", "invalid_utf8"},
        {"i_string_overlong_sequence_2_bytes.json", "invalid_utf8"},
        {"i_string_overlong_sequence_6_bytes.json", "invalid_utf8"},
        {"i_string_overlong_sequence_6_bytes_null.json", "invalid_utf8"},
        {"i_string_truncated-utf-8.json", "invalid_utf8"},
        {"i_string_utf16BE_no_BOM.json", "invalid_utf8"},
        {"i_string_utf16LE_no_BOM.json", "invalid_utf8"},
        {"i_structure_500_nested_arrays.json", "depth_exceeded"},
        {"i_structure_UTF-8_BOM_empty_object.json", ""},
    };

    const QDir folder(suiteFolder());
    const QStringList files = folder.entryList(QStringList{"*.json"}, QDir::Files, QDir::Name);
    // Without files the loop below would run no check and the final count would still agree, so an
    // empty folder has to fail here.
    QVERIFY2(!files.isEmpty(), qPrintable(folder.path()));
    // Every name in the two tables must exist in the folder and have the right prefix. A renamed
    // or misspelt entry would otherwise go unused without notice.
    for (auto it = stricterRules.cbegin(); it != stricterRules.cend(); ++it)
        QVERIFY2(it.key().startsWith("y_") && files.contains(it.key()), qPrintable(it.key()));
    for (auto it = implementationDefined.cbegin(); it != implementationDefined.cend(); ++it)
        QVERIFY2(it.key().startsWith("i_") && files.contains(it.key()), qPrintable(it.key()));

    // Each file adds to exactly one of these, so that the last line can tell whether any was
    // passed over.
    int refusedN = 0, acceptedY = 0, exceptionsY = 0, casesI = 0;
    for (const QString &name : files) {
        const QByteArray bytes = readFile(folder.filePath(name));
        const QString got = parseOutcome(bytes);
        if (name.startsWith("n_")) {
            QVERIFY2(!got.isEmpty(), qPrintable(name + " accepted"));
            // A refusal must be a ParseError with the usual prefix. The colon and the blank occur
            // only in the markers that outcome gives for anything else.
            QVERIFY2(!got.contains(':') && !got.contains(' '), qPrintable(name + " -> " + got));
            ++refusedN;
        } else if (name.startsWith("y_")) {
            // A file that is not in the table gives an empty text, which is also the outcome for
            // an accepted document. So unlisted y_ files must be accepted.
            const QString expected = stricterRules.value(name);
            QVERIFY2(got == expected, qPrintable(name + " -> " + got + ", expected '" + expected + "'"));
            // The conditional picks the counter itself, so one of the two is raised.
            ++(expected.isEmpty() ? acceptedY : exceptionsY);
        } else if (name.startsWith("i_")) {
            qInfo("%s: %s", qPrintable(name), got.isEmpty() ? "accepted" : qPrintable(got));
            // An unlisted name would look up as "" and pass for an expected acceptance, so the
            // file must be found in the table first.
            QVERIFY2(implementationDefined.contains(name), qPrintable(name + " not recorded"));
            QVERIFY2(got == implementationDefined.value(name), qPrintable(name + " -> " + got));
            ++casesI;
        }
    }
    qInfo("n_ refused: %d, y_ accepted: %d, y_ refused by stricter rules: %d, i_ recorded: %d",
          refusedN, acceptedY, exceptionsY, casesI);
    // A file with any other prefix is counted nowhere, which makes the sum too small and fails the
    // test.
    QCOMPARE(refusedN + acceptedY + exceptionsY + casesI, files.size());
}

// The tests need no window, so only a QCoreApplication is created and no display is required.
QTEST_GUILESS_MAIN(tst_StrictEvidenceJson)
#include "tst_StrictEvidenceJson.moc"

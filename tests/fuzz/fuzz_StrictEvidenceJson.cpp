// Evidence documents as the readers take them: the whole strict read, and the prescan alone.
#include "FuzzSupport.h"

#include "evidence/StrictEvidenceJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The full list of refusal codes the checks below accept; a new code in the parser has to be added
// here, or the first input that triggers it fails.
const QSet<QString> kCodes = {
    QStringLiteral("evidence_json_input_bound"), QStringLiteral("evidence_json_invalid_utf8"),
    QStringLiteral("evidence_json_invalid_syntax"), QStringLiteral("evidence_json_invalid_string"),
    QStringLiteral("evidence_json_depth_exceeded"), QStringLiteral("evidence_json_object_required"),
    QStringLiteral("evidence_json_duplicate_key"), QStringLiteral("evidence_json_invalid_primitive"),
    QStringLiteral("evidence_json_integer_number_required")};

// 0: refused with one of the codes, 1: accepted.
int read(const QByteArray& input, bool integers, QJsonObject* object, QString* code = nullptr)
{
    // Just ParseError is caught, so any other exception leaves the function and ends the run as a
    // crash.
    try {
        *object = StrictEvidenceJson::parseObject(input, integers);
        return 1;
    } catch (const StrictEvidenceJson::ParseError& e) {
        FUZZ_REQUIRE(kCodes.contains(e.code()));
        if (code)
            *code = e.code();
        return 0;
    }
}


}

Fuzz::Seeds Fuzz::seeds()
{
    QJsonObject nested{{QStringLiteral("a"), QJsonArray{1, 2.5, true, QJsonValue(), QStringLiteral("t\u00e9xt\n")}}};
    QJsonObject o{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
                  {QStringLiteral("sequence"), 12345678},
                  {QStringLiteral("ticks"), QStringLiteral("18446744073709551615")},
                  {QStringLiteral("nested"), nested}};
    return {{QStringLiteral("object.json"), QJsonDocument(o).toJson(QJsonDocument::Compact)},
            {QStringLiteral("indented.json"), QJsonDocument(o).toJson(QJsonDocument::Indented)},
            {QStringLiteral("bom.json"), QByteArray("\xEF\xBB\xBF{\"a\":-0.5e-3}")},
            {QStringLiteral("deep.json"), QByteArray(100000, '[')},
            {QStringLiteral("deep-object.json"), QByteArray("{\"a\":") + QByteArray(100000, '[')},
            {QStringLiteral("duplicate.json"), QByteArray("{\"a\":1,\"\\u0061\":2}")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    QJsonObject loose;
    QJsonObject strict;
    QString code;
    // The same bytes are read twice, differing just in the integer rule. The code is kept from
    // this first read alone, and the depth check below relies on it.
    const int accepted = read(input, false, &loose, &code);
    const int acceptedAsIntegers = read(input, true, &strict);
    // Nested 100,000 deep, closed or not: refused for its depth, before anything else.
    const bool deep = Fuzz::replaying("deep.json");
    const bool deepObject = Fuzz::replaying("deep-object.json");
    // An unclosed top-level array could also be refused for its syntax or for not being an object,
    // so testing the code pins down that depth is noticed first.
    if (deep || deepObject)
        FUZZ_REQUIRE(!accepted && code == QLatin1String("evidence_json_depth_exceeded"));
    // Requiring integers can only refuse more.
    FUZZ_REQUIRE(accepted || !acceptedAsIntegers);
    if (acceptedAsIntegers)
        FUZZ_REQUIRE(strict == loose);
    if (accepted) {
        // The prescan alone never refuses what the whole read accepts.
        try {
            StrictEvidenceJson::prescan(input);
        } catch (const StrictEvidenceJson::ParseError&) {
            // A string literal is a non-null pointer, so its negation is false and this check
            // fails whenever it is reached.
            FUZZ_REQUIRE(!"prescan refused an accepted document");
        }
        // Written out by Qt (as the writers do), the document reads back the same: canonical form.
        const QByteArray written = QJsonDocument(loose).toJson(QJsonDocument::Compact);
        QJsonObject again;
        FUZZ_REQUIRE(read(written, false, &again) == 1);
        FUZZ_REQUIRE(Fuzz::readsBackAs(loose, again));
        // QJsonObject keeps its keys sorted, so the second writing must match byte for byte
        // whatever order the input had them in.
        FUZZ_REQUIRE(QJsonDocument(again).toJson(QJsonDocument::Compact) == written);
    } else {
        // The prescan may well pass a document that the whole read refused, so passing is no
        // failure; if it does refuse, the code must be a known one.
        try {
            StrictEvidenceJson::prescan(input);
        } catch (const StrictEvidenceJson::ParseError& e) {
            FUZZ_REQUIRE(kCodes.contains(e.code()));
        }
    }
    return 0;
}

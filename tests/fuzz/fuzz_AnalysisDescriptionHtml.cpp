// The workspace's analysis table of any JSON object (a saved analysis as the database returns
// it): the fixed heading first, no markup of the analysis's texts through, one table per
// presentation and five rows per measure.
#include "FuzzSupport.h"

#include "next/workspace/AnalysisDisplay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray seed(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // One window serves three of the measure's columns and mixes a long fraction, a null and a
    // very small number, so a single seed takes each of them through the number formatting.
    const QJsonObject window{{QStringLiteral("status"), QStringLiteral("available")},
                             {QStringLiteral("median"), 0.123456789},
                             {QStringLiteral("median_change_from_baseline"), QJsonValue::Null},
                             {QStringLiteral("range"), 1e-9}};
    // "answer" is a string where its siblings are objects; the measure still has to give its five
    // rows. The channel carries a script tag and the unit an ampersand and quotes, which must come
    // out as text.
    const QJsonObject measure{{QStringLiteral("channel"), QStringLiteral("<script>alert(1)</script>")},
                              {QStringLiteral("unit"), QStringLiteral("µS & \"x\"")},
                              {QStringLiteral("baseline"), window},
                              {QStringLiteral("question"), window},
                              {QStringLiteral("waiting_for_answer"),
                               QJsonObject{{QStringLiteral("status"), QStringLiteral("not_applicable")}}},
                              {QStringLiteral("answer"), QStringLiteral("not an object")},
                              {QStringLiteral("recovery"), window}};
    // Expected counts for this seed: two presentations, so two tables, although "odd" is not an
    // object. The first has two measures, one of them the bare number 5, and "odd" has none, so 5
    // * 2 + 0 = 10 rows.
    const QJsonObject full{{QStringLiteral("engine"), QStringLiteral("descriptive-signals-1")},
                           {QStringLiteral("source_kind"), QStringLiteral("<b>synthetic</b>")},
                           {QStringLiteral("presentations"),
                            QJsonArray{QJsonObject{{QStringLiteral("presentation_id"), QStringLiteral("p</h3><h1>")},
                                                   {QStringLiteral("measures"), QJsonArray{measure, 5}}},
                                       QStringLiteral("odd")}},
                           {QStringLiteral("limitations"), QStringLiteral("</p><table>")}};
    return {{QStringLiteral("empty.json"), seed(QJsonObject{})},
            {QStringLiteral("full.json"), seed(full)},
            {QStringLiteral("mistyped.json"),
             seed(QJsonObject{{QStringLiteral("presentations"), QStringLiteral("x")},
                              {QStringLiteral("source_kind"), QJsonArray{1}}})}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // Bytes that fail to parse give a null document, so this one test drops both broken JSON and a
    // top-level array.
    if (!document.isObject())
        return 0;
    const QJsonObject analysis = document.object();
    const QString html = KestrilonNext::analysisDescriptionHtml(analysis);
    FUZZ_REQUIRE(html.startsWith(QStringLiteral("<h2>Descriptive changes around questions and answers</h2><p>")));
    FUZZ_REQUIRE(html.endsWith(QStringLiteral("</p>")));
    // Tag names in HTML ignore case, so the search does too. Escaped text does not trip it, since
    // "&lt;script" has no "<" before the name.
    FUZZ_REQUIRE(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    FUZZ_REQUIRE(!html.contains(QStringLiteral("<h1"), Qt::CaseInsensitive));
    const QJsonArray presentations = analysis.value(QStringLiteral("presentations")).toArray();
    int rows = 0;
    // The expected row count comes from the input, not from the HTML. toObject() and toArray()
    // turn a value of another type into an empty one, so a mistyped presentation or measures list
    // adds no rows, while each array element inside measures adds five whatever its type.
    for (const QJsonValue &presentation : presentations)
        rows += 5 * presentation.toObject().value(QStringLiteral("measures")).toArray().size();
    // A "presentations" value that is not an array counts as empty, so no table may appear for it,
    // as in the mistyped seed.
    FUZZ_REQUIRE(html.count(QStringLiteral("<table ")) == presentations.size());
    FUZZ_REQUIRE(html.count(QStringLiteral("</table>")) == presentations.size());
    FUZZ_REQUIRE(html.count(QStringLiteral("<tr><td>")) == rows);
    return 0;
}

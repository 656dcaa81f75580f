// The exam summary page of any JSON object: refused with its one message, or a page that opens
// with the fixed head and into which no markup of the summary's texts got through.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/intake/ExamSummaryHtml.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Each input is parsed as JSON and, if it is an object, rendered once. The page is then searched
// as plain text for its fixed start, its fixed end and signs of unescaped markup, while a refusal
// is judged by its exact wording. The seeds all grow from one small summary, to which they add
// texts full of markup or a single deviation. This constant stops inside the meta tag, before the
// policy's content, so the policy itself can change without failing the check.
const char head[] = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\"";

QJsonObject accepted()
{
    // Builds a fresh object on every call, so a seed can insert or overwrite members without
    // touching the other seeds.
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("exam-review-summary-1")},
                       {QStringLiteral("professional_ready"), false},
                       {QStringLiteral("opinion_status"), QStringLiteral("not_assessable")}};
}

QByteArray seed(QJsonObject object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QJsonObject full = accepted();
    full.insert(QStringLiteral("person"), QJsonObject{{QStringLiteral("name"), QStringLiteral("<b>Dana</b>")}});
    // Markup sits at several depths, here inside an array element, because a single value written
    // without escaping is enough to put a tag into the page.
    full.insert(QStringLiteral("questions"),
                QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("<script>alert(1)</script>")},
                                       {QStringLiteral("approval_at_freeze"), false},
                                       {QStringLiteral("current_review"),
                                        QJsonObject{{QStringLiteral("legacy_combined"), true}}}}});
    full.insert(QStringLiteral("examiner_opinion_draft"),
                QJsonObject{{QStringLiteral("status"), QStringLiteral("attributed_human_draft_not_machine_conclusion")},
                            {QStringLiteral("summary"), QStringLiteral("a\"b'c&d")},
                            {QStringLiteral("version"), 2}});
    // The median is a JSON number but its change from baseline is the text "5", so one phase
    // carries both types.
    QJsonObject phase{{QStringLiteral("status"), QStringLiteral("available")},
                      {QStringLiteral("median"), 1234567890.0},
                      {QStringLiteral("median_change_from_baseline"), QStringLiteral("5")}};
    full.insert(QStringLiteral("selected_analysis"),
                QJsonObject{{QStringLiteral("recording_id"), QStringLiteral("r&1")},
                            {QStringLiteral("presentations"),
                             QJsonArray{QJsonObject{{QStringLiteral("presentation_id"), QStringLiteral("p<1>")},
                                                    {QStringLiteral("measures"),
                                                     QJsonArray{QJsonObject{{QStringLiteral("channel"), QStringLiteral("gsr")},
                                                                            {QStringLiteral("baseline"), phase}}}}}}},
                            {QStringLiteral("review_history"),
                             QJsonArray{QJsonObject{{QStringLiteral("reviewer"), QStringLiteral("<i>R</i>")}}}}});
    // Left unescaped, this id would add a closing pre tag with no opening one, which upsets the
    // tag count below as well as the script check.
    full.insert(QStringLiteral("snapshot"), QJsonObject{{QStringLiteral("id"), QStringLiteral("</pre><script>")}});
    QJsonObject attributed = accepted();
    attributed.insert(QStringLiteral("selected_analysis"),
                      QJsonObject{{QStringLiteral("native_recording_attribution"),
                                   QJsonObject{{QStringLiteral("contract"), QStringLiteral("other")}}}});
    QJsonObject refused = accepted();
    // The word false as text instead of the boolean: the only difference from accepted() is the
    // JSON type.
    refused.insert(QStringLiteral("professional_ready"), QStringLiteral("false"));
    return {{QStringLiteral("minimal.json"), seed(accepted())},
            {QStringLiteral("full.json"), seed(full)},
            {QStringLiteral("foreign-attribution.json"), seed(attributed)},
            {QStringLiteral("ready-as-text.json"), seed(refused)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // Broken JSON yields a null document, so it leaves here together with top-level arrays.
    if (!document.isObject())
        return 0;
    try {
        const QString html = KestrilonNext::renderExamSummaryHtml(document.object());
        FUZZ_REQUIRE(html.startsWith(QString::fromUtf8(head)));
        // HTML tag names ignore case, so the search does too. A text whose angle bracket was
        // escaped does not match.
        FUZZ_REQUIRE(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        FUZZ_REQUIRE(html.count(QStringLiteral("<pre>")) == html.count(QStringLiteral("</pre>")));
        FUZZ_REQUIRE(html.endsWith(QStringLiteral("</p></body></html>")));
    } catch (const KestrilonNext::Error &e) {
        const QString message = QString::fromUtf8(e.what());
        // The whole message is compared, so rewording either one in the renderer needs the same
        // change here. An exception of another type is not caught and ends the run.
        FUZZ_REQUIRE(message == QLatin1String("Unsupported development summary")
                     || message == QLatin1String("Native reviewed attribution is inconsistent; retain the preserved source"));
    }
    return 0;
}

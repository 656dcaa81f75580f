/*
 * Builds the attribution table as one HTML string, in the order the reader sees it: reviewer and
 * notices, then a row for each presentation, then the closing statement. Values taken from the
 * JSON pass through the escaping helpers before they join the markup, while literals are appended
 * as they are. The contract is checked before any HTML is built, so a refused object leaves no
 * partial text.
 */
#include "next/evidence/AttributionSection.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// Only the four characters that could start markup or end an attribute change.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // A single pass looks at each source character once, so the ampersand of an entity just
    // written is not escaped a second time.
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("&quot;");
        else
            out += c;
    }
    return out;
}

// A missing member or one that is not a string yields an empty text, so its place in the page
// stays blank and nothing is thrown.
QString textOf(const QJsonObject &object, const char *key)
{
    return escaped(object.value(QLatin1String(key)).toString());
}

}

QString nativeReviewedAttributionHtml(const QJsonObject &attribution)
{
    if (attribution.isEmpty())
        return QString();
    if (attribution.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-reviewed-recording-attribution-1")))
        throw KestrilonNext::Error(QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source"));

    QString html = QStringLiteral("<h2>Native frozen questions and recorded operator selections</h2><p>Reviewer: ")
                   + textOf(attribution, "reviewer") + QStringLiteral("<br>Review rationale: ")
                   + textOf(attribution, "reason") + QStringLiteral("</p><p>") + textOf(attribution, "axis_caption")
                   + QStringLiteral("</p><p>") + textOf(attribution, "answer_notice")
                   + QStringLiteral("</p><table><tr><th>Presentation / exact frozen question</th><th>Recorded operator "
                                    "selection / state</th><th>Explicit reviewed record bounds</th></tr>");
    for (const QJsonValue &value : attribution.value(QStringLiteral("presentations")).toArray()) {
        const QJsonObject p = value.toObject();
        const QJsonValue answer = p.value(QStringLiteral("recorded_operator_answer"));
        // Three outcomes: true gives Yes, false gives No, and null, a missing member or any other
        // type counts as no selection. Testing the type first keeps an unanswered question from
        // showing as No.
        const QString answerText = answer.isBool() ? (answer.toBool() ? QStringLiteral("Yes") : QStringLiteral("No"))
                                                   : QStringLiteral("No recorded selection");
        const QJsonObject indices = p.value(QStringLiteral("reviewed_record_indices")).toObject();
        QStringList bounds;
        // The list fixes the order of the bounds in the cell. The cast to an integer matters for
        // large indices: 1234567 prints in full, where the default format for a double would give
        // 1.23457e+06.
        for (const char *key : {"baseline_start_record", "question_onset_record", "question_offset_record",
                                "answer_onset_record", "answer_offset_record", "recovery_end_record"})
            bounds << QLatin1String(key) + QLatin1Char('=')
                          + QString::number(qint64(indices.value(QLatin1String(key)).toDouble()));
        html += QStringLiteral("<tr><td>") + textOf(p, "presentation_id") + QStringLiteral(" / ")
                + textOf(p, "question_type") + QStringLiteral("<br>") + textOf(p, "question_text")
                + QStringLiteral("</td><td>") + answerText + QStringLiteral(" / ") + textOf(p, "operator_state")
                + QStringLiteral("<br>Expected setting: unavailable in this projection</td><td>")
                + escaped(bounds.join(QStringLiteral("; "))) + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table><p>Preserved JSON self-consistency only. No authenticated origin, current-file "
                           "verification, speech-duration determination or professional qualification.</p>");
    return html;
}

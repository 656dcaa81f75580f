/*
 * Turns a saved descriptive analysis into the HTML the workspace displays, and carries a recording
 * from file to saved analysis in three steps. recordingImportQuestionIds takes the ids from the
 * store, runRecordingImport analyses the file with them but without a store, and
 * saveRecordingImport writes the outcome back. The steps share no state in this code; the id list
 * and the RecordingImportResult are what joins them. The HTML side reads its JSON leniently: an
 * absent member becomes an empty object, array or string, so an incomplete analysis gives a
 * thinner page and not an exception.
 */
#include "next/workspace/AnalysisDisplay.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace KestrilonNext {

const char descriptiveAnalysisEngine[] = "descriptive-signals-1";

namespace {

QString esc(const QJsonValue &value)
{
    // A value that is not a string gives empty text here, so a number or null stored in a text
    // member is not shown.
    return value.toString().toHtmlEscaped();
}

// A missing member and a stored null (a statistic that was not finite) both read "Unavailable":
// a null must never be shown as 0.
QString windowNumber(const QJsonObject &window, const char *name)
{
    const QJsonValue value = window.value(QLatin1String(name));
    if (!value.isDouble())
        return interfaceText("Unavailable");
    return analysisNumberText(value.toDouble());
}

// The larger magnitude of the two medians a window's change was taken from.
double changeReference(const QJsonObject &measure, const QJsonObject &window)
{
    // A missing median counts as 0, so the other one alone sets the scale. Signs do not matter:
    // medians of -64 and 63.5 give 64.
    const double own = std::fabs(window.value(QStringLiteral("median")).toDouble());
    const double baseline =
        std::fabs(measure.value(QStringLiteral("baseline")).toObject().value(QStringLiteral("median")).toDouble());
    return std::max(own, baseline);
}

QString windowChange(const QJsonObject &measure, const QJsonObject &window)
{
    // The stored change is what gets shown; the medians only tell how small it must be to count as
    // noise.
    const QJsonValue value = window.value(QStringLiteral("median_change_from_baseline"));
    if (!value.isDouble())
        return interfaceText("Unavailable");
    return analysisChangeText(value.toDouble(), changeReference(measure, window));
}

}

bool isDisplayableAnalysis(const QJsonObject &analysis)
{
    // The whole name must match, so "descriptive-signals-2" is not displayable.
    const QJsonValue engine = analysis.value(QStringLiteral("engine"));
    return engine.isString() && engine.toString() == QLatin1String(descriptiveAnalysisEngine);
}

// Large values switch to an exponent once they need more than seven integer digits: 12345678
// becomes "1.234568e+07".
QString analysisNumberText(double value)
{
    // QString::number never uses the user's locale.
    return QString::number(value, 'g', 7);
}

// With a reference of 64 the limit is 6.4e-11: a change of -1.4e-14 reads "0", while 1e-10 is
// printed as it is. With a reference of 0 only a change of exactly 0 passes the test, which also
// keeps a negative zero from reading "-0".
QString analysisChangeText(double change, double reference)
{
    // A subtraction of two doubles up to `reference` errs by a few units in their last place
    // (about 2.2e-16 of it); one part in 1e12 of the reference is far above that noise and far
    // below any change the seven shown digits could express.
    if (std::isfinite(change) && std::isfinite(reference) && std::fabs(change) <= std::fabs(reference) * 1e-12)
        return QStringLiteral("0");
    return analysisNumberText(change);
}

QString analysisDescriptionHtml(const QJsonObject &analysis)
{
    // These names are both the keys looked up in each measure and the text of the Phase column, so
    // rewording one for display would also lose its data. Their order is the row order.
    static const char *const windowNames[] = {"baseline", "question", "waiting_for_answer", "answer", "recovery"};
    const QStringList headings{interfaceText("Channel / unit"),       interfaceText("Phase"),
                               interfaceText("Median"),               interfaceText("Change from baseline"),
                               interfaceText("Range"),                interfaceText("Quality")};
    QString html = QStringLiteral("<h2>") + interfaceText("Descriptive changes around questions and answers")
                   + QStringLiteral("</h2><p>") + esc(analysis.value(QStringLiteral("source_kind")))
                   + QStringLiteral(" — ") + interfaceText("No truth / deception recommendation")
                   + QStringLiteral("</p>");
    const QJsonArray presentations = analysis.value(QStringLiteral("presentations")).toArray();
    for (const QJsonValue &presentationValue : presentations) {
        const QJsonObject presentation = presentationValue.toObject();
        html += QStringLiteral("<h3>") + esc(presentation.value(QStringLiteral("presentation_id")))
                + QStringLiteral("</h3><table border='1' cellspacing='0' cellpadding='6'><tr><th>")
                + headings.join(QStringLiteral("</th><th>")) + QStringLiteral("</th></tr>");
        const QJsonArray measures = presentation.value(QStringLiteral("measures")).toArray();
        for (const QJsonValue &measureValue : measures) {
            const QJsonObject measure = measureValue.toObject();
            const QString channel = esc(measure.value(QStringLiteral("channel"))) + QStringLiteral(" / ")
                                    + esc(measure.value(QStringLiteral("unit")));
            for (const char *name : windowNames) {
                // A window absent from the measure still gets its row: the empty object reads
                // "Unavailable" for the numbers and leaves the quality blank.
                const QJsonObject window = measure.value(QLatin1String(name)).toObject();
                html += QStringLiteral("<tr><td>") + channel + QStringLiteral("</td><td>") + QLatin1String(name)
                        + QStringLiteral("</td><td>") + windowNumber(window, "median") + QStringLiteral("</td><td>")
                        + windowChange(measure, window) + QStringLiteral("</td><td>")
                        + windowNumber(window, "range") + QStringLiteral("</td><td>")
                        + esc(window.value(QStringLiteral("status"))) + QStringLiteral("</td></tr>");
            }
        }
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral("<p>") + esc(analysis.value(QStringLiteral("limitations"))) + QStringLiteral("</p>");
    return html;
}

QStringList recordingImportQuestionIds(Store &store, const QString &examId)
{
    if (examId.isEmpty())
        throw Error(QStringLiteral("Select exam"));
    QStringList ids;
    const QJsonArray questions = store.listRecords(QStringLiteral("questions"), examId);
    for (const QJsonValue &question : questions)
        ids << question.toObject().value(QStringLiteral("id")).toString();
    if (ids.isEmpty())
        throw Error(QStringLiteral("No question identifiers to correlate"));
    return ids;
}

RecordingImportResult runRecordingImport(const QString &path, const QStringList &questionIds)
{
    // No exception may leave a thread-pool task: every failure becomes the result's message.
    RecordingImportResult result;
    try {
        result.analysis = analyzeRecordingFile(path, questionIds);
        // Set only after the analysis has returned, so ok never stands beside a failed run; both
        // handlers leave it false.
        result.ok = true;
    } catch (const std::exception &error) {
        result.analysis = QJsonObject();
        result.message = QString::fromUtf8(error.what());
    } catch (...) {
        result.analysis = QJsonObject();
        result.message = QStringLiteral("Recording analysis failed");
    }
    return result;
}

QString saveRecordingImport(Store &store, const QString &examId, const RecordingImportResult &result)
{
    // Checked before the store is touched, since a failed result holds an empty analysis. The
    // failure caught on the task's thread surfaces here, on the caller's.
    if (!result.ok)
        throw Error(result.message);
    return store.saveAnalysis(examId, result.analysis);
}

}

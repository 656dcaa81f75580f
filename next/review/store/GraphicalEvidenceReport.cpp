/*
 * Paints an already checked evidence report section by section and can capture the same pages as
 * PDF bytes. ReportPages reads the summary, the selected analysis and the preserved recording,
 * turns their JSON members into text and hands it to a canvas that carries the painter, the
 * vertical cursor and the flag telling whether a waveform window showed data. Section order
 * matters: the question list fills the id-to-text map that the waveform appendix reads afterwards.
 * The PDF path builds the checked input first, paints into a memory buffer and then tests the
 * finished bytes.
 */
#include "next/review/store/GraphicalEvidenceReport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/store/QualityRecordingReader.h"
#include "next/review/store/ReportTextLayout.h"

#include <QBuffer>
#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace KestrilonNext {

namespace {

// Fill behind the draft, synthetic-data and provenance warnings.
const QColor bannerColour(255, 239, 199);
// Used for the vertical time lines and for the frame of a waveform plot.
const QColor gridColour(197, 208, 218);
// Shades the baseline, waiting and recovery phases; the inner colour shades question and answer,
// so neighbouring phases stay distinguishable.
const QColor outerBandColour(244, 247, 250);
const QColor innerBandColour(224, 235, 244);

QJsonObject objectOfGraphicalEvidenceReport(const QJsonObject &object, const char *key)
{
    // A missing member or one that is not an object becomes an empty object, so lookups can be
    // chained without a check at each level.
    return object.value(QLatin1String(key)).toObject();
}

QString textOfGraphicalEvidenceReport(const QJsonObject &object, const char *key)
{
    return reportText(object, QLatin1String(key));
}

QString numberOf(const QJsonObject &object, const char *key)
{
    return reportNumber(object, QLatin1String(key));
}

// The member read as an integer: a finite JSON number truncated toward zero, else 0.
QString integerOfGraphicalEvidenceReport(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    const double d = value.toDouble(0);
    // A non-number has already become 0 here, and isDouble sends it to the same fallback. The
    // limit lies just below 2^63, about 9.223e18, so the cast to qint64 stays defined. For example
    // 12.9 prints 12, -3.7 prints -3, and 1e19 prints 0.
    if (!value.isDouble() || !std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return QStringLiteral("0");
    return QString::number(qint64(d));
}

// A JSON value as printed in a label: numbers in their shortest decimal form, strings unchanged.
QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, missing values, arrays and objects print as nothing.
    return QString();
}

// Lays out one report on one canvas. It keeps references to both, and the summary and recording
// members refer into the report, so the report must outlive this object.
class ReportPages
{
public:
    ReportPages(ReportCanvas &canvas, const GraphicalEvidenceReport &report)
        : c(canvas)
        , r(report)
        , S(report.summary)
        , A(objectOfGraphicalEvidenceReport(report.summary, "selected_analysis"))
        , R(report.recording)
        , T(objectOfGraphicalEvidenceReport(A, "native_recording_attribution"))
        , native(!T.isEmpty())
    {
    }

    // Runs the sections in reading order between begin and finish. questionList has to run before
    // appendix, because it fills questionTexts; the other way round each waveform window would
    // name an empty source question.
    void paint()
    {
        c.begin();
        c.startReportPage();
        title();
        header();
        if (textOfGraphicalEvidenceReport(A, "source_kind") == QLatin1String("synthetic"))
            P("SYNTHETIC DATA ONLY - No real examination, person assessment or physical device validation.", 10, true,
              bannerColour);
        H("Scope and interpretation");
        P(textOfGraphicalEvidenceReport(S, "limitations"), 9, false);
        // A non-empty attribution marks the recording as native. buildGraphicalEvidenceReport has
        // already compared that attribution with the one derived from the recording, so its
        // presence is enough here.
        if (native)
            nativeSection();
        c.drawReportField(QStringLiteral("Questions absent from selected analysis"),
                          integerOfGraphicalEvidenceReport(S, "questions_missing_from_selected_analysis"));
        setup();
        questionList();
        preparation();
        inventory();
        appendix();
        measurements();
        reviews();
        opinion();
        provenance();
        c.finish();
    }

private:
    ReportCanvas &c;
    const GraphicalEvidenceReport &r;
    const QJsonObject &S;
    // Members are initialised in declaration order: A must stand before T, which is read from it,
    // and T before native, which tests it. Reordering these fields would read an object that is
    // not yet constructed.
    const QJsonObject A;
    const QJsonObject &R;
    const QJsonObject T;
    const bool native;
    // Maps a question id to its printed wording. questionList writes it and appendix reads it; an
    // unknown id yields an empty string.
    QHash<QString, QString> questionTexts;

    void P(const QString &text, double size, bool bold, const QColor &background = Qt::transparent)
    {
        c.drawReportParagraph(text, size, bold, background);
    }
    void P(const char *text, double size, bool bold, const QColor &background = Qt::transparent)
    {
        P(QString::fromUtf8(text), size, bold, background);
    }
    void F(const char *label, const QString &value) { c.drawReportField(QString::fromUtf8(label), value); }
    void H(const QString &text) { c.drawReportHeading(text); }
    void H(const char *text) { H(QString::fromUtf8(text)); }

    // Replaces only a zero-length text, so a stored value is otherwise printed as it stands.
    static QString orElse(const QString &text, const char *fallback)
    {
        return text.isEmpty() ? QString::fromUtf8(fallback) : text;
    }

    void title()
    {
        P("Examination Evidence Review", 23, true);
        P("DEVELOPMENT DRAFT - NOT A PROFESSIONAL KESTRILON REPORT\nNo automated truth/deception conclusion, "
          "validated-method score, final approval or authenticated signature.",
          10, true, bannerColour);
    }

    void header()
    {
        F("Case", textOfGraphicalEvidenceReport(objectOfGraphicalEvidenceReport(S, "case"), "title"));
        F("Examinee", textOfGraphicalEvidenceReport(objectOfGraphicalEvidenceReport(S, "person"), "name"));
        F("Exam", textOfGraphicalEvidenceReport(objectOfGraphicalEvidenceReport(S, "exam"), "id"));
        // The fallbacks differ on purpose of meaning: "None" says that no analysis is selected,
        // while "Not available" says that a fact about the recording is missing.
        F("Selected analysis", orElse(textOfGraphicalEvidenceReport(A, "id"), "None"));
        F("Recording", orElse(textOfGraphicalEvidenceReport(A, "recording_id"), "Not available"));
        F("Declared source", orElse(textOfGraphicalEvidenceReport(A, "source_kind"), "Not available"));
        // The recording is empty only when the report was built without an analysis, since an
        // analysis with an empty recording is refused. The claim of recomputed results rests on
        // the rerun that buildGraphicalEvidenceReport compares with the stored analysis.
        F("Reproducibility", QString::fromUtf8(R.isEmpty() ? "Original recording not supplied: waveform appendix unavailable"
                                                           : "Descriptive results recomputed from preserved recording; "
                                                             "not sensor-authenticity verification"));
    }

    // Takes question wording and answers from the attribution's own presentations, not from the
    // summary's question list, so the printed text is that of the frozen snapshot.
    void nativeSection()
    {
        H("Native frozen questions and recorded operator selections");
        P("Examinee and case header metadata are current Store metadata, not historical identity verification. "
          "Question wording and preparation use the exact source-bound frozen snapshot, not the latest snapshot.",
          8, false);
        F("Explicit window reviewer", textOfGraphicalEvidenceReport(T, "reviewer"));
        F("Review rationale", textOfGraphicalEvidenceReport(T, "reason"));
        P(textOfGraphicalEvidenceReport(T, "axis_caption"), 8, true);
        P(textOfGraphicalEvidenceReport(T, "answer_notice"), 8, false);
        for (const QJsonValue &value : T.value(QLatin1String("presentations")).toArray()) {
            const QJsonObject p = value.toObject();
            P(textOfGraphicalEvidenceReport(p, "presentation_id") + QStringLiteral(" | ") + textOfGraphicalEvidenceReport(p, "question_type"), 9, true);
            P(textOfGraphicalEvidenceReport(p, "question_text"), 9, false);
            const QJsonValue answer = p.value(QLatin1String("recorded_operator_answer"));
            // Only a JSON boolean counts as a selection. A null, missing or textual answer prints
            // "No recorded selection" and so cannot be mistaken for a recorded "No".
            const QString selection = answer.isBool() ? (answer.toBool() ? QStringLiteral("Yes") : QStringLiteral("No"))
                                                      : QStringLiteral("No recorded selection");
            P(QStringLiteral("Recorded operator selection / state: ") + selection + QStringLiteral(" / ")
                  + textOfGraphicalEvidenceReport(p, "operator_state"),
              9, false);
            P("Expected answer setting: not preserved in this projection; never inferred from the recorded selection.", 8,
              false);
            const QJsonObject indices = objectOfGraphicalEvidenceReport(p, "reviewed_record_indices");
            QStringList bounds;
            // The fixed list keeps the bounds in time order. Walking the object itself would
            // follow sorted keys and put answer_offset_record first.
            for (const char *key : {"baseline_start_record", "question_onset_record", "question_offset_record",
                                    "answer_onset_record", "answer_offset_record", "recovery_end_record"})
                bounds.append(QString::fromLatin1(key) + QLatin1Char('=') + integerOfGraphicalEvidenceReport(indices, key));
            P(QStringLiteral("Explicit reviewed record bounds: ") + bounds.join(QStringLiteral("; ")), 8, false);
        }
        P("Preserved JSON self-consistency only; not authenticated origin, current-file verification, measured "
          "spoken-answer duration or professional qualification.",
          8, true);
    }

    void setup()
    {
        H("Declared examination setup - not professional or legal clearance");
        const QJsonObject setup = objectOfGraphicalEvidenceReport(S, "exam_setup");
        // A field is printed when its member exists, even if its text is empty; an absent field
        // leaves no line at all.
        for (const char *key : {"purpose", "country_code", "region", "examinee_language", "scope",
                                "commission_reference", "intended_recipients"})
            if (setup.contains(QLatin1String(key)))
                P(QString::fromLatin1(key) + QStringLiteral(": ") + textOfGraphicalEvidenceReport(setup, key), 9, false);
        // The purpose member alone decides whether the setup counts as recorded. Without it the
        // notice is printed even when other setup fields were listed above.
        if (!setup.contains(QLatin1String("purpose")))
            P("Examination setup was not recorded in this historical input. No purpose, jurisdiction or method is "
              "inferred.",
              8, false);
    }

    void questionList()
    {
        H("Exact saved question list");
        for (const QJsonValue &value : S.value(QLatin1String("questions")).toArray()) {
            const QJsonObject q = value.toObject();
            const QString text = textOfGraphicalEvidenceReport(q, "text");
            // Keyed by the raw id, which is what the recording's presentations refer to. If an id
            // occurs twice, the later wording replaces the earlier one.
            questionTexts.insert(q.value(QLatin1String("id")).toString(), text);
            // The three-argument form of arg substitutes in a single pass, so a "%1" inside a type
            // or scope is printed literally instead of being replaced.
            const QString label = QStringLiteral("%1 | %2 | %3")
                                      .arg(valueText(q.value(QLatin1String("position"))), textOfGraphicalEvidenceReport(q, "type"),
                                           textOfGraphicalEvidenceReport(q, "scope"));
            c.drawReportLabelAndValue(label, text);
            P(text, 9, false);
            // Only the boolean true approves. A missing review, the number 1 or the string "true"
            // all print as not currently approved.
            const bool approved =
                objectOfGraphicalEvidenceReport(q, "current_review").value(QLatin1String("approved")) == QJsonValue(true);
            P(QStringLiteral("Coverage: ") + textOfGraphicalEvidenceReport(q, "coverage_state") + QStringLiteral(" | Current review: ")
                  + (approved ? QStringLiteral("approved wording declaration") : QStringLiteral("not currently approved")),
              8, false);
        }
    }

    void preparation()
    {
        H("Preparation and evidence boundaries");
        F("Preparation origin", textOfGraphicalEvidenceReport(S, "preparation_evidence_origin"));
        const QJsonObject evidence = objectOfGraphicalEvidenceReport(S, "preparation_evidence");
        // Lines follow the object's sorted keys, so the order is stable whatever order the members
        // were written in.
        for (auto it = evidence.begin(); it != evidence.end(); ++it) {
            // An entry that is not an object, or whose confirmed member is anything but boolean
            // true, falls on the unconfirmed side.
            const bool confirmed = it.value().toObject().value(QLatin1String("confirmed")) == QJsonValue(true);
            P(it.key() + QStringLiteral(": ")
                  + (confirmed ? QStringLiteral("operator-declared confirmed; not independent verification")
                               : QStringLiteral("not confirmed / unavailable")),
              9, false);
        }
    }

    void inventory()
    {
        c.breakAt(130);
        H("Channel inventory and quality");
        // With no analysis the coverage loop below has nothing to walk, so this line is what tells
        // the reader that the values are absent rather than zero.
        if (A.isEmpty())
            P("No selected analysis. Missing measurements are unavailable, never zero.", 9, false);
        for (const QJsonValue &value : A.value(QLatin1String("coverage")).toArray()) {
            const QJsonObject coverage = value.toObject();
            P(textOfGraphicalEvidenceReport(coverage, "channel") + QStringLiteral(": ")
                  + QStringLiteral("%1 declared samples | unit: %2 | descriptive only")
                        .arg(integerOfGraphicalEvidenceReport(coverage, "samples"), textOfGraphicalEvidenceReport(coverage, "unit")),
              9, false);
        }
        // The remaining lines are computed from samples, which a report without a recording does
        // not have.
        if (R.isEmpty())
            return;
        // Quality is worked out afresh from the preserved recording on each painting; it is not
        // read from the stored analysis.
        const QJsonObject quality = recordingSignalQuality(R);
        P("Objective recording checks only - no calibrated artifact or clinical quality classification.", 8, false);
        for (const QJsonValue &value : quality.value(QLatin1String("channels")).toArray()) {
            const QJsonObject k = value.toObject();
            // Native recordings count repeated times under a different member and label, because
            // their times are host admissions rather than receipts. Reading the wrong member would
            // lose the count.
            const QString duplicates = native ? QStringLiteral(" | duplicate admission times=")
                                                    + numberOf(k, "duplicate_host_admission_times")
                                              : QStringLiteral(" | duplicate receipt times=")
                                                    + numberOf(k, "duplicate_host_receipt_times");
            P(textOfGraphicalEvidenceReport(k, "channel") + QStringLiteral(" | valid=") + numberOf(k, "valid_samples")
                  + QStringLiteral(" | invalid=") + numberOf(k, "invalid_samples") + QStringLiteral(" | gaps=")
                  + numberOf(k, "advancing_gap_count") + duplicates + QStringLiteral(" | status=")
                  + textOfGraphicalEvidenceReport(k, "status"),
              8, false);
        }
    }

    // Draws one window for each pair of presentation and channel. The number of pairs was limited
    // when the report was built, which bounds the length of this section.
    void appendix()
    {
        if (R.isEmpty()) {
            P("Waveforms unavailable: this rendering received a minimized summary, not an exact preserved recording. "
              "No curve was reconstructed from summary statistics.",
              9, false);
            return;
        }
        c.breakAt(450);
        H("Question-indexed waveform appendix");
        P("Original preserved observations. Independent vertical scales; compare only with the labelled units and "
          "windows. First/min/max/last display reduction preserves extrema; source samples remain unchanged. Broken "
          "traces mark missing/invalid data or declared gaps.",
          8, false);
        // Runs on across presentations. With three channels, the first presentation has windows 1
        // to 3 and the second 4 to 6.
        int number = 0;
        for (const QJsonValue &value : R.value(QLatin1String("presentations")).toArray()) {
            const QJsonObject presentation = value.toObject();
            H(QStringLiteral("Presentation ") + textOfGraphicalEvidenceReport(presentation, "presentation_id"));
            const QString question = questionTexts.value(presentation.value(QLatin1String("question_id")).toString());
            for (const ChartChannel &channel : r.channels)
                c.drawPresentationWindow(channel, presentation, question, ++number, native);
        }
    }

    // Prints the stored figures rather than calculating any. They can be relied on as reproducible
    // because buildGraphicalEvidenceReport has matched these presentations with the stored
    // analysis and that analysis with a rerun.
    void measurements()
    {
        c.startReportPage();
        H("Complete descriptive phase measurements");
        for (const QJsonValue &value : A.value(QLatin1String("presentations")).toArray()) {
            const QJsonObject presentation = value.toObject();
            H(textOfGraphicalEvidenceReport(presentation, "presentation_id"));
            for (const QJsonValue &measureValue : presentation.value(QLatin1String("measures")).toArray()) {
                const QJsonObject m = measureValue.toObject();
                c.breakAt(130);
                P(textOfGraphicalEvidenceReport(m, "channel") + QStringLiteral(" / ") + textOfGraphicalEvidenceReport(m, "unit"), 10, true);
                // The phases are named here in time order. One that is absent from a measure is
                // read as an empty object and still gets its lines, so each measure shows all
                // five.
                for (const char *key : {"baseline", "question", "waiting_for_answer", "answer", "recovery"}) {
                    const QJsonObject v = objectOfGraphicalEvidenceReport(m, key);
                    c.breakAt(100);
                    P(QString::fromLatin1(key) + QStringLiteral(" | ") + textOfGraphicalEvidenceReport(v, "status") + QStringLiteral(" | n=")
                          + numberOf(v, "sample_count") + QStringLiteral(" | median=") + numberOf(v, "median")
                          + QStringLiteral(" | baseline change=") + numberOf(v, "median_change_from_baseline"),
                      8, false);
                    // Two separate reasons: the first explains a missing slope and is put in
                    // brackets right after it, the second concerns the phase as a whole and ends
                    // the line. Either is left out when empty.
                    const QString slopeReason = textOfGraphicalEvidenceReport(v, "slope_unavailable_reason");
                    const QString reason = textOfGraphicalEvidenceReport(v, "reason");
                    P(QStringLiteral("min=") + numberOf(v, "minimum") + QStringLiteral(" | max=") + numberOf(v, "maximum")
                          + QStringLiteral(" | slope/s=") + numberOf(v, "slope_per_second")
                          + (slopeReason.isEmpty() ? QString() : QStringLiteral(" (") + slopeReason + QLatin1Char(')'))
                          + QStringLiteral(" | observed area=") + numberOf(v, "observed_area_value_seconds")
                          + QStringLiteral(" | invalid=") + numberOf(v, "invalid_samples")
                          + (reason.isEmpty() ? QString() : QStringLiteral(" | ") + reason),
                      8, false);
                    // Distinguishes three cases: an absent member is "unavailable", true is "yes",
                    // and any other present value is "no". Reading it with toBool alone would turn
                    // a missing result into a "no".
                    const QString flat = !v.contains(QLatin1String("flat_window")) ? QStringLiteral("unavailable")
                                         : v.value(QLatin1String("flat_window")).toBool() ? QStringLiteral("yes")
                                                                                          : QStringLiteral("no");
                    P(QStringLiteral("mean=") + numberOf(v, "mean") + QStringLiteral(" | range=") + numberOf(v, "range")
                          + QStringLiteral(" | time to max/s=") + numberOf(v, "time_to_max_seconds")
                          + QStringLiteral(" | absolute variation=") + numberOf(v, "absolute_variation")
                          + QStringLiteral(" | flat window=") + flat,
                      8, false);
                }
            }
        }
    }

    void reviews()
    {
        H("Attributed examiner review - separate from machine description");
        const QJsonArray history = A.value(QLatin1String("review_history")).toArray();
        if (history.isEmpty())
            P("No saved examiner review for the selected analysis. No opinion is inferred.", 9, false);
        // Entries keep their stored order, and each decision stays next to the reviewer who made
        // it.
        for (const QJsonValue &value : history) {
            const QJsonObject e = value.toObject();
            P(textOfGraphicalEvidenceReport(e, "reviewer") + QStringLiteral(" | ") + textOfGraphicalEvidenceReport(e, "decision"), 9, true);
            P(textOfGraphicalEvidenceReport(e, "reason"), 9, false);
        }
    }

    void opinion()
    {
        const QJsonObject o = objectOfGraphicalEvidenceReport(S, "examiner_opinion_draft");
        H("Examiner opinion draft - not released");
        // Only this exact status lets the draft through. Any other status, or no draft at all,
        // prints the notice and returns before any of the draft's text is shown.
        if (textOfGraphicalEvidenceReport(o, "status") != QLatin1String("attributed_human_draft_not_machine_conclusion")) {
            P("No saved examiner opinion was supplied. The system does not invent one.", 9, false);
            return;
        }
        F("Examiner snapshot", textOfGraphicalEvidenceReport(o, "examiner_name"));
        F("Draft version / UTC", integerOfGraphicalEvidenceReport(o, "version") + QStringLiteral(" / ") + textOfGraphicalEvidenceReport(o, "created_at"));
        P(textOfGraphicalEvidenceReport(o, "summary"), 9, false);
        F("Stated basis", textOfGraphicalEvidenceReport(o, "basis"));
        F("Stated limitations", textOfGraphicalEvidenceReport(o, "limitations"));
        F("Peer review", textOfGraphicalEvidenceReport(o, "peer_review_state"));
        const QJsonValue status = o.value(QLatin1String("analysis_binding_status"));
        // A missing or non-text status reads as "unbound", so a link to the selected analysis is
        // shown only when the draft states one.
        F("Selected-analysis binding", status.isString() ? status.toString() : QStringLiteral("unbound"));
        const QJsonValue notice = o.value(QLatin1String("analysis_binding_notice"));
        // When the draft carries no notice of its own, the fallback wording keeps an exam-level
        // draft from being read as an opinion on this analysis.
        P(notice.isString() ? notice.toString()
                            : QStringLiteral("This is an exam-level historical human draft, not necessarily an opinion "
                                             "on the selected analysis."),
          8, true);
        P("A recorded analysis binding is not a final release, authenticated signature, professional qualification or "
          "machine conclusion.",
          8, true);
    }

    void provenance()
    {
        c.breakAt(220);
        H("Provenance and release status");
        // Computed from the summary being painted, so the printed digest belongs to the content of
        // these very pages.
        F("Summary SHA-256", jsonDigest(S));
        F("Analysis source digest", textOfGraphicalEvidenceReport(A, "source_digest"));
        // This value equals the preserved_recording_digest of the selected analysis, because the
        // report is refused at building when the two differ.
        if (!R.isEmpty())
            F("Preserved recording canonical digest", jsonDigest(R));
        P("Checksums are not an authenticated signature. No final professional report is released by rendering or "
          "exporting. A qualified examiner must use an independently qualified method, review artifacts and "
          "uncertainty, and retain the original evidence. No automatic per-question true/false label is generated.",
          9, true, bannerColour);
    }
};

}

// Draws one channel over one presentation, from baseline start to recovery end, on a vertical
// scale of its own. It works downwards from cursor: title, plot, time labels, axis caption and two
// text lines. The native flag affects nothing but the axis caption.
void ReportCanvas::drawPresentationWindow(const ChartChannel &channel, const QJsonObject &presentation,
                                          const QString &questionText, int number, bool native)
{
    // The plot is positioned from cursor further down, so the page break and the title must both
    // come before that value is read.
    breakAt(330);
    drawReportLabelBlock(reportWindowTitle(number, channel), 10, true, 180);

    const ReportWindowMarks m = reportWindowMarks(presentation);
    const double start = m.baselineStart;
    const double end = m.recoveryEnd;
    const QList<QPolygonF> lines = channel.polylinesInWindow(start, end, 1000);

    bool observed = false;
    double minimum = 0, maximum = 0;
    for (const QPolygonF &line : lines)
        for (const QPointF &point : line) {
            // Points outside the window must not stretch the vertical scale. The negated test also
            // skips a point whose time is NaN, which would pass a plain "outside" comparison.
            if (!(point.x() >= start && point.x() <= end))
                continue;
            // The first point sets both bounds; starting from zero would squeeze a signal that
            // stays far from zero into a thin strip.
            if (!observed) {
                minimum = maximum = point.y();
                observed = true;
            } else {
                minimum = std::min(minimum, point.y());
                maximum = std::max(maximum, point.y());
            }
        }
    // Set here and not cleared, so after the last window it tells whether at least one of them
    // held data. paintGraphicalEvidenceReport returns it.
    if (observed)
        anyWindowObserved = true;

    // The left edge at 90 leaves room for the value labels drawn between 40 and 85. With cursor at
    // 100 the plot runs from 112 to 227 and the cursor ends at 267.
    const QRectF plot(90, cursor + 12, 450, 115);
    const double left = plot.left(), top = plot.top(), width = plot.width(), height = plot.height();
    const double bottom = plot.bottom();

    double lo = observed ? minimum : 0;
    double hi = observed ? maximum : 0;
    // The scale gets 8 percent of the range on each side: values from 10 to 20 give 9.2 to 20.8. A
    // flat signal has no range, so 2 percent of its size, but at least 1, stands in: a constant
    // 500 gives 499.2 to 500.8. An empty window gives -0.08 to 0.08.
    double margin = hi > lo ? hi - lo : std::max(std::fabs(lo) * 0.02, 1.0);
    margin *= 0.08;
    lo -= margin;
    hi += margin;
    // Extreme values can overflow here: from -1e308 to 1e308 the difference is already infinite.
    // The mapping below divides by hi - lo, so such a window is refused before any coordinate is
    // computed.
    requireReport(std::isfinite(lo) && std::isfinite(hi) && std::isfinite(hi - lo) && hi > lo,
                  QStringLiteral("Channel amplitude exceeds safe graphical range"));

    const double span = end - start;
    // Divides by the window length, so recovery end has to lie after baseline start.
    auto x = [&](double t) { return left + width * (t - start) / span; };
    // Device coordinates grow downwards, hence the subtraction from bottom: lo lands on the lower
    // edge and hi on the upper one. On a scale from 9.2 to 20.8 the value 15 falls exactly in the
    // middle.
    auto y = [&](double v) { return bottom - height * (v - lo) / (hi - lo); };

    // Each phase begins where the one before it ends, so the bands cover the window without gaps.
    // reportPhaseLine prints the same five intervals below the plot.
    const struct
    {
        double from;
        double to;
    } phases[] = {{m.baselineStart, m.questionOnset},
                  {m.questionOnset, m.questionOffset},
                  {m.questionOffset, m.answerOnset},
                  {m.answerOnset, m.answerOffset},
                  {m.answerOffset, m.recoveryEnd}};
    // Odd positions, question and answer, get the inner colour. A phase of no length, such as an
    // answer that starts at question offset, gets no band.
    for (int i = 0; i < 5; ++i)
        if (phases[i].to > phases[i].from)
            painter.fillRect(QRectF(QPointF(x(phases[i].from), top), QPointF(x(phases[i].to), bottom)),
                             i % 2 == 1 ? innerBandColour : outerBandColour);

    painter.setFont(reportFont(7, false));
    // Five lines split the window into quarters: from 10 to 30 seconds they stand at 10, 15, 20,
    // 25 and 30. Each label box is 48 wide and starts 24 to the left, which centres it on its
    // line.
    for (int j = 0; j < 5; ++j) {
        const double t = start + j * span * 0.25;
        painter.setPen(gridColour);
        painter.drawLine(QPointF(x(t), top), QPointF(x(t), bottom));
        painter.setPen(mutedColour);
        painter.drawText(QRectF(x(t) - 24, bottom + 5, 48, 13), Qt::AlignCenter, QString::number(t, 'g', 6));
    }
    painter.setPen(gridColour);
    // drawRect fills with the current brush, so without this the frame could paint over the bands
    // and time lines already drawn.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);

    if (observed) {
        painter.setPen(mutedColour);
        painter.drawText(QRectF(40, top - 4, 45, 15), Qt::AlignRight | Qt::AlignVCenter, QString::number(hi, 'g', 5));
        painter.drawText(QRectF(40, bottom - 10, 45, 15), Qt::AlignRight | Qt::AlignVCenter, QString::number(lo, 'g', 5));
    }

    // Confines the clip to the trace. Without the matching restore, the captions and paragraphs
    // below the plot would be cut away.
    painter.save();
    painter.setClipRect(plot);
    painter.setPen(QPen(accentColour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    std::vector<QPointF> points;
    // Each polyline is drawn on its own. Joining them would bridge the breaks that stand for gaps
    // and invalid samples.
    for (const QPolygonF &line : lines) {
        // A line with a single point has no segment to stroke, so an isolated sample is drawn as a
        // small circle to remain visible.
        if (line.size() == 1) {
            painter.drawEllipse(QPointF(x(line.first().x()), y(line.first().y())), 1.3, 1.3);
            continue;
        }
        // Clearing keeps the allocated memory, so one vector serves all lines of the window.
        points.clear();
        points.reserve(size_t(line.size()));
        for (const QPointF &point : line)
            points.emplace_back(x(point.x()), y(point.y()));
        painter.drawPolyline(points.data(), int(points.size()));
    }
    painter.restore();

    if (!observed) {
        setReportFont(10, true);
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("NO VALID OBSERVATIONS IN THIS WINDOW"));
    }

    painter.setFont(reportFont(7, false));
    painter.setPen(mutedColour);
    // Starts at bottom + 21 because the time labels above it reach down to bottom + 18.
    painter.drawText(QRectF(90, bottom + 21, 450, 14), Qt::AlignCenter, reportAxisCaption(native));
    // The paragraphs below are placed from cursor, so it has to move past the plot and its caption
    // first.
    cursor = bottom + 40;

    drawReportParagraph(reportPhaseLine(m), 7, false);
    drawReportParagraph(reportSourceLine(questionText, presentation), 7, false);
}

bool paintGraphicalEvidenceReport(QPagedPaintDevice *device, const GraphicalEvidenceReport &report)
{
    // The report is painted as given, without repeating the checks of
    // buildGraphicalEvidenceReport, so it should come from there. Without a recording no window is
    // drawn and the result is false.
    ReportCanvas canvas(device);
    ReportPages(canvas, report).paint();
    return canvas.anyWindowObserved;
}

QByteArray renderGraphicalEvidencePdf(const QJsonObject &summary, const QJsonObject &analysis, bool *anyObservation)
{
    // All input checks run before the buffer and writer exist, so a refused report produces no
    // bytes.
    const GraphicalEvidenceReport report = buildGraphicalEvidenceReport(summary, analysis);
    QByteArray bytes;
    bool observed = false;
    {
        // The inner scope ends the writer and the buffer before the bytes are examined. The writer
        // is declared second and therefore destroyed first, while the buffer it writes to still
        // exists.
        QBuffer buffer(&bytes);
        requireReport(buffer.open(QIODevice::WriteOnly), QStringLiteral("Cannot stage PDF buffer"));
        QPdfWriter writer(&buffer);
        // At 72 dpi one device unit is one point, so the fixed coordinates used in painting are
        // points on an A4 page of about 595 by 842.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        writer.setTitle(QStringLiteral("Tarnovelle Examination Evidence Review - Development Draft"));
        writer.setCreator(QStringLiteral("Tarnovelle graphical-evidence-report-1"));
        observed = paintGraphicalEvidenceReport(&writer, report);
    }
    // Catches an empty or truncated start as well as a file that reaches the size bound; the bound
    // itself is already too large.
    requireReport(bytes.startsWith("%PDF-") && bytes.size() < graphicalReportPdfByteBound,
                  QStringLiteral("Invalid or oversized graphical PDF"));
    // Written only after the bytes have passed, so a failed rendering leaves the caller's variable
    // untouched.
    if (anyObservation)
        *anyObservation = observed;
    return bytes;
}

// Offers a plain two-argument signature; whether any window held data is discarded.
QByteArray renderGraphicalEvidencePdfOnly(const QJsonObject &summary, const QJsonObject &analysis)
{
    return renderGraphicalEvidencePdf(summary, analysis, nullptr);
}

}

/*
 * Assembles the input for the graphical report and refuses it when its parts disagree.
 * buildGraphicalEvidenceReport works through numbered steps: the summary's contract, the selected
 * analysis against the stored one, the recording's digest, native attribution, the opinion
 * binding, and last a rerun of the descriptive analysis. Later steps use what earlier ones have
 * established, so their order counts. A failed check throws, and the caller receives no report.
 * The remaining functions derive the time marks and text lines that accompany each waveform
 * window.
 */
#include "next/review/store/GraphicalEvidenceReportInput.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/intake/ExamSummaryHtml.h"
#include "next/store/RecordingAnalysis.h"

#include <QHash>
#include <QJsonArray>
#include <QStringList>

namespace KestrilonNext {

namespace {

// Throws on a false condition, so the code after a call may rely on it. Messages are decoded as
// Latin-1.
void require(bool condition, const char *message)
{
    if (!condition)
        throw Error(QString::fromLatin1(message));
}

// Wraps a literal as a JSON string so that comparisons are typed: a missing member, a number or a
// boolean is unequal to it without a separate check.
QJsonValue textGraphicalEvidenceReportInput(const char *value)
{
    return QJsonValue(QString::fromLatin1(value));
}

// Shared by all seven compared members, so the message does not tell which one differed.
const char changedMessage[] = "Report selected-analysis evidence changed";
const char bindingMessage[] = "Matched opinion binding differs from the graphical report's exact analysis/recording";

// Indexes the summary's questions by id, then looks up each frozen question of the recording and
// compares wording and type exactly.
void checkNativeQuestions(const QJsonObject &summary, const QJsonObject &recording)
{
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue &value : summary.value(QLatin1String("questions")).toArray()) {
        const QJsonObject question = value.toObject();
        const QString id = question.value(QLatin1String("id")).toString();
        // The hash keeps one question per id, so without this check a second one would silently
        // replace the first and leave it uncompared.
        require(!byId.contains(id), "Duplicate native report question");
        byId.insert(id, question);
    }
    for (const QJsonValue &value : recording.value(QLatin1String("native_frozen_questions")).toArray()) {
        const QJsonObject frozen = value.toObject();
        // An id unknown to the summary yields an empty object. Its scope member is then missing,
        // so the check below refuses it with the same message as changed wording.
        const QJsonObject q = byId.value(frozen.value(QLatin1String("id")).toString());
        require(q.value(QLatin1String("text")) == frozen.value(QLatin1String("text"))
                    && q.value(QLatin1String("type")) == frozen.value(QLatin1String("type"))
                    && q.value(QLatin1String("scope")) == textGraphicalEvidenceReportInput("frozen_set")
                    && q.value(QLatin1String("wording_scope"))
                           == textGraphicalEvidenceReportInput("exact_native_source_frozen_snapshot_not_current_question_text"),
                "Native report question wording differs from the selected source frozen question");
    }
}

// Requires that a matched opinion points at exactly this exam, analysis and recording. The
// conditions are gathered in one flag, so each mismatch ends in the same message.
void checkBinding(const QJsonObject &binding, const QJsonObject &summary, const QJsonObject &analysis,
                  const QJsonObject &recording)
{
    const QJsonValue examId = summary.value(QLatin1String("exam")).toObject().value(QLatin1String("id"));
    // The analysis digest is computed from the analysis passed in, so a change to any part of it
    // breaks the binding even when its id is unchanged.
    bool holds = binding.value(QLatin1String("contract")) == textGraphicalEvidenceReportInput("office-opinion-analysis-binding-1")
                 && binding.value(QLatin1String("exam_id")) == examId
                 && binding.value(QLatin1String("analysis_id")) == analysis.value(QLatin1String("id"))
                 && binding.value(QLatin1String("analysis_digest")) == QJsonValue(jsonDigest(analysis));
    for (const char *member : {"recording_id", "source_kind", "source_digest"})
        holds = holds && binding.value(QLatin1String(member)) == analysis.value(QLatin1String(member));
    // The readiness, signature and scoring flags must be present and false; a missing one is not
    // equal to false and is refused. The analysis's own exam_id is optional and is compared only
    // when it exists.
    holds = holds
            && binding.value(QLatin1String("source_digest_scope"))
                   == textGraphicalEvidenceReportInput("stored_source_digest_not_revalidated_from_preserved_recording")
            && binding.value(QLatin1String("preserved_recording_digest")) == QJsonValue(jsonDigest(recording))
            && binding.value(QLatin1String("professional_ready")) == QJsonValue(false)
            && binding.value(QLatin1String("authenticated_signature")) == QJsonValue(false)
            && analysis.value(QLatin1String("clinical_scoring_enabled")) == QJsonValue(false)
            && (!analysis.contains(QLatin1String("exam_id")) || analysis.value(QLatin1String("exam_id")) == examId);
    require(holds, bindingMessage);
}

}

// With an empty analysis the result is a text-only report without recording or channels. Otherwise
// the recording and charts are taken from the analysis itself, after every step has passed.
GraphicalEvidenceReport buildGraphicalEvidenceReport(const QJsonObject &summary, const QJsonObject &analysis)
{
    // 1. The summary renderer is the gate of the summary's contract; its page is not needed.
    renderExamSummaryHtml(summary);

    // 2.
    GraphicalEvidenceReport report;
    report.summary = summary;
    report.analysis = analysis;

    // 3.
    const QJsonArray questions = summary.value(QLatin1String("questions")).toArray();
    // Tested before the digests and the rerun, so an oversized exam is turned away before that
    // work begins.
    require(questions.size() <= graphicalReportQuestionBound,
            "Report question bound exceeded; use an attributed smaller exam");

    // 4.
    const QJsonObject opinion = summary.value(QLatin1String("examiner_opinion_draft")).toObject();
    // Only "matched" demands proof. An opinion with any other binding status skips the binding
    // check and is printed with that status.
    const bool bound = opinion.value(QLatin1String("analysis_binding_status")) == textGraphicalEvidenceReportInput("matched");
    require(!bound || !analysis.isEmpty(),
            "An explicitly matched opinion requires its exact analysis for graphical report validation");

    // 5.
    const QJsonObject selected = summary.value(QLatin1String("selected_analysis")).toObject();
    // No analysis is acceptable only when the summary selects none either. The early return leaves
    // the recording empty, which the painter takes as its sign that waveforms are unavailable.
    if (analysis.isEmpty()) {
        require(selected.isEmpty(),
                "A selected analysis requires its exact preserved analysis and recording for report validation");
        return report;
    }

    // 6.
    require(!selected.value(QLatin1String("id")).toString().isEmpty()
                && selected.value(QLatin1String("id")) == analysis.value(QLatin1String("id")),
            "Report analysis does not match the selected summary");

    // 7.
    for (const char *member :
         {"engine", "recording_id", "source_kind", "source_digest", "opinion_status", "presentations", "coverage"})
        require(selected.value(QLatin1String(member)) == analysis.value(QLatin1String(member)), changedMessage);

    // 8.
    report.recording = analysis.value(QLatin1String("source_recording")).toObject();
    // Refers to the report's own copy, so the recording being checked is the one that will be
    // painted.
    const QJsonObject &recording = report.recording;
    // The digest is computed from the content at hand, so a recording altered after the summary
    // was made is refused even though its ids still match.
    require(!recording.isEmpty()
                && selected.value(QLatin1String("preserved_recording_digest")) == QJsonValue(jsonDigest(recording)),
            "Preserved recording content differs from the selected summary");

    // 9.
    const QJsonObject examObject = summary.value(QLatin1String("exam")).toObject();
    const QJsonObject attribution =
        verifyNativeReviewedAttribution(recording, examObject.value(QLatin1String("id")).toString());
    // An empty attribution means the recording is not native. The summary may then not carry the
    // member at all, because the painter switches to native wording on the strength of it.
    if (attribution.isEmpty()) {
        require(!selected.contains(QLatin1String("native_recording_attribution")),
                "Non-native recording cannot claim native attribution");
    } else {
        // Compares the whole object, so reviewer, reason and each reviewed bound must equal what
        // the recording yields.
        require(selected.value(QLatin1String("native_recording_attribution")) == QJsonValue(attribution),
                "Native report attribution differs from its preserved recording");
        const QJsonObject sourceBinding = attribution.value(QLatin1String("source_binding")).toObject();
        const QJsonObject snapshot = summary.value(QLatin1String("snapshot")).toObject();
        // Both are needed: the id names the snapshot and the digest fixes its content.
        require(snapshot.value(QLatin1String("id")) == sourceBinding.value(QLatin1String("snapshot_id"))
                    && snapshot.value(QLatin1String("digest")) == sourceBinding.value(QLatin1String("snapshot_digest")),
                "Native report uses a different frozen snapshot");
        checkNativeQuestions(summary, recording);
    }

    // 10.
    if (bound)
        checkBinding(opinion.value(QLatin1String("analysis_binding_evidence")).toObject(), summary, analysis, recording);

    // 11.
    QStringList ids;
    // The ids keep the order of the summary's question list, and the rerun below receives them in
    // that order.
    ids.reserve(questions.size());
    for (const QJsonValue &question : questions)
        ids.append(question.toObject().value(QLatin1String("id")).toString());
    const QJsonObject rerun = analyzeRecordingV1(recording, ids);
    bool reproduced = true;
    // JSON equality allows no tolerance: a stored median of 4.2 against a recomputed 4.2000001
    // counts as not reproduced.
    for (const char *member : {"presentations", "coverage", "recording_id", "source_kind"})
        reproduced = reproduced && rerun.value(QLatin1String(member)) == analysis.value(QLatin1String(member));
    // The rerun speaks only for results of this one engine, so an analysis naming another is
    // refused even if its figures agree.
    reproduced = reproduced && analysis.value(QLatin1String("engine")) == textGraphicalEvidenceReportInput("descriptive-signals-1")
                 && analysis.value(QLatin1String("opinion_status")) == textGraphicalEvidenceReportInput("not_assessable");
    require(reproduced, "Stored descriptive analysis is not reproducible from its preserved recording. Preserve the "
                        "historical result and explicitly reanalyze; no saved analysis was changed.");

    // 12.
    const QJsonArray channels = recording.value(QLatin1String("channels")).toArray();
    const QJsonArray presentations = recording.value(QLatin1String("presentations")).toArray();
    // Each pair of channel and presentation becomes one window, so 8 channels and 50 presentations
    // mean 400. Widening to qint64 first keeps the product from overflowing a 32-bit int.
    require(qint64(channels.size()) * presentations.size() <= graphicalReportWindowBound,
            "Graphical report bound exceeded; select a smaller attributed recording segment");

    // 13. NaN fails the comparison and is refused with the rest.
    for (const QJsonValue &presentation : presentations) {
        const double end = presentation.toObject().value(QLatin1String("recovery_end")).toDouble(0);
        require(end <= graphicalReportLatestSecond, "Report time range exceeds the supported source range");
    }

    // 14.
    for (const QJsonValue &channel : channels)
        report.channels.append(ChartChannel::fromJson(channel.toObject()));
    return report;
}

ReportWindowMarks reportWindowMarks(const QJsonObject &presentation)
{
    // A missing or non-numeric mark reads as second 0.
    auto mark = [&](const char *name) { return presentation.value(QLatin1String(name)).toDouble(0); };
    ReportWindowMarks m;
    m.baselineStart = mark("baseline_start");
    m.questionOnset = mark("question_onset");
    m.questionOffset = mark("question_offset");
    m.answerOnset = mark("answer_onset");
    m.answerOffset = mark("answer_offset");
    m.recoveryEnd = mark("recovery_end");
    return m;
}

// Uses the same six marks as the shaded bands of the plot, so the text and the picture describe
// the same intervals.
QString reportPhaseLine(const ReportWindowMarks &m)
{
    const struct
    {
        const char *name;
        double from;
        double to;
    } phases[] = {{"Baseline", m.baselineStart, m.questionOnset},
                  {"Question", m.questionOnset, m.questionOffset},
                  {"Wait", m.questionOffset, m.answerOnset},
                  {"Answer", m.answerOnset, m.answerOffset},
                  {"Recovery", m.answerOffset, m.recoveryEnd}};
    QStringList parts;
    // Times have at most six significant digits, so 1234.567 appears as 1234.57. Marks of 0, 10
    // and 13.5 begin the line with "Baseline 0-10 s | Question 10-13.5 s".
    for (const auto &phase : phases)
        parts.append(QStringLiteral("%1 %2-%3 s")
                         .arg(QLatin1String(phase.name), QString::number(phase.from, 'g', 6),
                              QString::number(phase.to, 'g', 6)));
    return parts.join(QStringLiteral(" | "));
}

QString reportWindowTitle(int number, const ChartChannel &channel)
{
    // Converting the number first allows the three-string form of arg, which substitutes in one
    // pass and leaves a percent sign in a channel name or unit alone.
    return QStringLiteral("%1. %2 / %3").arg(QString::number(number), channel.name, channel.unit);
}

QString reportSourceLine(const QString &questionText, const QJsonObject &presentation)
{
    const QJsonValue id = presentation.value(QLatin1String("presentation_id"));
    // Joined with plus signs because question wording is free text, in which a sequence like "%1"
    // would be taken as a placeholder by a later arg. An id that is not a string prints as empty.
    return QStringLiteral("Source question: ") + questionText + QStringLiteral(" | Presentation: ")
           + (id.isString() ? id.toString() : QString()) + QStringLiteral(" | Gaps/invalid samples are not interpolated.");
}

QString reportAxisCaption(bool native)
{
    // Both captions state what the time axis does not show; the native one also names host
    // admission as the source of its times.
    return native ? QStringLiteral("Host-admission seconds from session origin - NOT device or speech time")
                  : QStringLiteral("Recording time (s) - not verified speech or device-clock timing");
}

}

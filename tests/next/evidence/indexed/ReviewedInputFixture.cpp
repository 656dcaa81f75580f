/*
 * Plays the part of a human reviewer: it makes window marks from a loaded recording's evidence,
 * wraps them in a review that names its draft and evidence by digest, and hands both to the
 * reviewed input builder. reviewedInput runs the whole chain; windowMarks and review can also be
 * called alone, so a test can alter one step's result before passing it on. Nothing is kept
 * between calls.
 */
#include "ReviewedInputFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/indexed/RecordedSourceDraft.h"
#include "next/evidence/indexed/ReviewedAnalysisInput.h"

namespace ReviewedInputFixture {

QJsonArray windowMarks(const QJsonObject &evidence, int first, int count, int spacing)
{
    const QJsonArray actual = evidence.value(QStringLiteral("presentations")).toArray();
    QJsonArray marks;
    // A count above the number of recorded presentations yields fewer marks, not an error;
    // presentation numbers start at 1.
    for (int k = 1; k <= count && k <= actual.size(); ++k) {
        // With first 100 and spacing 100, presentation 3 has base 300: question 310 to 320, answer
        // 320 to 330, recovery until 360.
        const int base = first + spacing * (k - 1);
        marks.append(QJsonObject{{"presentation", k},
                                 {"question_id", actual.at(k - 1).toObject().value("question_id")},
                                 {"baseline_start_record", base},
                                 {"question_onset_record", base + 10},
                                 {"question_offset_record", base + 20},
                                 {"answer_onset_record", base + 20},
                                 {"answer_offset_record", base + 30},
                                 {"recovery_end_record", base + 60}});
    }
    return marks;
}

QJsonObject review(const KestrilonNext::NativeAnalysisSource &draft, const QJsonObject &evidence,
                   const QJsonArray &marks, double maxGap)
{
    return QJsonObject{{"contract", "native-reviewed-window-marks-1"},
                       {"source_draft_digest", jsonDigest(draft.object())},
                       {"source_evidence_summary_digest", jsonDigest(evidence)},
                       {"reviewer", "Examiner A"},
                       {"reason", "Windows placed on the recorded question controls."},
                       {"acknowledge_host_admission_not_device_or_speech", true},
                       {"max_gap_seconds", maxGap},
                       {"presentations", marks}};
}

QJsonObject reviewedInput(const std::shared_ptr<const NativeRecordingEvidence> &evidence, const QStringList &fields,
                          int first, int last, int spacing)
{
    const auto draft = buildRecordedSourceDraft(evidence, fields, first, last, {});
    const QJsonObject e = evidence->evidence();
    const int presentations = e.value(QStringLiteral("presentations")).toArray().size();
    // Marks and review use the same evidence object and the same draft as the builder, so the
    // digests in the review match them.
    return buildReviewedAnalysisInput(evidence, draft, review(*draft, e, windowMarks(e, first, presentations, spacing)), {});
}

QStringList frozenQuestionIds(const QJsonObject &evidence)
{
    QStringList ids;
    for (const QJsonValue &q : evidence.value(QStringLiteral("frozen_questions")).toArray())
        ids.append(q.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

}

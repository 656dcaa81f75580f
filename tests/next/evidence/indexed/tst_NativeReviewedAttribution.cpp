/*
 * Checks verifyNativeReviewedAttribution against a reviewed recording that is built once and then
 * damaged in one respect per table row. Small helpers read and rewrite values deep in the JSON by
 * path, and reseal recomputes the chained digests so that a change reaches the rule it is meant
 * for. The checks test copies the shared recording, applies the change named by the row, reseals
 * unless the row concerns stale digests, and compares the outcome with the expected message.
 * Separate tests cover the attribution's contents, recordings that make no claim, the size bound,
 * a question presented twice and equal ticks.
 */
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/AttributionSection.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/indexed/RecordedSourceDraft.h"
#include "next/evidence/indexed/ReviewedAnalysisInput.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>
#include <QtEndian>

#include <cmath>

using namespace PreparedFixture;

namespace {

// This is what failureOf is expected to give when the call under test does not fail, so passing
// and failing rows share one comparison.
const QString okNativeReviewedAttribution = QStringLiteral("<no error>");
// Every rejected row expects this same text, so the message does not tell which rule fired. A row
// therefore isolates its rule by keeping the other copies and digests in agreement with the
// changed value.
const QString inconsistent = QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source");

// A value inside nested objects and arrays, named by a path such as "channels/0/samples/3/t".
QJsonValue valueAt(const QJsonValue &node, const QStringList &path, int i = 0)
{
    if (i == path.size())
        return node;
    // An index outside the array gives Undefined, as does a missing object key below. A wrong path
    // therefore yields Undefined instead of stopping the test, so check the spelling of paths when
    // adding a row.
    if (node.isArray())
        return valueAt(node.toArray().at(path.at(i).toInt()), path, i + 1);
    return valueAt(node.toObject().value(path.at(i)), path, i + 1);
}

// Qt's JSON containers are values, so toArray and toObject give copies. The recursion changes the
// innermost copy and puts each level back into its parent on the way out; the caller must keep the
// returned root, as set does. A missing level is created as an object, since toObject on Undefined
// is empty.
QJsonValue withValue(const QJsonValue &node, const QStringList &path, const QJsonValue &value, int i = 0)
{
    if (i == path.size())
        return value;
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int k = path.at(i).toInt();
        // An index equal to the size appends one element: "fields/12" on a twelve-element array
        // makes a thirteenth. A larger index would reach replace out of range, so arrays can grow
        // by one element at a time only.
        if (k == array.size())
            array.append(withValue(QJsonValue(), path, value, i + 1));
        else
            array.replace(k, withValue(array.at(k), path, value, i + 1));
        return array;
    }
    QJsonObject object = node.toObject();
    object.insert(path.at(i), withValue(object.value(path.at(i)), path, value, i + 1)); // Undefined removes
    return object;
}

// Splits on "/", so a key that itself contains a slash cannot be reached. "channels/0/samples/3/t"
// becomes five steps, with numbers read as indices wherever the node is an array.
QJsonValue get(const QJsonObject &root, const QString &path)
{
    return valueAt(root, path.split('/'));
}

// Replaces the whole root with the rebuilt tree. Passing an Undefined value removes an object
// member, which the operator rows use to drop the offset and answer.
void set(QJsonObject &root, const QString &path, const QJsonValue &value)
{
    root = withValue(root, path.split('/'), value).toObject();
}

// Recomputes every digest that the verification recomputes, so that a change deep inside is
// caught by the check that concerns it and not merely by a stale digest.
void reseal(QJsonObject &recording)
{
    // The order matters, because each digest is stored inside the next block to be hashed. The
    // summary's digest goes into the binding, the binding is copied into the draft, the draft's
    // digest goes into the review, and the two last digests make the recording id. Hashing a block
    // before its inner digest is updated would leave a stale value further up.
    const QString e = jsonDigest(get(recording, "native_evidence_summary").toObject());
    set(recording, "native_source_binding/source_evidence_summary_digest", e);
    set(recording, "native_source_draft/binding", get(recording, "native_source_binding"));
    // Taken after the binding has been copied in, because the draft's digest covers that copy.
    const QString d = jsonDigest(get(recording, "native_source_draft").toObject());
    set(recording, "native_explicit_review/source_draft_digest", d);
    set(recording, "native_explicit_review/source_evidence_summary_digest", e);
    // Taken after both digests have been written into the review. Nothing below this line may
    // change the review, or its digest no longer matches.
    const QString r = jsonDigest(get(recording, "native_explicit_review").toObject());
    recording.insert("native_source_draft_digest", d);
    recording.insert("native_review_digest", r);
    recording.insert("recording_id", "native-reviewed-" + jsonDigest(QJsonObject{{"source_draft_digest", d}, {"explicit_review_digest", r}}));
}

// Moves one window bound of presentation k to another selected record, in the review and in the
// recording's presentation alike.
void moveMark(QJsonObject &recording, int k, const QString &member, int record)
{
    // Record numbers count from the start of the chart, while the samples array starts at the
    // draft's first record. With a first record of 100, record 150 would be sample 50; in the
    // shared recording the first record is 0, so the two agree.
    const int first = get(recording, "native_source_draft/first_record").toInt();
    QString seconds = member;
    // Drops the seven characters of "_record", so "question_onset_record" becomes
    // "question_onset", the member that holds the same mark in seconds. The seconds are copied
    // from channel 0's sample, not calculated again, so they match to the last bit.
    seconds.chop(int(strlen("_record")));
    set(recording, QStringLiteral("native_explicit_review/presentations/%1/%2").arg(k).arg(member), record);
    set(recording, QStringLiteral("presentations/%1/reviewed_record_indices/%2").arg(k).arg(member), record);
    set(recording, QStringLiteral("presentations/%1/%2").arg(k).arg(seconds),
        get(recording, QStringLiteral("channels/0/samples/%1/t").arg(record - first)));
}

// Applies an operator presentation change to the evidence summary and the recording's copy.
void setOperator(QJsonObject &recording, int k, const QString &member, const QJsonValue &value)
{
    set(recording, QStringLiteral("native_evidence_summary/presentations/%1/%2").arg(k).arg(member), value);
    set(recording, QStringLiteral("presentations/%1/native_operator_presentation/%2").arg(k).arg(member), value);
}

// The clock is held both in the draft and in the summary's readback. Changing both keeps the
// copies equal, so the row tests the member itself and not a difference between them.
void setClockMember(QJsonObject &recording, const QString &member, const QJsonValue &value)
{
    set(recording, "native_source_draft/clock/" + member, value);
    set(recording, "native_evidence_summary/source_clock/clock/" + member, value);
}

// Writes the wording in the four places that hold it. It uses q both as the question's index and
// as the presentation's index, so it suits only a recording where question q is shown in
// presentation q.
void setQuestionText(QJsonObject &recording, int q, const QString &text)
{
    set(recording, QStringLiteral("native_evidence_summary/frozen_questions/%1/text").arg(q), text);
    set(recording, QStringLiteral("native_evidence_summary/presentations/%1/text").arg(q), text);
    set(recording, QStringLiteral("native_frozen_questions/%1/text").arg(q), text);
    set(recording, QStringLiteral("presentations/%1/native_operator_presentation/text").arg(q), text);
}

// Appends row i's copy as a further selected record: draft row, a sample per channel.
void appendRecord(QJsonObject &recording)
{
    QJsonArray rows = get(recording, "native_source_draft/rows").toArray();
    // The copied row keeps the ticks of the row before it. Equal ticks are accepted, as equalTicks
    // shows, so the added record does not break the tick order.
    QJsonObject row = rows.last().toObject();
    row.insert("record_index", row.value("record_index").toInt() + 1);
    rows.append(row);
    set(recording, "native_source_draft/rows", rows);
    set(recording, "native_source_draft/last_record", get(recording, "native_source_draft/last_record").toInt() + 1);
    set(recording, "native_source_draft/selected_record_count", rows.size());
    // Counts the channels that are there, since this is used on a recording with a single field
    // and not on the three-field one.
    const int channels = get(recording, "channels").toArray().size();
    for (int c = 0; c < channels; ++c) {
        QJsonArray samples = get(recording, QStringLiteral("channels/%1/samples").arg(c)).toArray();
        QJsonObject sample = samples.last().toObject();
        // The sample must name the same record as the new draft row, so its index advances by one
        // while its time and value stay as copied.
        sample.insert("source_record_index", sample.value("source_record_index").toInt() + 1);
        samples.append(sample);
        set(recording, QStringLiteral("channels/%1/samples").arg(c), samples);
    }
}

}

// The fixture members are filled once by initTestCase, which Qt Test runs before the other slots,
// and are then shared by the tests. Work on a copy of m_recording, as the tests here do; changing
// the member itself would carry one row's damage into the rows after it. Slots ending in _data
// supply the rows for the slot with the same name.
class tst_NativeReviewedAttribution : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // The exam the verification is told to expect. It comes from the 1000-record session, and the
    // large recording is checked against it too.
    QString m_examId;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence; // 1000 records
    std::shared_ptr<const NativeRecordingEvidence> m_large;    // 10,001 records
    QJsonObject m_recording;                                   // three fields, records 0 to 999

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        const Session s = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        const Session large = DesignedRecording::record(m_exam, sourceClockRequirements(), 10001, DesignedRecording::plotDesign);
        // Both sessions are recorded before the store is opened, and both are then read through
        // this one store, opened on the first session's database.
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        m_examId = s.examId;
        m_evidence = NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
        m_large = NativeRecordingEvidence::load(store, large.examId, preparedReceiptPath(large.sessionsFolder, large.sessionId));
        // The field order is relied on below: bvpAmp is channel 0, pressure2 is channel 1 and co2
        // is channel 2. Records 0 to 999 are both ends included, which makes 1000 rows, so a
        // sample's index equals its record number.
        m_recording = ReviewedInputFixture::reviewedInput(m_evidence, {"bvpAmp", "pressure2", "co2"}, 0, 999);
    }
    void cleanupTestCase() { m_exam.release(); }

    void attributionOfAReviewedRecording()
    {
        const QJsonObject a = verifyNativeReviewedAttribution(m_recording, m_examId);
        // Pins the number of members, so adding or dropping one in the attribution fails here
        // until this test is changed deliberately.
        QCOMPARE(a.size(), 23);
        QCOMPARE(a.value("contract").toString(), QStringLiteral("native-reviewed-recording-attribution-1"));
        QCOMPARE(a.value("source_binding").toObject(), m_recording.value("native_source_binding").toObject());
        QCOMPARE(a.value("source_draft_digest"), m_recording.value("native_source_draft_digest"));
        QCOMPARE(a.value("explicit_review_digest"), m_recording.value("native_review_digest"));
        QCOMPARE(a.value("read_only"), QJsonValue(true));
        // These must be present and false. A missing member would read as Undefined, which is not
        // equal to false, so the comparison also catches a dropped flag.
        for (const char *flag : {"authenticated", "current_files_revalidated", "sample_clock_verified", "device_clock_verified",
                                 "speech_timing_verified", "shared_clock_verified", "media_accepted", "activation_allowed",
                                 "professional_ready", "clinical_scoring_enabled", "deception_scoring_enabled"})
            QCOMPARE(a.value(flag), QJsonValue(false));
        const QJsonArray p = a.value("presentations").toArray();
        QCOMPARE(p.size(), 3);
        // Question 1 is compared with presentation 1 because this recording shows its questions in
        // order. The wording comes from the evidence, not from the recording under test.
        const QJsonObject frozen = m_evidence->evidence().value("frozen_questions").toArray().at(1).toObject();
        QCOMPARE(p.at(1).toObject().value("question_text"), frozen.value("text"));
        QCOMPARE(p.at(1).toObject().value("question_type"), frozen.value("type"));
        QCOMPARE(p.at(1).toObject().value("question_id"), frozen.value("id"));
        // Presentation numbers start at 1, so the element at index 1 is number 2.
        QCOMPARE(p.at(1).toObject().value("native_presentation").toInt(), 2);
        QCOMPARE(p.at(0).toObject().value("recorded_operator_answer"), QJsonValue(true));
        QCOMPARE(p.at(1).toObject().value("recorded_operator_answer"), QJsonValue(false));
        QCOMPARE(p.at(1).toObject().value("operator_state").toString(), QStringLiteral("answer_selected"));
        // Null here means the member is there with a null value or is not an object member of
        // another type; the recorded answer is reported separately and is not turned into an
        // expected one.
        QVERIFY(p.at(1).toObject().value("expected_answer").isNull());
        QCOMPARE(p.at(2).toObject().value("reviewed_record_indices").toObject(),
                 (QJsonObject{{"baseline_start_record", 200}, {"question_onset_record", 210}, {"question_offset_record", 220},
                              {"answer_onset_record", 220}, {"answer_offset_record", 230}, {"recovery_end_record", 260}}));
        // No tick, seconds value or sample in the attribution.
        QVERIFY(!QJsonDocument(a).toJson().contains("\"t\""));
        // The text is searched as a whole, so a tick value nested at any depth under a name
        // containing "ticks" would be found.
        QVERIFY(!QJsonDocument(a).toJson().contains("ticks"));
        // The summary's section renders it.
        QVERIFY(nativeReviewedAttributionHtml(a).contains(
            "baseline_start_record=0; question_onset_record=10; question_offset_record=20; answer_onset_record=20; "
            "answer_offset_record=30; recovery_end_record=60"));
        // Unchanged by a pass through Qt's JSON text.
        QCOMPARE(verifyNativeReviewedAttribution(QJsonDocument::fromJson(QJsonDocument(m_recording).toJson()).object(), m_examId), a);
    }

    void noClaim()
    {
        QJsonObject plain{{"format", "kestrilon-next-recording-1"}, {"recording_id", "bench-7"},
                          {"source_kind", "synthetic"}, {"channels", QJsonArray()}, {"native", true}};
        // A recording without the lower-case id prefix and without native blocks gets an empty
        // object, not a failure. The "native" member alone makes no claim, and neither does an
        // empty recording with a null exam id.
        QCOMPARE(verifyNativeReviewedAttribution(plain, m_examId), QJsonObject());
        QCOMPARE(verifyNativeReviewedAttribution(QJsonObject(), QString()), QJsonObject());
        // The prefix is matched with its case, so this id is still no claim. Contrast the rows in
        // checks where the exact prefix, or a native block under another id, is present and the
        // call must fail.
        plain.insert("recording_id", "Native-Reviewed-x");
        QCOMPARE(verifyNativeReviewedAttribution(plain, m_examId), QJsonObject());
    }

    // Exactly at the size bound passes; one byte more does not. Measured on the real text.
    void sizeBound_data()
    {
        // The extra column is the number of bytes above the bound of 33,554,432, which is 32 times
        // 1024 times 1024.
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("message");
        QTest::newRow("33,554,432 bytes") << 0 << okNativeReviewedAttribution;
        QTest::newRow("33,554,433 bytes") << 1 << inconsistent;
    }

    void sizeBound()
    {
        QFETCH(int, extra);
        QFETCH(QString, message);
        QJsonObject recording = m_recording;
        const int size = QJsonDocument(recording).toJson(QJsonDocument::Compact).size();
        // The new member costs 13 bytes besides its content: a comma, nine for the quoted name, a
        // colon and two quotes. If the recording took 1,000,000 bytes, the padding would be
        // 33,554,432 - 1,000,000 - 13 = 32,554,419 characters, or one more for the second row.
        const int padding = 33554432 - size - int(strlen(",\"padding\":\"\"")) + extra;
        // The letter x takes one byte in UTF-8 and needs no escape, so characters and bytes agree.
        // No reseal is needed, because the digests cover the summary, draft and review blocks and
        // not this top-level member.
        recording.insert("padding", QString(padding, 'x'));
        QCOMPARE(QJsonDocument(recording).toJson(QJsonDocument::Compact).size(), 33554432 + extra);
        QCOMPARE(failureOf([&] { verifyNativeReviewedAttribution(recording, m_examId); }), message);
    }

    void checks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The row's name is also the change that checks acts on. The two texts must match to the
        // letter: a name that no branch recognises leaves the recording unchanged, which a passing
        // row would not reveal.
        const auto pass = [](const char *change) { QTest::newRow(change) << change << okNativeReviewedAttribution; };
        const auto fail = [](const char *change) { QTest::newRow(change) << change << inconsistent; };
        // The baseline for the rows below: it shows that resealing an undamaged recording still
        // gives one that verifies.
        pass("unchanged, resealed");
        // Claim detection.
        fail("prefix without native blocks");
        fail("only native_frozen_questions");
        fail("native blocks under another id");
        // Envelope.
        fail("format");
        fail("sample_time_source");
        fail("read_only false");
        fail("professional_ready true");
        fail("claim flag missing");
        pass("extra recording member");
        // Blocks and digests.
        fail("extra binding member");
        fail("extra review member");
        fail("upper-case draft digest");
        fail("upper-case review digest");
        fail("reviewer changed, not resealed");
        fail("stored value changed, not resealed");
        fail("draft binding differs");
        // Draft.
        fail("draft without source clock");
        fail("draft axis");
        fail("draft claims analysis admission");
        pass("extra draft member");
        // Binding.
        fail("binding exam id of another exam");
        pass("another exam, no expected exam");
        fail("binding session id 0");
        fail("upper-case chart digest");
        fail("journal scope");
        // Summary.
        fail("summary contract");
        fail("summary session id differs");
        fail("summary claims time mapping");
        // Review.
        fail("acknowledgement false");
        fail("reviewer blank");
        fail("reason 4097");
        pass("gap 60");
        fail("gap 60.5");
        fail("gap 0");
        fail("gap negative");
        fail("gap text");
        // Clock.
        fail("extra clock member");
        fail("upper-case clock_id");
        fail("braced clock_id");
        fail("origin 0");
        fail("origin leading zero");
        fail("origin plus sign");
        fail("origin leading space");
        fail("origin number");
        fail("frequency 0");
        fail("readback unpaired");
        fail("gate before origin");
        fail("readback chart records");
        // Records and rows.
        fail("last record beyond the chart");
        fail("10,001 records");
        fail("selected record count");
        fail("row out of order");
        fail("row ticks decrease");
        fail("row ticks after the gate");
        fail("row delta text");
        fail("row frequency text");
        fail("unknown source origin");
        fail("simulated flag text");
        fail("provenance counts");
        pass("extra row member");
        // Channels.
        fail("no field");
        fail("13 fields");
        fail("field twice");
        fail("field in capitals");
        fail("field unit");
        fail("unsupplied value projected as 0");
        fail("simulated row sample still valid");
        pass("simulated row sample invalid");
        fail("sample t one bit off");
        fail("extra sample member");
        fail("channel order");
        // Presentations.
        fail("presentation seconds one bit off");
        fail("question onset at baseline");
        pass("answer onset at question offset");
        fail("question onset before previous answer offset");
        pass("question onset at previous answer offset");
        fail("presentation number repeated");
        fail("presentation id");
        fail("timing source");
        fail("reviewed record indices extra member");
        fail("extra reviewed presentation member");
        pass("extra recorded presentation member");
        fail("unused frozen question");
        pass("unused frozen question dropped");
        fail("native question not in summary");
        fail("operator presentation differs from summary");
        pass("question text 1,048,576");
        fail("question text 1,048,577");
        fail("question text blank");
        pass("question control held without offset");
        fail("awaiting answer with an answer");
        fail("answer maybe");
        fail("operator clock id");
        fail("operator ticks 0");
        fail("question index 1000");
        fail("more presentations than 512 channel windows");
    }

    void checks()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        // The copy shares its data until it is changed, so the edits below never reach
        // m_recording.
        QJsonObject r = m_recording;
        QString exam = m_examId;
        // Cleared by rows where reseal would undo the damage, either by writing fresh digests or
        // by creating blocks and an id again.
        bool resealed = true;
        const QString review = "native_explicit_review";
        const QString draft = "native_source_draft";
        const QString summary = "native_evidence_summary";

        // Only the id still makes the claim. Resealing would put several of the removed blocks
        // back, because set creates missing levels.
        if (change == "prefix without native blocks") {
            for (const char *key : {"native_review_contract", "native_source_binding", "native_source_draft", "native_source_draft_digest",
                                    "native_explicit_review", "native_review_digest", "native_frozen_questions", "native_evidence_summary"})
                r.remove(key);
            resealed = false;
        }
        // The opposite case: an ordinary id with a single native block is enough to count as a
        // claim, which then fails for want of the rest.
        if (change == "only native_frozen_questions") {
            r = QJsonObject{{"format", "kestrilon-next-recording-1"}, {"recording_id", "imported-1"},
                            {"native_frozen_questions", m_recording.value("native_frozen_questions")}};
            resealed = false;
        }
        if (change == "native blocks under another id") { r.insert("recording_id", "imported-1"); resealed = false; }
        if (change == "format") r.insert("format", "kestrilon-next-recording-2");
        if (change == "sample_time_source") r.insert("sample_time_source", "host_receipt_monotonic");
        if (change == "read_only false") r.insert("read_only", false);
        if (change == "professional_ready true") r.insert("professional_ready", true);
        // Removing the flag is not the same as setting it to false: the flag has to be present.
        if (change == "claim flag missing") r.remove("shared_av_clock_verified");
        if (change == "extra recording member") r.insert("note", "kept");
        if (change == "extra binding member") set(r, "native_source_binding/extra", 1);
        if (change == "extra review member") set(r, review + "/notes", "");
        if (change == "reviewer changed, not resealed") { set(r, review + "/reviewer", "Examiner B"); resealed = false; }
        if (change == "stored value changed, not resealed") { set(r, draft + "/rows/3/values/0/stored_value", 4); resealed = false; }
        // Resealed by hand, because reseal would copy the outer binding over the changed one. The
        // digests of the draft and review and the id are all renewed, so the two bindings
        // differing is what remains wrong.
        if (change == "draft binding differs") { set(r, draft + "/binding/session_id", 9); resealed = false;
            const QString d = jsonDigest(get(r, draft).toObject());
            set(r, review + "/source_draft_digest", d);
            const QString rv = jsonDigest(get(r, review).toObject());
            r.insert("native_source_draft_digest", d);
            r.insert("native_review_digest", rv);
            r.insert("recording_id", "native-reviewed-" + jsonDigest(QJsonObject{{"source_draft_digest", d}, {"explicit_review_digest", rv}})); }
        if (change == "draft without source clock") set(r, draft + "/source_clock_available", false);
        if (change == "draft axis") set(r, draft + "/axis", "preserved_record_index_only");
        if (change == "draft claims analysis admission") set(r, draft + "/analysis_admission_allowed", true);
        if (change == "extra draft member") set(r, draft + "/note", "kept");
        // The recording stays intact and only the expected exam changes. In the next row a null
        // expected exam means the exam id is not compared, so the same recording passes.
        if (change == "binding exam id of another exam") exam = "another-exam";
        if (change == "another exam, no expected exam") { exam = QString(); }
        // Binding and summary are changed together in this row and in the chart digest and journal
        // scope rows, so the value itself is at fault and not a mismatch between the two blocks.
        if (change == "binding session id 0") { set(r, "native_source_binding/session_id", 0); set(r, summary + "/session_id", 0); }
        if (change == "upper-case chart digest") { const QString up = get(r, summary + "/chart_sha256").toString().toUpper();
            set(r, "native_source_binding/chart_sha256", up); set(r, summary + "/chart_sha256", up); }
        if (change == "journal scope") { set(r, "native_source_binding/event_journal_digest_scope", "file");
            set(r, summary + "/event_journal_digest_scope", "file"); }
        if (change == "summary contract") set(r, summary + "/contract", "native-indexed-evidence-2");
        // Here only the summary is changed, so it disagrees with the binding's session id.
        if (change == "summary session id differs") set(r, summary + "/session_id", get(r, summary + "/session_id").toInt() + 1);
        if (change == "summary claims time mapping") set(r, summary + "/time_mapping_verified", true);
        if (change == "acknowledgement false") set(r, review + "/acknowledge_host_admission_not_device_or_speech", false);
        if (change == "reviewer blank") set(r, review + "/reviewer", "   ");
        if (change == "reason 4097") set(r, review + "/reason", QString(4097, 'r'));
        // The gap is repeated in each of the three channels, so those are kept equal to the
        // review. The accepted row uses exactly 60 and 60.5 fails, which places the upper bound;
        // zero, a negative number and the text "5" fail as well.
        if (change.startsWith("gap ")) {
            const QJsonValue gap = change == "gap 60" ? QJsonValue(60) : change == "gap 60.5" ? QJsonValue(60.5)
                                 : change == "gap 0" ? QJsonValue(0) : change == "gap negative" ? QJsonValue(-2) : QJsonValue("5");
            set(r, review + "/max_gap_seconds", gap);
            for (int c = 0; c < 3; ++c)
                set(r, QStringLiteral("channels/%1/max_gap_seconds").arg(c), gap);
        }
        // Read before any change is made, so the rows below can alter the spelling of a known good
        // value.
        const QString clockId = get(r, draft + "/clock/clock_id").toString();
        const QString origin = get(r, draft + "/clock/origin_ticks").toString();
        if (change == "extra clock member") setClockMember(r, "extra", 1);
        if (change == "upper-case clock_id") setClockMember(r, "clock_id", clockId.toUpper());
        if (change == "braced clock_id") setClockMember(r, "clock_id", "{" + clockId + "}");
        if (change == "origin 0") setClockMember(r, "origin_ticks", "0");
        // This row and the next two keep the number and change only its spelling. Tick counts must
        // be in plain decimal form, without a leading zero, sign or space.
        if (change == "origin leading zero") setClockMember(r, "origin_ticks", "0" + origin);
        if (change == "origin plus sign") setClockMember(r, "origin_ticks", "+" + origin);
        if (change == "origin leading space") setClockMember(r, "origin_ticks", " " + origin);
        // Ticks are carried as text because a JSON number passes through a double, which holds
        // whole numbers exactly only up to 2 to the power 53. A number is refused even when its
        // value would fit.
        if (change == "origin number") setClockMember(r, "origin_ticks", origin.toDouble());
        if (change == "frequency 0") setClockMember(r, "frequency", "0");
        if (change == "readback unpaired") set(r, summary + "/source_clock/exact_chart_pairing", false);
        // One tick below the origin is the nearest value that breaks the order of origin and gate.
        if (change == "gate before origin") set(r, summary + "/source_clock/source_gate_ticks", QString::number(origin.toULongLong() - 1));
        // Only the readback's count changes, so it no longer equals the summary's own. The next
        // row changes both to 999, which leaves the counts in agreement but puts record 999
        // outside a chart whose last index is then 998.
        if (change == "readback chart records") set(r, summary + "/source_clock/chart_records", 999);
        if (change == "last record beyond the chart") { set(r, summary + "/chart_records", 999); set(r, summary + "/source_clock/chart_records", 999); }
        if (change == "10,001 records") {
            // Uses the larger evidence, whose chart really holds record 10,000. The added record
            // is thus within the chart, and the number of selected records is what goes over the
            // limit.
            r = ReviewedInputFixture::reviewedInput(m_large, {"co2"}, 0, 9999);
            QCOMPARE(failureOf([&] { verifyNativeReviewedAttribution(r, m_examId); }), okNativeReviewedAttribution); // 10,000 pass
            appendRecord(r);
        }
        if (change == "selected record count") set(r, draft + "/selected_record_count", 999);
        // Row 4 takes the number 5, so 3 is followed by 5 and then by 5 again.
        if (change == "row out of order") set(r, draft + "/rows/4/record_index", 5);
        const auto rowTicks = [&](int i) { return get(r, draft + QStringLiteral("/rows/%1/source_clock/host_admission_ticks").arg(i)).toString().toULongLong(); };
        // Moves one row's ticks and renews what is derived from them: the delta from the origin
        // and the time of the row's sample in each channel. A delta of 2,500,000,000 at a
        // frequency of 1,000,000,000 gives t = 2.5. The ticks must not be below the origin, since
        // the unsigned subtraction would wrap.
        const auto setRowTicks = [&](int i, quint64 ticks) {
            set(r, draft + QStringLiteral("/rows/%1/source_clock/host_admission_ticks").arg(i), QString::number(ticks));
            set(r, draft + QStringLiteral("/rows/%1/host_admission_delta_ticks").arg(i), QString::number(ticks - origin.toULongLong()));
            // The samples follow, so that only the tick order is wrong.
            const double t = double(ticks - origin.toULongLong()) / get(r, draft + "/clock/frequency").toString().toDouble();
            for (int c = 0; c < 3; ++c)
                set(r, QStringLiteral("channels/%1/samples/%2/t").arg(c).arg(i), t);
        };
        if (change == "row ticks decrease") setRowTicks(600, rowTicks(599) - 1);
        // The gate is moved back to row 900 instead of moving a row forward, so the rows' own
        // ticks and samples stay consistent.
        if (change == "row ticks after the gate") set(r, summary + "/source_clock/source_gate_ticks", QString::number(rowTicks(900)));
        // The added zero leaves the delta's value alone; it is the text that no longer matches.
        if (change == "row delta text") set(r, draft + "/rows/7/host_admission_delta_ticks", "0" + get(r, draft + "/rows/7/host_admission_delta_ticks").toString());
        if (change == "row frequency text") set(r, draft + "/rows/7/host_admission_frequency", 1000000000);
        if (change == "unknown source origin") set(r, draft + "/rows/7/source_clock/source_origin", "replayed");
        if (change == "simulated flag text") set(r, draft + "/rows/7/source_clock/simulated_source", "false");
        if (change == "provenance counts") set(r, draft + "/selected_provenance_counts/pre_origin_receipts", 1);
        if (change == "extra row member") set(r, draft + "/rows/7/note", "kept");
        if (change == "no field") { set(r, draft + "/fields", QJsonArray()); r.insert("channels", QJsonArray()); }
        // The twelve-field recording is shown to pass before a thirteenth is added. Index 12
        // equals the array size, so set appends to the fields, the channels and each of the 300
        // rows.
        if (change == "13 fields") {
            r = ReviewedInputFixture::reviewedInput(m_evidence, nativeFieldNames(), 0, 299);
            reseal(r);
            QCOMPARE(failureOf([&] { verifyNativeReviewedAttribution(r, m_examId); }), okNativeReviewedAttribution); // 12 pass
            set(r, draft + "/fields/12", get(r, draft + "/fields/0"));
            set(r, "channels/12", get(r, "channels/0"));
            for (int i = 0; i < 300; ++i)
                set(r, draft + QStringLiteral("/rows/%1/values/12").arg(i), get(r, draft + QStringLiteral("/rows/%1/values/0").arg(i)));
        }
        // Field 0 replaces field 2 in the draft, the channels and each row, so the three places
        // agree about the repeated field.
        if (change == "field twice") {
            set(r, draft + "/fields/2", get(r, draft + "/fields/0"));
            set(r, "channels/2", get(r, "channels/0"));
            for (int i = 0; i < 1000; ++i)
                set(r, draft + QStringLiteral("/rows/%1/values/2").arg(i), get(r, draft + QStringLiteral("/rows/%1/values/0").arg(i)));
        }
        // Renamed in the draft, the channel and each row alike, so the copies agree and the
        // spelling itself is refused.
        if (change == "field in capitals") {
            set(r, draft + "/fields/0/field_id", "BVPAMP");
            set(r, "channels/0/name", "BVPAMP");
            for (int i = 0; i < 1000; ++i)
                set(r, draft + QStringLiteral("/rows/%1/values/0/field_id").arg(i), "BVPAMP");
        }
        if (change == "field unit") set(r, draft + "/fields/1/unit", "counts");
        // Record 300 is layout 0: pressure2 unsupplied.
        if (change == "unsupplied value projected as 0") { set(r, draft + "/rows/300/values/1/projected_value", 0); set(r, "channels/1/samples/300/v", 0); }
        // Row 5 becomes simulated and the provenance count follows. The two rows differ only in
        // whether its samples are also marked not valid, which is what a simulated record
        // requires. "still valid" does not end in "invalid", so endsWith tells them apart.
        if (change.startsWith("simulated row sample")) {
            set(r, draft + "/rows/5/source_clock/simulated_source", true);
            set(r, draft + "/selected_provenance_counts/simulated_records", 1);
            if (change.endsWith("invalid"))
                for (int c = 0; c < 3; ++c)
                    set(r, QStringLiteral("channels/%1/samples/5/valid").arg(c), false);
        }
        // nextafter gives the nearest double above the stored one, so even the smallest possible
        // difference must be caught. A comparison with a tolerance would fail this row.
        if (change == "sample t one bit off") set(r, "channels/2/samples/40/t", std::nextafter(get(r, "channels/2/samples/40/t").toDouble(), 1e9));
        if (change == "extra sample member") set(r, "channels/2/samples/40/note", "x");
        // The draft keeps its field order, so two intact channels in swapped places no longer line
        // up with it.
        if (change == "channel order") { const QJsonValue c0 = get(r, "channels/0"); set(r, "channels/0", get(r, "channels/1")); set(r, "channels/1", c0); }
        if (change == "presentation seconds one bit off") set(r, "presentations/1/answer_offset", std::nextafter(get(r, "presentations/1/answer_offset").toDouble(), 1e9));
        if (change == "question onset at baseline") moveMark(r, 0, "question_onset_record", 0);
        // Changes nothing: it confirms that the shared recording already has the answer starting
        // on the question's last record, so the unchanged recording covers this boundary.
        if (change == "answer onset at question offset") QCOMPARE(get(r, "presentations/0/answer_onset"), get(r, "presentations/0/question_offset"));
        // Presentation 1's question starts at record 110. An answer ending at 111 overlaps it,
        // while 110 in the next row touches it and passes. The recovery end moves to 150 first
        // because an answer offset past the old recovery end at 60 would break a different order.
        if (change == "question onset before previous answer offset") { moveMark(r, 0, "recovery_end_record", 150); moveMark(r, 0, "answer_offset_record", 111); }
        if (change == "question onset at previous answer offset") { moveMark(r, 0, "recovery_end_record", 150); moveMark(r, 0, "answer_offset_record", 110); }
        // Both the recording and the review get the repeated number, so they still agree with each
        // other.
        if (change == "presentation number repeated") {
            set(r, "presentations/1/native_presentation", 1);
            set(r, review + "/presentations/1/presentation", 1);
        }
        if (change == "presentation id") set(r, "presentations/0/presentation_id", get(r, "presentations/0/presentation_id").toString().toUpper());
        if (change == "timing source") set(r, "presentations/0/timing_source", "recorded_events");
        if (change == "reviewed record indices extra member") set(r, "presentations/0/reviewed_record_indices/extra_record", 3);
        if (change == "extra reviewed presentation member") set(r, review + "/presentations/0/note", "x");
        if (change == "extra recorded presentation member") set(r, "presentations/0/note", "kept");
        // Dropping the last presentation from the recording and the review leaves its question in
        // the frozen list with nothing referring to it. The variant that also drops the question
        // passes, so a recording may cover fewer presentations than the evidence.
        if (change.startsWith("unused frozen question")) {
            QJsonArray p = r.value("presentations").toArray();
            p.removeLast();
            r.insert("presentations", p);
            QJsonArray v = get(r, review + "/presentations").toArray();
            v.removeLast();
            set(r, review + "/presentations", v);
            if (change.endsWith("dropped")) {
                QJsonArray q = r.value("native_frozen_questions").toArray();
                q.removeLast();
                r.insert("native_frozen_questions", q);
            }
        }
        if (change == "native question not in summary") set(r, "native_frozen_questions/3", QJsonObject{{"id", "q9"}, {"text", "Other?"}, {"type", "relevant"}});
        // Changes only the recording's copy, and so does not use setOperator, which would keep the
        // summary equal to it.
        if (change == "operator presentation differs from summary") set(r, "presentations/1/native_operator_presentation/pause_events", 1);
        // The bound of 1,048,576 characters is 1024 times 1024; the next row is one above it.
        if (change == "question text 1,048,576") setQuestionText(r, 0, QString(1048576, 'w'));
        if (change == "question text 1,048,577") setQuestionText(r, 0, QString(1048577, 'w'));
        if (change == "question text blank") setQuestionText(r, 0, " \n ");
        // A question still being held has no offset or answer yet. Undefined removes the three
        // members from both copies, since a state without an answer must not carry one; the row
        // after next tests that opposite case.
        if (change == "question control held without offset") {
            setOperator(r, 2, "state", "question_control_held");
            for (const char *member : {"offset", "answer", "answer_selection"})
                setOperator(r, 2, member, QJsonValue(QJsonValue::Undefined));
        }
        if (change == "awaiting answer with an answer") setOperator(r, 1, "state", "awaiting_answer_selection");
        if (change == "answer maybe") setOperator(r, 1, "answer", "maybe");
        // A fresh UUID is well formed but is not the recording's clock, so the mismatch is tested
        // and not the format.
        if (change == "operator clock id") setOperator(r, 0, "onset/source_clock_id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (change == "operator ticks 0") setOperator(r, 0, "offset/host_counter_ticks", "0");
        if (change == "question index 1000") setOperator(r, 0, "question_index", 1000);
        if (change == "more presentations than 512 channel windows") {
            // 43 presentations of twelve fields: 516 channel windows.
            r = ReviewedInputFixture::reviewedInput(m_evidence, nativeFieldNames(), 0, 299);
            QCOMPARE(failureOf([&] { verifyNativeReviewedAttribution(r, m_examId); }), okNativeReviewedAttribution);
            QJsonArray p = r.value("presentations").toArray();
            QJsonArray v = get(r, review + "/presentations").toArray();
            while (p.size() * 12 <= 512) { p.append(p.last()); v.append(v.last()); }
            r.insert("presentations", p);
            set(r, review + "/presentations", v);
        }
        if (resealed)
            reseal(r);
        // Stored digests that match only when case is ignored.
        if (change == "upper-case draft digest")
            r.insert("native_source_draft_digest", r.value("native_source_draft_digest").toString().toUpper());
        if (change == "upper-case review digest")
            r.insert("native_review_digest", r.value("native_review_digest").toString().toUpper());

        QJsonObject attribution;
        QCOMPARE(failureOf([&] { attribution = verifyNativeReviewedAttribution(r, exam); }), message);
        if (message == okNativeReviewedAttribution) {
            QCOMPARE(attribution.value("contract").toString(), QStringLiteral("native-reviewed-recording-attribution-1"));
            if (change == "question control held without offset") {
                // A missing answer is reported as null and not as false, which would read as a
                // recorded "no".
                QVERIFY(attribution.value("presentations").toArray().at(2).toObject().value("recorded_operator_answer").isNull());
                QCOMPARE(attribution.value("presentations").toArray().at(2).toObject().value("operator_state").toString(),
                         QStringLiteral("question_control_held"));
            }
            if (change == "question text 1,048,576")
                QCOMPARE(attribution.value("presentations").toArray().at(0).toObject().value("question_text").toString().size(), 1048576);
        }
    }

    // Two presentations of one question: the frozen wording appears once and both are attributed.
    void oneQuestionTwice()
    {
        // Works on a copy of the evidence and points its second presentation at the first
        // question, with both id and text so that the two stay consistent. Altering the id alone
        // would leave wording that belongs to another question.
        QJsonObject e = m_evidence->evidence();
        QJsonArray presentations = e.value("presentations").toArray();
        QJsonObject second = presentations.at(1).toObject();
        const QJsonObject first = presentations.at(0).toObject();
        second.insert("question_id", first.value("question_id"));
        second.insert("text", first.value("text"));
        presentations.replace(1, second);
        e.insert("presentations", presentations);
        // Chart and clock bytes are reused unchanged; only the evidence object differs from the
        // shared one.
        const auto evidence = NativeRecordingEvidence::assembleForTesting(m_evidence->chartBytes(), m_evidence->sourceClockBytes(),
                                                                          e, m_evidence->clock());
        const auto draftSource = buildRecordedSourceDraft(evidence, {"gsrAmp"}, 0, 999, {});
        // Marks are made for two presentations starting at index 0, so the third takes no part in
        // this recording.
        const QJsonObject review = ReviewedInputFixture::review(*draftSource, e, ReviewedInputFixture::windowMarks(e, 0, 2));
        const QJsonObject input = buildReviewedAnalysisInput(evidence, draftSource, review, {});
        QCOMPARE(input.value("native_frozen_questions").toArray().size(), 1);
        const QJsonObject a = verifyNativeReviewedAttribution(input, m_examId);
        QCOMPARE(a.value("presentations").toArray().size(), 2);
        QCOMPARE(a.value("presentations").toArray().at(1).toObject().value("question_id"), first.value("question_id"));
    }

    // Equal host ticks on two rows are no reversal.
    void equalTicks()
    {
        QByteArray clock = m_evidence->sourceClockBytes();
        // Copies eight bytes from position 72 + 72 * 40 + 8 = 2960 over those at 3032, one 72-byte
        // step later. The replacement has the same length, so nothing after it shifts. The
        // comparison of samples 40 and 41 below confirms that their times became equal.
        clock.replace(72 + 72 * 41 + 8, 8, clock.mid(72 + 72 * 40 + 8, 8));
        const auto evidence = NativeRecordingEvidence::assembleForTesting(m_evidence->chartBytes(), clock, m_evidence->evidence(),
                                                                          m_evidence->clock());
        const QJsonObject input = ReviewedInputFixture::reviewedInput(evidence, {"bvpAmp"}, 0, 999);
        const QJsonArray samples = input.value("channels").toArray().at(0).toObject().value("samples").toArray();
        QCOMPARE(samples.at(41).toObject().value("t"), samples.at(40).toObject().value("t"));
        QVERIFY(!verifyNativeReviewedAttribution(input, m_examId).isEmpty());
    }
};

// Provides a main function without a GUI application, so the tests run without a display. The moc
// file is included after the class because a Q_OBJECT class defined in a source file needs its
// generated code in the same translation unit.
QTEST_GUILESS_MAIN(tst_NativeReviewedAttribution)
#include "tst_NativeReviewedAttribution.moc"

/*
 * Checks how evidence loaded from a prepared recording, a source draft and an examiner's review
 * become one reviewed analysis input, and that the input survives storage, JSON text and later
 * attribution checks. Two recordings are made and loaded once, before the tests, and the tests
 * share them. A typical test builds a draft from the evidence, wraps it in a review naming that
 * draft and evidence, calls buildReviewedAnalysisInput, and then compares the result or the
 * failure code. Damaged inputs are made by editing copies of the evidence, draft or review at a
 * chosen stage, because the stage decides whether the digests still match and so which check
 * answers.
 */
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/indexed/RecordedSourceDraft.h"
#include "next/evidence/indexed/ReviewedAnalysisInput.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>
#include <QtEndian>

#include <cmath>
#include <cstring>

using namespace PreparedFixture;
using KestrilonNext::NativeAnalysisSource;

namespace {

// The text failureOf yields when the call throws nothing. The passing rows of badInput_data spell
// the same text out, and badInput compares the row's code with this constant to decide whether to
// verify the result, so the spellings must stay equal.
const QString okReviewedAnalysisInput = QStringLiteral("<no error>");

// Compares representation, not value: 0.0 and -0.0 differ here although == calls them equal, and a
// NaN matches an identical NaN. A fuzzy comparison such as QCOMPARE on doubles would hide a change
// in the last bit.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Ticks travel as decimal text because a JSON number read as a double is exact for whole numbers
// only up to 2^53. A missing member, a JSON number or unreadable text gives 0 here, without an
// error.
quint64 ticksOf(const QJsonValue &value)
{
    return value.toString().toULongLong();
}

// Writes the object through Qt's JSON writer and reads it back.
QJsonObject throughText(const QJsonObject &object, QJsonDocument::JsonFormat format)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QJsonDocument(object).toJson(format), &error);
    // A parse failure gives an empty object, so the caller's comparison fails there and no
    // exception is needed.
    if (error.error != QJsonParseError::NoError)
        return QJsonObject();
    return document.object();
}

// Overwrites the admission ticks of one record in place, keeping the array's length. The offset
// skips a 72-byte header, then 72 bytes for each earlier row, then 8 bytes within the row: row 700
// is written at 72 + 50400 + 8 = 50480. The value is stored little-endian whatever the host's byte
// order. The row must exist, since nothing here checks the bounds.
void setRowAdmission(QByteArray &sourceClock, int row, quint64 ticks)
{
    char bytes[8];
    qToLittleEndian<quint64>(ticks, bytes);
    sourceClock.replace(72 + 72 * row + 8, 8, QByteArray(bytes, 8));
}

}

// Qt Test runs initTestCase first and then the private slots in order, calling a slot once for
// each row of its _data partner. The evidence members are pointers to const, so a test that needs
// different evidence assembles its own and leaves the shared recordings as they were.
class tst_ReviewedAnalysisInput : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // The 1000-record session. It is kept as a member because later tests need its database path
    // and its exam id; the larger session is local to initTestCase, and only its loaded evidence
    // is kept.
    Session m_session;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence; // 1000 records with a source clock
    std::shared_ptr<const NativeRecordingEvidence> m_large;    // 10,001 records with a source clock

    // The order matters: channels come out in the order of the requested fields, so the tests
    // reach pressure2 as channel 1 and co2 as channel 2. pressure2 is also the field that one of
    // the two record layouts does not supply.
    const QStringList m_fields{"bvpAmp", "pressure2", "co2"};

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        // 10,001 records is one more than the longest range a draft may cover, so this recording
        // can serve both the row that just fits and the row that goes one record too far.
        const Session large =
            DesignedRecording::record(m_exam, sourceClockRequirements(), 10001, DesignedRecording::plotDesign);
        // Both sessions were recorded from the same exam fixture, so one Store opened on the first
        // session's database can load the evidence of both. Each load takes its own exam id and
        // the path of its own receipt.
        KestrilonNext::Store store;
        store.open(m_session.prepDatabase, false);
        m_evidence = NativeRecordingEvidence::load(store, m_session.examId,
                                                   preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        m_large = NativeRecordingEvidence::load(store, large.examId,
                                                preparedReceiptPath(large.sessionsFolder, large.sessionId));
    }
    void cleanupTestCase() { m_exam.release(); }

    void inputOfARealRecording()
    {
        // Records 250 to 559 are both included, which makes 310 rows. Starting away from record 0
        // lets the test tell a time counted from the session origin from one counted from the
        // first selected row.
        const auto draft = buildRecordedSourceDraft(m_evidence, m_fields, 250, 559, {});
        const QJsonObject e = m_evidence->evidence();
        const QJsonObject review = ReviewedInputFixture::review(*draft, e, ReviewedInputFixture::windowMarks(e, 250, 3));
        const QJsonObject input = buildReviewedAnalysisInput(m_evidence, draft, review, {});

        // The exact member count makes a newly added or dropped member fail here, even if none of
        // the comparisons below name it.
        QCOMPARE(input.size(), 42);
        const QString d = jsonDigest(draft->object());
        const QString r = jsonDigest(review);
        // The id is computed again here from the two digests alone. It therefore depends on the
        // content of the draft and of the review, and the same pair gives the same id on each
        // build.
        QCOMPARE(input.value("recording_id").toString(),
                 "native-reviewed-" + jsonDigest(QJsonObject{{"source_draft_digest", d}, {"explicit_review_digest", r}}));
        QCOMPARE(input.value("native_source_draft_digest").toString(), d);
        QCOMPARE(input.value("native_review_digest").toString(), r);
        QCOMPARE(input.value("native_source_draft").toObject(), draft->object());
        QCOMPARE(input.value("native_explicit_review").toObject(), review);
        QCOMPARE(input.value("native_evidence_summary").toObject(), e);
        QCOMPARE(input.value("native_source_binding").toObject(), draft->object().value("binding").toObject());
        QCOMPARE(input.value("native_review_contract").toString(), QStringLiteral("native-reviewed-analysis-input-1"));
        // Comparing with QJsonValue(false) also demands that the member exists. toBool() would
        // return false for a missing member too and let its absence pass.
        QCOMPARE(input.value("clinical_scoring_enabled"), QJsonValue(false));

        // Seconds from the frozen session origin, not from the first selected row.
        const QJsonObject clock = e.value("source_clock").toObject().value("clock").toObject();
        const quint64 origin = ticksOf(clock.value("origin_ticks"));
        const quint64 frequency = ticksOf(clock.value("frequency"));
        const auto seconds = [&](int record) {
            const quint64 ticks = ticksOf(m_evidence->recordObject(record).value("source_clock").toObject().value("host_admission_ticks"));
            // The subtraction is done on integers and only the difference becomes a double.
            // Converting both tick counts first could round each of them once they pass 2^53. The
            // bit comparison below depends on using the same order of operations as the builder.
            return double(ticks - origin) / double(frequency);
        };
        const QJsonArray channels = input.value("channels").toArray();
        QCOMPARE(channels.size(), 3);
        QCOMPARE(channels.at(1).toObject().value("name").toString(), QStringLiteral("pressure2"));
        QCOMPARE(channels.at(1).toObject().value("max_gap_seconds").toDouble(), 2.5);
        const QJsonArray samples = channels.at(1).toObject().value("samples").toArray();
        QCOMPARE(samples.size(), 310);
        QVERIFY(samples.at(0).toObject().value("t").toDouble() > 0);
        // Sample i belongs to record 250 + i. The chosen positions are the two ends, records 250
        // and 559, and both sides of the layout changes, records 299 and 300 and records 399 and
        // 400.
        for (int i : {0, 49, 50, 149, 150, 309}) {
            const QJsonObject sample = samples.at(i).toObject();
            QVERIFY(sameBits(sample.value("t").toDouble(), seconds(250 + i)));
            QCOMPARE(sample.value("source_record_index").toInt(), 250 + i);
            QCOMPARE(sample.value("source_origin").toString(), QStringLiteral("decoded_callback"));
        }
        // Record 299 supplies pressure2 (1299); 300 to 399 are layout 0: null and invalid, not zero.
        QCOMPARE(samples.at(49).toObject().value("v").toInt(), 1299);
        QCOMPARE(samples.at(49).toObject().value("valid"), QJsonValue(true));
        // isNull() is false for a missing member and for 0, so this proves that an explicit null
        // was written. toInt() would give 0 in all three cases.
        QVERIFY(samples.at(50).toObject().value("v").isNull());
        QCOMPARE(samples.at(50).toObject().value("valid"), QJsonValue(false));
        // bvpAmp is supplied by both layouts.
        QCOMPARE(channels.at(0).toObject().value("samples").toArray().at(50).toObject().value("v").toInt(), 300);

        const QJsonArray presentations = input.value("presentations").toArray();
        QCOMPARE(presentations.size(), 3);
        const QJsonObject p2 = presentations.at(1).toObject();
        QCOMPARE(p2.size(), 12);
        QCOMPARE(p2.value("presentation_id").toString(),
                 QStringLiteral("native-%1-p2").arg(e.value("session_receipt_digest").toString()));
        QCOMPARE(p2.value("native_operator_presentation").toObject(), e.value("presentations").toArray().at(1).toObject());
        // Positions in the marks are absolute record numbers, not offsets into the selection. The
        // second window's question onset lies 110 records after the first selected record, so 250
        // + 110 = 360, and its time must equal the time of that record bit for bit.
        QCOMPARE(p2.value("reviewed_record_indices").toObject().value("question_onset_record").toInt(), 360);
        QVERIFY(sameBits(p2.value("question_onset").toDouble(), seconds(360)));
        QVERIFY(sameBits(p2.value("recovery_end").toDouble(), seconds(410)));
        QCOMPARE(input.value("native_frozen_questions").toArray().size(), 3);
        QCOMPARE(input.value("native_frozen_questions").toArray().at(2).toObject().keys(),
                 (QStringList{"id", "text", "type"}));

        // Deterministic, and the attribution verification agrees with the builder.
        QCOMPARE(buildReviewedAnalysisInput(m_evidence, draft, review, {}), input);
        QCOMPARE(verifyNativeReviewedAttribution(input, m_session.examId).value("presentations").toArray().size(), 3);
        // Another reviewer or gap is another recording.
        QJsonObject other = review;
        other.insert("reviewer", "Examiner B");
        // The reviewer is part of the review, the review's digest is part of recording_id, and so
        // a different name must give a different id although the draft and the samples are the
        // same.
        QVERIFY(buildReviewedAnalysisInput(m_evidence, draft, other, {}).value("recording_id") != input.value("recording_id"));
        // Starts again from the untouched review, so that the changed gap alone has to account for
        // the new id.
        other = review;
        other.insert("max_gap_seconds", 60);
        QVERIFY(buildReviewedAnalysisInput(m_evidence, draft, other, {}).value("recording_id") != input.value("recording_id"));
    }

    // The stored analysis: one row more, a native reviewed id, and an attribution that holds
    // exactly until one stored value changes.
    void savedAnalysis_data()
    {
        QTest::addColumn<bool>("ownerRead");
        QTest::newRow("owner read") << true;
        QTest::newRow("store") << false;
    }

    // Runs once through the owner-read save and once through the plain store save, and expects the
    // same stored result from both. It then alters copies of the stored recording at two places to
    // show that the attribution check compares the contents with each other.
    void savedAnalysis()
    {
        QFETCH(bool, ownerRead);
        const QJsonObject input = ReviewedInputFixture::reviewedInput(m_evidence, m_fields, 0, 999);
        const QJsonObject analysis =
            KestrilonNext::analyzeRecordingV1(input, ReviewedInputFixture::frozenQuestionIds(m_evidence->evidence()));
        const QString countSql = QStringLiteral("SELECT count(*) FROM analyses");
        // The database is shared with the other data row, which adds an analysis of its own.
        // Comparing with the count taken just before the save keeps the test independent of how
        // many rows are already there.
        const int before = StoreTest::sqlite(m_session.prepDatabase, countSql).trimmed().toInt();
        QString id;
        {
            // The inner block ends this Store before the database is counted again, and the later
            // checks open a new one. What they compare is therefore read back from the database
            // and not from the object that saved it.
            KestrilonNext::Store store;
            store.open(m_session.prepDatabase, false);
            // The callback handed to the owner read answers true and the save goes through. In the
            // cancel callbacks given to the builder, true has the opposite effect and stops the
            // work.
            id = ownerRead ? KestrilonNext::NativeOwnerRead::saveIndexedEvidenceAnalysis(
                                 store, m_session.examId, analysis, m_evidence->evidence(), [] { return true; })
                           : store.saveAnalysis(m_session.examId, analysis);
        }
        QCOMPARE(StoreTest::sqlite(m_session.prepDatabase, countSql).trimmed().toInt(), before + 1);
        QCOMPARE(StoreTest::sqlite(m_session.prepDatabase,
                                   QStringLiteral("SELECT exam_id FROM analyses WHERE id='%1'").arg(id)).trimmed(),
                 m_session.examId);

        KestrilonNext::Store store;
        store.open(m_session.prepDatabase, false);
        const QJsonObject stored = store.loadRecord(QStringLiteral("analyses"), id);
        QVERIFY(QRegularExpression(QStringLiteral("^native-reviewed-[0-9a-f]{64}$"))
                    .match(stored.value("recording_id").toString()).hasMatch());
        const QJsonObject recording = stored.value("source_recording").toObject();
        QCOMPARE(recording, input);
        const QJsonObject attribution = verifyNativeReviewedAttribution(recording, m_session.examId);
        QCOMPARE(attribution.value("contract").toString(), QStringLiteral("native-reviewed-recording-attribution-1"));
        QCOMPARE(attribution.value("reviewer").toString(), QStringLiteral("Examiner A"));

        // One stored count changed inside the preserved draft.
        QJsonObject changed = recording;
        // Qt's JSON containers are values, so each level taken out here is a copy. The changed
        // count reaches the recording only because every level is put back in turn, from value to
        // values, row, rows and draft; leaving out one step would verify an unchanged recording.
        QJsonObject draft = changed.value("native_source_draft").toObject();
        QJsonArray rows = draft.value("rows").toArray();
        QJsonObject row = rows.at(5).toObject();
        QJsonArray values = row.value("values").toArray();
        QJsonObject value = values.at(0).toObject();
        value.insert("stored_value", value.value("stored_value").toInt() + 1);
        values.replace(0, value);
        row.insert("values", values);
        rows.replace(5, row);
        draft.insert("rows", rows);
        changed.insert("native_source_draft", draft);
        QCOMPARE(failureOf([&] { verifyNativeReviewedAttribution(changed, m_session.examId); }),
                 QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source"));
        // One sample value changed in a channel.
        changed = recording;
        // Works on a fresh copy of the stored recording, so the draft inside it is intact again.
        // The only disagreement is now between one co2 sample and the draft row from which it was
        // taken, and it must give the same message.
        QJsonArray channels = changed.value("channels").toArray();
        QJsonObject channel = channels.at(2).toObject();
        QJsonArray samples = channel.value("samples").toArray();
        QJsonObject sample = samples.at(7).toObject();
        sample.insert("v", sample.value("v").toDouble() + 1);
        samples.replace(7, sample);
        channel.insert("samples", samples);
        channels.replace(2, channel);
        changed.insert("channels", channels);
        QCOMPARE(failureOf([&] { verifyNativeReviewedAttribution(changed, m_session.examId); }),
                 QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source"));
    }

    // Every seconds value reads back through Qt's JSON text as the very double that was written.
    void secondsReadBackExactly_data()
    {
        // The rows mix quotients without a finite binary form (1/3, 1/10) with extreme sizes: 2^53
        // ns is 9007199.254740992 s, and one tick at a frequency of 2^64 - 1 is about 5.4e-20 s,
        // which is written with an exponent.
        QTest::addColumn<quint64>("delta");
        QTest::addColumn<quint64>("frequency");
        QTest::newRow("one third") << quint64(1) << quint64(3);
        QTest::newRow("tenth") << quint64(1) << quint64(10);
        QTest::newRow("2^53 ns") << (quint64(1) << 53) << quint64(1000000000);
        QTest::newRow("2^53 - 1 over 3") << ((quint64(1) << 53) - 1) << quint64(3);
        QTest::newRow("one tick of 2^64 - 1") << quint64(1) << quint64(18446744073709551615ull);
        QTest::newRow("1e9 s") << quint64(1000000000) << quint64(1);
        QTest::newRow("odd qpc") << quint64(123456789012345ull) << quint64(10000000);
        QTest::newRow("prime") << quint64(9007199254740881ull) << quint64(2147483647);
        QTest::newRow("zero") << quint64(0) << quint64(1000000000);
    }

    void secondsReadBackExactly()
    {
        QFETCH(quint64, delta);
        QFETCH(quint64, frequency);
        // The same conversion the builder's times are compared with: both integers become doubles
        // and are divided once. A frequency of 2^64 - 1 has no exact double and rounds to 2^64,
        // which does not matter here, since the test is about the text keeping whatever double
        // results.
        const double t = double(delta) / double(frequency);
        for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            // The value is written at the top level and again inside an object in an array, the
            // shape in which samples are stored. Both the compact and the indented form must keep
            // it.
            const QJsonObject back = throughText(QJsonObject{{"t", t}, {"samples", QJsonArray{QJsonObject{{"t", t}}}}}, format);
            QVERIFY(back.value("t").isDouble());
            // On failure the expected value is printed with 17 significant digits, which is enough
            // to tell any double from its neighbours.
            QVERIFY2(sameBits(back.value("t").toDouble(), t), qPrintable(QString::number(t, 'g', 17)));
            QVERIFY(sameBits(back.value("samples").toArray().at(0).toObject().value("t").toDouble(), t));
        }
    }

    // A whole input, written and read back, keeps every number and still verifies.
    void inputReadsBackExactly()
    {
        const QJsonObject input = ReviewedInputFixture::reviewedInput(m_evidence, nativeFieldNames(), 0, 999);
        for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            const QJsonObject back = throughText(input, format);
            QCOMPARE(back, input);
            // Channel 11 is the last of the twelve fields. Its times are compared by bits as well,
            // because the equality of the whole objects above would accept 0.0 in place of -0.0.
            const QJsonArray a = input.value("channels").toArray().at(11).toObject().value("samples").toArray();
            const QJsonArray b = back.value("channels").toArray().at(11).toObject().value("samples").toArray();
            for (int i = 0; i < a.size(); ++i)
                QVERIFY(sameBits(a.at(i).toObject().value("t").toDouble(), b.at(i).toObject().value("t").toDouble()));
            // The recording's identity rests on digests, so the object read back must also give
            // the same digest and not merely compare equal.
            QCOMPARE(jsonDigest(back), jsonDigest(input));
            QVERIFY(!verifyNativeReviewedAttribution(back, m_session.examId).isEmpty());
        }
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("code");
        // The row's tag is also the switch that badInput compares with, character for character. A
        // tag that matches none of its conditions changes nothing: a row expecting a code would
        // then fail, but a row expecting "<no error>" would still pass without testing its case.
        const auto row = [](const char *change, const char *code) { QTest::newRow(change) << change << code; };
        row("valid", "<no error>");
        row("callback throws", "native_review_cancel_callback_failed");
        row("cancelled", "native_review_cancelled");
        row("no evidence", "native_review_immutable_snapshots_required");
        row("no draft", "native_review_immutable_snapshots_required");
        // Two faults at once, to fix the order of the checks: the set of members is judged before
        // the contract value is read.
        row("ninth review member and wrong contract", "native_review_unexpected_or_missing_keys");
        row("review member missing", "native_review_unexpected_or_missing_keys");
        row("review contract", "native_review_contract");
        row("reviewer blank", "native_review_text_required_or_too_long");
        // Bounds are tested from both sides where the limit itself is allowed: 256 characters pass
        // and 257 do not, just as a gap of 60 passes and 60.5 does not.
        row("reviewer 256", "<no error>");
        row("reviewer 257", "native_review_text_required_or_too_long");
        row("reason 4097", "native_review_text_required_or_too_long");
        row("reason number", "native_review_text_required_or_too_long");
        row("acknowledgement false", "native_review_explicit_clock_acknowledgement_required");
        row("acknowledgement text", "native_review_explicit_clock_acknowledgement_required");
        row("gap text", "native_review_explicit_gap_required");
        row("gap 60", "<no error>");
        row("gap 60.5", "native_review_gap_bound");
        row("gap 0", "native_review_gap_bound");
        row("gap negative", "native_review_gap_bound");
        row("marks object", "native_review_presentations_required");
        row("no marks", "native_review_presentation_bound");
        row("513 marks", "native_review_presentation_bound");
        row("draft contract", "native_review_snapshot_contract");
        row("evidence contract", "native_review_snapshot_contract");
        row("draft over 32 MiB", "native_review_source_size_bound");
        row("draft changed after its digest", "native_review_source_digest_mismatch");
        row("upper-case draft digest", "native_review_source_digest_mismatch");
        row("evidence digest of another evidence", "native_review_source_digest_mismatch");
        row("no source clock", "native_review_paired_source_clock_required");
        row("clock unpaired", "native_review_paired_source_clock_required");
        row("extra clock member", "native_review_unexpected_or_missing_keys");
        row("upper-case clock_id", "native_review_clock_contract");
        row("braced clock_id", "native_review_clock_contract");
        row("gate 0100", "native_review_clock_integer_invalid");
        row("gate before origin", "native_review_clock_binding_mismatch");
        row("upper-case source clock digest", "native_review_clock_binding_mismatch");
        row("session id text", "native_review_integer_required");
        row("session id 2147483648", "native_review_integer_out_of_range");
        row("session id 1.5", "native_review_integer_out_of_range");
        row("chart records 999", "native_review_chart_count_mismatch");
        row("upper-case snapshot digest", "native_review_source_binding_mismatch");
        row("journal scope", "native_review_source_binding_mismatch");
        row("exam id 257", "native_review_text_required_or_too_long");
        row("10,000 records", "<no error>");
        row("10,001 records", "native_review_source_range_bound");
        row("rows not an array", "native_review_source_range_bound");
        row("13 fields", "native_review_source_shape");
        row("selected record count", "native_review_source_shape");
        // This row is expected to fail, but at a later check. With 12 fields, 42 marks pass the
        // bound on the analysis and the run then stops at a mark naming a presentation that does
        // not exist; 43 marks already stop at the bound itself.
        row("12 fields with 42 marks", "native_review_integer_out_of_range");
        row("12 fields with 43 marks", "native_review_analysis_bound");
        row("field not an object", "native_review_field_required");
        row("extra field member", "native_review_unexpected_or_missing_keys");
        row("field unit", "native_review_raw_count_units_required");
        row("BVPAMP", "native_review_build_failed");
        // A stop during the re-derivation is reported as a failed build, not as
        // native_review_cancelled. cancellationPoints covers a stop in the builder's own loop,
        // which does give the cancelled code.
        row("cancelled while re-deriving", "native_review_build_failed");
        row("stored value altered", "native_review_source_projection_mismatch");
        row("draft of other chart bytes", "native_review_source_projection_mismatch");
        row("admission after the gate", "native_review_admission_chronology");
        row("admission decreasing", "native_review_admission_chronology");
        row("delta 2^53", "<no error>");
        row("delta 2^53 + 1", "native_review_tick_precision_bound");
        row("seconds over 1e9", "native_review_seconds_bound");
        row("presentations not an array", "native_review_native_presentations_required");
        row("frozen question text", "native_review_frozen_question_invalid");
        row("frozen question twice", "native_review_duplicate_frozen_question");
        row("frozen question id 257", "native_review_text_required_or_too_long");
        row("mark not an object", "native_review_window_required");
        row("mark member missing", "native_review_unexpected_or_missing_keys");
        row("mark presentation 4", "native_review_integer_out_of_range");
        row("mark presentation text", "native_review_integer_required");
        row("marks reversed", "native_review_duplicate_or_reversed_presentation");
        row("marks repeated", "native_review_duplicate_or_reversed_presentation");
        row("actual presentation null", "native_review_actual_presentation_missing");
        row("actual presentation number", "native_review_actual_presentation_mismatch");
        row("mark of another question", "native_review_actual_presentation_mismatch");
        row("actual text differs from frozen", "native_review_actual_presentation_mismatch");
        row("mark outside the range", "native_review_integer_out_of_range");
        row("question onset at baseline", "native_review_window_chronology");
        row("answer onset before question offset", "native_review_window_chronology");
        row("question onset before previous answer offset", "native_review_window_chronology");
        row("question onset at previous answer offset", "<no error>");
        row("recording over 32 MiB", "native_review_recording_size_bound");
    }

    // Applies one named change to otherwise valid material, in the order evidence, draft, review,
    // callback. Later parts are made from the earlier ones after their change, so a fault reaches
    // the check meant for it and is not caught sooner as a mismatch of digests.
    void badInput()
    {
        QFETCH(QString, change);
        QFETCH(QString, code);
        // Matches exactly the two rows about 10,000 and 10,001 records. Both build a draft of
        // records 0 to 9999 from the large recording, and the second then raises last_record in
        // the draft.
        const bool large = change.startsWith("10,0");
        const auto source = large ? m_large : m_evidence;
        QJsonObject e = source->evidence();
        QByteArray chart = source->chartBytes();
        QByteArray clockBytes = source->sourceClockBytes();
        QJsonObject clock = source->clock();
        QStringList fields = m_fields;
        int first = 0, last = large ? 9999 : 999;
        int markCount = 3;
        QJsonObject sourceClock = e.value("source_clock").toObject();
        const quint64 origin = ticksOf(clock.value("origin_ticks"));

        // The evidence.
        const auto setClock = [&](const QJsonObject &c) {
            // The clock exists twice, as a separate argument for the assembled evidence and nested
            // in the summary. Both are replaced together, so that a clock row tests the clock's
            // content and not a disagreement between the copies.
            clock = c;
            sourceClock.insert("clock", c);
        };
        if (change == "evidence contract") e.insert("contract", "native-indexed-evidence-2");
        if (change == "no source clock") { e.remove("source_clock"); clockBytes = QByteArray(""); }
        if (change == "upper-case clock_id") { QJsonObject c = clock; c.insert("clock_id", c.value("clock_id").toString().toUpper()); setClock(c); }
        if (change == "extra clock member") { QJsonObject c = clock; c.insert("extra", 1); setClock(c); }
        if (change == "braced clock_id") { QJsonObject c = clock; c.insert("clock_id", "{" + c.value("clock_id").toString() + "}"); setClock(c); }
        // A leading zero leaves the number the same but not its spelling, so this tests that tick
        // text must be in its plain decimal form.
        if (change == "gate 0100") sourceClock.insert("source_gate_ticks", "0" + sourceClock.value("source_gate_ticks").toString());
        if (change == "gate before origin") sourceClock.insert("source_gate_ticks", QString::number(origin - 1));
        if (change == "upper-case source clock digest") sourceClock.insert("source_clock_sha256", sourceClock.value("source_clock_sha256").toString().toUpper());
        if (change == "session id text") e.insert("session_id", QString::number(e.value("session_id").toInt()));
        if (change == "session id 2147483648") e.insert("session_id", 2147483648.0);
        if (change == "session id 1.5") e.insert("session_id", 1.5);
        if (change == "chart records 999") e.insert("chart_records", 999);
        if (change == "upper-case snapshot digest") e.insert("snapshot_digest", e.value("snapshot_digest").toString().toUpper());
        if (change == "journal scope") e.insert("event_journal_digest_scope", "encrypted_file");
        if (change == "exam id 257") e.insert("exam_id", QString(257, 'e'));
        if (change == "13 fields") fields = nativeFieldNames();
        if (change == "12 fields with 42 marks" || change == "12 fields with 43 marks") {
            fields = nativeFieldNames();
            markCount = change.contains("42") ? 42 : 43;
        }
        // The gate is moved back to the admission of record 500, which leaves the records admitted
        // after it beyond the gate.
        if (change == "admission after the gate") sourceClock.insert("source_gate_ticks", QString::number(ticksOf(m_evidence->recordObject(500).value("source_clock").toObject().value("host_admission_ticks"))));
        if (change == "admission decreasing") setRowAdmission(clockBytes, 700, origin + 1);
        if (change.startsWith("delta 2^53")) {
            // 2^53 is the last point up to which each whole number has its own double; 2^53 + 1
            // would round to a neighbour. The last record is placed at exactly that distance from
            // the origin or one tick beyond it, and the gate moves with it so that the chronology
            // still holds. Equality with the gate is allowed, as the passing row shows.
            const quint64 ticks = origin + (quint64(1) << 53) + (change.endsWith("+ 1") ? 1 : 0);
            setRowAdmission(clockBytes, 999, ticks);
            sourceClock.insert("source_gate_ticks", QString::number(ticks));
        }
        if (change == "seconds over 1e9") {
            QJsonObject c = clock;
            // With a frequency of 1, ticks are seconds, so an admission at origin + 1000000001
            // lies one second over the bound of 1e9.
            c.insert("frequency", "1");
            setClock(c);
            // A slow recording may already lie beyond 1e9 ticks; the gate stays above every row.
            const quint64 previous = qFromLittleEndian<quint64>(clockBytes.constData() + 72 + 72 * 998 + 8);
            const quint64 ticks = std::max<quint64>(origin + 1000000001, previous + 1);
            setRowAdmission(clockBytes, 999, ticks);
            sourceClock.insert("source_gate_ticks", QString::number(ticks));
        }
        if (change == "presentations not an array") e.insert("presentations", QJsonObject());
        if (change == "frozen question text") { QJsonArray q = e.value("frozen_questions").toArray(); q.replace(1, "question"); e.insert("frozen_questions", q); }
        if (change == "frozen question twice") { QJsonArray q = e.value("frozen_questions").toArray(); q.append(q.at(0)); e.insert("frozen_questions", q); }
        if (change == "frozen question id 257") { QJsonArray q = e.value("frozen_questions").toArray(); QJsonObject o = q.at(2).toObject(); o.insert("id", QString(257, 'q')); q.replace(2, o); e.insert("frozen_questions", q); }
        if (change == "actual presentation null") { QJsonArray p = e.value("presentations").toArray(); p.replace(1, QJsonValue()); e.insert("presentations", p); }
        if (change == "actual presentation number") { QJsonArray p = e.value("presentations").toArray(); QJsonObject o = p.at(1).toObject(); o.insert("presentation", 3); p.replace(1, o); e.insert("presentations", p); }
        if (change == "actual text differs from frozen") { QJsonArray p = e.value("presentations").toArray(); QJsonObject o = p.at(0).toObject(); o.insert("text", o.value("text").toString() + "?"); p.replace(0, o); e.insert("presentations", p); }
        // The padding alone is 32 * 1024 * 1024 characters. It sits in the evidence summary, which
        // the input carries as a whole, so the finished recording exceeds its bound while the
        // draft by itself stays within its own.
        if (change == "recording over 32 MiB") e.insert("padding", QString(33554432, 'x'));
        // The edits above were made on a copy of the nested object and take effect only here. The
        // condition keeps the row without a source clock from getting it back.
        if (e.contains("source_clock"))
            e.insert("source_clock", sourceClock);
        const auto evidence = change == "no evidence" ? nullptr : NativeRecordingEvidence::assembleForTesting(chart, clockBytes, e, clock);

        // The draft, built from the same evidence unless a row says otherwise, then as a row changes it.
        std::shared_ptr<const NativeRecordingEvidence> draftEvidence = evidence;
        // For these two rows the draft comes from the unchanged evidence, so that a usable draft
        // still exists and the refusal concerns the evidence handed to the input builder.
        if (change == "evidence contract" || change == "no evidence")
            draftEvidence = m_evidence;
        if (change == "draft of other chart bytes") {
            // One chart byte differs while the summary, the clock and the clock bytes stay the
            // same. The draft is thus well formed, and the difference shows only when its rows are
            // derived again from the real chart bytes.
            QByteArray other = chart;
            other[26 * 3] = char(other.at(26 * 3) + 1);
            draftEvidence = NativeRecordingEvidence::assembleForTesting(other, clockBytes, e, clock);
        }
        std::shared_ptr<const NativeAnalysisSource> draft;
        if (change != "no draft") {
            const QString built = failureOf([&] { draft = buildRecordedSourceDraft(draftEvidence, fields, first, last, {}); });
            // The draft builder has to accept the changed evidence in every row that gets this
            // far. That assigns the expected code to the input builder, and a row whose evidence
            // the draft builder starts to refuse fails here with that refusal.
            QCOMPARE(built, okReviewedAnalysisInput);
            QJsonObject d = draft->object();
            if (change == "draft contract") d.insert("contract", "native-recorded-source-draft-2");
            if (change == "draft over 32 MiB") d.insert("padding", QString(33554432, 'x'));
            if (change == "clock unpaired") { QJsonObject c = d.value("clock").toObject(); c.insert("clock_id", QUuid::createUuid().toString(QUuid::WithoutBraces)); d.insert("clock", c); }
            if (change == "10,001 records") d.insert("last_record", 10000);
            if (change == "rows not an array") d.insert("rows", QJsonObject());
            if (change == "13 fields") { QJsonArray f = d.value("fields").toArray(); f.append(f.at(0)); d.insert("fields", f); }
            if (change == "selected record count") d.insert("selected_record_count", 999);
            if (change == "field not an object") { QJsonArray f = d.value("fields").toArray(); f.replace(0, "bvpAmp"); d.insert("fields", f); }
            if (change == "extra field member") { QJsonArray f = d.value("fields").toArray(); QJsonObject o = f.at(0).toObject(); o.insert("scale", 1); f.replace(0, o); d.insert("fields", f); }
            if (change == "field unit") { QJsonArray f = d.value("fields").toArray(); QJsonObject o = f.at(0).toObject(); o.insert("unit", "counts"); f.replace(0, o); d.insert("fields", f); }
            if (change == "BVPAMP") { QJsonArray f = d.value("fields").toArray(); QJsonObject o = f.at(0).toObject(); o.insert("field_id", "BVPAMP"); f.replace(0, o); d.insert("fields", f); }
            if (change == "stored value altered") {
                QJsonArray rows = d.value("rows").toArray();
                QJsonObject row = rows.at(4).toObject();
                QJsonArray values = row.value("values").toArray();
                QJsonObject value = values.at(0).toObject();
                value.insert("stored_value", value.value("stored_value").toInt() + 1);
                // The stored and the projected value are raised together, so the altered row still
                // agrees with itself. It can be caught only by comparing it with a projection made
                // anew from the evidence.
                value.insert("projected_value", value.value("stored_value"));
                values.replace(0, value);
                row.insert("values", values);
                rows.replace(4, row);
                d.insert("rows", rows);
            }
            // Only a changed object is assembled again; the other rows go on with the very draft
            // the builder returned.
            if (d != draft->object())
                draft = NativeAnalysisSource::assembleForTesting(d);
        }

        // The review, naming that draft and evidence.
        QJsonArray marks = ReviewedInputFixture::windowMarks(source->evidence(), first, markCount);
        // Fills up to the requested number if the fixture returns fewer marks. The numbers run on,
        // so after three marks the next one names presentation 4, which this recording does not
        // have. Their windows need not be valid, because that number is refused first.
        while (marks.size() < markCount)
            marks.append(QJsonObject{{"presentation", marks.size() + 1}, {"question_id", "none"},
                                     {"baseline_start_record", 0}, {"question_onset_record", 0},
                                     {"question_offset_record", 0}, {"answer_onset_record", 0},
                                     {"answer_offset_record", 0}, {"recovery_end_record", 0}});
        if (change == "no marks") marks = QJsonArray();
        // The copies repeat the first mark, yet the row expects the bound on the count, so the
        // count must be checked before repeated presentations are looked for.
        if (change == "513 marks") { while (marks.size() < 513) marks.append(marks.at(0)); }
        if (change == "mark not an object") marks.replace(1, 2);
        if (change == "mark member missing") { QJsonObject m = marks.at(0).toObject(); m.remove("recovery_end_record"); marks.replace(0, m); }
        if (change == "mark presentation 4") { QJsonObject m = marks.at(2).toObject(); m.insert("presentation", 4); marks.replace(2, m); }
        if (change == "mark presentation text") { QJsonObject m = marks.at(0).toObject(); m.insert("presentation", "1"); marks.replace(0, m); }
        if (change == "marks reversed") { const QJsonValue a = marks.at(0); marks.replace(0, marks.at(1)); marks.replace(1, a); }
        if (change == "marks repeated") marks.replace(1, marks.at(0));
        if (change == "mark of another question") { QJsonObject m = marks.at(1).toObject(); m.insert("question_id", marks.at(0).toObject().value("question_id")); marks.replace(1, m); }
        // Changes one record position of mark k and puts the mark back, since at() returns a copy.
        // The rows below use it to move a single boundary, while the selection covers records 0 to
        // 999.
        const auto setMark = [&](int k, const char *key, int value) { QJsonObject m = marks.at(k).toObject(); m.insert(key, value); marks.replace(k, m); };
        if (change == "mark outside the range") setMark(0, "baseline_start_record", 1000);
        if (change == "question onset at baseline") setMark(0, "question_onset_record", 0);
        if (change == "answer onset before question offset") setMark(0, "answer_onset_record", 19);
        // The second question starts at record 110. An answer offset of 111 in the first window
        // overlaps it and is refused, while 110 in the next row touches it and is accepted. The
        // recovery end moves to 150 so that the first window stays in order by itself.
        if (change == "question onset before previous answer offset") { setMark(0, "answer_offset_record", 111); setMark(0, "recovery_end_record", 150); }
        if (change == "question onset at previous answer offset") { setMark(0, "answer_offset_record", 110); setMark(0, "recovery_end_record", 150); }
        // Made after the changes to the draft and the evidence, so its digests describe the
        // changed versions and those rows get past the digest checks. Without a draft there is
        // nothing to name, and the review stays empty.
        QJsonObject review = draft ? ReviewedInputFixture::review(*draft, e, marks) : QJsonObject();
        if (change == "ninth review member and wrong contract") { review.insert("contract", "x"); review.insert("notes", ""); }
        if (change == "review member missing") review.remove("reason");
        if (change == "review contract") review.insert("contract", "native-reviewed-window-marks-2");
        if (change == "reviewer blank") review.insert("reviewer", " \t ");
        if (change == "reviewer 256") review.insert("reviewer", QString(256, 'r'));
        if (change == "reviewer 257") review.insert("reviewer", QString(257, 'r'));
        if (change == "reason 4097") review.insert("reason", QString(4097, 'r'));
        if (change == "reason number") review.insert("reason", 5);
        if (change == "acknowledgement false") review.insert("acknowledge_host_admission_not_device_or_speech", false);
        if (change == "acknowledgement text") review.insert("acknowledge_host_admission_not_device_or_speech", "true");
        if (change == "gap text") review.insert("max_gap_seconds", "5");
        if (change == "gap 60") review.insert("max_gap_seconds", 60);
        if (change == "gap 60.5") review.insert("max_gap_seconds", 60.5);
        if (change == "gap 0") review.insert("max_gap_seconds", 0);
        if (change == "gap negative") review.insert("max_gap_seconds", -1);
        if (change == "marks object") review.insert("presentations", QJsonObject());
        // Here the draft is changed after the review has recorded its digest. This is the reverse
        // of the draft changes further up, and it makes the digest itself the point of failure.
        if (change == "draft changed after its digest") {
            QJsonObject d = draft->object();
            d.insert("value_notice", "changed");
            draft = NativeAnalysisSource::assembleForTesting(d);
        }
        if (change == "upper-case draft digest") review.insert("source_draft_digest", review.value("source_draft_digest").toString().toUpper());
        // The digest is well formed and belongs to real evidence, but to that of the larger
        // recording, so only a comparison with the evidence actually passed in can refuse it.
        if (change == "evidence digest of another evidence") review.insert("source_evidence_summary_digest", jsonDigest(m_large->evidence()));

        int calls = 0;
        // Stays empty in the rows that do not set it, which the builder accepts as having no
        // cancellation.
        std::function<bool()> cancel;
        if (change == "callback throws") cancel = []() -> bool { throw std::runtime_error("gone"); };
        if (change == "cancelled") cancel = [] { return true; };
        // Start, after the digests, one per field: the next poll is the re-derivation's first.
        if (change == "cancelled while re-deriving") cancel = [&] { return ++calls == 2 + fields.size() + 1; };

        QJsonObject input;
        // The row without a change must build, which shows that the starting material is valid and
        // that the other codes come from the named change.
        QCOMPARE(failureOf([&] { input = buildReviewedAnalysisInput(evidence, draft, review, cancel); }), code);
        if (code == okReviewedAnalysisInput) {
            // Whatever passes here also passes the later verification of the stored recording.
            QVERIFY(!verifyNativeReviewedAttribution(input, e.value("exam_id").toString()).isEmpty());
        }
    }

    // Fixes how often and where the builder asks whether to stop. The small draft, one field over
    // records 0 to 99 with one mark, keeps the count easy to work out by hand.
    void cancellationPoints()
    {
        const auto draft = buildRecordedSourceDraft(m_evidence, {"co2"}, 0, 99, {});
        const QJsonObject e = m_evidence->evidence();
        const QJsonObject review = ReviewedInputFixture::review(*draft, e, QJsonArray{ReviewedInputFixture::windowMarks(e, 0, 1).at(0)});
        int calls = 0;
        // The callback counts and answers false, so the build runs to its end and the count covers
        // the whole path. The parts listed below add up to 314; a poll added to or removed from a
        // loop shows up as a different total.
        buildReviewedAnalysisInput(m_evidence, draft, review, [&] { ++calls; return false; });
        // 2 + 1 field + re-derivation (1 + 1 + 100 + 1) + 1 + 100 rows + 3 frozen + 1 mark
        // + 1 channel + 100 samples + 2 at the end.
        QCOMPARE(calls, 2 + 1 + 103 + 1 + 100 + 3 + 1 + 1 + 100 + 2);
        // Cancelled among the rows: the builder's own code.
        calls = 0;
        // Poll 157 is the 50th within the loop over the 100 rows: 2 + 1 + 103 + 1 polls come
        // before it. The re-derivation is finished by then, so the code is the builder's own.
        QCOMPARE(failureOf([&] { buildReviewedAnalysisInput(m_evidence, draft, review, [&] { return ++calls == 2 + 1 + 103 + 1 + 50; }); }),
                 QStringLiteral("native_review_cancelled"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ReviewedAnalysisInput)
#include "tst_ReviewedAnalysisInput.moc"

/*
 * Tests buildRecordedSourceDraft, which turns a chosen range of records and fields from a loaded
 * recording into a JSON draft, and readDraftTicks, which checks tick text. One 1000-record
 * recording is made and loaded before the tests and then shared by them unchanged. Tests that need
 * damaged or larger input copy its JSON and bytes, alter the copy and assemble new evidence from
 * it. Failures are compared by their exact message, so the tables also fix which check wins when
 * several things are wrong at once.
 */
#include "DesignedRecording.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/indexed/RecordedSourceDraft.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QJsonArray>
#include <QtEndian>
#include <QTest>

using namespace PreparedFixture;

namespace {

// Has to equal the text failureOf gives when the callable ends without throwing, since the passing
// table rows are compared with it just like the failing ones.
const QString okRecordedSourceDraft = QStringLiteral("<no error>");

// Twelve names, beginning with bvpAmp and ending with co2; the reversed-order test and the
// 13-field row depend on that.
QStringList allFields()
{
    return nativeFieldNames();
}

}

// Qt Test runs the private slots as tests, calling initTestCase first and cleanupTestCase last. A
// slot whose name ends in _data fills the table for the slot of the same name, which then runs
// once per row.
class tst_RecordedSourceDraft : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence; // 1000 records with a source clock

    // Builds evidence around a changed summary object. A null byte array, the default, means the
    // recording's own bytes are used, while QByteArray("") is empty but not null and is passed on
    // as it is. Callers that want no clock rows must therefore pass QByteArray(""). The last
    // argument is always the clock of the real recording, whatever the object says.
    std::shared_ptr<const NativeRecordingEvidence> assembled(const QJsonObject &object, QByteArray sourceClock = QByteArray(),
                                                             QByteArray chart = QByteArray()) const
    {
        return NativeRecordingEvidence::assembleForTesting(chart.isNull() ? m_evidence->chartBytes() : chart,
                                                           sourceClock.isNull() ? m_evidence->sourceClockBytes() : sourceClock,
                                                           object, m_evidence->clock());
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        // The session must be recorded before the store is opened, because the database path, the
        // exam id and the receipt path all come from the returned Session.
        const Session s = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        m_evidence = NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
    }
    void cleanupTestCase() { m_exam.release(); }

    void draftOfARealRecording()
    {
        const QStringList fields{"co2", "bvpAmp", "pressure2"};
        // Both ends of the range are included, so 299 to 302 gives four rows. The range spans a
        // change of layout between its first two records.
        const auto draft = buildRecordedSourceDraft(m_evidence, fields, 299, 302, {});
        const QJsonObject d = draft->object();
        QCOMPARE(d.value("contract").toString(), QStringLiteral("native-recorded-source-draft-1"));
        // The exact key count makes an added or dropped key fail here, even if no other check
        // names it. The sizes of the binding and of the row clock below serve the same end.
        QCOMPARE(d.size(), 30);
        QCOMPARE(d.value("selected_record_count").toInt(), 4);
        QCOMPARE(d.value("axis").toString(), QStringLiteral("preserved_record_index_with_exact_host_admission_delta"));
        QCOMPARE(d.value("clock").toObject(), m_evidence->evidence().value("source_clock").toObject().value("clock").toObject());
        const QJsonObject binding = d.value("binding").toObject();
        QCOMPARE(binding.size(), 11);
        // Ties the draft to the whole evidence object, so evidence that differs in any value
        // should give another digest.
        QCOMPARE(binding.value("source_evidence_summary_digest").toString(), jsonDigest(m_evidence->evidence()));
        QCOMPARE(binding.value("chart_sha256"), m_evidence->evidence().value("chart_sha256"));
        QCOMPARE(binding.value("source_clock_sha256"),
                 m_evidence->evidence().value("source_clock").toObject().value("source_clock_sha256"));
        const QJsonArray rows = d.value("rows").toArray();
        QCOMPARE(rows.size(), 4);
        // Record 299 is layout 1, 300 layout 0: pressure2 stored but not projected.
        const QJsonArray v299 = rows.at(0).toObject().value("values").toArray();
        QCOMPARE(v299.at(0).toObject().value("field_id").toString(), QStringLiteral("co2"));
        QCOMPARE(v299.at(2).toObject().value("projected_value").toInt(), 1299);
        const QJsonObject p300 = rows.at(1).toObject().value("values").toArray().at(2).toObject();
        QCOMPARE(p300.value("stored_value").toInt(), 0);
        // Compared as a QJsonValue because toBool() would also return false for a missing key. In
        // the same way isNull() below holds only for an explicit JSON null, as a missing key reads
        // as undefined.
        QCOMPARE(p300.value("layout_supplied"), QJsonValue(false));
        QVERIFY(p300.value("projected_value").isNull());
        const QJsonObject clock = rows.at(0).toObject().value("source_clock").toObject();
        QVERIFY(!clock.contains("host_receipt_seconds_from_origin"));
        QCOMPARE(clock.size(), 11);
        // Tick counts travel as decimal text, since a JSON number read as a double is exact only
        // up to 2^53. The delta is the row's admission ticks minus the clock's origin ticks,
        // worked out here in unsigned 64-bit arithmetic.
        const quint64 origin = d.value("clock").toObject().value("origin_ticks").toString().toULongLong();
        QCOMPARE(rows.at(0).toObject().value("host_admission_delta_ticks").toString(),
                 QString::number(clock.value("host_admission_ticks").toString().toULongLong() - origin));
        QCOMPARE(rows.at(0).toObject().value("host_admission_frequency").toString(), QStringLiteral("1000000000"));
        QCOMPARE(d.value("selected_provenance_counts").toObject().value("decoded_callback_records").toInt(), 4);
        // Deterministic.
        QCOMPARE(jsonDigest(buildRecordedSourceDraft(m_evidence, fields, 299, 302, {})->object()), jsonDigest(d));
        // All twelve in any order keep their order.
        QStringList reversed = allFields();
        // After reversing, co2 comes first and bvpAmp moves to index 11, the last of the twelve.
        // The order is checked both in the field list and in the row's values.
        std::reverse(reversed.begin(), reversed.end());
        const QJsonObject all = buildRecordedSourceDraft(m_evidence, reversed, 5, 5, {})->object();
        QCOMPARE(all.value("selected_record_count").toInt(), 1);
        QCOMPARE(all.value("fields").toArray().at(0).toObject().value("field_id").toString(), QStringLiteral("co2"));
        QCOMPARE(all.value("rows").toArray().at(0).toObject().value("values").toArray().at(11).toObject().value("field_id").toString(),
                 QStringLiteral("bvpAmp"));
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("message");
        const QString range = QStringLiteral("native_source_draft_range_bound");
        const QString bound = QStringLiteral("native_source_draft_field_bound");
        const QString invalid = QStringLiteral("native_source_draft_field_invalid_or_duplicate");
        // The last index is inclusive, so with 1000 records 999 is the highest allowed and 1000 in
        // the next row is already out of range.
        QTest::newRow("last = records - 1") << QStringList{"bvpAmp"} << 990 << 999 << okRecordedSourceDraft;
        QTest::newRow("last = records") << QStringList{"bvpAmp"} << 990 << 1000 << range;
        QTest::newRow("first -1") << QStringList{"bvpAmp"} << -1 << 3 << range;
        QTest::newRow("last < first") << QStringList{"bvpAmp"} << 5 << 4 << range;
        // Range and field list are both wrong here; the range message is expected, which fixes the
        // order of the two checks.
        QTest::newRow("bad range before fields") << QStringList{} << 5 << 4 << range;
        QTest::newRow("no fields") << QStringList{} << 0 << 1 << bound;
        // The thirteenth name is also a repeat of co2, yet the count message is expected, so the
        // count is checked before duplicates.
        QTest::newRow("13 fields") << (allFields() << "co2") << 0 << 1 << bound;
        QTest::newRow("twice") << QStringList{"bvpAmp", "bvpAmp"} << 0 << 1 << invalid;
        // Field names are matched with regard to case, so the right letters in capitals count as
        // unknown.
        QTest::newRow("capitals") << QStringList{"BVPAMP"} << 0 << 1 << invalid;
        QTest::newRow("unknown") << QStringList{"spo2"} << 0 << 1 << invalid;
    }

    void arguments()
    {
        QFETCH(QStringList, fields);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, message);
        QCOMPARE(PreparedFixture::failureOf([&] { buildRecordedSourceDraft(m_evidence, fields, first, last, {}); }), message);
    }

    void tenThousandRecords()
    {
        // 10,001 layout-1 records without a source clock.
        QByteArray chart(26 * 10001, '\0');
        // Each record takes 26 bytes and its last byte holds the layout, so record 7 has its
        // layout at 26 * 7 + 25 = 207. All other bytes stay zero.
        for (int i = 0; i < 10001; ++i)
            chart[26 * i + 25] = 1;
        QJsonObject object = m_evidence->evidence();
        object.remove("source_clock");
        // The empty, non-null clock bytes matter: with the default argument the real recording's
        // clock rows would be attached to this chart.
        const auto big = assembled(object, QByteArray(""), chart);
        const QJsonObject d = buildRecordedSourceDraft(big, {"res1"}, 0, 9999, {})->object();
        QCOMPARE(d.value("selected_record_count").toInt(), 10000);
        QCOMPARE(d.value("axis").toString(), QStringLiteral("preserved_record_index_only"));
        QVERIFY(d.value("clock").isNull());
        QCOMPARE(d.value("source_clock_available"), QJsonValue(false));
        QVERIFY(!d.value("binding").toObject().contains("source_clock_sha256"));
        QCOMPARE(d.value("selected_provenance_counts").toObject().value("unknown_callback_records").toInt(), 10000);
        const QJsonObject row = d.value("rows").toArray().at(7).toObject();
        QVERIFY(row.value("source_clock").isNull() && row.value("host_admission_delta_ticks").isNull()
                && row.value("host_admission_frequency").isNull());
        // Records 0 to 10000 all exist in this chart, so the refusal comes from the limit of
        // 10,000 records per draft and not from the end of the data.
        QCOMPARE(PreparedFixture::failureOf([&] { buildRecordedSourceDraft(big, {"res1"}, 0, 10000, {}); }),
                 QStringLiteral("native_source_draft_range_bound"));
        // An empty source_clock object counts as none.
        object.insert("source_clock", QJsonObject());
        QCOMPARE(buildRecordedSourceDraft(assembled(object, QByteArray("")), {"res1"}, 0, 0, {})->object().value("axis").toString(),
                 QStringLiteral("preserved_record_index_only"));
    }

    void evidenceChecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // A row's change text selects the edit made in evidenceChecks; a text that matches no edit
        // there would leave the evidence as recorded.
        QTest::newRow("no evidence") << "null" << "native_source_draft_snapshot_required";
        QTest::newRow("contract") << "contract" << "native_source_draft_snapshot_contract";
        QTest::newRow("pairing false") << "pairing false" << "native_source_draft_clock_pairing_required";
        QTest::newRow("pairing missing") << "pairing missing" << "native_source_draft_clock_pairing_required";
        QTest::newRow("clock contract") << "clock contract" << "native_source_draft_projection_failed";
        QTest::newRow("origin 0100") << "origin 0100" << "native_source_draft_projection_failed";
        QTest::newRow("no row clock") << "no rows" << "native_source_draft_row_clock_required";
        // A delta of zero is allowed; only an admission earlier than the origin is refused. One
        // tick earlier, the unsigned subtraction would wrap round to 2^64 - 1.
        QTest::newRow("admission at origin") << "admission = origin" << okRecordedSourceDraft;
        QTest::newRow("admission before origin") << "admission < origin" << "native_source_draft_admission_preorigin";
        // Zero is reported as an invalid integer and not as an admission before the origin, so the
        // value itself is checked before it is compared.
        QTest::newRow("admission 0") << "admission 0" << "native_source_draft_clock_integer_invalid";
    }

    // Applies one change to copies of the recording's JSON or clock bytes, assembles evidence from
    // them and compares the failure for records 0 to 3. The shared evidence stays as it was.
    void evidenceChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QJsonObject object = m_evidence->evidence();
        QJsonObject sourceClock = object.value("source_clock").toObject();
        QJsonObject clock = sourceClock.value("clock").toObject();
        QByteArray bytes = m_evidence->sourceClockBytes();
        QByteArray chart = m_evidence->chartBytes();
        const quint64 origin = clock.value("origin_ticks").toString().toULongLong();
        if (change == "contract") object.insert("contract", "native-indexed-evidence-2");
        if (change == "pairing false") sourceClock.insert("exact_chart_pairing", false);
        if (change == "pairing missing") sourceClock.remove("exact_chart_pairing");
        if (change == "clock contract") clock.insert("contract", "native-source-clock-2");
        // The number is unchanged and only its spelling differs, so this row shows that the text
        // form of the origin is checked too.
        if (change == "origin 0100") clock.insert("origin_ticks", "0" + clock.value("origin_ticks").toString());
        if (change == "no rows") bytes = QByteArray("");
        if (change.startsWith("admission")) {
            // Picks the origin itself, one tick before it, or zero for the remaining admission
            // row.
            const quint64 value = change == "admission = origin" ? origin : change == "admission < origin" ? origin - 1 : 0;
            char row[8];
            qToLittleEndian<quint64>(value, row);
            // Overwrites the admission ticks of record 2 in place: 72 + 72 * 2 + 8 = 224, with 72
            // bytes for each record. Eight bytes replace eight, so the length and the other rows
            // stay the same. Record 2 lies inside the range 0 to 3 drafted below.
            bytes.replace(72 + 72 * 2 + 8, 8, QByteArray(row, 8));
        }
        // QJsonObject values are copies, so edits reach the evidence only when written back from
        // the inside out: clock into sourceClock, then sourceClock into object.
        sourceClock.insert("clock", clock);
        if (object.contains("source_clock"))
            object.insert("source_clock", sourceClock);
        const auto evidence = change == "null" ? nullptr : assembled(object, bytes, chart);
        QCOMPARE(PreparedFixture::failureOf([&] { buildRecordedSourceDraft(evidence, {"bvpAmp"}, 0, 3, {}); }), message);
        // Drafts record 2 alone, the one whose bytes were changed, to show that the accepted value
        // really gives a delta of zero.
        if (change == "admission = origin")
            QCOMPARE(buildRecordedSourceDraft(evidence, {"bvpAmp"}, 2, 2, {})->object().value("rows").toArray().at(0)
                         .toObject().value("host_admission_delta_ticks").toString(),
                     QStringLiteral("0"));
    }

    // Valid ticks are a JSON string holding a positive decimal number in its plainest form that
    // fits 64 unsigned bits. The largest is 2^64 - 1, and one more must be refused instead of
    // wrapping to 0. A JSON number is refused even when its value would be fine.
    void ticksText_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1") << QJsonValue("1") << true;
        QTest::newRow("2^64 - 1") << QJsonValue("18446744073709551615") << true;
        QTest::newRow("0") << QJsonValue("0") << false;
        QTest::newRow("leading zero") << QJsonValue("0100") << false;
        QTest::newRow("sign") << QJsonValue("+5") << false;
        QTest::newRow("space") << QJsonValue(" 5") << false;
        QTest::newRow("2^64") << QJsonValue("18446744073709551616") << false;
        QTest::newRow("number") << QJsonValue(5) << false;
        QTest::newRow("null") << QJsonValue() << false;
    }

    void ticksText()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        QCOMPARE(PreparedFixture::failureOf([&] { KestrilonNext::readDraftTicks(value); }),
                 valid ? okRecordedSourceDraft : QStringLiteral("native_source_draft_clock_integer_invalid"));
    }

    void cancellation()
    {
        int calls = 0;
        QCOMPARE(PreparedFixture::failureOf([&] {
                     // Evidence, fields and range are all invalid, yet cancellation is the
                     // expected result. The callback is thus asked once before any argument is
                     // checked.
                     buildRecordedSourceDraft(nullptr, {}, -1, -2, [&] { ++calls; return true; });
                 }),
                 QStringLiteral("native_source_draft_cancelled"));
        QCOMPARE(calls, 1);
        QCOMPARE(PreparedFixture::failureOf([&] {
                     // Throws an int, which is not a std::exception, so the builder has to catch
                     // any type to turn it into its own message.
                     buildRecordedSourceDraft(m_evidence, {"bvpAmp"}, 0, 9, [] () -> bool { throw 5; });
                 }),
                 QStringLiteral("native_source_draft_cancel_callback_failed"));
        // Cancelled at the fifth row: polled once at the start, once per field, once per row.
        calls = 0;
        // The eighth call answers true: one at the start, two for the fields and five for the
        // rows. The count staying at 8 shows that nothing is polled after a cancellation.
        QCOMPARE(PreparedFixture::failureOf([&] {
                     buildRecordedSourceDraft(m_evidence, {"bvpAmp", "co2"}, 0, 99, [&] { return ++calls == 1 + 2 + 5; });
                 }),
                 QStringLiteral("native_source_draft_cancelled"));
        QCOMPARE(calls, 8);
        // Polled at the end too.
        calls = 0;
        buildRecordedSourceDraft(m_evidence, {"bvpAmp"}, 0, 2, [&] { ++calls; return false; });
        // One call at the start, one for the single field, three for records 0 to 2 and one at the
        // end make 6.
        QCOMPARE(calls, 1 + 1 + 3 + 1);
    }
};

// Supplies a main without a GUI application. The moc file is included after it because the
// Q_OBJECT class is defined in this source file, and the generated code needs to see that
// definition.
QTEST_GUILESS_MAIN(tst_RecordedSourceDraft)
#include "tst_RecordedSourceDraft.moc"

/*
 * Tests HostTimeline, which places host counter ticks among the admission ticks of recorded rows.
 * A timeline is built from a clock object, the bytes of a source-clock file and a gate tick; the
 * constructor refuses bytes that disagree with the clock or are out of order. After that, locate()
 * answers for one tick and project() does the same for a list of journal events. Most cases use
 * small handmade files, and the last one repeats the checks on a real recording.
 */
#include "RecordingFixture.h"

#include "next/evidence/HostTimeline.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/SourceClockHeader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace RecordingFixture;

namespace {

// journalEvent stamps this id on its events, and it must equal the id in clockObject, or project()
// refuses them as coming from another clock.
const QString kClockId = QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b");

// A source-clock file whose rows carry only what the timeline reads: index and admission.
QByteArray sourceClockHostTimeline(std::uint64_t origin, const QVector<quint64> &admissions, std::uint64_t frequency = 1000000000)
{
    // The file is a 72-byte header followed by 72 bytes per row, so two rows give 216 bytes.
    QByteArray file = buildSourceClockHeader(5, clockObject(origin, frequency), receiptDigest());
    for (int i = 0; i < admissions.size(); ++i) {
        // Zeroed first, so the 56 bytes after the index and the admission have a defined value.
        char row[72] = {};
        // The index goes in bytes 0 to 7 and the admission in bytes 8 to 15, both little-endian
        // whatever the host's byte order.
        qToLittleEndian<qint64>(i, row);
        qToLittleEndian<quint64>(admissions.at(i), row + 8);
        // The explicit length matters: without it, the row would end at its first zero byte.
        file += QByteArray(row, 72);
    }
    return file;
}

QJsonObject journalEvent(const QString &ticks, const QString &kind = QStringLiteral("question_asked"),
                  const QJsonValue &question = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject e{{QStringLiteral("host_counter_ticks"), ticks},
                  {QStringLiteral("source_clock_id"), kClockId},
                  {QStringLiteral("kind"), kind}};
    // An undefined question leaves the key out altogether, which project() has to carry through to
    // its result.
    if (!question.isUndefined())
        e.insert(QStringLiteral("question_id"), question);
    return e;
}

// -1 stands for "no such record" in the data rows and becomes JSON null; other indexes become JSON
// numbers.
QJsonValue idx(int i) { return i < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(i)); }
// Distances are compared as decimal strings, since a JSON number held as a double is exact only up
// to 2^53 and ticks are 64-bit.
QJsonValue dist(const char *d) { return d ? QJsonValue(QString::fromLatin1(d)) : QJsonValue(QJsonValue::Null); }

}

class tst_HostTimeline : public QObject
{
    Q_OBJECT

private slots:
    void locate_data()
    {
        QTest::addColumn<quint64>("ticks");
        QTest::addColumn<QString>("relation");
        QTest::addColumn<QJsonValue>("previous");
        QTest::addColumn<QJsonValue>("next");
        QTest::addColumn<QJsonValue>("equalFirst");
        QTest::addColumn<QJsonValue>("equalLast");
        QTest::addColumn<QJsonValue>("previousDistance");
        QTest::addColumn<QJsonValue>("nextDistance");
        QTest::addColumn<bool>("afterGate");
        // origin 1, admissions 10, 20, 20, 30, gate 40
        QTest::newRow("T=20") << quint64(20) << "equal_record_admission" << idx(0) << idx(1) << idx(1) << idx(2) << dist("10") << dist("0") << false;
        // With duplicates before the tick, the previous record is the last of them, index 2; 25
        // lies 5 ticks from both neighbours.
        QTest::newRow("T=25") << quint64(25) << "between_record_admissions" << idx(2) << idx(3) << idx(-1) << idx(-1) << dist("5") << dist("5") << false;
        // No record lies before tick 5, so the previous index and its distance are both null
        // rather than 0.
        QTest::newRow("T=5") << quint64(5) << "before_first_record" << idx(-1) << idx(0) << idx(-1) << idx(-1) << dist(nullptr) << dist("5") << false;
        QTest::newRow("T=31") << quint64(31) << "after_last_record" << idx(3) << idx(-1) << idx(-1) << idx(-1) << dist("1") << dist(nullptr) << false;
        // Equality decides the relation even at the first record, where there is still no strictly
        // earlier one.
        QTest::newRow("T=10") << quint64(10) << "equal_record_admission" << idx(-1) << idx(0) << idx(0) << idx(0) << dist(nullptr) << dist("0") << false;
        QTest::newRow("T=origin") << quint64(1) << "before_first_record" << idx(-1) << idx(0) << idx(-1) << idx(-1) << dist(nullptr) << dist("9") << false;
        // The gate is inclusive: tick 40 is not after it, tick 41 is. The relation is the same for
        // both, because it depends only on the records.
        QTest::newRow("T=gate") << quint64(40) << "after_last_record" << idx(3) << idx(-1) << idx(-1) << idx(-1) << dist("10") << dist(nullptr) << false;
        QTest::newRow("T=gate+1") << quint64(41) << "after_last_record" << idx(3) << idx(-1) << idx(-1) << idx(-1) << dist("11") << dist(nullptr) << true;
    }

    void locate()
    {
        QFETCH(quint64, ticks);
        QFETCH(QString, relation);
        QFETCH(QJsonValue, previous);
        QFETCH(QJsonValue, next);
        QFETCH(QJsonValue, equalFirst);
        QFETCH(QJsonValue, equalLast);
        QFETCH(QJsonValue, previousDistance);
        QFETCH(QJsonValue, nextDistance);
        QFETCH(bool, afterGate);
        // The frequency 10 is given twice because the clock object and the file header must agree,
        // or the constructor throws.
        const HostTimeline timeline(clockObject(1, 10), sourceClockHostTimeline(1, {10, 20, 20, 30}, 10), 40);
        const QJsonObject o = timeline.locate(ticks);
        // The exact size pins the set of keys, so a key added to locate() fails here until this
        // test covers it.
        QCOMPARE(o.size(), 11);
        QCOMPARE(o.value("relation").toString(), relation);
        QCOMPARE(o.value("previous_strict_record"), previous);
        QCOMPARE(o.value("first_record_at_or_after"), next);
        QCOMPARE(o.value("equal_first_record"), equalFirst);
        QCOMPARE(o.value("equal_last_record"), equalLast);
        QCOMPARE(o.value("previous_distance_ticks"), previousDistance);
        QCOMPARE(o.value("next_distance_ticks"), nextDistance);
        QCOMPARE(o.value("after_admission_gate").toBool(), afterGate);
        QCOMPARE(o.value("host_counter_ticks").toString(), QString::number(ticks));
        QCOMPARE(o.value("source_clock_id").toString(), kClockId);
        // Seconds count from the origin, not from tick 0: for tick 20 this is (20 - 1) / 10 = 1.9.
        // The subtraction is done on integers before the conversion, so it loses nothing.
        QCOMPARE(o.value("host_seconds_from_origin").toDouble(), double(ticks - 1) / 10.0);
    }

    void noRows()
    {
        // A header without rows is a valid timeline.
        const HostTimeline timeline(clockObject(100), sourceClockHostTimeline(100, {}), 200);
        // The origin, the gate and one tick past it: without records, only the gate flag may
        // differ between them.
        for (quint64 t : {quint64(100), quint64(200), quint64(201)}) {
            const QJsonObject o = timeline.locate(t);
            QCOMPARE(o.value("relation").toString(), QStringLiteral("no_records"));
            for (const char *key : {"previous_strict_record", "first_record_at_or_after", "equal_first_record",
                                    "equal_last_record", "previous_distance_ticks", "next_distance_ticks"})
                QVERIFY(o.value(QLatin1String(key)).isNull());
            QCOMPARE(o.value("after_admission_gate").toBool(), t > 200);
        }
        // A tick below the origin is refused instead of giving a distance; in unsigned arithmetic
        // 99 - 100 would wrap to a huge number.
        QCOMPARE(failureOf([&] { timeline.locate(99); }), QStringLiteral("Host event precedes its frozen clock origin"));
    }

    void construction_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<quint64>("gate");
        QTest::addColumn<QString>("message");
        const QByteArray good = sourceClockHostTimeline(1, {10, 20});
        // QByteArray copies share their data until written to, so each variant below changes its
        // own bytes and leaves good intact.
        QByteArray frequency = good;
        // The header keeps the frequency at byte 32 and the origin at byte 24. Each variant
        // damages one field only, so a refusal can be traced to it.
        qToLittleEndian<quint64>(999, frequency.data() + 32);
        QByteArray origin = good;
        qToLittleEndian<quint64>(2, origin.data() + 24);
        QByteArray magic = good;
        magic[6] = '2';
        QByteArray version = good;
        version[8] = 2;
        QByteArray reserved = good;
        reserved[12] = 1;
        QByteArray index = good;
        // This is the lowest byte of the second row's index, after the header and one row. It
        // turns 1 into 0, so the index repeats.
        index[72 + 72] = 0;
        // The gate may equal the last admission: 20 passes here, while 19 is refused further down.
        QTest::newRow("good") << good << quint64(20) << "<no error>";
        QTest::newRow("gate below origin") << good << quint64(0) << "Invalid host timeline size or gate";
        // One byte short of a header, and in the next row one byte short of a full record: the
        // size must be 72 plus a multiple of 72.
        QTest::newRow("71 bytes") << good.left(71) << quint64(20) << "Invalid host timeline size or gate";
        QTest::newRow("row cut") << good.left(72 + 71) << quint64(20) << "Invalid host timeline size or gate";
        QTest::newRow("header frequency") << frequency << quint64(20) << "Host timeline header clock mismatch";
        QTest::newRow("header origin") << origin << quint64(20) << "Host timeline header clock mismatch";
        QTest::newRow("magic") << magic << quint64(20) << "Host timeline header clock mismatch";
        QTest::newRow("version") << version << quint64(20) << "Host timeline header clock mismatch";
        QTest::newRow("reserved") << reserved << quint64(20) << "Host timeline header clock mismatch";
        QTest::newRow("admission past the gate") << good << quint64(19) << "Invalid host admission order or index";
        QTest::newRow("index") << index << quint64(20) << "Invalid host admission order or index";
        // Admissions may repeat, as in the locate() data, but may not decrease.
        QTest::newRow("backwards") << sourceClockHostTimeline(1, {20, 10}) << quint64(20) << "Invalid host admission order or index";
        // Here the header's origin is 15 and the admission 10, so the row is refused although its
        // index is right.
        QTest::newRow("before origin") << sourceClockHostTimeline(15, {10}) << quint64(20) << "Invalid host admission order or index";
    }

    void construction()
    {
        QFETCH(QByteArray, file);
        QFETCH(quint64, gate);
        QFETCH(QString, message);
        // The clock has to follow the file's origin of 15 in the "before origin" row, or the
        // header mismatch would be reported first. The "header origin" row holds 2 and keeps clock
        // origin 1, so it does mismatch. Even the shortest file, 71 bytes, covers this read.
        const std::uint64_t origin = qFromLittleEndian<quint64>(file.constData() + 24) == 15 ? 15 : 1;
        QCOMPARE(failureOf([&] { HostTimeline(clockObject(origin), file, gate); }), message);
    }

    void recordBound()
    {
        QByteArray file = buildSourceClockHeader(5, clockObject(1), receiptDigest());
        // All rows are added in one step and then filled in place, which avoids half a million
        // separate appends.
        file.append(QByteArray(72 * 500001, '\0'));
        for (int i = 0; i < 500001; ++i) {
            qToLittleEndian<qint64>(i, file.data() + 72 + 72 * i);
            // Origin, gate and admissions are all 1, which is valid, so the number of rows is the
            // only reason left for a refusal.
            qToLittleEndian<quint64>(1, file.data() + 72 + 72 * i + 8);
        }
        QCOMPARE(failureOf([&] { HostTimeline(clockObject(1), file, 1); }), QStringLiteral("Host timeline record bound exceeded"));
        // Dropping the last row leaves 500,000, which is accepted: the bound is inclusive.
        file.chop(72);
        QCOMPARE(HostTimeline(clockObject(1), file, 1).admissions().size(), std::size_t(500000));
    }

    void project()
    {
        const HostTimeline timeline(clockObject(1, 10), sourceClockHostTimeline(1, {10, 20, 20, 30}, 10), 40);
        // The first two events share a tick, which is allowed, and the third lies past the gate of
        // 40, which is flagged but not refused.
        const QJsonArray events{journalEvent("20", "question_asked", "q-1"), journalEvent("20", "answer_yes", "q-1"),
                                journalEvent("41", "stopped")};
        const QJsonObject p = timeline.project(events);
        QCOMPARE(p.value("contract").toString(), QStringLiteral("native-host-timeline-1"));
        QCOMPARE(p.value("clock").toObject(), clockObject(1, 10));
        QCOMPARE(p.value("chart_records").toDouble(), 4.0);
        QCOMPARE(p.value("source_gate_ticks").toString(), QStringLiteral("40"));
        QCOMPARE(p.value("lookup").toString(), QStringLiteral("first_admission_at_or_after_no_interpolation_or_clamping"));
        QCOMPARE(p.value("host_clock_projection_available"), QJsonValue(true));
        QCOMPARE(p.value("read_only"), QJsonValue(true));
        // These claims must be present and false, not merely absent; comparing with a JSON false
        // tells the two apart.
        for (const char *key : {"media_synchronization_verified", "device_clock_verified", "speech_boundaries_verified",
                                "phase_analysis_enabled", "professional_ready"})
            QCOMPARE(p.value(QLatin1String(key)), QJsonValue(false));
        // Seven keys checked above the loop would be one short of the rest: six descriptive
        // values, the clock, the five false flags and the events make 13.
        QCOMPARE(p.size(), 13);
        const QJsonArray located = p.value("events").toArray();
        QCOMPARE(located.size(), 3);
        QCOMPARE(located.at(0).toObject().value("event_index").toInt(), 0);
        QCOMPARE(located.at(1).toObject().value("kind").toString(), QStringLiteral("answer_yes"));
        QCOMPARE(located.at(1).toObject().value("question_id").toString(), QStringLiteral("q-1"));
        // Tick 20 matches records 1 and 2, so the last equal record is 2, as locate() reports.
        QCOMPARE(located.at(1).toObject().value("equal_last_record").toInt(), 2);
        QVERIFY(!located.at(2).toObject().contains("question_id"));
        QCOMPARE(located.at(2).toObject().value("after_admission_gate"), QJsonValue(true));
        // The 11 keys from locate() plus event_index and kind; question_id is left out because the
        // event had none.
        QCOMPARE(located.at(2).toObject().size(), 13);
    }

    void projectRefusals_data()
    {
        QTest::addColumn<QJsonArray>("events");
        QTest::addColumn<QString>("message");
        const QString encoding = QStringLiteral("Invalid source-clock integer encoding");
        // A foreign clock, a missing clock id and a step backwards share this message.
        const QString order = QStringLiteral("Host event clock differs or moves backwards");
        QJsonObject otherClock = journalEvent("20");
        otherClock["source_clock_id"] = QStringLiteral("6b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b");
        QJsonObject noClock = journalEvent("20");
        noClock.remove("source_clock_id");
        QJsonObject numeric = journalEvent("20");
        numeric["host_counter_ticks"] = 20;
        // A single tick backwards is enough for a refusal.
        QTest::newRow("one tick earlier") << QJsonArray{journalEvent("20"), journalEvent("19")} << order;
        // Ticks must be plain decimal text without a leading zero or a sign, must not be 0, and
        // must fit in 64 bits; 2^64 is the first value too large.
        QTest::newRow("ticks 0100") << QJsonArray{journalEvent("0100")} << encoding;
        QTest::newRow("ticks 0") << QJsonArray{journalEvent("0")} << encoding;
        QTest::newRow("ticks +5") << QJsonArray{journalEvent("+5")} << encoding;
        QTest::newRow("ticks 2^64") << QJsonArray{journalEvent("18446744073709551616")} << encoding;
        // A JSON number is refused even though its value, 20, would be valid as text.
        QTest::newRow("ticks as a number") << QJsonArray{numeric} << encoding;
        QTest::newRow("another clock") << QJsonArray{otherClock} << order;
        QTest::newRow("no clock") << QJsonArray{noClock} << order;
        QTest::newRow("not an object") << QJsonArray{QJsonValue(3)} << QStringLiteral("Invalid host event projection");
        // The origin itself is the earliest tick accepted.
        QTest::newRow("at origin") << QJsonArray{QJsonValue(journalEvent("1"))} << QStringLiteral("<no error>");
    }

    void projectRefusals()
    {
        QFETCH(QJsonArray, events);
        QFETCH(QString, message);
        const HostTimeline timeline(clockObject(1, 10), sourceClockHostTimeline(1, {10, 20, 20, 30}, 10), 40);
        QCOMPARE(failureOf([&] { timeline.project(events); }), message);
    }

    void eventBound()
    {
        const HostTimeline timeline(clockObject(1), sourceClockHostTimeline(1, {10}), 40);
        QJsonArray events;
        for (int i = 0; i < 100000; ++i)
            events.append(journalEvent(QStringLiteral("20")));
        // Exactly 100,000 events are accepted and one more is refused. They all carry the same
        // tick, so order cannot be the cause.
        QCOMPARE(timeline.project(events).value("events").toArray().size(), 100000);
        events.append(journalEvent(QStringLiteral("20")));
        QCOMPARE(failureOf([&] { timeline.project(events); }), QStringLiteral("Host event projection bound exceeded"));
    }

    // Over a real recording: every admission locates onto its own row, the gate bounds them all.
    void realRecording()
    {
        QTemporaryDir dir;
        qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
        // The value 12 must be the same here and in the two reads below, since all three refer to
        // one recording.
        const Recorded r = record(dir.filePath(QStringLiteral("s")), 12, 300);
        QCOMPARE(r.rows, qint64(300));
        // The hold stays in scope because the sidecar is read together with its chart device.
        PreparedRecordingHold hold = openPreparedRecording(r.folder, 12, PreparedRecording::evidenceByteBound);
        const SourceClockReadback back = readSourceClockSidecar(r.folder, 12, r.clock, receiptDigest(), r.finalization,
                                                                *hold.chart.device, PreparedRecording::evidenceRecordBound);
        // The finalization stores the gate as decimal text; toULongLong returns 0 if it cannot be
        // read.
        const quint64 gate = r.finalization.value("source_gate_ticks").toString().toULongLong();
        const HostTimeline timeline(r.clock, back.bytes, gate);
        QCOMPARE(timeline.admissions().size(), std::size_t(300));
        // A step of 37 samples nine rows from 0 to 296 rather than testing all 300.
        for (int i = 0; i < 300; i += 37) {
            const QJsonObject o = timeline.locate(timeline.admissions()[std::size_t(i)]);
            QCOMPARE(o.value("relation").toString(), QStringLiteral("equal_record_admission"));
            // Neighbouring rows may share an admission tick, so row i has to lie within the equal
            // run but need not be its first or last.
            QVERIFY(o.value("equal_first_record").toInt() <= i && o.value("equal_last_record").toInt() >= i);
        }
        // The recorded gate is inclusive too, so the flag changes exactly one tick later.
        QCOMPARE(timeline.locate(gate).value("after_admission_gate"), QJsonValue(false));
        QCOMPARE(timeline.locate(gate + 1).value("after_admission_gate"), QJsonValue(true));
    }
};

QTEST_GUILESS_MAIN(tst_HostTimeline)
#include "tst_HostTimeline.moc"

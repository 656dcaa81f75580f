/*
 * Tests how evidence markers are turned into seeks in a loaded recording. A test builds evidence
 * JSON and a small in-memory host replay, captures a snapshot of the review, and then asks whether
 * that snapshot is still current or whether a marker resolves to a tick and a sample row. Markers
 * come in two forms: host markers, located by clock id and tick, and legacy markers, located by
 * display position. The data tables mostly hold functions that alter the window, snapshot or
 * marker, and the order of capturing and altering decides which refusal message is expected. The
 * expected messages are compared word for word, so they also pin which check answers first.
 */
#include "HostReplayRecording.h"

#include "classic/EvidenceReviewSnapshot.h"
#include "next/evidence/SourceClockHeader.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <functional>

namespace {

// Origin of the test clock. The other ticks are written as offsets from it, which makes the table
// rows readable as small numbers such as +250.
const std::uint64_t originEvidenceReviewSnapshot = 7000000000ULL;
const std::uint64_t gate = originEvidenceReviewSnapshot + 10000;
// Host events carry this id. The accepted rows in hostMarkers need it to agree with the clock id
// in the receipt, since a differing id on either side is refused with clockText.
const QString clockId = QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b");
const QString changed = QStringLiteral("The loaded recording changed. Reopen the evidence dialog; no seek was performed.");
const QString unavailable = QStringLiteral("Marker unavailable or outside the loaded recording. No seek performed.");
const QString clockText = QStringLiteral("The marker clock is missing or does not match this recording. No legacy-position fallback or seek was performed.");
const QString interval = QStringLiteral("The marker is outside the closed host-admission interval. No seek was performed.");

// Rows admitted at originEvidenceReviewSnapshot+100, +200, +300, +300, +400.
std::shared_ptr<const NativeHostReplay> replay()
{
    const QJsonObject clock = testSourceClock(originEvidenceReviewSnapshot);
    QByteArray file = buildSourceClockHeader(12, clock, QString(64, QLatin1Char('a')));
    // The shape of these ticks gives the lookup its edge cases: nothing is admitted before +100,
    // there is a gap between +200 and +300, two rows share +300, and nothing follows +400 although
    // the gate lies at +10000.
    const std::uint64_t ticks[] = {100, 200, 300, 300, 400};
    for (int i = 0; i < 5; ++i) {
        // A row is 72 bytes, with the row index at byte 0 and the admission tick at byte 8, both
        // little-endian 64-bit. The remaining bytes stay zero.
        QByteArray row(72, '\0');
        qToLittleEndian<quint64>(quint64(i), row.data());
        qToLittleEndian<quint64>(originEvidenceReviewSnapshot + ticks[i], row.data() + 8);
        file += row;
    }
    // Each call builds a new object with equal content. The "equal replay, other object" case
    // depends on that, because there only the pointer differs.
    return std::make_shared<const NativeHostReplay>(clock, file, gate, 5);
}

QJsonObject hostEvent(std::uint64_t tick, int sequence)
{
    // Ticks are stored as decimal text, and a JSON number in this place is refused (see "marker
    // tick number"). The display position is the same for all host events, so two of them differ
    // only in tick and sequence.
    return QJsonObject{{"sequence", sequence}, {"kind", "question_started"}, {"question_index", 0},
                       {"source_clock_id", clockId}, {"host_counter_ticks", QString::number(quint64(tick))},
                       {"display_position", 3}, {"host_elapsed_ms", 12.0}};
}

QJsonObject hostEvidence(const QJsonArray &events)
{
    // The parts must agree with each other and with replay(): 5 records and 5 clock rows match its
    // five rows, and the gate text matches its gate. The hostMarkers table breaks one of these
    // agreements at a time.
    return QJsonObject{
        {"receipt", QJsonObject{{"contract", "native-prepared-session-6"}, {"session_id", 12},
                                {"source_clock_required", true}, {"source_clock", testSourceClock(originEvidenceReviewSnapshot)}}},
        {"save_result", QJsonObject{{"success", true}, {"source_clock_required", true},
                                    {"accepted_chart_records", 5}, {"source_clock_rows", 5},
                                    {"source_gate_ticks", QString::number(quint64(gate))}}},
        {"events", events},
        {"status", "operator_stopped_not_a_coverage_certificate"}};
}

QJsonObject legacyEvent(double position)
{
    return QJsonObject{{"sequence", 1}, {"kind", "answer_selected"}, {"display_position", position}};
}

QJsonObject legacyEvidence(const QJsonArray &events, const QString &contract = "native-prepared-session-3")
{
    // The receipt names no clock at all, which is what lets these markers resolve by display
    // position. Adding even a false source_clock_required gets them refused.
    return QJsonObject{{"receipt", QJsonObject{{"contract", contract}, {"session_id", 12}}},
                       {"save_result", QJsonObject{{"success", true}}},
                       {"events", events}};
}

LoadedReview loaded(const QJsonObject &evidence, std::shared_ptr<const NativeHostReplay> hostReplay,
                    std::int64_t samples = 5)
{
    LoadedReview r;
    r.reviewLoaded = true;
    r.sessionId = 12;
    r.sampleCount = samples;
    r.sessionFolder = "/data/sessions/";
    r.evidence = evidence;
    r.hostReplay = std::move(hostReplay);
    // A fresh token for each loaded window. Replacing it later stands for reopening the review,
    // even when everything else is equal.
    r.reviewGeneration = std::make_shared<const ReviewGeneration>();
    // The pointer was moved from the parameter above, so the test must read r.hostReplay here.
    // With a replay the playhead starts at the origin, inside the admitted interval; without one
    // it is 0.
    r.playheadTick = r.hostReplay ? r.hostReplay->originTicks() : 0;
    return r;
}

using Change = std::function<void(LoadedReview &window, EvidenceReviewSnapshot &snapshot, QJsonObject &marker)>;

}

// Lets a Change travel through QTest columns and QFETCH. The macro has to stand at global scope,
// hence its place outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class tst_EvidenceReviewSnapshot : public QObject
{
    Q_OBJECT

private slots:
    // Checks the digest against an independent SHA-256, the sha256sum program, so that a mistake
    // in the hashed text cannot hide behind the same code on both sides. The program must be on
    // the path, otherwise waitForFinished returns false and the test fails.
    void identityDigestIsTheCompactSortedText()
    {
        const QJsonObject event = hostEvent(originEvidenceReviewSnapshot + 300, 4);
        // The expected text is written by hand: no spaces, keys in sorted order, and the tick in
        // quotes because it is a string. Sequence, kind and display position are left out of the
        // host identity.
        const QByteArray text = "{\"host_counter_ticks\":\"" + QByteArray::number(quint64(originEvidenceReviewSnapshot + 300))
                                + "\",\"source_clock_id\":\"" + clockId.toLatin1() + "\"}";
        QProcess sum;
        sum.start("sha256sum", {"-"});
        sum.write(text);
        // sha256sum reads until end of input, so without closing the channel the unlimited wait
        // below would never end.
        sum.closeWriteChannel();
        QVERIFY(sum.waitForFinished(-1));
        // The tool prints 64 hex digits followed by the input name, so only the first 64
        // characters are compared.
        QCOMPARE(eventIdentityDigest(event, true).toHex(), sum.readAllStandardOutput().left(64));
        QCOMPARE(eventIdentityDigest(event, false),
                 QCryptographicHash::hash("{\"display_position\":3}", QCryptographicHash::Sha256));
        // Members that are not part of the identity do not change it; an absent member is absent.
        QJsonObject other = event;
        // A marker and its recorded event may therefore differ in sequence and still match, which
        // hostMarkers relies on.
        other["sequence"] = 99;
        QCOMPARE(eventIdentityDigest(other, true), eventIdentityDigest(event, true));
        QCOMPARE(eventIdentityDigest(QJsonObject{{"kind", "x"}}, true),
                 QCryptographicHash::hash("{}", QCryptographicHash::Sha256));
    }

    // Covers the capture limit from both sides: 100001 events leave no identities at all, while
    // 100000 are still hashed. A snapshot above the limit thus refuses markers instead of matching
    // against a partial list.
    void captureHashesEventsUpToTheBound()
    {
        QJsonArray events;
        for (int i = 0; i < 3; ++i)
            events.append(hostEvent(originEvidenceReviewSnapshot + 100 * (i + 1), i));
        LoadedReview window = loaded(hostEvidence(events), replay());
        EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        QCOMPARE(snapshot.eventIdentities.size(), 3);
        QCOMPARE(snapshot.sessionId, 12);
        // The snapshot shares the window's objects rather than equal copies, which is what makes
        // later pointer comparison meaningful.
        QVERIFY(snapshot.hostReplay == window.hostReplay);
        QVERIFY(snapshot.reviewGeneration == window.reviewGeneration);

        QJsonArray many;
        // The ticks repeat after 9000 events, giving +1 to +9000, so they all stay below the gate
        // at +10000 and the interval check cannot be the reason for a refusal.
        for (int i = 0; i < 100001; ++i)
            many.append(hostEvent(originEvidenceReviewSnapshot + 1 + (i % 9000), i));
        window = loaded(hostEvidence(many), replay());
        snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        QVERIFY(snapshot.eventIdentities.isEmpty());
        std::uint64_t tick = 0;
        std::int32_t sample = 0;
        QString message;
        // This marker equals the first event and would be found if any identities had been kept.
        QVERIFY(!EvidenceReviewRules::resolveEvidenceMarkerSeek(window, hostEvent(originEvidenceReviewSnapshot + 1, 0), snapshot,
                                                                tick, sample, &message));
        QCOMPARE(message, unavailable);

        many.removeLast();
        window = loaded(hostEvidence(many), replay());
        snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        // 100000 events collapse to 9000 identities, because event 9000 has the same tick as event
        // 0 and sequence does not count.
        QCOMPARE(snapshot.eventIdentities.size(), 9000);
        QVERIFY(EvidenceReviewRules::resolveEvidenceMarkerSeek(window, hostEvent(originEvidenceReviewSnapshot + 1, 0), snapshot,
                                                               tick, sample, &message));
    }

    // Apart from the first, each row spoils one condition of a current snapshot. The changes run
    // after the capture, so the snapshot still describes the state before them.
    void current_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("current");
        QTest::newRow("unchanged") << Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &) {}) << true;
        QTest::newRow("reopened") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.reviewGeneration = std::make_shared<const ReviewGeneration>();
        }) << false;
        // Both tokens are cleared, so they compare equal as null pointers. The snapshot must still
        // not count as current: a missing token proves nothing.
        QTest::newRow("no token") << Change([](LoadedReview &w, EvidenceReviewSnapshot &s, QJsonObject &) {
            w.reviewGeneration.reset();
            s.reviewGeneration.reset();
        }) << false;
        QTest::newRow("recording") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.recordingInProgress = true;
        }) << false;
        QTest::newRow("not reviewing") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.reviewLoaded = false;
        }) << false;
        QTest::newRow("other session") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.sessionId = 13;
        }) << false;
        QTest::newRow("evidence changed") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.evidence["status"] = "incomplete_torn_tail";
        }) << false;
        // The content and the playhead are valid, so only object identity can fail here.
        QTest::newRow("equal replay, other object") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.hostReplay = replay();
            w.playheadTick = originEvidenceReviewSnapshot;
        }) << false;
        // One tick past the gate, the smallest step outside the interval on that side.
        QTest::newRow("playhead outside") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.playheadTick = gate + 1;
        }) << false;
        QTest::newRow("row count differs") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.sampleCount = 6;
        }) << false;
        // Only the trailing slash is missing. Folders are compared as text, not as equivalent
        // paths.
        QTest::newRow("folder differs") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.sessionFolder = "/data/sessions";
        }) << false;
    }

    void current()
    {
        QFETCH(Change, change);
        QFETCH(bool, current);
        LoadedReview window = loaded(hostEvidence({hostEvent(originEvidenceReviewSnapshot + 100, 1)}), replay());
        EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        QJsonObject unused;
        // The change must follow the capture. In the other order the snapshot would record the
        // altered state and most rows would wrongly look unchanged.
        change(window, snapshot, unused);
        // The count 5 and the folder are the values the window was loaded with, so a row that
        // alters either in the window makes them disagree.
        QCOMPARE(EvidenceReviewRules::isSnapshotCurrent(window, snapshot, 5, "/data/sessions/"), current);
    }

    // Each row gives a change, the expected message (empty means accepted) and the expected sample
    // row, which is compared only on success. The unchanged marker sits at +250.
    void hostMarkers_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qint64>("row");
        auto none = Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &) {});
        // The lambdas capture by value because a Change runs later, in hostMarkers, when the
        // locals of this function are gone.
        auto markerAt = [](std::uint64_t tick) {
            return Change([tick](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &m) {
                m = hostEvent(tick, 0);
            });
        };
        // Captures again after the edit, so the evidence matches its snapshot and is not refused
        // as changed. What answers is then the check of the edited content itself.
        auto evidenceEdit = [](std::function<void(QJsonObject &)> edit) {
            return Change([edit](LoadedReview &w, EvidenceReviewSnapshot &s, QJsonObject &) {
                edit(w.evidence);
                s = EvidenceReviewRules::captureEvidenceSnapshot(w);
            });
        };
        auto receiptEdit = [evidenceEdit](const QString &key, const QJsonValue &value) {
            return evidenceEdit([key, value](QJsonObject &e) {
                QJsonObject r = e["receipt"].toObject();
                // An undefined value means the member is removed, which tests absence separately
                // from a wrong value.
                if (value.isUndefined())
                    r.remove(key);
                else
                    r[key] = value;
                e["receipt"] = r;
            });
        };
        auto saveEdit = [evidenceEdit](const QString &key, const QJsonValue &value) {
            return evidenceEdit([key, value](QJsonObject &e) {
                QJsonObject r = e["save_result"].toObject();
                if (value.isUndefined())
                    r.remove(key);
                else
                    r[key] = value;
                e["save_result"] = r;
            });
        };
        auto clockEdit = [receiptEdit](const QString &key, const QString &value) {
            QJsonObject c = testSourceClock(originEvidenceReviewSnapshot);
            c[key] = value;
            return receiptEdit("source_clock", c);
        };

        // The marker at +250 falls between rows at +200 and +300. The answer is the last row
        // admitted at or before it: index 1.
        QTest::newRow("gap holds the earlier row") << none << QString() << qint64(1);
        // No row is admitted by the origin, since the first comes at +100. That is a valid answer,
        // given as -1, and not a refusal.
        QTest::newRow("at origin: before first row") << markerAt(originEvidenceReviewSnapshot) << QString() << qint64(-1);
        QTest::newRow("at gate: tail") << markerAt(gate) << QString() << qint64(4);
        // Rows 2 and 3 are both admitted at +300, and the later one wins.
        QTest::newRow("shared tick holds the last") << markerAt(originEvidenceReviewSnapshot + 300) << QString() << qint64(3);
        // This tick is not a recorded event either, yet the interval message is expected, so the
        // interval is tested before the event identity.
        QTest::newRow("one below origin") << markerAt(originEvidenceReviewSnapshot - 1) << interval << qint64(0);
        QTest::newRow("one above gate") << markerAt(gate + 1) << interval << qint64(0);
        // In range with a valid clock, but the nearest recorded event is at +151. A marker has to
        // match an event exactly; being one tick off is not enough.
        QTest::newRow("no recorded event") << markerAt(originEvidenceReviewSnapshot + 150) << unavailable << qint64(0);
        QTest::newRow("empty marker") << Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &m) {
            m = QJsonObject();
        }) << unavailable << qint64(0);
        QTest::newRow("reopened") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.reviewGeneration = std::make_shared<const ReviewGeneration>();
        }) << changed << qint64(0);
        QTest::newRow("recording in progress") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.recordingInProgress = true;
        }) << changed << qint64(0);
        // Zero samples counts as a changed recording, while the wrong but positive count of 4
        // further down is reported as a clock mismatch.
        QTest::newRow("no samples") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.sampleCount = 0;
        }) << changed << qint64(0);
        // The number 12 is right but the type is text, so it is not accepted as the session id.
        QTest::newRow("receipt session text") << receiptEdit("session_id", "12") << changed << qint64(0);
        QTest::newRow("receipt session other") << receiptEdit("session_id", 11) << changed << qint64(0);
        QTest::newRow("marker clock id differs") << Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &m) {
            m["source_clock_id"] = "0b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b";
        }) << clockText << qint64(0);
        QTest::newRow("marker without clock id") << Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &m) {
            m.remove("source_clock_id");
        }) << clockText << qint64(0);
        // The text becomes 07000000150, the same number as 7000000150. The plain form gets the
        // "unavailable" message above; the padded one is already refused as a clock problem, so a
        // tick has exactly one accepted spelling.
        QTest::newRow("marker tick padded") << Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &m) {
            m["host_counter_ticks"] = "0" + QString::number(quint64(originEvidenceReviewSnapshot + 150));
        }) << clockText << qint64(0);
        // A double holds this value exactly, so the refusal is due to the JSON type and not to
        // lost precision.
        QTest::newRow("marker tick number") << Change([](LoadedReview &, EvidenceReviewSnapshot &, QJsonObject &m) {
            m["host_counter_ticks"] = double(originEvidenceReviewSnapshot + 150);
        }) << clockText << qint64(0);
        QTest::newRow("receipt clock id differs") << clockEdit("clock_id", "0b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b") << clockText << qint64(0);
        QTest::newRow("receipt origin differs") << clockEdit("origin_ticks", QString::number(quint64(originEvidenceReviewSnapshot + 1))) << clockText << qint64(0);
        QTest::newRow("receipt frequency differs") << clockEdit("frequency", "10000000") << clockText << qint64(0);
        QTest::newRow("receipt clock label") << clockEdit("clock", "device") << clockText << qint64(0);
        QTest::newRow("clock not required") << receiptEdit("source_clock_required", QJsonValue("true")) << clockText << qint64(0);
        QTest::newRow("save failed") << saveEdit("success", false) << clockText << qint64(0);
        QTest::newRow("save without clock") << saveEdit("source_clock_required", QJsonValue(QJsonValue::Undefined)) << clockText << qint64(0);
        QTest::newRow("records differ") << saveEdit("accepted_chart_records", 4) << clockText << qint64(0);
        QTest::newRow("clock rows missing") << saveEdit("source_clock_rows", QJsonValue(QJsonValue::Undefined)) << clockText << qint64(0);
        QTest::newRow("clock rows text") << saveEdit("source_clock_rows", "5") << clockText << qint64(0);
        QTest::newRow("gate differs") << saveEdit("source_gate_ticks", QString::number(quint64(gate - 1))) << clockText << qint64(0);
        // Both sides are cleared so that the replay pointers still agree. Otherwise the row would
        // test a changed recording instead of host evidence without a replay.
        QTest::newRow("no replay") << Change([](LoadedReview &w, EvidenceReviewSnapshot &s, QJsonObject &) {
            w.hostReplay.reset();
            s.hostReplay.reset();
        }) << clockText << qint64(0);
        QTest::newRow("row count no longer matches") << Change([](LoadedReview &w, EvidenceReviewSnapshot &, QJsonObject &) {
            w.sampleCount = 4;
        }) << clockText << qint64(0);
        QTest::newRow("unknown contract") << receiptEdit("contract", "native-prepared-session-7") << clockText << qint64(0);
    }

    void hostMarkers()
    {
        QFETCH(Change, change);
        QFETCH(QString, message);
        QFETCH(qint64, row);
        QJsonArray events;
        // Events at the origin and at the gate let the closed ends of the interval be accepted.
        // The one at +151 is the near miss for the marker at +150.
        for (std::uint64_t t : {originEvidenceReviewSnapshot, originEvidenceReviewSnapshot + 150 + 1, originEvidenceReviewSnapshot + 250, originEvidenceReviewSnapshot + 300, gate})
            events.append(hostEvent(t, int(t - originEvidenceReviewSnapshot)));
        LoadedReview window = loaded(hostEvidence(events), replay());
        EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        // Its sequence is 0 while the recorded event has 250. They still match, because sequence
        // is not part of the identity.
        QJsonObject marker = hostEvent(originEvidenceReviewSnapshot + 250, 0);
        change(window, snapshot, marker);
        // 99 is neither an expected tick nor an expected row, so it shows whether a refusal wrote
        // to the outputs.
        std::uint64_t tick = 99;
        std::int32_t sample = 99;
        QString seen;
        const bool ok = EvidenceReviewRules::resolveEvidenceMarkerSeek(window, marker, snapshot, tick, sample, &seen);
        QCOMPARE(seen, message);
        QCOMPARE(ok, message.isEmpty());
        if (ok) {
            QCOMPARE(tick, readCanonicalTicksOf(marker));
            QCOMPARE(qint64(sample), row);
        } else {
            QCOMPARE(tick, std::uint64_t(99)); // untouched
            QCOMPARE(sample, 99);
        }
        // Without a message the answer is the same.
        QCOMPARE(EvidenceReviewRules::resolveEvidenceMarkerSeek(window, marker, snapshot, tick, sample, nullptr), ok);
    }

    // The recording has 100 samples, so valid positions are the whole numbers 0 to 99. Apart from
    // 50, the refused values do exist as events, which means they fail on their value and not for
    // lack of a match; 50 is the reverse, in range but not recorded.
    void legacyMarkers_data()
    {
        QTest::addColumn<QJsonValue>("position");
        QTest::addColumn<QString>("message");
        QTest::newRow("0") << QJsonValue(0) << QString();
        QTest::newRow("N-1") << QJsonValue(99) << QString();
        QTest::newRow("12.5") << QJsonValue(12.5) << unavailable;
        QTest::newRow("-1") << QJsonValue(-1) << unavailable;
        QTest::newRow("N") << QJsonValue(100) << unavailable;
        // This is 2 to the power 31, one more than a signed 32-bit sample index can hold.
        QTest::newRow("2147483648") << QJsonValue(2147483648.0) << unavailable;
        QTest::newRow("text") << QJsonValue("5") << unavailable;
        QTest::newRow("not an event") << QJsonValue(50) << unavailable;
    }

    void legacyMarkers()
    {
        QFETCH(QJsonValue, position);
        QFETCH(QString, message);
        QJsonArray events{legacyEvent(0), legacyEvent(99), legacyEvent(12.5), legacyEvent(-1),
                          legacyEvent(100), legacyEvent(2147483648.0)};
        events.append(QJsonObject{{"display_position", "5"}});
        LoadedReview window = loaded(legacyEvidence(events), nullptr, 100);
        // Such a recording may be large: 2147483648 stays refused even when N were larger.
        const EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        // Starting values that differ from each accepted result, so success proves that both
        // outputs were written.
        std::uint64_t tick = 7;
        std::int32_t sample = -5;
        QString seen;
        const bool ok = EvidenceReviewRules::resolveEvidenceMarkerSeek(
            window, QJsonObject{{"display_position", position}}, snapshot, tick, sample, &seen);
        QCOMPARE(seen, message);
        QCOMPARE(ok, message.isEmpty());
        if (ok) {
            // A legacy marker has no host clock, so its tick is set to 0 and only the sample
            // carries the position.
            QCOMPARE(tick, std::uint64_t(0));
            QCOMPARE(sample, std::int32_t(position.toInt()));
        }
    }

    // With 100 samples the count limit already refuses this position. Here the recording has
    // 3000000000 samples, so the position is below the count and only the 32-bit limit can refuse
    // it.
    void legacyBeyondInt32IsRefusedEvenInALongRecording()
    {
        LoadedReview window = loaded(legacyEvidence({legacyEvent(2147483648.0)}), nullptr, 3000000000LL);
        const EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        std::uint64_t tick = 0;
        std::int32_t sample = 0;
        QString seen;
        QVERIFY(!EvidenceReviewRules::resolveEvidenceMarkerSeek(window, legacyEvent(2147483648.0), snapshot,
                                                                tick, sample, &seen));
        QCOMPARE(seen, unavailable);
    }

    // A legacy receipt must not be mixed with any sign of a host clock. The first two rows put a
    // clock member in the receipt; the last leaves the receipt alone and loads a replay.
    void legacyReceiptNamingAClockIsRefused_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<bool>("withReplay");
        QTest::newRow("source_clock") << "source_clock" << false;
        QTest::newRow("source_clock_required") << "source_clock_required" << false;
        QTest::newRow("host replay loaded") << QString() << true;
    }

    void legacyReceiptNamingAClockIsRefused()
    {
        QFETCH(QString, member);
        QFETCH(bool, withReplay);
        QJsonObject evidence = legacyEvidence({legacyEvent(3)});
        if (!member.isEmpty()) {
            QJsonObject receipt = evidence["receipt"].toObject();
            // The required flag is added as false on purpose: its presence alone is enough for
            // refusal, whatever its value.
            receipt[member] = member == "source_clock" ? QJsonValue(testSourceClock(originEvidenceReviewSnapshot)) : QJsonValue(false);
            evidence["receipt"] = receipt;
        }
        LoadedReview window = loaded(evidence, withReplay ? replay() : nullptr, 5);
        const EvidenceReviewSnapshot snapshot = EvidenceReviewRules::captureEvidenceSnapshot(window);
        std::uint64_t tick = 0;
        std::int32_t sample = 0;
        QString seen;
        // Position 3 is recorded and lies within the 5 samples, so it would resolve if the clock
        // were not mentioned.
        QVERIFY(!EvidenceReviewRules::resolveEvidenceMarkerSeek(window, legacyEvent(3), snapshot, tick, sample, &seen));
        QCOMPARE(seen, clockText);
    }

private:
    // Reads the expected tick from the marker as the change left it. The conversion gives 0 for
    // unreadable text, so it is called only for accepted markers.
    static std::uint64_t readCanonicalTicksOf(const QJsonObject &marker)
    {
        return marker["host_counter_ticks"].toString().toULongLong();
    }
};

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_EvidenceReviewSnapshot)
#include "tst_EvidenceReviewSnapshot.moc"

/*
 * Checks what inspectRecordingFinalization accepts and refuses when it reads the save result
 * stored beside a session's receipt. The table-driven cases reserve a session through the shared
 * TransferredExam, build a result that matches its receipt, change at most one field, write it as
 * a sidecar and compare the text from failureOf. successfulResult derives its identity and
 * contract from the receipt, and failedResult starts from the same object, so a refusal can be
 * traced to the changed field. Where a test needs a second result it reserves a second session,
 * because a sidecar is never written over an existing one.
 */
#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"

#include <QFile>
#include <QTest>

using namespace PreparedFixture;

namespace {

// The text expected from failureOf when the inspection throws nothing.
const QString noErrorRecordingFinalization = QStringLiteral("<no error>");
// Expected when a count is a fraction, negative or text. The source-clock counts have a message of
// their own.
const QString counts = QStringLiteral("Invalid recording finalization count");
// Expected when the fields are well formed one by one but contradict a claimed success, such as
// 259 chart bytes for 10 records.
const QString unsupported = QStringLiteral("Recording finalization counts/flush do not support success");

// The result sits at the receipt's own path plus a suffix: session 42 in /sessions gives
// /sessions/session-42.native-prepared.save-result.
QString resultPath(const Session &s)
{
    return preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".save-result");
}

// Builds a result that the inspection accepts for this receipt, apart from room audio, for which
// it adds nothing. jsonDigest ties the result to this exact receipt, so it does not fit another
// session. With the default of 10 chart records, chart_bytes is 26 * 10 = 260.
QJsonObject successfulResult(const QJsonObject &receipt, int chartRecords = 10)
{
    const bool clock = receipt.value("source_clock_required").toBool();
    const bool digest = receipt.value("recording_content_digest_required").toBool();
    // The clock flag is tested first because a receipt can demand both: flags 11 in
    // expectedContracts set digest and clock, and the contract must then be result-3, not
    // result-2.
    QJsonObject x{{"contract", clock ? "native-prepared-save-result-3" : digest ? "native-prepared-save-result-2"
                                                                                : "native-prepared-save-result-1"},
                  {"session_id", receipt.value("session_id")},
                  {"session_digest", jsonDigest(receipt)},
                  {"finalized", true},
                  {"success", true},
                  {"flushed", true},
                  {"professional_ready", false},
                  {"accepted_chart_records", chartRecords},
                  {"accepted_camera_records", 2},
                  {"chart_bytes", 26 * chartRecords},
                  {"camera_bytes", 160},
                  {"pending_chart_records", 0},
                  {"pending_camera_records", 0},
                  {"error", ""}};
    if (digest) {
        x.insert("digest_algorithm", "sha256");
        x.insert("digest_scope", "acknowledged_native_file_bytes");
        // Both digests have the accepted form, 64 lowercase hex digits.
        x.insert("chart_sha256", QString(64, QLatin1Char('a')));
        x.insert("camera_sha256", QString(64, QLatin1Char('0')));
    }
    if (clock) {
        x.insert("source_clock_required", true);
        x.insert("source_clock_sha256", QString(64, QLatin1Char('b')));
        // The size is 72 bytes for each chart record plus 72 more: 10 records give 72 * 10 + 72 =
        // 792.
        x.insert("source_clock_bytes", 72 * chartRecords + 72);
        // The clock must have as many rows as there are accepted chart records.
        x.insert("source_clock_rows", chartRecords);
        x.insert("pending_source_clock", 0);
        // The tick value is text, not a JSON number, and the inspection also checks how it is
        // spelled.
        x.insert("source_gate_ticks", "123456789");
    }
    return x;
}

// Builds a failure that the inspection accepts: identity, contract and counts stay as in a
// success, the error is named, and no digest is claimed.
QJsonObject failedResult(const QJsonObject &receipt)
{
    QJsonObject x = successfulResult(receipt);
    x.insert("success", false);
    x.insert("flushed", false);
    x.insert("error", "chart_write_failed");
    // The contains checks keep a contract from gaining keys it does not have; a result-1 failure
    // stays without digest fields. The digests are emptied, not removed.
    if (x.contains("chart_sha256")) {
        x.insert("chart_sha256", "");
        x.insert("camera_sha256", "");
    }
    // The clock digest is emptied in the same way, but the gate ticks go altogether. The "failure"
    // row in results_data shows that a failed result is accepted without them.
    if (x.contains("source_clock_sha256")) {
        x.insert("source_clock_sha256", "");
        x.remove("source_gate_ticks");
    }
    return x;
}

}

// One exam serves the whole run, while init runs again before each test function and each data
// row.
class tst_RecordingFinalization : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;

    Session reserved(const PreparedSessionRequirements &r) { return m_exam.reserved(r); }

private slots:
    void initTestCase() { m_exam.make(2); }
    void cleanupTestCase() { m_exam.release(); }
    void init() { m_exam.useFolders(); }

    // The result comes from recordAndFinalize, not from successfulResult, so this checks that the
    // form written after a recording and the form the inspection expects agree. The inspection
    // must return the same object, field for field.
    void realRecordingPasses()
    {
        Session s = reserved(sourceClockRequirements());
        const QJsonObject written = recordAndFinalize(s, 25);
        QVERIFY(written.value("success").toBool());
        QCOMPARE(written.value("accepted_chart_records").toInt(), 25);
        QCOMPARE(inspectRecordingFinalization(s.sessionsFolder, s.receipt), written);
    }

    // The flags are bits decoded in expectedContracts: 1 finalization, 2 content digest, 4 room
    // audio, 8 source clock. So 11 is 8 + 2 + 1. Room audio does not change the result contract: 3
    // and 7 both expect result-2, 11 and 15 both expect result-3.
    void expectedContracts_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("contract");
        QTest::newRow("2") << 1 << "native-prepared-save-result-1";
        QTest::newRow("3") << 3 << "native-prepared-save-result-2";
        QTest::newRow("4") << 7 << "native-prepared-save-result-2";
        QTest::newRow("5") << 11 << "native-prepared-save-result-3";
        QTest::newRow("5 with room audio") << 15 << "native-prepared-save-result-3";
    }

    void expectedContracts()
    {
        QFETCH(int, flags);
        QFETCH(QString, contract);
        PreparedSessionRequirements r;
        r.finalization = flags & 1;
        r.contentDigest = flags & 2;
        r.roomAudio = flags & 4;
        r.sourceClock = flags & 8;
        Session s = reserved(r);
        QJsonObject x = successfulResult(s.receipt);
        QCOMPARE(x.value("contract").toString(), contract);
        // An unknown contract is refused with the same text as a foreign session, although the
        // session ID and digest still match.
        x.insert("contract", "native-prepared-save-result-9");
        writeSessionSidecar(resultPath(s), x);
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); }),
                 QStringLiteral("Recording finalization is invalid or belongs to a different session"));
        // The first session already has a result file, so the accepted case needs a new session
        // with the same requirements.
        Session t = reserved(r);
        writeSessionSidecar(resultPath(t), successfulResult(t.receipt));
        // A contract 5 receipt with room audio never reaches the room-audio check.
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(t.sessionsFolder, t.receipt); }), noErrorRecordingFinalization);
    }

    // Neither call has a result file written for it, so both refusals rest on the receipt alone.
    void contractOneHasNothingToInspect()
    {
        Session s = reserved(PreparedSessionRequirements());
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); }),
                 QStringLiteral("This historical receipt has no required recording-finalization contract"));
        QJsonObject r = s.receipt;
        // The presence of the key is enough to change the refusal, even with the value false.
        r.insert("room_audio_host_clock_required", false);
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, r); }),
                 QStringLiteral("Historical finalization cannot acquire an audio clock requirement"));
    }

    // Each row names one field to change in a valid result, so the expected message belongs to
    // that one rule. The failed column chooses whether failedResult or successfulResult is the
    // starting point.
    void results_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: remove
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("message");
        const QJsonValue gone(QJsonValue::Undefined);
        // An empty key leaves the result as it was built, which shows that both starting points
        // pass unchanged.
        QTest::newRow("success") << "" << gone << false << noErrorRecordingFinalization;
        QTest::newRow("failure") << "" << gone << true << noErrorRecordingFinalization;
        QTest::newRow("other digest") << "session_digest" << QJsonValue(QString(64, 'c')) << false
                                      << "Recording finalization is invalid or belongs to a different session";
        QTest::newRow("other session") << "session_id" << QJsonValue(999) << false
                                       << "Recording finalization is invalid or belongs to a different session";
        QTest::newRow("not finalized") << "finalized" << QJsonValue(false) << false
                                       << "Recording finalization is invalid or belongs to a different session";
        QTest::newRow("professional") << "professional_ready" << QJsonValue(true) << false
                                      << "Recording finalization is invalid or belongs to a different session";
        QTest::newRow("count 2.5") << "accepted_camera_records" << QJsonValue(2.5) << false << counts;
        QTest::newRow("count -1") << "pending_chart_records" << QJsonValue(-1) << false << counts;
        // The text "260" has the right digits for 10 records but is still refused, because a count
        // must be a JSON number.
        QTest::newRow("count text") << "chart_bytes" << QJsonValue("260") << false << counts;
        QTest::newRow("error missing") << "error" << gone << false << "Recording finalization error state is unavailable";
        // This blanks the "chart_write_failed" text. A failure must carry an error text, while a
        // success must not, as the row "success with error" shows.
        QTest::newRow("failure without diagnostic") << "error" << QJsonValue("") << true
                                                    << "Failed recording finalization lacks a diagnostic";
        QTest::newRow("pending camera 1") << "pending_camera_records" << QJsonValue(1) << false << unsupported;
        QTest::newRow("not flushed") << "flushed" << QJsonValue(false) << false << unsupported;
        QTest::newRow("chart bytes 259") << "chart_bytes" << QJsonValue(259) << false << unsupported;
        QTest::newRow("success with error") << "error" << QJsonValue("late") << false << unsupported;
        QTest::newRow("other scope") << "digest_scope" << QJsonValue("file") << false << "Unsupported recording content digest scope";
        QTest::newRow("digest missing") << "camera_sha256" << gone << false << "Recording content digest is missing";
        // The length is right here and only the letter case is wrong; the next row has lowercase
        // digits but one too few.
        QTest::newRow("digest upper case") << "chart_sha256" << QJsonValue(QString(64, 'A')) << false
                                           << "Invalid recording content digest encoding";
        QTest::newRow("digest 63") << "chart_sha256" << QJsonValue(QString(63, 'a')) << false
                                   << "Invalid recording content digest length";
        // The digest is well formed, so it is the claim beside a failure that gets refused.
        QTest::newRow("failure with digest") << "chart_sha256" << QJsonValue(QString(64, 'a')) << true
                                             << "Failed recording cannot claim a successful content digest";
        QTest::newRow("clock flag missing") << "source_clock_required" << gone << false << "Required source-clock finalization missing";
        QTest::newRow("clock count 1.5") << "source_clock_rows" << QJsonValue(1.5) << false << "Invalid source clock finalization count";
        // This row and the next two are each off by one from the built values of 792 bytes, 10
        // rows and 0 pending.
        QTest::newRow("clock bytes 791") << "source_clock_bytes" << QJsonValue(791) << false << "Source clock finalization is incomplete";
        QTest::newRow("clock rows 9") << "source_clock_rows" << QJsonValue(9) << false << "Source clock finalization is incomplete";
        QTest::newRow("clock pending") << "pending_source_clock" << QJsonValue(1) << false << "Source clock finalization is incomplete";
        // A badly spelled clock digest is reported as incomplete, not with the encoding message
        // used for the chart digest.
        QTest::newRow("clock digest upper") << "source_clock_sha256" << QJsonValue(QString(64, 'B')) << false
                                            << "Source clock finalization is incomplete";
        // Leading zeros are refused although the text would parse as 7.
        QTest::newRow("gate ticks 007") << "source_gate_ticks" << QJsonValue("007") << false << "Invalid source-clock integer encoding";
        QTest::newRow("failure with clock digest") << "source_clock_sha256" << QJsonValue(QString(64, 'b')) << true
                                                   << "Failed source clock cannot claim a successful digest";
    }

    void results()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, failed);
        QFETCH(QString, message);
        Session s = reserved(sourceClockRequirements());
        QJsonObject x = failed ? failedResult(s.receipt) : successfulResult(s.receipt);
        // These two checks pin the sizes the table relies on. With another default record count,
        // 259 and 791 would no longer be one byte short.
        QCOMPARE(x.value("chart_bytes").toInt(), 260);
        QCOMPARE(x.value("source_clock_bytes").toInt(), 792);
        if (!key.isEmpty()) {
            if (value.isUndefined())
                x.remove(key);
            else
                x.insert(key, value);
        }
        writeSessionSidecar(resultPath(s), x);
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); }), message);
    }

    // No room-audio evidence is written for either session, so a successful result is refused for
    // lack of it while a failed one still passes.
    void contractSixNeedsItsRoomAudio()
    {
        Session s = reserved(allRequirements());
        writeSessionSidecar(resultPath(s), successfulResult(s.receipt));
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); }),
                 QStringLiteral("Room audio evidence is missing, failed or changed; retain all original files"));
        // A failed recording does not look for room audio.
        Session t = reserved(allRequirements());
        writeSessionSidecar(resultPath(t), failedResult(t.receipt));
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(t.sessionsFolder, t.receipt); }), noErrorRecordingFinalization);
    }

    // Checks when the cancel callback is asked, by moving from no result file to a valid one.
    void cancellation()
    {
        Session s = reserved(sourceClockRequirements());
        const QString cancelled = QStringLiteral("Recording finalization inspection cancelled");
        // Before the result is read: no result file is needed.
        QCOMPARE(failureOf([&] { inspectRecordingFinalizationCancellable(s.sessionsFolder, s.receipt, [] { return true; }); }),
                 cancelled);
        // A callback that throws counts as a cancellation; its own text, "gone", does not reach
        // the caller.
        QCOMPARE(failureOf([&] {
                     inspectRecordingFinalizationCancellable(s.sessionsFolder, s.receipt,
                                                             []() -> bool { throw std::runtime_error("gone"); });
                 }),
                 cancelled);
        // Without a cancel callback the same session fails on the missing file, which proves that
        // the two cancellations above came before the read.
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); }),
                 QStringLiteral("An existing local database/file is required"));
        writeSessionSidecar(resultPath(s), successfulResult(s.receipt));
        int calls = 0;
        // The first call gives 1 > 1, false, and the second 2 > 1, true, so the inspection passes
        // one check and stops at the next. A final count of 2 shows that it does not ask again
        // after being cancelled.
        QCOMPARE(failureOf([&] {
                     inspectRecordingFinalizationCancellable(s.sessionsFolder, s.receipt, [&] { return ++calls > 1; });
                 }),
                 cancelled);
        QCOMPARE(calls, 2);
    }
};

// Runs the tests without a GUI. The .moc include below is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_RecordingFinalization)
#include "tst_RecordingFinalization.moc"

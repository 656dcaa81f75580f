/*
 * Checks the verification of a closed room recording and the later binding of its result to a
 * close attempt. Each test records into a fresh root, may damage the ticket or the files, and
 * passes the ticket to verifyRoomAudioResult. Most failures there come back as a result with
 * success false and an error code, while an invalid ticket is thrown. For the binding tests a good
 * result is extended with the attempt's digests, altered in one respect and given to
 * verifyAudioCloseResultBinding, whose thrown code is compared.
 */
#include "audio/AudioCloseAttempt.h"
#include "audio/RoomAudioResult.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include "tests/runner/TestMetaTypes.h"

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

// Changes one byte in place and keeps the file length. XOR with 1 always yields a different value,
// for example 0x00 becomes 0x01, so the content digest is sure to change.
void flipByteRoomAudioResult(const QString &path, qint64 offset)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(offset));
    char c = 0;
    QVERIFY(f.getChar(&c));
    // getChar moved the position on by one; without seeking back, the next byte would be
    // overwritten instead.
    QVERIFY(f.seek(offset));
    QVERIFY(f.putChar(char(c ^ 0x01)));
}

// The -3 result of a producer result, bound to the attempt of its ticket.
QJsonObject closeBound(const QJsonObject &producer, const QJsonObject &attempt, const QString &closeIntentSha)
{
    QJsonObject r = producer;
    // Keeps the producer's own contract before the next line replaces it, so the binding check can
    // still tell a "-1" result from a "-2" one.
    r.insert("base_contract", producer.value("contract"));
    r.insert("contract", "native-room-audio-result-3");
    r.insert("close_attempt_required", true);
    // The digest is taken over the complete attempt object, so the same unmodified attempt has to
    // be passed to the binding check.
    r.insert("close_attempt_digest", jsonDigest(attempt));
    r.insert("close_attempt_ciphertext_sha256", closeIntentSha);
    return r;
}

}

using ChangeRoomAudioResult = std::function<void(QJsonObject &)>;

class tst_RoomAudioResult : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_session = 900;

    // Every call takes the next id, starting at 901, and a root named after it, so files damaged
    // by one test or data row never reach another.
    Recording recording(int version, const Options &options = Options())
    {
        const int id = ++m_session;
        const QString root = m_dir.filePath(QStringLiteral("root-%1").arg(id));
        QDir().mkpath(root);
        return record(root, preparedSession(id, version), options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void verifiedHostClockResult()
    {
        const Recording r = recording(6);
        const RoomAudioVerification v = verifyRoomAudioResult(r.ticket, {});
        const QJsonObject &result = v.result;
        QCOMPARE(result.size(), 32);
        QCOMPARE(result.value("contract").toString(), QStringLiteral("native-room-audio-result-2"));
        QCOMPARE(result.value("success"), QJsonValue(true));
        QCOMPARE(result.value("error").toString(), QString());
        QCOMPARE(result.value("wav_sha256").toString(), sha256sumOf(r.wavPath));
        // The second argument skips the 44-byte WAV header, leaving the digest of the sample data
        // alone, whereas wav_sha256 covers the whole file.
        QCOMPARE(result.value("pcm_sha256").toString(), sha256sumOf(r.wavPath, 44));
        QCOMPARE(result.value("intent_ciphertext_sha256").toString(), sha256sumOf(r.receiptPath + ".audio-intent"));
        QCOMPARE(result.value("host_clock_writer_summary").toObject(), r.ticket.writerSummary);
        QCOMPARE(result.value("retained_bytes"), r.ticket.writerSummary.value("retained_bytes"));
        QCOMPARE(result.value("generation").toString(), QStringLiteral("1"));
        QCOMPARE(result.value("frames").toInt(), 24000);
        QCOMPARE(result.value("timing").toString(),
                 QStringLiteral("closed_pcm_bytes_and_host_observations_not_sample_or_room_coverage"));
        // Journal, WAV, intent, receipt.
        QCOMPARE(int(v.leases.size()), 4);
        // The order of the leases is part of what is checked, so code that adds or reorders leases
        // must update these indices.
        QCOMPARE(v.leases.at(0)->path(), r.journalPath);
        QCOMPARE(v.leases.at(1)->path(), r.wavPath);
        QCOMPARE(v.leases.at(2)->path(), r.receiptPath + ".audio-intent");
        QCOMPARE(v.leases.at(3)->path(), r.receiptPath);
    }

    // A version 5 recording yields the "-1" contract with 19 fields instead of 32, and three
    // leases instead of four.
    void verifiedLegacyResult()
    {
        const Recording r = recording(5);
        const RoomAudioVerification v = verifyRoomAudioResult(r.ticket, {});
        QCOMPARE(v.result.size(), 19);
        QCOMPARE(v.result.value("contract").toString(), QStringLiteral("native-room-audio-result-1"));
        QCOMPARE(v.result.value("success"), QJsonValue(true));
        QCOMPARE(v.result.value("wav_sha256").toString(), sha256sumOf(r.wavPath));
        QCOMPARE(int(v.leases.size()), 3);
    }

    void unverifiedResults_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("close error with PCM success") << 6 << 0 << "audio_intent_lease_failed";
        QTest::newRow("input never opened") << 5 << 1 << "audio_start_failed";
        QTest::newRow("host clock without an intent lease") << 6 << 2 << "audio_host_observations_failed";
        QTest::newRow("input not released") << 4 << 3 << "audio_input_not_released";
        // Rows with kind 4 flip the same byte in both versions. The legacy path names the digest
        // mismatch, while version 6 reports it under its general host observation code.
        QTest::newRow("legacy WAV digest mismatch") << 4 << 4 << "audio_pcm_digest_mismatch";
        QTest::newRow("host-clock WAV byte flipped") << 6 << 4 << "audio_host_observations_failed";
        QTest::newRow("legacy intent missing") << 5 << 5 << "audio_file_verification_failed";
        QTest::newRow("host-clock admission digest of another file") << 6 << 6 << "audio_host_observations_failed";
    }

    void unverifiedResults()
    {
        QFETCH(int, version);
        QFETCH(int, kind);
        QFETCH(QString, error);
        Options o;
        // Has to be decided before recording, because it shapes how the recording is made. That is
        // why kind 1 has no case in the switch below.
        o.capture = kind != 1;
        Recording r = recording(version, o);
        switch (kind) {
        case 0:
            r.ticket.closeError = "audio_intent_lease_failed";
            // Nothing is read: the files may as well be gone.
            QVERIFY(QFile::remove(r.wavPath));
            break;
        case 2: r.ticket.intentLease.reset(); break;
        case 3: r.ticket.inputReleased = false; break;
        // Offset 60 lies 16 bytes past the 44-byte header, so sample data is damaged and the
        // header stays intact.
        case 4: flipByteRoomAudioResult(r.wavPath, 60); break;
        case 5: QVERIFY(QFile::remove(r.receiptPath + ".audio-intent")); break;
        // Has the length of a real SHA-256 in hex but does not match the intent on disk, so the
        // comparison has to fail rather than a length check.
        case 6: r.ticket.originalIntentCiphertextSha256 = QString(64, QLatin1Char('c')); break;
        }
        const RoomAudioVerification v = verifyRoomAudioResult(r.ticket, {});
        QCOMPARE(v.result.value("success"), QJsonValue(false));
        QCOMPARE(v.result.value("error").toString(), error);
        // A failed result must not carry digests that a reader could take for verified ones, so
        // they are expected to be empty whatever the cause.
        QCOMPARE(v.result.value("wav_sha256").toString(), QString());
        QCOMPARE(v.result.value("pcm_sha256").toString(), QString());
        if (version == 6)
            QCOMPARE(v.result.value("intent_ciphertext_sha256").toString(), QString());
    }

    // Cancelling anywhere in the deep verification yields a failed result, never an exception.
    void cancellationYieldsAFailedResult_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("error");
        QTest::newRow("host clock") << 6 << "audio_host_observations_failed";
        QTest::newRow("legacy") << 4 << "audio_file_verification_failed";
    }

    void cancellationYieldsAFailedResult()
    {
        QFETCH(int, version);
        QFETCH(QString, error);
        const Recording r = recording(version);
        // The first pass never cancels and only counts how often the callback is asked. That count
        // gives the loop below every point at which a cancel can take effect.
        int total = 0;
        QCOMPARE(verifyRoomAudioResult(r.ticket, [&total] { ++total; return false; }).result.value("success"),
                 QJsonValue(true));
        // Guards the loop: with a count of 0 it would run no pass and the test would prove
        // nothing.
        QVERIFY(total >= 3);
        for (int stopAt = 1; stopAt <= total; ++stopAt) {
            int calls = 0;
            RoomAudioVerification v;
            // With stopAt 2 the first poll answers false, and the second and any later one true,
            // like a cancel that stays set. The empty code means that nothing was thrown. The same
            // recording serves every pass, so a cancelled verification must leave its files
            // usable.
            QCOMPARE(codeOf([&] { v = verifyRoomAudioResult(r.ticket, [&] { return ++calls >= stopAt; }); }), QString());
            QCOMPARE(v.result.value("success"), QJsonValue(false));
            QCOMPARE(v.result.value("error").toString(), error);
        }
    }

    // Counterpart to the failed results above: a ticket with an invalid stop offset raises an
    // error and produces no result at all.
    void ticketFailuresAreThrown()
    {
        Recording r = recording(6);
        r.ticket.hostStopRequestMs = 10;
        QCOMPARE(codeOf([&] { verifyRoomAudioResult(r.ticket, {}); }),
                 QStringLiteral("Audio close ticket host offset is invalid"));
    }

    void resultBinding_data()
    {
        // Each change edits the finished result just before the check. The tampering rows mostly
        // pass false for requireSuccess, which shows that those checks apply even when the caller
        // would accept a failed recording.
        QTest::addColumn<int>("version");
        QTest::addColumn<ChangeRoomAudioResult>("change");
        QTest::addColumn<bool>("requireSuccess");
        QTest::addColumn<QString>("code");
        const QString binding = "audio_close_result_binding_invalid";
        QTest::newRow("bound") << 6 << ChangeRoomAudioResult([](QJsonObject &) {}) << true << QString();
        QTest::newRow("legacy bound") << 5 << ChangeRoomAudioResult([](QJsonObject &) {}) << true << QString();
        QTest::newRow("contract -2") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["contract"] = "native-room-audio-result-2"; })
                                     << false << binding;
        // The base contract has to fit the session version: "-1" passes in the legacy row with
        // version 5 but is refused here for version 6.
        QTest::newRow("base contract downgraded") << 6
            << ChangeRoomAudioResult([](QJsonObject &r) { r["base_contract"] = "native-room-audio-result-1"; }) << false << binding;
        QTest::newRow("attempt not required") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["close_attempt_required"] = false; })
                                              << false << binding;
        QTest::newRow("attempt digest") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["close_attempt_digest"] = QString(64, '0'); })
                                        << false << binding;
        QTest::newRow("attempt ciphertext") << 6
            << ChangeRoomAudioResult([](QJsonObject &r) { r["close_attempt_ciphertext_sha256"] = QString(64, '0'); }) << false << binding;
        QTest::newRow("generation") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["generation"] = "2"; }) << false << binding;
        QTest::newRow("stop request") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["host_stop_request_ms"] = 1; }) << false
                                      << binding;
        QTest::newRow("flushed") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["flushed"] = false; }) << false << binding;
        // The type counts as well as the value: the text "true" is not accepted for the boolean.
        QTest::newRow("success as text") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["success"] = "true"; }) << false
                                         << binding;
        QTest::newRow("professional") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["professional_ready"] = true; }) << false
                                      << binding;
        QTest::newRow("frames") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["frames"] = 1; }) << false
                                << "audio_close_result_counts_changed";
        QTest::newRow("writer summary missing") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r.remove("host_clock_writer_summary"); })
                                                << false << "audio_close_writer_summary_changed";
        QTest::newRow("writer summary changed") << 6 << ChangeRoomAudioResult([](QJsonObject &r) {
            // toObject returns a copy, so the edited summary must be put back into the result, or
            // the change would be lost.
            QJsonObject s = r["host_clock_writer_summary"].toObject();
            s["rows"] = 1;
            r["host_clock_writer_summary"] = s;
        }) << false << "audio_close_writer_summary_changed";
        // An honest failure is still a validly bound result. The same success value of false is
        // refused in the next row, where requireSuccess is true.
        QTest::newRow("failed result passes when success is not required") << 6 << ChangeRoomAudioResult([](QJsonObject &r) {
            r["success"] = false;
            r["wav_sha256"] = "";
        }) << false << QString();
        QTest::newRow("failed result when success is required") << 6
            << ChangeRoomAudioResult([](QJsonObject &r) { r["success"] = false; }) << true << "audio_close_result_not_successful";
        // Digests are compared as lower-case hex text. Since success is still true, the claim is
        // checked in full although requireSuccess is false.
        QTest::newRow("upper-case WAV digest claimed") << 6 << ChangeRoomAudioResult([](QJsonObject &r) {
            r["wav_sha256"] = r["wav_sha256"].toString().toUpper();
        }) << false << "audio_close_result_not_successful";
        QTest::newRow("error beside success") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["error"] = "x"; }) << false
                                              << "audio_close_result_not_successful";
        QTest::newRow("PCM digest of other data") << 6 << ChangeRoomAudioResult([](QJsonObject &r) { r["pcm_sha256"] = QString(64, '5'); })
                                                  << false << "audio_close_result_not_successful";
        // The reference is the intent digest given to audioCloseAttemptJson in resultBinding, so a
        // result naming another ciphertext is caught through the attempt.
        QTest::newRow("intent digest changed") << 6
            << ChangeRoomAudioResult([](QJsonObject &r) { r["intent_ciphertext_sha256"] = QString(64, '6'); }) << false
            << "audio_close_original_ciphertext_changed";
    }

    void resultBinding()
    {
        QFETCH(int, version);
        QFETCH(ChangeRoomAudioResult, change);
        QFETCH(bool, requireSuccess);
        QFETCH(QString, code);
        const Recording r = recording(version);
        const QJsonObject attempt = audioCloseAttemptJson(audioCloseTicketJson(r.ticket), sha256sumOf(r.receiptPath + ".audio-intent"));
        // Any 64-digit text serves, because the same string is stored in the result and handed to
        // the check, and the unchanged rows pass with it.
        const QString closeIntentSha = QString(64, QLatin1Char('9'));
        QJsonObject result = closeBound(verifyRoomAudioResult(r.ticket, {}).result, attempt, closeIntentSha);
        // Must follow closeBound, which would otherwise overwrite edits to fields such as contract
        // or close_attempt_digest.
        change(result);
        QCOMPARE(codeOf([&] { verifyAudioCloseResultBinding(result, r.session, attempt, closeIntentSha, requireSuccess); }),
                 code);
    }
};

QTEST_GUILESS_MAIN(tst_RoomAudioResult)
#include "tst_RoomAudioResult.moc"

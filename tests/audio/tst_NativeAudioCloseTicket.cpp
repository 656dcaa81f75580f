/*
 * Checks how the facts of a finished room recording become a close ticket in JSON, and how that
 * JSON is judged afterwards. ticket() supplies a good starting point for a session version. Build
 * tests alter the struct before audioCloseTicketJson runs, while validation and success tests
 * alter the JSON after it, so the refusals of the builder and of the validator stay apart. Version
 * 6 tickets also bind a writer summary and the digest of the original intent; legacy ones keep
 * both null. In the tables an empty expected text means that no failure may occur.
 */
#include "audio/AudioCloseAttempt.h"
#include "audio/NativeAudioCloseTicket.h"
#include "audio/RoomAudioIntent.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include "tests/runner/TestMetaTypes.h"

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

// Has the form of a SHA-256 digest, 64 lower-case hexadecimal characters. It is both the digest
// stored in version 6 tickets and the one handed to the validator, so the two agree until a row
// changes the JSON.
const QString intentSha = QString(64, QLatin1Char('a'));

// Describes a successful close in which the parts agree with each other, so a test that alters one
// part knows what caused the refusal.
NativeAudioCloseTicket ticket(int version)
{
    NativeAudioCloseTicket t;
    t.root = QStringLiteral("/sessions");
    t.session = preparedSession(40, version);
    // The intent is built from this very session, which makes its session binding hold. The
    // request time of 1000 ms is the lower limit for the stop time: 1000 is accepted later on, 990
    // is not.
    t.intent = buildRoomAudioIntent(t.session, roomFormat(), 1000, true);
    t.pcm.opened = t.pcm.finalized = t.pcm.success = t.pcm.flushed = true;
    // The counts fit together: 96000 data bytes over 24000 frames are 4 bytes a frame, and the
    // file is 44 bytes longer, the length of a plain WAV header.
    t.pcm.data_bytes = t.pcm.acknowledged_data_bytes = 96000;
    t.pcm.frames = 24000;
    t.pcm.file_bytes = 96044;
    t.pcm.pcm_sha256 = QString(64, QLatin1Char('b'));
    t.generation = 1;
    t.inputReleased = true;
    t.hostStopRequestMs = 2000;
    // Versions 4 and 5 skip this and leave both fields unset, which the builder turns into JSON
    // null.
    if (version == 6) {
        t.writerSummary = QJsonObject{{"closed", true}, {"retained_bytes", 0}};
        t.originalIntentCiphertextSha256 = intentSha;
    }
    return t;
}

}

using TicketChange = std::function<void(NativeAudioCloseTicket &)>;
using JsonChange = std::function<void(QJsonObject &)>;
// Lets a std::function travel through addColumn and QFETCH, so that a row can carry the change
// itself. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(TicketChange)

class tst_NativeAudioCloseTicket : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Qt Test runs this before the other tests, so both variables are set before a ticket is
    // built. They point below the temporary directory, which is removed with the test object.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Takes one version 6 ticket along the whole path: build, success check, validation, and
    // wrapping into a close attempt.
    void hostClockTicketJson()
    {
        const NativeAudioCloseTicket t = ticket(6);
        const QJsonObject j = audioCloseTicketJson(t);
        // A new or dropped member must show up here, because the validator refuses a ticket with
        // one member too many or too few.
        QCOMPARE(j.size(), 13);
        QCOMPARE(j.value("contract").toString(), QStringLiteral("native-room-audio-close-ticket-1"));
        QCOMPARE(j.value("session_id").toInt(), 40);
        QCOMPARE(j.value("session_digest").toString(), jsonDigest(t.session));
        QCOMPARE(j.value("intent_digest").toString(), jsonDigest(t.intent));
        // Compared as a QJsonValue so that the type counts too: the number 1 would fail here, as
        // it does in the validator.
        QCOMPARE(j.value("generation"), QJsonValue("1"));
        QCOMPARE(j.value("host_stop_request_ms").toInt(), 2000);
        QCOMPARE(j.value("writer_summary_digest").toString(), jsonDigest(t.writerSummary));
        QCOMPARE(j.value("original_intent_ciphertext_sha256").toString(), intentSha);
        const QJsonObject pcm = j.value("pcm_state").toObject();
        // keys() returns the names sorted, so this list must be alphabetical. It matches the
        // complete set and therefore also catches an added member.
        QCOMPARE(pcm.keys(), QStringList({"acknowledged_data_bytes", "data_bytes", "error", "file_bytes", "finalized",
                                          "flushed", "frames", "opened", "pcm_sha256", "success"}));
        QCOMPARE(pcm.value("file_bytes").toInt(), 96044);
        QVERIFY(ticketReportsSuccessfulClose(j));
        // Needs no assertion: a refusal is thrown, and an exception that leaves the test function
        // fails the run.
        validateAudioCloseTicketJson(j, t.session, t.intent, intentSha);

        const QJsonObject attempt = audioCloseAttemptJson(j, intentSha);
        QCOMPARE(attempt.keys(), QStringList({"audio_intent_ciphertext_sha256", "contract", "professional_ready",
                                              "same_windows_account_required", "session_digest", "session_id",
                                              "source_write_performed", "status", "ticket_binding"}));
        // The attempt stays pending even though its ticket reports a successful close, and it
        // carries that ticket unchanged under "ticket_binding".
        QCOMPARE(attempt.value("status").toString(), QStringLiteral("pending_not_completion"));
        QCOMPARE(attempt.value("ticket_binding").toObject(), j);
    }

    void legacyTicketJson()
    {
        NativeAudioCloseTicket t = ticket(4);
        const QJsonObject j = audioCloseTicketJson(t);
        // isNull() is false for an absent member, which reads as Undefined. Both members must
        // therefore be present and hold null.
        QVERIFY(j.value("writer_summary_digest").isNull());
        QVERIFY(j.value("original_intent_ciphertext_sha256").isNull());
        validateAudioCloseTicketJson(j, t.session, t.intent, QString());
        // The writer summary of a legacy session is not bound at all.
        t.writerSummary = QJsonObject{{"x", 1}};
        // The whole object is compared, so the changed summary may not leak into any member.
        QCOMPARE(audioCloseTicketJson(t), j);
    }

    // A recording that never started can still be ticketed: the ticket builds and validates, but
    // does not count as a successful close.
    void neverOpenedInput()
    {
        NativeAudioCloseTicket t = ticket(6);
        // Replacing the whole state drops the counts and the success flag that ticket() had set.
        // With success left on, generation 0 would be refused.
        t.pcm = PcmFinalState();
        t.pcm.finalized = true;
        t.pcm.error = "audio_start_failed";
        t.generation = 0;
        t.inputReleased = false;
        const QJsonObject j = audioCloseTicketJson(t);
        QCOMPARE(j.value("generation"), QJsonValue("0")); // a string, not the number 0
        QVERIFY(!ticketReportsSuccessfulClose(j));
        validateAudioCloseTicketJson(j, t.session, t.intent, intentSha);
    }

    // Each change acts on the struct before it is built. Several rows come in pairs around a
    // limit, one refused and one accepted, so moving the limit by a single step breaks a row.
    void buildRefusals_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<TicketChange>("change");
        QTest::addColumn<QString>("message");
        const QString intent = "Audio close ticket intent differs from its frozen session";
        const QString offset = "Audio close ticket host offset is invalid";
        const QString counts = "Audio close ticket counts exceed the readback bound";
        QTest::newRow("stop 10 ms before the request") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.hostStopRequestMs = 990; }) << offset;
        QTest::newRow("stop equal to the request") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.hostStopRequestMs = 1000; }) << QString();
        QTest::newRow("negative stop") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.hostStopRequestMs = -1; }) << offset;
        // Seven days are 7 x 24 x 3600 x 1000 = 604800000 ms; this is one more.
        QTest::newRow("stop beyond seven days") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.hostStopRequestMs = 604800001; }) << offset;
        QTest::newRow("success with generation 0") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.generation = 0; })
            << "A successful PCM close requires its owned generation";
        // Generation 0 is refused only together with success, so this row has to clear both.
        QTest::newRow("failed close with generation 0") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.generation = 0; t.pcm.success = false; }) << QString();
        // 1 GiB is 1073741824 bytes, so this is the first value above it.
        QTest::newRow("data bytes above 1 GiB") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.pcm.data_bytes = 1073741825; }) << counts;
        // The file bound is 1 GiB plus 46 bytes, so it lies above the bound for the data alone.
        QTest::newRow("file bytes at the bound") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.pcm.file_bytes = 1073741870; }) << QString();
        QTest::newRow("file bytes above the bound") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.pcm.file_bytes = 1073741871; }) << counts;
        QTest::newRow("legacy intent under a host-clock session") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.intent["contract"] = "native-room-audio-intent-1"; })
            << intent;
        QTest::newRow("intent of another session") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.intent["session_id"] = 41; }) << intent;
        QTest::newRow("intent not authorised") << 4
            << TicketChange([](NativeAudioCloseTicket &t) { t.intent["fresh_authorization_declared"] = false; }) << intent;
        // Here the session moves and the intent stays: the intent was built from the earlier
        // session and no longer fits it.
        QTest::newRow("intent digest of another session") << 4
            << TicketChange([](NativeAudioCloseTicket &t) { t.session["session_time"] = 5; }) << intent;
        QTest::newRow("intent without a label") << 4
            << TicketChange([](NativeAudioCloseTicket &t) { t.intent.remove("device_label"); })
            << "Room microphone label required";
        // The session no longer matches its intent either, yet the downgrade is the reason
        // reported.
        QTest::newRow("session downgraded") << 6
            << TicketChange([](NativeAudioCloseTicket &t) { t.session.remove("room_audio_host_clock_required"); })
            << "Room audio host-clock requirement cannot be downgraded or retrofitted";
        // The text holds the right number, but text is not converted.
        QTest::newRow("intent request as text") << 4
            << TicketChange([](NativeAudioCloseTicket &t) { t.intent["host_request_ms"] = "1000"; })
            << "Invalid room audio count or time";
    }

    void buildRefusals()
    {
        QFETCH(int, version);
        QFETCH(TicketChange, change);
        QFETCH(QString, message);
        // Made anew for each row, so no change carries over to the next. codeOf gives an empty
        // string when nothing is thrown, which lets accepted and refused rows share one
        // comparison.
        NativeAudioCloseTicket t = ticket(version);
        change(t);
        QCOMPARE(codeOf([&] { audioCloseTicketJson(t); }), message);
    }

    // These changes act on finished JSON, beyond the reach of the builder's checks. The validator
    // answers with short codes where the builder uses sentences.
    void validation_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<JsonChange>("change");
        QTest::addColumn<QString>("code");
        const QString binding = "audio_close_ticket_binding_invalid";
        const QString pcm = "audio_close_pcm_ticket_invalid";
        QTest::newRow("unchanged") << 6 << JsonChange([](QJsonObject &) {}) << QString();
        QTest::newRow("one extra member") << 6 << JsonChange([](QJsonObject &j) { j["extra"] = 1; }) << binding;
        QTest::newRow("member missing") << 6 << JsonChange([](QJsonObject &j) { j.remove("close_error"); }) << binding;
        QTest::newRow("other contract") << 6
            << JsonChange([](QJsonObject &j) { j["contract"] = "native-room-audio-close-ticket-2"; }) << binding;
        QTest::newRow("other session") << 6 << JsonChange([](QJsonObject &j) { j["session_id"] = 41; }) << binding;
        // Well formed as a digest, but not the digest of this session.
        QTest::newRow("session digest") << 6
            << JsonChange([](QJsonObject &j) { j["session_digest"] = QString(64, '0'); }) << binding;
        QTest::newRow("intent digest") << 6
            << JsonChange([](QJsonObject &j) { j["intent_digest"] = QString(64, '0'); }) << binding;
        QTest::newRow("input released as text") << 6 << JsonChange([](QJsonObject &j) { j["input_released"] = "true"; })
                                                << binding;
        QTest::newRow("close error null") << 6 << JsonChange([](QJsonObject &j) { j["close_error"] = QJsonValue(); })
                                          << binding;
        QTest::newRow("professional") << 6 << JsonChange([](QJsonObject &j) { j["professional_ready"] = true; })
                                      << binding;
        // "01" would parse to 1, but each generation has just one accepted spelling, plain decimal
        // text.
        QTest::newRow("generation with a leading zero") << 6 << JsonChange([](QJsonObject &j) { j["generation"] = "01"; })
                                                        << "audio_close_invalid_generation";
        QTest::newRow("generation as a number") << 6 << JsonChange([](QJsonObject &j) { j["generation"] = 1; })
                                                << "audio_close_invalid_generation";
        QTest::newRow("stop regressed") << 6 << JsonChange([](QJsonObject &j) { j["host_stop_request_ms"] = 990; })
                                        << "audio_close_host_offset_regressed";
        // 1000.5 is later than the request at 1000, so only the fraction is at fault.
        QTest::newRow("stop fractional") << 6 << JsonChange([](QJsonObject &j) { j["host_stop_request_ms"] = 1000.5; })
                                         << "audio_close_invalid_count";
        // toObject() returns a copy. The nested state has to be taken out, changed and stored
        // again, or the ticket would stay as it was.
        QTest::newRow("pcm state without error") << 6 << JsonChange([](QJsonObject &j) {
            QJsonObject p = j["pcm_state"].toObject();
            p.remove("error");
            j["pcm_state"] = p;
        }) << pcm;
        QTest::newRow("pcm flag as number") << 6 << JsonChange([](QJsonObject &j) {
            QJsonObject p = j["pcm_state"].toObject();
            p["flushed"] = 1;
            j["pcm_state"] = p;
        }) << pcm;
        QTest::newRow("pcm state as array") << 6 << JsonChange([](QJsonObject &j) { j["pcm_state"] = QJsonArray(); })
                                            << pcm;
        QTest::newRow("negative frames") << 6 << JsonChange([](QJsonObject &j) {
            QJsonObject p = j["pcm_state"].toObject();
            p["frames"] = -1;
            j["pcm_state"] = p;
        }) << "audio_close_invalid_count";
        QTest::newRow("writer digest upper case") << 6 << JsonChange([](QJsonObject &j) {
            j["writer_summary_digest"] = j["writer_summary_digest"].toString().toUpper();
        }) << "audio_close_writer_binding_invalid";
        // Null is right for a legacy ticket and wrong for version 6; the next row shows the
        // reverse with version 5.
        QTest::newRow("writer digest null on host clock") << 6
            << JsonChange([](QJsonObject &j) { j["writer_summary_digest"] = QJsonValue(); })
            << "audio_close_writer_binding_invalid";
        QTest::newRow("writer digest on legacy") << 5
            << JsonChange([](QJsonObject &j) { j["writer_summary_digest"] = QString(64, 'c'); })
            << "audio_close_writer_binding_invalid";
        QTest::newRow("empty original digest passes") << 6
            << JsonChange([](QJsonObject &j) { j["original_intent_ciphertext_sha256"] = ""; }) << QString();
        // The form is checked before the value: "abc" is malformed, while 64 times "d" is well
        // formed but differs from the expected digest, and each has its own code.
        QTest::newRow("original digest malformed") << 6
            << JsonChange([](QJsonObject &j) { j["original_intent_ciphertext_sha256"] = "abc"; })
            << "audio_close_original_ciphertext_invalid";
        QTest::newRow("original digest of another intent") << 6
            << JsonChange([](QJsonObject &j) { j["original_intent_ciphertext_sha256"] = QString(64, 'd'); })
            << "audio_close_original_ciphertext_changed";
        // This is the very digest the validator is given, and it is still refused: a legacy ticket
        // has to keep null here.
        QTest::newRow("legacy clock retrofit") << 4
            << JsonChange([](QJsonObject &j) { j["original_intent_ciphertext_sha256"] = QString(64, 'a'); })
            << "audio_close_legacy_clock_retrofit";
    }

    void validation()
    {
        QFETCH(int, version);
        QFETCH(JsonChange, change);
        QFETCH(QString, code);
        const NativeAudioCloseTicket t = ticket(version);
        // The JSON is valid up to this point. Session and intent come from the untouched struct,
        // so the row's change is the only difference.
        QJsonObject j = audioCloseTicketJson(t);
        change(j);
        QCOMPARE(codeOf([&] { validateAudioCloseTicketJson(j, t.session, t.intent, intentSha); }), code);
    }

    // Success needs everything at once: input released, no close error, good PCM flags, no writer
    // error and a generation above 0. Each row after the first spoils one of them and expects
    // false, not a failure.
    void successfulClose_data()
    {
        QTest::addColumn<JsonChange>("change");
        QTest::addColumn<bool>("successful");
        QTest::newRow("clean") << JsonChange([](QJsonObject &) {}) << true;
        QTest::newRow("input kept") << JsonChange([](QJsonObject &j) { j["input_released"] = false; }) << false;
        QTest::newRow("close error") << JsonChange([](QJsonObject &j) { j["close_error"] = "audio_intent_lease_failed"; })
                                     << false;
        QTest::newRow("not flushed") << JsonChange([](QJsonObject &j) {
            QJsonObject p = j["pcm_state"].toObject();
            p["flushed"] = false;
            j["pcm_state"] = p;
        }) << false;
        // The success flag in the PCM state is still true here; the error text alone is enough to
        // deny success.
        QTest::newRow("writer error") << JsonChange([](QJsonObject &j) {
            QJsonObject p = j["pcm_state"].toObject();
            p["error"] = "write_failed";
            j["pcm_state"] = p;
        }) << false;
        // "0" is valid text, so the answer is a plain false. Malformed text such as "+1" throws
        // instead.
        QTest::newRow("generation 0") << JsonChange([](QJsonObject &j) { j["generation"] = "0"; }) << false;
    }

    void successfulClose()
    {
        QFETCH(JsonChange, change);
        QFETCH(bool, successful);
        QJsonObject j = audioCloseTicketJson(ticket(6));
        change(j);
        QCOMPARE(ticketReportsSuccessfulClose(j), successful);
    }

    void successfulCloseWithInvalidGeneration()
    {
        QJsonObject j = audioCloseTicketJson(ticket(6));
        j["generation"] = "+1";
        QCOMPARE(codeOf([&] { ticketReportsSuccessfulClose(j); }), QStringLiteral("audio_close_invalid_generation"));
        // A kept input already rules out success, yet the code is still thrown, so the generation
        // is parsed whatever the other members say.
        j["input_released"] = false; // still parsed
        QCOMPARE(codeOf([&] { ticketReportsSuccessfulClose(j); }), QStringLiteral("audio_close_invalid_generation"));
    }
};

// Runs under QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_NativeAudioCloseTicket)
#include "tst_NativeAudioCloseTicket.moc"

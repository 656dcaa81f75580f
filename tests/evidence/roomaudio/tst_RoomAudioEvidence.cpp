/*
 * Checks what verifyRoomAudioEvidence reports, and which error text it gives, for closed
 * recordings of session versions 4, 5 and 6. Each test builds its own recording with closed(),
 * which prepares a session, records it, closes it by one of two routes and releases the ticket's
 * intent lease. The test then changes, removes or adds a file, alters the session it passes in, or
 * cancels part way. codeOf turns the outcome into text, empty for success, so that one comparison
 * serves accepted and refused cases. The recordings share a temporary directory and a session
 * counter, and initTestCase must set the environment before the first one is made.
 */
#include "evidence/roomaudio/RoomAudioEvidence.h"

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/RoomAudioResult.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include "tests/runner/TestMetaTypes.h"

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

// The expected text when the WAV, journal, result or outcome file is gone, when a journal line was
// edited, and for some cancellations in the middle of a check.
const QString generic = QStringLiteral("Room audio evidence is missing, failed or changed; retain all original files");
// Expected when the first or the last cancellation check stops the verifier; a stop between them
// surfaces as another error.
const QString cancelledText = QStringLiteral("Audio verification cancelled; retain pending evidence");

// The data tables carry this as an int column and the tests turn it back with Close(close).
enum class Close { Historical, Attempt };

}

using Change = std::function<void(QJsonObject &)>;

// Every test function calls closed() for itself, so a row that deletes or reseals files cannot
// affect the next row.
class tst_RoomAudioEvidence : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Incremented before use, so the first recording has session ID 1301 and lives in root-1301. A
    // repeated number would put two recordings in one root.
    int m_session = 1300;

    // A closed recording: through a close attempt (-3 result) or by the window's own path, which
    // stores the producer result (-1 or -2) itself.
    Recording closed(int version, Close close, const Options &options = Options(), const Change &sessionChange = {})
    {
        const int id = ++m_session;
        const QString root = m_dir.filePath(QStringLiteral("root-%1").arg(id));
        QDir().mkpath(root);
        QJsonObject session = preparedSession(id, version);
        // The change goes in before record(), so the recording is made from the changed session
        // and the two agree. Changing the returned session later creates a mismatch instead, and
        // sessionRules uses both.
        if (sessionChange)
            sessionChange(session);
        Recording r = record(root, session, options);
        // The attempt is begun and then run on the same ticket. Besides the result, this route
        // leaves the .audio-close-intent and .audio-close-outcome files that verified() expects to
        // see leased.
        if (close == Close::Attempt) {
            beginAudioCloseAttempt(r.ticket, {});
            runAudioClose(r.ticket, {}, nullptr);
        } else {
            writeSessionSidecar(r.receiptPath + ".audio-result", verifyRoomAudioResult(r.ticket, {}).result);
        }
        // The ticket's intent lease is dropped before the recording is handed out, because the
        // tests go on to verify, reseal or rename the same files.
        r.ticket.intentLease.reset();
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before any recording exists, so that the data and key directories named here lie
        // inside the temporary directory, which is deleted with the test object.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Covers each of the three versions with both ways of closing, since the version decides the
    // summary's shape and the close decides which extra files are leased.
    void verified_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("close");
        QTest::newRow("4, historical") << 4 << int(Close::Historical);
        QTest::newRow("5, historical") << 5 << int(Close::Historical);
        QTest::newRow("6, historical") << 6 << int(Close::Historical);
        QTest::newRow("4, close attempt") << 4 << int(Close::Attempt);
        QTest::newRow("5, close attempt") << 5 << int(Close::Attempt);
        QTest::newRow("6, close attempt") << 6 << int(Close::Attempt);
    }

    // Pins the summary values, the exact order of the leased paths, and equality between a run
    // with a lease list and one without. The second run also adds a slash to the root, which must
    // not change the summary.
    void verified()
    {
        QFETCH(int, version);
        QFETCH(int, close);
        const Recording r = closed(version, Close(close));
        RoomAudioEvidenceLeases leases;
        const QJsonObject summary = verifyRoomAudioEvidence(r.root, r.session, {}, &leases);

        QCOMPARE(summary.value("frames").toInt(), 24000);
        QCOMPARE(summary.value("sample_rate").toInt(), 48000);
        QCOMPARE(summary.value("channels").toInt(), 2);
        // The duration follows from the frames: 24000 / 48000 is half a second, so 500 ms. It is
        // not the span between the host requests, which is 4000 - 1500 = 2500 ms.
        QCOMPARE(summary.value("duration_ms").toDouble(), 500.0);
        QCOMPARE(summary.value("host_request_ms").toInt(), 1500);
        QCOMPARE(summary.value("host_stop_request_ms").toInt(), 4000);
        // Compared as a QJsonValue because toBool() would also give false for an absent key; here
        // the key must be present and false.
        QCOMPARE(summary.value("professional_ready"), QJsonValue(false));
        // The order matters, as the lists are compared element by element. These four come first
        // for every version.
        QStringList expected{r.receiptPath, r.receiptPath + ".audio-intent", r.receiptPath + ".audio-result", r.wavPath};
        if (version == 6) {
            // The exact key count makes an added or dropped summary key fail the test. Version 6
            // has 13 keys, the others 9.
            QCOMPARE(summary.size(), 13);
            QCOMPARE(summary.value("status").toString(),
                     QStringLiteral("verified_closed_bytes_and_host_observations_not_room_coverage"));
            QCOMPARE(summary.value("timing").toString(), QStringLiteral("host_buffer_observations_not_sample_time"));
            QCOMPARE(summary.value("host_observations").toObject().value("wav_sha256").toString(), sha256sumOf(r.wavPath));
            expected << r.journalPath;
        } else {
            QCOMPARE(summary.size(), 9);
            QCOMPARE(summary.value("status").toString(), QStringLiteral("verified_file_not_room_coverage"));
            QCOMPARE(summary.value("timing").toString(),
                     QStringLiteral("estimated_host_request_not_verified_speech_or_device_clock"));
        }
        // A close attempt leases the receipt, intent and result a second time, followed by its own
        // two files. Version 4 thus holds 4 + 5 = 9 leases and version 6 holds 5 + 5 = 10.
        if (Close(close) == Close::Attempt)
            expected << r.receiptPath << r.receiptPath + ".audio-intent" << r.receiptPath + ".audio-result"
                     << r.receiptPath + ".audio-close-intent" << r.receiptPath + ".audio-close-outcome";
        QStringList held;
        for (const auto &lease : leases)
            held << lease->path();
        QCOMPARE(held, expected);

        // Without a list it verifies the same; with a failing one the list ends empty.
        QCOMPARE(verifyRoomAudioEvidence(r.root + "/", r.session, {}, nullptr), summary);
        // The list still holds the leases of the successful run here, so the rename must work
        // while they are held. The empty list afterwards shows that a failing call clears earlier
        // entries, not just that it adds none.
        QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".moved"));
        QCOMPARE(codeOf([&] { verifyRoomAudioEvidence(r.root, r.session, {}, &leases); }), generic);
        QVERIFY(leases.empty());
    }

    // An empty message marks a change that must be accepted; it also tells sessionRules to apply
    // that change when recording rather than afterwards.
    void sessionRules_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("4 with source clock not required") << Change([](QJsonObject &s) {
            s["source_clock_required"] = false;
        }) << QString();
        QTest::newRow("4 with the host-clock key false") << Change([](QJsonObject &s) {
            s["room_audio_host_clock_required"] = false;
        }) << "Room audio host-clock requirement cannot be downgraded or retrofitted";
        // Only the session passed to the verifier gets this value, so it no longer matches what
        // the receipt was made from.
        QTest::newRow("receipt no longer the record") << Change([](QJsonObject &s) { s["session_time"] = 3; })
                                                      << "Prepared audio identity changed";
        QTest::newRow("session id 0") << Change([](QJsonObject &s) { s["session_id"] = 0; })
                                      << "Positive original session ID required";
        QTest::newRow("room audio not required") << Change([](QJsonObject &s) { s.remove("room_audio_required"); })
                                                 << "This session does not require protected room audio";
    }

    // The record handed in differs from the one the recording was made for (or not).
    void sessionRules()
    {
        QFETCH(Change, change);
        QFETCH(QString, message);
        // The empty message doubles as the switch: the change goes either into the recording or
        // into the copy below, never into both.
        const bool recordedWithIt = message.isEmpty();
        const Recording r = closed(4, Close::Historical, Options(), recordedWithIt ? change : Change());
        QJsonObject session = r.session;
        if (!recordedWithIt)
            change(session);
        QCOMPARE(codeOf([&] { verifyRoomAudioEvidence(r.root, session, {}, nullptr); }), message);
    }

    // The lower edge of the stop time: an offset of 0 gives a stop at 1500, equal to the request,
    // and is accepted. The tampering row with 1499, one millisecond earlier, is refused.
    void hostStopEqualToTheRequest()
    {
        Options o;
        o.hostStopOffsetMs = 0;
        const Recording r = closed(6, Close::Attempt, o);
        QCOMPARE(verifyRoomAudioEvidence(r.root, r.session, {}, nullptr).value("host_stop_request_ms").toInt(), 1500);
    }

    // Each row alters one field of one side file. Many of the values are well formed, so the
    // expected message shows which check catches the change.
    void tamperedSideFiles_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("close");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message");
        const int historical = int(Close::Historical);
        const int attempt = int(Close::Attempt);
        const QString binding = "Room audio finalization failed or evidence binding changed";
        const QString intentBinding = "Invalid room audio intent binding";
        // A version 6 recording does not accept the -1 result contract, even though the file
        // itself is properly sealed.
        QTest::newRow("-6 receipt with a -1 result") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["contract"] = "native-room-audio-result-1"; }) << binding;
        QTest::newRow("-3 result downgraded to base -1") << 6 << attempt << ".audio-result"
            << Change([](QJsonObject &r) { r["base_contract"] = "native-room-audio-result-1"; })
            << "Required audio close attempt missing or downgraded";
        QTest::newRow("-3 result without the attempt flag") << 5 << attempt << ".audio-result"
            << Change([](QJsonObject &r) { r.remove("close_attempt_required"); })
            << "Required audio close attempt missing or downgraded";
        // 3999 still lies after the request at 1500, so the time is plausible by itself; it is the
        // binding to the close attempt that fails.
        QTest::newRow("-3 result changed after the close") << 5 << attempt << ".audio-result"
            << Change([](QJsonObject &r) { r["host_stop_request_ms"] = 3999; }) << "audio_close_result_binding_invalid";
        QTest::newRow("historical result with attempt claims") << 5 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["close_attempt_digest"] = QString(64, '0'); })
            << "Historical room audio cannot acquire close-attempt claims";
        // The generation is text, and its spelling counts: 007 is refused although it reads as the
        // number 7. The next row refuses zero.
        QTest::newRow("generation 007") << 5 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["generation"] = "007"; }) << binding;
        QTest::newRow("generation 0") << 5 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["generation"] = "0"; }) << binding;
        QTest::newRow("result not successful") << 4 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["success"] = false; }) << binding;
        QTest::newRow("stop before the request") << 4 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["host_stop_request_ms"] = 1499; }) << "Room audio host clock regressed";
        // Seven days are 7 * 24 * 3600 * 1000 = 604800000 ms, so this value is one millisecond
        // over the limit.
        QTest::newRow("stop beyond seven days") << 4 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["host_stop_request_ms"] = 604800001; }) << "Invalid room audio count or time";
        // The count is the right one, but as a string; the JSON type must be a number too.
        QTest::newRow("frames as text") << 4 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["frames"] = "24000"; }) << "Invalid room audio count or time";
        QTest::newRow("legacy WAV digest") << 4 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["wav_sha256"] = QString(64, '1'); })
            << "Room audio file differs from verified finalization";
        // The same change as in the row above, but version 6 reports it through its
        // host-observation check and therefore with a different message.
        QTest::newRow("host-clock WAV digest") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["wav_sha256"] = QString(64, '1'); })
            << "Audio file differs from protected host-observation result";
        QTest::newRow("outcome timing") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["timing"] = "sample_time"; }) << "Required audio observation outcome missing";
        // A default QJsonValue is JSON null, so the key stays in the object; null counts as
        // missing.
        QTest::newRow("writer summary missing") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["host_clock_writer_summary"] = QJsonValue(); })
            << "Required audio observation outcome missing";
        QTest::newRow("timing claim") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["sample_time_verified"] = true; }) << "Unsupported audio timing qualification";
        QTest::newRow("retained bytes") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["retained_bytes"] = 5; }) << "Audio retention count changed";
        QTest::newRow("intent ciphertext digest") << 6 << historical << ".audio-result"
            << Change([](QJsonObject &r) { r["intent_ciphertext_sha256"] = QString(64, '2'); })
            << "Protected audio evidence bytes changed";
        // The result also stores a digest of the intent, which no longer matches after this
        // change. The expected text shows that the intent's own fields are checked before that
        // binding.
        QTest::newRow("intent timing") << 5 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["timing"] = "speech"; }) << intentBinding;
        // The nil UUID parses as a UUID but is refused, with the same message as text that is no
        // UUID at all.
        QTest::newRow("nil intent id") << 5 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["intent_id"] = "00000000-0000-0000-0000-000000000000"; }) << intentBinding;
        QTest::newRow("intent id not a UUID") << 5 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["intent_id"] = "intent-1"; }) << intentBinding;
        QTest::newRow("blank microphone label") << 5 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["device_label"] = "   "; }) << "Room microphone label required";
        // This is 2^32 - 1, the largest 32-bit unsigned value. It is above the int range, hence
        // the double literal.
        QTest::newRow("device id 4294967295") << 5 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["device_id"] = 4294967295.0; }) << "Invalid room audio count or time";
        QTest::newRow("8-bit intent") << 5 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["bits_per_sample"] = 8; }) << "Unsupported prepared room audio format";
        QTest::newRow("host-clock intent offsets timing") << 6 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["legacy_offsets_timing"] = "x"; }) << "Required audio observation intent changed";
        QTest::newRow("host-clock file of another session") << 6 << historical << ".audio-intent"
            << Change([](QJsonObject &i) { i["host_clock_file"] = "audio-1.native-host-clock.jsonl"; })
            << "Required audio observation intent changed";
        // The new label is not blank and would pass the label rule; under a close attempt the
        // changed intent is caught by the ticket binding instead.
        QTest::newRow("intent changed under a close attempt") << 6 << attempt << ".audio-intent"
            << Change([](QJsonObject &i) { i["device_label"] = "Another"; }) << "audio_close_ticket_binding_invalid";
        QTest::newRow("outcome changed") << 4 << attempt << ".audio-close-outcome"
            << Change([](QJsonObject &o) { o["scope"] = "x"; }) << "audio_close_outcome_binding_changed";
    }

    // Reads the sealed side file, applies the row's change, seals it again and expects the row's
    // message.
    void tamperedSideFiles()
    {
        QFETCH(int, version);
        QFETCH(int, close);
        QFETCH(QString, suffix);
        QFETCH(Change, change);
        QFETCH(QString, message);
        const Recording r = closed(version, Close(close));
        QJsonObject side = readSessionSidecar(r.receiptPath + suffix);
        change(side);
        // Sealing the changed object again keeps the file readable, so the verifier gets as far as
        // the field and binding checks these rows are about.
        reseal(r.receiptPath + suffix, side);
        RoomAudioEvidenceLeases leases;
        QCOMPARE(codeOf([&] { verifyRoomAudioEvidence(r.root, r.session, {}, &leases); }), message);
        // The list started empty, so this shows that leases taken before the failure are not left
        // behind in it.
        QVERIFY(leases.empty());
    }

    // An intent id in braces is a UUID too (the result is re-sealed to stay bound to the intent).
    void intentIdInBraces()
    {
        const Recording r = closed(5, Close::Historical);
        QJsonObject intent = readSessionSidecar(r.receiptPath + ".audio-intent");
        intent["intent_id"] = "{" + intent["intent_id"].toString().toUpper() + "}";
        reseal(r.receiptPath + ".audio-intent", intent);
        QJsonObject result = readSessionSidecar(r.receiptPath + ".audio-result");
        // The result names the intent by digest, so it has to be recomputed over the changed
        // intent. Otherwise the run would fail on the binding and say nothing about the braces or
        // the upper-case letters.
        result["intent_digest"] = jsonDigest(intent);
        reseal(r.receiptPath + ".audio-result", result);
        QCOMPARE(codeOf([&] { verifyRoomAudioEvidence(r.root, r.session, {}, nullptr); }), QString());
    }

    // The suffix is appended to the receipt path, except for the words wav and journal, which
    // select paths the recording holds separately. The remove flag chooses between deleting the
    // file and creating an empty one.
    void missingOrLeftoverFiles_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("close");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("message");
        const int historical = int(Close::Historical);
        const int attempt = int(Close::Attempt);
        QTest::newRow("missing WAV") << 4 << historical << "wav" << true << generic;
        QTest::newRow("missing journal") << 6 << historical << "journal" << true << generic;
        QTest::newRow("missing result") << 6 << historical << ".audio-result" << true << generic;
        QTest::newRow("missing outcome") << 5 << attempt << ".audio-close-outcome" << true << generic;
        // The file's presence is enough: the one created is empty, yet it stops the verifier from
        // accepting the historical result beside it.
        QTest::newRow("leftover pending beside a historical result") << 5 << historical << ".audio-close-pending"
                                                                     << false
            << "Room audio close-attempt evidence cannot fall back to historical result";
        QTest::newRow("close intent beside a historical result") << 6 << historical << ".audio-close-intent" << false
            << "Room audio close-attempt evidence cannot fall back to historical result";
        // With a finished close attempt the same leftover is reported by the close proof, under
        // its own code.
        QTest::newRow("leftover pending beside a close") << 6 << attempt << ".audio-close-pending" << false
                                                         << "audio_close_pending_unverified";
    }

    void missingOrLeftoverFiles()
    {
        QFETCH(int, version);
        QFETCH(int, close);
        QFETCH(QString, suffix);
        QFETCH(bool, remove);
        QFETCH(QString, message);
        const Recording r = closed(version, Close(close));
        const QString path = suffix == "wav" ? r.wavPath : suffix == "journal" ? r.journalPath : r.receiptPath + suffix;
        if (remove)
            QVERIFY(QFile::remove(path));
        else
            writeFile(path, QByteArray());
        QCOMPARE(codeOf([&] { verifyRoomAudioEvidence(r.root, r.session, {}, nullptr); }), message);
    }

    void journalLineEdited()
    {
        const Recording r = closed(6, Close::Historical);
        QByteArray journal = readAll(r.journalPath);
        const int at = journal.indexOf("\"ordinal\":\"2\"");
        // indexOf gives -1 when the text is absent, and the write below would then hit an
        // unrelated byte.
        QVERIFY(at > 0);
        // The digit is 11 characters into the match: nine for the quoted key, one for the colon
        // and one for the opening quote. Turning 2 into 3 keeps the length and the JSON syntax, so
        // only the content of the line is wrong.
        journal[at + 11] = '3';
        QVERIFY(QFile::remove(r.journalPath));
        writeFile(r.journalPath, journal);
        QCOMPARE(codeOf([&] { verifyRoomAudioEvidence(r.root, r.session, {}, nullptr); }), generic);
    }

    // Every cancellation check, through a counting callback: the first and the last are the
    // verifier's own; between them a host-clock read fails as evidence, a legacy WAV readback as a
    // differing file, and the close proof with its own code.
    void cancellationAtEveryCheck_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("close");
        QTest::addColumn<QStringList>("between");
        QTest::newRow("6, historical") << 6 << int(Close::Historical) << QStringList{generic};
        QTest::newRow("4, historical") << 4 << int(Close::Historical)
                                       << QStringList{"Room audio file differs from verified finalization"};
        QTest::newRow("5, close attempt") << 5 << int(Close::Attempt)
            << QStringList{"audio_close_cancelled", generic, "Room audio file differs from verified finalization"};
    }

    // Counts the checks in one full run, then repeats the run once for each of them, cancelling at
    // that check. This relies on an unchanged recording causing the same number of checks every
    // time.
    void cancellationAtEveryCheck()
    {
        QFETCH(int, version);
        QFETCH(int, close);
        QFETCH(QStringList, between);
        const Recording r = closed(version, Close(close));
        int total = 0;
        // Returning false lets the run finish, so total covers all checks of a successful
        // verification.
        verifyRoomAudioEvidence(r.root, r.session, [&total] { ++total; return false; }, nullptr);
        // At least one check must lie between the first and the last, or the list of texts in
        // between would go untested.
        QVERIFY(total >= 3);
        for (int stopAt = 1; stopAt <= total; ++stopAt) {
            int calls = 0;
            RoomAudioEvidenceLeases leases;
            // The callback says true exactly once. With stopAt 3, calls 1 and 2 give false, call 3
            // gives true and a later call would give false again, so the verifier has to act on
            // the answer at once and cannot count on asking again.
            const QString message = codeOf(
                [&] { verifyRoomAudioEvidence(r.root, r.session, [&] { return ++calls == stopAt; }, &leases); });
            QVERIFY(leases.empty());
            // The ends must give the plain cancellation text. In between, any text listed for the
            // row will do, and the failure message names the check that was stopped.
            if (stopAt == 1 || stopAt == total)
                QCOMPARE(message, cancelledText);
            else
                QVERIFY2(between.contains(message), qPrintable(QString::number(stopAt) + ": " + message));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RoomAudioEvidence)
#include "tst_RoomAudioEvidence.moc"

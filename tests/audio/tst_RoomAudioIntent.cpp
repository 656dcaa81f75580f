/*
 * Exercises how room audio intents are built, written beside a session's receipt and read back.
 * Each test makes its own prepared session, and most write its receipt into a separate folder
 * under one temporary directory. The intent goes to the receipt path plus ".audio-intent", and
 * OriginalAudioIntent later reopens both and checks that they still belong to the session. The
 * refusal tests are table-driven: each row breaks one thing and names the exact error text, with
 * an empty text meaning that nothing may be thrown.
 */
#include "audio/OriginalAudioIntent.h"
#include "audio/RoomAudioIntent.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include "tests/runner/TestMetaTypes.h"

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

using ChangeRoomAudioIntent = std::function<void(QJsonObject &)>;

class tst_RoomAudioIntent : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before each use, so the first session is 301. Test functions share this counter and
    // the directory, and folder names come from the id, so reusing a number would make a test meet
    // files left by another.
    int m_session = 300;

    // A fresh sessions folder holding the receipt of a new session.
    QString folderWithReceipt(const QJsonObject &session)
    {
        // The folder name is taken from the session object, so any change a test makes to
        // session_id must happen before this call.
        const QString folder = m_dir.filePath(QStringLiteral("sessions-%1").arg(session.value("session_id").toInt()));
        QDir().mkpath(folder);
        writeSessionSidecar(preparedSessionFilePath(folder, session), session);
        return folder;
    }

private slots:
    // Runs before the other test functions, so the data and key directories already point into the
    // temporary directory when the first sidecar is written.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // A version 5 session gets the "-1" contract with exactly 14 fields. QJsonObject returns its
    // keys sorted, so a field added to the expected list must go in its alphabetical place.
    void legacyIntent()
    {
        const QJsonObject session = preparedSession(++m_session, 5);
        const QJsonObject intent = buildRoomAudioIntent(session, roomFormat(1, 44100), 1200, true);
        QCOMPARE(intent.keys(), QStringList({"bits_per_sample", "channels", "contract", "device_id", "device_label",
                                             "fresh_authorization_declared", "host_request_ms", "intent_id",
                                             "professional_ready", "sample_rate", "session_digest", "session_id",
                                             "source_write_performed", "timing"}));
        QCOMPARE(intent.value("contract").toString(), QStringLiteral("native-room-audio-intent-1"));
        QCOMPARE(intent.value("session_id"), session.value("session_id"));
        // The digest covers the whole session object, so any later edit to the session, even of
        // one flag, breaks the link to this intent.
        QCOMPARE(intent.value("session_digest").toString(), jsonDigest(session));
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(intent.value("intent_id").toString()).hasMatch());
        QCOMPARE(intent.value("timing").toString(),
                 QStringLiteral("estimated_host_request_not_verified_speech_or_device_clock"));
        QCOMPARE(intent.value("host_request_ms").toInt(), 1200);
        QCOMPARE(intent.value("channels").toInt(), 1);
        QCOMPARE(intent.value("sample_rate").toInt(), 44100);
        QCOMPARE(intent.value("device_label").toString(), QStringLiteral("Room microphone [0]"));
        // A second intent for the same session must get an id of its own; the id is therefore not
        // derived from the session alone.
        QVERIFY(buildRoomAudioIntent(session, roomFormat(), 1200, true).value("intent_id")
                != intent.value("intent_id"));
    }

    // Version 6 switches to the "-2" contract. The old timing text moves to legacy_offsets_timing,
    // while timing itself now speaks of required host buffer observations. An offset of 0 is
    // accepted.
    void hostClockIntent()
    {
        const QJsonObject session = preparedSession(++m_session, 6);
        const QJsonObject intent = buildRoomAudioIntent(session, roomFormat(), 0, true);
        QCOMPARE(intent.value("contract").toString(), QStringLiteral("native-room-audio-intent-2"));
        QCOMPARE(intent.value("room_audio_host_clock_required"), QJsonValue(true));
        QCOMPARE(intent.value("source_clock"), session.value("source_clock"));
        QCOMPARE(intent.value("host_clock_file").toString(),
                 QStringLiteral("audio-%1.native-host-clock.jsonl").arg(m_session));
        QCOMPARE(intent.value("timing").toString(),
                 QStringLiteral("required_host_buffer_observations_not_sample_or_speech_time"));
        QCOMPARE(intent.value("legacy_offsets_timing").toString(),
                 QStringLiteral("estimated_host_request_not_verified_speech_or_device_clock"));
        // The 14 legacy fields plus room_audio_host_clock_required, source_clock, host_clock_file
        // and legacy_offsets_timing make 18.
        QCOMPARE(intent.size(), 18);
    }

    void intentRefusals_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<ChangeRoomAudioIntent>("change");
        QTest::addColumn<QString>("message");
        // 7 days * 24 h * 3600 s * 1000 = 604800000 ms. The limit is inclusive: this row passes
        // and the next, one millisecond longer, is refused.
        QTest::newRow("seven days") << qint64(604800000) << true << ChangeRoomAudioIntent([](QJsonObject &) {}) << QString();
        QTest::newRow("seven days and 1 ms") << qint64(604800001) << true << ChangeRoomAudioIntent([](QJsonObject &) {})
                                             << "Invalid room audio host offset";
        QTest::newRow("negative offset") << qint64(-1) << true << ChangeRoomAudioIntent([](QJsonObject &) {})
                                         << "Invalid room audio host offset";
        QTest::newRow("no authorization") << qint64(5) << false << ChangeRoomAudioIntent([](QJsonObject &) {})
                                          << "Fresh session recording authorization is required";
        QTest::newRow("session without room audio") << qint64(5) << true
            << ChangeRoomAudioIntent([](QJsonObject &s) { s.remove("room_audio_required"); })
            << "This session does not require protected room audio";
    }

    void intentRefusals()
    {
        QFETCH(qint64, offset);
        QFETCH(bool, authorized);
        QFETCH(ChangeRoomAudioIntent, change);
        QFETCH(QString, message);
        QJsonObject session = preparedSession(++m_session, 6);
        // Applied before the receipt is written, so receipt and session agree and the changed
        // field is the only ground for refusal.
        change(session);
        const QString folder = folderWithReceipt(session);
        QCOMPARE(codeOf([&] { writeRoomAudioIntent(folder, session, roomFormat(), offset, authorized); }), message);
        // An intent file may exist only after success; a refused call must leave nothing at that
        // path.
        QCOMPARE(QFileInfo::exists(preparedSessionFilePath(folder, session) + ".audio-intent"), message.isEmpty());
    }

    // A host-clock intent is held locked from its writing on and has its admission digest.
    void hostClockAdmission()
    {
        const QJsonObject session = preparedSession(++m_session, 6);
        const QString folder = folderWithReceipt(session);
        const RoomAudioIntentAdmission admission = writeRoomAudioIntent(folder, session, roomFormat(), 10, true);
        QVERIFY(admission.reservation);
        QCOMPARE(admission.admissionSha256, sha256sumOf(admission.path));
        QCOMPARE(readSessionSidecar(admission.path), admission.intent);
        // A second intent for the same session never replaces the first.
        QCOMPARE(codeOf([&] { writeRoomAudioIntent(folder, session, roomFormat(), 10, true); }),
                 QStringLiteral("Existing evidence is never overwritten"));

        // An older session still gets its intent written, but the admission carries neither a
        // reservation nor a digest, so callers must not expect either of them below version 6.
        const QJsonObject legacy = preparedSession(++m_session, 4);
        const RoomAudioIntentAdmission legacyAdmission =
            writeRoomAudioIntent(folderWithReceipt(legacy), legacy, roomFormat(), 10, true);
        QVERIFY(!legacyAdmission.reservation);
        QVERIFY(legacyAdmission.admissionSha256.isEmpty());
    }

    void originalIntent()
    {
        for (int version : {4, 5, 6}) {
            const QJsonObject session = preparedSession(++m_session, version);
            const QString folder = folderWithReceipt(session);
            const RoomAudioIntentAdmission admission = writeRoomAudioIntent(folder, session, roomFormat(), 10, true);
            // The admission is still in scope here, so for version 6 the intent is reopened while
            // its reservation is held. Reading has to work beside that lock.
            OriginalAudioIntent original(folder, session, {});
            QCOMPARE(original.intent, admission.intent);
            QCOMPARE(original.intentCiphertextSha256, sha256sumOf(admission.path));
            QCOMPARE(original.receipt->path(), preparedSessionFilePath(folder, session));
        }
    }

    void originalIntentRefusals_data()
    {
        // The kind number selects the one deviation that originalIntentRefusals applies; the row
        // name describes it. A new row needs a matching branch there.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("host-clock intent says -1") << 0 << "audio_close_original_intent_changed";
        QTest::newRow("professional intent") << 1 << "audio_close_original_intent_changed";
        QTest::newRow("intent of another session") << 2 << "audio_close_original_intent_changed";
        QTest::newRow("receipt differs in one flag") << 3 << "audio_close_prepared_identity_changed";
        QTest::newRow("no intent") << 4 << "evidence: evidence_handle_unavailable";
        QTest::newRow("no receipt") << 5 << "evidence: evidence_handle_unavailable";
        QTest::newRow("cancelled before reading") << 6 << "audio_close_cancelled";
        QTest::newRow("root with a trailing slash") << 7 << "audio_close_invalid_root";
        QTest::newRow("fractional session id") << 8 << "audio_close_invalid_session";
    }

    void originalIntentRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QJsonObject session = preparedSession(++m_session, 6);
        QString folder = m_dir.filePath(QStringLiteral("sessions-%1").arg(m_session));
        QDir().mkpath(folder);
        const QString receipt = preparedSessionFilePath(folder, session);
        // Receipt and session start out equal. Kind 3 edits only this copy, so the file on disk
        // differs from the session handed to the reader.
        QJsonObject stored = session;
        if (kind == 3)
            stored.insert("recording_content_digest_required", false);
        if (kind != 5)
            writeSessionSidecar(receipt, stored);
        QJsonObject intent = buildRoomAudioIntent(session, roomFormat(), 10, true);
        if (kind == 0)
            intent.insert("contract", "native-room-audio-intent-1");
        if (kind == 1)
            intent.insert("professional_ready", true);
        // The id is the same, so the row depends on a second preparedSession call giving a session
        // with another digest. A matching id alone must not be enough.
        if (kind == 2)
            intent.insert("session_digest", jsonDigest(preparedSession(m_session, 6)));
        if (kind != 4)
            writeSessionSidecar(receipt + ".audio-intent", intent);
        AudioCloseCancel cancel;
        if (kind == 6)
            cancel = [] { return true; };
        // Done after both files are written under the plain path, so just the spelling of the root
        // argument is wrong.
        if (kind == 7)
            folder += "/";
        // Gives a value such as 320.5. The files were stored with the whole number, and the
        // argument is refused rather than rounded to it.
        if (kind == 8)
            session.insert("session_id", m_session + 0.5);
        // The object is constructed inside the lambda so that codeOf catches what the constructor
        // throws.
        QCOMPARE(codeOf([&] { OriginalAudioIntent original(folder, session, cancel); }), code);
    }
};

QTEST_GUILESS_MAIN(tst_RoomAudioIntent)
#include "tst_RoomAudioIntent.moc"

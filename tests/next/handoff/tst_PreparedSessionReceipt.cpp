/*
 * Checks the receipt that ties a classic session to a prepared transfer: the host clock inside it,
 * the rules of contract versions 1 to 6, the metadata limits, and loading it back from disk. One
 * transferred exam is made for the whole class, and the table tests put its real transfer into
 * records built in memory, then change one thing at a time. The last test makes folders of its own
 * because it edits the database. Refusals are compared by their exact text, so the tests also fix
 * which check answers first.
 */
#include "PreparedSessionFixture.h"

#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace PreparedFixture;
using StoreTest::sqlite;

namespace {

// Stands for a call that must succeed, so one message column in the tables can hold both outcomes.
const QString noErrorPreparedSessionReceipt = QStringLiteral("<no error>");
const QString wrong = QStringLiteral("Wrong prepared session evidence or recording-finalization contract");
// This refusal and the next one answer clock fields that the record's contract version does not
// carry. They differ from the general contract message so that an older receipt cannot gain a
// clock unnoticed.
const QString historicalClock = QStringLiteral("Historical receipt cannot acquire an inferred source clock");
const QString historicalAudioClock = QStringLiteral("Historical receipt cannot acquire an inferred room audio host clock");
const QString complete = QStringLiteral("Room audio host clock requires the complete immutable session contract");
const QString exact = QStringLiteral("Invalid exact legacy integer in prepared evidence");

// A reading of zero counts as no clock at all, which lets a test reach the refusal without a
// broken host.
std::uint64_t zeroClockPreparedSessionReceipt() { return 0; }

// The tick count and the frequency are decimal strings, not JSON numbers: a JSON number is held as
// a double in many readers and is exact only up to 2^53. The rows on origin_ticks below check that
// a number in that place is refused.
QJsonObject sourceClock()
{
    return QJsonObject{{"contract", "native-source-clock-1"},
                       {"clock", "windows_qpc_host_receipt_not_device_time"},
                       {"origin_ticks", "1000"},
                       {"frequency", "1000000000"},
                       {"clock_id", "5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b"}};
}

// A valid record of the contract version, over a real transfer receipt.
QJsonObject recordOf(int version, const QJsonObject &transfer)
{
    // These six keys are common to all versions, and the blocks below add the rest. Version 1
    // keeps just the six, version 4 has nine, version 5 has ten and version 6 has twelve. The
    // session ID 7 is not the ID of a database row; it only has to match the ID that records()
    // passes to the validator.
    QJsonObject r{{"contract", QStringLiteral("native-prepared-session-%1").arg(version)},
                  {"session_id", 7},
                  {"session_time", 123},
                  {"transfer", transfer},
                  {"professional_ready", false},
                  {"timing", "legacy_display_position_and_operator_host_clock_not_verified_speech_or_device_clock"}};
    if (version >= 2)
        r.insert("recording_finalization_required", true);
    if (version >= 3)
        r.insert("recording_content_digest_required", true);
    // Room audio does not simply build up with the version. Version 5 leaves the key out here, yet
    // a version 5 record that has it set to true is valid too, as the table shows.
    if (version == 4 || version == 6)
        r.insert("room_audio_required", true);
    // The flag and the clock object go in together; the table breaks each of them alone, and the
    // two refusals differ.
    if (version >= 5) {
        r.insert("source_clock_required", true);
        r.insert("source_clock", sourceClock());
    }
    if (version == 6)
        r.insert("room_audio_host_clock_required", true);
    return r;
}

}

class tst_PreparedSessionReceipt : public QObject
{
    Q_OBJECT

    StoreTest::Folders *m_folders = nullptr;
    Session m_session;

private slots:
    void initTestCase()
    {
        m_folders = new StoreTest::Folders;
        // The exam has two questions, so the mapping test can remove one entry and still have a
        // list that is not empty.
        m_session = transferred(*m_folders, 2);
    }

    void cleanupTestCase() { delete m_folders; }

    // A test with folders of its own unsets both variables when it ends.
    void init()
    {
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_folders->path(QStringLiteral("data"))));
        m_folders->useKey(QStringLiteral("keys"));
    }

    // Takes two captures to separate what is fixed from what must change: the ticks may not run
    // backwards, and each capture gets a clock ID of its own. A captured clock must also pass the
    // validator that reads it back from a receipt.
    void hostSourceClock()
    {
        const QJsonObject a = captureHostSourceClock();
        const QJsonObject b = captureHostSourceClock();
        QCOMPARE(a.keys(), (QStringList{"clock", "clock_id", "contract", "frequency", "origin_ticks"}));
        QCOMPARE(a.value("contract").toString(), QStringLiteral("native-source-clock-1"));
        QCOMPARE(a.value("clock").toString(), QStringLiteral("windows_qpc_host_receipt_not_device_time"));
        QCOMPARE(a.value("frequency").toString(), QStringLiteral("1000000000"));
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(a.value("origin_ticks").toString()).hasMatch());
        // Equal values are accepted, since two quick reads may fall on the same tick.
        QVERIFY(b.value("origin_ticks").toString().toULongLong() >= a.value("origin_ticks").toString().toULongLong());
        QVERIFY(a.value("clock_id") != b.value("clock_id"));
        QCOMPARE(failureOf([&] { requireNativeSourceClock(a); }), noErrorPreparedSessionReceipt);

        // The replaced source is global state. The message is kept in a variable and the real
        // source restored before the comparison, because a failing QCOMPARE leaves the function at
        // once and the later tests would then run on a dead clock.
        MonotonicClock::setSourceForTesting(zeroClockPreparedSessionReceipt);
        const QString message = failureOf([] { captureHostSourceClock(); });
        MonotonicClock::setSourceForTesting(nullptr);
        QCOMPARE(message, QStringLiteral("Host monotonic source clock unavailable"));
    }

    // Each row names a version to build, one key to change, the new value and the expected
    // outcome. An undefined value removes the key, which is different from setting it to false,
    // and both cases are tested.
    void records_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: remove the key
        QTest::addColumn<QString>("message");
        const QJsonValue gone(QJsonValue::Undefined);
        // The unchanged records come first: the empty key tells records() to edit nothing. They
        // prove that a refusal in the later rows comes from the edit and not from the base record.
        for (int v = 1; v <= 6; ++v)
            QTest::addRow("contract %d valid", v) << v << QString() << gone << noErrorPreparedSessionReceipt;
        QTest::newRow("1 + finalization") << 1 << "recording_finalization_required" << QJsonValue(true) << wrong;
        QTest::newRow("1 + digest") << 1 << "recording_content_digest_required" << QJsonValue(true) << wrong;
        QTest::newRow("1 + room audio") << 1 << "room_audio_required" << QJsonValue(true) << wrong;
        // Only the clock object is added, without its flag, and that alone is enough for the
        // refusal.
        QTest::newRow("1 + source clock") << 1 << "source_clock" << QJsonValue(sourceClock()) << historicalClock;
        // The value is false and the record is still refused: in a version without this field its
        // mere presence counts, not its value.
        QTest::newRow("1 + audio clock false") << 1 << "room_audio_host_clock_required" << QJsonValue(false) << historicalAudioClock;
        QTest::newRow("2 - finalization") << 2 << "recording_finalization_required" << gone << wrong;
        QTest::newRow("2 finalization false") << 2 << "recording_finalization_required" << QJsonValue(false) << wrong;
        QTest::newRow("2 + digest") << 2 << "recording_content_digest_required" << QJsonValue(true) << wrong;
        QTest::newRow("2 + room audio") << 2 << "room_audio_required" << QJsonValue(true) << wrong;
        QTest::newRow("3 - digest") << 3 << "recording_content_digest_required" << gone << wrong;
        QTest::newRow("3 digest false") << 3 << "recording_content_digest_required" << QJsonValue(false) << wrong;
        QTest::newRow("3 + source clock") << 3 << "source_clock" << QJsonValue(sourceClock()) << historicalClock;
        QTest::newRow("3 + source clock flag") << 3 << "source_clock_required" << QJsonValue(true) << historicalClock;
        QTest::newRow("3 + room audio") << 3 << "room_audio_required" << QJsonValue(true) << wrong;
        QTest::newRow("4 - room audio") << 4 << "room_audio_required" << gone << wrong;
        QTest::newRow("4 room audio false") << 4 << "room_audio_required" << QJsonValue(false) << wrong;
        QTest::newRow("4 - finalization") << 4 << "recording_finalization_required" << gone << wrong;
        QTest::newRow("4 + audio clock false") << 4 << "room_audio_host_clock_required" << QJsonValue(false) << historicalAudioClock;
        // Version 5 takes room audio as an option. Absent and true are both valid, but false is
        // refused, so the absence of audio has to be shown by leaving the key out.
        QTest::newRow("5 + room audio") << 5 << "room_audio_required" << QJsonValue(true) << noErrorPreparedSessionReceipt;
        QTest::newRow("5 room audio false") << 5 << "room_audio_required" << QJsonValue(false) << wrong;
        // With the flag still set and the object gone, the clock itself is found invalid. The next
        // two rows keep the object and damage the flag, and get the refusal for historical
        // receipts instead.
        QTest::newRow("5 - source clock") << 5 << "source_clock" << gone << "Invalid source clock contract";
        QTest::newRow("5 source clock flag false") << 5 << "source_clock_required" << QJsonValue(false) << historicalClock;
        QTest::newRow("5 - source clock flag") << 5 << "source_clock_required" << gone << historicalClock;
        QTest::newRow("5 - digest") << 5 << "recording_content_digest_required" << gone << wrong;
        // In version 6 a missing or false flag is answered with one message for the complete
        // contract, where versions 2 to 5 use the general one. A record that claims
        // professional_ready gets the same answer.
        QTest::newRow("6 - room audio") << 6 << "room_audio_required" << gone << complete;
        QTest::newRow("6 - digest") << 6 << "recording_content_digest_required" << gone << complete;
        QTest::newRow("6 audio clock false") << 6 << "room_audio_host_clock_required" << QJsonValue(false) << complete;
        QTest::newRow("6 professional") << 6 << "professional_ready" << QJsonValue(true) << complete;
        QTest::newRow("6 - source clock") << 6 << "source_clock" << gone << "Invalid source clock contract";
        QTest::newRow("unknown contract") << 1 << "contract" << QJsonValue("native-prepared-session-7") << wrong;
        // The first three IDs fail as integers: a fraction, a string and zero. The ID 8 is a
        // proper integer but not the expected 7, so it passes that check and fails the comparison,
        // with another message.
        QTest::newRow("session id 7.5") << 1 << "session_id" << QJsonValue(7.5) << exact;
        QTest::newRow("session id text") << 1 << "session_id" << QJsonValue("7") << exact;
        QTest::newRow("session id 0") << 1 << "session_id" << QJsonValue(0) << exact;
        QTest::newRow("session id 8") << 1 << "session_id" << QJsonValue(8) << "Positive integral prepared session ID required";
        QTest::newRow("session time text") << 1 << "session_time" << QJsonValue("123") << exact;
        // 2147483648 is one more than the largest signed 32-bit value, 2147483647, so it is
        // refused although a double holds it exactly.
        QTest::newRow("session time 2^31") << 1 << "session_time" << QJsonValue(2147483648.0) << exact;
        QJsonObject c = sourceClock();
        // The digits must be in canonical form, with no leading zero, and the value must be above
        // zero. The three rows overwrite the same key in c, so c is built anew before the clock ID
        // is damaged; otherwise the bad ticks would still be in it.
        c.insert("origin_ticks", "0123");
        QTest::newRow("origin 0123") << 5 << "source_clock" << QJsonValue(c) << "Invalid source-clock integer encoding";
        c.insert("origin_ticks", "0");
        QTest::newRow("origin 0") << 5 << "source_clock" << QJsonValue(c) << "Invalid source-clock integer encoding";
        c.insert("origin_ticks", 123);
        QTest::newRow("origin number") << 5 << "source_clock" << QJsonValue(c) << "Invalid source-clock integer encoding";
        c = sourceClock();
        c.insert("clock_id", "not-a-uuid");
        QTest::newRow("clock id") << 5 << "source_clock" << QJsonValue(c) << "Invalid source clock contract";
        QTest::newRow("transfer edited") << 3 << "transfer" << QJsonValue(QJsonObject{{"contract", "native-prepared-transfer-1"}})
                                         << "Prepared transfer receipt is invalid";
    }

    // Applies one row to a fresh record. For "2 - finalization" recordOf(2) sets
    // recording_finalization_required, the undefined value removes it again, and the validator
    // must answer with the general contract message.
    void records()
    {
        QFETCH(int, version);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject r = recordOf(version, m_session.transfer);
        if (!key.isEmpty()) {
            if (value.isUndefined())
                r.remove(key);
            else
                r.insert(key, value);
        }
        QCOMPARE(failureOf([&] { validatePreparedSessionRecord(r, 7); }), message);
    }

    void expectedIdZeroRefusedFirst()
    {
        // The record is empty and would fail on every field, so this message proves that the
        // expected ID is checked before the record is read.
        QCOMPARE(failureOf([&] { validatePreparedSessionRecord(QJsonObject(), 0); }),
                 QStringLiteral("Positive integral prepared session ID required"));
    }

    void metadata_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        const QString bounded = QStringLiteral("Bounded prepared receipt metadata required");
        QTest::newRow("valid") << "" << noErrorPreparedSessionReceipt;
        QTest::newRow("1001 questions") << "many" << bounded;
        QTest::newRow("no questions") << "none" << bounded;
        QTest::newRow("mapping of another length") << "mapping" << bounded;
        QTest::newRow("professional") << "professional" << "Receipt metadata is not professional qualification";
        QTest::newRow("fractional id") << "id" << "Positive integral prepared session ID required";
    }

    // Checks the metadata validator, which judges fields that records() leaves alone, such as the
    // number of questions. It also answers a session ID of 7.5 in its own words, not with the
    // message of the full validator.
    void metadata()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QJsonObject r = recordOf(5, m_session.transfer);
        QJsonObject transfer = r.value("transfer").toObject();
        QJsonObject binding = transfer.value("binding").toObject();
        // Questions and mapping get the same 1001 entries, so their lengths agree and only the
        // upper bound can cause the refusal. The "none" case empties both for the same reason.
        if (change == "many") {
            QJsonArray many;
            for (int i = 0; i < 1001; ++i)
                many.append(QJsonObject{{"id", QString::number(i)}});
            binding.insert("questions", many);
            transfer.insert("mapping", many);
        }
        if (change == "none") {
            binding.insert("questions", QJsonArray());
            transfer.insert("mapping", QJsonArray());
        }
        // Only the mapping loses an entry: two questions then stand against one mapped item.
        if (change == "mapping") {
            QJsonArray mapping = transfer.value("mapping").toArray();
            mapping.removeLast();
            transfer.insert("mapping", mapping);
        }
        // QJsonObject is copied by value, so the edited binding has to be put back into the
        // transfer and the transfer into the record. Without both steps the validator would see
        // the unchanged data.
        transfer.insert("binding", binding);
        r.insert("transfer", transfer);
        if (change == "professional")
            r.insert("professional_ready", true);
        if (change == "id")
            r.insert("session_id", 7.5);
        QCOMPARE(failureOf([&] { validatePreparedReceiptMetadata(r); }), message);
    }

    // Separates two uses of a receipt. Loading it as evidence demands the database it was made
    // for, while a recovery identity may be built from a copy, as long as the copy still holds the
    // same session. The edits come after the successful calls, as each one breaks the binding for
    // good.
    void loadAndRecoveryIdentity()
    {
        StoreTest::Folders folders;
        Session s = transferred(folders, 2);
        reserve(s, sourceClockRequirements());
        const QJsonObject loaded = loadVerifiedPreparedReceipt(s.classicDatabase, s.sessionsFolder, s.sessionId);
        QCOMPARE(loaded, s.receipt);

        const QString copy = folders.path(QStringLiteral("restored.db"));
        // The copy is taken after the reservation and before any edit, so its rows match the
        // receipt and only its place differs.
        QVERIFY(QFile::copy(s.classicDatabase, copy));
        QCOMPARE(failureOf([&] { loadVerifiedPreparedReceipt(copy, s.sessionsFolder, s.sessionId); }),
                 QStringLiteral("Prepared evidence belongs to another original database"));
        const QJsonObject identity = buildRecoverySessionIdentity(copy, s.receipt);
        // The digest covers the whole receipt. The flags let the identity serve for reading and
        // recovery, never for activating the session.
        QCOMPARE(identity, (QJsonObject{{"contract", "native-recovery-session-identity-1"},
                                        {"session_digest", jsonDigest(s.receipt)},
                                        {"read_only", true},
                                        {"recovery_only", true},
                                        {"activation_allowed", false},
                                        {"professional_ready", false}}));

        // One second more in the session's time is enough to break the match with the time kept in
        // the receipt.
        QCOMPARE(sqlite(copy, QStringLiteral("UPDATE sessions SET time=time+1")), QString());
        QCOMPARE(failureOf([&] { buildRecoverySessionIdentity(copy, s.receipt); }),
                 QStringLiteral("Prepared session binding changed"));
        // No receipt was written for the next session ID, so the load stops at the missing file.
        QCOMPARE(failureOf([&] { loadVerifiedPreparedReceipt(s.classicDatabase, s.sessionsFolder, s.sessionId + 1); }),
                 QStringLiteral("An existing local database/file is required"));
        // This edit goes into the original database, so it has to be the last step: from here on
        // the receipt no longer loads.
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("UPDATE sessions SET userID=userID+100")), QString());
        QCOMPARE(failureOf([&] { loadVerifiedPreparedReceipt(s.classicDatabase, s.sessionsFolder, s.sessionId); }),
                 QStringLiteral("Prepared session binding changed"));
    }
};

QTEST_GUILESS_MAIN(tst_PreparedSessionReceipt)
#include "tst_PreparedSessionReceipt.moc"

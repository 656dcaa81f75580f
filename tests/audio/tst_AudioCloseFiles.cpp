/*
 * Tests the small checks on which a close rests: folder and session validation, file paths,
 * counts, generations, digests, JSON equality, cancellation and the locked read of a sealed
 * sidecar. Most cases are tables in which a row gives an input and the expected error code, an
 * empty code meaning that nothing was thrown. The read tests write real sidecars under temporary
 * key folders, then damage, replace or cancel them. The exact codes matter, and so does their
 * order when an input breaks two rules at once.
 */
#include "audio/AudioCloseFiles.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <stdexcept>
#include "tests/runner/TestMetaTypes.h"

using namespace AudioTestSupport;

namespace {

// Builds the smallest session that requireAudioCloseSession accepts. Version 4 has no clock
// members, 5 adds the source clock, and 6 adds the host clock on top of it. The rows of
// sessions_data start from this and change one thing, or two where the order of the rules is
// tested.
QJsonObject sessionAudioCloseFiles(int version)
{
    QJsonObject s{{"contract", QStringLiteral("native-prepared-session-%1").arg(version)},
                  {"session_id", 9},
                  {"professional_ready", false},
                  {"room_audio_required", true},
                  {"recording_content_digest_required", true},
                  {"recording_finalization_required", true}};
    if (version >= 5)
        s.insert("source_clock_required", true);
    if (version == 6)
        s.insert("room_audio_host_clock_required", true);
    return s;
}

// Text that does not parse gives an empty object, so a typing error in a row shows up as a missing
// member and not as a parse error.
QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

}

using ChangeAudioCloseFiles = std::function<void(QJsonObject &)>;

class tst_AudioCloseFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;

    // Hands out a name and creates nothing: file-1, then file-2 and so on. The "missing" row and
    // nameTaken rely on the path not existing yet.
    QString fresh() { return m_dir.filePath(QStringLiteral("file-%1").arg(++m_serial)); }

private slots:
    // The key folder must be in place before the first sidecar is written. The "other key folder"
    // case leaves it for a moment and comes back to this same value.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void roots_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the root folder") << "/" << true;
        QTest::newRow("plain") << "/home/examiner/sessions" << true;
        // This row and the five after it hold names that are legal on Linux though other systems
        // refuse or alter them. They must pass unchanged.
        QTest::newRow("backslash is a name character") << "/srv/a\\b" << true;
        QTest::newRow("colon is a name character") << "/srv/c:d" << true;
        QTest::newRow("trailing dot") << "/srv/name." << true;
        QTest::newRow("trailing blank") << "/srv/name " << true;
        QTest::newRow("shell characters") << "/srv/<a>|\"?*" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "sessions" << false;
        QTest::newRow("drive letter form") << "C:/sessions" << false;
        // Only the root folder itself may end in a slash. For any other folder the slash would
        // give a second spelling of the same place.
        QTest::newRow("trailing slash") << "/srv/sessions/" << false;
        QTest::newRow("doubled slash") << "/srv//sessions" << false;
        QTest::newRow("leading doubled slash") << "//srv" << false;
        QTest::newRow("dot component") << "/srv/./sessions" << false;
        QTest::newRow("dot-dot component") << "/srv/../sessions" << false;
        QTest::newRow("final dot-dot") << "/srv/.." << false;
        QTest::newRow("tab") << "/srv/a\tb" << false;
        QTest::newRow("DEL") << "/srv/a\x7f" << false;
        // The NUL is added as a QChar, because a C string literal would end at it and the row
        // would test plain "/srv/a".
        QTest::newRow("NUL") << QString("/srv/a") + QChar(0) + "b" << false;
        // The slash counts too: 1 + 32,698 makes 32,699 characters, the longest root accepted, and
        // the next row is one character longer.
        QTest::newRow("32,699 characters") << "/" + QString(32698, QLatin1Char('a')) << true;
        QTest::newRow("32,700 characters") << "/" + QString(32699, QLatin1Char('a')) << false;
    }

    // An accepted root must come back exactly as given, with no cleaning. A refused one must also
    // be refused by audioCloseResultPath, so that a path function cannot be used to get round the
    // check.
    void roots()
    {
        QFETCH(QString, root);
        QFETCH(bool, accepted);
        QString normalised;
        const QString code = codeOf([&] { normalised = validateAudioCloseRoot(root); });
        if (accepted) {
            QCOMPARE(code, QString());
            QCOMPARE(normalised, root);
        } else {
            QCOMPARE(code, QStringLiteral("audio_close_invalid_root"));
            QCOMPARE(codeOf([&] { audioCloseResultPath(root, 1); }), QStringLiteral("audio_close_invalid_root"));
        }
    }

    void paths()
    {
        QCOMPARE(audioCloseReceiptPath("/s", 42), QStringLiteral("/s/session-42.native-prepared"));
        // Joining with the root folder must not double the slash: "/" and id 42 give
        // "/session-42...", not "//session-42...".
        QCOMPARE(audioCloseReceiptPath("/", 42), QStringLiteral("/session-42.native-prepared"));
        QCOMPARE(audioCloseIntentPath("/s", 42), QStringLiteral("/s/session-42.native-prepared.audio-close-intent"));
        QCOMPARE(audioClosePendingPath("/s", 42), QStringLiteral("/s/session-42.native-prepared.audio-close-pending"));
        QCOMPARE(audioCloseOutcomePath("/s", 42), QStringLiteral("/s/session-42.native-prepared.audio-close-outcome"));
        QCOMPARE(audioCloseResultPath("/s", 42), QStringLiteral("/s/session-42.native-prepared.audio-result"));
        // The id is checked before the root.
        QCOMPARE(codeOf([] { audioCloseIntentPath("relative", 0); }), QStringLiteral("audio_close_invalid_session"));
        QCOMPARE(codeOf([] { audioCloseOutcomePath("/s", -3); }), QStringLiteral("audio_close_invalid_session"));
    }

    void sessions_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<ChangeAudioCloseFiles>("change");
        QTest::addColumn<QString>("code");
        QTest::newRow("4") << 4 << ChangeAudioCloseFiles([](QJsonObject &) {}) << QString();
        QTest::newRow("5") << 5 << ChangeAudioCloseFiles([](QJsonObject &) {}) << QString();
        QTest::newRow("6") << 6 << ChangeAudioCloseFiles([](QJsonObject &) {}) << QString();
        // 2147483647 is the largest value of a signed 32-bit int. The next row is one more, which
        // a double holds exactly, so it is refused for its range and not through rounding.
        QTest::newRow("largest id") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s["session_id"] = 2147483647; }) << QString();
        QTest::newRow("id beyond 32 bits") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s["session_id"] = 2147483648.0; })
                                           << "audio_close_invalid_session";
        QTest::newRow("fractional id") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s["session_id"] = 9.5; })
                                       << "audio_close_invalid_session";
        QTest::newRow("zero id") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s["session_id"] = 0; }) << "audio_close_invalid_session";
        QTest::newRow("id as text") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s["session_id"] = "9"; })
                                    << "audio_close_invalid_session";
        QTest::newRow("contract 3") << 4 << ChangeAudioCloseFiles([](QJsonObject &s) { s["contract"] = "native-prepared-session-3"; })
                                    << "audio_close_invalid_session";
        QTest::newRow("professional") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s["professional_ready"] = true; })
                                      << "audio_close_invalid_session";
        // A missing flag is not read as false: the member must be there and say so.
        QTest::newRow("professional flag missing") << 6 << ChangeAudioCloseFiles([](QJsonObject &s) { s.remove("professional_ready"); })
                                                   << "audio_close_invalid_session";
        QTest::newRow("room audio not required") << 4 << ChangeAudioCloseFiles([](QJsonObject &s) { s.remove("room_audio_required"); })
                                                 << "audio_close_invalid_session";
        // Breaks two rules at once: version 5 lacks its source clock and carries the host-clock
        // flag that belongs to 6. The source-clock code must win.
        QTest::newRow("5 without source clock, before the host-clock rule") << 5 << ChangeAudioCloseFiles([](QJsonObject &s) {
            s.remove("source_clock_required");
            s["room_audio_host_clock_required"] = true;
        }) << "audio_close_source_clock_required";
        QTest::newRow("6 source clock false") << 6
            << ChangeAudioCloseFiles([](QJsonObject &s) { s["source_clock_required"] = false; }) << "audio_close_source_clock_required";
        // The host-clock rule works both ways: version 6 must have the flag, and in the row below
        // version 4 must not have it.
        QTest::newRow("6 without host clock") << 6
            << ChangeAudioCloseFiles([](QJsonObject &s) { s.remove("room_audio_host_clock_required"); })
            << "audio_close_requirement_downgrade";
        QTest::newRow("4 with host clock") << 4
            << ChangeAudioCloseFiles([](QJsonObject &s) { s["room_audio_host_clock_required"] = true; })
            << "audio_close_requirement_downgrade";
    }

    void sessions()
    {
        QFETCH(int, version);
        QFETCH(ChangeAudioCloseFiles, change);
        QFETCH(QString, code);
        QJsonObject s = sessionAudioCloseFiles(version);
        change(s);
        int id = 0;
        // The id is assigned only if the call returns. On a refusal it stays 0, which is why the
        // value is compared only when no code is expected.
        QCOMPARE(codeOf([&] { id = requireAudioCloseSession(s); }), code);
        if (code.isEmpty())
            QCOMPARE(id, s.value("session_id").toInt());
    }

    void counts_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<qint64>("expected"); // -1: refused
        // 1073741824 is the maximum that counts() passes in, so the bound itself is allowed and
        // 1073741825 is the first value refused.
        QTest::newRow("the maximum") << parsed("{\"n\":1073741824}") << qint64(1073741824);
        QTest::newRow("zero") << parsed("{\"n\":0}") << qint64(0);
        QTest::newRow("above") << parsed("{\"n\":1073741825}") << qint64(-1);
        QTest::newRow("fraction") << parsed("{\"n\":1.25}") << qint64(-1);
        QTest::newRow("negative") << parsed("{\"n\":-2}") << qint64(-1);
        QTest::newRow("text") << parsed("{\"n\":\"12\"}") << qint64(-1);
        QTest::newRow("boolean") << parsed("{\"n\":true}") << qint64(-1);
        // JSON text cannot spell infinity, so this object is built directly and not through
        // parsed().
        QTest::newRow("infinite") << QJsonObject{{"n", std::numeric_limits<double>::infinity()}} << qint64(-1);
    }

    // A row with -1 expects the refusal. The sentinel cannot be mistaken for a real count, because
    // negative counts are refused as well.
    void counts()
    {
        QFETCH(QJsonObject, object);
        QFETCH(qint64, expected);
        qint64 value = -1;
        const QString code = codeOf([&] { value = requireAudioCloseCount(object, "n", 1073741824); });
        QCOMPARE(code, expected < 0 ? QStringLiteral("audio_close_invalid_count") : QString());
        if (expected >= 0)
            QCOMPARE(value, expected);
    }

    // A generation travels as decimal text, because a JSON number is a double and cannot hold
    // every 64-bit value. 18446744073709551615 is the largest such value, and one more must be
    // refused and not wrap round to 0.
    void generations_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("nonZero");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("zero allowed") << QJsonValue("0") << false << "0";
        QTest::newRow("zero refused") << QJsonValue("0") << true << QString();
        QTest::newRow("one") << QJsonValue("1") << true << "1";
        QTest::newRow("largest") << QJsonValue("18446744073709551615") << true << "18446744073709551615";
        QTest::newRow("beyond 64 bits") << QJsonValue("18446744073709551616") << true << QString();
        // Each number has just one accepted spelling: leading zeros, signs and blanks are refused
        // even where the value would be allowed. With nonZero false, these rows fail on their
        // spelling alone.
        QTest::newRow("leading zero") << QJsonValue("07") << false << QString();
        QTest::newRow("plus sign") << QJsonValue("+7") << false << QString();
        QTest::newRow("minus sign") << QJsonValue("-7") << false << QString();
        QTest::newRow("space") << QJsonValue(" 7") << false << QString();
        QTest::newRow("trailing space") << QJsonValue("7 ") << false << QString();
        QTest::newRow("empty") << QJsonValue("") << false << QString();
        QTest::newRow("number") << QJsonValue(7) << false << QString();
        QTest::newRow("null") << QJsonValue() << false << QString();
    }

    void generations()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, nonZero);
        QFETCH(QString, expected);
        std::uint64_t parsedValue = 0;
        const QString code = codeOf([&] { parsedValue = parseAudioCloseGeneration(value, nonZero); });
        if (expected.isEmpty()) {
            QCOMPARE(code, QStringLiteral("audio_close_invalid_generation"));
        } else {
            QCOMPARE(code, QString());
            // Printing the parsed value again must give the original text, which also covers the
            // largest value, where a detour through a double would show.
            QCOMPARE(QString::number(parsedValue), expected);
        }
    }

    void sha256Texts()
    {
        QVERIFY(isSha256HexValue(QJsonValue(emptySha256())));
        // Only lower-case digits count, since digests are compared as text and a second spelling
        // of the same digest would look like a change.
        QVERIFY(!isSha256HexValue(QJsonValue(emptySha256().toUpper())));
        QVERIFY(!isSha256HexValue(QJsonValue(emptySha256().left(63))));
        QVERIFY(!isSha256HexValue(QJsonValue(emptySha256() + "0")));
        QVERIFY(!isSha256HexValue(QJsonValue(QString(64, 'g'))));
        QVERIFY(!isSha256HexValue(QJsonValue(1.0)));
        QVERIFY(!isSha256HexValue(QJsonValue()));
    }

    void cancellationChecks()
    {
        QVERIFY(!isAudioCloseCancelled({}));
        // An empty callback means that nobody can cancel. A callback that throws is taken as a
        // request to stop, so a broken callback cannot keep a close running.
        QVERIFY(!isAudioCloseCancelled([] { return false; }));
        QVERIFY(isAudioCloseCancelled([] { return true; }));
        QVERIFY(isAudioCloseCancelled([]() -> bool { throw std::runtime_error("x"); }));
        QCOMPARE(codeOf([] { throwIfAudioCloseCancelled([] { return true; }); }), QStringLiteral("audio_close_cancelled"));
        QCOMPARE(codeOf([] { throwIfAudioCloseCancelled({}); }), QString());
    }

    void equality()
    {
        // The order of members and the spelling 1 or 1.0 make no difference. The lines below show
        // what does: the type of a value, null against a missing member, and the order in an
        // array.
        QVERIFY(audioCloseJsonEqual(parsed("{\"a\":1,\"b\":{\"c\":[1,2]}}"), parsed("{\"b\":{\"c\":[1.0,2]},\"a\":1.0}")));
        QVERIFY(!audioCloseJsonEqual(parsed("{\"a\":1}"), parsed("{\"a\":\"1\"}")));
        QVERIFY(!audioCloseJsonEqual(parsed("{\"a\":null}"), parsed("{}")));
        QVERIFY(!audioCloseJsonEqual(parsed("{\"a\":[1,2]}"), parsed("{\"a\":[2,1]}")));
    }

    void protectedRead()
    {
        const QString path = fresh();
        const QJsonObject record{{"contract", "x-1"}, {"n", 3}};
        writeSessionSidecar(path, record);
        LockedEvidenceFile file(path, AudioCloseFiles::sidecarBound);
        QCOMPARE(readProtectedAudioCloseSidecar(file, {}), record);
        // The read must put the position back to the start, because the same locked file is read
        // again below and an offset left behind would make that read come up short.
        QCOMPARE(file.pos(), qint64(0));
        QCOMPARE(readProtectedAudioCloseSidecar(file, {}), record);
    }

    // A sealed file larger than 64 KiB is read in pieces.
    void protectedReadOfALargeRecord()
    {
        const QString path = fresh();
        // 200,000 characters exceed three pieces of 64 KiB (196,608 bytes) and fit in four
        // (262,144), which gives the four piece checks counted below, six calls in all.
        QJsonObject record{{"contract", "x-1"}, {"padding", QString(200000, QLatin1Char('p'))}};
        writeSessionSidecar(path, record);
        LockedEvidenceFile file(path, AudioCloseFiles::sidecarBound);
        int calls = 0;
        QCOMPARE(readProtectedAudioCloseSidecar(file, [&calls] { ++calls; return false; }), record);
        QCOMPARE(calls, 4 + 2); // one per piece, then after the last and before returning
    }

    void protectedReadRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("0 bytes") << 0 << "audio_close_protected_bytes_incomplete";
        QTest::newRow("16,777,217 bytes") << 1 << "evidence: evidence_size_bound";
        QTest::newRow("extra envelope key") << 2 << "audio_close_protected_envelope_invalid";
        QTest::newRow("event kind") << 3 << "audio_close_protected_envelope_invalid";
        QTest::newRow("record not an object") << 4 << "audio_close_protected_envelope_invalid";
        QTest::newRow("other key folder") << 5 << "Cannot decrypt diagnostic with the user key of this user account";
        QTest::newRow("missing") << 6 << "evidence: evidence_handle_unavailable";
        QTest::newRow("not sealed") << 7 << "Unsupported/oversized device diagnostic archive";
    }

    void protectedReadRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        const QString path = fresh();
        const QJsonObject record{{"contract", "x-1"}};
        // Seals any envelope properly, so that decryption succeeds and only the shape of the
        // content can be at fault: an extra key, another kind, or a record that is not an object.
        const auto envelope = [&](const QJsonObject &o) { writeFile(path, SealedJsonEnvelope::seal(o)); };
        switch (kind) {
        case 0: writeFile(path, QByteArray()); break;
        // One byte more than 16 MiB (16,777,216), the first size beyond the bound.
        case 1: writeFile(path, QByteArray(16777217, 'x')); break;
        case 2:
            envelope({{"contract", "next-device-diagnostic-1"}, {"kind", "native-session-sidecar-1"}, {"record", record},
                      {"extra", 1}});
            break;
        case 3: envelope({{"contract", "next-device-diagnostic-1"}, {"kind", "native-session-event-1"}, {"record", record}}); break;
        case 4: envelope({{"contract", "next-device-diagnostic-1"}, {"kind", "native-session-sidecar-1"}, {"record", 5}}); break;
        case 5:
            // The sidecar is sealed while the variable names another key folder, and then the
            // usual folder is restored. The read thus meets an intact file whose key it does not
            // have.
            qputenv("KESTRILON_KEY_DIR", m_dir.filePath("other-keys").toUtf8());
            writeSessionSidecar(path, record);
            qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
            break;
        case 6: break;
        case 7: writeFile(path, "{\"contract\":\"x-1\"}"); break;
        }
        // Opening and reading both happen inside the lambda, because some of the rows can fail as
        // early as the opening, for instance when the file is missing.
        QCOMPARE(codeOf([&] {
                     LockedEvidenceFile file(path, AudioCloseFiles::sidecarBound);
                     readProtectedAudioCloseSidecar(file, {});
                 }),
                 code);
    }

    // Every check point of the read through a counting callback: cancelling at the n-th call stops there.
    void protectedReadCancellation()
    {
        const QString path = fresh();
        // 70,000 characters need two pieces of 64 KiB, so a full read makes 2 + 2 = 4 checks, by
        // the same count as in the large read.
        writeSessionSidecar(path, QJsonObject{{"contract", "x-1"}, {"padding", QString(70000, QLatin1Char('p'))}});
        LockedEvidenceFile file(path, AudioCloseFiles::sidecarBound);
        int total = 0;
        readProtectedAudioCloseSidecar(file, [&total] { ++total; return false; });
        QCOMPARE(total, 4);
        for (int stopAt = 1; stopAt <= total; ++stopAt) {
            int calls = 0;
            // The callback is true at one call only. If the read ignored that answer it would run
            // on to the end, and both the code and the number of calls would be wrong. The same
            // locked file serves every round, so a cancelled read must also leave it fit for the
            // next one.
            QCOMPARE(codeOf([&] { readProtectedAudioCloseSidecar(file, [&] { return ++calls == stopAt; }); }),
                     QStringLiteral("audio_close_cancelled"));
            QCOMPARE(calls, stopAt);
        }
        QCOMPARE(codeOf([&] { readProtectedAudioCloseSidecar(file, []() -> bool { throw 1; }); }),
                 QStringLiteral("audio_close_cancelled"));
    }

    // A file replaced under the lock fails with the locked reader's code.
    void replacedUnderTheLock()
    {
        const QString path = fresh();
        writeSessionSidecar(path, QJsonObject{{"contract", "x-1"}});
        LockedEvidenceFile file(path, AudioCloseFiles::sidecarBound);
        // The lock stays with the moved file while the path now leads to a new one. The
        // replacement is a valid sidecar, so only the identity of the file can give the change
        // away.
        QVERIFY(QFile::rename(path, path + ".moved"));
        writeSessionSidecar(path, QJsonObject{{"contract", "x-2"}});
        QVERIFY(codeOf([&] { readProtectedAudioCloseSidecar(file, {}); }).startsWith("evidence: evidence_"));
    }

    void nameTaken()
    {
        const QString path = fresh();
        QVERIFY(!audioCloseNameTaken(path));
        // The link points to a name that does not exist. QFileInfo::exists follows links and would
        // report the path as free, yet a new file could not be created there exclusively.
        QVERIFY(QFile::link(path + ".nowhere", path));
        QVERIFY(audioCloseNameTaken(path)); // a dangling link holds the name
    }
};

QTEST_GUILESS_MAIN(tst_AudioCloseFiles)
#include "tst_AudioCloseFiles.moc"

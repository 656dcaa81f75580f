/*
 * Runs a Qt test of the checks on a room audio session's JSON: whether the session is protected,
 * how whole numbers are read, which recording formats pass, and how a cancel callback is honoured.
 * Table rows start from a known good object built by a helper, apply one small change to it, and
 * pass it to the function under test. The outcome is turned into a string, where empty means
 * nothing was thrown, so acceptance and the exact refusal text are compared the same way. The
 * objects are rebuilt for each row, so no row depends on another.
 */
#include "evidence/RoomAudioSession.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <limits>
#include <stdexcept>
#include "tests/runner/TestMetaTypes.h"

namespace {

// Maps an action's outcome to text: empty when it returns normally, otherwise what the exception
// says. An exception with an empty message would therefore look like success.
QString messageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KestrilonNext::Error &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        // The prefix keeps an unexpected exception type from matching an expected message, even if
        // its text is identical.
        return QStringLiteral("other exception: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

// Builds a session that the protection check accepts for versions 4, 5 and 6. Version 4 carries
// neither clock key, 5 adds source_clock_required, and 6 adds the host-clock key as well.
QJsonObject session(int version)
{
    QJsonObject s{{"contract", QStringLiteral("native-prepared-session-%1").arg(version)},
                  {"session_id", 12},
                  {"room_audio_required", true},
                  {"recording_content_digest_required", true},
                  {"recording_finalization_required", true}};
    if (version >= 5)
        s.insert("source_clock_required", true);
    // Equality matters here: the host-clock key must stay absent from versions 4 and 5, because
    // its mere presence there is refused.
    if (version == 6)
        s.insert("room_audio_host_clock_required", true);
    return s;
}

// A format that passes validation unchanged, so a refusal in a row comes from that row's own
// change.
QJsonObject format()
{
    return QJsonObject{{"channels", 2}, {"sample_rate", 48000}, {"bits_per_sample", 16}, {"device_id", 0},
                       {"device_label", "Room microphone [0]"}};
}

// Malformed JSON gives an empty object here without any error, so a typo in a row would behave
// like the row with the key missing.
QJsonObject parsedRoomAudioSession(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

}

using ChangeRoomAudioSession = std::function<void(QJsonObject &)>;

// Qt Test pairs each test slot with the slot of the same name ending in _data and runs it once per
// row. Values streamed into a row must follow the order and types of the addColumn calls.
class tst_RoomAudioSession : public QObject
{
    Q_OBJECT

private slots:
    void protectedSession_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<ChangeRoomAudioSession>("change");
        QTest::addColumn<QString>("message");
        const QString notProtected = QStringLiteral("This session does not require protected room audio");
        const QString downgrade = QStringLiteral("Room audio host-clock requirement cannot be downgraded or retrofitted");
        QTest::newRow("4") << 4 << ChangeRoomAudioSession([](QJsonObject &) {}) << QString();
        QTest::newRow("5") << 5 << ChangeRoomAudioSession([](QJsonObject &) {}) << QString();
        QTest::newRow("6") << 6 << ChangeRoomAudioSession([](QJsonObject &) {}) << QString();
        // Version 4 tolerates a false source clock, while version 5 is refused when that key is
        // absent.
        QTest::newRow("4 with source clock not required") << 4
            << ChangeRoomAudioSession([](QJsonObject &s) { s["source_clock_required"] = false; }) << QString();
        // Even a false value is refused: below version 6 the key may not be present at all.
        QTest::newRow("4 with the host-clock key false") << 4
            << ChangeRoomAudioSession([](QJsonObject &s) { s["room_audio_host_clock_required"] = false; }) << downgrade;
        QTest::newRow("5 with the host-clock key true") << 5
            << ChangeRoomAudioSession([](QJsonObject &s) { s["room_audio_host_clock_required"] = true; }) << downgrade;
        QTest::newRow("6 without the host-clock key") << 6
            << ChangeRoomAudioSession([](QJsonObject &s) { s.remove("room_audio_host_clock_required"); }) << downgrade;
        QTest::newRow("5 without source clock") << 5
            << ChangeRoomAudioSession([](QJsonObject &s) { s.remove("source_clock_required"); }) << notProtected;
        // Flags must be JSON booleans. The text "true" here, and the number 1 in the finalization
        // row, do not count as true.
        QTest::newRow("6 source clock \"true\"") << 6
            << ChangeRoomAudioSession([](QJsonObject &s) { s["source_clock_required"] = "true"; }) << notProtected;
        // Starts from a complete version 5 object and changes only the contract, so the refusal
        // can come only from the version name.
        QTest::newRow("3") << 5 << ChangeRoomAudioSession([](QJsonObject &s) { s["contract"] = "native-prepared-session-3"; })
                           << notProtected;
        QTest::newRow("no contract") << 4 << ChangeRoomAudioSession([](QJsonObject &s) { s.remove("contract"); }) << notProtected;
        QTest::newRow("room audio not required") << 6
            << ChangeRoomAudioSession([](QJsonObject &s) { s["room_audio_required"] = false; }) << notProtected;
        QTest::newRow("no content digest") << 4
            << ChangeRoomAudioSession([](QJsonObject &s) { s.remove("recording_content_digest_required"); }) << notProtected;
        QTest::newRow("finalization 1 instead of true") << 4
            << ChangeRoomAudioSession([](QJsonObject &s) { s["recording_finalization_required"] = 1; }) << notProtected;
    }

    void protectedSession()
    {
        QFETCH(int, version);
        QFETCH(ChangeRoomAudioSession, change);
        QFETCH(QString, message);
        QJsonObject s = session(version);
        change(s);
        QCOMPARE(messageOf([&] { requireProtectedRoomAudioSession(s); }), message);
    }

    void session6()
    {
        QVERIFY(isNativePreparedSession6(session(6)));
        QVERIFY(!isNativePreparedSession6(session(5)));
        // The trailing space shows that the contract is matched exactly, without trimming.
        QVERIFY(!isNativePreparedSession6(QJsonObject{{"contract", "native-prepared-session-6 "}}));
    }

    void wholeNumber_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("expected"); // -1: refused
        QTest::newRow("zero") << parsedRoomAudioSession("{\"n\":0}") << qint64(10) << qint64(0);
        QTest::newRow("bound") << parsedRoomAudioSession("{\"n\":604800000}") << qint64(604800000) << qint64(604800000);
        QTest::newRow("above bound") << parsedRoomAudioSession("{\"n\":604800001}") << qint64(604800000) << qint64(-1);
        // Being whole is judged by value and not by spelling: 5.0 reads as 5, while 2.5 is
        // refused.
        QTest::newRow("written as 5.0") << parsedRoomAudioSession("{\"n\":5.0}") << qint64(10) << qint64(5);
        QTest::newRow("fraction") << parsedRoomAudioSession("{\"n\":2.5}") << qint64(10) << qint64(-1);
        QTest::newRow("negative") << parsedRoomAudioSession("{\"n\":-1}") << qint64(10) << qint64(-1);
        QTest::newRow("text") << parsedRoomAudioSession("{\"n\":\"3\"}") << qint64(10) << qint64(-1);
        QTest::newRow("missing") << parsedRoomAudioSession("{}") << qint64(10) << qint64(-1);
        QTest::newRow("null") << parsedRoomAudioSession("{\"n\":null}") << qint64(10) << qint64(-1);
        // Built directly because JSON text has no way to write infinity.
        QTest::newRow("infinite") << QJsonObject{{"n", std::numeric_limits<double>::infinity()}} << qint64(10) << qint64(-1);
        // 1073741824 + 46 = 1073741870, passed as both value and bound, so this also shows that
        // the bound is inclusive for larger numbers.
        QTest::newRow("1 GiB plus 46") << parsedRoomAudioSession("{\"n\":1073741870}") << qint64(1073741870) << qint64(1073741870);
    }

    void wholeNumber()
    {
        QFETCH(QJsonObject, object);
        QFETCH(qint64, bound);
        QFETCH(qint64, expected);
        // Starts at -1, which no accepted row expects, so a call that returned without delivering
        // a number would fail the comparison.
        qint64 value = -1;
        const QString message = messageOf([&] { value = requireJsonWholeNumber(object, "n", bound); });
        if (expected < 0) {
            QCOMPARE(message, QStringLiteral("Invalid room audio count or time"));
        } else {
            QCOMPARE(message, QString());
            QCOMPARE(value, expected);
        }
    }

    void roomFormat_data()
    {
        QTest::addColumn<ChangeRoomAudioSession>("change");
        QTest::addColumn<QString>("message");
        const QString unsupported = QStringLiteral("Unsupported prepared room audio format");
        const QString count = QStringLiteral("Invalid room audio count or time");
        const QString label = QStringLiteral("Room microphone label required");
        QTest::newRow("valid stereo 48000") << ChangeRoomAudioSession([](QJsonObject &) {}) << QString();
        QTest::newRow("mono 44100") << ChangeRoomAudioSession([](QJsonObject &f) { f["channels"] = 1; f["sample_rate"] = 44100; })
                                    << QString();
        // Written as a double because the value does not fit a 32-bit int. 4294967294 is the
        // highest id accepted; the next row, one higher, is refused.
        QTest::newRow("largest device id") << ChangeRoomAudioSession([](QJsonObject &f) { f["device_id"] = 4294967294.0; }) << QString();
        QTest::newRow("device id 4294967295") << ChangeRoomAudioSession([](QJsonObject &f) { f["device_id"] = 4294967295.0; }) << count;
        QTest::newRow("device id 1.5") << ChangeRoomAudioSession([](QJsonObject &f) { f["device_id"] = 1.5; }) << count;
        QTest::newRow("no channels") << ChangeRoomAudioSession([](QJsonObject &f) { f.remove("channels"); }) << count;
        // Two refusals are told apart: 3 exceeds the limit used while reading the number and gives
        // the count message, while 0 reads correctly and is then rejected as an unsupported
        // format. The sample rates 96000 and 32000 split the same way.
        QTest::newRow("three channels, above the read bound") << ChangeRoomAudioSession([](QJsonObject &f) { f["channels"] = 3; }) << count;
        QTest::newRow("zero channels") << ChangeRoomAudioSession([](QJsonObject &f) { f["channels"] = 0; }) << unsupported;
        QTest::newRow("32000 Hz") << ChangeRoomAudioSession([](QJsonObject &f) { f["sample_rate"] = 32000; }) << unsupported;
        QTest::newRow("96000 Hz") << ChangeRoomAudioSession([](QJsonObject &f) { f["sample_rate"] = 96000; }) << count;
        QTest::newRow("8 bits") << ChangeRoomAudioSession([](QJsonObject &f) { f["bits_per_sample"] = 8; }) << unsupported;
        QTest::newRow("blank label") << ChangeRoomAudioSession([](QJsonObject &f) { f["device_label"] = "   "; }) << label;
        QTest::newRow("label not text") << ChangeRoomAudioSession([](QJsonObject &f) { f["device_label"] = 7; }) << label;
        QTest::newRow("no label") << ChangeRoomAudioSession([](QJsonObject &f) { f.remove("device_label"); }) << label;
        // Two faults at once fix the order of checks: the format message must win over the label
        // message.
        QTest::newRow("format before label") << ChangeRoomAudioSession([](QJsonObject &f) {
            f["bits_per_sample"] = 8;
            f.remove("device_label");
        }) << unsupported;
    }

    void roomFormat()
    {
        QFETCH(ChangeRoomAudioSession, change);
        QFETCH(QString, message);
        QJsonObject f = format();
        change(f);
        QCOMPARE(messageOf([&] { validatePreparedRoomAudioFormat(f); }), message);
    }

    void verificationCancel()
    {
        const QString cancelled = QStringLiteral("Audio verification cancelled; retain pending evidence");
        // An empty callback means cancellation is not offered, so the check passes.
        QCOMPARE(messageOf([] { checkAudioVerificationCancel({}); }), QString());
        QCOMPARE(messageOf([] { checkAudioVerificationCancel([] { return false; }); }), QString());
        QCOMPARE(messageOf([] { checkAudioVerificationCancel([] { return true; }); }), cancelled);
        // A callback that throws counts as a cancel. If its exception escaped, the result would be
        // "other exception: x" and the comparison would fail. The explicit bool return type is
        // needed because a lambda that only throws would be deduced as void.
        QCOMPARE(messageOf([] { checkAudioVerificationCancel([]() -> bool { throw std::runtime_error("x"); }); }),
                 cancelled);
    }
};

// Runs on a core application without a GUI, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_RoomAudioSession)
#include "tst_RoomAudioSession.moc"

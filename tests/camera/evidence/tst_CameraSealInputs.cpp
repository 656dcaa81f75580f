// The camera host clock and the pure checks of the seal's inputs.
#include "CameraCloseFixture.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraSealInputs.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"

#include <QtTest>

#include <functional>
#include "tests/runner/TestMetaTypes.h"

using namespace CameraCloseFixture;

namespace {

using MutationCameraSealInputs = std::function<void(QJsonObject &)>;

// Turns the outcome of a call into text that can be compared: the what() string of a
// std::exception, or an empty QString when nothing was thrown. That is why the tables below write
// QString() for an accepted row. An object not derived from std::exception is not caught here and
// ends the test function.
QString codeOfCameraSealInputs(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}


// The tables work by single edits: a _data slot lists mutations, and the slot of the same name
// starts from a good fixture object, applies one of them and compares the resulting code. A row
// that fails therefore points at one rule.
class tst_CameraSealInputs : public QObject
{
    Q_OBJECT

private slots:
    // Two entry points, one result: the clock derived from the receipt must equal the one built
    // directly, pass the validity check for session 7 and carry the receipt's own source clock.
    void hostClockIsTheSameWhoeverBuildsIt()
    {
        const QJsonObject receipt = preparedSession(7);
        const QJsonObject clock = cameraHostClockFromReceipt(receipt);
        QCOMPARE(clock, buildCameraHostClock(receipt));
        QVERIFY(isValidCameraHostClock(clock, 7));
        // The digest covers the whole receipt and not just the clock part, so the expected value
        // is recomputed over the same object.
        QCOMPARE(clock.value("session_digest").toString(), jsonDigest(receipt));
        QCOMPARE(clock.value("source_clock"), receipt.value("source_clock"));
        // A member outside the source clock still moves the digest.
        QJsonObject other = receipt;
        // QJsonObject shares its data until it is written to, so this insert changes the copy
        // alone; receipt and the clock already built from it stay as they were.
        other.insert("session_time", 1700000001);
        QVERIFY(cameraHostClockFromReceipt(other).value("session_digest") != clock.value("session_digest"));
    }

    // The version column selects which prepared session the fixture builds, mutate then edits it,
    // and code is the expected refusal, empty for none.
    void receiptRefusals_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<MutationCameraSealInputs>("mutate");
        QTest::addColumn<QString>("code");
        const QString receipt = "camera_seal_invalid_prepared_receipt";
        // The two unedited rows are the control for the refusals. Without them a fixture that had
        // become invalid for some other reason would still give the same code, and most of the
        // rows below would pass for nothing.
        QTest::newRow("accepted 5") << 5 << MutationCameraSealInputs([](QJsonObject &) {}) << QString();
        QTest::newRow("accepted 6") << 6 << MutationCameraSealInputs([](QJsonObject &) {}) << QString();
        // The host clock member separates the two versions: version 5 is refused when it has the
        // member, even with the value false, while version 6 is refused when the member is absent.
        QTest::newRow("5 with host clock member") << 5 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("room_audio_host_clock_required", false); }) << receipt;
        QTest::newRow("6 audio not required") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("room_audio_required", false); }) << receipt;
        QTest::newRow("6 without host clock") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.remove("room_audio_host_clock_required"); }) << receipt;
        // Only the contract text is edited here; the rest stays a version 6 receipt, so the
        // contract name alone must cause the refusal.
        QTest::newRow("version 4") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("contract", "native-prepared-session-4"); }) << receipt;
        // The four session rows fix the rule for the id: a JSON number, not a string, without a
        // fraction and above zero.
        QTest::newRow("session 7.5") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("session_id", 7.5); }) << receipt;
        QTest::newRow("session \"7\"") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("session_id", "7"); }) << receipt;
        QTest::newRow("session 0") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("session_id", 0); }) << receipt;
        QTest::newRow("session -3") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("session_id", -3); }) << receipt;
        QTest::newRow("professional ready") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.insert("professional_ready", true); }) << receipt;
        QTest::newRow("no digest requirement") << 6 << MutationCameraSealInputs([](QJsonObject &r) { r.remove("recording_content_digest_required"); }) << receipt;
        // value() returns a copy of the nested object, so the edited clock has to be inserted back
        // or the receipt would not change. Faults inside the source clock have their own code,
        // apart from the receipt's.
        QTest::newRow("source clock extra key") << 6 << MutationCameraSealInputs([](QJsonObject &r) {
            QJsonObject c = r.value("source_clock").toObject();
            c.insert("extra", 1);
            r.insert("source_clock", c);
        }) << QString("camera_seal_invalid_clock_context");
        // "01000000" still reads as the number 1000000, so what is refused is the spelling: tick
        // text may not have a leading zero.
        QTest::newRow("origin leading zero") << 6 << MutationCameraSealInputs([](QJsonObject &r) {
            QJsonObject c = r.value("source_clock").toObject();
            c.insert("origin_ticks", "01000000");
            r.insert("source_clock", c);
        }) << QString("camera_seal_invalid_clock_context");
    }

    // The mutation runs after the fixture has built the receipt, so nothing derived while building
    // it is adjusted to the edit. The returned clock is dropped, since only acceptance or the code
    // matters here.
    void receiptRefusals()
    {
        QFETCH(int, version);
        QFETCH(MutationCameraSealInputs, mutate);
        QFETCH(QString, code);
        QJsonObject receipt = preparedSession(7, version);
        mutate(receipt);
        QCOMPARE(codeOfCameraSealInputs([&] { cameraHostClockFromReceipt(receipt); }), code);
    }

    // An unedited request has exactly five keys, and the first rows show that the set is closed:
    // one more key is refused even with an empty value, and so is one fewer.
    void closeRequests_data()
    {
        QTest::addColumn<MutationCameraSealInputs>("mutate");
        QTest::addColumn<QString>("code");
        const QString request = "camera_seal_invalid_close_request";
        QTest::newRow("accepted") << MutationCameraSealInputs([](QJsonObject &) {}) << QString();
        QTest::newRow("sixth key") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("note", ""); }) << request;
        QTest::newRow("missing key") << MutationCameraSealInputs([](QJsonObject &r) { r.remove("camera_clock_failed"); }) << request;
        // The member must be the JSON boolean false. Reading it with toBool() would not be enough,
        // because that returns false for the number 0 and for the string "false" too, and both are
        // refused here.
        QTest::newRow("clock failed") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("camera_clock_failed", true); }) << request;
        QTest::newRow("clock failed 0") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("camera_clock_failed", 0); }) << request;
        QTest::newRow("clock failed \"false\"") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("camera_clock_failed", "false"); }) << request;
        QTest::newRow("other session") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("session_id", 8); }) << request;
        QTest::newRow("other contract") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("contract", "native-camera-close-request-2"); }) << request;
        // The replacement digest has the usual 64 hex characters, so it is well formed; it is
        // refused because the request's context no longer equals the clock it is checked against.
        QTest::newRow("other context") << MutationCameraSealInputs([](QJsonObject &r) {
            QJsonObject c = r.value("camera_clock_context").toObject();
            c.insert("session_digest", QString(64, 'f'));
            r.insert("camera_clock_context", c);
        }) << request;
        // The origin itself is an allowed stop time and one tick less is not, so the lower bound
        // is inclusive.
        QTest::newRow("stop at origin") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("stop_request_ticks", QString::number(originTicks)); }) << QString();
        QTest::newRow("stop below origin") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("stop_request_ticks", QString::number(originTicks - 1)); })
                                           << QString("camera_seal_invalid_stop_ticks");
        // This is 2^63, one more than a signed 64-bit integer can hold. It would still fit an
        // unsigned one, and the code is the range code and not the encoding one, so the upper
        // limit is a rule of its own.
        QTest::newRow("stop above 2^63-1") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("stop_request_ticks", "9223372036854775808"); })
                                           << QString("camera_seal_invalid_stop_ticks");
        // Text that is not in canonical form fails while it is being decoded, before any range is
        // looked at, and so gives the decoder's message instead of a seal code.
        QTest::newRow("stop not canonical") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("stop_request_ticks", "01"); })
                                            << QString("Invalid source-clock integer encoding");
    }

    // The request is built from the same clock it is checked against, so they agree until the
    // mutation. The clock is never edited and serves as the reference.
    void closeRequests()
    {
        QFETCH(MutationCameraSealInputs, mutate);
        QFETCH(QString, code);
        const QJsonObject clock = cameraHostClockFromReceipt(preparedSession(7));
        QJsonObject request = closeRequest(clock);
        mutate(request);
        QCOMPARE(codeOfCameraSealInputs([&] { checkCameraCloseRequest(request, clock); }), code);
    }

    // The accepted rows follow one pattern: 26 chart bytes for each chart, and 72 source clock
    // bytes for each row plus 72 more. For 500000 rows that gives 13000000 and 36000000 + 72 =
    // 36000072. A row that changes the count has to change all four members together.
    void saveResults_data()
    {
        QTest::addColumn<MutationCameraSealInputs>("mutate");
        QTest::addColumn<QString>("code");
        const QString counts = "camera_seal_native_count_or_digest_mismatch";
        const QString claims = "camera_seal_native_finalization_mismatch";
        QTest::newRow("10 charts") << MutationCameraSealInputs([](QJsonObject &) {}) << QString();
        QTest::newRow("0 charts") << MutationCameraSealInputs([](QJsonObject &r) {
            r.insert("accepted_chart_records", 0);
            r.insert("chart_bytes", 0);
            r.insert("source_clock_rows", 0);
            r.insert("source_clock_bytes", 72);
        }) << QString();
        // 144 bytes would suit one clock row (72 + 72). With no rows only 72 is accepted, as in
        // the row before.
        QTest::newRow("0 charts 144 bytes") << MutationCameraSealInputs([](QJsonObject &r) {
            r.insert("accepted_chart_records", 0);
            r.insert("chart_bytes", 0);
            r.insert("source_clock_rows", 0);
            r.insert("source_clock_bytes", 144);
        }) << counts;
        // 10 x 72 = 720 leaves out the extra 72 bytes; ten rows need 792.
        QTest::newRow("10 charts 720 bytes") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("source_clock_bytes", 720); }) << counts;
        QTest::newRow("500000 charts") << MutationCameraSealInputs([](QJsonObject &r) {
            r.insert("accepted_chart_records", 500000);
            r.insert("chart_bytes", 13000000);
            r.insert("source_clock_rows", 500000);
            r.insert("source_clock_bytes", 36000072);
        }) << QString();
        // The byte counts are right for 500001 (500001 x 26 = 13000026), so nothing but the limit
        // of 500000 can cause this refusal.
        QTest::newRow("500001 charts") << MutationCameraSealInputs([](QJsonObject &r) {
            r.insert("accepted_chart_records", 500001);
            r.insert("chart_bytes", 13000026);
            r.insert("source_clock_rows", 500001);
            r.insert("source_clock_bytes", 36000144);
        }) << counts;
        // -1 is a whole number, so it gets through the integer reader and is refused as a count.
        // The fraction and the absent member in the next two rows already fail in the reader,
        // which has a different code.
        QTest::newRow("counter -1") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("pending_chart_records", -1); })
                                    << QString("camera_seal_native_count_invalid");
        QTest::newRow("counter 1.5") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("camera_bytes", 1.5); })
                                     << QString("camera_capture_invalid_integer");
        QTest::newRow("counter missing") << MutationCameraSealInputs([](QJsonObject &r) { r.remove("pending_source_clock"); })
                                         << QString("camera_capture_invalid_integer");
        QTest::newRow("pending camera") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("pending_camera_records", 1); }) << counts;
        QTest::newRow("upper-case digest") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("chart_sha256", QString(64, 'A')); }) << counts;
        // Claims about the save as a whole share one code: the finalized flag, the error text, the
        // contract name and the digest that ties the save to its receipt.
        QTest::newRow("not finalized") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("finalized", false); }) << claims;
        QTest::newRow("error text") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("error", "disk full"); }) << claims;
        QTest::newRow("version 2") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("contract", "native-prepared-save-result-2"); }) << claims;
        QTest::newRow("other receipt digest") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("session_digest", QString(64, '0')); }) << claims;
        // The gate obeys the same lower bound as the stop time but has its own code. An absent
        // gate fails earlier, as tick text that cannot be decoded.
        QTest::newRow("gate below origin") << MutationCameraSealInputs([](QJsonObject &r) { r.insert("source_gate_ticks", QString::number(originTicks - 1)); })
                                           << QString("camera_seal_native_gate_invalid");
        QTest::newRow("gate missing") << MutationCameraSealInputs([](QJsonObject &r) { r.remove("source_gate_ticks"); })
                                      << QString("Invalid source-clock integer encoding");
    }

    void saveResults()
    {
        QFETCH(MutationCameraSealInputs, mutate);
        QFETCH(QString, code);
        const QJsonObject receipt = preparedSession(7);
        const QJsonObject clock = cameraHostClockFromReceipt(receipt);
        QJsonObject save = saveResult(receipt);
        mutate(save);
        // On a refusal the assignment in the lambda is never reached and gate stays 0, which is
        // why the value is compared for accepted rows only. The fixture puts the gate 50 ticks
        // after the origin.
        std::uint64_t gate = 0;
        QCOMPARE(codeOfCameraSealInputs([&] { gate = checkPreparedSaveResult(save, receipt, clock); }), code);
        if (code.isEmpty())
            QCOMPARE(gate, originTicks + 50);
    }

    // The range is symmetric, from -(2^53-1) to 2^53-1. Within it a double holds each integer
    // exactly and no neighbour rounds onto it.
    void safeIntegers_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("2^53-1") << QJsonValue(9007199254740991.0) << false << true;
        QTest::newRow("-(2^53-1)") << QJsonValue(-9007199254740991.0) << false << true;
        // 2^53 can be stored exactly, but 2^53+1 rounds to the same double, so a reader could not
        // tell which was meant.
        QTest::newRow("2^53") << QJsonValue(9007199254740992.0) << false << false;
        QTest::newRow("0") << QJsonValue(0) << false << true;
        // The positive flag turns zero from an accepted value into a refused one.
        QTest::newRow("0 positive") << QJsonValue(0) << true << false;
        QTest::newRow("1.5") << QJsonValue(1.5) << false << false;
        QTest::newRow("string") << QJsonValue("1") << false << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << false;
        QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << false << false;
    }

    void safeIntegers()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, positive);
        QFETCH(bool, accepted);
        QJsonObject object;
        // An undefined value stands for an absent key, so it is not inserted at all.
        if (!value.isUndefined())
            object.insert("n", value);
        // For a refused value the reader throws before anything is compared. For an accepted one a
        // mismatch is recorded and leaves only the lambda, and the function then goes on to the
        // next line.
        const QString code = codeOfCameraSealInputs([&] { QCOMPARE(readJsonSafeInteger(object, "n", positive), qint64(value.toDouble())); });
        QCOMPARE(code, accepted ? QString() : QString("camera_capture_invalid_integer"));
    }

    // An accepted root is absolute and already in its simplest form; nothing is cleaned up on the
    // caller's behalf. The bare "/" is the one root that may end in a slash.
    void roots_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("/") << "/" << true;
        QTest::newRow("plain") << "/srv/sessions" << true;
        // Characters that Windows forbids in names, and a final dot and space, are ordinary here
        // and must be accepted.
        QTest::newRow("name characters") << "/srv/a\\b:c <d>|e?f*\"g. " << true;
        QTest::newRow("relative") << "srv/sessions" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing slash") << "/srv/sessions/" << false;
        QTest::newRow("double slash") << "/srv//sessions" << false;
        QTest::newRow("dot") << "/srv/./sessions" << false;
        QTest::newRow("dot dot") << "/srv/../sessions" << false;
        // The literal is split because a \x escape takes in all hex digits that follow: "\x01b"
        // would be the single character 0x1b.
        QTest::newRow("control") << QString("/srv/a\x01" "b") << false;
        QTest::newRow("drive letter") << "d:/" << false;
        // The length includes the slash: 1 + 32698 = 32699 is the longest root accepted, and one
        // character more is refused.
        QTest::newRow("32699") << "/" + QString(32698, 'a') << true;
        QTest::newRow("32700") << "/" + QString(32699, 'a') << false;
    }

    // Puts the same root through two checks that must agree on acceptance but differ in error type
    // and code. An accepted root comes back unchanged.
    void roots()
    {
        QFETCH(QString, root);
        QFETCH(bool, accepted);
        QString returned;
        QCOMPARE(codeOfCameraSealInputs([&] { returned = checkCameraSealRoot(root); }), accepted ? QString() : QString("camera_seal_invalid_root"));
        if (accepted)
            QCOMPARE(returned, root);
        bool lockedType = false;
        // Only the expected type is caught, so a refusal thrown as any other type would escape and
        // fail the test.
        try {
            checkClosedCameraRoot(root);
        } catch (const LockedEvidenceFile::Error &e) {
            lockedType = QString::fromUtf8(e.what()) == "closed_camera_invalid_root";
        }
        QCOMPARE(lockedType, !accepted);
        // The first call showed only the message text. This second call checks the exception's
        // type, which callers that catch by type depend on.
        if (!accepted) {
            bool nextType = false;
            try {
                checkCameraSealRoot(root);
            } catch (const KestrilonNext::Error &) {
                nextType = true;
            }
            QVERIFY(nextType);
        }
    }
};

// Creates a QCoreApplication, so the test runs without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_CameraSealInputs)
#include "tst_CameraSealInputs.moc"

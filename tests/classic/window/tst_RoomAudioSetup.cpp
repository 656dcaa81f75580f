/*
 * Data-driven Qt Test cases pin down the plain functions behind the room audio setup, the audio
 * review texts and the camera buttons. In most tests a `_data` slot fills a table, and the slot of
 * the same name fetches one row at a time, calls the function and compares the result with the
 * row. Functions that refuse input by throwing have the exception turned into its text, so success
 * and failure fit in one string column. The tests share no state, so they can run in any order or
 * singly. Expected strings are compared in full nearly everywhere, so a change of wording in the
 * tested code needs the same change here.
 */
#include "classic/window/AudioReviewText.h"
#include "classic/window/CameraControls.h"
#include "classic/window/RoomAudioSetup.h"
#include "evidence/KestrilonNextError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Runs the call and gives back the exception text, or a fixed marker when nothing was thrown. The
// marker is a visible string and not an empty one, so an exception with an empty message still
// differs from success. Only types derived from std::exception are caught; anything else escapes
// to the test runner.
QString failureOfRoomAudioSetup(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// Takes both values as QJsonValue, not as a number and a string, so that rows can build entries
// with an id of the wrong type, a fraction or NaN.
QJsonObject mic(const QJsonValue& id, const QJsonValue& label)
{
    return QJsonObject{{"id", id}, {"label", label}};
}

// Ids run from 0 to count - 1 and labels carry the same number, so every entry is valid and
// unique. A refusal of such a list can therefore only come from its length.
QJsonArray many(int count)
{
    QJsonArray a;
    for (int i = 0; i < count; ++i)
        a.append(mic(i, QStringLiteral("Mic %1").arg(i)));
    return a;
}

// Fixes one channel and 48000 samples per second, leaving the device id and label as the only
// parts a row varies.
QJsonObject setupFor(qint64 id, const QString& label)
{
    return preparedAudioSetup(id, label, 1, 48000);
}

}

// Qt Test finds the private slots through the meta-object and calls each as a test, except that a
// slot ending in `_data` runs first to supply rows for its partner. Column names and types must
// match the QFETCH lines of the partner, which are resolved at run time and not by the compiler.
class tst_RoomAudioSetup : public QObject {
    Q_OBJECT
private slots:
    void inventoryRules_data()
    {
        QTest::addColumn<QJsonArray>("inventory");
        QTest::addColumn<QString>("error");
        const QString ok = QStringLiteral("<no error>");
        const QString bad = QStringLiteral("invalid inventory");
        QTest::newRow("empty") << QJsonArray() << ok;
        // The largest accepted id is 4294967294, and the next row shows that one more is refused.
        // Both exceed the range of int, so they are written as doubles, which hold them exactly.
        QTest::newRow("largest id") << QJsonArray{mic(4294967294.0, "Room")} << ok;
        QTest::newRow("id 4294967295") << QJsonArray{mic(4294967295.0, "Room")} << bad;
        QTest::newRow("id -1") << QJsonArray{mic(-1, "Room")} << bad;
        QTest::newRow("id 1.5") << QJsonArray{mic(1.5, "Room")} << bad;
        QTest::newRow("id text") << QJsonArray{mic("1", "Room")} << bad;
        QTest::newRow("id NaN") << QJsonArray{mic(std::nan(""), "Room")} << bad;
        // A label made only of spaces counts as no label, although id 0 itself is valid.
        QTest::newRow("blank label") << QJsonArray{mic(0, "   ")} << bad;
        QTest::newRow("missing label") << QJsonArray{QJsonObject{{"id", 0}}} << bad;
        QTest::newRow("repeated id") << QJsonArray{mic(3, "A"), mic(3, "B")} << bad;
        QTest::newRow("not an object") << QJsonArray{QJsonValue(7)} << bad;
        // The limit is inclusive: 256 entries pass and 257 fail. The longer list has its own
        // message, which separates a size failure from a malformed entry.
        QTest::newRow("256 entries") << many(256) << ok;
        QTest::newRow("257 entries") << many(257) << QStringLiteral("device bound");
    }
    void inventoryRules()
    {
        QFETCH(QJsonArray, inventory);
        QFETCH(QString, error);
        QCOMPARE(failureOfRoomAudioSetup([&] { validateMicrophoneInventory(inventory); }), error);
    }

    void inventoryFromInputList()
    {
        QMap<QString, int> devices;
        // The number in brackets keeps the keys unique for two devices with the same name. The map
        // sorts its keys as text, giving 0, 10, 2, while the expected inventory is ordered by
        // numeric id, 0, 2, 10, with the suffix removed.
        devices.insert(QStringLiteral("USB mic [2]"), 2);
        devices.insert(QStringLiteral("Array [0]"), 0);
        devices.insert(QStringLiteral("Array [10]"), 10);
        const QJsonArray inventory = microphoneInventoryFrom(devices);
        QCOMPARE(inventory, (QJsonArray{mic(0, "Array"), mic(2, "USB mic"), mic(10, "Array")}));
        // The converted list must also satisfy the validator, which accepts the label "Array"
        // twice because only ids have to be unique. A throw here is not caught and fails the test.
        validateMicrophoneInventory(inventory);
    }

    void boundMicrophone_data()
    {
        QTest::addColumn<QJsonObject>("setup");
        QTest::addColumn<QJsonArray>("inventory");
        QTest::addColumn<QString>("error");
        const QString changed = QStringLiteral("Selected room microphone changed; refresh setup before recording");
        const QJsonArray present{mic(0, "Desk"), mic(4, "Room")};
        QTest::newRow("present") << setupFor(4, "Room") << present << QStringLiteral("<no error>");
        QTest::newRow("off record") << offAudioSetup() << present << QStringLiteral("Room audio setup is unavailable");
        // Starts from a record that would match and flips one field, so the refusal can only be
        // due to the capture flag.
        QJsonObject capturing = setupFor(4, "Room");
        capturing.insert("capture_enabled", true);
        QTest::newRow("capture enabled") << capturing << present << QStringLiteral("Room audio setup is unavailable");
        // Id 4 is still present, but a match needs the label as well, since an id alone could now
        // belong to another device.
        QTest::newRow("relabelled") << setupFor(4, "Room") << QJsonArray{mic(4, "Room 2")} << changed;
        QTest::newRow("missing") << setupFor(4, "Room") << QJsonArray{mic(0, "Desk")} << changed;
        QTest::newRow("empty inventory") << setupFor(4, "Room") << QJsonArray() << changed;
        // The wanted microphone, id 4 with label "Mic 4", is in this list, yet the size limit
        // still decides the outcome.
        QTest::newRow("257 entries") << setupFor(4, "Mic 4") << many(257)
                                     << QStringLiteral("Room microphone inventory exceeds the bound");
        QTest::newRow("not an object") << setupFor(4, "Room") << QJsonArray{QJsonValue("x")}
                                       << QStringLiteral("Invalid room microphone inventory");
        QTest::newRow("id out of range") << setupFor(4, "Room") << QJsonArray{mic(4294967295.0, "Room")}
                                         << QStringLiteral("Invalid room audio count or time");
        // Both entries match the setup exactly, so this shows that finding a match is not enough:
        // it has to be the only one.
        QTest::newRow("repeated id") << setupFor(4, "Room") << QJsonArray{mic(4, "Room"), mic(4, "Room")}
                                     << QStringLiteral("Ambiguous room microphone inventory");
        // The fault sits in entry 5 while entry 4 matches, so the whole list is checked and not
        // just the selected device.
        QTest::newRow("blank label") << setupFor(4, "Room") << QJsonArray{mic(4, "Room"), mic(5, " ")}
                                     << QStringLiteral("Ambiguous room microphone inventory");
    }
    void boundMicrophone()
    {
        QFETCH(QJsonObject, setup);
        QFETCH(QJsonArray, inventory);
        QFETCH(QString, error);
        QCOMPARE(failureOfRoomAudioSetup([&] { requireBoundRoomMicrophone(setup, inventory); }), error);
    }

    void setupRecords()
    {
        // Object comparison is exact, so an added key fails as surely as a missing one. The off
        // record carries no device or format fields at all.
        QCOMPARE(offAudioSetup(), (QJsonObject{{"contract", "native-audio-setup-1"}, {"mode", "off"},
                                               {"capture_enabled", false}}));
        // Uses the largest valid id to show that it survives the trip through qint64 and JSON
        // without being cut to 32 signed bits.
        QCOMPARE(setupFor(4294967294LL, "Room"),
                 (QJsonObject{{"contract", "native-audio-setup-1"}, {"mode", "prepared_metadata_only"},
                              {"device_id", 4294967294.0}, {"device_label", "Room"}, {"channels", 1},
                              {"sample_rate", 48000}, {"bits_per_sample", 16},
                              {"recording_authorization_declared", true}, {"capture_enabled", false}}));
    }

    void reviewTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        const QString refused = QStringLiteral("audio_review_text_contract");
        QTest::newRow("en 0") << "en" << 0 << "Room audio review";
        QTest::newRow("en 27") << "en" << 27
                               << "NEW WAV exported and independently byte-hash checked. Original evidence was not changed.";
        // Language codes are matched exactly: neither upper case nor the full language name falls
        // back to English.
        QTest::newRow("EN") << "EN" << 0 << refused;
        QTest::newRow("de") << "de" << 0 << refused;
        QTest::newRow("English") << "English" << 0 << refused;
        // Valid indexes are 0 to 27, so 28 is the first one refused, for a translation as well as
        // for English.
        QTest::newRow("en 28") << "en" << 28 << refused;
        QTest::newRow("he 28") << "he" << 28 << refused;
    }
    void reviewTexts()
    {
        QFETCH(QString, language);
        QFETCH(int, index);
        QFETCH(QString, text);
        QString got;
        try {
            // The column is int because that is the type the rows stream in, hence the cast. No
            // row may hold a negative index, as it would turn into a huge unsigned one.
            got = audioReviewText(language, unsigned(index));
        } catch (const std::runtime_error& e) {
            got = QString::fromUtf8(e.what());
        }
        QCOMPARE(got, text);
    }

    // Every language holds all 28 texts, each its own (no English left in a translation where
    // the English is a sentence).
    void everyLanguageComplete()
    {
        for (const QString& code : QStringList{"he", "ar", "ru", "fr", "es"}) {
            QSet<QString> seen;
            for (unsigned i = 0; i < 28; ++i) {
                const QString t = audioReviewText(code, i);
                QVERIFY2(!t.trimmed().isEmpty(), qPrintable(code));
                seen.insert(t);
                // The length limit exempts short texts, which may rightly be the same word in both
                // languages. It is measured on the translation, in UTF-16 units.
                if (t.size() > 20)
                    QVERIFY2(t != audioReviewText("en", i), qPrintable(code + QString::number(i)));
            }
            // The set drops duplicates, so a size of 28 proves that no two indexes share a text
            // within the language.
            QCOMPARE(seen.size(), 28);
        }
        // In these right-to-left languages the pattern must stay in one unbroken piece; a
        // direction mark placed inside it would make the search fail.
        QVERIFY(audioReviewText("he", 22).contains("(*.wav)"));
        QVERIFY(audioReviewText("ar", 22).contains("(*.wav)"));
    }

    void reviewTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "00:00:00.000";
        QTest::newRow("65250") << qint64(65250) << "00:01:05.250";
        // Hours neither wrap into days nor stop at two digits: 360000000 ms is exactly 100 hours.
        QTest::newRow("360000000") << qint64(360000000) << "100:00:00.000";
        // The largest 32-bit signed value: 596 hours take 2145600000 ms, leaving 1883647, which is
        // 31 minutes and 23.647 seconds.
        QTest::newRow("2147483647") << qint64(2147483647) << "596:31:23.647";
        QTest::newRow("999") << qint64(999) << "00:00:00.999";
    }
    void reviewTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatAudioReviewTime(ms), text);
    }

    // Camera mode x running x fresh x error.
    void cameraStates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("realSense");
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("iconText");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("none") << 0 << false << false << false << "" << "none" << "No Camera" << "#64748b" << false;
        // With no camera selected, a leftover error must not turn the button red.
        QTest::newRow("none, stale error") << 0 << false << false << false << "boom" << "none" << "No Camera"
                                           << "#64748b" << false;
        // The button text names what a click will do, not the present state, so a stopped camera
        // reads "Cam On" and a running one "Cam Off".
        QTest::newRow("computer off") << 2 << false << false << false << "" << "off" << "Cam On" << "#64748b" << true;
        QTest::newRow("computer error") << 2 << false << false << false << "Camera helper stopped" << "error"
                                        << "Cam On" << "#dc2626" << true;
        QTest::newRow("computer waiting") << 2 << true << false << false << "" << "waiting" << "Cam Off"
                                          << "#b7791f" << true;
        // An error shows only while the helper is stopped. Once it runs again, the old message is
        // ignored and the state is waiting until a fresh measurement arrives.
        QTest::newRow("computer waiting, old error") << 2 << true << false << false << "old" << "waiting"
                                                     << "Cam Off" << "#b7791f" << true;
        QTest::newRow("computer on") << 2 << true << false << true << "" << "on" << "Cam Off" << "#15803d" << true;
        // Mode 1 follows the realSense flag alone; the error text here, and the running flag two
        // rows below, have no effect.
        QTest::newRow("3D off") << 1 << false << false << false << "ignored" << "off" << "Cam On" << "#64748b" << true;
        QTest::newRow("3D on") << 1 << false << true << false << "" << "on" << "Cam Off" << "#15803d" << true;
        QTest::newRow("3D on ignores helper") << 1 << true << true << false << "" << "on" << "Cam Off" << "#15803d"
                                              << true;
    }
    void cameraStates()
    {
        QFETCH(int, mode);
        QFETCH(bool, running);
        QFETCH(bool, realSense);
        QFETCH(bool, fresh);
        QFETCH(QString, error);
        QFETCH(QString, state);
        QFETCH(QString, iconText);
        QFETCH(QString, colour);
        QFETCH(bool, enabled);
        CameraControlInputs in;
        in.mode = mode;
        in.supportRunning = running;
        in.realSenseOn = realSense;
        in.freshMeasurement = fresh;
        in.lastError = error;
        const CameraControlView v = cameraControlView(in);
        QCOMPARE(v.state, state);
        QCOMPARE(QString::fromLatin1(v.captureIconText), iconText);
        QCOMPARE(v.colour, colour);
        QCOMPARE(v.captureEnabled, enabled);
        // The button counts as pressed while waiting too, because capture has been asked for even
        // though no measurement has come in.
        QCOMPARE(v.captureChecked, state == "on" || state == "waiting" || (state == "none" && realSense));
        QCOMPARE(v.modeKey, mode == 0 ? "none" : mode == 1 ? "realsense_3d" : "computer_camera");
        // The view hands out the tooltip as a template with %1 still in place, so the error text
        // itself is not part of it.
        if (state == "error")
            QCOMPARE(QString::fromLatin1(v.captureToolTip), "Camera error: %1. Click to retry capture.");
        if (state == "none")
            QCOMPARE(QString::fromLatin1(v.captureToolTip),
                     "No enabled camera selected. Open SETTING before starting a session.");
    }

    void cameraLockedInSessionAndReview()
    {
        // Fields not set here keep their defaults, and the same object is reused below, so
        // reviewMode has to be cleared before the session case is tried.
        CameraControlInputs in;
        in.mode = 2;
        in.reviewMode = true;
        CameraControlView v = cameraControlView(in);
        QVERIFY(!v.captureVisible);
        QVERIFY(!v.captureEnabled);
        QVERIFY(!v.settingsEnabled);
        QCOMPARE(QString::fromLatin1(v.settingsToolTip),
                 "Camera settings are locked during a session or review. Stop first to change device or recording "
                 "parameters.");
        in.reviewMode = false;
        in.sessionActive = true;
        v = cameraControlView(in);
        // A running session locks only the settings; the capture button stays usable, whereas
        // review hides and disables it.
        QVERIFY(v.captureVisible);
        QVERIFY(v.captureEnabled);
        QVERIFY(!v.settingsEnabled);
    }

    void reviewVideo_data()
    {
        QTest::addColumn<bool>("review");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("player");
        QTest::addColumn<bool>("playerVisible");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("rows");
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("iconText");
        // Every other flag is true, so this row shows that nothing is offered outside review.
        QTest::newRow("live") << false << true << true << true << true << true << true << "unavailable" << "No Video";
        QTest::newRow("nothing") << true << false << false << false << false << false << false << "unavailable"
                                 << "No Video";
        QTest::newRow("rows only") << true << false << false << false << false << true << false << "data"
                                   << "Cam Data";
        // An open monitor changes the state from data to open, but the text stays "Cam Data"
        // because there are only measurements and no video.
        QTest::newRow("rows, monitor open") << true << false << false << false << false << true << true << "open"
                                            << "Cam Data";
        QTest::newRow("player closed") << true << true << true << false << false << false << false << "ready"
                                       << "Video On";
        QTest::newRow("player open") << true << true << true << true << false << false << false << "open"
                                     << "Video Off";
        // Verified video with the monitor open counts as open even though no player exists.
        QTest::newRow("verified video, monitor") << true << false << false << false << true << false << true
                                                 << "open" << "Video Off";
        QTest::newRow("allowed without player") << true << true << false << false << false << false << false
                                                << "unavailable" << "No Video";
    }
    void reviewVideo()
    {
        QFETCH(bool, review);
        QFETCH(bool, allowed);
        QFETCH(bool, player);
        QFETCH(bool, playerVisible);
        QFETCH(bool, verified);
        QFETCH(bool, rows);
        QFETCH(bool, monitor);
        QFETCH(QString, state);
        QFETCH(QString, iconText);
        const ReviewVideoView v =
            reviewVideoView({review, allowed, player, playerVisible, verified, rows, monitor});
        QCOMPARE(v.state, state);
        QCOMPARE(QString::fromLatin1(v.iconText), iconText);
        QCOMPARE(v.enabled, state != "unavailable");
        if (state == "data")
            QVERIFY(QString::fromLatin1(v.toolTip).startsWith("Recorded camera measurements are available"));
    }

    void deviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("qualifies");
        QTest::newRow("realsense") << "Intel(R) RealSense(TM) 3D Camera" << true;
        QTest::newRow("lower") << "realsense sr300" << true;
        // Two rules qualify a name: "realsense" in any letter case, or "Creative" and "Senz3D"
        // together. The next two rows show that either of the latter words alone is not enough.
        QTest::newRow("creative senz3d") << "Creative Senz3D VF0780" << true;
        QTest::newRow("creative only") << "Creative Live! Cam" << false;
        QTest::newRow("senz3d only") << "Senz3D clone" << false;
        QTest::newRow("webcam") << "Integrated Webcam" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, qualifies);
        QCOMPARE(isRealSenseDeviceName(name), qualifies);
    }

    void faceMeasures_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("published");
        // A value out of range becomes 0 and is not pulled to the nearest limit, so 250000 gives 0
        // and not 100000. NaN and infinity are treated the same, and both limits themselves pass
        // unchanged.
        QTest::newRow("250000") << 250000.0f << 0.0f;
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
        QTest::newRow("-100000") << -100000.0f << -100000.0f;
        QTest::newRow("100000") << 100000.0f << 100000.0f;
        QTest::newRow("-100001") << -100001.0f << 0.0f;
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 0.0f;
        QTest::newRow("12.5") << 12.5f << 12.5f;
    }
    void faceMeasures()
    {
        QFETCH(float, value);
        QFETCH(float, published);
        std::array<float, 20> values{};
        // Fills all 20 slots with the same value, so a slot skipped by the function shows up in
        // the loop below.
        values.fill(value);
        clampFaceMeasures(values);
        for (float v : values)
            QCOMPARE(v, published);
    }
};

// Starts the tests with a QCoreApplication and no GUI, so they run without a display; a test that
// needs a widget would require another main macro. The moc file has to be included here because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RoomAudioSetup)
#include "tst_RoomAudioSetup.moc"

// A camera record line read in the recorder's compact form gives what QJsonDocument gives, and a
// large record (whose lines take that road) loads as the same record read through QJsonDocument.
#include "camera/CameraGraphChannels.h"
#include "camera/CameraRecordLine.h"
#include "camera/CameraRecordReader.h"
#include "camera/CameraSessionRecord.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

// The bytes are exact on purpose: keys in alphabetical order, no spaces, and one final line feed.
// The cases below search this text literally and cut its last byte with left(size - 1), so a
// changed spelling or a second line ending here alters many of them at once.
const QByteArray recorderFrame =
    "{\"camera_ok\":true,\"contract\":\"kestrilon-camera-1.0.0\",\"face_count\":1,"
    "\"harrowfield_graph_metrics\":{\"roll\":32175.2,\"yaw\":30000},\"kind\":\"frame\",\"measurement_valid\":true,"
    "\"metrics\":{\"roll\":-3.25},\"provider\":\"computer_camera\",\"recorded_sample_index\":12,"
    "\"relative_time_ms\":20.5,\"sequence\":3,\"source_timestamp_ms\":1700000000000}\n";

// The recorder's frame with one piece of text replaced.
QByteArray frameWith(const char* from, const QByteArray& to)
{
    QByteArray line = recorderFrame;
    // The first match is the one replaced, so the search text has to be specific. The opening
    // quote in "metrics":{ is what keeps it from matching the end of
    // "harrowfield_graph_metrics":{, which comes earlier in the line.
    const int at = line.indexOf(from);
    // A search text that does not occur ends the whole run. Going on would leave a case whose name
    // promises an edit that its line does not contain.
    if (at < 0)
        qFatal("no \"%s\" in the recorder's frame", from);
    // strlen stops at the first NUL, so the searched text cannot hold one. The replacement carries
    // its own length and can, which the "NUL byte" case uses. The replacement detaches the copy,
    // so the shared constant keeps its text.
    return line.replace(at, int(std::strlen(from)), to);
}

// The reference reading. Text that does not parse, or that parses to an array, becomes an empty
// object, so such a line is expected to read as {} would.
CameraRecordLine throughQJsonDocument(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    return CameraRecordLine::fromRow(document.isObject() ? document.object() : QJsonObject());
}

// The session_id of 4 has to equal the session loadAs asks for. With another id the record is
// turned away as NotThisRecord before its frames matter.
QJsonObject sessionRowCameraRecordLine()
{
    return {{"contract", "kestrilon-camera-1.0.0"}, {"kind", "session"}, {"provider", "computer_camera"},
            {"session_id", 4}};
}

// Builds a frame whose content follows from the generator's state. Adding, removing or moving a
// draw shifts the values of the rows generated after it, so a seed then stands for a different
// record.
QJsonObject generatedFrame(QRandomGenerator& random, int sequence, double sampleIndex)
{
    QJsonObject graph;
    const QStringList& keys = cameraGraphChannelKeys();
    // Between zero and three draws. A key drawn twice replaces its earlier value in the
    // QJsonObject, so a frame may hold fewer channels than draws and the written line has no
    // repeated channel.
    for (int n = random.bounded(4); n > 0; --n)
        graph.insert(keys.at(random.bounded(cameraGraphChannelCount)), random.bounded(65535.0));
    // About one frame in ten also carries a graph key that is no channel, which both readings have
    // to pass over alike.
    if (random.bounded(10) == 0)
        graph.insert("not_a_channel", 5);
    // The payload is there for the parser to cross: text of 0 to 199 characters, a null, a
    // fraction and a tab that is written as an escape. Two faces come up in about one frame of
    // eight, an invalid measurement in about one of six.
    QJsonObject row{{"kind", "frame"},
                    {"contract", "kestrilon-camera-1.0.0"},
                    {"provider", "computer_camera"},
                    {"sequence", sequence},
                    {"source_timestamp_ms", 1797209352526.0 + sequence * 33.3},
                    {"face_count", random.bounded(8) == 0 ? 2 : 1},
                    {"measurement_valid", random.bounded(6) != 0},
                    {"camera_ok", true},
                    {"metrics", QJsonObject{{"roll", -random.bounded(90.0)}}},
                    {"harrowfield_graph_metrics", graph},
                    {"harrowfield_payload", QJsonObject{{"note", QString(random.bounded(200), QLatin1Char('p'))},
                                                        {"list", QJsonArray{1, 2.5, QJsonValue(), "x\ty"}}}},
                    {"relative_time_ms", 33.3 * sequence},
                    {"recorded_sample_index", sampleIndex}};
    // Values 0 to 5 each spoil or extend one field and 6 to 11 leave the row alone, so about half
    // the frames stay as built above.
    switch (random.bounded(12)) {
    case 0:
        row.remove("metrics");
        break;
    case 1:
        // A whole number plus 0.5 is never whole, so this row has a fractional sequence for every
        // i.
        row.insert("sequence", sequence + 0.5);
        break;
    case 2:
        row.insert("relative_time_ms", -1);
        break;
    case 3:
        row.remove("recorded_sample_index");
        break;
    case 4:
        row.insert("instance", "helper-1");
        break;
    case 5:
        row.insert("camera_ok", "yes");
        break;
    default:
        break;
    }
    return row;
}

// What one load gave: its result, and the graph writes in the order in which the reader made them.
struct Load
{
    CameraRecordLoad load;
    // The values are kept as raw bytes rather than floats, because a channel without a value is
    // NaN and NaN does not compare equal to itself.
    QList<QPair<qint64, QByteArray>> writes;
};

// The size is the caller's claim and need not be the number of bytes. Passing a size above
// largeRecordBytes sends a short record down the road for large ones, which lets both roads be
// compared over identical bytes.
Load loadAs(QByteArray bytes, qint64 size)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Load result;
    // The callback copies the channel values before it returns, so nothing here relies on the
    // pointer afterwards. The factor 4 is the size of a float in bytes.
    result.load = CameraRecordReader::load(buffer, size, 4, [&result](const float* values, qint64 index) {
        result.writes.append(
            qMakePair(index, QByteArray(reinterpret_cast<const char*>(values), cameraGraphChannelCount * 4)));
    });
    return result;
}

// Compares doubles by their bits. With == a -0.0 would pass for 0.0, and a NaN would differ from
// an identical NaN.
QByteArray bitsOf(const QVector<double>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.constData()), int(values.size() * sizeof(double)));
}

}

class tst_CameraRecordLine : public QObject
{
    Q_OBJECT
private slots:
    void theRecorderFrameReadsAsItIs()
    {
        CameraRecordLine line;
        // The length passed in includes the final line feed, so the reader has to accept it as the
        // end of the line.
        QVERIFY(CameraRecordLine::readCompact(recorderFrame.constData(), recorderFrame.size(), line));
        QCOMPARE(line.kind, CameraRecordLine::Kind::Frame);
        QVERIFY(line.envelope);
        QVERIFY(line.validMeasurement);
        QCOMPARE(line.relativeTime, 20.5);
        QCOMPARE(line.sampleIndex, 12.0);
        const int roll = cameraGraphChannelKeys().indexOf("roll");
        const int yaw = cameraGraphChannelKeys().indexOf("yaw");
        // All channels are checked, not just the two in the frame. A channel the line does not
        // name has to be NaN, so that a gap stays distinct from a measured zero.
        for (int c = 0; c < cameraGraphChannelCount; ++c) {
            if (c == roll)
                QCOMPARE(line.graph[c], 32175.2f);
            else if (c == yaw)
                QCOMPARE(line.graph[c], 30000.0f);
            else
                QVERIFY(std::isnan(line.graph[c]));
        }
    }

    // The compact column says whether readCompact takes the line itself. False does not mean that
    // the line is bad: several such lines are valid JSON that is left to QJsonDocument.
    void aLineReadsAsQJsonDocumentReadsIt_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("compact"); // taken without QJsonDocument

        QTest::newRow("recorder frame") << recorderFrame << true;
        // Parses the frame and writes it again through serialise, so this case fails if the form
        // that is written and the form that readCompact accepts drift apart.
        QTest::newRow("recorder frame, Qt's own writing")
            << CameraSessionRecord::serialise(QJsonDocument::fromJson(recorderFrame).object()) << true;
        QTest::newRow("no final line feed") << recorderFrame.left(recorderFrame.size() - 1) << true;
        QTest::newRow("camera stop") << QByteArray("{\"active\":false,\"kind\":\"camera_state\",\"recorded_sample_index\":13}")
                                     << true;
        QTest::newRow("camera start") << QByteArray("{\"active\":true,\"kind\":\"camera_state\",\"recorded_sample_index\":13}")
                                      << true;
        // The number 1 is not a JSON boolean. The line is still taken, and what it means for the
        // camera state has to agree with the reference.
        QTest::newRow("camera stop, active is 1")
            << QByteArray("{\"active\":1,\"kind\":\"camera_state\",\"recorded_sample_index\":13}") << true;
        QTest::newRow("session row") << CameraSessionRecord::serialise(sessionRowCameraRecordLine()) << true;
        QTest::newRow("empty object") << QByteArray("{}\n") << true;
        QTest::newRow("kind not a string") << frameWith("\"kind\":\"frame\"", "\"kind\":[\"frame\"]") << true;

        // Strings.
        QTest::newRow("short escapes") << frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"a\\\"b\\\\c\\/d\\n\\t\\b\\f\\r\",")
                                       << true;
        // The escape has to be applied, not skipped: fr\/ame reads as fr/ame, which is not the
        // kind "frame".
        QTest::newRow("escaped slash in the kind") << frameWith("\"kind\":\"frame\"", "\"kind\":\"fr\\/ame\"") << true;
        // Once unescaped the second key is ki/nd, a different key from kind. The line therefore
        // has no repeated kind and is taken, unlike "repeated kind" further down.
        QTest::newRow("escaped key") << frameWith("\"kind\":\"frame\"", "\"kind\":\"frame\",\"ki\\/nd\":\"session\"")
                                     << true;
        QTest::newRow("unicode escape spelling the kind") << frameWith("\"kind\":\"frame\"", "\"kind\":\"fr\\u0061me\"")
                                                          << false;
        QTest::newRow("unicode escape spelling the contract")
            << frameWith("kestrilon-camera-1.0.0", "kestrilon\\u002dcamera-1.0.0") << false;
        QTest::newRow("escaped NUL") << frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"a\\u0000b\",") << false;
        QTest::newRow("unknown escape") << frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"a\\qb\",") << false;
        // The bytes C3 A9 are one valid UTF-8 letter, and the next case leaves out the A9 so that
        // a quote follows the C3. Both are declined, which leaves the judging of UTF-8 to
        // QJsonDocument.
        QTest::newRow("non-ASCII text") << frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"caf\xc3\xa9\",") << false;
        QTest::newRow("broken UTF-8") << frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"caf\xc3\",") << false;
        QTest::newRow("raw tab in a string") << frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"a\tb\",") << false;
        QTest::newRow("unterminated string") << QByteArray("{\"kind\":\"frame") << false;

        // Numbers.
        QTest::newRow("exponent") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":2.05e1") << true;
        // This and the cases around it spell 20.5 in three ways: 2.05e1, 2.05E+1 and 205e-1. All
        // have to give the same double.
        QTest::newRow("capital exponent, plus") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":2.05E+1")
                                                << true;
        QTest::newRow("negative exponent") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":205e-1")
                                           << true;
        QTest::newRow("integral exponent") << frameWith("\"sequence\":3", "\"sequence\":1e12") << true;
        // 1e300 is a finite double, yet it is declined while 1e12 above is taken. The next two
        // cases lie outside the range of a double altogether, one too large and one too small.
        QTest::newRow("huge exponent") << frameWith("\"recorded_sample_index\":12", "\"recorded_sample_index\":1e300")
                                       << false;
        QTest::newRow("overflowing exponent")
            << frameWith("\"recorded_sample_index\":12", "\"recorded_sample_index\":1e400") << false;
        QTest::newRow("underflowing exponent")
            << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":1e-400") << false;
        // The sign of a zero has to survive in both spellings, because the large record test
        // compares the relative times bit by bit.
        QTest::newRow("minus zero") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":-0") << true;
        QTest::newRow("minus zero point zero") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":-0.0")
                                               << true;
        QTest::newRow("negative sample index") << frameWith("\"recorded_sample_index\":12", "\"recorded_sample_index\":-5")
                                               << true;
        QTest::newRow("fractional sample index")
            << frameWith("\"recorded_sample_index\":12", "\"recorded_sample_index\":125.9") << true;
        // The digit limit lies between this case and the next. Any 18-digit integer fits in 64
        // bits; with 19 digits some do not, and the line is declined even though this particular
        // number would fit.
        QTest::newRow("18 digits") << frameWith("\"recorded_sample_index\":12",
                                                "\"recorded_sample_index\":123456789012345678") << true;
        QTest::newRow("19 digits") << frameWith("\"recorded_sample_index\":12",
                                                "\"recorded_sample_index\":1234567890123456789") << false;
        // No double holds 9007199254740993: its neighbours are ...992 and ...994. The line is
        // taken, so its rounding has to agree with the reference.
        QTest::newRow("2^53 + 1") << frameWith("\"source_timestamp_ms\":1700000000000",
                                               "\"source_timestamp_ms\":9007199254740993") << true;
        // All 17 significant digits count here. Dropping the last one would give the double for
        // 0.3, which is a different value.
        QTest::newRow("shortest double") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":0.30000000000000004")
                                         << true;
        // This is the full decimal expansion of the double nearest to 0.1. It has far more digits
        // than the 17 that identify a double, and it is declined rather than rounded by hand.
        QTest::newRow("long fraction") << frameWith("\"relative_time_ms\":20.5",
                                                    "\"relative_time_ms\":0.1000000000000000055511151231257827021181583404541015625")
                                       << false;
        QTest::newRow("very long number") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":" + QByteArray(600, '7'))
                                          << false;
        QTest::newRow("point without digits") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":20.") << false;
        QTest::newRow("leading point") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":.5") << false;
        QTest::newRow("leading zero") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":020") << false;
        QTest::newRow("leading plus") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":+20") << false;
        QTest::newRow("exponent without digits") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":2e") << false;
        QTest::newRow("NaN text") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":NaN") << false;
        QTest::newRow("Infinity text") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":Infinity") << false;
        // In quotes NaN is an ordinary string, so the line is well formed and is taken. The bare
        // word two cases above is not JSON.
        QTest::newRow("NaN as a string") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":\"NaN\"") << true;
        QTest::newRow("a lone minus") << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":-") << false;

        // Keys missing, extra or repeated.
        QTest::newRow("no metrics") << frameWith("\"metrics\":{\"roll\":-3.25},", "") << true;
        QTest::newRow("no relative time") << frameWith("\"relative_time_ms\":20.5,", "") << true;
        QTest::newRow("no sample index") << frameWith("\"recorded_sample_index\":12,", "") << true;
        QTest::newRow("no kind") << frameWith("\"kind\":\"frame\",", "") << true;
        QTest::newRow("no graph metrics") << frameWith("\"harrowfield_graph_metrics\":{\"roll\":32175.2,\"yaw\":30000},", "")
                                          << true;
        QTest::newRow("instance kept in the row") << frameWith("\"kind\"", "\"instance\":\"helper-1\",\"kind\"") << true;
        // The values under unknown keys are crossed without being kept. Empty arrays, empty
        // objects and mixed nesting check that the crossing ends at the right bracket and that the
        // kind after it is still found.
        QTest::newRow("extra nested keys")
            << frameWith("\"kind\"", "\"recording\":{\"frame_index\":0,\"a\":[[],{},[1,[2,{\"b\":null}]]]},\"kind\"") << true;
        // With a repeated key QJsonDocument keeps the last value. The compact reading declines a
        // repeat of a key it uses, so the rule is applied in one place.
        QTest::newRow("repeated kind") << frameWith("\"kind\":\"frame\"", "\"kind\":\"frame\",\"kind\":\"session\"") << false;
        QTest::newRow("repeated relative time")
            << frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":20.5,\"relative_time_ms\":-1") << false;
        // A repeat is harmless when the key plays no part in the result, so this line is taken.
        // The same split holds inside the graph metrics: a repeated channel is declined, a
        // repeated x is not.
        QTest::newRow("repeated unknown key") << frameWith("\"kind\"", "\"x\":1,\"x\":2,\"kind\"") << true;
        QTest::newRow("repeated channel") << frameWith("\"yaw\":30000", "\"yaw\":30000,\"yaw\":7") << false;
        QTest::newRow("repeated other graph key") << frameWith("\"yaw\":30000", "\"yaw\":30000,\"x\":1,\"x\":2") << true;
        QTest::newRow("channel not a number") << frameWith("\"yaw\":30000", "\"yaw\":\"high\"") << true;
        QTest::newRow("channel null") << frameWith("\"yaw\":30000", "\"yaw\":null") << true;
        QTest::newRow("channel an object") << frameWith("\"yaw\":30000", "\"yaw\":{\"v\":1}") << true;
        QTest::newRow("channel a boolean") << frameWith("\"yaw\":30000", "\"yaw\":true") << true;
        QTest::newRow("graph metrics an array")
            << frameWith("{\"roll\":32175.2,\"yaw\":30000}", "[32175.2,30000]") << true;
        QTest::newRow("graph metrics empty") << frameWith("{\"roll\":32175.2,\"yaw\":30000}", "{}") << true;

        // The envelope and the measurement.
        QTest::newRow("two faces") << frameWith("\"face_count\":1", "\"face_count\":2") << true;
        QTest::newRow("one and a half faces") << frameWith("\"face_count\":1", "\"face_count\":1.5") << true;
        QTest::newRow("three faces") << frameWith("\"face_count\":1", "\"face_count\":3") << true;
        QTest::newRow("measurement not valid") << frameWith("\"measurement_valid\":true", "\"measurement_valid\":false")
                                               << true;
        QTest::newRow("camera not ok") << frameWith("\"camera_ok\":true", "\"camera_ok\":false") << true;
        QTest::newRow("camera_ok a string") << frameWith("\"camera_ok\":true", "\"camera_ok\":\"true\"") << true;
        QTest::newRow("fractional sequence") << frameWith("\"sequence\":3", "\"sequence\":3.5") << true;
        QTest::newRow("negative sequence") << frameWith("\"sequence\":3", "\"sequence\":-3") << true;
        QTest::newRow("zero timestamp") << frameWith("\"source_timestamp_ms\":1700000000000", "\"source_timestamp_ms\":0")
                                        << true;
        QTest::newRow("metrics an array") << frameWith("\"metrics\":{\"roll\":-3.25}", "\"metrics\":[]") << true;
        QTest::newRow("another provider") << frameWith("computer_camera", "realsense_3d") << true;
        QTest::newRow("another contract") << frameWith("kestrilon-camera-1.0.0", "kestrilon-camera-1.0.1") << true;

        // Layout.
        QTest::newRow("CRLF") << recorderFrame.left(recorderFrame.size() - 1) + "\r\n" << false;
        // Valid JSON, but not in the recorder's spacing. The form is matched strictly, and a
        // single space is enough to hand the line over.
        QTest::newRow("space after a colon") << frameWith("\"kind\":\"frame\"", "\"kind\": \"frame\"") << false;
        QTest::newRow("leading space") << " " + recorderFrame << false;
        QTest::newRow("trailing text") << recorderFrame.left(recorderFrame.size() - 1) + "x\n" << false;
        QTest::newRow("two objects") << recorderFrame.left(recorderFrame.size() - 1) + "{}\n" << false;
        // The first 100 bytes end inside the graph metrics, just after the opening quote and the r
        // of "roll", so the text stops in the middle of a key.
        QTest::newRow("truncated") << recorderFrame.left(100) << false;
        QTest::newRow("trailing comma") << frameWith("\"kind\":\"frame\"", "\"kind\":\"frame\",}") << false;
        QTest::newRow("an array") << QByteArray("[1,2]\n") << false;
        QTest::newRow("a bare line feed") << QByteArray("\n") << false;
        QTest::newRow("misspelt literal") << frameWith("\"camera_ok\":true", "\"camera_ok\":tru") << false;
        QTest::newRow("capitalised literal") << frameWith("\"camera_ok\":true", "\"camera_ok\":True") << false;
        // The explicit length of 7 is needed: one NUL and the six characters of "kind" with its
        // quotes. Without it the array would end at the NUL and be empty.
        QTest::newRow("NUL byte") << frameWith("\"kind\"", QByteArray("\0\"kind\"", 7)) << false;
        // The depth the compact reading follows ends somewhere between 20 and 40 arrays. These
        // brackets sit inside the frame's own object, which adds one level.
        QByteArray deep(20, '[');
        deep += QByteArray(20, ']');
        QTest::newRow("nested 20 deep") << frameWith("\"kind\"", "\"x\":" + deep + ",\"kind\"") << true;
        deep = QByteArray(40, '[') + QByteArray(40, ']');
        QTest::newRow("nested 40 deep") << frameWith("\"kind\"", "\"x\":" + deep + ",\"kind\"") << false;
        // Far past the limit, so the reading has to give up on the way down instead of following
        // the input to its full depth.
        deep = QByteArray(3000, '[') + QByteArray(3000, ']');
        QTest::newRow("nested 3000 deep") << frameWith("\"kind\"", "\"x\":" + deep + ",\"kind\"") << false;
    }

    void aLineReadsAsQJsonDocumentReadsIt()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, compact);
        CameraRecordLine read;
        QCOMPARE(CameraRecordLine::readCompact(line.constData(), line.size(), read), compact);
        // What was read counts only when readCompact accepted the line. After a refusal the
        // contents of read are not looked at.
        if (compact)
            QVERIFY(read == throughQJsonDocument(line));
    }

    void aLargeRecordLoadsAsTheSameRecordThroughQJsonDocument_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::newRow("1") << 1u;
        QTest::newRow("2") << 2u;
        QTest::newRow("3") << 3u;
    }

    void aLargeRecordLoadsAsTheSameRecordThroughQJsonDocument()
    {
        // Generated frames and camera states, with now and then a line from the edges above: read
        // as a small record every line goes through QJsonDocument; as a large one most do not.
        QFETCH(quint32, seed);
        // The seed alone decides the record, so a failing row can be run again with the same
        // bytes.
        QRandomGenerator random(seed);
        QByteArray bytes = CameraSessionRecord::serialise(sessionRowCameraRecordLine());
        // Each entry ends in a line feed, so adding one adds exactly one line and the lines after
        // it stay whole.
        const QList<QByteArray> edges{
            frameWith("\"kind\":\"frame\"", "\"kind\":\"fr\\u0061me\""),
            frameWith("\"kind\":\"frame\"", "\"kind\":\"frame\",\"kind\":\"session\""),
            frameWith("\"yaw\":30000", "\"yaw\":30000,\"yaw\":7"),
            frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":NaN"),
            frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":-0.0"),
            recorderFrame.left(recorderFrame.size() - 1) + "\r\n",
            frameWith("\"metrics\":{", "\"metrics\":{\"note\":\"caf\xc3\xa9\","),
            frameWith("\"recorded_sample_index\":12", "\"recorded_sample_index\":1e300"),
            frameWith("\"recorded_sample_index\":12", "\"recorded_sample_index\":1234567890123456789"),
            QByteArray("{\"active\":false,\"kind\":\"camera_state\",\"recorded_sample_index\":1e400}\n"),
            QByteArray("not json\n"),
        };
        double sample = 0;
        for (int i = 0; i < 3000; ++i) {
            // About three steps in four are 2 samples and the others are up to 300, so the record
            // has both dense stretches and wide gaps. The average step is near 39, which puts the
            // last of 3000 lines around sample 117,000.
            sample += random.bounded(4) == 0 ? random.bounded(300.0) : 2.0;
            // Of the 40 values, 0 gives a camera state and 1 an edge line; the other 38 give a
            // frame. That is about 75 edge lines in 3000.
            const int pick = random.bounded(40);
            if (pick == 0)
                bytes += CameraSessionRecord::serialise(QJsonObject{{"kind", "camera_state"},
                                                                    {"active", random.bounded(2) == 0},
                                                                    {"recorded_sample_index", sample}});
            else if (pick == 1)
                bytes += edges.at(random.bounded(edges.size()));
            else
                bytes += CameraSessionRecord::serialise(generatedFrame(random, i, random.bounded(30) == 0 ? -sample : sample));
        }
        const Load small = loadAs(bytes, bytes.size());
        const Load large = loadAs(bytes, CameraRecordReader::largeRecordBytes + 1);
        // These two checks guard the comparison itself. If both loads took the same road,
        // everything below would match without proving anything.
        QVERIFY(!small.load.largeRecord);
        QVERIFY(large.load.largeRecord);
        // The outcome is pinned before the two are compared, because two loads that failed in the
        // same way would be equal as well.
        QCOMPARE(int(large.load.outcome), int(CameraRecordLoad::Outcome::Loaded));
        QCOMPARE(large.load.outcome, small.load.outcome);
        // Spoiled frames may drop out, so the exact count is left open. The floor makes sure that
        // the comparison covers more than half of the generated lines.
        QVERIFY(small.load.rowCount > 1500);
        QCOMPARE(large.load.rowCount, small.load.rowCount);
        QCOMPARE(large.load.rowOffsets, small.load.rowOffsets);
        QCOMPARE(bitsOf(large.load.relativeTimes), bitsOf(small.load.relativeTimes));
        QCOMPARE(large.load.sampleIndexTable, small.load.sampleIndexTable);
        // The sizes have to match before the loop, which uses the indexes of one list in the
        // other. A failed QCOMPARE leaves the function, so the loop is not reached with lists of
        // different length.
        QCOMPARE(large.writes.size(), small.writes.size());
        for (int i = 0; i < small.writes.size(); ++i) {
            QCOMPARE(large.writes.at(i).first, small.writes.at(i).first);
            QCOMPARE(large.writes.at(i).second.toHex(), small.writes.at(i).second.toHex());
        }
        // And line by line, wherever the compact form is taken.
        int compact = 0;
        int lines = 0;
        // split removes the line feeds and leaves an empty last piece, so there are 3002 pieces:
        // the session row, 3000 lines and the empty one. A CRLF line keeps its carriage return.
        for (const QByteArray& line : bytes.split('\n')) {
            ++lines;
            CameraRecordLine read;
            if (CameraRecordLine::readCompact(line.constData(), line.size(), read)) {
                ++compact;
                QVERIFY2(read == throughQJsonDocument(line), line.constData());
            }
        }
        // The multiplication comes first to keep the integer division exact enough: 3002 * 9 / 10
        // is 2701. If more lines fell back to QJsonDocument the results would still agree, and
        // this check alone would notice.
        QVERIFY(compact > lines * 9 / 10);
    }

    void recordsThatDoNotLoadStayRefusedWhenLarge_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("outcome");
        const QByteArray session = CameraSessionRecord::serialise(sessionRowCameraRecordLine());
        QJsonObject otherSession = sessionRowCameraRecordLine();
        // Session 5 against the 4 that loadAs asks for. The valid frame after it has no influence
        // on the outcome.
        otherSession.insert("session_id", 5);
        QJsonObject realsense = sessionRowCameraRecordLine();
        realsense.insert("provider", "realsense_3d");
        QTest::newRow("session only") << session << int(CameraRecordLoad::Outcome::NoFrames);
        QTest::newRow("another session") << CameraSessionRecord::serialise(otherSession) + recorderFrame
                                         << int(CameraRecordLoad::Outcome::NotThisRecord);
        QTest::newRow("another provider") << CameraSessionRecord::serialise(realsense) + recorderFrame
                                          << int(CameraRecordLoad::Outcome::NoFrames);
        // Four frames, each with one fault of its own: a fractional sequence, metrics that are an
        // array, a negative time, and a time given as text. None may count as a frame on either
        // road.
        QTest::newRow("frames failing the envelope")
            << session + frameWith("\"sequence\":3", "\"sequence\":3.5") + frameWith("\"metrics\":{\"roll\":-3.25}", "\"metrics\":[]")
                   + frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":-1")
                   + frameWith("\"relative_time_ms\":20.5", "\"relative_time_ms\":\"20\"")
            << int(CameraRecordLoad::Outcome::NoFrames);
        // A line declined by the compact reading is not refused. It goes on to QJsonDocument,
        // which reads the kind as "frame", and so the record loads.
        QTest::newRow("a frame spelt with a unicode escape")
            << session + frameWith("\"kind\":\"frame\"", "\"kind\":\"fr\\u0061me\"") << int(CameraRecordLoad::Outcome::Loaded);
        QTest::newRow("a repeated kind, the last one counts")
            << session + frameWith("\"kind\":\"frame\"", "\"kind\":\"frame\",\"kind\":\"session\"")
            << int(CameraRecordLoad::Outcome::NoFrames);
    }

    void recordsThatDoNotLoadStayRefusedWhenLarge()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        // The same bytes run under their real size and under a claimed large size, and both have
        // to end in the one expected outcome.
        QCOMPARE(int(loadAs(bytes, bytes.size()).load.outcome), outcome);
        QCOMPARE(int(loadAs(bytes, CameraRecordReader::largeRecordBytes + 1).load.outcome), outcome);
    }
};

// The tests need no window, so this main creates a QCoreApplication and runs without a display.
// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_CameraRecordLine)
#include "tst_CameraRecordLine.moc"

/*
 * Checks an audit that ties the frame rows of a native camera recording to a separate list of
 * dense capture rows, and two smaller pieces whose error codes also come out of that audit: a
 * bounded line reader and a strict JSON row parser. Failures arrive as exceptions whose text is a
 * code, so a check turns the call into a string and compares it, with an empty string meaning that
 * nothing was thrown. Most audit cases start from one accepted recording, change a row or a few
 * bytes, and serve the result from an in-memory buffer. The session, context, close request and
 * dense bytes are prepared once, before the tests that use them.
 */
#include "CameraCloseFixture.h"
#include "CameraReferenceFixture.h"

#include "camera/evidence/CameraCaptureReferenceAudit.h"
#include "camera/evidence/ReferenceLineReader.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/StrictEvidenceJson.h"
#include "platform/HeldFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <cerrno>
#include <sys/stat.h>

using namespace CameraCloseFixture;
namespace RF = CameraReferenceFixture;

// The tests go from the inside out: first the line reader on its own, then the row parser, then
// the whole audit with altered native rows, altered dense rows, unusable arguments and a cancel. A
// failure in the early ones usually explains failures further down.
class tst_CameraCaptureReferenceAudit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lineReader_data();
    void lineReader();
    void lineReaderNoticesGrowth();
    void lineReaderReadFailures_data();
    void lineReaderReadFailures();
    void strictRow_data();
    void strictRow();
    void nativeRows_data();
    void nativeRows();
    void denseRows_data();
    void denseRows();
    void sameDeviceRefused();
    void cancelInsideAudit();

private:
    // Filled by initTestCase and afterwards only read. The context is derived from the receipt and
    // the close request from the context, so the three describe the same session and must be
    // replaced together.
    QJsonObject m_receipt, m_context, m_close;
    // The bytes of five dense capture rows, matching frame indexes 0 to 4 of the native rows that
    // the tests build.
    QByteArray m_dense;
};

namespace {

// Runs the work and gives back the text of the exception it threw, or an empty string when it
// returned. Only std::exception is caught, so anything else still ends the test as an unexpected
// failure.
QString codeOfCameraCaptureReferenceAudit(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Qt JSON objects are values: the nested object taken out of the frame is a copy, so the change
// reaches the frame only through the insert that puts it back. The frame itself is passed by
// value, which leaves the caller's row as it was.
QJsonObject withRecording(QJsonObject frame, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject recording = frame.value("recording").toObject();
    change(recording);
    frame.insert("recording", recording);
    return frame;
}

// Same copy, change and put back for the payload. A frame holds its capture clock both here and
// under "recording", so a case that must keep the two in agreement has to call both helpers.
QJsonObject withPayload(QJsonObject frame, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject payload = frame.value("harrowfield_payload").toObject();
    change(payload);
    frame.insert("harrowfield_payload", payload);
    return frame;
}

// Fails every read of one held file, as a failing disk would.
class FailingReads : public HeldFile::Observer
{
public:
    // The file to fail, set by the test before the observer is installed; reads of other files
    // pass untouched.
    quint64 inode = 0;
    // Setting the error argument is what makes the read count as failed; leaving it alone lets the
    // read go on.
    void reading(const HeldFile::Identity &opened, qint64, qint64, int &error) override
    {
        if (opened.inode == inode)
            error = EIO;
    }
};

} // namespace

// The order matters: the context needs the receipt, and both the close request and the dense rows
// need the context.
void tst_CameraCaptureReferenceAudit::initTestCase()
{
    m_receipt = preparedSession(7);
    m_context = context(m_receipt);
    m_close = closeRequest(m_context);
    m_dense = rowsBytes(captureRows(m_context, 5));
}

// The expected lines include the ones handed out before a failure, so a row can ask for both lines
// and an error code. The line bound counts the newline: "abc\n" is 4 bytes and passes with a bound
// of 4, while "abcd\n" is 5 and is refused.
void tst_CameraCaptureReferenceAudit::lineReader_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("lineBound");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("code");
    QTest::newRow("two lines") << QByteArray("a\nbc\n") << 8 << QStringList{"a\n", "bc\n"} << QString();
    // The carriage return stays in the line, so the lines put together are the exact bytes that
    // get hashed.
    QTest::newRow("crlf kept") << QByteArray("a\r\n") << 8 << QStringList{"a\r\n"} << QString();
    QTest::newRow("line at the bound") << QByteArray("abc\n") << 4 << QStringList{"abc\n"} << QString();
    QTest::newRow("one byte over") << QByteArray("abcd\n") << 4 << QStringList() << "native_camera_reference_line_bound";
    // The complete first line is still delivered; the error comes when the reader reaches "b" and
    // finds no newline after it.
    QTest::newRow("unterminated") << QByteArray("a\nb") << 8 << QStringList{"a\n"}
                                  << "native_camera_reference_unterminated_line";
    QTest::newRow("empty file") << QByteArray() << 8 << QStringList() << "native_camera_reference_input_bound";
    // Two lines of 100000 bytes each, newline included, so both sit exactly at the bound of
    // 100000. Their length is meant to make one line span several reads of the device.
    QByteArray big(200000, 'x');
    big[99999] = '\n';
    big[199999] = '\n';
    QTest::newRow("lines across reads") << big << 100000
                                        << QStringList{QString(big.left(100000)), QString(big.mid(100000))} << QString();
}

void tst_CameraCaptureReferenceAudit::lineReader()
{
    QFETCH(QByteArray, input);
    QFETCH(int, lineBound);
    QFETCH(QStringList, lines);
    QFETCH(QString, code);
    QBuffer device(&input);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QStringList got;
    QJsonObject result;
    // The list and the result live outside the lambda, so lines read before an exception can still
    // be compared afterwards.
    const QString thrown = codeOfCameraCaptureReferenceAudit([&]() {
        // The total bound of 1 << 20 bytes is well above the largest input of 200000, which leaves
        // the line bound as the limit under test.
        ReferenceLineReader reader(device, 1 << 20, lineBound, CameraCancelCallback());
        QByteArray line;
        while (reader.readLine(line))
            got << QString(line);
        result = reader.finish();
    });
    QCOMPARE(thrown, code);
    QCOMPARE(got, lines);
    // The byte count and digest come from finish(), which is not reached when a read throws. Both
    // are compared with the whole input, so a byte dropped between two lines would show.
    if (code.isEmpty()) {
        QCOMPARE(result.value("bytes").toDouble(), double(input.size()));
        QCOMPARE(result.value("sha256").toString(),
                 QString(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex()));
    }
}

// Covers the two ends of a reader's life: finish() must notice bytes added after the last line,
// and the constructor must refuse a device that is not at its start.
void tst_CameraCaptureReferenceAudit::lineReaderNoticesGrowth()
{
    QByteArray data("a\nb\n");
    // The buffer works directly on this array, so the append further down changes what the
    // reader's device holds.
    QBuffer device(&data);
    QVERIFY(device.open(QIODevice::ReadWrite));
    ReferenceLineReader reader(device, 100, 10, CameraCancelCallback());
    QByteArray line;
    QVERIFY(reader.readLine(line));
    QVERIFY(reader.readLine(line));
    data.append("c\n");  // a writer that the lock did not keep out
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() { reader.finish(); }), QString("native_camera_reference_input_changed"));

    QByteArray moved("a\n");
    QBuffer away(&moved);
    QVERIFY(away.open(QIODevice::ReadOnly));
    // One byte in: the total and the digest would otherwise miss the first byte of the input.
    away.seek(1);
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() { ReferenceLineReader(away, 100, 10, CameraCancelCallback()); }),
             QString("native_camera_reference_input_bound"));
}

// A read that brings nothing stops the reader at once: no line is handed out and nothing is hashed
// as if it had been read.
void tst_CameraCaptureReferenceAudit::lineReaderReadFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file cut behind the reader") << "cut";
    QTest::newRow("disk read error") << "eio";
}

// Both faults strike after the reader has been built, so it has already accepted the device when
// the first read brings nothing.
void tst_CameraCaptureReferenceAudit::lineReaderReadFailures()
{
    QFETCH(QString, fault);
    QByteArray data("a\nb\n");
    QByteArray line;
    QString code;
    if (fault == QLatin1String("cut")) {
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::ReadOnly));
        ReferenceLineReader reader(device, 100, 10, CameraCancelCallback());
        data.clear();  // a writer that the lock did not keep out
        code = codeOfCameraCaptureReferenceAudit([&]() { reader.readLine(line); });
    } else {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("camera.jsonl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), qint64(data.size()));
        file.close();
        struct stat st;
        // The observer recognises a file by its inode, which has to be looked up from the path
        // before the file is opened through the locked class.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        FailingReads failing;
        failing.inode = quint64(st.st_ino);
        LockedEvidenceFile device(path, 100);
        ReferenceLineReader reader(device, 100, 10, CameraCancelCallback());
        // Installed only after the file is open and the reader is built, so the failure hits the
        // read inside readLine and not the setup.
        HeldFile::setObserverForTesting(&failing);
        code = codeOfCameraCaptureReferenceAudit([&]() { reader.readLine(line); });
        // The observer is a local object and the registration is global, so it is removed before
        // the object goes out of scope.
        HeldFile::setObserverForTesting(nullptr);
    }
    QCOMPARE(code, QString("native_camera_reference_read_failed"));
    // The output argument must stay empty too: a caller that looked at it after the exception
    // would otherwise find bytes that were not read.
    QVERIFY(line.isEmpty());
}

// Each row gives the JSON text, the pointers whose numbers must be integers, the byte bound and
// the expected code. An empty code means that the row is accepted.
void tst_CameraCaptureReferenceAudit::strictRow_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QStringList>("pointers");
    QTest::addColumn<int>("bound");
    QTest::addColumn<QString>("code");
    const QStringList seq{"/sequence"};
    QTest::newRow("integer at pointer") << QByteArray("{\"sequence\":3}") << seq << 100 << QString();
    QTest::newRow("fraction at pointer") << QByteArray("{\"sequence\":3.5}") << seq << 100
                                         << "evidence_json_integer_number_required";
    // 3e0 has the value 3 and is refused all the same: the rule is about how the number is
    // written, not about its value.
    QTest::newRow("exponent at pointer") << QByteArray("{\"sequence\":3e0}") << seq << 100
                                         << "evidence_json_integer_number_required";
    // The pointer matches nothing in this row, which is allowed, and a fraction outside the listed
    // pointers is fine.
    QTest::newRow("fraction elsewhere") << QByteArray("{\"metrics\":{\"a\":0.5}}") << seq << 100 << QString();
    QTest::newRow("crlf") << QByteArray("{\"a\":1}\r\n") << seq << 100 << QString();
    QTest::newRow("pointer without slash") << QByteArray("{}") << QStringList{"sequence"} << 100
                                           << "evidence_json_invalid_pointer";
    // In a JSON pointer a tilde may only be followed by 0 or 1.
    QTest::newRow("bad tilde") << QByteArray("{}") << QStringList{"/a~2"} << 100 << "evidence_json_invalid_pointer";
    QTest::newRow("bound zero") << QByteArray("{}") << seq << 0 << "evidence_json_invalid_explicit_bound";
    // 8388609 is 8 * 1024 * 1024 + 1.
    QTest::newRow("bound too large") << QByteArray("{}") << seq << 8388609 << "evidence_json_invalid_explicit_bound";
    // The row is 7 bytes long against a bound of 5. An empty row gets the same code, so the length
    // is limited at both ends.
    QTest::newRow("over the bound") << QByteArray("{\"a\":1}") << seq << 5 << "evidence_json_input_bound";
    QTest::newRow("empty") << QByteArray() << seq << 5 << "evidence_json_input_bound";
    // The next four rows are byte sequences that a lenient decoder could replace or let through;
    // the parser has to refuse them with its own code before their content counts.
    QTest::newRow("overlong utf8") << QByteArray("{\"a\":\"\xC0\xAF\"}") << seq << 100 << "evidence_json_invalid_utf8";
    QTest::newRow("surrogate") << QByteArray("{\"a\":\"\xED\xA0\x80\"}") << seq << 100 << "evidence_json_invalid_utf8";
    QTest::newRow("truncated utf8") << QByteArray("{\"a\":\"\xE2\x82") << seq << 100 << "evidence_json_invalid_utf8";
    QTest::newRow("above U+10FFFF") << QByteArray("{\"a\":\"\xF4\x90\x80\x80\"}") << seq << 100
                                    << "evidence_json_invalid_utf8";
    QTest::newRow("four-byte ok") << QByteArray("{\"a\":\"\xF0\x9F\x98\x80\"}") << seq << 100 << QString();
    QTest::newRow("array") << QByteArray("[1]") << seq << 100 << "evidence_json_object_required";
    QTest::newRow("scalar") << QByteArray("5") << seq << 100 << "evidence_json_object_required";
    QTest::newRow("syntax") << QByteArray("{\"a\":}") << seq << 100 << "evidence_json_invalid_syntax";
    QTest::newRow("trailing value") << QByteArray("{} {}") << seq << 100 << "evidence_json_invalid_syntax";
    // Refused although both values are equal, because a map would silently keep one of them.
    QTest::newRow("duplicate") << QByteArray("{\"a\":1,\"a\":1}") << seq << 100 << "evidence_json_duplicate_key";
}

void tst_CameraCaptureReferenceAudit::strictRow()
{
    QFETCH(QByteArray, row);
    QFETCH(QStringList, pointers);
    QFETCH(int, bound);
    QFETCH(QString, code);
    // The parser takes a set, while the test column is a list, which is easier to write in the
    // table.
    const QSet<QString> set(pointers.begin(), pointers.end());
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() { parseStrictRowObject(row, set, bound); }), code);
}

// Accepted rows carry the expected status and counts, refused rows carry a code. Most blocks start
// from a new copy of the same recording, so one case does not influence the next.
void tst_CameraCaptureReferenceAudit::nativeRows_data()
{
    QTest::addColumn<QByteArray>("native");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QJsonObject>("counts");

    // Built here from session 7, while nativeRows passes the members to the audit. This works
    // because the fixture gives matching values for the same session number; another number here
    // would make the accepted rows fail.
    const QJsonObject c = context(preparedSession(7));
    const QJsonObject close = closeRequest(c);
    // Nine rows: the header at 0, frames 0 to 4 at 1 to 5, the close request at 6, the summary at
    // 7 and the end at 8. Frame n is therefore at n + 1, which is what the indexes in the cases
    // below rely on.
    const auto base = [&]() { return RF::rows(c, close, 5); };
    const auto bytesOf = [](const QList<QJsonObject> &rows) { return RF::bytes(rows); };
    // Accepted case: the empty code tells nativeRows to go on and compare the status and counts.
    const auto ok = [&](const char *name, const QList<QJsonObject> &rows, const QString &status,
                        const QJsonObject &counts) {
        QTest::newRow(name) << bytesOf(rows) << QString() << status << counts;
    };
    // Refused case, given as bytes instead of rows so that it can also hold text that a JSON
    // object cannot express.
    const auto bad = [&](const char *name, const QByteArray &native, const char *code) {
        QTest::newRow(name) << native << QString::fromLatin1(code) << QString() << QJsonObject();
    };

    ok("five anchored", base(), "consistent_explicit_references",
       QJsonObject{{"anchored_rows", 5}, {"native_rows", 9}, {"native_frame_rows", 5}, {"dense_rows", 5}});
    {
        QList<QJsonObject> rows = base();
        // An inactive frame without a reference, with the clock removed from both copies so that
        // they still agree.
        QJsonObject early = RF::anchoredFrame(c, 0);
        early = withRecording(early, [](QJsonObject &r) { r.insert("active", false); r.remove("frame_index");
                                                          r.remove("capture_host_clock"); });
        early = withPayload(early, [](QJsonObject &p) { p.remove("capture_host_clock"); });
        rows.insert(1, early);
        // An active frame of session 99. Placed with the inactive one ahead of the first matching
        // frame, it makes two pre-context rows, and the five real frames stay anchored.
        QJsonObject other = withRecording(RF::anchoredFrame(c, 0), [](QJsonObject &r) { r.insert("session_id", 99); });
        rows.insert(2, other);
        ok("frames before the context are counted", rows, "consistent_explicit_references",
           QJsonObject{{"pre_context_rows", 2}, {"anchored_rows", 5}});
        QList<QJsonObject> after = base();
        // The same inactive frame at index 6 comes after five matching frames. Once the context
        // has begun, a row that does not fit it is an error and is no longer counted.
        after.insert(6, early);
        bad("inactive frame after the context", bytesOf(after), "native_camera_reference_current_context_mismatch");
    }
    {
        QList<QJsonObject> rows = base();
        // Both reference members are null, which counts as having no reference. Setting only one
        // of them to null is an error, as the partial reference case shows.
        QJsonObject unref = withRecording(RF::anchoredFrame(c, 3), [](QJsonObject &r) {
            r.insert("frame_index", QJsonValue()); r.insert("capture_host_clock", QJsonValue()); });
        unref = withPayload(unref, [](QJsonObject &p) { p.remove("capture_host_clock"); });
        rows.replace(4, unref);
        QJsonObject degraded = withRecording(RF::anchoredFrame(c, 4), [](QJsonObject &r) {
            r.remove("frame_index"); r.remove("capture_host_clock"); });
        degraded.insert("harrowfield_payload", QJsonObject());
        degraded.insert("camera_ok", false);
        degraded.insert("measurement_valid", false);
        rows.replace(5, degraded);
        // An extra frame whose payload has a shape the audit does not know. It is counted and
        // lowers the status to limited, but does not stop the audit.
        QJsonObject opaque = RF::anchoredFrame(c, 4);
        opaque.insert("harrowfield_payload", QJsonObject{{"something", 1}});
        opaque.insert("sequence", 3);  // not above the previous frame's
        rows.insert(6, opaque);
        rows.insert(7, QJsonObject{{"kind", "camera_incident"}, {"message", "lost"}, {"relative_time_ms", 10}});
        rows.insert(7, QJsonObject{{"kind", "pause"}, {"relative_time_ms", 10}});
        // Frames 0, 1 and 2 stay anchored, frame 3 is unreferenced and frame 4 degraded, which
        // gives 3, 1 and 1. The added rows supply the remaining counts.
        ok("classes and diagnostics", rows, "limited_unsupported_payload_rows",
           QJsonObject{{"anchored_rows", 3}, {"unreferenced_capture_rows", 1}, {"unanchored_degraded_rows", 1},
                       {"unsupported_payload_rows", 1}, {"incident_rows", 1}, {"pause_rows", 1},
                       {"publication_sequence_nonincreasing_rows", 1}});
    }
    {
        // Without any observation the summary may go without ticks. The same gap after anchored
        // frames is refused further down.
        QList<QJsonObject> rows{RF::header(c), RF::closeRow(close), RF::summaryRow(c, QString(), false), RF::endRow()};
        ok("no frames", rows, "limited_no_anchored_references", QJsonObject{{"anchored_rows", 0}});
    }
    {
        QList<QJsonObject> rows = base();
        rows.move(0, 1);
        bad("a frame first", bytesOf(rows), "native_camera_reference_header_required");
    }
    {
        QList<QJsonObject> rows = base();
        rows.insert(2, RF::header(c));
        bad("a second session row", bytesOf(rows), "native_camera_reference_unsupported_row_kind");
    }
    {
        QList<QJsonObject> rows = base();
        // The index is still there and only the clock is null, so the reference is half present.
        rows.replace(2, withRecording(rows.at(2), [](QJsonObject &r) { r.insert("capture_host_clock", QJsonValue()); }));
        bad("partial reference", bytesOf(rows), "native_camera_reference_partial_reference");
        QList<QJsonObject> paused = base();
        paused.replace(2, withRecording(paused.at(2), [](QJsonObject &r) { r.insert("paused", true); }));
        bad("paused reference", bytesOf(paused), "native_camera_reference_paused_reference");
        QList<QJsonObject> past = base();
        // With five dense rows the valid indexes are 0 to 4, so 5 is the first one outside.
        past.replace(2, withRecording(past.at(2), [](QJsonObject &r) { r.insert("frame_index", 5); }));
        bad("index past the rows", bytesOf(past), "native_camera_reference_index_out_of_inventory");
    }
    {
        QList<QJsonObject> rows = base();
        QJsonObject other = RF::anchoredFrame(c, 2);
        QJsonObject observation = other.value("recording").toObject().value("capture_host_clock").toObject();
        // The changed ticks go into both copies in the frame. The copies agree with each other, so
        // the mismatch can only be found against the dense row.
        observation.insert("capture_read_completion_ticks", QString::number(originTicks + 301));
        other = withRecording(other, [&](QJsonObject &r) { r.insert("capture_host_clock", observation); });
        other = withPayload(other, [&](QJsonObject &p) { p.insert("capture_host_clock", observation); });
        rows.replace(3, other);
        bad("ticks that differ", bytesOf(rows), "native_camera_reference_observation_mismatch");
        QList<QJsonObject> back = base();
        // Swaps frames 1 and 2, each of them correct by itself.
        back.swapItemsAt(2, 3);
        bad("ticks that go back", bytesOf(back), "native_camera_reference_observation_mismatch");
    }
    {
        QList<QJsonObject> rows = base();
        // An exact copy of frame 1 right after it: every value matches its dense row, and the
        // repeated sequence is what gets refused.
        rows.insert(3, rows.at(2));
        bad("two anchors on one sequence", bytesOf(rows), "native_camera_reference_anchor_order");
    }
    {
        QList<QJsonObject> rows = base();
        rows.replace(7, RF::summaryRow(c, QString()));
        bad("summary ticks null after observations", bytesOf(rows), "native_camera_reference_summary_ticks_missing");
        QList<QJsonObject> early = base();
        early.replace(7, RF::summaryRow(c, QString::number(originTicks + 200)));
        bad("summary ticks before the last observation", bytesOf(early),
            "native_camera_reference_summary_ticks_mismatch");
    }
    {
        QList<QJsonObject> rows = base();
        rows.insert(3, QJsonObject{{"kind", "camera_clock_incident"}, {"message", "x"}});
        bad("clock incident", bytesOf(rows), "native_camera_reference_clock_incident");
        QList<QJsonObject> after = base();
        after << QJsonObject{{"kind", "pause"}, {"relative_time_ms", 1}};
        bad("rows after the end", bytesOf(after), "native_camera_reference_rows_after_end");
        QList<QJsonObject> summaryFirst = base();
        summaryFirst.swapItemsAt(6, 7);
        bad("summary before the close request", bytesOf(summaryFirst), "native_camera_reference_summary_order");
        QList<QJsonObject> cut = base();
        cut.removeLast();
        bad("ends after the summary", bytesOf(cut), "native_camera_reference_incomplete_close");
        QList<QJsonObject> late = base();
        // Index 7 lies between the close request and the summary.
        late.insert(7, RF::anchoredFrame(c, 4));
        bad("frame after the close request", bytesOf(late), "native_camera_reference_row_after_close_request");
        QList<QJsonObject> unknown = base();
        unknown.insert(2, QJsonObject{{"kind", "mystery"}});
        bad("unknown kind", bytesOf(unknown), "native_camera_reference_unsupported_row_kind");
        QList<QJsonObject> qualified = base();
        qualified.replace(2, withPayload(qualified.at(2), [](QJsonObject &p) { p.insert("pts_verified", true); }));
        bad("a positive claim", bytesOf(qualified), "native_camera_reference_unsupported_qualification");
    }
    {
        QList<QJsonObject> rows = base();
        QJsonObject synthetic = RF::anchoredFrame(c, 1);
        synthetic.insert("capture_backend", "synthetic");
        rows.replace(2, synthetic);
        bad("synthetic capture backend", bytesOf(rows), "native_camera_reference_unsupported_capture_backend");
        // An undefined value marks the case where the member is taken out of the frame; null stays
        // in as a present member of the wrong type.
        const std::pair<const char *, QJsonValue> faceCounts[] = {
            {"face count 3", QJsonValue(3)},
            {"face count -1", QJsonValue(-1)},
            {"face count missing", QJsonValue(QJsonValue::Undefined)},
            {"face count null", QJsonValue(QJsonValue::Null)},
            {"face count text", QJsonValue(QStringLiteral("1"))}};
        for (const auto &faces : faceCounts) {
            QList<QJsonObject> counted = base();
            QJsonObject frame = counted.at(2);
            if (faces.second.isUndefined())
                frame.remove("face_count");
            else
                frame.insert("face_count", faces.second);
            counted.replace(2, frame);
            bad(faces.first, bytesOf(counted), "native_camera_reference_invalid_frame");
        }
        QList<QJsonObject> wall = base();
        wall.replace(2, withPayload(wall.at(2), [](QJsonObject &p) { p.insert("timestamp_ms", 5); }));
        bad("wall copy differs", bytesOf(wall), "native_camera_reference_wall_copy_mismatch");
    }
    {
        const QByteArray good = bytesOf(base());
        QByteArray fraction = good;
        // Done on the text because a JSON object would write 1.0 and 1 the same way. The check
        // below makes sure the pattern was found; without it an unchanged recording would be
        // tested.
        fraction.replace("\"sequence\":1,", "\"sequence\":1.0,");
        QVERIFY(fraction != good);
        bad("fraction at an integer pointer", fraction, "evidence_json_integer_number_required");
        QByteArray crlf = good;
        // The audit accepts these line ends, and nativeRows compares the reported digest with the
        // CRLF bytes, so they must not be normalised before hashing.
        crlf.replace("\n", "\r\n");
        QTest::newRow("crlf kept") << crlf << QString() << "consistent_explicit_references"
                                   << QJsonObject{{"anchored_rows", 5}};
        bad("byte-order mark", "\xEF\xBB\xBF" + good, "native_camera_reference_bom");
        // Drops the last newline and nothing else, so the end row is complete JSON but not a
        // complete line.
        bad("unterminated line", good.chopped(1), "native_camera_reference_unterminated_line");
    }
}

void tst_CameraCaptureReferenceAudit::nativeRows()
{
    QFETCH(QByteArray, native);
    QFETCH(QString, code);
    QFETCH(QString, status);
    QFETCH(QJsonObject, counts);
    QBuffer nativeDevice(&native);
    QVERIFY(nativeDevice.open(QIODevice::ReadOnly));
    // A copy per row, so no row can alter the dense bytes that the others use.
    QByteArray dense = m_dense;
    QBuffer denseDevice(&dense);
    QVERIFY(denseDevice.open(QIODevice::ReadOnly));
    QJsonObject audit;
    const QString thrown = codeOfCameraCaptureReferenceAudit([&]() {
        audit = auditCameraCaptureReferences(nativeDevice, denseDevice, m_context, m_close, originTicks + 50,
                                             CameraCancelCallback());
    });
    QCOMPARE(thrown, code);
    // A refused recording leaves no audit result to inspect.
    if (!code.isEmpty())
        return;
    QCOMPARE(audit.value("status").toString(), status);
    // Looks only at the counts a case lists, so a new count in the audit does not force changes to
    // every case.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        QVERIFY2(audit.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(audit.value("distinct_anchored_captures"), audit.value("anchored_rows"));
    QCOMPARE(audit.value("native_input").toObject().value("sha256").toString(),
             QString(QCryptographicHash::hash(native, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(audit.value("capture_input").toObject().value("bytes").toDouble(), double(m_dense.size()));
    // These two stay false even for a fully consistent recording: matching references do not
    // amount to either claim.
    QCOMPARE(audit.value("professional_ready"), QJsonValue(false));
    QCOMPARE(audit.value("publication_generation_verified"), QJsonValue(false));
    const QJsonArray diagnostics = audit.value("diagnostic_codes").toArray();
    // The diagnostic and the count have to agree in both directions: present at zero anchored
    // rows, absent otherwise.
    QCOMPARE(diagnostics.contains(QJsonValue("no_anchored_references")), audit.value("anchored_rows").toDouble() == 0);
}

void tst_CameraCaptureReferenceAudit::denseRows_data()
{
    QTest::addColumn<QByteArray>("dense");
    QTest::addColumn<QString>("code");
    const QJsonObject c = context(preparedSession(7));
    QList<QJsonObject> rows = captureRows(c, 5);
    QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF" + rowsBytes(rows)) << "camera_capture_jsonl_bom";
    // Rows 0 to 3 remain while the native frames refer to indexes 0 to 4, so frame 4 points at
    // nothing.
    QTest::newRow("one row fewer than referenced") << rowsBytes(rows.mid(0, 4))
                                                   << "native_camera_reference_index_out_of_inventory";
}

void tst_CameraCaptureReferenceAudit::denseRows()
{
    QFETCH(QByteArray, dense);
    QFETCH(QString, code);
    QByteArray native = RF::bytes(RF::rows(m_context, m_close, 5));
    QBuffer nativeDevice(&native);
    QBuffer denseDevice(&dense);
    QVERIFY(nativeDevice.open(QIODevice::ReadOnly) && denseDevice.open(QIODevice::ReadOnly));
    const QString thrown = codeOfCameraCaptureReferenceAudit([&]() {
        auditCameraCaptureReferences(nativeDevice, denseDevice, m_context, m_close, originTicks + 50,
                                     CameraCancelCallback());
    });
    // The capture host audit reads the dense rows first and keeps its own codes.
    if (code.startsWith("camera_capture_"))
        QVERIFY2(thrown.startsWith("camera_capture_"), qPrintable(thrown));
    else
        QCOMPARE(thrown, code);
}

// Arguments that must be refused although the recording itself is sound: one device in both roles,
// a close request whose camera clock failed, and close ticks that do not fit the session.
void tst_CameraCaptureReferenceAudit::sameDeviceRefused()
{
    QByteArray native = RF::bytes(RF::rows(m_context, m_close, 5));
    QBuffer device(&native);
    QVERIFY(device.open(QIODevice::ReadOnly));
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() { auditCameraCaptureReferences(device, device, m_context, m_close, 0, CameraCancelCallback()); }),
             QString("native_camera_reference_devices_must_differ"));
    QJsonObject failedClock = m_close;
    failedClock.insert("camera_clock_failed", true);
    QBuffer dense(&m_dense);
    QVERIFY(dense.open(QIODevice::ReadOnly));
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() { auditCameraCaptureReferences(device, dense, m_context, failedClock, 0, CameraCancelCallback()); }),
             QString("native_camera_reference_invalid_close_request"));
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() {
                 auditCameraCaptureReferences(device, dense, m_context, m_close, originTicks + 200000,
                                              CameraCancelCallback());
             }),
             QString("native_camera_reference_invalid_close_ticks"));
}

// The first 20 polls answer no and the 21st answers yes. Where that poll falls depends on how
// often each stage asks, so the code of either stage is accepted.
void tst_CameraCaptureReferenceAudit::cancelInsideAudit()
{
    QByteArray native = RF::bytes(RF::rows(m_context, m_close, 5));
    QBuffer nativeDevice(&native);
    QBuffer denseDevice(&m_dense);
    QVERIFY(nativeDevice.open(QIODevice::ReadOnly) && denseDevice.open(QIODevice::ReadOnly));
    int calls = 0;
    const CameraCancelCallback cancel = [&]() { return ++calls > 20; };
    const QString thrown = codeOfCameraCaptureReferenceAudit([&]() {
        auditCameraCaptureReferences(nativeDevice, denseDevice, m_context, m_close, 0, cancel);
    });
    QVERIFY2(thrown == "native_camera_reference_cancelled" || thrown == "camera_capture_cancelled", qPrintable(thrown));
    // An exception from the callback must not reach the caller with its own text: "broken" is
    // replaced by a code of the audit.
    const CameraCancelCallback throwing = []() -> bool { throw std::logic_error("broken"); };
    // The cancelled run may have moved both buffers, and reading has to begin at the start.
    nativeDevice.seek(0);
    denseDevice.seek(0);
    QCOMPARE(codeOfCameraCaptureReferenceAudit([&]() { auditCameraCaptureReferences(nativeDevice, denseDevice, m_context, m_close, 0, throwing); }),
             QString("native_camera_reference_cancel_callback_failed"));
}

// The guiless main creates a core application only, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_CameraCaptureReferenceAudit)
#include "tst_CameraCaptureReferenceAudit.moc"

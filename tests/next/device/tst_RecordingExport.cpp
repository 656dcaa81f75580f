/*
 * Writes a session journal from synthetic device frames, verifies it, and checks the recording
 * document that the export makes from the verified summary. Each case starts from the same
 * builder, which runs bytes through the capture parser, appends the parsed frames and the
 * operator's markers to the journal, finishes it and opens it again for verification. The export
 * then has to turn microseconds into seconds, frames into channels and markers into presentations.
 * Refusals are tested in two ways: with sessions that really ended early, and with good summaries
 * altered after verification.
 */
#include "DeviceTestSupport.h"

#include "next/device/DeviceCaptureParser.h"
#include "next/device/RecordingExport.h"
#include "next/device/SessionJournal.h"
#include "next/store/RecordingAnalysis.h"

#include <QTemporaryDir>
#include <QTest>

using namespace KestrilonNext;
using DeviceTest::failureOf;

class tst_RecordingExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_counter = 0;

    // A verified summary of a session of 'questions' questions; 'kind' 4 or 5; frames in chunks of
    // two at 'firstUs' + 20 ms steps, a one-byte noise between chunk 3 and 4 and a counter gap at 6.
    QJsonObject verified(int questions, int kind = 5, qint64 firstUs = 500000, const QString &outcome = "operator_stopped",
                         int markers = -1)
    {
        // The counter gives each call its own file, so one test can build several sessions.
        const QString path = m_dir.filePath(QStringLiteral("session-%1.ksnsession").arg(++m_counter));
        {
            // The inner block ends the journal's life before the path is opened again, so
            // verification works on the finished file and not beside a live writer.
            SessionJournal journal;
            journal.create(path, DeviceTest::binding(questions));
            DeviceCaptureParser parser(18000);
            qint64 us = firstUs;
            int counter = 0;
            for (int chunk = 0; chunk < 10; ++chunk) {
                QByteArray bytes;
                if (chunk == 4)
                    bytes += 'z';
                // The first six chunks use counters 0 to 11. Here the counter jumps from 12 to 15,
                // so frame 12 is the first one after a gap.
                if (chunk == 6)
                    counter += 3;
                bytes += DeviceTest::frame(kind, counter);
                bytes += DeviceTest::frame(kind, counter + 1);
                counter += 2;
                // The parser keeps all frames since the start, so only those added by this chunk
                // are appended. Without this index earlier frames would enter the journal again.
                const int before = parser.frameCount();
                parser.consume(bytes, us);
                QJsonArray batch;
                for (int k = before; k < parser.frameCount(); ++k)
                    batch.append(parser.frames().at(k));
                journal.appendFrames(batch);
                us += 20000;
            }
            // A negative count asks for the complete set of five markers per question; a smaller
            // number leaves the last question unfinished.
            const int count = markers < 0 ? 5 * questions : markers;
            // Five markers in a row belong to one question, so markers 0 to 4 go to q1 and 5 to 9
            // to q2. They start 100 ms after the end of the frame steps: with the default start
            // that time is 700000, and the first marker falls at 800000.
            for (int m = 0; m < count; ++m)
                journal.appendMarker(QStringLiteral("q%1").arg(m / 5 + 1), SessionJournal::markerKind(m),
                                     us + 100000 * (m + 1));
            journal.finish(parser.diagnostic(outcome));
        }
        return SessionJournal::openAndVerify(path, "exam-1", "snap-1");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both directories are set before the first journal is created, so data and keys stay
        // inside the temporary directory.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void completeSessionBecomesARecording()
    {
        const QJsonObject summary = verified(2);
        const QJsonObject doc = exportSessionRecording(summary);
        QCOMPARE(doc.value("format").toString(), QStringLiteral("kestrilon-next-recording-1"));
        QCOMPARE(doc.value("recording_id"), summary.value("header").toObject().value("session_id"));
        QCOMPARE(doc.value("snapshot_digest").toString(), QStringLiteral("snap-1"));
        QCOMPARE(doc.value("source_kind").toString(), QStringLiteral("recorded_declared"));
        QCOMPARE(doc.value("sample_time_source").toString(), QStringLiteral("host_receipt_monotonic"));
        QCOMPARE(doc.value("device_clock_verified"), QJsonValue(false));
        QCOMPARE(doc.value("speech_detection"), QJsonValue(false));

        const QJsonArray channels = doc.value("channels").toArray();
        QStringList names;
        for (const QJsonValue &c : channels)
            names << c.toObject().value("name").toString();
        // The names come in alphabetical order, and the comparison depends on that order as well
        // as on the names.
        QCOMPARE(names, QStringList({"BPHEG", "BVP", "CO2", "GSR", "PRESSURE1", "PRESSURE2", "RESP1", "RESP2", "SPO2",
                                     "TEMP"}));
        const QJsonArray frames = summary.value("frames").toArray();
        for (const QJsonValue &c : channels) {
            const QJsonObject channel = c.toObject();
            QCOMPARE(channel.value("max_gap_seconds").toDouble(), 0.1);
            QCOMPARE(channel.value("unit").toString(), QStringLiteral("recorded_units"));
            const QJsonArray samples = channel.value("samples").toArray();
            QCOMPARE(samples.size(), frames.size());
            for (int i = 0; i < samples.size(); ++i) {
                const QJsonObject s = samples.at(i).toObject();
                const QJsonObject f = frames.at(i).toObject();
                // The receipt time is divided in the same way as the export must do it, so the
                // doubles can be compared directly: 500000 becomes 0.5.
                QCOMPARE(s.value("t").toDouble(), f.value("host_receipt_us").toDouble() / 1e6);
                QCOMPARE(s.value("v"), f.value("fields").toObject().value(channel.value("name").toString()));
                // Frame 8 follows the noise byte, frame 12 the counter gap.
                QVERIFY2(s.value("valid").toBool() == (i != 8 && i != 12), qPrintable(QString::number(i)));
            }
        }
        QCOMPARE(channels.at(0).toObject().value("samples").toArray().at(0).toObject().value("t").toDouble(), 0.5);

        const QJsonArray presentations = doc.value("presentations").toArray();
        QCOMPARE(presentations.size(), 2);
        const QJsonObject first = presentations.at(0).toObject(), second = presentations.at(1).toObject();
        QCOMPARE(first.value("presentation_id").toString(), QStringLiteral("capture-1"));
        QCOMPARE(second.value("presentation_id").toString(), QStringLiteral("capture-2"));
        // The first baseline starts at 0 although the first frame arrives at 0.5 s. The second
        // starts where the first recovery ends, which leaves no time between two presentations.
        QCOMPARE(first.value("baseline_start").toDouble(), 0.0);
        QCOMPARE(second.value("baseline_start"), first.value("recovery_end"));
        QCOMPARE(second.value("question_id").toString(), QStringLiteral("q2"));
        QCOMPARE(first.value("timing_source").toString(), QStringLiteral("capture_operator_marks"));
        const QJsonArray markers = summary.value("markers").toArray();
        // Marker 8 is the fourth of the second question. It was set at 700000 + 900000
        // microseconds, so the offset is 1.6 s.
        QCOMPARE(second.value("answer_offset").toDouble(), markers.at(8).toObject().value("us").toDouble() / 1e6);

        // The descriptive analysis accepts the document as exported.
        const QJsonObject analysis = analyzeRecordingV1(doc, {"q1", "q2"});
        QVERIFY(!analysis.isEmpty());
    }

    void kind4ChannelsAndSameTimeFrames()
    {
        const QJsonObject doc = exportSessionRecording(verified(1, 4));
        QStringList names;
        for (const QJsonValue &c : doc.value("channels").toArray())
            names << c.toObject().value("name").toString();
        // Compared with kind 5, this list has PRESSURE3 and the two RESERVED channels but no SPO2.
        QCOMPARE(names, QStringList({"BPHEG", "BVP", "CO2", "GSR", "PRESSURE1", "PRESSURE2", "PRESSURE3", "RESERVED1",
                                     "RESERVED2", "RESP1", "RESP2", "TEMP"}));
        // Two frames of one chunk share their receipt time, and the analysis takes them.
        const QJsonArray samples = doc.value("channels").toArray().at(0).toObject().value("samples").toArray();
        QCOMPARE(samples.at(0).toObject().value("t"), samples.at(1).toObject().value("t"));
        QVERIFY(!analyzeRecordingV1(doc, {"q1"}).isEmpty());
    }

    void microsecondsBecomeSeconds()
    {
        // The start is not a whole number of milliseconds, so rounding to them on the way would
        // show: 1.235 in place of 1.234567.
        const QJsonObject doc = exportSessionRecording(verified(1, 5, 1234567));
        QCOMPARE(doc.value("channels").toArray().at(0).toObject().value("samples").toArray().at(0).toObject().value("t").toDouble(),
                 1.234567);
    }

    void incompleteSessionsAreRefused_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("stopped_partial") << "stopped_partial";
        QTest::newRow("incomplete_unterminated") << "incomplete_unterminated";
        QTest::newRow("incomplete_torn_tail") << "incomplete_torn_tail";
        QTest::newRow("missing") << "";
    }

    void incompleteSessionsAreRefused()
    {
        QFETCH(QString, status);
        QJsonObject summary = verified(1);
        // Frames and markers stay complete and only the status is replaced, so the refusal must
        // come from the status alone.
        summary.insert("status", status);
        QCOMPARE(failureOf([&] { exportSessionRecording(summary); }),
                 QStringLiteral("Complete marked capture required; partial evidence remains reviewable, not auto-completed"));
    }

    void realPartialSessionsAreRefused()
    {
        const QString message =
            QStringLiteral("Complete marked capture required; partial evidence remains reviewable, not auto-completed");
        QCOMPARE(failureOf([&] { exportSessionRecording(verified(1, 5, 0, "duration_limit")); }), message);
        // These sessions get their status from the journal itself. The first has all markers but
        // ended on the duration limit; the second was stopped by the operator with 9 of its 10
        // markers.
        QCOMPARE(failureOf([&] { exportSessionRecording(verified(2, 5, 0, "operator_stopped", 9)); }), message);
    }

    void completeStatusWithoutItsContentIsRefused()
    {
        // The opposite of the altered status: the summary still claims to be complete while its
        // markers, then its frames, are gone. The content is checked separately and has its own
        // message.
        QJsonObject summary = verified(1);
        summary.insert("markers", QJsonArray());
        QCOMPARE(failureOf([&] { exportSessionRecording(summary); }),
                 QStringLiteral("Missing frames or complete frozen presentation boundaries"));
        summary = verified(1);
        summary.insert("frames", QJsonArray());
        QCOMPARE(failureOf([&] { exportSessionRecording(summary); }),
                 QStringLiteral("Missing frames or complete frozen presentation boundaries"));
    }
};

QTEST_GUILESS_MAIN(tst_RecordingExport)
#include "tst_RecordingExport.moc"

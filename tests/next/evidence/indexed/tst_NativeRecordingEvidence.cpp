#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include "tests/ToolDigests.h"

using ToolDigests::sha256sum;

using namespace PreparedFixture;
using StoreTest::sqlite;
using KestrilonNext::Store;

namespace {

const QString noErrorNativeRecordingEvidence = QStringLiteral("<no error>");
const QString anotherDatabase = QStringLiteral("Native recording belongs to another Next database/exam; no person is name-matched");
const QString receiptName = QStringLiteral("Select the exact original session-N.native-prepared receipt");

qint64 legacyId(const Session &s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// The classic window's own markers for the fixture's journal (offsets at 100q+20, answers at 100q+30).
void writeMarkers(const Session &s, int questions)
{
    for (int q = 0; q < questions; ++q) {
        QCOMPARE(sqlite(s.classicDatabase, QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(%1,%2,%3);"
                                                          "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,%4,%3,%5)")
                                               .arg(s.sessionId).arg(100 * q + 20).arg(legacyId(s, q)).arg(100 * q + 30)
                                               .arg(q % 2 == 0 ? 1 : 0)),
                 QString());
    }
}

QByteArray readBytesNativeRecordingEvidence(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

class tst_NativeRecordingEvidence : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;

    // A whole prepared session: journal, classic markers and `rows` recorded records.
    Session recordedSession(const PreparedSessionRequirements &r, int rows)
    {
        Session s = m_exam.reserved(r);
        writeJournal(s);
        writeMarkers(s, 3);
        const QJsonObject result = recordAndFinalize(s, rows);
        if (!result.value("success").toBool())
            qWarning("recording failed");
        return s;
    }

    QString receiptPath(const Session &s) const { return preparedReceiptPath(s.sessionsFolder, s.sessionId); }

private slots:
    void initTestCase() { m_exam.make(3); }
    void cleanupTestCase() { m_exam.release(); }
    void init() { m_exam.useFolders(); }

    void loadsARealSessionWithItsSourceClock()
    {
        const Session s = recordedSession(sourceClockRequirements(), 400);
        const QStringList before = ToolDigests::folderDigests(s.sessionsFolder);
        const QString classicBefore = sha256sum(s.classicDatabase);
        Store store;
        store.open(s.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(store, s.examId, receiptPath(s));
        const QJsonObject e = evidence->evidence();
        const QString chartPath = s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);

        QCOMPARE(e.value("contract").toString(), QStringLiteral("native-indexed-evidence-1"));
        QCOMPARE(e.value("exam_id").toString(), s.examId);
        QCOMPARE(e.value("session_id").toInt(), s.sessionId);
        QCOMPARE(e.value("session_receipt_digest").toString(), jsonDigest(s.receipt));
        QCOMPARE(e.value("chart_sha256").toString(), sha256sum(chartPath));
        QCOMPARE(e.value("chart_records").toInt(), 400);
        QCOMPARE(evidence->chartBytes(), readBytesNativeRecordingEvidence(chartPath));
        QCOMPARE(evidence->sourceClockBytes().size(), 72 + 72 * 400);
        // The saver's kind-5 records: layout 0 only.
        QCOMPARE(e.value("layout_0_records").toInt(), 400);
        QCOMPARE(e.value("layout_1_records").toInt(), 0);
        QCOMPARE(e.value("mixed_layout"), QJsonValue(false));
        const QJsonArray fields = e.value("fields").toArray();
        QCOMPARE(fields.size(), 12);
        QCOMPARE(fields.at(0).toObject().value("minimum").toInt(), 30000);
        QCOMPARE(fields.at(0).toObject().value("maximum").toInt(), 30399);
        for (int k = 7; k <= 10; ++k) {
            const QJsonObject f = fields.at(k).toObject();
            QCOMPARE(f.value("field").toString(), nativeFieldNames().at(k));
            QCOMPARE(f.value("layout_supplied_records").toInt(), 0);
            QCOMPARE(f.value("layout_unsupplied_records").toInt(), 400);
            QVERIFY(!f.contains("minimum") && !f.contains("maximum"));
        }
        QCOMPARE(fields.at(11).toObject().value("layout_supplied_records").toInt(), 400);
        QCOMPARE(e.value("axis").toString(), QStringLiteral("preserved_native_chart_record_index"));
        QCOMPARE(e.value("native_interpolation_status").toString(), QStringLiteral("recorded_explicitly_per_chart_row"));
        QVERIFY(e.value("limitations").toString().startsWith("Per-record decoded/interpolated/unknown"));
        QCOMPARE(e.value("room_audio_requirement").toString(), QStringLiteral("not_required_by_receipt"));
        QCOMPARE(e.value("source_clock").toObject().value("decoded_callback_records").toInt(), 400);
        const QJsonObject timeline = e.value("host_timeline").toObject();
        QCOMPARE(timeline.value("contract").toString(), QStringLiteral("native-host-timeline-1"));
        QCOMPARE(timeline.value("events").toArray().size(), e.value("events").toArray().size());
        QVERIFY(e.value("events").toArray().size() >= 9);
        QCOMPARE(e.value("marker_reconciliation").toObject().value("status").toString(), QStringLiteral("matched"));
        QCOMPARE(e.value("frozen_questions").toArray().size(), 3);
        QCOMPARE(e.value("recording_readability").toObject().value("chart_records").toInt(), 400);
        QCOMPARE(e.size(), 31);

        const QJsonObject r = evidence->recordObject(5);
        QCOMPARE(r.value("record_index").toInt(), 5);
        QCOMPARE(r.value("bvpAmp").toInt(), 30005);
        QCOMPARE(r.value("pressure2_layout_supplied"), QJsonValue(false));
        QCOMPARE(r.value("co2_layout_supplied"), QJsonValue(true));
        QCOMPARE(r.value("packet_type").toInt(), 0);
        QCOMPARE(r.value("source_clock").toObject().value("source_origin").toString(), QStringLiteral("decoded_callback"));
        QCOMPARE(r.size(), 1 + 24 + 3);
        QCOMPARE(failureOf([&] { evidence->recordObject(400); }), QStringLiteral("Native record/field outside preserved evidence"));
        QCOMPARE(failureOf([&] { evidence->storedValue(-1, 0); }), QStringLiteral("Native record/field outside preserved evidence"));
        QCOMPARE(failureOf([&] { evidence->fieldSupplied(0, 12); }), QStringLiteral("Native record/field outside preserved evidence"));

        // Nothing written, and nothing left held: our own writer could take the chart again.
        QCOMPARE(ToolDigests::folderDigests(s.sessionsFolder), before);
        QCOMPARE(sha256sum(s.classicDatabase), classicBefore);
        PreparedRecordingHold hold = openPreparedRecording(s.sessionsFolder, s.sessionId, 40000000);
        QVERIFY(hold.chart.isValid());
    }

    void withoutSourceClock()
    {
        PreparedSessionRequirements r;
        r.finalization = r.contentDigest = true;
        const Session s = recordedSession(r, 360);
        Store store;
        store.open(s.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(store, s.examId, receiptPath(s));
        const QJsonObject e = evidence->evidence();
        QVERIFY(!e.contains("source_clock") && !e.contains("host_timeline"));
        QCOMPARE(e.value("native_interpolation_status").toString(), QStringLiteral("not_recoverable_from_stored_chart"));
        QVERIFY(e.value("limitations").toString().startsWith("Stored chart records may include legacy interpolation"));
        QVERIFY(evidence->sourceClockBytes().isEmpty());
        QVERIFY(!evidence->recordObject(0).contains("source_clock"));
    }

    void withoutContentDigest()
    {
        PreparedSessionRequirements r;
        r.finalization = true;
        const Session s = recordedSession(r, 360);
        Store store;
        store.open(s.prepDatabase, false);
        QCOMPARE(failureOf([&] { NativeRecordingEvidence::load(store, s.examId, receiptPath(s)); }),
                 QStringLiteral("Historical native recording has no required sealed content contract; no inferred upgrade"));
    }

    // The last operator marker at 350: exactly the record count is the end boundary; one record
    // fewer and the marker lies past the recording.
    void markerBoundary_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("message");
        QTest::newRow("at the end") << 350 << noErrorNativeRecordingEvidence;
        QTest::newRow("past the end") << 349 << QStringLiteral("Native operator marker moves backwards or exceeds preserved chart records; no clamping performed");
    }

    void markerBoundary()
    {
        QFETCH(int, rows);
        QFETCH(QString, message);
        const Session s = recordedSession(sourceClockRequirements(), rows);
        Store store;
        store.open(s.prepDatabase, false);
        QCOMPARE(failureOf([&] { NativeRecordingEvidence::load(store, s.examId, receiptPath(s)); }), message);
    }

    void receiptRefusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("session-0") << "session-0" << receiptName;
        QTest::newRow("session-01") << "session-01" << receiptName;
        QTest::newRow("session-2147483648") << "session-2147483648" << receiptName;
        QTest::newRow("backup name") << "bak" << receiptName;
        QTest::newRow("another exam") << "exam" << anotherDatabase;
        QTest::newRow("a copy of the database") << "copy" << anotherDatabase;
        QTest::newRow("one question character") << "question" << QStringLiteral("Native question wording differs from the selected frozen snapshot");
        QTest::newRow("a link to the receipt") << "link" << QStringLiteral("A regular local evidence file is required");
        QTest::newRow("chart byte changed") << "chart" << QStringLiteral("Native stored bytes/counts do not match sealed finalization");
    }

    void receiptRefusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const Session s = recordedSession(sourceClockRequirements(), 360);
        QString path = receiptPath(s);
        QString database = s.prepDatabase;
        QString examId = s.examId;
        if (change.startsWith("session-")) {
            path = s.sessionsFolder + QLatin1Char('/') + change + QStringLiteral(".native-prepared");
            QVERIFY(QFile::copy(receiptPath(s), path));
        } else if (change == "bak") {
            path = receiptPath(s) + QStringLiteral(".bak");
            QVERIFY(QFile::copy(receiptPath(s), path));
        } else if (change == "exam") {
            examId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        } else if (change == "copy") {
            database = s.prepDatabase + QStringLiteral(".copy.ksnext");
            QFile::remove(database);
            QVERIFY(QFile::copy(s.prepDatabase, database));
        } else if (change == "question") {
            QJsonObject record = readSessionSidecar(path);
            QJsonObject transfer = record.value("transfer").toObject();
            QJsonObject binding = transfer.value("binding").toObject();
            QJsonArray questions = binding.value("questions").toArray();
            QJsonObject q = questions.at(1).toObject();
            QString text = q.value("text").toString();
            text[0] = text.at(0) == QLatin1Char('X') ? QLatin1Char('Y') : QLatin1Char('X');
            q.insert("text", text);
            questions.replace(1, q);
            binding.insert("questions", questions);
            transfer.insert("binding", binding);
            record.insert("transfer", transfer);
            QVERIFY(QFile::remove(path));
            writeSessionSidecar(path, record);
        } else if (change == "link") {
            const QString real = path + QStringLiteral(".real");
            QVERIFY(QFile::rename(path, real));
            QVERIFY(QFile::link(real, path));
        } else if (change == "chart") {
            const QString chart = s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);
            QFile file(chart);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(26 * 7);
            file.write("\x01", 1);
        }
        const QStringList before = ToolDigests::folderDigests(s.sessionsFolder);
        Store store;
        store.open(database, false);
        const QString failure = failureOf([&] { NativeRecordingEvidence::load(store, examId, path); });
        QCOMPARE(failure, message);
        QCOMPARE(ToolDigests::folderDigests(s.sessionsFolder), before);
    }

    void leasesLiveWithTheEvidence()
    {
        const Session s = recordedSession(sourceClockRequirements(), 360);
        Store store;
        store.open(s.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(store, s.examId, receiptPath(s));
        QCOMPARE(evidence->leaseCount(), std::size_t(0));
        std::weak_ptr<int> watch;
        {
            auto lease = std::make_shared<int>(7);
            watch = lease;
            evidence->holdLease(lease);
        }
        QVERIFY(!watch.expired());
        QCOMPARE(evidence->leaseCount(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(tst_NativeRecordingEvidence)
#include "tst_NativeRecordingEvidence.moc"

// native-operator-events.csv over a real prepared session: receipt, operator event journal,
// recording and source-clock file made by the hand-off and the saver themselves.
#include "classic/window/ReviewCsvExport.h"

#include "PreparedSessionFixture.h"
#include "acquisition/HostReceipt.h"
#include "acquisition/SaverEngine.h"
#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "classic/NativeHostReplay.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedSessionReceipt.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

using namespace PreparedFixture;

namespace {

// The build takes the review and the snapshot captured from it as a pair, so a test that edits
// loaded.evidence has to capture snapshot again before it builds, as foreignEvents does.
struct Prepared
{
    LoadedReview loaded;
    EvidenceReviewSnapshot snapshot;
};

// Evidence and host replay as the review load would hold them.
Prepared load(Session &s, bool journalFirst)
{
    // The call order alone decides where the events fall. A journal written before
    // recordAndFinalize lies ahead of the first row, one written after it lies past the closed
    // gate.
    if (journalFirst)
        writeJournal(s);
    const QJsonObject saveResult = recordAndFinalize(s, 30);
    if (!journalFirst)
        writeJournal(s);
    const QJsonObject journal = readPreparedEventJournal(s.journalPath, s.receipt);
    Prepared p;
    p.loaded.reviewLoaded = true;
    p.loaded.sessionId = s.sessionId;
    p.loaded.sessionFolder = s.sessionsFolder;
    p.loaded.evidence = QJsonObject{{QStringLiteral("receipt"), s.receipt},
                                    {QStringLiteral("save_result"), saveResult},
                                    {QStringLiteral("events"), journal.value(QStringLiteral("events"))},
                                    {QStringLiteral("status"), journal.value(QStringLiteral("status"))}};
    SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
    QFile clockFile(saver.sourceClockPath(s.sessionId));
    // On this early return hostReplay is still null and the snapshot has not been captured, which
    // is why journalBeforeTheRows checks hostReplay before it reads anything through it.
    if (!clockFile.open(QIODevice::ReadOnly))
        return p;
    // The replay is put together from three sources: the clock description in the receipt, the raw
    // bytes of the clock file, and the gate ticks and row count of the save result. The row count
    // is a JSON number and passes through a double, which holds whole numbers exactly up to 2^53.
    auto replay = std::make_shared<const NativeHostReplay>(
        s.receipt.value(QStringLiteral("source_clock")).toObject(), clockFile.readAll(),
        readCanonicalTicks(saveResult, QStringLiteral("source_gate_ticks")),
        qint64(saveResult.value(QStringLiteral("accepted_chart_records")).toDouble()));
    p.loaded.hostReplay = replay;
    p.loaded.sampleCount = replay->recordCount();
    p.loaded.playheadTick = replay->originTicks();
    p.loaded.reviewGeneration = std::make_shared<const ReviewGeneration>();
    // The capture comes last because it reads p.loaded; fields set after this line would be absent
    // from the snapshot.
    p.snapshot = EvidenceReviewRules::captureEvidenceSnapshot(p.loaded);
    return p;
}

// The range is half open, so the calls (0, 10) and (10, 20) together give 20 rows and no index
// twice. Each row gets a receipt of its own, made just before the packet is handed over, and a
// value of 30000 + i that tells it apart.
void recordRows(SaverEngine &saver, int from, int to)
{
    for (int i = from; i < to; ++i) {
        HostReceipt receipt = decodedReceiptNow(i);
        DevicePacket packet;
        packet.setU16At(0, std::uint16_t(30000 + i));
        saver.notifyKind5Packet(packet, nullptr, &receipt);
    }
}

// Reads the CSV back with Python's csv module, so the quoting is judged by a reader other than the
// code under test. The script also insists on a UTF-8 byte order mark and on CRLF at every line
// end. Cells come back joined by tabs, one row a line, so this works only for cells that hold
// neither a tab nor a line break.
QList<QStringList> parse(const QByteArray &csv)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import csv,sys,io\n"
                                                       "data=sys.stdin.buffer.read()\n"
                                                       "assert data.startswith(b'\\xef\\xbb\\xbf')\n"
                                                       "assert data.count(b'\\r\\n')==data.count(b'\\n')\n"
                                                       "for r in csv.reader(io.StringIO(data.decode('utf-8-sig'),newline='')):\n"
                                                       "  print('\\t'.join(r))")});
    python.write(csv);
    // The script reads standard input to its end, so without this close it would wait for more
    // data and the unlimited wait below would not return.
    python.closeWriteChannel();
    QList<QStringList> rows;
    // A failed assertion in the script gives a nonzero exit code and so an empty list, which the
    // callers notice through their row counts.
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return rows;
    // Skipping empty parts drops only the piece after the last newline here. The split at tabs
    // keeps empty cells, so a row without a selected record still has all 14 columns.
    for (const QString &line : QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows << line.split(QLatin1Char('\t'));
    return rows;
}

}

class tst_OperatorEventsCsv : public QObject
{
    Q_OBJECT
    TransferredExam m_exam;

private slots:
    // Qt Test runs this once before the first test and init() before each test function and each
    // of its data rows. The exam is therefore shared, while every test reserves a session of its
    // own from it.
    void initTestCase() { m_exam.make(2); }
    void cleanupTestCase() { m_exam.release(); }
    void init() { m_exam.useFolders(); }

    // Events before the recording's first row: seekable, held by no row.
    void journalBeforeTheRows()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        Prepared p = load(s, true);
        QVERIFY(p.loaded.hostReplay);
        QByteArray csv;
        QJsonObject member;
        QVERIFY(ReviewCsvExport::buildOperatorEventsCsv(p.loaded, p.snapshot, csv, member));
        const QList<QStringList> rows = parse(csv);
        // The expected row count comes from the journal as it was read back; the CSV adds one
        // header line to it.
        const int events = p.loaded.evidence.value(QStringLiteral("events")).toArray().size();
        QVERIFY(events > 2);
        QCOMPARE(rows.size(), events + 1);
        QCOMPARE(rows[0].join(QLatin1Char(',')),
                 QStringLiteral("sequence,event,question_index,answer,source_clock_id,host_counter_ticks,"
                                "host_offset_ticks,gate_relation,seekable,row_relation,selected_record_index,"
                                "selected_admission_ticks,legacy_display_position,operator_host_elapsed_ms"));
        const QString clockId = p.loaded.hostReplay->clockId();
        for (int i = 1; i < rows.size(); ++i) {
            QCOMPARE(rows[i].size(), 14);
            QCOMPARE(rows[i][4], clockId);
            QCOMPARE(rows[i][8], QStringLiteral("1"));
            // No row was admitted at or before these events, so the selected index and its tick
            // stay empty, although the events are still seekable.
            QVERIFY2(rows[i][9] == QLatin1String("before_first"), qPrintable(rows[i].join(',')));
            QVERIFY(rows[i][10].isEmpty() && rows[i][11].isEmpty());
            // The offset counts from the replay's origin. The numbers are unsigned, so the
            // subtraction relies on no event lying before the origin, a case that foreignEvents
            // expects to be refused.
            QCOMPARE(rows[i][6].toULongLong(), rows[i][5].toULongLong() - p.loaded.hostReplay->originTicks());
        }
        QCOMPARE(member.value(QStringLiteral("rows")).toInt(), events);
        QCOMPARE(member.value(QStringLiteral("post_gate_rows")).toInt(), 0);
        // The digest covers the exact bytes of the file, byte order mark and CRLF included, not
        // the parsed text.
        QCOMPARE(member.value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(csv, QCryptographicHash::Sha256).toHex()));
        // This pins the number of keys in the member, so a key added to it or taken away has to be
        // matched here.
        QCOMPARE(member.size(), 22);
        // The origin is stored as a decimal string; toString() would give an empty string for a
        // JSON number.
        QCOMPARE(member.value(QStringLiteral("origin_ticks")).toString(),
                 QString::number(p.loaded.hostReplay->originTicks()));
        QVERIFY(csv.contains(",\"answer_selected\","));
    }

    // Events written while rows arrive: each is held by the last row admitted before it.
    void journalBetweenRows()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        QJsonObject saveResult;
        {
            // The inner scope ends this saver's life before the files it wrote are read back.
            SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
            QVERIFY(saver.openPreparedSession(s.sessionId, s.receipt.value(QStringLiteral("source_clock")).toObject(),
                                              jsonDigest(s.receipt)));
            // Rows 0 to 9, then the journal, then rows 10 to 19: the events end up between the
            // admissions of rows 9 and 10, which the checks below depend on.
            recordRows(saver, 0, 10);
            writeJournal(s);
            recordRows(saver, 10, 20);
            // The gate closes after the last row and before the session is finalized, so all 20
            // rows and the events lie inside it.
            saver.closeSourceGate();
            saveResult = saveResultOf(s.receipt, saver.finalizeSession());
        }
        const QJsonObject journal = readPreparedEventJournal(s.journalPath, s.receipt);
        // This second engine opens no session; it only supplies the path of the clock file.
        SaverEngine reader(s.sessionsFolder + QLatin1Char('/'));
        QFile clockFile(reader.sourceClockPath(s.sessionId));
        QVERIFY(clockFile.open(QIODevice::ReadOnly));
        auto replay = std::make_shared<const NativeHostReplay>(
            s.receipt.value(QStringLiteral("source_clock")).toObject(), clockFile.readAll(),
            readCanonicalTicks(saveResult, QStringLiteral("source_gate_ticks")),
            qint64(saveResult.value(QStringLiteral("accepted_chart_records")).toDouble()));
        LoadedReview loaded;
        loaded.reviewLoaded = true;
        loaded.sessionId = s.sessionId;
        loaded.sessionFolder = s.sessionsFolder;
        loaded.evidence = QJsonObject{{QStringLiteral("receipt"), s.receipt},
                                      {QStringLiteral("save_result"), saveResult},
                                      {QStringLiteral("events"), journal.value(QStringLiteral("events"))},
                                      {QStringLiteral("status"), journal.value(QStringLiteral("status"))}};
        loaded.hostReplay = replay;
        loaded.sampleCount = replay->recordCount();
        loaded.playheadTick = replay->originTicks();
        loaded.reviewGeneration = std::make_shared<const ReviewGeneration>();
        QCOMPARE(loaded.sampleCount, qint64(20));
        QByteArray csv;
        QJsonObject member;
        QVERIFY(ReviewCsvExport::buildOperatorEventsCsv(loaded, EvidenceReviewRules::captureEvidenceSnapshot(loaded), csv,
                                                        member));
        const QList<QStringList> rows = parse(csv);
        QVERIFY(rows.size() > 3);
        for (int i = 1; i < rows.size(); ++i) {
            QCOMPARE(rows[i][7], QStringLiteral("within_gate"));
            // Two relations are accepted here, but the selected record is the same for both.
            QVERIFY2(rows[i][9] == QLatin1String("gap") || rows[i][9] == QLatin1String("admission"),
                     qPrintable(rows[i].join(',')));
            QCOMPARE(rows[i][10], QStringLiteral("9"));
            QCOMPARE(rows[i][11], QString::number(replay->admissionTick(9)));
            // Row 9 holds the span from its own admission tick up to, but not including, that of
            // row 10. An event exactly on the tick of row 9 belongs to row 9.
            QVERIFY(rows[i][5].toULongLong() >= replay->admissionTick(9));
            QVERIFY(rows[i][5].toULongLong() < replay->admissionTick(10));
        }
    }

    // Events written after the gate closed stay in the file, not seekable, and are counted.
    void journalAfterTheGate()
    {
        Session s = m_exam.reserved(sourceClockRequirements());
        Prepared p = load(s, false);
        QByteArray csv;
        QJsonObject member;
        QVERIFY(ReviewCsvExport::buildOperatorEventsCsv(p.loaded, p.snapshot, csv, member));
        const QList<QStringList> rows = parse(csv);
        // The count is taken from the CSV without its header. If parse() failed it would be -1,
        // which the next check catches.
        const int events = rows.size() - 1;
        QVERIFY(events > 2);
        for (int i = 1; i < rows.size(); ++i) {
            QCOMPARE(rows[i][7], QStringLiteral("after_gate"));
            QCOMPARE(rows[i][8], QStringLiteral("0"));
            QCOMPARE(rows[i][9], QStringLiteral("outside_admission_gate"));
        }
        // The counts overlap: each of these events is counted as after the gate, as not seekable,
        // and among the rows.
        QCOMPARE(member.value(QStringLiteral("post_gate_rows")).toInt(), events);
        QCOMPARE(member.value(QStringLiteral("nonseekable_rows")).toInt(), events);
        QCOMPARE(member.value(QStringLiteral("rows")).toInt(), events);
    }

    // An event of another clock, or one before the origin, fails the whole build.
    void foreignEvents_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("other clock id") << "clock";
        QTest::newRow("tick before the origin") << "tick";
        QTest::newRow("unreadable tick") << "garbage";
        // This case leaves the events untouched and changes the receipt instead.
        QTest::newRow("host replay without a clock requirement") << "receipt";
    }

    void foreignEvents()
    {
        QFETCH(QString, change);
        Session s = m_exam.reserved(sourceClockRequirements());
        Prepared p = load(s, true);
        QJsonArray events = p.loaded.evidence.value(QStringLiteral("events")).toArray();
        // Only the last event is spoiled and the ones before it stay valid, so the test shows that
        // a single bad event at the very end is enough to refuse the file.
        QJsonObject last = events.last().toObject();
        if (change == QLatin1String("clock"))
            last.insert(QStringLiteral("source_clock_id"), QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b"));
        else if (change == QLatin1String("tick"))
            last.insert(QStringLiteral("host_counter_ticks"), QString::number(p.loaded.hostReplay->originTicks() - 1));
        else if (change == QLatin1String("garbage"))
            last.insert(QStringLiteral("host_counter_ticks"), QStringLiteral("12x"));
        // QJsonArray and QJsonObject hand out copies, so the changed event has to go back into the
        // array and the array back into the evidence.
        events.replace(events.size() - 1, last);
        p.loaded.evidence.insert(QStringLiteral("events"), events);
        // The new receipt holds nothing but its contract name, so it has no source_clock any more,
        // while the host replay is still loaded.
        if (change == QLatin1String("receipt"))
            p.loaded.evidence.insert(QStringLiteral("receipt"), QJsonObject{{QStringLiteral("contract"),
                                                                            QStringLiteral("native-prepared-session-3")}});
        // Captured again so that the snapshot describes the changed evidence and not the state
        // load() left.
        p.snapshot = EvidenceReviewRules::captureEvidenceSnapshot(p.loaded);
        QByteArray csv;
        QJsonObject member;
        QVERIFY(!ReviewCsvExport::buildOperatorEventsCsv(p.loaded, p.snapshot, csv, member));
        // A refused build hands out neither the rows that came before the bad event nor a partly
        // filled member.
        QVERIFY(csv.isEmpty());
        QVERIFY(member.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_OperatorEventsCsv)
#include "tst_OperatorEventsCsv.moc"

/*
 * Loads whole prepared sessions as evidence and checks what the load reports, what it refuses and
 * with which message. A helper reserves a session, writes journal and classic markers, and records
 * rows; a test may then alter a file, a database row or a sealed record before or during the load.
 * Changes during a load come through a Store guard, a chart read observer or a replaced
 * finalization inspection. Observer and inspection hooks outlast a single call, so their tests
 * take them off again. Loads that should leave the session folder alone are compared by its
 * digests before and after.
 */
#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"
#include "next/store/Store.h"
#include "platform/HeldFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <sys/stat.h>

#include "tests/ToolDigests.h"

using ToolDigests::sha256sum;

using namespace PreparedFixture;
using StoreTest::sqlite;
using KestrilonNext::Store;

namespace {

// What failureOf gives when the call throws nothing, so rows that succeed and rows that are
// refused share one comparison.
const QString noErrorNativeRecordingEvidence = QStringLiteral("<no error>");
// Shared by two rows: a wrong exam id with the right database, and the right exam id with a copied
// database.
const QString anotherDatabase = QStringLiteral("Native recording belongs to another Next database/exam; no person is name-matched");
const QString receiptName = QStringLiteral("Select the exact original session-N.native-prepared receipt");

// The entry of question q in the transfer's mapping. JSON numbers are doubles, which hold whole
// numbers exactly up to 2 to the power 53, so the cast loses nothing for ids below that.
qint64 legacyId(const Session &s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// The classic window's own markers for the fixture's journal (offsets at 100q+20, answers at 100q+30).
void writeMarkers(const Session &s, int questions)
{
    for (int q = 0; q < questions; ++q) {
        // Question 2 is stored at 220 and its answer at 230 with value 1; question 1 at 120 and
        // 130 with value 0, as odd questions get 0. The arg calls fill the lowest number left, in
        // order: session, question time, legacy id, answer time, answer. An empty reply from
        // sqlite means both inserts went through.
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

// The chart is the file named by the bare session number, with no extension.
QString chartPathOf(const Session &s)
{
    return s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);
}

// The finalization record lies beside the receipt, under the receipt's name with a suffix.
QString saveResultPathOf(const Session &s)
{
    return preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".save-result");
}

// Looks at the entry itself and does not follow a link. A failure gives 0.
quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Another writer's sealed record in place of the one that was there.
void replaceSidecar(const QString &path, const QJsonObject &record)
{
    // The old file is removed first, so the record goes into a new file and a reader that already
    // opened the old one keeps the old content.
    QFile::remove(path);
    writeSessionSidecar(path, record);
}

// Works on its own copy and adds one key. The existing values stay as they are, so a load can
// object only to the record having changed.
QJsonObject withNote(QJsonObject record)
{
    record.insert(QStringLiteral("examiner_note"), QStringLiteral("added later"));
    return record;
}

// `records` chart rows of layout 0, the first field counting the rows.
QByteArray chartOf(qint64 records)
{
    // The zero fill leaves the two bytes after the twelve fields at 0, which gives each row layout
    // 0.
    QByteArray bytes(int(26 * records), '\0');
    char *row = bytes.data();
    for (qint64 i = 0; i < records; ++i, row += 26) {
        // Low byte first: row 300 is stored as 2c 01. The count wraps at 65,536, so row 499,999
        // reads back as 41,247.
        row[0] = char(i & 0xff);
        row[1] = char((i >> 8) & 0xff);
    }
    return bytes;
}

// The SHA-256 of `size` zero bytes: a sparse file's content.
QString zeroSha256(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray block(1 << 20, '\0');
    // Hashes in blocks of 1 MiB instead of building the whole content in memory. For 40,000,080
    // bytes that is 38 full blocks and a last piece of 154,192; the subtraction then takes the
    // counter below zero and ends the loop.
    for (qint64 left = size; left > 0; left -= block.size())
        hash.addData(block.constData(), int(std::min<qint64>(left, block.size())));
    return QString::fromLatin1(hash.result().toHex());
}

// Acts when the chart is read from its first byte the second time: the load's own readback of the
// held recording, after the recording was hashed and compared with the finalization.
class AtChartReadback : public HeldFile::Observer
{
public:
    // Picks out the chart by its identity on disk, as reads of other held files are reported here
    // too.
    quint64 inode = 0;
    // Counts reads of the chart from offset 0, that is, how often a pass over it began.
    int starts = 0;
    // Lets a test check afterwards that the moment was reached at all.
    bool acted = false;
    bool failRead = false;
    std::function<void()> action;

    void reading(const HeldFile::Identity &opened, qint64 offset, qint64, int &error) override
    {
        // The count goes up only for a read of this chart at offset 0, because the earlier
        // conditions end the test first. The hashing pass makes it 1 and is let through, its later
        // blocks have other offsets, and the readback makes it 2 and goes on below.
        if (acted || opened.inode != inode || offset != 0 || ++starts != 2)
            return;
        // Set before the action runs, so reads that the action itself causes are passed over.
        acted = true;
        // The read then counts as failed with an input/output error, as from a bad disk.
        if (failRead)
            error = EIO;
        // Calling an empty std::function would throw, and the failing-read row has no action.
        if (action)
            action();
    }
};

}

// One exam with three questions serves the whole class; each test reserves and records its own
// session, so damage to one session's files does not reach another test.
class tst_NativeRecordingEvidence : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;

    // A whole prepared session: journal, classic markers and `rows` recorded records.
    Session recordedSession(const PreparedSessionRequirements &r, int rows)
    {
        // The order matters: the reserved session supplies the id, paths and question mapping that
        // journal and markers need, and all of these are in place when the recording is finalized.
        // The fixture's journal has its last marker at record 350, so a session with fewer rows is
        // refused by the load.
        Session s = m_exam.reserved(r);
        writeJournal(s);
        writeMarkers(s, 3);
        const QJsonObject result = recordAndFinalize(s, rows);
        // A check macro would return without a value, which a function returning a Session cannot
        // do. The warning names the cause, and the test then fails at its load.
        if (!result.value("success").toBool())
            qWarning("recording failed");
        return s;
    }

    QString receiptPath(const Session &s) const { return preparedReceiptPath(s.sessionsFolder, s.sessionId); }

    // Sealed chart content without a source clock. A test can then replace the chart and bring the
    // finalization into line without a clock file that also has to agree.
    static PreparedSessionRequirements contentDigestRequirements()
    {
        PreparedSessionRequirements r;
        r.finalization = r.contentDigest = true;
        return r;
    }

private slots:
    void initTestCase() { m_exam.make(3); }
    void cleanupTestCase() { m_exam.release(); }
    void init() { m_exam.useFolders(); }

    void loadsARealSessionWithItsSourceClock()
    {
        const Session s = recordedSession(sourceClockRequirements(), 400);
        // Digests of the whole folder before the load, compared at the end of the test to show
        // that loading only reads.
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
        // A head of 72 bytes and then 72 bytes for each of the 400 records, 28,872 in total.
        QCOMPARE(evidence->sourceClockBytes().size(), 72 + 72 * 400);
        // The saver's kind-5 records: layout 0 only.
        QCOMPARE(e.value("layout_0_records").toInt(), 400);
        QCOMPARE(e.value("layout_1_records").toInt(), 0);
        QCOMPARE(e.value("mixed_layout"), QJsonValue(false));
        const QJsonArray fields = e.value("fields").toArray();
        QCOMPARE(fields.size(), 12);
        // The recorder puts 30000 + i into the first field of row i, so 400 rows run from 30000 to
        // 30399.
        QCOMPARE(fields.at(0).toObject().value("minimum").toInt(), 30000);
        QCOMPARE(fields.at(0).toObject().value("maximum").toInt(), 30399);
        // Fields 7 to 10 are the ones layout 0 does not supply; field 11 is supplied again. Supply
        // is a matter of layout and not of the stored value being zero.
        for (int k = 7; k <= 10; ++k) {
            const QJsonObject f = fields.at(k).toObject();
            QCOMPARE(f.value("field").toString(), nativeFieldNames().at(k));
            QCOMPARE(f.value("layout_supplied_records").toInt(), 0);
            QCOMPARE(f.value("layout_unsupplied_records").toInt(), 400);
            // No record supplies the field, so there is no range to state, and both keys are left
            // out instead of being set to zero.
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
        // Each event has one entry on the host timeline, so neither list may drop or add one.
        QCOMPARE(timeline.value("events").toArray().size(), e.value("events").toArray().size());
        QVERIFY(e.value("events").toArray().size() >= 9);
        QCOMPARE(e.value("marker_reconciliation").toObject().value("status").toString(), QStringLiteral("matched"));
        QCOMPARE(e.value("frozen_questions").toArray().size(), 3);
        QCOMPARE(e.value("recording_readability").toObject().value("chart_records").toInt(), 400);
        // Pins the number of top-level keys: one added or lost shows here even if no other check
        // names it.
        QCOMPARE(e.size(), 31);

        const QJsonObject r = evidence->recordObject(5);
        QCOMPARE(r.value("record_index").toInt(), 5);
        QCOMPARE(r.value("bvpAmp").toInt(), 30005);
        QCOMPARE(r.value("pressure2_layout_supplied"), QJsonValue(false));
        QCOMPARE(r.value("co2_layout_supplied"), QJsonValue(true));
        QCOMPARE(r.value("packet_type").toInt(), 0);
        QCOMPARE(r.value("source_clock").toObject().value("source_origin").toString(), QStringLiteral("decoded_callback"));
        // The record index, then a value and a supplied flag for each of 12 fields, then three
        // more, packet_type and source_clock among them.
        QCOMPARE(r.size(), 1 + 24 + 3);
        // With 400 records the last index is 399, so 400 is the first one outside; the next two
        // lines try the index below zero and the field after the last, 11.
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
        // The keys are absent, not null or empty, when the receipt asks for no source clock.
        QVERIFY(!e.contains("source_clock") && !e.contains("host_timeline"));
        // Without the clock nothing says which rows were interpolated, and the evidence states
        // this instead of guessing.
        QCOMPARE(e.value("native_interpolation_status").toString(), QStringLiteral("not_recoverable_from_stored_chart"));
        QVERIFY(e.value("limitations").toString().startsWith("Stored chart records may include legacy interpolation"));
        QVERIFY(evidence->sourceClockBytes().isEmpty());
        QVERIFY(!evidence->recordObject(0).contains("source_clock"));
    }

    void withoutContentDigest()
    {
        PreparedSessionRequirements r;
        // Finalization alone, without the content digest: the recording succeeds, and the load is
        // what refuses it.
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
        // The classic markers end at 230 in both rows, so it is the journal's marker at 350 that
        // decides.
        const Session s = recordedSession(sourceClockRequirements(), rows);
        Store store;
        store.open(s.prepDatabase, false);
        QCOMPARE(failureOf([&] { NativeRecordingEvidence::load(store, s.examId, receiptPath(s)); }), message);
    }

    void receiptRefusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The names that must be refused: zero, a leading zero, one above the largest signed
        // 32-bit number, 2147483647, and a suffix after the receipt's own name.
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
        // These three start out right, and each row spoils one of them or the file behind it, so
        // the message belongs to that one change.
        QString path = receiptPath(s);
        QString database = s.prepDatabase;
        QString examId = s.examId;
        if (change.startsWith("session-")) {
            path = s.sessionsFolder + QLatin1Char('/') + change + QStringLiteral(".native-prepared");
            // The copy has the content of a good receipt, so only its name can be the reason for
            // the refusal.
            QVERIFY(QFile::copy(receiptPath(s), path));
        } else if (change == "bak") {
            path = receiptPath(s) + QStringLiteral(".bak");
            QVERIFY(QFile::copy(receiptPath(s), path));
        } else if (change == "exam") {
            examId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        } else if (change == "copy") {
            database = s.prepDatabase + QStringLiteral(".copy.ksnext");
            // QFile::copy does not overwrite, so a copy left from before would make the next line
            // fail.
            QFile::remove(database);
            QVERIFY(QFile::copy(s.prepDatabase, database));
        } else if (change == "question") {
            // Each JSON object or array taken out here is a copy. The changed question has to be
            // put back level by level, questions, binding, transfer, record, or the edit would be
            // lost.
            QJsonObject record = readSessionSidecar(path);
            QJsonObject transfer = record.value("transfer").toObject();
            QJsonObject binding = transfer.value("binding").toObject();
            QJsonArray questions = binding.value("questions").toArray();
            QJsonObject q = questions.at(1).toObject();
            QString text = q.value("text").toString();
            // The first letter becomes X, or Y if it was X already, so the text changes by one
            // character whatever it was.
            text[0] = text.at(0) == QLatin1Char('X') ? QLatin1Char('Y') : QLatin1Char('X');
            q.insert("text", text);
            questions.replace(1, q);
            binding.insert("questions", questions);
            transfer.insert("binding", binding);
            record.insert("transfer", transfer);
            QVERIFY(QFile::remove(path));
            // Sealed again with the changed text, so the record is intact as a file and it is the
            // comparison of the wording that refuses it.
            writeSessionSidecar(path, record);
        } else if (change == "link") {
            const QString real = path + QStringLiteral(".real");
            QVERIFY(QFile::rename(path, real));
            // The link leads to the untouched receipt under a new name; following it would
            // succeed, so the link itself must be the reason.
            QVERIFY(QFile::link(real, path));
        } else if (change == "chart") {
            const QString chart = s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);
            QFile file(chart);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Byte 182 starts record 7, which stores 30007, in hex 7537. Its low byte becomes 01
            // and the size stays the same.
            file.seek(26 * 7);
            file.write("\x01", 1);
        }
        // Taken after the row's change, so the comparison at the end covers the refused load
        // alone.
        const QStringList before = ToolDigests::folderDigests(s.sessionsFolder);
        Store store;
        store.open(database, false);
        const QString failure = failureOf([&] { NativeRecordingEvidence::load(store, examId, path); });
        QCOMPARE(failure, message);
        QCOMPARE(ToolDigests::folderDigests(s.sessionsFolder), before);
    }

    // Each check of the load met by the change another program, a failed recording or a relinked
    // exam would bring, at the moment it would come; some land while the load runs.
    void refusalsWhileLoading_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        const QString relinked = QStringLiteral("Frozen native evidence belongs to a different examinee/case; no identity relinking is allowed");
        const QString changed = QStringLiteral("Native identity/finalization changed during inspection");
        QTest::newRow("exam relinked to another examinee") << "person_id" << relinked;
        QTest::newRow("exam relinked to another case") << "case_id" << relinked;
        QTest::newRow("receipt rewritten after its first read") << "receipt early"
                                                                << QStringLiteral("Native receipt changed during inspection");
        QTest::newRow("recording finalization failed") << "failed"
                                                       << QStringLiteral("Native recording finalization failed; preserve all evidence for recovery");
        QTest::newRow("chart read fails") << "read error" << QStringLiteral("Native chart readback was incomplete");
        QTest::newRow("receipt rewritten during the readback") << "receipt late" << changed;
        QTest::newRow("finalization rewritten during the readback") << "finalization late" << changed;
    }

    void refusalsWhileLoading()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const Session s = recordedSession(contentDigestRequirements(), 360);
        const QString receipt = receiptPath(s);
        const QString saveResult = saveResultPathOf(s);

        if (change == QLatin1String("person_id") || change == QLatin1String("case_id")) {
            // Another copy of the program relinks the exam row after it was frozen.
            const QString query = QStringLiteral("SELECT %1 FROM exams WHERE id='%2'").arg(change, s.examId);
            // Kept so that the exam can be given back its own link afterwards.
            const QString before = sqlite(s.prepDatabase, query);
            // An empty or error reply must not pass as the old value, since it would later be
            // written into the exam row.
            QVERIFY(!before.isEmpty() && !before.startsWith(QLatin1Char('<')));
            const auto setColumn = [&](const QString &value) {
                return sqlite(s.prepDatabase, QStringLiteral("UPDATE exams SET %1='%2' WHERE id='%3'").arg(change, value, s.examId));
            };
            // A fresh UUID cannot be the id the recording was frozen with.
            QCOMPARE(setColumn(QUuid::createUuid().toString(QUuid::WithoutBraces)), QString());
            // Restores the column on every way out, also when the next check fails and returns
            // early.
            const auto restore = qScopeGuard([&] { setColumn(before); });
            Store store;
            store.open(s.prepDatabase, false);
            QCOMPARE(failureOf([&] { NativeRecordingEvidence::load(store, s.examId, receipt); }), message);
            return;
        }
        if (change == QLatin1String("failed")) {
            QJsonObject result = readSessionSidecar(saveResult);
            // The record says that saving failed and has no digests, and is sealed again, so it
            // reads as a proper report of a failure and not as a damaged file.
            result.insert("success", false);
            result.insert("error", QStringLiteral("Chart write failed: no space left on device"));
            result.insert("chart_sha256", QString());
            result.insert("camera_sha256", QString());
            replaceSidecar(saveResult, result);
        }

        // Between the receipt's first read and its verified reading the load only consults the
        // Store: a rewrite there is a rewrite between the two reads.
        bool armed = false;
        bool rewroteEarly = false;
        const auto guard = [&] {
            if (!armed || rewroteEarly || change != QLatin1String("receipt early"))
                return;
            // Set before the rewrite, so the receipt is rewritten once, at the first consultation
            // after arming.
            rewroteEarly = true;
            replaceSidecar(receipt, withNote(readSessionSidecar(receipt)));
        };
        AtChartReadback readback;
        // The chart is not replaced in this test, so the inode taken here still names it during
        // the load.
        readback.inode = inodeOf(chartPathOf(s));
        readback.failRead = change == QLatin1String("read error");
        if (change == QLatin1String("receipt late"))
            readback.action = [&] { replaceSidecar(receipt, withNote(readSessionSidecar(receipt))); };
        if (change == QLatin1String("finalization late"))
            readback.action = [&] { replaceSidecar(saveResult, withNote(readSessionSidecar(saveResult))); };
        // Whether this row needs the load to get as far as the readback. For the other rows the
        // load must stop earlier, and the observer must stay unused.
        const bool atReadback = readback.failRead || readback.action;

        Store store(guard);
        store.open(s.prepDatabase, false);
        armed = true;
        HeldFile::setObserverForTesting(&readback);
        const QString failure = failureOf([&] { NativeRecordingEvidence::load(store, s.examId, receipt); });
        // Taken off before the checks, which may return, because it points to a local object.
        // failureOf catches the load's exception, so this line is reached in the refused rows too.
        HeldFile::setObserverForTesting(nullptr);
        QCOMPARE(failure, message);
        // Shows that the rewrite came in its own row and in no other; without this the message
        // could have another cause.
        QCOMPARE(rewroteEarly, change == QLatin1String("receipt early"));
        QCOMPARE(readback.acted, atReadback);
    }

    // The record bound of the finalization: a recording of exactly 500,000 chart records loads
    // whole; one record more, of the chart or of the camera, is refused before any byte is held.
    void recordLimit_data()
    {
        QTest::addColumn<qint64>("chartRecords");
        QTest::addColumn<qint64>("cameraRecords");
        QTest::addColumn<QString>("message");
        const QString limit = QStringLiteral("Native inspection record limit exceeded; preserve the originals for a bounded segment reader");
        QTest::newRow("500,000 chart records") << qint64(500000) << qint64(0) << noErrorNativeRecordingEvidence;
        QTest::newRow("500,001 chart records") << qint64(500001) << qint64(0) << limit;
        QTest::newRow("500,001 camera records") << qint64(360) << qint64(500001) << limit;
    }

    void recordLimit()
    {
        QFETCH(qint64, chartRecords);
        QFETCH(qint64, cameraRecords);
        QFETCH(QString, message);
        const Session s = recordedSession(contentDigestRequirements(), 360);
        QJsonObject result = readSessionSidecar(saveResultPathOf(s));
        // In the camera row the recorded chart stays as it is, and only the camera is made too
        // long.
        const QByteArray chart = chartRecords == 360 ? readBytesNativeRecordingEvidence(chartPathOf(s)) : chartOf(chartRecords);
        if (chartRecords != 360) {
            QFile file(chartPathOf(s));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(chart), qint64(chart.size()));
            file.close();
            // Count, size and digest are changed together to fit the new file: 500,000 records of
            // 26 bytes make 13,000,000 bytes.
            result.insert("accepted_chart_records", double(chartRecords));
            result.insert("chart_bytes", double(chart.size()));
            result.insert("chart_sha256", QString::fromLatin1(QCryptographicHash::hash(chart, QCryptographicHash::Sha256).toHex()));
        }
        if (cameraRecords > 0) {
            // The camera file as sparse zero rows: its size and digest are what the finalization seals.
            QFile camera(s.sessionsFolder + QStringLiteral("/cam") + QString::number(s.sessionId));
            QVERIFY(camera.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // 80 bytes for each of 500,001 rows, 40,000,080 in total. Growing an empty file this
            // way leaves a hole that reads as zeros, which is the content zeroSha256 hashes.
            QVERIFY(camera.resize(80 * cameraRecords));
            camera.close();
            result.insert("accepted_camera_records", double(cameraRecords));
            result.insert("camera_bytes", double(80 * cameraRecords));
            result.insert("camera_sha256", zeroSha256(80 * cameraRecords));
        }
        replaceSidecar(saveResultPathOf(s), result);
        // The inspection by itself accepts the altered session, so files and record agree and a
        // refusal by the load comes from the limit.
        QCOMPARE(failureOf([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); }), noErrorNativeRecordingEvidence);

        Store store;
        store.open(s.prepDatabase, false);
        // Declared outside the lambda, so that the evidence outlives the load and can be examined
        // below.
        std::shared_ptr<const NativeRecordingEvidence> evidence;
        QCOMPARE(failureOf([&] { evidence = NativeRecordingEvidence::load(store, s.examId, receiptPath(s)); }), message);
        if (message != noErrorNativeRecordingEvidence)
            return;
        QCOMPARE(evidence->recordCount(), chartRecords);
        QCOMPARE(evidence->evidence().value("chart_records").toDouble(), double(chartRecords));
        QCOMPARE(evidence->evidence().value("layout_0_records").toDouble(), double(chartRecords));
        QVERIFY(evidence->chartBytes() == chart);
        // The last row shows that the end of the chart was loaded too: row 499,999 stores 41,247
        // after the wrap at 65,536.
        QCOMPARE(evidence->storedValue(chartRecords - 1, 0), quint16((chartRecords - 1) & 0xffff));
    }

    // The chart byte count the load reads back must lie from 1 to 13,000,000. A real inspection
    // never passes another (it ties the bytes to the records, which are bounded before), so the
    // inspection's result is altered on its way into the load.
    void chartByteBound_data()
    {
        QTest::addColumn<double>("chartBytes");
        QTest::addColumn<QString>("message");
        const QString bound = QStringLiteral("Native inspection limit is 500,000 chart records; preserve larger originals for a bounded segment reader");
        // A negative value means that the inspection's result is passed on unaltered.
        QTest::newRow("as recorded") << -1.0 << noErrorNativeRecordingEvidence;
        QTest::newRow("0 bytes") << 0.0 << bound;
        // One byte above 500,000 records of 26 bytes.
        QTest::newRow("13,000,001 bytes") << 13000001.0 << bound;
    }

    void chartByteBound()
    {
        QFETCH(double, chartBytes);
        QFETCH(QString, message);
        const Session s = recordedSession(contentDigestRequirements(), 360);
        int inspections = 0;
        // Runs the real inspection and changes only the byte count in its result, so everything
        // else the load sees is sound.
        NativeRecordingEvidence::setFinalizationInspectionForTesting([&](const QString &folder, const QJsonObject &receipt) {
            ++inspections;
            QJsonObject finalization = inspectRecordingFinalization(folder, receipt);
            if (chartBytes >= 0)
                finalization.insert("chart_bytes", chartBytes);
            return finalization;
        });
        // The hook refers to local variables. This guard is declared after them and so is
        // destroyed first, taking the hook off while they still exist.
        const auto restore = qScopeGuard([] { NativeRecordingEvidence::setFinalizationInspectionForTesting({}); });
        Store store;
        store.open(s.prepDatabase, false);
        QCOMPARE(failureOf([&] { NativeRecordingEvidence::load(store, s.examId, receiptPath(s)); }), message);
        // A full load inspects twice, the second time to find changes made meanwhile; a refused
        // byte count ends it after the first.
        QCOMPARE(inspections, message == noErrorNativeRecordingEvidence ? 2 : 1);
    }

    void leasesLiveWithTheEvidence()
    {
        const Session s = recordedSession(sourceClockRequirements(), 360);
        Store store;
        store.open(s.prepDatabase, false);
        const auto evidence = NativeRecordingEvidence::load(store, s.examId, receiptPath(s));
        QCOMPARE(evidence->leaseCount(), std::size_t(0));
        // Watches the lease without keeping it alive, so it tells whether anyone else still does.
        std::weak_ptr<int> watch;
        {
            auto lease = std::make_shared<int>(7);
            watch = lease;
            // When the block ends, the local pointer is gone and the evidence holds the one
            // remaining reference. The evidence is const here, yet it can still take a lease.
            evidence->holdLease(lease);
        }
        QVERIFY(!watch.expired());
        QCOMPARE(evidence->leaseCount(), std::size_t(1));
    }
};

// Supplies main with an application object that needs no display. The moc include after it is
// needed because the test class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_NativeRecordingEvidence)
#include "tst_NativeRecordingEvidence.moc"

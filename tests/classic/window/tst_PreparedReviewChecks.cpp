// The proof a recorded prepared session passes before review, over real sessions: receipt and
// journal from the hand-off, rows and source clock from the saver, room audio from the close job.
#include "classic/window/PreparedReviewChecks.h"

#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "classic/NativeHostReplay.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "tests/ToolDigests.h"
#include "tests/SqliteShell.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QtTest>

using namespace PreparedFixture;

namespace {

// Rows written to each recorded session. The rewritten-chart case seeks to byte 26 * 5, so this
// must stay above 5. recordCountRule_data() repeats 40 as a literal and does not follow a change
// made here.
const int rows = 40;

// The expected texts below are compared whole, so a change of one word in a message makes the
// matching rows fail.
const QString finalizationMissing =
    QStringLiteral("Required recording finalization receipt is missing; retain all files for independent recovery");
const QString finalizationFailed = QStringLiteral(
    "Recording finalization failed; normal Review is blocked. Retain this process and files for independent recovery");
// Shared by the file-based refusals and by recordCountRule(), which calls the count rule directly.
const QString countsDiffer =
    QStringLiteral("Stored record counts differ from acknowledged finalization; no automatic repair is allowed");
// Chart and camera give the same text, so the message alone does not tell which of the two files
// differs.
const QString digestDiffers = QStringLiteral("Recording content digest differs from acknowledged bytes; retain all "
                                             "files for independent recovery. No automatic repair is allowed");
const QString roomAudioFailed = QStringLiteral(
    "Room audio preservation failed or remains incomplete. Keep all session files; no automatic retry was performed.");

qint64 legacyId(const Session& s, int q)
{
    return qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
}

// The window's own markers for the fixture's journal (offsets at 100q+20, answers at 100q+30).
void writeMarkers(const Session& s)
{
    // A separate connection that lives only for this function. Callers write the markers before
    // they open the database handed to the checks.
    ClassicDatabase db(s.classicDatabase);
    const int questions = s.transfer.value("mapping").toArray().size();
    for (int q = 0; q < questions; ++q) {
        // With three questions the offsets are 20, 120 and 220 and the answers 30, 130 and 230;
        // questions 0 and 2 are answered true, question 1 false. A failing QVERIFY marks the test
        // as failed but returns only from this helper, not from its caller.
        QVERIFY(db.insertSessionQuestion(s.sessionId, 100 * q + 20, int(legacyId(s, q)), 3, 0));
        QVERIFY(db.insertSessionAnswer(s.sessionId, 100 * q + 30, int(legacyId(s, q)), q % 2 == 0, 1));
    }
}

// The save result lies beside the receipt under the same name plus a suffix, so both follow the
// session id.
QString saveResultPath(const Session& s)
{
    return preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".save-result");
}

// Every file of the sessions folder with its sha256sum digest.
QMap<QString, QString> folderDigests(const QString& folder)
{
    QStringList paths;
    // Hidden files are included so that a stray temporary file would show up too. The iterator has
    // no subdirectory flag, so only files directly in the folder are seen.
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext())
        paths << it.next();
    // One call digests every path, and the sums are matched back by index, which relies on them
    // coming in the order of the paths.
    const QStringList sums = ToolDigests::sha256sums(paths);
    QMap<QString, QString> digests;
    for (int k = 0; k < paths.size(); ++k)
        digests.insert(paths[k], sums[k]);
    // A map keyed by path makes the comparison independent of directory order. An added, removed
    // or altered file each makes two snapshots unequal.
    return digests;
}

// Replaces the save result with `result` (the test stands in for a finalizer that wrote it so).
void rewriteSaveResult(const Session& s, const QJsonObject& result)
{
    // The previous file goes first, so the new result is written to a free path and nothing of the
    // old one remains.
    QFile::remove(saveResultPath(s));
    writeSessionSidecar(saveResultPath(s), result);
}

// The database as the sqlite3 tool dumps it.
QByteArray sqliteDump(const QString& database)
{
    // The dump is SQL text of schema and rows, so two equal dumps mean equal content whatever the
    // layout of the database file.
    return sqliteshell::run(database, QStringLiteral(".dump")).printed();
}

// Sixty-four hexadecimal digits, the length of a SHA-256 digest, so a refusal comes from the value
// differing and not from a malformed digest.
QString otherDigest()
{
    return QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}

}

class tst_PreparedReviewChecks : public QObject {
    Q_OBJECT
    TransferredExam m_exam;

    // The result keeps a pointer to db, so the caller's database must outlive the check that uses
    // these inputs.
    PreparedReviewChecks::Inputs inputs(const Session& s, ClassicDatabase& db) const
    {
        PreparedReviewChecks::Inputs in;
        in.classicDatabase = s.classicDatabase;
        in.sessionsFolder = s.sessionsFolder + QLatin1Char('/'); // as the window holds it
        in.sessionId = s.sessionId;
        in.classicDb = &db;
        // Runs the work at once on the calling thread with a cancel test that is always false. The
        // result is stored in out before its success flag is returned, so the caller sees the
        // details of a failure as well.
        in.runRoomAudio = [](const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out) {
            out = work([] { return false; });
            return out.success;
        };
        return in;
    }

    // A recorded, finalized source-clock session with its journal and markers.
    Session recorded(QJsonObject* saveResult = nullptr)
    {
        // The receipt has to exist before the journal and the markers that belong to it, and the
        // finalization comes last. The returned save result is what the refusal cases later alter
        // one field at a time.
        Session s = m_exam.reserved(sourceClockRequirements());
        writeJournal(s);
        writeMarkers(s);
        const QJsonObject result = recordAndFinalize(s, rows);
        if (saveResult)
            *saveResult = result;
        return s;
    }

private slots:
    // Three questions. The event count of 11 in intactSessionIsProved() and the marker time 220 in
    // refusals() both depend on this number.
    void initTestCase() { m_exam.make(3); }
    void cleanupTestCase() { m_exam.release(); }
    // Qt Test calls this before every test function and again before every data row.
    void init() { m_exam.useFolders(); }

    void intactSessionIsProved()
    {
        QJsonObject saved;
        Session s = recorded(&saved);
        // Taken before the connection is opened, so the later comparison covers the opening of the
        // database as well as the check itself.
        const QByteArray dumpBefore = sqliteDump(s.classicDatabase);
        ClassicDatabase db(s.classicDatabase);
        const PreparedReviewEvidence proved = PreparedReviewChecks::check(inputs(s, db));
        // The proof reads the classic database only.
        QVERIFY(!dumpBefore.isEmpty());
        QCOMPARE(sqliteDump(s.classicDatabase), dumpBefore);
        const QJsonObject& e = proved.evidence;
        QCOMPARE(e.value("receipt").toObject(), s.receipt);
        QCOMPARE(e.value("save_result").toObject(), saved);
        // The session was reserved with the source clock requirements only, so no room audio part
        // may appear in the evidence.
        QVERIFY(!e.contains("room_audio"));
        QCOMPARE(e.value("recording_content_check").toString(), QStringLiteral("matched_sha256"));
        QCOMPARE(e.value("marker_reconciliation").toObject().value("status").toString(), QStringLiteral("matched"));
        // Three events for each of the three questions and two more for the session: 3 * 3 + 2 =
        // 11.
        QCOMPARE(e.value("events").toArray().size(), 3 * 3 + 2);
        const QJsonObject readability = e.value("recording_readability").toObject();
        QCOMPARE(readability.value("chart_records").toDouble(), double(rows));
        // The digests the review accepted are those an independent tool computes.
        QCOMPARE(readability.value("chart_sha256").toString(),
                 ToolDigests::sha256sum(s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId)));
        QVERIFY(!e.value("source_clock").toObject().isEmpty());
        QVERIFY(proved.hostReplay);
        QCOMPARE(proved.hostReplay->recordCount(), qint64(rows));
        // The tick count is stored as text because a JSON number is a double and cannot hold every
        // 64-bit integer exactly beyond 2^53.
        QCOMPARE(proved.hostReplay->gateTicks(), quint64(saved.value("source_gate_ticks").toString().toULongLong()));
        // The chart file stays held, at its start, for the sample load.
        QVERIFY(proved.hold && proved.hold->chart.isValid());
        // The check has read the whole chart for its digest, so the position must be back at 0, or
        // the sample load would begin past the first row.
        QCOMPARE(proved.hold->chart.device->pos(), qint64(0));
    }

    // Each defect ends the review with its own text and leaves every file as it was.
    void refusals_data()
    {
        // The defect word selects the branch in refusals(); the row name is only for the test
        // output.
        QTest::addColumn<QString>("defect");
        QTest::addColumn<QString>("message");
        QTest::newRow("no save result") << "no-save-result" << finalizationMissing;
        QTest::newRow("success false") << "success-false" << finalizationFailed;
        QTest::newRow("chart counts differ") << "chart-count" << countsDiffer;
        QTest::newRow("camera counts differ") << "camera-count" << countsDiffer;
        QTest::newRow("chart digest differs") << "chart-digest" << digestDiffers;
        QTest::newRow("camera digest differs") << "camera-digest" << digestDiffers;
        // Cutting 10 bytes leaves a broken row, while cutting 72 removes exactly one whole row.
        // Both must give the layout text, so the size has to be held against the expected row
        // count and not merely tested for whole rows.
        QTest::newRow("truncated source clock") << "truncated-clock" << "Source clock file layout/size mismatch";
        QTest::newRow("source clock one row short") << "short-clock" << "Source clock file layout/size mismatch";
        QTest::newRow("no accepted_chart_records") << "no-accepted" << "Invalid recording finalization count";
        QTest::newRow("question marker missing")
            << "no-question-marker" << "Prepared marker is missing from the original database; retain all evidence";
        QTest::newRow("chart row rewritten") << "chart-rewritten" << digestDiffers;
    }

    void refusals()
    {
        QFETCH(QString, defect);
        QFETCH(QString, message);
        QJsonObject saved;
        Session s = recorded(&saved);
        // The chart file is named by the bare session id, without an extension.
        const QString chart = s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);
        const QString clock = s.sessionsFolder + QStringLiteral("/session-") + QString::number(s.sessionId)
            + QStringLiteral(".native-source-clock");
        QJsonObject changed = saved;
        // Adds to a number in the altered copy and leaves saved as it was. A missing key would
        // count as 0, so a misspelt name would add a new field instead of failing.
        auto bump = [&](const char* key, double by) {
            changed.insert(QLatin1String(key), changed.value(QLatin1String(key)).toDouble() + by);
        };
        if (defect == "no-save-result") {
            QVERIFY(QFile::remove(saveResultPath(s)));
        } else if (defect == "success-false") {
            // The failed result is still a complete document on disk, so this case reaches the
            // success flag and is told apart from a missing save result.
            changed.insert("success", false);
            changed.insert("error", QStringLiteral("saver_write_failed"));
            changed.insert("chart_sha256", QString());
            changed.insert("camera_sha256", QString());
            changed.insert("source_clock_sha256", QString());
            rewriteSaveResult(s, changed);
        } else if (defect == "chart-count") {
            // A self-consistent save result that acknowledges one row more than is stored.
            bump("accepted_chart_records", 1);
            // A chart row takes 26 bytes and a clock row 72. Rows and bytes rise together to 41
            // rows, so the result agrees with itself and only the 40 stored rows contradict it.
            bump("chart_bytes", 26);
            bump("source_clock_rows", 1);
            bump("source_clock_bytes", 72);
            rewriteSaveResult(s, changed);
        } else if (defect == "camera-count") {
            // Count and size move together here too, with 80 bytes for one camera record.
            bump("accepted_camera_records", 1);
            bump("camera_bytes", 80);
            rewriteSaveResult(s, changed);
        } else if (defect == "chart-digest") {
            // Counts and sizes keep their true values, so the check gets past them and stops at
            // the digest.
            changed.insert("chart_sha256", otherDigest());
            rewriteSaveResult(s, changed);
        } else if (defect == "camera-digest") {
            changed.insert("camera_sha256", otherDigest());
            rewriteSaveResult(s, changed);
        } else if (defect == "truncated-clock" || defect == "short-clock") {
            QFile file(clock);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(file.size() - (defect == "short-clock" ? 72 : 10)));
        } else if (defect == "no-accepted") {
            changed.remove("accepted_chart_records");
            rewriteSaveResult(s, changed);
        } else if (defect == "no-question-marker") {
            // 220 is the offset marker of the third question, 100 * 2 + 20. Its answer marker at
            // 230 stays, so a single missing row is enough for the refusal.
            QCOMPARE(StoreTest::sqlite(s.classicDatabase,
                                       QStringLiteral("DELETE FROM sessionquestions WHERE sessionID=%1 AND time=220")
                                           .arg(s.sessionId)),
                     QString());
        } else if (defect == "chart-rewritten") {
            QFile file(chart);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Byte 130 is the start of the sixth 26-byte row. Overwriting two bytes keeps the file
            // size and the row count, so only the digest can reveal the change. The end of the
            // block closes the file, which puts the bytes on disk before the folder is digested.
            QVERIFY(file.seek(26 * 5));
            QVERIFY(file.write(QByteArray(2, '\x7f')) == 2);
        }
        // Taken after the defect is in place, so the comparison at the end shows what the check
        // itself did to the folder.
        const QMap<QString, QString> before = folderDigests(s.sessionsFolder);
        ClassicDatabase db(s.classicDatabase);
        QCOMPARE(failureOf([&] { PreparedReviewChecks::check(inputs(s, db)); }), message);
        QCOMPARE(folderDigests(s.sessionsFolder), before);
    }

    // A save result without a row count cannot even reach the host replay; the replay itself
    // refuses the missing count.
    void hostReplayRefusesAMissingCount()
    {
        QJsonObject saved;
        Session s = recorded(&saved);
        // The engine is created only to learn the path of the source clock file; nothing is
        // recorded with it.
        SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
        QFile file(saver.sourceClockPath(s.sessionId));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QJsonObject clock = s.receipt.value("source_clock").toObject();
        // The same clock and bytes succeed first, so the refusal that follows can only come from
        // the removed count.
        QVERIFY(PreparedReviewChecks::buildHostReplay(clock, bytes, saved));
        saved.remove("accepted_chart_records");
        QCOMPARE(failureOf([&] { PreparedReviewChecks::buildHostReplay(clock, bytes, saved); }),
                 QStringLiteral("Host replay record bound exceeded"));
    }

    void recordCountRule_data()
    {
        QTest::addColumn<QJsonObject>("readability");
        QTest::addColumn<QJsonObject>("saveResult");
        QTest::addColumn<bool>("accepted");
        // The stored side has 40 chart rows and no camera rows. No session files are needed, as
        // the rule works on the two objects alone.
        const QJsonObject stored{{"chart_records", 40.0}, {"legacy_camera_records", 0.0}};
        QTest::newRow("equal") << stored << QJsonObject{{"accepted_chart_records", 40}, {"accepted_camera_records", 0}}
                               << true;
        QTest::newRow("chart one more") << stored
                                        << QJsonObject{{"accepted_chart_records", 41}, {"accepted_camera_records", 0}}
                                        << false;
        // The stored camera count is 0, yet an absent count must not be read as 0: a missing
        // acknowledgement is refused even where the numbers would agree.
        QTest::newRow("camera missing") << stored << QJsonObject{{"accepted_chart_records", 40}} << false;
        // Text holding the right digits is refused as well; the count has to be a JSON number.
        QTest::newRow("count as text") << stored
                                       << QJsonObject{{"accepted_chart_records", "40"}, {"accepted_camera_records", 0}}
                                       << false;
    }

    void recordCountRule()
    {
        QFETCH(QJsonObject, readability);
        QFETCH(QJsonObject, saveResult);
        QFETCH(bool, accepted);
        QCOMPARE(failureOf([&] { PreparedReviewChecks::requireRecordCounts(readability, saveResult); }),
                 accepted ? QStringLiteral("<no error>") : countsDiffer);
    }

    // Room audio: verified away from the GUI thread, then the receipt read again.
    void roomAudioSession_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("verified") << "verified" << "<no error>";
        QTest::newRow("left pending") << "pending" << roomAudioFailed;
        QTest::newRow("receipt replaced between readings") << "replaced" << roomAudioFailed;
        // A destroyed window is not an error: the check returns without a message, and the caller
        // must look at the abandoned flag.
        QTest::newRow("window destroyed meanwhile") << "gone" << "<no error>";
    }

    void roomAudioSession()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        Session s = m_exam.reserved(allRequirements());
        // 4800 frames are a tenth of a second at the 48000 Hz asserted below. The audio is
        // recorded and closed before the journal is written and the session finalized.
        RoomAudioSessionFixture::recordAndClose(s, 4800);
        writeJournal(s);
        writeMarkers(s);
        const QJsonObject saved = recordAndFinalize(s, rows);
        QVERIFY(!saved.isEmpty());
        ClassicDatabase db(s.classicDatabase);
        PreparedReviewChecks::Inputs in = inputs(s, db);
        int reads = 0;
        // Wraps the real loader to count its calls. The lambda holds reads and mode by reference,
        // so both must live until the check has returned.
        in.readReceipt = [&](const QString& database, const QString& folder, int id) {
            QJsonObject receipt = loadVerifiedPreparedReceipt(database, folder, id);
            // The stored receipt as another process left it after the verification.
            if (++reads == 2 && mode == "replaced")
                receipt.insert("room_audio_required", false);
            return receipt;
        };
        // Reports failure without running the work or touching the result, as when the close was
        // left unfinished.
        if (mode == "pending")
            in.runRoomAudio = [](const NativeAudioFileWork::Work&, NativeAudioFileWork::Result&) { return false; };
        bool gone = false;
        // Reads the variable at each call, not a copy made here, so setting gone afterwards still
        // takes effect.
        in.windowGone = [&] { return gone; };
        if (mode == "gone")
            gone = true;
        // Declared outside the lambda so that the evidence can be examined after failureOf() has
        // returned.
        PreparedReviewEvidence proved;
        QCOMPARE(failureOf([&] { proved = PreparedReviewChecks::check(in); }), message);
        if (mode == "verified") {
            QCOMPARE(reads, 2);
            const QJsonObject audio = proved.evidence.value("room_audio").toObject();
            QCOMPARE(audio.value("frames").toDouble(), 4800.0);
            QCOMPARE(audio.value("sample_rate").toInt(), 48000);
            QCOMPARE(proved.evidence.value("save_result").toObject(), saved);
            QVERIFY(!proved.roomAudioLeases.empty());
            QVERIFY(proved.hostReplay);
        }
        if (mode == "gone") {
            // Evidence must be empty when the check was abandoned, so that a caller cannot mistake
            // a partial proof for a full one.
            QVERIFY(proved.abandoned);
            QVERIFY(proved.evidence.isEmpty());
        }
    }
};

// A QCoreApplication is enough because no widget is created. The moc include that follows is
// needed since the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_PreparedReviewChecks)
#include "tst_PreparedReviewChecks.moc"

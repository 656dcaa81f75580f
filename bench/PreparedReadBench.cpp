// Reading one prepared session back against opening its sealed events alone, same run.
//
//   build/bench/bench_prepared_read [events]     (default 100000; the receipt has 1000 questions)
//
// Ours: loadVerifiedPreparedReceipt, readPreparedEventJournal, verifyPreparedJournalState and
// buildPreparedPresentations. Baseline: read the journal file and SealedJsonEnvelope::open every
// frame (decrypt and parse), nothing else. Also prints `sha256sum` of the receipt and the journal.
// Targets: ours / baseline at most 3.

#include "BenchTarget.h"
#include "app/ClassicDatabase.h"
#include "evidence/JsonDigest.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedMarkers.h"
#include "next/handoff/PreparedStartChecks.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Goes into both the receipt's source clock and every event's source_clock_id, so journal and
// receipt name the same clock.
const QString clockId = QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b");

// Builds the two question lists in one loop so that entry i of the frozen questions and entry i of
// the mapping share id and text. The caller passes the database path that is recorded as the
// legacy database.
QJsonObject transferReceipt(const QString &classic, int questions)
{
    QJsonArray frozen, mapping;
    // Parallel to letters below: both are indexed by i % 4 and must keep the same order. Question
    // 5 is q-5, of type "neutral" with letter "N", since 5 % 4 = 1.
    static const char *const types[] = {"relevant", "neutral", "comparison", "instruction"};
    static const char *const letters[] = {"R", "N", "C", "I"};
    for (int i = 0; i < questions; ++i) {
        const QString id = QStringLiteral("q-%1").arg(i);
        const QString text = QStringLiteral("Did you take the van on the evening of day %1?").arg(i);
        frozen.append(QJsonObject{{"id", id}, {"text", text}, {"type", types[i % 4]}});
        // Legacy ids count from 1 while the loop counts from 0, so q-5 has legacy id 6.
        mapping.append(QJsonObject{{"id", id}, {"text", text}, {"legacy_question_id", i + 1},
                                   {"legacy_type", letters[i % 4]}, {"color", "#335c81"}, {"expected_yes", i % 2 == 0}});
    }
    QJsonObject receipt{
        {"contract", "native-prepared-transfer-1"},
        {"transfer_id", QString(64, QLatin1Char('a'))},
        {"source_database", "/nowhere/prep.ksnext"},
        {"legacy_database", classic},
        {"actor", "Examiner A"},
        {"binding", QJsonObject{{"contract", "next-session-binding-1"}, {"exam_id", "exam-1"}, {"snapshot_id", "s-1"},
                                {"snapshot_digest", QString(64, QLatin1Char('b'))}, {"questions", frozen},
                                {"mode", "development_bench_not_professional_exam"}, {"clock", "host_receipt_monotonic"},
                                {"speech_detection", false}, {"professional_ready", false}}},
        {"customer_id", 1},
        {"question_set_id", 1},
        {"mapping", mapping},
        {"backup", "/nowhere/backup.db"},
        {"created_utc", "2026-01-01T00:00:00.000Z"},
        {"professional_ready", false},
        {"person_mapping", "operator_declared_not_inferred"},
    };
    // The digest is computed before its own key is inserted, so it covers all the other fields. A
    // field added or changed after this line would no longer match it.
    receipt.insert("receipt_digest", jsonDigest(receipt));
    return receipt;
}

// Wraps the event in a sealed envelope and puts its length in front, which is the layout the
// baseline loop in main walks through.
QByteArray frame(const QJsonObject &event)
{
    const QByteArray sealed = SealedJsonEnvelope::seal(QJsonObject{
        {"contract", SealedJsonEnvelope::contract}, {"kind", "native-session-event-1"}, {"record", event}});
    QByteArray out(4, '\0');
    // The length is four bytes, highest first, and counts the sealed bytes without the prefix
    // itself. A sealed size of 300 is written as 00 00 01 2C.
    out[0] = char(sealed.size() >> 24);
    out[1] = char(sealed.size() >> 16);
    out[2] = char(sealed.size() >> 8);
    out[3] = char(sealed.size());
    return out + sealed;
}

// The time includes starting the process as well as the hashing, and the wait has no time limit.
double sha256sumMs(const QStringList &files)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("sha256sum"), files);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e6;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int eventCount = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    // Set before the first database or sealing call, so that code reading the variable finds a
    // folder inside the temporary directory.
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString db = dir.filePath(QStringLiteral("Kestrilon.db"));
    const QString sessions = dir.filePath(QStringLiteral("sessions"));
    QDir().mkpath(sessions);
    {
        // Lives only in this block, so the object is gone before the file is opened again through
        // the other connection below.
        ClassicDatabase classic(db);
        // The constructor made the tables.
        if (!classic.insertCustomer(QStringLiteral("Dana Levi"), QString()) || classic.insertSession(1) <= 0)
            return 1;
    }
    // Comes after the block above because the database file has to exist by now. The returned
    // path, not the one typed here, is what the receipt records.
    const QString canonical = KestrilonNext::requireExistingLocalFile(db);
    qint32 sessionTime = 0;
    {
        // The session time is read back from the stored row instead of being made up, so the
        // receipt's session_time agrees with the database. The connection closes with the block,
        // ahead of the timed part.
        KestrilonNext::ClassicDatabaseConnection c(db, true);
        sessionTime = KestrilonNext::readClassicSessionRow(c, 1).time;
    }
    // Ticks and frequency are text because a JSON number held as a double is exact only up to
    // 2^53. At this frequency one tick is a nanosecond.
    const QJsonObject clock{{"contract", "native-source-clock-1"},
                            {"clock", "windows_qpc_host_receipt_not_device_time"},
                            {"origin_ticks", "1000"},
                            {"frequency", "1000000000"},
                            {"clock_id", clockId}};
    const QJsonObject receipt{
        {"contract", "native-prepared-session-5"},
        {"session_id", 1},
        {"session_time", sessionTime},
        {"transfer", transferReceipt(canonical, 1000)},
        {"professional_ready", false},
        {"timing", "legacy_display_position_and_operator_host_clock_not_verified_speech_or_device_clock"},
        {"recording_finalization_required", true},
        {"recording_content_digest_required", true},
        {"source_clock_required", true},
        {"source_clock", clock},
    };
    // The timed load is given only the sessions folder and the id 1, so the receipt has to lie at
    // the path derived from those two.
    const QString receiptPath = KestrilonNext::preparedReceiptPath(sessions, 1);
    KestrilonNext::writeSessionSidecar(receiptPath, receipt);

    // The journal: questions asked and answered in turn, then the stop.
    const QString sessionDigest = jsonDigest(receipt);
    // Taken from the finished receipt, so the question ids in the events are the ones the receipt
    // lists.
    const QJsonArray mapping = receipt.value("transfer").toObject().value("mapping").toArray();
    QByteArray journal;
    QString previous;
    for (int n = 0; n < eventCount; ++n) {
        QString kind;
        int question = -1;
        // The start is tested before the stop, so a journal of a single event holds just
        // session_started.
        if (n == 0) {
            kind = QStringLiteral("session_started");
        } else if (n == eventCount - 1) {
            kind = QStringLiteral("operator_stopped");
        } else {
            // Three events per question, then the next question, wrapping after the last. Events 1
            // to 3 belong to question 0 and event 4 to question 1, while event 3001 is question 0
            // again. With the default count the last event before the stop, n = 99998, is the
            // offset of question 332, which therefore gets no answer.
            const int step = (n - 1) % 3;
            question = ((n - 1) / 3) % mapping.size();
            kind = step == 0 ? QStringLiteral("question_onset") : step == 1 ? QStringLiteral("question_offset")
                                                                           : QStringLiteral("answer_selected");
        }
        // Position, elapsed time and counter all rise with n, so the events are in order by each
        // of them: event 3 has position 30, 300 ms and 5000 ticks. The tick value is widened to 64
        // bits before multiplying.
        QJsonObject event{{"contract", "native-prepared-event-1"}, {"session_digest", sessionDigest}, {"sequence", n},
                          {"previous_digest", previous}, {"kind", kind}, {"question_index", question},
                          {"display_position", n * 10}, {"host_elapsed_ms", n * 100},
                          {"answer", kind == QLatin1String("answer_selected") ? QStringLiteral("yes") : QString()},
                          {"source", "operator_control_not_speech_detection"},
                          {"host_counter_ticks", QString::number(2000 + qint64(n) * 1000)}, {"source_clock_id", clockId}};
        // The start and the stop keep question index -1 and carry no question_id key at all.
        if (question >= 0)
            event.insert("question_id", mapping.at(question).toObject().value("id"));
        journal += frame(event);
        // The digest is of the plain event, not of its sealed frame, and goes into the next
        // event's previous_digest. Events must therefore be built in sequence, and changing one
        // breaks the link from its successor.
        previous = jsonDigest(event);
    }
    const QString journalPath = receiptPath + QStringLiteral(".events");
    {
        // The block closes the file, which flushes it, before the timed part reads it back.
        QFile file(journalPath);
        file.open(QIODevice::WriteOnly);
        file.write(journal);
    }

    // Each step uses what the earlier ones returned: the journal is read against the loaded
    // receipt, and the last two steps take both. All four count as one time.
    QElapsedTimer timer;
    timer.start();
    const QJsonObject loaded = KestrilonNext::loadVerifiedPreparedReceipt(db, sessions, 1);
    const QJsonObject read = KestrilonNext::readPreparedEventJournal(journalPath, loaded);
    KestrilonNext::verifyPreparedJournalState(loaded, read);
    const QJsonObject presentations = KestrilonNext::buildPreparedPresentations(loaded, read);
    const double ours = timer.nsecsElapsed() / 1e6;

    // The baseline reads the journal second, so the file is already in the system's cache from the
    // first read. Its time includes reading the file, as the other side's does.
    timer.restart();
    QByteArray bytes;
    {
        QFile file(journalPath);
        file.open(QIODevice::ReadOnly);
        bytes = file.readAll();
    }
    int opened = 0;
    // Walks the frames by their length prefixes and stops when fewer than four bytes are left, too
    // few for another prefix.
    for (int offset = 0; offset + 4 <= bytes.size();) {
        const auto *d = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
        // The bytes are read as unsigned and widened before shifting; as signed chars, values from
        // 0x80 up would spill sign bits into the length. The bytes 00 00 01 2C give 256 + 44 =
        // 300.
        const int length = int((quint32(d[0]) << 24) | (quint32(d[1]) << 16) | (quint32(d[2]) << 8) | d[3]);
        // Wraps the sealed bytes without copying them, so no copy is added to the baseline's time.
        // The view is valid only while bytes stays alive and unchanged.
        const QJsonObject envelope = SealedJsonEnvelope::open(QByteArray::fromRawData(bytes.constData() + offset + 4, length));
        // Counts the envelopes that really yielded a record. The number is printed beside the
        // baseline time and should equal the event count.
        opened += envelope.contains(QStringLiteral("record")) ? 1 : 0;
        offset += 4 + length;
    }
    const double baseline = timer.nsecsElapsed() / 1e6;
    // Runs after both times have been taken, so the child process adds nothing to either.
    const double sums = sha256sumMs({receiptPath, journalPath});

    // The counts let a reader check that the timed calls handled the whole journal before trusting
    // the times.
    std::printf("events: %d (read %d, status %s), presentations: %d, journal bytes: %d\n", eventCount,
                int(read.value("events").toArray().size()), qPrintable(read.value("status").toString()),
                int(presentations.value("presentations").toArray().size()), int(bytes.size()));
    std::printf("ours (load receipt, read journal, verify, presentations): %.1f ms\n", ours);
    std::printf("baseline (open and parse every sealed event):             %.1f ms (%d opened)\n", baseline, opened);
    std::printf("sha256sum of receipt and journal:                         %.1f ms\n", sums);
    std::printf("ratio ours / baseline:  %.2f (target <= 3)%s\n", ours / baseline, BenchTarget::missed(ours / baseline <= 3));
    std::printf("ratio ours / sha256sum: %.2f\n", ours / sums);
    return 0;
}

/*
 * Exercises the event journal of a prepared session from both ends: NativeSessionEvents appends
 * records to a file, and readPreparedEventJournal turns that file back into a JSON object with a
 * status and an event list. On disk a record is a 4-byte big-endian length and a sealed JSON
 * envelope, and each event carries the digest of the one before it, so the tests can cut, swap or
 * rewrite frames and name the refusal they expect. The two receipts used throughout come from one
 * transfer and are made once; each test writes to journal paths of its own, because a writer
 * refuses an existing file.
 */
#include "PreparedSessionFixture.h"

#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "platform/NewFile.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PreparedFixture;

namespace {

const QString noErrorNativeSessionEvents = QStringLiteral("<no error>");
const QString torn = QStringLiteral("incomplete_torn_tail");
const QString unterminated = QStringLiteral("incomplete_unterminated");
const QString stopped = QStringLiteral("operator_stopped_not_a_coverage_certificate");

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the file or replaces what it held. A failed check leaves only this function: the calling
// test is marked as failed but carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The frames of a journal, each with its 4-byte length.
QList<QByteArray> framesOf(const QByteArray &bytes)
{
    QList<QByteArray> frames;
    int offset = 0;
    while (offset + 4 <= bytes.size()) {
        const auto *d = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
        // The length is big-endian and counts the payload alone: bytes 00 00 01 02 give 258, so
        // the frame takes 262 bytes. The casts to quint32 keep the shift by 24 out of the sign bit
        // of an int.
        const int length = int((quint32(d[0]) << 24) | (quint32(d[1]) << 16) | (quint32(d[2]) << 8) | d[3]);
        if (length < 1 || offset + 4 + length > bytes.size())
            break; // a torn tail is not a frame
        // The length bytes stay with the payload, so joining the frames gives back the journal's
        // bytes and a test can reorder or drop frames without encoding them again.
        frames.append(bytes.mid(offset, 4 + length));
        offset += 4 + length;
    }
    return frames;
}

// Wraps a record as the writer does, so that a forged record has a valid seal and length and is
// refused for its content. A caller passes another kind to forge the envelope itself.
QByteArray frameOf(const QJsonObject &record, const QString &kind = QStringLiteral("native-session-event-1"))
{
    const QByteArray sealed = SealedJsonEnvelope::seal(
        QJsonObject{{"contract", SealedJsonEnvelope::contract}, {"kind", kind}, {"record", record}});
    QByteArray frame(4, '\0');
    // Each char() keeps the low 8 bits of the shifted size, high byte first: a 300-byte envelope
    // gets 00 00 01 2C.
    frame[0] = char(sealed.size() >> 24);
    frame[1] = char(sealed.size() >> 16);
    frame[2] = char(sealed.size() >> 8);
    frame[3] = char(sealed.size());
    return frame + sealed;
}

// A count beyond the end gives the whole array, and 0 gives an empty one.
QJsonArray firstOf(const QJsonArray &array, int count)
{
    QJsonArray out;
    for (int i = 0; i < count && i < array.size(); ++i)
        out.append(array.at(i));
    return out;
}

// A length with no payload behind it, for sizes that frameOf cannot produce, such as 0. The value
// 1048577 becomes 00 10 00 01.
QByteArray lengthOnly(quint32 length)
{
    QByteArray frame(4, '\0');
    frame[0] = char(length >> 24);
    frame[1] = char(length >> 16);
    frame[2] = char(length >> 8);
    frame[3] = char(length);
    return frame;
}

}

// The folders and both receipts are shared by all tests and set up once, so a test that needs a
// changed receipt or event works on a copy.
class tst_NativeSessionEvents : public QObject
{
    Q_OBJECT

    StoreTest::Folders *m_folders = nullptr;
    Session m_clocked;  // contract 5: events carry host counter ticks
    // Its receipt has no source clock, so events written under it have no tick keys. Being a
    // different receipt, it also serves as the wrong session for a journal of m_clocked.
    QJsonObject m_plain; // contract 3 receipt of the same transfer
    int m_journals = 0;

    // The counter rises before use, so the first path ends in journal-1.events and no name comes
    // twice. Opening a writer on a used path would fail.
    QString newPath() { return m_folders->path(QStringLiteral("sessions/journal-%1.events").arg(++m_journals)); }

    quint64 origin() const
    {
        // Ticks are kept as decimal strings because a JSON number is a double, exact for whole
        // numbers only up to 2^53.
        return m_clocked.receipt.value("source_clock").toObject().value("origin_ticks").toString().toULongLong();
    }

    // A stopped journal of two answered questions with explicit ticks; returns its path.
    QString completeJournal(const QJsonObject &receipt)
    {
        // The tests rely on the order below. Opening writes event 0; question 0 takes events 1 to
        // 3, the pause and resume are 4 and 5, question 1 takes 6 to 8, and stop() adds event 9,
        // which makes ten.
        const QString path = newPath();
        NativeSessionEvents events;
        events.open(path, receipt);
        // Ticks may not run backwards. A base below the counter value sampled by open() would make
        // the first append fail; the offsets 1 to 9 then keep the order fixed whatever the speed
        // of the machine.
        const quint64 t = qpcNow() + 1000000000ULL; // after the start event's own sample
        events.append("question_onset", 0, 10, 100, QString(), t + 1);
        events.append("question_offset", 0, 20, 200, QString(), t + 2);
        events.append("answer_selected", 0, 30, 300, "yes", t + 3);
        events.append("paused", -1, 31, 310, QString(), t + 4);
        events.append("resumed", -1, 32, 320, QString(), t + 5);
        events.append("question_onset", 1, 40, 400, QString(), t + 6);
        events.append("question_offset", 1, 50, 500, QString(), t + 7);
        events.append("answer_selected", 1, 60, 600, "no", t + 8);
        events.stop(70, 700, t + 9);
        return path;
    }

private slots:
    void initTestCase()
    {
        m_folders = new StoreTest::Folders;
        m_clocked = transferred(*m_folders, 2);
        // reserve() puts its result into the session it is given. The second reservation below
        // therefore works on a copy, which keeps the clocked receipt intact while both share one
        // transfer.
        reserve(m_clocked, sourceClockRequirements());
        PreparedSessionRequirements three;
        // Only these two requirements are asked for, not a source clock, which is what makes this
        // the plain receipt.
        three.finalization = three.contentDigest = true;
        Session other = m_clocked;
        reserve(other, three);
        m_plain = other.receipt;
    }

    void cleanupTestCase() { delete m_folders; }

    // A test with folders of its own unsets both variables when it ends.
    void init()
    {
        // Set again before each test, since one that ran earlier may have removed the variables.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_folders->path(QStringLiteral("data"))));
        m_folders->useKey(QStringLiteral("keys"));
    }

    void newJournalHoldsTheStart()
    {
        const QString path = newPath();
        {
            // The inner scope ends the writer without stop(). That releases the journal for
            // reading but leaves it without a closing event, hence the unterminated status below.
            NativeSessionEvents events;
            events.open(path, m_clocked.receipt);
            // Held by its writer: not readable yet.
            QCOMPARE(failureOf([&] { readPreparedEventJournal(path, m_clocked.receipt); }),
                     QStringLiteral("Event evidence unavailable/bounded"));
            // A writer object serves one journal: a second open() is refused even with a fresh
            // path.
            QCOMPARE(failureOf([&] { events.open(newPath(), m_clocked.receipt); }), QStringLiteral("Use a new event writer"));
        }
        struct stat st;
        QCOMPARE(::stat(path.toUtf8().constData(), &st), 0);
        // The mask drops the file type bits; 0600 means that only the owner can read or write the
        // journal.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const QJsonObject journal = readPreparedEventJournal(path, m_clocked.receipt);
        QCOMPARE(journal.value("status").toString(), unterminated);
        QCOMPARE(journal.value("professional_ready"), QJsonValue(false));
        const QJsonArray events = journal.value("events").toArray();
        // No append was called, so the single event comes from open() itself.
        QCOMPARE(events.size(), 1);
        const QJsonObject first = events.first().toObject();
        QCOMPARE(first.value("kind").toString(), QStringLiteral("session_started"));
        QCOMPARE(first.value("sequence").toInt(), 0);
        // The first event has no predecessor, so its chain link is empty. The session digest below
        // ties the journal to this receipt and is what makes another session's receipt fail.
        QCOMPARE(first.value("previous_digest").toString(), QString());
        QCOMPARE(first.value("session_digest").toString(), jsonDigest(m_clocked.receipt));
        // An index of -1 marks an event that belongs to no question.
        QCOMPARE(first.value("question_index").toInt(), -1);
        QCOMPARE(first.value("source").toString(), QStringLiteral("operator_control_not_speech_detection"));
        QCOMPARE(first.value("source_clock_id"), m_clocked.receipt.value("source_clock").toObject().value("clock_id"));
        QVERIFY(first.value("host_counter_ticks").toString().toULongLong() >= origin());
        // The same receipt does not help: an existing journal is neither continued nor
        // overwritten.
        QCOMPARE(failureOf([&] { NativeSessionEvents again; again.open(path, m_clocked.receipt); }),
                 QStringLiteral("Cannot create new event evidence"));
    }

    void completeJournalReadsBack()
    {
        const QString path = completeJournal(m_clocked.receipt);
        // The hash is compared again after reading and verifying, to show that neither changes the
        // evidence file.
        const QByteArray before = StoreTest::fileSha256(path);
        const QJsonObject journal = readPreparedEventJournal(path, m_clocked.receipt);
        QCOMPARE(journal.value("status").toString(), stopped);
        const QJsonArray events = journal.value("events").toArray();
        QCOMPARE(events.size(), 10);
        QString previous;
        for (int i = 0; i < events.size(); ++i) {
            const QJsonObject e = events.at(i).toObject();
            QCOMPARE(e.value("sequence").toInt(), i);
            // Follows the chain: event i must hold the digest of the whole event i-1, including
            // that event's own previous_digest. Changing one event therefore breaks the link in
            // its successor.
            QCOMPARE(e.value("previous_digest").toString(), previous);
            previous = jsonDigest(e);
        }
        // The append calls pass an index only; the writer takes the id from the frozen mapping.
        // Event 4 is the pause, with index -1, and so has no id at all.
        QCOMPARE(events.at(1).toObject().value("question_id"),
                 m_clocked.transfer.value("mapping").toArray().at(0).toObject().value("id"));
        QVERIFY(!events.at(4).toObject().contains("question_id"));
        QCOMPARE(failureOf([&] { verifyPreparedJournalState(m_clocked.receipt, journal); }), noErrorNativeSessionEvents);
        QCOMPARE(StoreTest::fileSha256(path), before);
        // Without a source clock no tick keys are written.
        const QJsonObject plain = readPreparedEventJournal(completeJournal(m_plain), m_plain);
        // completeJournal passed ticks here too; under a receipt without a source clock they are
        // left out.
        QVERIFY(!plain.value("events").toArray().at(1).toObject().contains("host_counter_ticks"));
        QCOMPARE(plain.value("status").toString(), stopped);
        // Stopped: nothing more is accepted.
        NativeSessionEvents events2;
        events2.open(newPath(), m_plain);
        events2.stop(1, 1, 0);
        QVERIFY(events2.isStopped());
        QCOMPARE(failureOf([&] { events2.append("paused", -1, 2, 2, QString(), 0); }),
                 QStringLiteral("Event evidence unavailable/bounded"));
    }

    void appendRules_data()
    {
        // A script is a list of steps separated by semicolons, each with six fields. Only the last
        // step of a refused script may fail, because the test stops at the first refusal and
        // compares that message.
        QTest::addColumn<QString>("script"); // kind,question,position,elapsed,answer,ticks-offset; ...
        QTest::addColumn<QString>("message");
        QTest::newRow("two onsets") << "question_onset,0,1,1,,1;question_onset,1,2,2,,2"
                                    << "Finish the preceding question before another onset";
        // An answer needs the offset of its question first; an onset alone is not enough.
        QTest::newRow("answer after onset") << "question_onset,0,1,1,,1;answer_selected,0,2,2,yes,2"
                                            << "Answer selection requires its matching question boundary";
        QTest::newRow("answer maybe") << "question_onset,0,1,1,,1;question_offset,0,2,2,,2;answer_selected,0,3,3,maybe,3"
                                      << "Answer selection requires its matching question boundary";
        QTest::newRow("offset of another question") << "question_onset,0,1,1,,1;question_offset,1,2,2,,2"
                                                    << "Question end requires its matching onset";
        // A pause and resume between onset and offset leave the open question as it was, so its
        // offset and answer are still accepted.
        QTest::newRow("pause inside a question") << "question_onset,0,1,1,,1;paused,-1,2,2,,2;resumed,-1,3,3,,3;question_offset,0,4,4,,4;answer_selected,0,5,5,no,5"
                                                 << "<no error>";
        QTest::newRow("pause claiming a question") << "paused,0,1,1,,1" << "Session event cannot claim a question";
        // The mapping has two questions, so 0 and 1 are valid and 2 is the first index past the
        // end. On the low side -1 is valid for events without a question, and -2 is not.
        QTest::newRow("index equal to the mapping") << "question_onset,2,1,1,,1" << "Question outside the frozen mapping";
        QTest::newRow("index below -1") << "paused,-2,1,1,,1" << "Question outside the frozen mapping";
        QTest::newRow("unknown kind") << "looked_up,0,1,1,,1" << "Unsupported operator event";
        // Only open() writes the start event; append() treats it like an unknown kind.
        QTest::newRow("second start") << "session_started,0,1,1,,1" << "Unsupported operator event";
        // Elapsed time may stand still but not fall: after 50, a second 50 is accepted and 49 is
        // refused.
        QTest::newRow("elapsed backwards") << "paused,-1,1,50,,1;resumed,-1,2,49,,2" << "Invalid event source/clock/position";
        QTest::newRow("elapsed equal") << "paused,-1,1,50,,1;resumed,-1,2,50,,2" << "<no error>";
        QTest::newRow("negative position") << "paused,-1,-1,1,,1" << "Event evidence unavailable/bounded";
        QTest::newRow("ticks backwards") << "paused,-1,1,1,,5;resumed,-1,2,2,,4"
                                         << "Operator source clock moved backwards; no event appended";
    }

    void appendRules()
    {
        QFETCH(QString, script);
        QFETCH(QString, message);
        const QString path = newPath();
        NativeSessionEvents events;
        events.open(path, m_clocked.receipt);
        QString result = noErrorNativeSessionEvents;
        // Counts from 1 because open() has already written the start event.
        int appended = 1;
        for (const QString &step : script.split(QLatin1Char(';'))) {
            // Empty fields are kept by split(), so "paused,-1,1,50,,1" still has six parts, with
            // an empty answer at index 4 and the tick offset at index 5.
            const QStringList f = step.split(QLatin1Char(','));
            // Explicit ticks well after the start event, which sampled the clock.
            const quint64 t = origin() + 1000000000000ULL + quint64(f.at(5).toLongLong());
            result = failureOf([&] {
                events.append(f.at(0), f.at(1).toInt(), f.at(2).toLongLong(), f.at(3).toLongLong(), f.at(4), t);
            });
            if (result != noErrorNativeSessionEvents)
                break;
            ++appended;
        }
        QCOMPARE(result, message);
        // A refused event writes nothing: the journal holds exactly the accepted ones.
        QCOMPARE(events.nextSequence(), appended);
        // Read as a plain file because the writer still holds the journal and
        // readPreparedEventJournal would refuse it. For "two onsets" the start and the first onset
        // remain, which makes two frames.
        const QByteArray bytes = readFile(path);
        QCOMPARE(framesOf(bytes).size(), appended);
    }

    void ticksBelowTheOrigin()
    {
        const QJsonObject journal = readPreparedEventJournal(completeJournal(m_clocked.receipt), m_clocked.receipt);
        QJsonObject event = journal.value("events").toArray().at(4).toObject();
        event.insert("host_counter_ticks", QString::number(origin() - 1));
        // The state that event 4 finds: no question is open, since question 0 has been answered.
        // The 300 passed below is the elapsed time of that answer, and the pause itself is at 310,
        // so only the altered clock values can cause the refusal.
        qint32 phase = 0, open = -1;
        QCOMPARE(failureOf([&] { validateOperatorEvent(event, m_clocked.receipt, 4, 300, phase, open); }),
                 QStringLiteral("Operator mark source clock differs from the frozen session"));
        // The origin itself is put back as a valid tick value, so the second refusal can only come
        // from the clock id.
        event.insert("host_counter_ticks", QString::number(origin()));
        event.insert("source_clock_id", "5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b");
        QCOMPARE(failureOf([&] { validateOperatorEvent(event, m_clocked.receipt, 4, 300, phase, open); }),
                 QStringLiteral("Operator mark source clock differs from the frozen session"));
    }

    void failedWriteLeavesStateUnchanged()
    {
        const QString path = newPath();
        NativeSessionEvents events;
        events.open(path, m_plain);
        const QByteArray leaf = path.section(QLatin1Char('/'), -1).toUtf8();
        // The hook returns an errno value to make an operation fail and 0 to let it run. Matching
        // the leaf name confines the error to this journal.
        NewFile::setFaultForTesting([leaf](NewFile::Operation operation, const QByteArray &name) {
            return operation == NewFile::Operation::Write && name == leaf ? EIO : 0;
        });
        const QString message = failureOf([&] { events.append("paused", -1, 1, 1, QString(), 0); });
        // Cleared before any check, because a failing QCOMPARE returns at once and would leave the
        // fault in place for later tests.
        NewFile::setFaultForTesting({});
        QCOMPARE(message, QStringLiteral("Event persistence failed; stop and preserve partial evidence"));
        // The failed event uses up no sequence number, and the writer does not count as stopped:
        // the next number is still 1, right after the start event.
        QCOMPARE(events.nextSequence(), 1);
        QVERIFY(!events.isStopped());
    }

    void forgedJournals_data()
    {
        QTest::addColumn<QString>("forgery");
        QTest::addColumn<QString>("message"); // or the status
        QTest::newRow("length 0") << "len0" << "Invalid event size/count";
        // One byte more than 1 MiB (1048576).
        QTest::newRow("length 1048577") << "lenmax" << "Invalid event size/count";
        QTest::newRow("frame after stop") << "afterstop" << "Event/session chain mismatch";
        QTest::newRow("two frames swapped") << "swap" << "Event/session chain mismatch";
        QTest::newRow("ticks 007") << "ticks007" << "Invalid source-clock integer encoding";
        QTest::newRow("another session's receipt") << "othersession" << "Event/session chain mismatch";
        QTest::newRow("sidecar kind") << "kind" << "Event/session chain mismatch";
        QTest::newRow("question outside mapping") << "outside" << "Event question is outside frozen mapping";
        // Fewer than four bytes cannot hold a length, so they count as a torn tail: the events
        // before them are returned and the status reports it.
        QTest::newRow("one stray byte") << "stray1" << torn;
        QTest::newRow("three stray bytes") << "stray3" << torn;
        QTest::newRow("short frame") << "short" << torn;
        // An empty file is no error for the reader: it gives no events and, having no partial
        // frame, is unterminated rather than torn.
        QTest::newRow("empty file") << "empty" << unterminated;
        QTest::newRow("stop removed") << "nostop" << unterminated;
    }

    void forgedJournals()
    {
        QFETCH(QString, forgery);
        QFETCH(QString, message);
        const QString original = completeJournal(m_clocked.receipt);
        const QByteArray bytes = readFile(original);
        QList<QByteArray> frames = framesOf(bytes);
        const QJsonArray events = readPreparedEventJournal(original, m_clocked.receipt).value("events").toArray();
        QJsonObject receipt = m_clocked.receipt;
        QByteArray forged;
        // Stays -1 when the reader must refuse the file. Otherwise it is the number of leading
        // events that must come back unchanged.
        int kept = -1;
        if (forgery == "len0") forged = frames.at(0) + lengthOnly(0) + QByteArray(8, 'x');
        // Only 8 bytes follow the claimed 1048577, yet the size error is expected: the length must
        // be judged before a short remainder is taken for a torn tail.
        if (forgery == "lenmax") forged = frames.at(0) + lengthOnly(1048577) + QByteArray(8, 'x');
        if (forgery == "afterstop") forged = bytes + frames.at(3);
        // Both frames stay valid on their own; only their sequence numbers and digests no longer
        // fit their places.
        if (forgery == "swap") { frames.swapItemsAt(2, 3); forged = frames.join(); }
        if (forgery == "ticks007") {
            QJsonObject e = events.at(1).toObject();
            // Event 1 keeps its previous_digest and is sealed anew, so the chain and envelope
            // hold. The refusal comes from the leading zeros in the tick string.
            e.insert("host_counter_ticks", "007");
            forged = frames.at(0) + frameOf(e);
        }
        // The bytes are untouched. The reader gets the plain receipt, whose digest is not the one
        // in the events.
        if (forgery == "othersession") { forged = bytes; receipt = m_plain; }
        if (forgery == "kind") forged = frameOf(events.at(0).toObject(), QStringLiteral("native-session-sidecar-1"));
        if (forgery == "outside") {
            QJsonObject e = events.at(1).toObject();
            e.insert("question_index", 2);
            forged = frames.at(0) + frameOf(e);
        }
        if (forgery == "stray1") { forged = bytes + QByteArray(1, 'x'); kept = 10; }
        if (forgery == "stray3") { forged = bytes + QByteArray(3, 'x'); kept = 10; }
        // Four whole frames and a fifth without its last byte: events 0 to 3 survive.
        if (forgery == "short") { forged = frames.mid(0, 4).join() + frames.at(4).left(frames.at(4).size() - 1); kept = 4; }
        if (forgery == "empty") kept = 0;
        if (forgery == "nostop") { forged = frames.mid(0, 9).join(); kept = 9; }
        const QString path = newPath();
        writeFile(path, forged);
        QString result;
        QJsonObject journal;
        const QString failure = failureOf([&] { journal = readPreparedEventJournal(path, receipt); });
        if (kept < 0) {
            QCOMPARE(failure, message);
            return;
        }
        QCOMPARE(failure, noErrorNativeSessionEvents);
        QCOMPARE(journal.value("status").toString(), message);
        // The events before the damage must equal the originals, and the file must keep its
        // damaged tail: the reader reports a tear but does not trim it.
        QCOMPARE(journal.value("events").toArray(), firstOf(events, kept));
        QCOMPARE(readFile(path), forged);
    }

    void verifyJournalObjects_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("as read") << "" << noErrorNativeSessionEvents;
        QTest::newRow("claims stop after a pause") << "claimstop" << "Prepared journal stop state is inconsistent";
        QTest::newRow("unknown status") << "status" << "Unrecognized prepared journal state";
        QTest::newRow("no events") << "empty" << "Prepared marker evidence is unavailable/bounded; retain the database and journal";
        QTest::newRow("event dropped") << "drop" << "Prepared event/session chain mismatch";
        QTest::newRow("ticks backwards") << "ticks" << "Operator mark source clock differs from the frozen session";
    }

    // The journal is changed in memory after a good read, so these checks cover
    // verifyPreparedJournalState alone, without the file reader in front of it.
    void verifyJournalObjects()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QJsonObject journal = readPreparedEventJournal(completeJournal(m_clocked.receipt), m_clocked.receipt);
        QJsonArray events = journal.value("events").toArray();
        if (change == "claimstop") {
            // The status still says stopped while the list now ends at event 4, the pause.
            journal.insert("events", firstOf(events, 5)); // ends with "paused"
        }
        if (change == "status") journal.insert("status", "complete");
        if (change == "empty") journal.insert("events", QJsonArray());
        // After the removal, the event with sequence 3 stands at place 2 and its digest link
        // points to the missing event.
        if (change == "drop") { events.removeAt(2); journal.insert("events", events); }
        if (change == "ticks") {
            QJsonObject e = events.at(1).toObject();
            // The change also breaks the digest link in event 2, but the clock message is
            // expected, since event 1 is reached first.
            e.insert("host_counter_ticks", QString::number(origin() - 1));
            events.replace(1, e);
            journal.insert("events", events);
        }
        QCOMPARE(failureOf([&] { verifyPreparedJournalState(m_clocked.receipt, journal); }), message);
    }

    void killedWriterLeavesCompleteEvents()
    {
        const QString path = newPath();
        const QJsonObject receipt = m_plain;
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                NativeSessionEvents events;
                events.open(path, receipt);
                // Runs until the parent kills it. Position and elapsed time both rise with i, so
                // no append is refused for going backwards.
                for (qint64 i = 1;; ++i)
                    events.append(i % 2 ? "paused" : "resumed", -1, i, i, QString(), 0);
            } catch (...) {
            }
            ::_exit(3);
        }
        // The wait below ends at 40000 bytes or after 200 rounds of 5 ms, about one second,
        // whichever comes first.
        QVERIFY(child > 0);
        // Let it write a while, then cut it off mid-stream.
        for (int i = 0; i < 200 && QFileInfo(path).size() < 40000; ++i)
            QTest::qWait(5);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Tells a killed child from one that left through _exit(3) after an exception. The
        // waitpid() before it also makes sure that the writer is gone before the file is hashed
        // and read.
        QVERIFY(WIFSIGNALED(status));
        const QByteArray before = StoreTest::fileSha256(path);
        const QJsonObject journal = readPreparedEventJournal(path, receipt);
        const QString state = journal.value("status").toString();
        // The kill can land inside a frame or between two, so both states are right; a stopped
        // journal is not, as the child never calls stop().
        QVERIFY2(state == torn || state == unterminated, qPrintable(state));
        const QJsonArray events = journal.value("events").toArray();
        QVERIFY(events.size() > 1);
        // framesOf counts the whole frames independently of the reader, so an event dropped or
        // invented by the reader would show.
        QCOMPARE(events.size(), framesOf(readFile(path)).size());
        for (int i = 0; i < events.size(); ++i)
            QCOMPARE(events.at(i).toObject().value("sequence").toInt(), i);
        QCOMPARE(StoreTest::fileSha256(path), before);
    }
};

// Runs the tests under a QCoreApplication, without a GUI. The .moc include that follows is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_NativeSessionEvents)
#include "tst_NativeSessionEvents.moc"

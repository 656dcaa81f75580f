/*
 * Tests the encrypted session journal from both ends: what SessionJournal accepts while recording
 * and what openAndVerify reports for a file on disk. A journal is a plain magic line followed by
 * records, each a four-byte length and a sealed JSON envelope, chained by sequence number and by
 * the digest of the record before. Files the writer accepts come from the writer itself, and files
 * it would refuse are put together by Crafted with the same seal and digest. Both need the key
 * folder set in initTestCase, so a case that switches it must set it back.
 */
#include "DeviceTestSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/SessionJournal.h"
#include "platform/UserSeal.h"
#include "tests/FifoCall.h"
#include <QElapsedTimer>
#include <QFileInfo>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KestrilonNext;
using DeviceTest::failureOf;

namespace {

// Must equal what failureOf returns when nothing is thrown, because rows that expect success
// compare against it.
const QString noErrorSessionJournal = QStringLiteral("<no error>");
// Both ids must agree with the ones in DeviceTest::binding, or openAndVerify refuses the journals
// made here as belonging to another exam or snapshot.
const QString exam = QStringLiteral("exam-1");
const QString snap = QStringLiteral("snap-1");

// Big-endian, as the reader expects it: 100 becomes 00 00 00 64 and 8388609 becomes 00 80 00 01.
QByteArray lengthOf(quint32 length)
{
    QByteArray out(4, '\0');
    out[0] = char(length >> 24);
    out[1] = char(length >> 16);
    out[2] = char(length >> 8);
    out[3] = char(length);
    return out;
}

// The length counts the sealed bytes, not the plaintext, and leaves out its own four bytes. The
// kind can be changed to make an envelope that opens but is not a journal record.
QByteArray sealedRecord(const QJsonObject &record, const QString &kind = QStringLiteral("session_journal_envelope"))
{
    const QByteArray sealed = SealedJsonEnvelope::seal(
        QJsonObject{{"contract", SealedJsonEnvelope::contract}, {"kind", kind}, {"record", record}});
    return lengthOf(quint32(sealed.size())) + sealed;
}

// A journal file made record by record the way the writer chains them, without its checks.
struct Crafted
{
    QByteArray bytes = SessionJournal::magic;
    // Digest of the record added last, empty before the first one. A test may overwrite it to
    // break the chain at the next record.
    QString previous;
    int sequence = 0;

    // The digest is taken after both chain fields are in, so it covers the record's position and,
    // through the previous digest, everything before it. Taking it earlier would give a chain that
    // the reader refuses.
    void add(QJsonObject record)
    {
        record.insert("sequence", sequence++);
        record.insert("previous_digest", previous);
        previous = jsonDigest(record);
        bytes += sealedRecord(record);
    }
};

QJsonObject header(const QJsonObject &binding = DeviceTest::binding(2))
{
    return QJsonObject{{"type", "header"}, {"binding", binding}, {"session_id", "0b5c7a52-6c8e-4d7e-9a36-1d1c3a3f0e11"}};
}

// Frames as the parser delivers them, starting at receipt index 'first', all received at 'us'.
QJsonArray parsedFrames(int count, int first = 0, qint64 us = 1000)
{
    DeviceCaptureParser parser(18000);
    // Receipt indexes count from the parser's start, so the frames before 'first' are parsed as
    // well and then left out. For count 1 and first 3, four frames are consumed and only index 3
    // is returned.
    for (int done = 0; done < first + count; done += 1000)
        parser.consume(DeviceTest::frames(qMin(1000, first + count - done), done), us);
    QJsonArray out;
    for (int i = first; i < first + count; ++i)
        out.append(parser.frames().at(i));
    return out;
}

QJsonObject framesRecord(const QJsonArray &frames)
{
    return QJsonObject{{"type", "frames"}, {"frames", frames}};
}

// The number m runs on over all questions, five stages to each. So m = 5 is the first stage of the
// second question, and the caller must pass the question that fits.
QJsonObject marker(const QString &question, int m, double us)
{
    return QJsonObject{{"type", "marker"},
                       {"question_id", question},
                       {"kind", SessionJournal::markerKind(m)},
                       {"us", us},
                       {"source", "capture_operator_marks"}};
}

// The diagnostic comes from a parser of its own, so its frame count is independent of the journal.
// Passing another number than was journaled provokes the count mismatch at finish.
QJsonObject diagnosticOf(int frames, const QString &outcome = QStringLiteral("operator_stopped"))
{
    DeviceCaptureParser parser(18000);
    parser.consume(DeviceTest::frames(frames), 1000);
    return parser.diagnostic(outcome);
}

}

class tst_SessionJournal : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts up for the whole run, so a path is not handed out twice in the shared folder.
    int m_counter = 0;

    // Only makes up a name and creates nothing, as SessionJournal::create demands a name that is
    // still free.
    QString newPath()
    {
        return m_dir.filePath(QStringLiteral("session-%1.ksnsession").arg(++m_counter));
    }

    // Returns an empty path when the file cannot be opened or takes fewer bytes than given.
    QString writeFile(const QByteArray &bytes)
    {
        const QString path = newPath();
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // A marked session of 'questions' questions, 'frames' frames in batches of ten.
    QString writeSession(int questions, int frames, const QString &outcome = QStringLiteral("operator_stopped"),
                         bool finish = true)
    {
        const QString path = newPath();
        SessionJournal journal;
        journal.create(path, DeviceTest::binding(questions));
        DeviceCaptureParser parser(18000);
        qint64 us = 0;
        // Each pass delivers a full ten frames, so 'frames' should be a multiple of ten for the
        // count to come out as asked.
        for (int i = 0; i < frames; i += 10) {
            // The parser keeps all frames since its start. The count before the call marks where
            // the new ones begin, so no frame is journaled twice.
            const int before = parser.frameCount();
            // The clock moves on before it is used: the first batch is received at 20000 us, and
            // forty frames end at 80000 us.
            parser.consume(DeviceTest::frames(10, i), us += 20000);
            QJsonArray batch;
            for (int k = before; k < parser.frameCount(); ++k)
                batch.append(parser.frames().at(k));
            journal.appendFrames(batch);
        }
        // Markers start 1000 us after the last frame and stay 1000 us apart, since a marker may
        // neither precede a frame nor share the time of the marker before it. After forty frames
        // they stand at 81000, 82000 and so on.
        for (int m = 0; m < 5 * questions; ++m)
            journal.appendMarker(QStringLiteral("q%1").arg(m / 5 + 1), SessionJournal::markerKind(m), us + 1000 * (m + 1));
        if (finish)
            journal.finish(parser.diagnostic(outcome));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before any case seals something: the writer, Crafted and the reader have to find the
        // same user key.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void completeSessionReadsBackWhole()
    {
        const QString path = writeSession(2, 40);
        // The magic line is 17 bytes long including its newline, and it stands unencrypted at the
        // start of the file.
        QCOMPARE(DeviceTest::readFile(path).left(17), QByteArray("KSNEXT-SESSION-1\n"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // Compared again at the end of the case, to show that verifying leaves the file byte for
        // byte as it was.
        const QByteArray digest = DeviceTest::sha256(path);
        const QJsonObject summary = SessionJournal::openAndVerify(path, exam, snap);
        QCOMPARE(summary.value("status").toString(), QStringLiteral("complete_operator_marked_bench"));
        // One header, four batches of ten frames, ten markers for two questions and one finish
        // make 16.
        QCOMPARE(summary.value("journal_records").toInt(), 1 + 4 + 10 + 1);
        QCOMPARE(summary.value("frames").toArray().size(), 40);
        QCOMPARE(summary.value("markers").toArray().size(), 10);
        QCOMPARE(summary.value("completed_presentations").toInt(), 2);
        QCOMPARE(summary.value("next_marker").toString(), QString());
        QCOMPARE(summary.value("professional_ready"), QJsonValue(false));
        QCOMPARE(summary.value("contract").toString(), QStringLiteral("next-recorded-session-1"));
        const QJsonObject head = summary.value("header").toObject();
        QCOMPARE(head.value("sequence").toInt(), 0);
        QCOMPARE(head.value("previous_digest").toString(), QString());
        QCOMPARE(head.value("binding").toObject(), DeviceTest::binding(2));
        QVERIFY(QUuid(head.value("session_id").toString()).version() == QUuid::Random);
        // The frames already stand in records of their own, so the diagnostic in the ending must
        // not carry them a second time.
        QVERIFY(!summary.value("ending").toObject().value("diagnostic").toObject().contains("frames"));
        QCOMPARE(DeviceTest::sha256(path), digest);
    }

    // Each envelope holds exactly the compact text of its object, and each record's
    // "previous_digest" is jsonDigest of the record before it, whatever the texts need escaping.
    void envelopesAndChainAreTheCompactText_data()
    {
        QTest::addColumn<QString>("actor");
        QTest::newRow("plain") << QStringLiteral("Examiner");
        QTest::newRow("quotes and backslash") << QStringLiteral("a \"b\" c\\d / e");
        // JSON does not allow raw control characters inside strings, so each of these has to be
        // written as an escape.
        QTest::newRow("control characters") << QString::fromUtf8("tab\tline\nbell\x01\x1f");
        QTest::newRow("Hebrew and Arabic") << QString::fromUtf8("\u05D1\u05D5\u05D7\u05DF \u0641\u0627\u062D\u0635");
        // Each of these characters takes four bytes in UTF-8 but two QChar units in a QString, so
        // handling the units one by one could split them.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80 \xF0\x90\x8D\x88");
        QTest::newRow("markup") << QStringLiteral("</script><b>&amp;</b>");
    }

    void envelopesAndChainAreTheCompactText()
    {
        QFETCH(QString, actor);
        QJsonObject binding = DeviceTest::binding(1);
        binding.insert("actor", actor);
        const QString path = newPath();
        {
            SessionJournal journal;
            journal.create(path, binding);
            journal.appendFrames(parsedFrames(3));
            for (int m = 0; m < 5; ++m)
                journal.appendMarker("q1", SessionJournal::markerKind(m), 2000 + 1000 * m);
            journal.finish(diagnosticOf(3));
        }
        const QByteArray bytes = DeviceTest::readFile(path);
        // Walks the raw file without the reader: past the magic, then four length bytes plus the
        // body each time. The loop ends cleanly only if the lengths add up to the exact file size.
        qint64 offset = SessionJournal::magic.size();
        QString previous;
        int records = 0;
        while (offset < bytes.size()) {
            // Read as unsigned, because a plain char of 0x80 or more may be negative and would
            // spoil the sum. The bytes 00 00 01 2C give 300.
            const auto *d = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
            const int length = int((quint32(d[0]) << 24) | (quint32(d[1]) << 16) | (quint32(d[2]) << 8) | d[3]);
            const QByteArray envelope = bytes.mid(int(offset) + 4, length);
            QVERIFY(envelope.startsWith(SealedJsonEnvelope::magic));
            // The envelope has its own plain magic in front, which is not part of what UserSeal
            // opens and must be cut off first.
            const std::optional<QByteArray> plaintext = UserSeal::open(envelope.mid(SealedJsonEnvelope::magic.size()));
            QVERIFY(plaintext);
            const QJsonObject object = QJsonDocument::fromJson(*plaintext).object();
            // Parsing and writing again gives the same bytes only if the plaintext had no extra
            // spaces, had sorted keys and used the same escapes as Qt's compact form.
            QCOMPARE(*plaintext, QJsonDocument(object).toJson(QJsonDocument::Compact));
            const QJsonObject record = object.value("record").toObject();
            QCOMPARE(record.value("previous_digest").toString(), previous);
            QCOMPARE(record.value("sequence").toInt(), records);
            // Computed from the record as read, chain fields included, for comparison with the
            // next record.
            previous = jsonDigest(record);
            ++records;
            offset += 4 + length;
        }
        QCOMPARE(records, 1 + 1 + 5 + 1);
        const QJsonObject summary = SessionJournal::openAndVerify(path, exam, snap);
        QCOMPARE(summary.value("status").toString(), QStringLiteral("complete_operator_marked_bench"));
        QCOMPARE(summary.value("header").toObject().value("binding").toObject().value("actor").toString(), actor);
    }

    // The writer reads the user key once: a key file removed in mid-session does not split
    // the journal between two keys.
    void keyReadOnceForTheJournal()
    {
        QTemporaryDir keys;
        QVERIFY(keys.isValid());
        // An empty folder, so that create has to make a new key here and the later checks see only
        // this journal's key.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(keys.path()));
        const QString path = newPath();
        QByteArray key;
        {
            SessionJournal journal;
            journal.create(path, DeviceTest::binding(1));
            key = DeviceTest::readFile(keys.filePath("user-seal.key"));
            QCOMPARE(key.size(), 32);
            // From here on, a writer that looked for the key file again would not find the one it
            // started with.
            QVERIFY(QFile::remove(keys.filePath("user-seal.key")));
            journal.appendFrames(parsedFrames(2));
            for (int m = 0; m < 5; ++m)
                journal.appendMarker("q1", SessionJournal::markerKind(m), 2000 + 1000 * m);
            journal.finish(diagnosticOf(2));
        }
        // Seven records were appended after the removal, yet no new key file has appeared.
        QVERIFY(!QFile::exists(keys.filePath("user-seal.key")));
        QFile restored(keys.filePath("user-seal.key"));
        // The saved key goes back under its old name. It must open all eight records, which it
        // could not do had the writer changed keys on the way.
        QVERIFY(restored.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QCOMPARE(restored.write(key), qint64(key.size()));
        restored.close();
        QVERIFY(restored.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const QJsonObject summary = SessionJournal::openAndVerify(path, exam, snap);
        // Set back before the comparisons, because a failed QCOMPARE returns at once and the
        // folder of 'keys' is deleted with it.
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QCOMPARE(summary.value("status").toString(), QStringLiteral("complete_operator_marked_bench"));
        QCOMPARE(summary.value("journal_records").toInt(), 1 + 1 + 5 + 1);
    }

    void writerSummaryFollowsMarkers()
    {
        SessionJournal journal;
        journal.create(newPath(), DeviceTest::binding(1));
        // The summary can be taken while the journal is open and names the stage the next marker
        // must have.
        QCOMPARE(journal.summary().value("next_marker").toString(), QStringLiteral("question_onset"));
        journal.appendFrames(parsedFrames(1));
        journal.appendMarker("q1", "question_onset", 2000);
        journal.appendMarker("q1", "question_offset", 3000);
        const QJsonObject summary = journal.summary();
        QCOMPARE(summary.value("next_marker").toString(), QStringLiteral("answer_onset"));
        QCOMPARE(summary.value("status").toString(), QStringLiteral("incomplete_unterminated"));
        // The writer's summary differs from the reader's here: the header comes without its chain
        // fields, and there is no record count.
        QVERIFY(!summary.value("header").toObject().contains("sequence"));
        QVERIFY(!summary.contains("journal_records"));
    }

    void statuses_data()
    {
        QTest::addColumn<int>("markersMissing");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("finish");
        QTest::addColumn<QString>("status");
        // Only an operator's stop with all markers set counts as complete. Another outcome or a
        // missing marker gives a partial session, and without a finish record it is unterminated.
        QTest::newRow("complete") << 0 << "operator_stopped" << true << "complete_operator_marked_bench";
        QTest::newRow("duration limit") << 0 << "duration_limit" << true << "stopped_partial";
        QTest::newRow("a marker missing") << 1 << "operator_stopped" << true << "stopped_partial";
        QTest::newRow("not finished") << 0 << "operator_stopped" << false << "incomplete_unterminated";
    }

    void statuses()
    {
        QFETCH(int, markersMissing);
        QFETCH(QString, outcome);
        QFETCH(bool, finish);
        QFETCH(QString, status);
        const QString path = newPath();
        // Held by pointer so that the test can end the journal at a chosen point, before the last
        // read.
        auto journal = std::make_unique<SessionJournal>();
        journal->create(path, DeviceTest::binding(2));
        journal->appendFrames(parsedFrames(5));
        // Missing markers are taken from the end: with one missing, m runs from 0 to 8 and the
        // last stage of q2 stays open.
        for (int m = 0; m < 10 - markersMissing; ++m)
            journal->appendMarker(QStringLiteral("q%1").arg(m / 5 + 1), SessionJournal::markerKind(m), 2000 + m);
        if (finish) {
            journal->finish(diagnosticOf(5, outcome));
        } else {
            // A journal still being written is held exclusively: no reader gets in.
            QCOMPARE(failureOf([&] { SessionJournal::openAndVerify(path, exam, snap); }),
                     QStringLiteral("Invalid or oversized encrypted session"));
        }
        // Gives up the exclusive hold. Without this the reader would refuse the unfinished journal
        // instead of reporting its status.
        journal.reset();
        QCOMPARE(SessionJournal::openAndVerify(path, exam, snap).value("status").toString(), status);
    }

    void tornTails_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<int>("records");
        // Cutting even one byte makes the finish record incomplete, so 15 of the 16 records
        // remain.
        QTest::newRow("truncate -3") << 3 << QByteArray() << 15;
        QTest::newRow("truncate -1") << 1 << QByteArray() << 15;
        QTest::newRow("one byte after") << 0 << QByteArray(1, '\0') << 16;
        // Three zero bytes are too few for a length and count as a torn tail. A fourth would make
        // a full length of 0, which is refused as an invalid bound.
        QTest::newRow("three bytes after") << 0 << QByteArray(3, '\0') << 16;
        QTest::newRow("length without body") << 0 << lengthOf(100) << 16;
        // The length promises 100 bytes and 99 follow, one short of a body the reader would try to
        // open.
        QTest::newRow("body cut") << 0 << lengthOf(100) + QByteArray(99, 'x') << 16;
    }

    void tornTails()
    {
        QFETCH(int, cut);
        QFETCH(QByteArray, extra);
        QFETCH(int, records);
        const QString path = writeSession(2, 40);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (cut)
            QVERIFY(f.resize(f.size() - cut));
        else
            QVERIFY(f.seek(f.size()) && f.write(extra) == extra.size());
        f.close();
        const QByteArray digest = DeviceTest::sha256(path);
        const QJsonObject summary = SessionJournal::openAndVerify(path, exam, snap);
        QCOMPARE(summary.value("status").toString(), QStringLiteral("incomplete_torn_tail"));
        QCOMPARE(summary.value("journal_records").toInt(), records);
        // The reader reports the torn tail but must not cut it off, so the file has to stay
        // unchanged.
        QCOMPARE(DeviceTest::sha256(path), digest);
    }

    void readerRefusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");

        // With no header there is no binding that could match the exam, so the refusal is the one
        // for a foreign session and not one about the format.
        QTest::newRow("magic only") << SessionJournal::magic << "Session belongs to another exam/frozen snapshot";
        QTest::newRow("no magic") << QByteArray("KSNEXT-SESSION-2\n") << "Invalid or oversized encrypted session";
        QTest::newRow("short") << QByteArray("KSNEXT") << "Invalid or oversized encrypted session";
        QTest::newRow("length 0") << SessionJournal::magic + lengthOf(0) << "Invalid journal record bound";
        // One more than 8 MiB, which is 8388608. No body follows, so the length must be judged
        // before the body is looked for, or this would pass as a torn tail.
        QTest::newRow("length 8388609") << SessionJournal::magic + lengthOf(8388609) << "Invalid journal record bound";
        // The top bit is set, which makes this value negative when held in a signed 32-bit
        // integer. It must not slip under an upper bound that way.
        QTest::newRow("negative length") << SessionJournal::magic + lengthOf(0x80000000u) << "Invalid journal record bound";

        // Built by hand because Crafted::add uses the normal kind. Sequence and previous digest
        // are correct, so only the envelope kind can cause the refusal.
        Crafted wrongKind;
        QJsonObject h = header();
        h.insert("sequence", 0);
        h.insert("previous_digest", "");
        wrongKind.bytes += sealedRecord(h, "native-session-event-1");
        QTest::newRow("wrong envelope") << wrongKind.bytes << "Wrong encrypted envelope";

        // The first record must have number 0. Here it claims 1, while its empty previous digest
        // is right.
        Crafted badSequence;
        QJsonObject h1 = header();
        h1.insert("sequence", 1);
        h1.insert("previous_digest", "");
        badSequence.bytes += sealedRecord(h1);
        QTest::newRow("sequence") << badSequence.bytes << "Journal sequence/digest chain mismatch";

        Crafted badChain;
        badChain.add(header());
        // The second record now names a wrong predecessor, while its sequence number is still
        // correct.
        badChain.previous = QString(64, 'a');
        badChain.add(framesRecord(parsedFrames(1)));
        QTest::newRow("digest chain") << badChain.bytes << "Journal sequence/digest chain mismatch";

        Crafted twoHeaders;
        twoHeaders.add(header());
        twoHeaders.add(header());
        QTest::newRow("second header") << twoHeaders.bytes << "Duplicate session header";

        Crafted noHeader;
        noHeader.add(framesRecord(parsedFrames(1)));
        QTest::newRow("frames before header") << noHeader.bytes << "Missing session header";

        Crafted afterFinish;
        afterFinish.add(header());
        afterFinish.add(framesRecord(parsedFrames(1)));
        afterFinish.add(QJsonObject{{"type", "finish"}, {"diagnostic", diagnosticOf(1)}});
        // This frame has receipt index 1, the one due next, so nothing but its place after the
        // finish is wrong.
        afterFinish.add(framesRecord(parsedFrames(1, 1)));
        QTest::newRow("record after finish") << afterFinish.bytes << "Unexpected records after session finish";

        // Two frames are journaled, but the diagnostic speaks of one.
        Crafted countMismatch;
        countMismatch.add(header());
        countMismatch.add(framesRecord(parsedFrames(2)));
        countMismatch.add(QJsonObject{{"type", "finish"}, {"diagnostic", diagnosticOf(1)}});
        QTest::newRow("finish count") << countMismatch.bytes << "Receipt/frame count mismatch at finish";

        // GSR is raised by one while the raw frame stays as it was. Seal and chain are valid, so
        // only decoding the raw frame again can show the difference.
        Crafted forged;
        forged.add(header());
        QJsonArray frames = parsedFrames(1);
        QJsonObject f = frames.at(0).toObject();
        QJsonObject fields = f.value("fields").toObject();
        fields.insert("GSR", fields.value("GSR").toInt() + 1);
        f.insert("fields", fields);
        frames.replace(0, f);
        forged.add(framesRecord(frames));
        QTest::newRow("fields differ") << forged.bytes << "Decoded fields differ from raw frame";

        Crafted unknown;
        unknown.add(header());
        unknown.add(QJsonObject{{"type", "note"}});
        QTest::newRow("unknown type") << unknown.bytes << "Unsupported session journal record";

        // One more than the 1000 questions that the record limit test below gets accepted.
        QJsonArray manyQuestions;
        for (int i = 0; i < 1001; ++i)
            manyQuestions.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)}});
        QJsonObject big = DeviceTest::binding(1);
        big.insert("questions", manyQuestions);
        Crafted tooMany;
        tooMany.add(header(big));
        QTest::newRow("1001 questions") << tooMany.bytes << "Invalid frozen journal binding";

        QJsonObject repeated = DeviceTest::binding(2);
        repeated.insert("questions", QJsonArray{QJsonObject{{"id", "q1"}}, QJsonObject{{"id", "q1"}}});
        Crafted repeatedIds;
        repeatedIds.add(header(repeated));
        QTest::newRow("repeated ids") << repeatedIds.bytes << "Invalid frozen question IDs";
    }

    void readerRefusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = writeFile(bytes);
        QVERIFY(!path.isEmpty());
        QCOMPARE(failureOf([&] { SessionJournal::openAndVerify(path, exam, snap); }), message);
    }

    void readerRefusesAFifoAtOnce()
    {
        const QString path = newPath();
        QVERIFY(FifoCall::make(path));
        const QString folder = QFileInfo(path).path();
        // QDir lists a FIFO only with the System flag. The same listing after the call shows that
        // the reader neither removed the FIFO nor left a file beside it.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        QString message;
        // Opening a FIFO to read normally blocks until a writer comes, so a reader that did not
        // guard against this would hang. The message is looked at only once the call is known to
        // have returned.
        QVERIFY(FifoCall::returnsWithin(path, [&] {
            message = failureOf([&] { SessionJournal::openAndVerify(path, exam, snap); });
        }));
        QCOMPARE(message, QStringLiteral("Invalid or oversized encrypted session"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    }

    void twentyThousandRecordsAtMost()
    {
        // header + 14,999 one-frame records + 5,000 markers of 1000 questions = 20,000 valid records.
        Crafted file;
        file.add(header(DeviceTest::binding(1000)));
        // Parsed once and split up afterwards, since each call of parsedFrames starts again from
        // frame 0.
        const QJsonArray all = parsedFrames(15000, 0, 1000);
        for (int i = 0; i < 14999; ++i)
            file.add(framesRecord(QJsonArray{all.at(i)}));
        for (int m = 0; m < 5000; ++m)
            file.add(marker(QStringLiteral("q%1").arg(m / 5 + 1), m, 2000 + m));
        const QString full = writeFile(file.bytes);
        QCOMPARE(SessionJournal::openAndVerify(full, exam, snap).value("journal_records").toInt(), 20000);
        // Record number 20001. Its diagnostic does not fit the 14,999 frames either, but the
        // expected message shows that the limit is checked first.
        file.add(QJsonObject{{"type", "finish"}, {"diagnostic", diagnosticOf(1)}});
        const QString over = writeFile(file.bytes);
        QCOMPARE(failureOf([&] { SessionJournal::openAndVerify(over, exam, snap); }),
                 QStringLiteral("Invalid journal record bound"));
    }

    void otherExamSnapshotOrKey_data()
    {
        QTest::addColumn<QString>("examId");
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<QString>("message");
        QTest::newRow("other exam") << "exam-2" << snap << false << "Session belongs to another exam/frozen snapshot";
        QTest::newRow("other snapshot") << exam << "snap-2" << false
                                        << "Session belongs to another exam/frozen snapshot";
        // Exam and snapshot are right in this row. Without the key the header cannot be opened, so
        // the reader fails before it can compare them.
        QTest::newRow("other key folder") << exam << snap << true
                                          << "Cannot decrypt diagnostic with the user key of this user account";
        QTest::newRow("same") << exam << snap << false << noErrorSessionJournal;
    }

    void otherExamSnapshotOrKey()
    {
        QFETCH(QString, examId);
        QFETCH(QString, snapshot);
        QFETCH(bool, otherKey);
        QFETCH(QString, message);
        const QString path = writeSession(1, 10);
        if (otherKey)
            qputenv("KESTRILON_KEY_DIR", m_dir.filePath("other-keys").toUtf8());
        // The result is kept and compared only after the key folder is set back, because a failed
        // comparison would leave the function at once.
        const QString got = failureOf([&] { SessionJournal::openAndVerify(path, examId, snapshot); });
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QCOMPARE(got, message);
    }

    void frameChecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // 180000000 us are 180 seconds, the last receipt time accepted; one microsecond more is
        // refused.
        QTest::newRow("180000000") << "max" << noErrorSessionJournal;
        QTest::newRow("180000001") << "over" << "Frame order/clock mismatch";
        QTest::newRow("1.5") << "fraction" << "Frame order/clock mismatch";
        QTest::newRow("negative") << "negative" << "Frame order/clock mismatch";
        QTest::newRow("text time") << "text" << "Frame order/clock mismatch";
        QTest::newRow("before last marker") << "beforeMarker" << "Frame order/clock mismatch";
        // A frame may share the time of the last marker. A marker is treated more strictly:
        // markerChecks refuses one at the same time as the marker before it.
        QTest::newRow("at last marker") << "atMarker" << noErrorSessionJournal;
        QTest::newRow("index skipped") << "index" << "Frame order/clock mismatch";
        QTest::newRow("empty batch") << "empty" << "Invalid/bounded frame batch";
        QTest::newRow("counter differs") << "counter" << "Decoded fields differ from raw frame";
        QTest::newRow("kind 2 frame") << "kind" << "Unsupported hardware packet type";
    }

    void frameChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const QString path = newPath();
        SessionJournal journal;
        journal.create(path, DeviceTest::binding(1));
        journal.appendFrames(parsedFrames(1, 0, 1000));
        journal.appendMarker("q1", "question_onset", 5000);
        // The journal now holds frame 0 at 1000 us and a marker at 5000 us. This batch is valid as
        // it stands and already is the "atMarker" row, so that one needs no change below.
        QJsonArray batch = parsedFrames(1, 1, 5000);
        QJsonObject f = batch.at(0).toObject();
        if (change == "max") f.insert("host_receipt_us", 180000000.0);
        if (change == "over") f.insert("host_receipt_us", 180000001.0);
        // Later than the marker and within the limit, so the fraction is the only thing wrong. The
        // text "6000" below would likewise be fine as a number.
        if (change == "fraction") f.insert("host_receipt_us", 5001.5);
        if (change == "negative") f.insert("host_receipt_us", -1.0);
        if (change == "text") f.insert("host_receipt_us", "6000");
        if (change == "beforeMarker") f.insert("host_receipt_us", 4999.0);
        if (change == "index") f.insert("receipt_index", 2);
        if (change == "counter") f.insert("packet_counter", 99);
        if (change == "kind") {
            // Only the raw bytes are changed and the decoded fields stay as they were. The
            // expected message therefore also shows that the packet type is judged before the
            // fields are compared.
            QByteArray raw = DeviceTest::frame(5, 1);
            raw[7] = 2;
            f.insert("raw_frame_base64", QString::fromLatin1(raw.toBase64()));
        }
        batch.replace(0, f);
        if (change == "empty")
            batch = QJsonArray();
        // Taken after the valid records are in, so it is the state a refused batch must leave
        // behind.
        const QByteArray before = DeviceTest::readFile(path);
        QCOMPARE(failureOf([&] { journal.appendFrames(batch); }), message);
        if (message != noErrorSessionJournal) {
            // A refused record leaves the file as it was, and the journal writable.
            QCOMPARE(DeviceTest::readFile(path), before);
            QVERIFY(journal.isWritable());
        }
    }

    void frameBound()
    {
        SessionJournal journal;
        const QString path = newPath();
        journal.create(path, DeviceTest::binding(1));
        const QJsonArray all = parsedFrames(18000, 0, 1000);
        QJsonArray first;
        for (int i = 0; i < 17999; ++i)
            first.append(all.at(i));
        journal.appendFrames(first);
        // Two frames on top of 17999 would make 18001. The second is copied from index 80, which
        // is 18000 % 256, and then given receipt index 18000, so its index gives no reason for a
        // refusal.
        QJsonArray overflow{all.at(17999), parsedFrames(1, 18000 % 256, 1000).at(0)};
        QJsonObject extra = overflow.at(1).toObject();
        extra.insert("receipt_index", 18000);
        overflow.replace(1, extra);
        QCOMPARE(failureOf([&] { journal.appendFrames(overflow); }), QStringLiteral("Invalid/bounded frame batch"));
        // The limit itself is accepted. This also shows that the refused batch was not taken in
        // part, as index 17999 is still the one due.
        journal.appendFrames(QJsonArray{all.at(17999)});
        QCOMPARE(journal.frameCount(), 18000);
    }

    void markerChecks_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("us");
        QTest::addColumn<QString>("message");
        const QString stage = QStringLiteral("Marker must follow the exact frozen question/stage");
        const QString clock = QStringLiteral("Marker clock reversed or ambiguous");
        // The journal holds one frame at 1000 us and q1's onset at 3000 us.
        QTest::newRow("next stage") << "q1" << "question_offset" << 4000.0 << noErrorSessionJournal;
        QTest::newRow("kind out of stage") << "q1" << "answer_onset" << 4000.0 << stage;
        QTest::newRow("other question") << "q2" << "question_offset" << 4000.0 << stage;
        // Marker times must rise strictly: 3000 us is refused after 3000 us, just like the earlier
        // 2500 us in the next row.
        QTest::newRow("same time as previous marker") << "q1" << "question_offset" << 3000.0 << clock;
        QTest::newRow("before previous marker") << "q1" << "question_offset" << 2500.0 << clock;
        QTest::newRow("above bound") << "q1" << "question_offset" << 180000001.0 << clock;
    }

    void markerChecks()
    {
        QFETCH(QString, question);
        QFETCH(QString, kind);
        QFETCH(double, us);
        QFETCH(QString, message);
        SessionJournal journal;
        // With two questions q2 is a known one, and its row is refused only because q1 has not
        // been completed yet.
        journal.create(newPath(), DeviceTest::binding(2));
        journal.appendFrames(parsedFrames(1, 0, 1000));
        journal.appendMarker("q1", "question_onset", 3000);
        // Goes through appendRecord with a record made here, so the writer has to check each field
        // itself.
        QCOMPARE(failureOf([&] {
                     journal.appendRecord(QJsonObject{{"type", "marker"},
                                                      {"question_id", question},
                                                      {"kind", kind},
                                                      {"us", us},
                                                      {"source", "capture_operator_marks"}});
                 }),
                 message);
    }

    void markerEdges()
    {
        SessionJournal journal;
        journal.create(newPath(), DeviceTest::binding(1));
        // No frame has been journaled yet. Stage and question are right, but a marker needs a
        // frame before it.
        QCOMPARE(failureOf([&] { journal.appendMarker("q1", "question_onset", 10); }),
                 QStringLiteral("Marker must follow the exact frozen question/stage"));
        journal.appendFrames(parsedFrames(1, 0, 1000));
        // The only frame was received at 1000 us, and a marker may not lie before it.
        QCOMPARE(failureOf([&] { journal.appendMarker("q1", "question_onset", 999); }),
                 QStringLiteral("Marker clock reversed or ambiguous"));
        for (int m = 0; m < 5; ++m)
            journal.appendMarker("q1", SessionJournal::markerKind(m), 2000 + m);
        // The binding has one question and its five stages are used up, so no further marker can
        // fit, whatever its time.
        QCOMPARE(failureOf([&] { journal.appendMarker("q2", "question_onset", 9000); }),
                 QStringLiteral("Marker must follow the exact frozen question/stage"));
    }

    void finishChecks()
    {
        const QString path = newPath();
        SessionJournal journal;
        journal.create(path, DeviceTest::binding(1));
        journal.appendFrames(parsedFrames(3));
        const QByteArray before = DeviceTest::readFile(path);
        // Three frames were journaled and the diagnostic counts two. The refusal must write
        // nothing, so that the right diagnostic can still finish the journal below.
        QCOMPARE(failureOf([&] { journal.finish(diagnosticOf(2)); }),
                 QStringLiteral("Capture was not fully journaled; preserve as partial"));
        QCOMPARE(DeviceTest::readFile(path), before);
        QVERIFY(journal.isWritable());
        journal.finish(diagnosticOf(3));
        QVERIFY(journal.isFinished());
        QCOMPARE(failureOf([&] { journal.appendFrames(parsedFrames(1, 3)); }), QStringLiteral("Session is not writable"));
        // The journal object still exists here, so finish has already released the exclusive hold.
        // The status is partial because no marker was set.
        QCOMPARE(SessionJournal::openAndVerify(path, exam, snap).value("status").toString(),
                 QStringLiteral("stopped_partial"));
    }

    void createChecks()
    {
        const QString existing = writeFile("keep me");
        SessionJournal journal;
        QCOMPARE(failureOf([&] { journal.create(existing, DeviceTest::binding(1)); }),
                 QStringLiteral("Cannot create NEW encrypted session; existing files are never overwritten"));
        QCOMPARE(DeviceTest::readFile(existing), QByteArray("keep me"));

        QJsonObject noQuestions = DeviceTest::binding(1);
        noQuestions.insert("questions", QJsonArray());
        QCOMPARE(failureOf([&] { SessionJournal().create(newPath(), noQuestions); }),
                 QStringLiteral("Frozen binding required"));
        QJsonObject repeated = DeviceTest::binding(1);
        repeated.insert("questions", QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject{{"id", "a"}}});
        QCOMPARE(failureOf([&] { SessionJournal().create(newPath(), repeated); }),
                 QStringLiteral("Unique frozen question IDs required"));

        QJsonArray many;
        for (int i = 0; i < 1001; ++i)
            many.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)}});
        QJsonObject big = DeviceTest::binding(1);
        big.insert("questions", many);
        const QString path = newPath();
        // Unlike a repeated id, the number of questions is refused only once the file exists. The
        // magic line is then all it contains, as the next check shows.
        QCOMPARE(failureOf([&] { SessionJournal().create(path, big); }), QStringLiteral("Invalid frozen journal binding"));
        QCOMPARE(DeviceTest::readFile(path), SessionJournal::magic);

        SessionJournal used;
        used.create(newPath(), DeviceTest::binding(1));
        // One object records one session: a second create is refused even though the new path is
        // free.
        QCOMPARE(failureOf([&] { used.create(newPath(), DeviceTest::binding(1)); }),
                 QStringLiteral("Use a new recording object"));
        QCOMPARE(failureOf([&] { SessionJournal().appendFrames(parsedFrames(1)); }),
                 QStringLiteral("Session is not writable"));
    }

    void printingToolShowsSummary()
    {
        const QString path = writeSession(2, 20);
        QProcess tool;
        // The tool runs as a process of its own and finds the user key through the environment it
        // inherits, which initTestCase has set.
        tool.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-json"), {"journal", path, exam, snap});
        QVERIFY(tool.waitForFinished(-1));
        QCOMPARE(tool.exitCode(), 0);
        const QJsonObject printed = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
        QCOMPARE(printed.value("status").toString(), QStringLiteral("complete_operator_marked_bench"));
        tool.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-json"), {"journal", path, "exam-9", snap});
        QVERIFY(tool.waitForFinished(-1));
        // A refusal must show in the exit code and put the plain message on standard error.
        QCOMPARE(tool.exitCode(), 1);
        QCOMPARE(tool.readAllStandardError().trimmed(), QByteArray("Session belongs to another exam/frozen snapshot"));
    }

    void killedWriterKeepsEveryRecord()
    {
        const QString folder = m_dir.filePath("killed");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/session-killed.ksnsession";
        const pid_t child = ::fork();
        if (child == 0) {
            // The child must not return into the test framework. An exception or a full run ends
            // in _exit with code 3, which the WIFSIGNALED check below would report.
            try {
                SessionJournal journal;
                journal.create(path, DeviceTest::binding(1));
                // The loop's 9000 batches of two reach exactly 18000 frames. The last one is
                // received at 179980000 us, still under the limit of 180000000 us, so the writer
                // is not refused before it is killed.
                DeviceCaptureParser parser(18000);
                // 100 frames a second, journaled in 20-ms batches of two, until killed.
                for (qint64 i = 0; i < 9000; ++i) {
                    const int before = parser.frameCount();
                    parser.consume(DeviceTest::frames(2, int(2 * i)), 20000 * i);
                    journal.appendFrames(QJsonArray{parser.frames().at(before), parser.frames().at(before + 1)});
                    ::usleep(20000);
                }
            } catch (...) {
            }
            ::_exit(3);
        }
        QVERIFY(child > 0);
        // Waits for the writer's progress, not for a time: a busy machine may start it late.
        QElapsedTimer started;
        started.start();
        while (QFileInfo(path).size() < 20000 && started.elapsed() < 120000)
            QTest::qWait(5);
        // Only noted here and checked after the kill, because a failed check would return and
        // leave the child running.
        const bool progressed = QFileInfo(path).size() >= 20000;
        // 137 ms is no multiple of the 20 ms pause, so the kill can fall between two records or
        // into one. Both states are accepted below.
        QTest::qWait(137);
        ::kill(child, SIGKILL);
        // Waiting collects the child and makes sure it is gone, and its hold on the file with it,
        // before the journal is read.
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY2(progressed, "the writer made no progress in two minutes");
        QVERIFY(WIFSIGNALED(status));
        const QByteArray before = DeviceTest::sha256(path);
        const QJsonObject summary = SessionJournal::openAndVerify(path, exam, snap);
        const QString state = summary.value("status").toString();
        QVERIFY2(state == "incomplete_torn_tail" || state == "incomplete_unterminated", qPrintable(state));
        const int records = summary.value("journal_records").toInt();
        QVERIFY(records > 2);
        // Apart from the header, each whole record holds two frames, so 51 records must give 100
        // frames. A batch counts completely or not at all.
        QCOMPARE(summary.value("frames").toArray().size(), 2 * (records - 1));
        QCOMPARE(DeviceTest::sha256(path), before);
        // The writer had no chance to clean up, so a temporary or side file it had been using
        // would still be in this folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"session-killed.ksnsession"});
    }
};

QTEST_GUILESS_MAIN(tst_SessionJournal)
#include "tst_SessionJournal.moc"

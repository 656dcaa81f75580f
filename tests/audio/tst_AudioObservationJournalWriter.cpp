/*
 * Drives the journal writer through whole recordings, refusals and failing disk operations, and
 * compares the file on disk with what status() reports. The helpers build observations, PCM states
 * and sample blocks; the tests turn these into rows and hand them to a Writer in the order open,
 * start, buffers, stop, reset, drain, release, close. A refusal is recognised by its code text,
 * caught through journalCodeOf. Tests share one temporary directory and a serial number that keeps
 * their paths apart, while each test holds its own tick counter so that row times rise.
 */
#include "audio/AudioObservationJournalWriter.h"
#include "evidence/AudioObservationJournalReader.h"
#include "evidence/PcmWavHeader.h"

#include "AudioTestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <unistd.h>

using namespace AudioTestSupport;
using AudioObservationJournal::Writer;

namespace {

// An empty result means f returned normally, so comparing with a code also proves that something
// was thrown. Other exception types are not caught here and reach the test runner.
QString journalCodeOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const AudioObservationJournal::Error &e) {
        return e.code();
    }
    return QString();
}

// Ordinals count from 1 and the ring has ten slots, so ordinal 1 gives slot 0, ordinal 10 slot 9
// and ordinal 11 slot 0 again. A byte count of 0 makes the buffer Empty instead of Copied, and
// drain switches phase and requeue together.
BufferObservation observation(std::uint64_t ordinal, std::uint32_t bytes, std::int64_t ticks, bool drain = false)
{
    BufferObservation o;
    o.ordinal = ordinal;
    o.ordinalValid = true;
    o.ringSlot = int((ordinal - 1) % 10);
    o.actualBytes = bytes;
    o.capacityBytes = 64000;
    o.countValid = true;
    o.phase = drain ? BufferObservation::Phase::PostResetDrain : BufferObservation::Phase::NormalPoll;
    o.clockStatus = BufferObservation::ClockStatus::Observed;
    o.ticks = ticks;
    o.copyDisposition = bytes ? BufferObservation::CopyDisposition::Copied : BufferObservation::CopyDisposition::Empty;
    o.requeue = drain ? BufferObservation::Requeue::NotRequiredPostReset : BufferObservation::Requeue::Requeued;
    return o;
}

// Everything received counts as acknowledged. Frames take four bytes each, by integer division:
// 64000 bytes are 16000 frames, and 3 bytes are 0 frames.
PcmFinalState pcm(std::uint64_t data)
{
    PcmFinalState s;
    s.opened = true;
    s.data_bytes = data;
    s.acknowledged_data_bytes = data;
    s.frames = data / 4;
    return s;
}

// The file is 44 bytes longer than its data because of the WAV header: 192400 data bytes give
// file_bytes 192444 and frames 48100. The success argument also sets flushed, so a failed state is
// an unflushed one too.
QJsonObject finalState(std::uint64_t data, bool success)
{
    return QJsonObject{{"acknowledged_data_bytes", qint64(data)}, {"data_bytes", qint64(data)},
                       {"file_bytes", qint64(data + 44)}, {"finalized", true}, {"flushed", success},
                       {"frames", qint64(data / 4)}, {"input_released", true}, {"opened", true},
                       {"retained_bytes", 0}, {"success", success}};
}

// Appends four lifecycle rows and moves the caller's ticks on by four, so the next row can use
// ticks++ directly. Request rows carry null because there is no result yet; return rows carry the
// result. With the header row, the journal then holds five rows.
void openAndStart(Writer &w, std::int64_t &ticks)
{
    w.appendLifecycle("input_open_request", "observed", ticks++, QJsonValue(QJsonValue::Null));
    w.appendLifecycle("input_open_return", "observed", ticks++, true);
    w.appendLifecycle("input_start_request", "observed", ticks++, QJsonValue(QJsonValue::Null));
    w.appendLifecycle("input_start_return", "observed", ticks++, true);
}

// The seed n shifts each byte, so blocks of equal length but different n differ and a swapped or
// repeated block changes the PCM hash. For n = 3, byte 0 is 3 and byte 1 is 16.
QByteArray block(int n, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[i] = char((i * 13 + n) & 0xff);
    return b;
}

}

class tst_AudioObservationJournalWriter : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first name gets 1. The paths test draws its directory numbers from
    // the same counter.
    int m_serial = 0;
    // Makes up a name without creating the file, which matters because the writer refuses a path
    // that already exists.
    QString fresh() { return m_dir.filePath(QStringLiteral("audio-%1.native-host-clock.jsonl").arg(++m_serial)); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A recording's journal as the controller writes it, read back by the reader with its WAV.
    void writtenJournalPassesTheReader()
    {
        const QString path = fresh();
        const QJsonObject b = binding(2, 48000, "3");
        std::int64_t ticks = 2000;
        QByteArray data;
        Writer w(path, b);
        openAndStart(w, ticks);
        for (int i = 1; i <= 3; ++i) {
            const QByteArray blk = block(i, 64000);
            // Has to be taken before data grows, since the row carries the state on both sides of
            // the block: for the second block, 64000 bytes before and 128000 after.
            const PcmFinalState before = pcm(data.size());
            data += blk;
            w.appendBuffer(bufferObservationJson(observation(i, 64000, ticks++)), admissionJson("admitted", before, pcm(data.size()), blk));
        }
        w.appendLifecycle("stop_request", "observed", ticks++, QJsonValue(QJsonValue::Null));
        w.appendLifecycle("reset_return", "observed", ticks++, true);
        const QByteArray tail = block(9, 400);
        // Ordinals run on across the reset. Here data grows after the row, so the two states are
        // 192000 and 192400 bytes.
        w.appendBuffer(bufferObservationJson(observation(4, 400, ticks++, true)), admissionJson("admitted", pcm(data.size()), pcm(data.size() + 400), tail));
        data += tail;
        // Ordinals 4 to 13 are ten drained buffers, one for each ring slot: slot 3 for ordinal 4,
        // on to slot 9, then slots 0 to 2.
        for (int i = 5; i <= 13; ++i)
            w.appendBuffer(bufferObservationJson(observation(i, 0, ticks++, true)), admissionJson("empty", pcm(data.size()), pcm(data.size()), QByteArray()));
        w.appendLifecycle("input_release_return", "observed", ticks++, true);
        const QJsonObject status = w.close(finalState(data.size(), true));

        QCOMPARE(status.value("closed").toBool(), true);
        QCOMPARE(status.value("journal_io_success").toBool(), true);
        QCOMPARE(status.value("observations_ok").toBool(), true);
        // Header, lifecycle, buffer and closed rows, 22 in all. The seven lifecycle rows are four
        // from openAndStart, then stop, reset and release.
        QCOMPARE(status.value("rows").toInt(), 1 + 7 + 13 + 1);
        QCOMPARE(status.value("buffer_rows").toInt(), 13);
        QCOMPARE(status.value("lifecycle_rows").toInt(), 7);
        QCOMPARE(status.value("data_bytes").toInt(), data.size());
        QCOMPARE(status.value("retained_bytes").toInt(), 0);
        for (const QString &flag : AudioObservationJournal::claimFlagNames())
            QCOMPARE(status.value(flag), QJsonValue(false));
        // The exact number of keys, 19, so a field added to the status is noticed here even when
        // no other check reads it.
        QCOMPARE(status.size(), 6 + 5 + 8);
        // What close returned must still be what status() reports afterwards.
        QCOMPARE(status, w.status());

        const QByteArray bytes = readAll(path);
        // Size and hash come from the file itself, so the writer's running totals are checked
        // against what reached the disk.
        QCOMPARE(status.value("bytes").toInt(), bytes.size());
        QCOMPARE(status.value("sha256").toString(), sha256sumOf(path));
        QVERIFY(linesAreCanonicalJson(path));
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value("contract").toString(),
                 QStringLiteral("native-audio-observation-journal-1"));
        QVERIFY(lines.at(5).contains("\"capacity_bytes\":64000,"));
        QVERIFY(lines.at(5).contains("\"ordinal\":\"1\",") && lines.at(5).contains("\"ring_slot\":0,"));
        QVERIFY(lines.at(lines.size() - 2).startsWith("{\"kind\":\"closed\""));
        QVERIFY(lines.last().isEmpty());

        const QString wavPath = m_dir.filePath("written.wav");
        // The RIFF size leaves out the first 8 of the 44 header bytes, hence data plus 36: 192436
        // for 192400 bytes.
        PcmWavHeader h(2, 48000, 16);
        h.riffSize = std::uint32_t(data.size() + 36);
        h.dataSize = std::uint32_t(data.size());
        writeFile(wavPath, h.bytes() + data);
        QFile journal(path), wav(wavPath);
        QVERIFY(journal.open(QIODevice::ReadOnly) && wav.open(QIODevice::ReadOnly));
        // The reader gets the same binding and final state the writer had, and its hash of the
        // samples must match one computed straight from data.
        const QJsonObject r = AudioObservationJournal::readAndVerify(&journal, &wav, b, finalState(data.size(), true), {});
        QCOMPARE(r.value("sha256"), status.value("sha256"));
        QCOMPARE(r.value("rows"), status.value("rows"));
        QCOMPARE(r.value("pcm_sha256").toString(), Sha256Digest::hexOf(data));
    }

    void paths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("code");
        // The row name labels the case in the output; name is the part of the path that paths()
        // puts behind its own base directory.
        auto add = [](const char *row, const QString &name, const char *setup, const char *code) {
            QTest::newRow(row) << name << QString::fromLatin1(setup) << QString::fromLatin1(code);
        };
        // A marker, not a path: paths() replaces it with a bare file name that has no directory.
        add("relative", "RELATIVE", "", "audio_journal_path");
        add("doubled slash", "/sub//j.jsonl", "", "audio_journal_path");
        add("trailing slash", "/sub/j.jsonl/", "", "audio_journal_path");
        add("dot dot", "/sub/../j.jsonl", "", "audio_journal_path");
        add("dot", "/sub/./j.jsonl", "", "audio_journal_path");
        add("control character", "/sub/j\x01.jsonl", "", "audio_journal_path");
        // From this row on the path text is acceptable and the refusal depends on what the file
        // system holds, so the codes differ from audio_journal_path.
        add("missing folder", "/absent/j.jsonl", "", "audio_journal_new_file_unavailable");
        add("existing file", "/sub/j.jsonl", "existing", "audio_journal_new_file_unavailable");
        add("redirected folder", "/linked/j.jsonl", "link", "audio_journal_output_identity");
    }

    void paths()
    {
        QFETCH(QString, name);
        QFETCH(QString, setup);
        QFETCH(QString, code);
        // Each row works in a directory of its own, so a file or link set up for one row cannot
        // affect another.
        const QString base = m_dir.filePath(QStringLiteral("paths-%1").arg(++m_serial));
        QVERIFY(QDir().mkpath(base + "/sub"));
        QString path = name == QLatin1String("RELATIVE") ? QStringLiteral("j.jsonl") : base + name;
        if (setup == QLatin1String("existing"))
            writeFile(path, "earlier journal\n");
        if (setup == QLatin1String("link"))
            QVERIFY(QFile::link(base + "/sub", base + "/linked"));
        // Taken after the setup, so an earlier journal is already listed. The link points at this
        // same folder, so a journal created through it would show up here as well.
        const QStringList before = QDir(base + "/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(journalCodeOf([&] { Writer w(path, binding(1, 44100, "1")); }), code);
        QCOMPARE(QDir(base + "/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        if (setup == QLatin1String("existing"))
            QCOMPARE(readAll(path), QByteArray("earlier journal\n"));
        // The relative row would have created its journal in the working directory, outside the
        // folder compared above.
        QVERIFY(!QFile::exists(QStringLiteral("j.jsonl")));
    }

    void folderBehindALinkIsUsableDirectly()
    {
        const QString real = m_dir.filePath("real");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, m_dir.filePath("redirected")));
        // The folder is the target of a link, but this path does not pass through the link. The
        // writer must accept it, which shows that the refusal concerns the route and not the
        // folder.
        Writer direct(real + QStringLiteral("/audio-5.native-host-clock.jsonl"), binding(1, 44100, "1"));
        // The header row is already counted once the constructor returns, before a row is
        // appended.
        QCOMPARE(direct.status().value("rows").toInt(), 1);
    }

    void badBindingCreatesNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("code");
        // The generation has to be decimal text, above zero and without a leading zero. A JSON
        // number gets the same code even when its value would be fine.
        QTest::newRow("generation 0") << "controller_generation" << QJsonValue("0") << "audio_journal_decimal";
        QTest::newRow("generation leading zero") << "controller_generation" << QJsonValue("01") << "audio_journal_decimal";
        QTest::newRow("generation as number") << "controller_generation" << QJsonValue(1) << "audio_journal_decimal";
        // Undefined stands for an absent key: the test removes the key instead of assigning a
        // value, and expects a complaint about keys and not about the number.
        QTest::newRow("generation missing") << "controller_generation" << QJsonValue(QJsonValue::Undefined) << "audio_journal_keys";
        QTest::newRow("session 0") << "session_id" << QJsonValue(0) << "audio_journal_binding";
    }

    void badBindingCreatesNothing()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, code);
        QJsonObject b = binding(2, 44100, "9");
        if (value.isUndefined())
            b.remove(key);
        else
            b[key] = value;
        const QString path = fresh();
        QCOMPARE(journalCodeOf([&] { Writer w(path, b); }), code);
        // The name was unused, so a file found here could only have been left by the refused
        // constructor.
        QVERIFY(!QFile::exists(path));
    }

    void refusedLifecycleRowLeavesWriterUsable()
    {
        const QString path = fresh();
        Writer w(path, binding(1, 48000, "2"));
        std::int64_t ticks = 1500;
        openAndStart(w, ticks);
        w.appendLifecycle("stop_request", "observed", ticks++, QJsonValue(QJsonValue::Null));
        // The baseline for the two refusals that follow: neither may add a byte to the file.
        const qint64 bytes = readAll(path).size();
        // The tick is used up although the row is refused. Stop was at 1504, this attempt takes
        // 1505, and the accepted reset below gets 1506; a gap in the ticks does no harm.
        QCOMPARE(journalCodeOf([&] { w.appendLifecycle("stop_request", "observed", ticks++, QJsonValue(QJsonValue::Null)); }),
                 QStringLiteral("audio_journal_lifecycle_order"));
        // A reset is the right step after a stop, so the tick alone is at fault: 10 lies before
        // the last accepted 1504.
        QCOMPARE(journalCodeOf([&] { w.appendLifecycle("reset_return", "observed", 10, true); }), QStringLiteral("audio_journal_clock_order"));
        QCOMPARE(readAll(path).size(), bytes);
        w.appendLifecycle("reset_return", "observed", ticks++, true);
        // Four rows from openAndStart, one stop and one reset; the refused rows are not counted.
        // The header makes it seven rows below.
        QCOMPARE(w.status().value("lifecycle_rows").toInt(), 6);
        QCOMPARE(w.status().value("rows").toInt(), 7);
    }

    // A refused buffer row ends the journal, unlike a refused lifecycle row, after which the
    // writer can be used again.
    void refusedBufferRowMakesWriterTerminal()
    {
        const QString path = fresh();
        Writer w(path, binding(2, 48000, "2"));
        std::int64_t ticks = 1500;
        openAndStart(w, ticks);
        BufferObservation o = observation(2, 64, ticks++); // ordinal 1 expected
        QCOMPARE(journalCodeOf([&] { w.appendBuffer(bufferObservationJson(o), admissionJson("admitted", pcm(0), pcm(64), block(1, 64))); }),
                 QStringLiteral("audio_journal_buffer_order"));
        // This stop request would be in order after a start, so its refusal comes from the
        // terminal state and not from the row.
        QCOMPARE(journalCodeOf([&] { w.appendLifecycle("stop_request", "observed", ticks++, QJsonValue(QJsonValue::Null)); }),
                 QStringLiteral("audio_journal_terminal"));
        // The flag goes down although the cause was a wrong ordinal and not a failed write.
        QCOMPARE(w.status().value("journal_io_success").toBool(), false);
    }

    void refusedClosedRowLeavesWriterOpen()
    {
        // A recording without PCM cannot close with success.
        const QString path = fresh();
        Writer w(path, binding(2, 48000, "2"));
        std::int64_t ticks = 1500;
        openAndStart(w, ticks);
        w.appendLifecycle("stop_request", "observed", ticks++, QJsonValue(QJsonValue::Null));
        w.appendLifecycle("reset_return", "observed", ticks++, true);
        w.appendLifecycle("input_release_return", "observed", ticks++, true);
        // The refused close leaves the writer as it was, so the caller can close again with a
        // final state that does not claim success.
        QCOMPARE(journalCodeOf([&] { w.close(finalState(0, true)); }), QStringLiteral("audio_journal_unqualified_success"));
        QCOMPARE(w.status().value("closed").toBool(), false);
        const QJsonObject status = w.close(finalState(0, false));
        QCOMPARE(status.value("closed").toBool(), true);
        // Success of the journal and success of the recording are separate: the final state says
        // false, yet the journal itself was written completely.
        QCOMPARE(status.value("journal_io_success").toBool(), true);
        QCOMPARE(journalCodeOf([&] { w.appendLifecycle("stop_request", "observed", ticks++, QJsonValue(QJsonValue::Null)); }),
                 QStringLiteral("audio_journal_terminal"));
        QCOMPARE(journalCodeOf([&] { w.close(finalState(0, false)); }), QStringLiteral("audio_journal_terminal"));
    }

    void partialWriteIsRetained()
    {
        const QString path = fresh();
        int calls = 0;
        std::uint32_t partial = 0;
        // The write callback replaces the real write and reports the bytes written through its
        // last argument. It runs once for each row, the header being the first call.
        Writer w(path, binding(1, 48000, "2"), [&](int fd, const char *data, std::uint32_t length, std::uint32_t *written) {
            // The third call is the second lifecycle row. Half of it reaches the file and the
            // callback still returns true, so the writer has to notice the short count by
            // comparing it with length.
            if (++calls == 3) {
                partial = length / 2;
                *written = std::uint32_t(::write(fd, data, partial));
                return true;
            }
            *written = std::uint32_t(::write(fd, data, length));
            return true;
        });
        w.appendLifecycle("input_open_request", "observed", 1500, QJsonValue(QJsonValue::Null));
        QCOMPARE(journalCodeOf([&] { w.appendLifecycle("input_open_return", "observed", 1501, true); }),
                 QStringLiteral("audio_journal_partial_write_retained"));
        const QJsonObject s = w.status();
        // Rows counts complete rows, here the header and the first request, while bytes and sha256
        // below also cover the half row that stayed in the file.
        QCOMPARE(s.value("rows").toInt(), 2);
        QCOMPARE(s.value("bytes").toInt(), readAll(path).size());
        QCOMPARE(s.value("sha256").toString(), sha256sumOf(path));
        QVERIFY(!readAll(path).endsWith('\n'));
        QCOMPARE(journalCodeOf([&] { w.appendLifecycle("input_start_request", "observed", 1502, QJsonValue(QJsonValue::Null)); }),
                 QStringLiteral("audio_journal_terminal"));
        QCOMPARE(journalCodeOf([&] { w.close(finalState(0, false)); }), QStringLiteral("audio_journal_terminal"));
        // The reader refuses what was left.
        QFile journal(path);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        // Neither a WAV nor a final state is given; the missing newline at the end is enough for
        // the refusal.
        QCOMPARE(journalCodeOf([&] { AudioObservationJournal::readAndVerify(&journal, nullptr, binding(1, 48000, "2"), std::nullopt, {}); }),
                 QStringLiteral("audio_journal_incomplete_line"));
    }

    void failedAndThrowingOperations_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("closed");
        // Modes 0 and 1 fail the write of the closed row, so the journal stays unclosed. Modes 2
        // and 3 fail the flush after that row was written, so closed is true although the journal
        // did not succeed.
        QTest::newRow("write throws") << 0 << QStringLiteral("audio_journal_write_callback_failed") << false;
        QTest::newRow("write fails") << 1 << QStringLiteral("audio_journal_partial_write_retained") << false;
        QTest::newRow("flush fails") << 2 << QStringLiteral("audio_journal_flush_failed_retained") << true;
        QTest::newRow("flush throws") << 3 << QStringLiteral("audio_journal_flush_callback_failed") << true;
    }

    void failedAndThrowingOperations()
    {
        QFETCH(int, mode);
        QFETCH(QString, code);
        QFETCH(bool, closed);
        const QString path = fresh();
        int writes = 0;
        Writer w(path, binding(1, 48000, "2"),
                 [&](int fd, const char *data, std::uint32_t length, std::uint32_t *written) -> bool {
                     // The fourth write is the closed row, after the header and two lifecycle
                     // rows. The increment has to stay on the left of the && so that it counts in
                     // each mode; the next condition reads the same counter.
                     if (++writes == 4 && mode == 0)
                         throw std::runtime_error("disk gone");
                     if (writes == 4 && mode == 1) {
                         *written = 0;
                         return false;
                     }
                     *written = std::uint32_t(::write(fd, data, length));
                     return true;
                 },
                 [&](int) -> bool {
                     if (mode == 3)
                         throw std::runtime_error("flush");
                     return mode != 2;
                 });
        w.appendLifecycle("input_open_request", "observed", 1500, QJsonValue(QJsonValue::Null));
        // An open that returned false needs no start, stop or release rows, so close may follow
        // directly.
        w.appendLifecycle("input_open_return", "observed", 1501, false);
        QCOMPARE(journalCodeOf([&] { w.close(finalState(0, false)); }), code);
        const QJsonObject s = w.status();
        QCOMPARE(s.value("closed").toBool(), closed);
        QCOMPARE(s.value("journal_io_success").toBool(), false);
        // A second close is refused in all four modes, including those where closed is still
        // false, so a failed close cannot be retried.
        QCOMPARE(journalCodeOf([&] { w.close(finalState(0, false)); }), QStringLiteral("audio_journal_terminal"));
    }

    void fileBound()
    {
        // Empty buffer rows until the next one would pass 64 MiB: that row is refused and not written.
        const QString path = fresh();
        Writer w(path, binding(2, 48000, "2"));
        std::int64_t ticks = 1500;
        openAndStart(w, ticks);
        QString code;
        std::uint64_t ordinal = 0;
        // The row limit keeps the loop finite if the bound is not enforced. It is large enough as
        // long as rows average at least 168 bytes, since 64 MiB divided by 400000 is about 167.8.
        while (code.isEmpty() && ordinal < 400000) {
            ++ordinal;
            code = journalCodeOf([&] { w.appendBuffer(bufferObservationJson(observation(ordinal, 0, ticks++)), admissionJson("empty", pcm(0), pcm(0), QByteArray())); });
        }
        QCOMPARE(code, QStringLiteral("audio_journal_bound"));
        const qint64 size = readAll(path).size();
        QVERIFY(size <= 67108864);
        // The lower limit catches a writer that stops far too early. It relies on an empty buffer
        // row being well under 1000 bytes.
        QVERIFY(size > 67108864 - 1000);
        QCOMPARE(w.status().value("bytes").toInt(), size);
        // Ordinal also counted the refused row, hence minus one; the five are the header and the
        // rows from openAndStart.
        QCOMPARE(w.status().value("rows").toInt(), int(ordinal) - 1 + 5);
    }

    void numbersIgnoreTheLocale()
    {
        // Under a French locale the journal must still hold JSON numbers and C decimal texts.
        const char *previous = std::setlocale(LC_ALL, nullptr);
        // Copied because the text setlocale returns may be overwritten by the next setlocale call.
        const std::string saved = previous ? previous : "C";
        // The test needs this locale installed on the machine and fails here without it.
        QVERIFY(std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr);
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        // Qt and the C library keep separate locales. Both must really use a comma, or the checks
        // on the file would prove nothing.
        QCOMPARE(QLocale().decimalPoint(), QChar(','));
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
        const QString path = fresh();
        {
            // The inner scope ends the writer before the locale is restored, so all it does,
            // destruction included, happens under French settings.
            Writer w(path, binding(2, 44100, "1234567"));
            w.appendLifecycle("input_open_request", "observed", 1234567890123, QJsonValue(QJsonValue::Null));
            w.appendLifecycle("input_open_return", "observed", 1234567890124, false);
            w.appendLifecycle("input_release_return", "observed", 1234567890125, true);
            // The large size is passed as a double and must come out as plain digits, with no
            // exponent or separator. It does not fit data_bytes 0, and close accepts that in this
            // unsuccessful final state.
            w.close(QJsonObject{{"acknowledged_data_bytes", 0}, {"data_bytes", 0}, {"file_bytes", 1073741870.0},
                                {"finalized", true}, {"flushed", false}, {"frames", 0}, {"input_released", true},
                                {"opened", true}, {"retained_bytes", 0}, {"success", false}});
        }
        // Both locales go back before the file is checked, because a failed check returns from the
        // test at once and would leave French settings for the tests that follow.
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, saved.c_str());
        const QByteArray bytes = readAll(path);
        QVERIFY(linesAreCanonicalJson(path));
        QVERIFY(bytes.contains("\"qpc_ticks\":\"1234567890123\""));
        QVERIFY(bytes.contains("\"file_bytes\":1073741870,"));
        QVERIFY(bytes.contains("\"sample_rate\":44100}"));
    }

    void observationTexts()
    {
        // Starts from a default observation, so the ordinal, copy, requeue and phase texts below
        // are those of fields nobody has set.
        BufferObservation o;
        o.clockStatus = BufferObservation::ClockStatus::Failed;
        o.ticks = 77;
        QJsonObject j = bufferObservationJson(o);
        QCOMPARE(j.size(), 11);
        QCOMPARE(j.value("clock_status").toString(), QStringLiteral("failed"));
        // A failed clock reading drops the tick value: the 77 set above must not appear.
        QVERIFY(j.value("qpc_ticks").isNull());
        QCOMPARE(j.value("ordinal").toString(), QStringLiteral("0"));
        QCOMPARE(j.value("copy_disposition").toString(), QStringLiteral("not_copied"));
        QCOMPARE(j.value("requeue").toString(), QStringLiteral("not_attempted"));
        QCOMPARE(j.value("phase").toString(), QStringLiteral("normal_poll"));
        o.clockStatus = BufferObservation::ClockStatus::Nonpositive;
        o.ticks = 0;
        o.requeue = BufferObservation::Requeue::NotRequiredPostReset;
        o.phase = BufferObservation::Phase::PostResetDrain;
        o.copyDisposition = BufferObservation::CopyDisposition::Copied;
        j = bufferObservationJson(o);
        // A nonpositive reading is kept as text, so "0" is a real reading and null marks a failed
        // one. The regressed reading below is kept in the same way.
        QCOMPARE(j.value("qpc_ticks").toString(), QStringLiteral("0"));
        QCOMPARE(j.value("requeue").toString(), QStringLiteral("not_required_post_reset"));
        QCOMPARE(j.value("phase").toString(), QStringLiteral("post_reset_drain"));
        QCOMPARE(j.value("copy_disposition").toString(), QStringLiteral("copied"));
        o.clockStatus = BufferObservation::ClockStatus::Regressed;
        o.ticks = 5;
        QCOMPARE(bufferObservationJson(o).value("qpc_ticks").toString(), QStringLiteral("5"));

        const QJsonObject a = admissionJson("not_attempted", pcm(8), pcm(8), QByteArray());
        QCOMPARE(a.size(), 6);
        // Without a copied block there is nothing to hash, and the key stays present with null.
        QVERIFY(a.value("copied_block_sha256").isNull());
        // The expected text is the well-known SHA-256 of the three bytes abc, so the hash is
        // checked against a value that this code did not compute.
        QCOMPARE(admissionJson("admitted", pcm(0), pcm(3), "abc").value("copied_block_sha256").toString(),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }
};

// The test class has Q_OBJECT inside a .cpp file, so the moc file has to be included after it;
// without that the class would not link.
QTEST_GUILESS_MAIN(tst_AudioObservationJournalWriter)
#include "tst_AudioObservationJournalWriter.moc"

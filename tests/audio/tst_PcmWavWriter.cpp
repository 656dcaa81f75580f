/*
 * Drives PcmWavWriter on real files in a temporary directory and compares the PcmFinalState it
 * reports with the bytes found on disk. A writer opens its file and writes a 44-byte header in the
 * constructor, takes blocks through appendPcm, and completes padding, sizes, flush and digest in
 * finalize. Failures are provoked by bad paths and formats, or by write and flush functions passed
 * to the constructor, which count calls to hit one chosen step. The first error sticks: later
 * appends are refused and finalize reports failure without a digest.
 */
#include "audio/PcmWavWriter.h"

#include "AudioTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <thread>

using namespace AudioTestSupport;

namespace {

// Byte i is (i * 7 + 3) mod 256, so the data runs 3, 10, 17 and so on. As 7 and 256 share no
// factor, the pattern repeats after 256 bytes and not sooner, which makes lost or shifted bytes
// visible. Each call starts again at 3.
QByteArray pcmRamp(int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return b;
}

}

class tst_PcmWavWriter : public QObject
{
    Q_OBJECT

private:
    // Shared by all the tests in this class. Each recording needs its own file name, because the
    // writer refuses a path that already exists.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every refused output path: the state says so, nothing is written anywhere.
    void refusedOutputPaths_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("existing file") << "existing";
        QTest::newRow("link at the leaf") << "leaf-link";
        QTest::newRow("redirected folder") << "folder-link";
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("relative path") << "relative";
    }

    // Builds one kind of unacceptable path, then checks that neither the constructor, a later
    // append nor finalize changes anything on disk.
    void refusedOutputPaths()
    {
        QFETCH(QString, setup);
        // The row's name goes into the folder name, so that rows do not see each other's files.
        const QString base = path(QStringLiteral("refused-") + setup);
        QVERIFY(QDir().mkpath(base));
        // The "existing" and "leaf-link" rows keep this path and put something there; the other
        // rows replace it.
        QString target = base + QStringLiteral("/audio-7.native.wav");
        const QString real = base + QStringLiteral("/real");
        QVERIFY(QDir().mkpath(real));
        if (setup == QLatin1String("existing")) {
            writeFile(target, "earlier evidence");
        } else if (setup == QLatin1String("leaf-link")) {
            writeFile(real + QStringLiteral("/target.bin"), "earlier evidence");
            // The link sits at the output path itself and points to a file with content, so a
            // writer that followed it would damage target.bin.
            QVERIFY(QFile::link(real + QStringLiteral("/target.bin"), target));
        } else if (setup == QLatin1String("folder-link")) {
            QVERIFY(QFile::link(real, base + QStringLiteral("/linked")));
            // The file name is free here, but its parent folder is a link to real. A file created
            // through it would turn up in the listing of real.
            target = base + QStringLiteral("/linked/audio-7.native.wav");
        } else if (setup == QLatin1String("missing")) {
            target = base + QStringLiteral("/absent/audio-7.native.wav");
        } else {
            target = QStringLiteral("audio-7.native.wav");
        }
        // Both views are taken before the writer exists, so that the same reads afterwards show
        // any change to the target or any new file in real.
        const QByteArray before = readAll(target);
        const QStringList realBefore = QDir(real).entryList(QDir::Files);
        PcmWavWriter w(target, 1, 48000, 16);
        const PcmFinalState s = w.snapshot();
        QCOMPARE(s.opened, false);
        // A refused path is a finished state: finalized is true although nothing was opened, so a
        // caller waiting for the end is not left waiting.
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.error, QStringLiteral("new_file_unavailable"));
        const QByteArray block(4, 'x');
        QVERIFY(!w.appendPcm(block.constData(), 4));
        // The refused append must not replace the error or any other field; finalize returns the
        // very state seen before it.
        QCOMPARE(w.finalize(), s);
        QCOMPARE(readAll(target), before);
        QCOMPARE(QDir(real).entryList(QDir::Files), realBefore);
        // A relative path would resolve against the working directory, so that is where a wrongly
        // created file would appear.
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("audio-7.native.wav"))));
    }

    void invalidFormatCreatesNoFile_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        // Each row spoils one value and keeps the others valid. The rates lie one step outside the
        // range: 8000 and 192000 are accepted in formatBoundsAccepted.
        QTest::newRow("three channels") << 3 << 48000 << 16;
        QTest::newRow("no channels") << 0 << 48000 << 16;
        QTest::newRow("rate 7999") << 1 << 7999 << 16;
        QTest::newRow("rate 192001") << 1 << 192001 << 16;
        QTest::newRow("12 bits") << 1 << 48000 << 12;
    }

    void invalidFormatCreatesNoFile()
    {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        const QString p = path(QStringLiteral("bad-%1-%2-%3.wav").arg(channels).arg(rate).arg(bits));
        PcmWavWriter w(p, channels, rate, bits);
        // The snapshot is the first call after construction, so the format error has to come from
        // the constructor, before a file is created.
        const PcmFinalState s = w.snapshot();
        QCOMPARE(s.error, QStringLiteral("invalid_pcm_format"));
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.opened, false);
        QVERIFY(!QFile::exists(p));
    }

    void formatBoundsAccepted_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        // The first two rows sit exactly on the lowest and highest accepted sample rate, and
        // together the rows cover 8, 24 and 32 bits.
        QTest::newRow("8000 Hz 8 bit") << 1 << 8000 << 8;
        QTest::newRow("192000 Hz 24 bit") << 2 << 192000 << 24;
        QTest::newRow("44100 Hz 32 bit") << 2 << 44100 << 32;
    }

    void formatBoundsAccepted()
    {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        const QString p = path(QStringLiteral("ok-%1-%2-%3.wav").arg(channels).arg(rate).arg(bits));
        PcmWavWriter w(p, channels, rate, bits);
        QVERIFY(w.snapshot().opened);
        const PcmFinalState s = w.finalize();
        QVERIFY(s.success);
        const QByteArray f = readAll(p);
        QCOMPARE(f.size(), 44);
        // The fields are read at their fixed little-endian offsets: channels at 22, sample rate at
        // 24, byte rate at 28, block align at 32 and bits per sample at 34.
        QCOMPARE(le16(f, 22), std::uint16_t(channels));
        QCOMPARE(le32(f, 24), std::uint32_t(rate));
        // For 2 channels, 192000 Hz and 24 bits the byte rate is 2 * 192000 * 24 / 8 = 1,152,000
        // and the block align is 2 * 24 / 8 = 6.
        QCOMPARE(le32(f, 28), std::uint32_t(channels * rate * bits / 8));
        QCOMPARE(le16(f, 32), std::uint16_t(channels * bits / 8));
        QCOMPARE(le16(f, 34), std::uint16_t(bits));
    }

    void emptyRecordingIsExactly44Bytes()
    {
        const QString p = path("audio-1.native.wav");
        PcmWavWriter w(p, 2, 48000, 16);
        const PcmFinalState s = w.finalize();
        QVERIFY(s.success);
        QVERIFY(s.flushed);
        QCOMPARE(s.data_bytes, 0u);
        QCOMPARE(s.file_bytes, 44u);
        // Success with no data still yields a digest, that of empty input. An empty digest string
        // marks a recording that is unfinished or failed.
        QCOMPARE(s.pcm_sha256, emptySha256());
        const QByteArray f = readAll(p);
        QCOMPARE(f.size(), 44);
        QCOMPARE(f.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36.
        QCOMPARE(le32(f, 4), 36u);
        QCOMPARE(f.mid(8, 8), QByteArray("WAVEfmt "));
        // A plain PCM format chunk is 16 bytes long and carries format tag 1.
        QCOMPARE(le32(f, 16), 16u);
        QCOMPARE(le16(f, 20), std::uint16_t(1));
        QCOMPARE(f.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(f, 40), 0u);
        // The header written at open has RIFF size 0. Putting 36, which is 24 00 00 00 in
        // little-endian hex, at offset 4 gives the finished header of an empty file.
        QCOMPARE(f, PcmWavHeader(2, 48000, 16).bytes().replace(4, 4, QByteArray::fromHex("24000000")));
    }

    void digestMatchesDataChunk()
    {
        const QString p = path("digest.wav");
        PcmWavWriter w(p, 2, 44100, 16);
        // The two blocks make 62,800 bytes. With 2 channels of 16 bits a frame is 4 bytes, so that
        // is 15,700 frames.
        const QByteArray a = pcmRamp(58800);
        const QByteArray b = pcmRamp(4000);
        QVERIFY(w.appendPcm(a.constData(), a.size()));
        QVERIFY(w.appendPcm(b.constData(), b.size()));
        const PcmFinalState mid = w.snapshot();
        QCOMPARE(mid.data_bytes, 62800u);
        QCOMPARE(mid.acknowledged_data_bytes, 62800u);
        QCOMPARE(mid.frames, 15700u);
        // The digest stays empty until finalize succeeds, so a snapshot cannot pass off a partial
        // digest as the final one.
        QVERIFY(mid.pcm_sha256.isEmpty());
        const PcmFinalState s = w.finalize();
        QVERIFY(s.success);
        QCOMPARE(s.file_bytes, 62844u);
        // The digest covers the samples alone, so the comparison hashes the file from offset 44,
        // past the header.
        QCOMPARE(s.pcm_sha256, sha256sumOf(p, 44));
        const QByteArray f = readAll(p);
        // 62,844 file bytes less 8 give 62,836 for the RIFF size, while the data size holds just
        // the samples.
        QCOMPARE(le32(f, 4), 62836u);
        QCOMPARE(le32(f, 40), 62800u);
        QCOMPARE(f.mid(44), a + b);
        // ffprobe reads the format from the file on its own, so an error shared by the writer and
        // these offset checks would still show.
        const QJsonObject probe = ffprobeAudio(p);
        QCOMPARE(probe.value("codec_name").toString(), QStringLiteral("pcm_s16le"));
        QCOMPARE(probe.value("channels").toString(), QStringLiteral("2"));
        QCOMPARE(probe.value("sample_rate").toString(), QStringLiteral("44100"));
    }

    void zeroLengthAppendChangesNothing()
    {
        const QString p = path("zero.wav");
        PcmWavWriter w(p, 1, 48000, 16);
        // A null pointer is accepted with length 0. With a length above 0 it is an error, as
        // nullPointerWithLengthIsRefused shows.
        QVERIFY(w.appendPcm(nullptr, 0));
        const PcmFinalState s = w.snapshot();
        QCOMPARE(s.data_bytes, 0u);
        QCOMPARE(s.frames, 0u);
        QVERIFY(s.error.isEmpty());
    }

    void partialBlockIsRefused()
    {
        const QString p = path("block.wav");
        PcmWavWriter w(p, 1, 48000, 16);
        const QByteArray three(3, 'a');
        // One channel of 16 bits has 2-byte frames, so 3 bytes would split a frame. The whole
        // block is refused rather than cut to 2 bytes.
        QVERIFY(!w.appendPcm(three.constData(), 3));
        QCOMPARE(w.snapshot().error, QStringLiteral("invalid_pcm_block"));
        const QByteArray two(2, 'b');
        // This block would be valid by itself; it is refused because the earlier error has ended
        // the writer.
        QVERIFY(!w.appendPcm(two.constData(), 2));
        QVERIFY(!w.appendPcm(nullptr, 2));
        const PcmFinalState s = w.finalize();
        // Finalize after an error does not turn the file into a finished one: success is false and
        // no digest is given.
        QCOMPARE(s.success, false);
        QCOMPARE(s.error, QStringLiteral("invalid_pcm_block"));
        QCOMPARE(s.data_bytes, 0u);
        QVERIFY(s.pcm_sha256.isEmpty());
        // The file stays as written: the header of the open, sizes 0.
        QCOMPARE(readAll(p), PcmWavHeader(1, 48000, 16).bytes());
    }

    void nullPointerWithLengthIsRefused()
    {
        PcmWavWriter w(path("null.wav"), 1, 48000, 16);
        QVERIFY(!w.appendPcm(nullptr, 4));
        QCOMPARE(w.snapshot().error, QStringLiteral("invalid_pcm_block"));
    }

    void oddEightBitDataIsPadded()
    {
        const QString p = path("odd.wav");
        // Mono 8-bit audio has 1-byte frames, so an odd byte count is a whole number of frames.
        // RIFF chunks are aligned to 2 bytes, hence the extra zero.
        PcmWavWriter w(p, 1, 8000, 8);
        const QByteArray five("\x80\x81\x82\x83\x84", 5);
        QVERIFY(w.appendPcm(five.constData(), 5));
        const PcmFinalState s = w.finalize();
        QVERIFY(s.success);
        QCOMPARE(s.data_bytes, 5u);
        // 44 header bytes, 5 samples and 1 padding byte make 50. data_bytes does not count the
        // padding.
        QCOMPARE(s.file_bytes, s.data_bytes + 45);
        const QByteArray f = readAll(p);
        QCOMPARE(f.size(), 50);
        // The RIFF size includes the padding (50 - 8 = 42), but the data size below stays at the 5
        // real bytes.
        QCOMPARE(le32(f, 4), 42u);
        QCOMPARE(le32(f, 40), 5u);
        QCOMPARE(f.mid(44, 5), five);
        QCOMPARE(f.at(49), '\0');
        QCOMPARE(s.pcm_sha256, Sha256Digest::hexOf(five));
    }

    void riffSizeLimitIsRefusedBeforeWriting()
    {
        const QString p = path("riff.wav");
        PcmWavWriter w(p, 1, 48000, 16);
        const QByteArray two(2, 'c');
        // These 2 bytes are already stored, so the next call would bring the total to
        // riffDataLimit + 2.
        QVERIFY(w.appendPcm(two.constData(), 2));
        // The check comes before any byte is read: a huge length over a tiny buffer is safe.
        QVERIFY(!w.appendPcm(two.constData(), PcmWavWriter::riffDataLimit));
        const PcmFinalState s = w.snapshot();
        QCOMPARE(s.error, QStringLiteral("riff_size_limit"));
        // The refusal leaves both counters and the 46-byte file (44 + 2) as the good append left
        // them.
        QCOMPARE(s.data_bytes, 2u);
        QCOMPARE(s.acknowledged_data_bytes, 2u);
        QCOMPARE(readAll(p).size(), 46);
    }

    void shortDataWriteKeepsWrittenBytes_data()
    {
        QTest::addColumn<bool>("callSucceeds");
        QTest::addColumn<QString>("error");
        // In both rows 6 bytes reach the file. The return value of the write function decides
        // whether this counts as a short or a failed write.
        QTest::newRow("short write") << true << QStringLiteral("data_short_write");
        QTest::newRow("failed write") << false << QStringLiteral("data_write_failed");
    }

    void shortDataWriteKeepsWrittenBytes()
    {
        QFETCH(bool, callSucceeds);
        QFETCH(QString, error);
        const QString p = path(QStringLiteral("short-%1.wav").arg(callSucceeds));
        int calls = 0;
        // This function replaces the real write. It reports the stored length through written and
        // returns whether the call itself succeeded, and the writer has to look at both.
        PcmWavWriter w(p, 1, 48000, 16, [&](int fd, const char *data, std::uint32_t length, std::uint32_t *written) {
            ++calls;
            // Header and first block go through; the second block stores only 6 bytes.
            const std::uint32_t n = calls == 3 ? 6 : length;
            *written = static_cast<std::uint32_t>(::write(fd, data, n));
            return calls == 3 ? callSucceeds : true;
        });
        const QByteArray a = pcmRamp(100);
        const QByteArray b = pcmRamp(40);
        QVERIFY(w.appendPcm(a.constData(), a.size()));
        QVERIFY(!w.appendPcm(b.constData(), b.size()));
        PcmFinalState s = w.snapshot();
        QCOMPARE(s.error, error);
        QCOMPARE(s.data_bytes, 100u);
        // data_bytes counts completed blocks (100), while acknowledged_data_bytes also counts the
        // 6 bytes the failing write reported as stored.
        QCOMPARE(s.acknowledged_data_bytes, 106u);
        QVERIFY(!w.appendPcm(a.constData(), 2));
        s = w.finalize();
        QCOMPARE(s.success, false);
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.flushed, false);
        QVERIFY(s.pcm_sha256.isEmpty());
        QCOMPARE(calls, 3); // finalization only closed the file
        const QByteArray f = readAll(p);
        QCOMPARE(f.size(), 44 + 106);
        // Both sizes keep the 0 from the open, so the file does not claim to be complete although
        // 106 data bytes are in it.
        QCOMPARE(le32(f, 4), 0u);
        QCOMPARE(le32(f, 40), 0u);
        QCOMPARE(f.mid(44), a + b.left(6));
    }

    void finalHeaderFailure()
    {
        const QString p = path("final-header.wav");
        int calls = 0;
        // Call 1 is the opening header and call 2 the 8-byte block. The data length is even, so no
        // padding is written and call 3 is the final header.
        PcmWavWriter w(p, 1, 48000, 16, [&](int fd, const char *data, std::uint32_t length, std::uint32_t *written) {
            if (++calls == 3) {
                *written = 0;
                return false;
            }
            *written = static_cast<std::uint32_t>(::write(fd, data, length));
            return true;
        });
        const QByteArray a = pcmRamp(8);
        QVERIFY(w.appendPcm(a.constData(), a.size()));
        const PcmFinalState s = w.finalize();
        QCOMPARE(s.error, QStringLiteral("final_header_write_failed"));
        QCOMPARE(s.success, false);
        QCOMPARE(s.data_bytes, 8u);
        // The samples remain on disk after the failed header: 44 + 8 = 52 bytes.
        QCOMPARE(readAll(p).size(), 52);
    }

    void paddingFailure()
    {
        const QString p = path("padding.wav");
        int calls = 0;
        // Three bytes of 8-bit mono need padding, so here call 3 is the padding byte. It returns
        // true with 0 bytes written, which is a short write and not a failed one.
        PcmWavWriter w(p, 1, 8000, 8, [&](int fd, const char *data, std::uint32_t length, std::uint32_t *written) {
            if (++calls == 3) {
                *written = 0;
                return true;
            }
            *written = static_cast<std::uint32_t>(::write(fd, data, length));
            return true;
        });
        const QByteArray a = pcmRamp(3);
        QVERIFY(w.appendPcm(a.constData(), a.size()));
        QCOMPARE(w.finalize().error, QStringLiteral("padding_short_write"));
    }

    void flushFailure()
    {
        const QString p = path("flush.wav");
        // The empty argument leaves the writing function unset; the last one replaces the flush
        // and reports failure.
        PcmWavWriter w(p, 1, 48000, 16, {}, [](int) { return false; });
        const QByteArray a = pcmRamp(8);
        QVERIFY(w.appendPcm(a.constData(), a.size()));
        const PcmFinalState s = w.finalize();
        QCOMPARE(s.error, QStringLiteral("flush_failed"));
        QCOMPARE(s.flushed, false);
        QCOMPARE(s.success, false);
        // The sizes are still reported after a failed flush, but success, flushed and the digest
        // are withheld because the data may not be on the disk.
        QCOMPARE(s.file_bytes, 52u);
        QVERIFY(s.pcm_sha256.isEmpty());
        // The header was already rewritten before the flush.
        QCOMPARE(le32(readAll(p), 40), 8u);
    }

    void headerWriteFailureLeavesWriterUnusable()
    {
        const QString p = path("header.wav");
        // Fails from the first call on, so it is already the header written by the constructor
        // that goes wrong.
        PcmWavWriter w(p, 1, 48000, 16, [](int, const char *, std::uint32_t, std::uint32_t *written) {
            *written = 0;
            return false;
        });
        const PcmFinalState s = w.snapshot();
        // opened is true because the file was created before the header failed. A caller must look
        // at error as well, and the file stays behind.
        QCOMPARE(s.opened, true);
        QCOMPARE(s.error, QStringLiteral("header_write_failed"));
        const QByteArray a = pcmRamp(2);
        QVERIFY(!w.appendPcm(a.constData(), 2));
        QCOMPARE(w.finalize().success, false);
        QVERIFY(QFile::exists(p));
    }

    void finalizeIsOnce()
    {
        const QString p = path("once.wav");
        PcmWavWriter w(p, 1, 48000, 16);
        const QByteArray a = pcmRamp(4);
        QVERIFY(w.appendPcm(a.constData(), 4));
        const PcmFinalState first = w.finalize();
        // An append after finalize is refused without recording a new error, so the successful
        // state below stays equal to the first one.
        QVERIFY(!w.appendPcm(a.constData(), 4));
        QCOMPARE(w.finalize(), first);
        QCOMPARE(w.snapshot(), first);
        QCOMPARE(readAll(p).size(), 48);
    }

    void destructionCompletesTheFile()
    {
        const QString p = path("destroyed.wav");
        const QByteArray a = pcmRamp(6);
        {
            // The inner scope ends without a call to finalize. The destructor has to write the
            // sizes: 50 - 8 = 42 and 6.
            PcmWavWriter w(p, 1, 48000, 16);
            QVERIFY(w.appendPcm(a.constData(), 6));
        }
        const QByteArray f = readAll(p);
        QCOMPARE(f.size(), 50);
        QCOMPARE(le32(f, 4), 42u);
        QCOMPARE(le32(f, 40), 6u);
    }

    void largeBlocksAreWrittenInPieces()
    {
        const QString p = path("pieces.wav");
        std::vector<std::uint32_t> pieces;
        PcmWavWriter w(p, 2, 48000, 16, [&](int fd, const char *data, std::uint32_t length, std::uint32_t *written) {
            pieces.push_back(length);
            *written = static_cast<std::uint32_t>(::write(fd, data, length));
            return true;
        });
        // One append longer than maxWritePiece by 8 bytes has to be split into a full piece and a
        // rest of 8.
        const QByteArray big = pcmRamp(int(PcmWavWriter::maxWritePiece) + 8);
        QVERIFY(w.appendPcm(big.constData(), big.size()));
        const PcmFinalState s = w.finalize();
        QVERIFY(s.success);
        // The four writes are the opening header, the full piece, the 8-byte rest and the final
        // header. The even length needs no padding.
        QCOMPARE(pieces.size(), size_t(4));
        QCOMPARE(pieces[1], PcmWavWriter::maxWritePiece);
        QCOMPARE(pieces[2], 8u);
        QCOMPARE(s.pcm_sha256, Sha256Digest::hexOf(big));
    }

    // Polls snapshot in one thread while another appends, to show that a snapshot is consistent in
    // itself and does not go backwards.
    void snapshotsFromAnotherThread()
    {
        PcmWavWriter w(path("threads.wav"), 2, 48000, 16);
        const QByteArray block = pcmRamp(64000);
        std::atomic<bool> done{false};
        // The reader thread alone changes lastSeen and monotonic while it runs. The main thread
        // reads monotonic after join, so neither has to be atomic.
        std::uint64_t lastSeen = 0;
        bool monotonic = true;
        std::thread reader([&] {
            while (!done.load()) {
                const PcmFinalState s = w.snapshot();
                // Stereo 16-bit frames are 4 bytes. A snapshot taken halfway through an update
                // could show frames that do not match data_bytes.
                monotonic = monotonic && s.data_bytes >= lastSeen && s.frames == s.data_bytes / 4;
                lastSeen = s.data_bytes;
            }
        });
        for (int i = 0; i < 50; ++i)
            QVERIFY(w.appendPcm(block.constData(), block.size()));
        done = true;
        reader.join();
        QVERIFY(monotonic);
        QCOMPARE(w.finalize().data_bytes, 50u * 64000u);
    }
};

// The tests need no window system. The moc include below is required because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_PcmWavWriter)
#include "tst_PcmWavWriter.moc"

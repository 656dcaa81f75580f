/*
 * Tests two checks of recorded room audio. verifyRoomAudioReadback compares a WAV file with the
 * final state reported by its writer and answers with a code; verifyClosedRoomAudio checks journal
 * and WAV of a closed recording together and throws when it refuses. The readback tests build file
 * and state with wavOf and stateOf and let a data row spoil one thing, while makeRecording
 * supplies complete recordings for the rest. The proof tests count, within the lifetime of a
 * ClosedRoomAudioProofReuse, how often the files are really read. m_serial keeps the paths of all
 * tests apart in one temporary folder.
 */
#include "evidence/RoomAudioReadback.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"

#include "AudioJournalBuilder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <functional>

#include "tests/ToolDigests.h"
#include "tests/FifoCall.h"
#include <QFileInfo>

using ToolDigests::sha256sum;

namespace {

// Gives 64 lower-case digits, the form in which the digests are compared as text.
QString hexSha(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// WriteOnly empties a file that already exists, and f is closed on return, so the bytes can be
// read back right after the call.
void writeFileRoomAudioReadback(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Builds a PCM WAV with the plain 44-byte header: RIFF and WAVE marks, a 16-byte format chunk,
// then the data chunk. The header buffer starts uninitialised, so the writes below have to cover
// all 44 bytes without a gap.
QByteArray wavOf(int channels, int rate, int bits, const QByteArray &data)
{
    char h[44];
    // Bytes per frame: 2 channels of 16 bits give 4, one channel of 8 bits gives 1.
    const int align = channels * bits / 8;
    // RIFF chunks are filled up to an even length, so 1001 data bytes are followed by one zero
    // byte.
    const int pad = data.size() % 2;
    memcpy(h, "RIFF", 4);
    // This size leaves out the first 8 bytes of the file but includes the pad. For 1001 data bytes
    // it is 1001 + 1 + 36 = 1038, in a file of 1046 bytes.
    qToLittleEndian<quint32>(quint32(data.size() + pad + 36), h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    // Format tag 1 stands for uncompressed PCM.
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(quint16(channels), h + 22);
    qToLittleEndian<quint32>(quint32(rate), h + 24);
    // Bytes per second, for example 48000 * 4 = 192000 for 16-bit stereo.
    qToLittleEndian<quint32>(quint32(rate * align), h + 28);
    qToLittleEndian<quint16>(quint16(align), h + 32);
    qToLittleEndian<quint16>(quint16(bits), h + 34);
    memcpy(h + 36, "data", 4);
    // Unlike the RIFF size this one excludes the pad byte, so it says 1001 for 1001 bytes of data.
    qToLittleEndian<quint32>(quint32(data.size()), h + 40);
    return QByteArray(h, 44) + data + QByteArray(pad, '\0');
}

// The state a writer would report after storing data completely. It has to agree with wavOf, and
// align must not be 0 because it divides.
PcmFinalState stateOf(const QByteArray &data, int align)
{
    PcmFinalState s;
    s.opened = s.finalized = s.success = s.flushed = true;
    s.data_bytes = s.acknowledged_data_bytes = std::uint64_t(data.size());
    s.frames = s.data_bytes / std::uint64_t(align);
    // Header, data and pad: 44 + 1001 + 1 = 1046 for an odd length, 44 + 400 + 0 = 444 for an even
    // one.
    s.file_bytes = 44 + s.data_bytes + s.data_bytes % 2;
    s.pcm_sha256 = hexSha(data);
    return s;
}

}

// Input of one readback row. The defaults are 8-bit mono, so the 1001 bytes that readback fills in
// have an odd length and bring the pad byte into play.
struct ReadbackCase
{
    int channels = 1;
    int rate = 8000;
    int bits = 8;
    QByteArray data;
    QByteArray file;
    PcmFinalState state;
    // Set to false by rows that want nothing at the path, or that put something else there
    // themselves.
    bool writeTheFile = true;
};
// Called with phase 0 before the file and state are built from the format and data, then with phase 1.
using ChangeRoomAudioReadback = std::function<void(ReadbackCase &, const QString &path, int phase)>;
// Lets a test table store a std::function in a column. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(ChangeRoomAudioReadback)

using ClosedChange = std::function<void(QJsonObject &summary, QString &generation, QString &folder)>;
Q_DECLARE_METATYPE(ClosedChange)

class tst_RoomAudioReadback : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;

    // Session and intent are filled once in initTestCase and only read afterwards; the tests vary
    // summary, generation or folder instead.
    QJsonObject m_session;
    QJsonObject m_intent;

    // A closed recording of session 77 in its own folder, with the writer summary it would have.
    QString makeRecording(QJsonObject *summary, QJsonObject *finalState, QJsonObject *binding = nullptr)
    {
        const QString folder = m_dir.filePath(QStringLiteral("session-folder-%1").arg(++m_serial));
        QDir().mkpath(folder);
        // Channels and rate have to agree with m_intent, since the binding set next is computed
        // from that.
        AudioJournalBuilder b(2, 48000, QStringLiteral("4"));
        b.binding = audioObservationBinding(m_session, m_intent);
        // audioObservationBinding leaves the generation out, so it is added here. Callers have to
        // pass the same "4" when they verify.
        b.binding.insert("controller_generation", "4");
        b.standardRecording(3, 800);
        writeFileRoomAudioReadback(audioJournalPath(folder, m_session), b.journalBytes());
        writeFileRoomAudioReadback(roomAudioWavPath(folder, m_session), b.wavBytes());
        *summary = b.totals();
        // Rows, length and digest describe the journal as written above; the refusal rows change
        // them to make summary and bytes disagree.
        summary->insert("rows", b.rows.size());
        summary->insert("bytes", b.journalBytes().size());
        summary->insert("sha256", hexSha(b.journalBytes()));
        summary->insert("closed", true);
        summary->insert("journal_io_success", true);
        // Each claim flag has to be present and false: the refusal rows show that an absent one is
        // turned down just like a true one.
        for (const QString &flag : AudioObservationJournal::claimFlagNames())
            summary->insert(flag, false);
        *finalState = b.finalState(true);
        if (binding)
            *binding = b.binding;
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the data and key folders into the temporary folder, before any test calls the
        // code under test.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        m_session = QJsonObject{{"contract", "native-prepared-session-6"},
                                {"session_id", 77},
                                {"source_clock", QJsonObject{{"clock", "windows_qpc_host_receipt_not_device_time"},
                                                             {"clock_id", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
                                                             {"contract", "native-source-clock-1"},
                                                             {"frequency", "1000000000"},
                                                             {"origin_ticks", "5000"}}}};
        m_intent = QJsonObject{{"contract", "native-room-audio-intent-2"}, {"channels", 2}, {"sample_rate", 48000},
                               {"device_id", 0}, {"device_label", "Room microphone [0]"}};
    }

    void paths()
    {
        QCOMPARE(audioJournalPath("/data/sessions", m_session), QStringLiteral("/data/sessions/audio-77.native-host-clock.jsonl"));
        QCOMPARE(roomAudioWavPath("/data/sessions", m_session), QStringLiteral("/data/sessions/audio-77.native.wav"));
        // A slash at the end of the folder must not be doubled.
        QCOMPARE(roomAudioWavPath("/data/sessions/", m_session), QStringLiteral("/data/sessions/audio-77.native.wav"));
        // Without a session_id the number in the name is 0. A string "77" in the next check also
        // gives 0, because QJsonValue::toInt does not convert text.
        QCOMPARE(roomAudioWavPath("/s", QJsonObject()), QStringLiteral("/s/audio-0.native.wav"));
        QCOMPARE(audioJournalPath("/s", QJsonObject{{"session_id", "77"}}), QStringLiteral("/s/audio-0.native-host-clock.jsonl"));
    }

    // The binding ties a journal to one session and one intent through their digests and repeats
    // the clock and the PCM format.
    void bindingOfASession()
    {
        const QJsonObject b = audioObservationBinding(m_session, m_intent);
        QCOMPARE(b.size(), 6);
        QCOMPARE(b.value("contract").toString(), QStringLiteral("native-audio-observation-binding-1"));
        QCOMPARE(b.value("session_id").toInt(), 77);
        QCOMPARE(b.value("session_digest").toString(), jsonDigest(m_session));
        QCOMPARE(b.value("intent_digest").toString(), jsonDigest(m_intent));
        QCOMPARE(b.value("source_clock").toObject(), m_session.value("source_clock").toObject());
        const QJsonObject f = b.value("pcm_format").toObject();
        QCOMPARE(f.value("channels").toInt(), 2);
        QCOMPARE(f.value("sample_rate").toInt(), 48000);
        // The intent names no sample size, so the 16 bits come from the function itself. Block
        // align follows from them as 2 * 16 / 8 = 4.
        QCOMPARE(f.value("bits_per_sample").toInt(), 16);
        QCOMPARE(f.value("block_align").toInt(), 4);
        // With the generation added the binding is complete, and the header check has to hand it
        // back unchanged.
        QJsonObject complete = b;
        complete.insert("controller_generation", "1");
        QCOMPARE(validateAudioJournalHeader(complete).value("binding").toObject(), complete);
        // An intent without channels gives block align 0, which no journal accepts.
        QCOMPARE(audioObservationBinding(m_session, QJsonObject()).value("pcm_format").toObject().value("block_align").toInt(-1), 0);
    }

    void expectedFinalState()
    {
        // 400 bytes at 4 per frame are 100 frames; the length is even, so the file has 444 bytes
        // without a pad.
        PcmFinalState s = stateOf(QByteArray(400, 'a'), 4);
        // Differs from the stateOf default, so the check below shows that the flag is taken from
        // the state and not assumed.
        s.flushed = false;
        // retained_bytes comes from the second argument, as PcmFinalState is not asked for it.
        const QJsonObject e = expectedPcmFinalState(s, QJsonObject{{"retained_bytes", 12}});
        QCOMPARE(e.size(), 10);
        QCOMPARE(e.value("flushed").toBool(), false);
        QCOMPARE(e.value("input_released").toBool(), true);
        QCOMPARE(e.value("data_bytes").toInt(), 400);
        QCOMPARE(e.value("frames").toInt(), 100);
        QCOMPARE(e.value("file_bytes").toInt(), 444);
        QCOMPARE(e.value("retained_bytes").toInt(), 12);
    }

    // Phase 0 changes format or data, so file and state are then built to match each other. Phase
    // 1 changes one side after that, which makes them disagree. An empty code stands for success.
    void readback_data()
    {
        QTest::addColumn<ChangeRoomAudioReadback>("change");
        QTest::addColumn<QString>("code");
        auto add = [](const char *name, ChangeRoomAudioReadback c, const char *code) { QTest::newRow(name) << c << QString::fromLatin1(code); };
        // Changes nothing: the defaults are the case to be accepted, 1001 bytes plus the pad.
        add("odd 8-bit data with its pad byte", [](ReadbackCase &, const QString &, int phase) { if (phase != 1) return;}, "");
        add("16-bit stereo", [](ReadbackCase &c, const QString &, int phase) { if (phase != 0) return;
            c.channels = 2; c.rate = 48000; c.bits = 16; c.data = QByteArray(64000, 'q');
        }, "");
        add("not successful", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.success = false; }, "unqualified_audio_result");
        add("ownership changed", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.error = "recording_ownership_changed"; }, "unqualified_audio_result");
        add("not flushed", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.flushed = false; }, "unqualified_audio_result");
        add("no data", [](ReadbackCase &c, const QString &, int phase) { if (phase != 0) return; c.data.clear(); }, "unqualified_audio_result");
        add("acknowledged differs", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.acknowledged_data_bytes += 1; }, "unqualified_audio_result");
        // Leaves 63 digits, which is refused as an unusable state before any question of a match.
        add("digest short", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.pcm_sha256.chop(1); }, "unqualified_audio_result");
        add("three channels", [](ReadbackCase &c, const QString &, int phase) { if (phase != 0) return; c.channels = 3; }, "invalid_pcm_format");
        add("frames wrong", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.frames += 1; }, "audio_count_mismatch");
        // The state then says 1045 while 1001 bytes of data with their pad need 1046.
        add("file size without pad", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.state.file_bytes -= 1; }, "audio_count_mismatch");
        add("missing file", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.writeTheFile = false; }, "audio_readback_unavailable");
        add("folder at the path", [](ReadbackCase &c, const QString &p, int phase) { if (phase != 1) return; c.writeTheFile = false; QDir().mkpath(p); }, "audio_readback_unavailable");
        add("link at the path", [](ReadbackCase &c, const QString &p, int phase) { if (phase != 1) return;
            // The target is a complete, matching WAV, so the link itself is the only reason to
            // refuse.
            c.writeTheFile = false; writeFileRoomAudioReadback(p + ".target", wavOf(1, 8000, 8, c.data)); QFile::link(p + ".target", p);
        }, "audio_readback_unavailable");
        // The file grows to 1047 bytes while the state still says 1046.
        add("file longer", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.file.append('\0'); }, "audio_file_shape_mismatch");
        // Offset 40 is the lowest byte of the data size field; the next row alters the byte rate
        // at offset 28 in the same way.
        add("header data size", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.file[40] = char(c.file[40] + 1); }, "audio_header_mismatch");
        add("header byte rate", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.file[28] = char(c.file[28] + 1); }, "audio_header_mismatch");
        // Offset 50 is the seventh data byte. Header and length still fit, so only the digest of
        // the samples can tell.
        add("data changed", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.file[50] = char(c.file[50] ^ 1); }, "audio_pcm_digest_mismatch");
        // The pad byte is not part of the samples and so not of their digest, which is why it has
        // a check of its own.
        add("pad byte not zero", [](ReadbackCase &c, const QString &, int phase) { if (phase != 1) return; c.file[c.file.size() - 1] = 1; }, "audio_padding_mismatch");
    }

    void readback()
    {
        QFETCH(ChangeRoomAudioReadback, change);
        QFETCH(QString, code);
        const QString path = m_dir.filePath(QStringLiteral("readback-%1.wav").arg(++m_serial));
        ReadbackCase c;
        c.data = QByteArray(1001, char(0x80));
        // Gives the bytes a changing pattern instead of one value, so reading from a wrong place
        // would alter the digest.
        for (int i = 0; i < c.data.size(); ++i)
            c.data[i] = char(i * 3);
        change(c, path, 0);
        // Only the format passed to the check and the state use three channels; the file is
        // written as mono. The expected code names the format, not the header.
        c.file = wavOf(c.channels == 3 ? 1 : c.channels, c.rate, c.bits, c.data);
        c.state = stateOf(c.data, c.channels * c.bits / 8);
        change(c, path, 1);
        if (c.writeTheFile)
            writeFileRoomAudioReadback(path, c.file);
        // The empty last argument means that no cancel check is made.
        const RoomAudioReadback r = verifyRoomAudioReadback(path, c.channels, c.rate, c.bits, c.state, {});
        QCOMPARE(r.code, code);
        QCOMPARE(r.ok, code.isEmpty());
        if (r.ok)
            QCOMPARE(r.wav_sha256, sha256sum(path));
        else
            QVERIFY(r.wav_sha256.isEmpty());
    }

    // "at" is the number of the call on which the check first cancels. With two pieces there are
    // four calls: at the start, before the first piece, before the second, and at the end.
    void readbackCancellation_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("throws");
        QTest::newRow("at the start") << 1 << false;
        QTest::newRow("between pieces") << 3 << false;
        QTest::newRow("at the end") << 4 << false;
        QTest::newRow("throwing check") << 2 << true;
    }

    void readbackCancellation()
    {
        QFETCH(int, at);
        QFETCH(bool, throws);
        const QString path = m_dir.filePath(QStringLiteral("cancel-%1.wav").arg(++m_serial));
        const QByteArray data(2 * 65536, 'z'); // two pieces: checks at start, before each piece, at the end
        writeFileRoomAudioReadback(path, wavOf(2, 48000, 16, data));
        int calls = 0;
        // The counter goes up before it is compared, so with at = 3 two calls answer false and the
        // third cancels.
        const RoomAudioReadback r = verifyRoomAudioReadback(path, 2, 48000, 16, stateOf(data, 4), [&]() -> bool {
            if (++calls < at)
                return false;
            // An exception from the check counts as a cancel: it comes back as the same code and
            // does not reach the caller.
            if (throws)
                throw std::runtime_error("check");
            return true;
        });
        QCOMPARE(r.code, QStringLiteral("audio_readback_cancelled"));
        // Also shows that the check is not asked again once it has cancelled.
        QCOMPARE(calls, at);
        QVERIFY(!r.ok);
    }

    void closedRecordingIsVerified()
    {
        QJsonObject summary, finalState, binding;
        const QString folder = makeRecording(&summary, &finalState, &binding);
        std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
        const QJsonObject r = verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, &leases);
        QFile wav(roomAudioWavPath(folder, m_session));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        // Skips the 44 header bytes. Frames of 4 bytes give an even length, so no pad byte follows
        // that would disturb the digest.
        QCOMPARE(r.value("pcm_sha256").toString(), hexSha(wav.readAll().mid(44)));
        QCOMPARE(r.value("wav_sha256").toString(), sha256sum(roomAudioWavPath(folder, m_session)));
        QCOMPARE(r.value("sha256").toString(), sha256sum(audioJournalPath(folder, m_session)));
        QCOMPARE(r.value("wav_complete_bytes_checked").toBool(), true);
        // The caller gets one lease per file, the journal first and the WAV second; the order is
        // part of what is checked.
        QCOMPARE(leases.size(), size_t(2));
        QCOMPARE(leases[0]->path(), audioJournalPath(folder, m_session));
        QCOMPARE(leases[1]->path(), roomAudioWavPath(folder, m_session));
        leases[0]->verifyIdentity();
        // Without a list nothing is held afterwards.
        verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
    }

    // Each row spoils one thing in a good recording. The three shared messages separate a writer
    // that did not finish, claim flags that are absent or true, and a summary that does not fit
    // the bytes.
    void closedRecordingRefusals_data()
    {
        QTest::addColumn<ClosedChange>("change");
        QTest::addColumn<QString>("message");
        auto add = [](const char *name, ClosedChange c, const char *m) { QTest::newRow(name) << c << QString::fromLatin1(m); };
        const char *incomplete = "Required audio observation writer did not complete successfully";
        const char *qualification = "Unsupported audio observation qualification";
        const char *differ = "Audio observation bytes differ from the actual writer outcome";
        add("io success missing", [](QJsonObject &s, QString &, QString &) { s.remove("journal_io_success"); }, incomplete);
        // The text "true" is not accepted for the boolean.
        add("io success as text", [](QJsonObject &s, QString &, QString &) { s["journal_io_success"] = "true"; }, incomplete);
        add("not closed", [](QJsonObject &s, QString &, QString &) { s["closed"] = false; }, incomplete);
        add("observations not ok", [](QJsonObject &s, QString &, QString &) { s["observations_ok"] = false; }, incomplete);
        add("claim flag absent", [](QJsonObject &s, QString &, QString &) { s.remove("shared_clock_verified"); }, qualification);
        add("claim flag true", [](QJsonObject &s, QString &, QString &) { s["authenticated"] = true; }, qualification);
        add("rows differ", [](QJsonObject &s, QString &, QString &) { s["rows"] = s["rows"].toInt() + 1; }, differ);
        add("journal digest differs", [](QJsonObject &s, QString &, QString &) { s["sha256"] = QString(64, QLatin1Char('0')); }, differ);
        add("retained differs", [](QJsonObject &s, QString &, QString &) { s["retained_bytes"] = 4; }, differ);
        // The journal was written for generation "4", so the refusal comes from its binding and
        // not from the summary.
        add("other generation", [](QJsonObject &, QString &g, QString &) { g = "5"; }, "audio_journal_expected_binding");
        add("missing WAV", [](QJsonObject &, QString &, QString &f) { QFile::remove(f + "/audio-77.native.wav"); }, "evidence_*");
        add("WAV a FIFO", [](QJsonObject &, QString &, QString &f) {
            QFile::remove(f + "/audio-77.native.wav");
            FifoCall::make(f + "/audio-77.native.wav");
        }, "evidence_handle_unavailable");
        add("journal a FIFO", [](QJsonObject &, QString &, QString &f) {
            QFile::remove(f + "/audio-77.native-host-clock.jsonl");
            FifoCall::make(f + "/audio-77.native-host-clock.jsonl");
        }, "evidence_handle_unavailable");
    }

    void closedRecordingRefusals()
    {
        QFETCH(ClosedChange, change);
        QFETCH(QString, message);
        QJsonObject summary, finalState;
        QString folder = makeRecording(&summary, &finalState);
        QString generation = QStringLiteral("4");
        change(summary, generation, folder);
        std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
        // Stays empty when nothing is thrown, and then fails the comparison at the end.
        QString actual;
        // Wrapped in a lambda so the same call can be made directly or handed to
        // FifoCall::returnsWithin.
        const auto verify = [&] {
            try {
                verifyClosedRoomAudio(folder, m_session, m_intent, generation, summary, finalState, {}, &leases);
            } catch (const std::exception &e) {
                actual = QString::fromUtf8(e.what());
            }
        };
        // A FIFO left in a file's place must be refused, not waited on for a writer.
        QStringList fifos;
        // Something that exists but is neither a file nor a folder is a special file; in these
        // rows that is the FIFO.
        for (const QString &path : {roomAudioWavPath(folder, m_session), audioJournalPath(folder, m_session)}) {
            if (QFileInfo(path).exists() && !QFileInfo(path).isFile() && !QFileInfo(path).isDir())
                fifos << path;
        }
        // Makes sure a FIFO is there in exactly the rows named after one. If making it had failed,
        // the row would otherwise test a missing file.
        QCOMPARE(fifos.isEmpty(), !QByteArray(QTest::currentDataTag()).contains("FIFO"));
        if (fifos.isEmpty())
            verify();
        else
            QVERIFY(FifoCall::returnsWithin(fifos, verify));
        // "evidence_*": the locked file's own code passes through unchanged.
        if (message.endsWith(QLatin1Char('*')))
            QVERIFY2(actual.startsWith(message.chopped(1)), qPrintable(actual));
        else
            QCOMPARE(actual, message);
        // A refusal must not leave the caller holding leases on part of the files.
        QVERIFY(leases.empty());
    }

    // Whether the kernel grants read leases on files in the test folder: without them nothing is
    // reused and every call reads the files again.
    bool leasesGranted(const QString &folder)
    {
        // Only the WAV is asked; the answer is taken to hold for the journal in the same folder as
        // well.
        LockedEvidenceFile wav(roomAudioWavPath(folder, m_session), LockedEvidenceFile::maximumSize);
        return wav.isLeased();
    }

    static void overwriteByte(const QString &path, qint64 offset, char byte)
    {
        // ReadWrite keeps the rest of the file, whereas WriteOnly alone would empty it first.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(offset));
        QCOMPARE(f.write(&byte, 1), qint64(1));
    }

    static char byteAt(const QString &path, qint64 offset)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            return 0;
        char byte = 0;
        f.read(&byte, 1);
        return byte;
    }

    // Verifies the same recording repeatedly within one reuse scope. A kept proof may spare the
    // reading, but not the comparison with the summary, the match of the arguments or the cancel
    // check.
    void closedProofReusedOverUnchangedFiles()
    {
        QJsonObject summary, finalState;
        const QString folder = makeRecording(&summary, &finalState);
        // Decides which counts are expected: one readback and one reuse with leases, two readbacks
        // and no reuse without.
        const bool leased = leasesGranted(folder);
        // Never passed to a call: it works by existing, so it has to be created before the first
        // verification.
        ClosedRoomAudioProofReuse reuse;
        std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
        const QJsonObject first = verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        const QJsonObject second = verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, &leases);
        QCOMPARE(second, first);
        QCOMPARE(reuse.readbacks(), leased ? 1 : 2);
        QCOMPARE(reuse.reuses(), leased ? 1 : 0);
        // A reused proof still hands over fresh leases of the files it held.
        QCOMPARE(leases.size(), size_t(2));
        QCOMPARE(leases[1]->path(), roomAudioWavPath(folder, m_session));
        // The summary is still compared on a reused proof.
        QJsonObject otherSummary = summary;
        // Only the summary changes while the files stay as they are, so the refusal has to come
        // from comparing it afresh.
        otherSummary["rows"] = otherSummary["rows"].toInt() + 1;
        QString actual;
        try {
            verifyClosedRoomAudio(folder, m_session, m_intent, "4", otherSummary, finalState, {}, nullptr);
        } catch (const std::exception &e) {
            actual = QString::fromUtf8(e.what());
        }
        QCOMPARE(actual, QStringLiteral("Audio observation bytes differ from the actual writer outcome"));
        // Other arguments are never answered from a kept proof.
        try {
            verifyClosedRoomAudio(folder, m_session, m_intent, "9", summary, finalState, {}, nullptr);
            // Removes the message of the check before, so a call that wrongly succeeds cannot pass
            // on the old text.
            actual.clear();
        } catch (const std::exception &e) {
            actual = QString::fromUtf8(e.what());
        }
        QCOMPARE(actual, QStringLiteral("audio_journal_expected_binding"));
        // A cancel asked for is honoured before a kept proof is taken.
        QVERIFY_EXCEPTION_THROWN(
            verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, [] { return true; }, nullptr),
            AudioObservationJournal::Error);
    }

    // A proof ends with the scope it was made in; the second scope starts with nothing kept and
    // has to read the files itself.
    void closedProofNotReusedOutsideItsScope()
    {
        QJsonObject summary, finalState;
        const QString folder = makeRecording(&summary, &finalState);
        {
            ClosedRoomAudioProofReuse reuse;
            verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        }
        ClosedRoomAudioProofReuse later;
        verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        QCOMPARE(later.readbacks(), 1);
        QCOMPARE(later.reuses(), 0);
    }

    // A nested scope may use a proof kept by the one around it.
    void closedProofOfEnclosingScopeReused()
    {
        QJsonObject summary, finalState;
        const QString folder = makeRecording(&summary, &finalState);
        const bool leased = leasesGranted(folder);
        ClosedRoomAudioProofReuse outer;
        const QJsonObject first = verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        {
            ClosedRoomAudioProofReuse inner;
            QCOMPARE(verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr), first);
            // The reuse counts for the inner scope, which took the proof; where leases are missing
            // it counts a readback instead.
            QCOMPARE(inner.reuses(), leased ? 1 : 0);
            QCOMPARE(inner.readbacks(), leased ? 0 : 1);
        }
        // The outer scope still has its own single readback, so what happens inside the inner one
        // is not added to it.
        QCOMPARE(outer.readbacks(), 1);
    }

    void closedProofOfChangedWavIsRefused()
    {
        QJsonObject summary, finalState;
        const QString folder = makeRecording(&summary, &finalState);
        const QString wav = roomAudioWavPath(folder, m_session);
        ClosedRoomAudioProofReuse reuse;
        verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        // One sample byte changed in place, same size.
        overwriteByte(wav, 44 + 10, char(byteAt(wav, 44 + 10) ^ 0x5a));
        QString actual;
        try {
            verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        } catch (const std::exception &e) {
            actual = QString::fromUtf8(e.what());
        }
        // The journal's digest of a WAV block no longer fits, so the bytes must have been read
        // again.
        QCOMPARE(actual, QStringLiteral("audio_journal_wav_block_digest"));
        QCOMPARE(reuse.reuses(), 0);
    }

    void closedProofIsReadAgainAfterAnyWrite()
    {
        QJsonObject summary, finalState;
        const QString folder = makeRecording(&summary, &finalState);
        const QString wav = roomAudioWavPath(folder, m_session);
        ClosedRoomAudioProofReuse reuse;
        const QJsonObject first = verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        // The same byte written back: the content is unchanged, but a writer opened the file, so
        // the kept proof no longer speaks for it and the bytes are read again.
        overwriteByte(wav, 44 + 10, byteAt(wav, 44 + 10));
        const QJsonObject second = verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr);
        QCOMPARE(second, first);
        // These counts hold with or without read leases, so leasesGranted is not asked here.
        QCOMPARE(reuse.reuses(), 0);
        QCOMPARE(reuse.readbacks(), 2);
    }

    // Callers can tell the source of a refusal by its type: the summary check, the journal, or the
    // locked file.
    void closedRecordingErrorTypes()
    {
        QJsonObject summary, finalState;
        const QString folder = makeRecording(&summary, &finalState);
        summary.remove("closed");
        QVERIFY_EXCEPTION_THROWN(verifyClosedRoomAudio(folder, m_session, m_intent, "4", summary, finalState, {}, nullptr),
                                 KestrilonNext::Error);
        // Put back so that the next call gets past the summary and fails on the generation alone.
        summary.insert("closed", true);
        QVERIFY_EXCEPTION_THROWN(verifyClosedRoomAudio(folder, m_session, m_intent, "9", summary, finalState, {}, nullptr),
                                 AudioObservationJournal::Error);
        QVERIFY_EXCEPTION_THROWN(verifyClosedRoomAudio(folder + "/absent", m_session, m_intent, "4", summary, finalState, {}, nullptr),
                                 LockedEvidenceFile::Error);
    }
};

// Files, processes and digests need no GUI, so this runs with a QCoreApplication and without a
// display.
QTEST_GUILESS_MAIN(tst_RoomAudioReadback)
#include "tst_RoomAudioReadback.moc"

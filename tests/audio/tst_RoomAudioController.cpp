/*
 * Runs RoomAudioController through whole recordings and checks its final state, WAV file, journal
 * and status against each other. Audio comes either from a synthetic backend installed behind
 * AudioInput or from a WaveInputRing on a fake device, where the test finishes buffers and calls
 * the worker tick itself. open records without a journal and openOwned with one. Both return a
 * generation that later calls pass back to show which recording they mean, and 0 stands for the
 * current one. The recordings share one folder, kept apart by the session number.
 */
#include "audio/RoomAudioController.h"
#include "evidence/AudioObservationJournalReader.h"
#include "evidence/RoomAudioReadback.h"
#include "platform/MonotonicClock.h"
#include "platform/SyntheticAudioInput.h"

#include "AudioTestSupport.h"
#include "FakeWaveDevice.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace AudioTestSupport;

namespace {

// The path helpers below are given just this one field, so the session id is what tells one
// recording's files from another's.
QJsonObject sessionRoomAudioController(int id)
{
    return QJsonObject{{"session_id", id}};
}

// Parses the journal as one JSON object per line. The empty piece after the last newline is
// skipped; a line that is not valid JSON becomes an empty object rather than stopping the read.
QList<QJsonObject> journalRows(const QString &path)
{
    QList<QJsonObject> rows;
    for (const QByteArray &line : readAll(path).split('\n')) {
        if (!line.isEmpty())
            rows.append(QJsonDocument::fromJson(line).object());
    }
    return rows;
}

// Turns the reader's exceptions into a string, so that a test can compare the outcome: an empty
// string means verified, otherwise it is the error code or "no journal". The result is filled on
// success alone.
QString verifyJournal(const QString &journalPath, const QString &wavPath, const QJsonObject &binding,
                      const std::optional<QJsonObject> &finalState, QJsonObject *result = nullptr)
{
    QFile journal(journalPath);
    QFile wav(wavPath);
    if (!journal.open(QIODevice::ReadOnly))
        return QStringLiteral("no journal");
    // An empty path means the journal is checked without its WAV. A WAV that cannot be opened is
    // treated the same way, and the reader then gets a null pointer.
    const bool withWav = !wavPath.isEmpty() && wav.open(QIODevice::ReadOnly);
    try {
        const QJsonObject r = AudioObservationJournal::readAndVerify(&journal, withWav ? &wav : nullptr, binding, finalState, {});
        if (result)
            *result = r;
        return QString();
    } catch (const AudioObservationJournal::Error &e) {
        return e.code();
    }
}

// A binding on the real clock, whose origin lies one tick before now. An origin in the future is
// refused, as a row of refusedOpensChangeNothing shows.
QJsonObject liveBinding(int channels, int rate)
{
    return binding(channels, rate, QString(), qint64(MonotonicClock::ticks()) - 1);
}

}

class tst_RoomAudioController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Incremented before each use, so the first recording is 101. Fresh numbers matter because an
    // existing WAV or journal file is refused.
    int m_session = 100;
    // Owns the backend that AudioInput refers to by plain pointer, so the pointer must be cleared
    // before this object is replaced or destroyed.
    std::unique_ptr<SyntheticAudioInputBackend> m_backend;
    // Set once in initTestCase. The expected samples can be rendered from it again, so a test can
    // compare a whole recording byte for byte.
    SyntheticSignal m_sine;

    QString folder() const { return m_dir.path(); }
    QString wavPath(int id) const { return roomAudioWavPath(folder(), sessionRoomAudioController(id)); }
    QString journalPath(int id) const { return audioJournalPath(folder(), sessionRoomAudioController(id)); }

    // Puts one synthetic microphone behind AudioInput as device 0. With speed 0.0 the tests push
    // frames themselves through deliverFrames; with a positive speed sineCaptureWithJournal just
    // waits for data.
    void install(const SyntheticSignal &signal, double speed)
    {
        // Unregisters the old backend first, because the assignment below destroys it while
        // AudioInput would still point to it.
        AudioInput::setBackendForTesting(nullptr);
        m_backend = std::make_unique<SyntheticAudioInputBackend>(
            QList<SyntheticAudioInputBackend::Device>{{QStringLiteral("Room microphone"), signal, true}}, speed);
        AudioInput::setBackendForTesting(m_backend.get());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both folders are redirected into the temporary directory before the first controller is
        // built, so the tests do not touch the user's own data.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        m_sine.frequencyHz = 1000.0;
        m_sine.amplitude = 0.3;
    }

    void cleanup()
    {
        // Runs after each test, also after a failed one. The pointer is cleared before the backend
        // is destroyed; the test's local controller is already gone by then.
        AudioInput::setBackendForTesting(nullptr);
        m_backend.reset();
    }

    // The user's check: a capture without journal that recorded nothing is a 44-byte WAV whose
    // digest is that of empty input.
    void emptyCaptureWithoutJournal()
    {
        SyntheticSignal mute;
        // The device opens and starts but delivers no frame, which gives a successful recording
        // without data.
        mute.stopAfterFrames = 0;
        install(mute, 1.0);
        const int id = ++m_session;
        RoomAudioController c;
        QVERIFY(c.isIdleFor(0));
        // A start value that no first open would return, so the comparison with 1 proves that open
        // wrote it.
        std::uint64_t generation = 99;
        QVERIFY(c.open(0, wavPath(id), 2, 48000, 16, true, &generation));
        QCOMPARE(generation, std::uint64_t(1));
        QVERIFY(!c.isIdleFor(0));
        bool released = false;
        const PcmFinalState s = c.stopOwned(generation, &released);
        QVERIFY(released);
        QVERIFY(s.success);
        QVERIFY(s.finalized && s.opened && s.flushed);
        QCOMPARE(s.data_bytes, 0u);
        QCOMPARE(s.file_bytes, 44u);
        QCOMPARE(s.pcm_sha256, emptySha256());
        QCOMPARE(QFileInfo(wavPath(id)).size(), 44);
        QCOMPARE(sha256sumOf(wavPath(id), 44), emptySha256());
        // The status describes the journal, so a recording made without one has an empty status
        // and leaves no journal file.
        QVERIFY(c.statusFor(generation).isEmpty());
        QVERIFY(!QFile::exists(journalPath(id)));
        QVERIFY(c.isIdleFor(0));
        // The final state stays available after the stop and is the same one that stopOwned
        // returned.
        QCOMPARE(c.pollOwned(generation), s);
    }

    // The user's check: a journalled capture of a sine, read back by independent tools.
    void sineCaptureWithJournal()
    {
        install(m_sine, 2.0);
        const int id = ++m_session;
        // The binding as the window builds it from the prepared sessionRoomAudioController and its room-audio intent.
        const QJsonObject prepared{{"contract", "native-prepared-session-6"}, {"session_id", id},
                                   {"source_clock", liveBinding(2, 48000).value("source_clock")}};
        const QJsonObject intent{{"contract", "native-room-audio-intent-2"}, {"channels", 2}, {"sample_rate", 48000},
                                 {"device_id", 0}, {"device_label", "Room microphone [0]"}};
        const QJsonObject b = audioObservationBinding(prepared, intent);
        RoomAudioController c;
        std::uint64_t generation = 0;
        QVERIFY(c.openOwned(0, wavPath(id), 2, 48000, 16, true, b, journalPath(id), &generation));
        QCOMPARE(generation, std::uint64_t(1));
        // Twelve buffers: the ring's ten slots come round again.
        QTRY_VERIFY_WITH_TIMEOUT(c.pollOwned(generation).data_bytes >= 12u * 64000u, 20000);
        QVERIFY(c.pollOwned(generation).error.isEmpty());
        bool released = false;
        const PcmFinalState s = c.stopOwned(generation, &released);
        QVERIFY2(s.success, qPrintable(s.error));
        QVERIFY(released);
        QCOMPARE(s.file_bytes, s.data_bytes + 44);

        const QJsonObject probe = ffprobeAudio(wavPath(id));
        QCOMPARE(probe.value("codec_name").toString(), QStringLiteral("pcm_s16le"));
        QCOMPARE(probe.value("channels").toString(), QStringLiteral("2"));
        QCOMPARE(probe.value("sample_rate").toString(), QStringLiteral("48000"));
        // The digest in the final state has to match a separate hash of the file from offset 44
        // on.
        QCOMPARE(sha256sumOf(wavPath(id), 44), s.pcm_sha256);
        // Nothing lost or reordered: the data chunk is the sine from its first frame on.
        QCOMPARE(readAll(wavPath(id)).mid(44), m_sine.render(AudioInputFormat{2, 48000, 16}, 0, qint64(s.frames)));

        const QList<QJsonObject> rows = journalRows(journalPath(id));
        QCOMPARE(rows.first().value("contract").toString(), QStringLiteral("native-audio-observation-journal-1"));
        QCOMPARE(rows.first().value("binding").toObject().value("controller_generation").toString(), QStringLiteral("1"));
        QCOMPARE(rows.last().value("kind").toString(), QStringLiteral("closed"));
        // Collects the lifecycle events in file order. The comparison below then requires the
        // complete list, in order and without repeats.
        QStringList events;
        std::uint64_t ordinal = 0;
        for (const QJsonObject &r : rows) {
            if (r.value("kind") == QJsonValue("lifecycle"))
                events << r.value("event").toString();
            if (r.value("kind") != QJsonValue("buffer"))
                continue;
            ++ordinal;
            QCOMPARE(r.value("ordinal").toString(), QString::number(ordinal));
            // Ordinals start at 1 and slots at 0, so ordinal 10 sits in slot 9 and ordinal 11 is
            // back in slot 0. A skipped or swapped buffer breaks the pattern.
            QCOMPARE(r.value("ring_slot").toInt(-1), int((ordinal - 1) % 10));
        }
        QVERIFY(ordinal >= 12);
        QCOMPARE(events, AudioObservationJournal::lifecycleEvents());
        QVERIFY(linesAreCanonicalJson(journalPath(id)));

        const QJsonObject status = c.statusFor(generation);
        QCOMPARE(status.value("closed").toBool(), true);
        QCOMPARE(status.value("journal_io_success").toBool(), true);
        QCOMPARE(status.value("observations_ok").toBool(), true);
        // The status holds the digest of the complete journal file, so a row added after the close
        // would make this comparison fail.
        QCOMPARE(status.value("sha256").toString(), sha256sumOf(journalPath(id)));
        QCOMPARE(status.value("data_bytes").toInt(), int(s.data_bytes));

        // The binding is passed to openOwned without a generation, and the controller adds it. The
        // reader has to be given the binding as the journal holds it, with "1" in it.
        QJsonObject bound = b;
        bound.insert("controller_generation", "1");
        QJsonObject result;
        QCOMPARE(verifyJournal(journalPath(id), wavPath(id), bound, expectedPcmFinalState(s, status), &result), QString());
        QCOMPARE(result.value("pcm_sha256").toString(), s.pcm_sha256);
        QCOMPARE(result.value("wav_sha256").toString(), sha256sumOf(wavPath(id)));

        // The close's own check: both files locked, the totals bound to the writer's summary.
        std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
        // Takes the prepared session and the intent instead of the finished binding, with the
        // generation as text.
        const QJsonObject closed = verifyClosedRoomAudio(folder(), prepared, intent, QString::number(generation), status,
                                                         expectedPcmFinalState(s, status), {}, &leases);
        QCOMPARE(closed.value("pcm_sha256").toString(), s.pcm_sha256);
        // One lease for the WAV and one for the journal.
        QCOMPARE(leases.size(), size_t(2));
    }

    void captureWithoutJournalReadsBack()
    {
        install(m_sine, 0.0);
        const int id = ++m_session;
        RoomAudioController c;
        std::uint64_t generation = 0;
        QVERIFY(c.open(0, wavPath(id), 1, 44100, 16, true, &generation));
        // At 44100 Hz mono a buffer is 14,700 frames or 29,400 bytes. This delivers three full
        // buffers and 100 frames that do not fill a fourth.
        m_backend->deliverFrames(3 * 14700 + 100);
        // Just the three full buffers can arrive while the recording runs, so the wait is for
        // exactly that amount.
        QTRY_COMPARE_WITH_TIMEOUT(c.pollOwned(generation).data_bytes, 3u * 29400u, 30000);
        bool released = false;
        const PcmFinalState s = c.stopOwned(generation, &released);
        QVERIFY(s.success);
        // The stop brings in the unfinished buffer: 100 frames of 2 bytes add 200 bytes.
        QCOMPARE(s.data_bytes, 3u * 29400u + 200u);
        // Without a journal, the file is checked against the final state alone.
        const RoomAudioReadback r = verifyRoomAudioReadback(wavPath(id), 1, 44100, 16, s, {});
        QVERIFY2(r.ok, qPrintable(r.code));
        QCOMPARE(r.wav_sha256, sha256sumOf(wavPath(id)));
        const QJsonObject probe = ffprobeAudio(wavPath(id));
        QCOMPARE(probe.value("channels").toString(), QStringLiteral("1"));
        QCOMPARE(probe.value("sample_rate").toString(), QStringLiteral("44100"));
    }

    void refusedOpensChangeNothing_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<bool>("native");
        // Case 0 calls open without a binding; cases 1 to 6 each spoil one thing in an otherwise
        // valid binding for openOwned.
        QTest::addColumn<int>("bindingCase");
        QTest::newRow("device -1") << -1 << true << 0;
        QTest::newRow("not native") << 0 << false << 0;
        QTest::newRow("binding carries a generation") << 0 << true << 1;
        QTest::newRow("binding of another channel count") << 0 << true << 2;
        QTest::newRow("origin ticks with a leading zero") << 0 << true << 3;
        QTest::newRow("origin ticks in the future") << 0 << true << 4;
        QTest::newRow("frequency of another clock") << 0 << true << 5;
        QTest::newRow("block align wrong") << 0 << true << 6;
    }

    // A refusal at this stage comes before the controller commits to anything: no file, no
    // generation, and the controller can still be used.
    void refusedOpensChangeNothing()
    {
        QFETCH(int, device);
        QFETCH(bool, native);
        QFETCH(int, bindingCase);
        install(m_sine, 0.0);
        const int id = ++m_session;
        RoomAudioController c;
        // A start value other than 0, so the check below proves that a refused open resets the
        // caller's generation.
        std::uint64_t generation = 55;
        bool opened = false;
        if (bindingCase == 0) {
            opened = c.open(device, wavPath(id), 1, 48000, 16, native, &generation);
        } else {
            QJsonObject b = liveBinding(1, 48000);
            // toObject returns copies. The changed clock and format take effect when they are put
            // back after the switch.
            QJsonObject clock = b["source_clock"].toObject();
            QJsonObject format = b["pcm_format"].toObject();
            switch (bindingCase) {
            // The controller assigns the generation, so a binding that already carries one is
            // refused.
            case 1: b["controller_generation"] = "3"; break;
            // The block align is changed along with the channels (2 * 16 / 8 = 4), so the format
            // agrees with itself and is wrong just against the one channel being opened.
            case 2: format["channels"] = 2; format["block_align"] = 4; break;
            // The number is unchanged; it is the spelling with a leading zero that is refused.
            case 3: clock["origin_ticks"] = "0" + clock["origin_ticks"].toString(); break;
            case 4: clock["origin_ticks"] = QString::number(qint64(MonotonicClock::ticks()) + 3600000000000LL); break;
            case 5: clock["frequency"] = "10000000"; break;
            // One channel of 16 bits needs a block align of 2, so 4 contradicts the format's own
            // other fields.
            case 6: format["block_align"] = 4; break;
            }
            b["source_clock"] = clock;
            b["pcm_format"] = format;
            opened = c.openOwned(device, wavPath(id), 1, 48000, 16, native, b, journalPath(id), &generation);
        }
        QVERIFY(!opened);
        QCOMPARE(generation, std::uint64_t(0));
        QVERIFY(!QFile::exists(wavPath(id)));
        QVERIFY(!QFile::exists(journalPath(id)));
        QVERIFY(c.isIdleFor(0));
        // With no recording so far, polling gives a default state and not an error.
        QCOMPARE(c.pollOwned(0), PcmFinalState());
        // Nothing was consumed: the next good open takes generation 1.
        QVERIFY(c.open(0, wavPath(id), 1, 48000, 16, true, &generation));
        QCOMPARE(generation, std::uint64_t(1));
    }

    void existingWavPathIsNeverTouched()
    {
        install(m_sine, 0.0);
        const int id = ++m_session;
        writeFile(wavPath(id), "older recording");
        RoomAudioController c;
        std::uint64_t generation = 7;
        QVERIFY(!c.open(0, wavPath(id), 1, 48000, 16, true, &generation));
        QCOMPARE(generation, std::uint64_t(0));
        // Generation 0 reads the state of the latest attempt, which is the one way to see the
        // error here because the open handed out no generation.
        const PcmFinalState s = c.pollOwned(0);
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.opened, false);
        QCOMPARE(s.error, QStringLiteral("new_file_unavailable"));
        QCOMPARE(readAll(wavPath(id)), QByteArray("older recording"));
        // The WAV file is created before the input is started, so a refused path does not set the
        // microphone running.
        QCOMPARE(m_backend->startedInputs(), 0);
        // The failed open consumed generation 1 and leaves the controller refusing further opens.
        QVERIFY(!c.open(0, wavPath(id + 1000), 1, 48000, 16, true, &generation));
        QVERIFY(!QFile::exists(wavPath(id + 1000)));
    }

    // Follows a caller whose generation has been replaced by a newer recording: it must be able
    // neither to read nor to stop what is now running.
    void generationsAndStaleCallers()
    {
        install(m_sine, 0.0);
        RoomAudioController c;
        std::uint64_t first = 0;
        const int id1 = ++m_session;
        QVERIFY(c.open(0, wavPath(id1), 1, 48000, 16, true, &first));
        std::uint64_t refused = 9;
        // The controller takes one recording at a time. This refusal resets the caller's number
        // but does not disturb the running recording.
        QVERIFY(!c.open(0, wavPath(++m_session), 1, 48000, 16, true, &refused));
        QCOMPARE(refused, std::uint64_t(0));
        // 16,000 mono frames fill exactly one buffer of 32,000 bytes.
        m_backend->deliverFrames(16000);
        QTRY_COMPARE_WITH_TIMEOUT(c.pollOwned(first).data_bytes, 32000u, 30000);
        bool released = false;
        QVERIFY(c.stopOwned(first, &released).success);

        std::uint64_t second = 0;
        const int id2 = ++m_session;
        QVERIFY(c.open(0, wavPath(id2), 1, 48000, 16, true, &second));
        // The open refused above used up no number, so the second successful recording gets 2.
        QCOMPARE(second, std::uint64_t(2));
        QCOMPARE(c.statusFor(first), RoomAudioController::ownershipStatus());
        QCOMPARE(c.statusFor(first).value("status").toString(), QStringLiteral("recording_ownership_changed"));
        const PcmFinalState stale = c.pollOwned(first);
        QCOMPARE(stale.finalized, true);
        QCOMPARE(stale.error, QStringLiteral("recording_ownership_changed"));
        QCOMPARE(stale.opened || stale.success || stale.flushed, false);
        // Set to true beforehand, so that the false below shows that the stale stop wrote it.
        released = true;
        QCOMPARE(c.stopOwned(first, &released), RoomAudioController::ownershipFinalState());
        QCOMPARE(released, false);
        // To the stale caller the controller is not idle either, since the second recording holds
        // the input.
        QVERIFY(!c.isIdleFor(first));
        // Generation 0 reaches the running recording, which the stale stop has left unfinished.
        QVERIFY(!c.pollOwned(0).finalized);
        const PcmFinalState s = c.stopOwned(0, &released);
        QVERIFY(s.success);
        QVERIFY(released);
        const QByteArray bytes = readAll(wavPath(id2));
        // Stopping again with the right generation returns the stored state; the WAV must stay the
        // same byte for byte.
        QCOMPARE(c.stopOwned(second, &released), s);
        QCOMPARE(readAll(wavPath(id2)), bytes);
    }

    void stopTwiceWritesNothing()
    {
        install(m_sine, 0.0);
        const int id = ++m_session;
        RoomAudioController c;
        std::uint64_t generation = 0;
        QVERIFY(c.openOwned(0, wavPath(id), 1, 48000, 16, true, liveBinding(1, 48000), journalPath(id), &generation));
        // 20,000 frames are one full buffer of 16,000 and 4,000 more. The poll sees 32,000 bytes,
        // and the stop adds the other 8,000.
        m_backend->deliverFrames(20000);
        QTRY_VERIFY_WITH_TIMEOUT(c.pollOwned(generation).data_bytes == 32000u, 30000);
        bool released = false;
        const PcmFinalState first = c.stopOwned(generation, &released);
        QVERIFY2(first.success, qPrintable(first.error));
        QCOMPARE(first.data_bytes, 40000u); // the partial buffer came back through the drain
        const QByteArray journal = readAll(journalPath(id));
        const QByteArray wav = readAll(wavPath(id));
        const QJsonObject status = c.statusFor(generation);
        QCOMPARE(c.stopOwned(generation, &released), first);
        // stopRecording takes no generation. After a finished stop it too must leave the journal,
        // the WAV and the status unchanged.
        c.stopRecording();
        QCOMPARE(readAll(journalPath(id)), journal);
        QCOMPARE(readAll(wavPath(id)), wav);
        QCOMPARE(c.statusFor(generation), status);
    }

    void inputThatCannotOpen_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::newRow("without journal") << false;
        QTest::newRow("with journal") << true;
    }

    void inputThatCannotOpen()
    {
        QFETCH(bool, journal);
        install(m_sine, 0.0);
        const int id = ++m_session;
        RoomAudioController c;
        std::uint64_t generation = 0;
        const QJsonObject b = liveBinding(1, 48000);
        // The installed backend has the single device 0, so index 4 passes the argument check but
        // fails when the input is opened.
        const bool opened = journal ? c.openOwned(4, wavPath(id), 1, 48000, 16, true, b, journalPath(id), &generation)
                                    : c.open(4, wavPath(id), 1, 48000, 16, true, &generation);
        QVERIFY(!opened);
        QCOMPARE(generation, std::uint64_t(0));
        // The caller got generation 0, but the failed attempt is kept and can be read as the
        // current one.
        const PcmFinalState s = c.pollOwned(0);
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.success, false);
        QCOMPARE(s.error, QStringLiteral("input_open_failed"));
        QVERIFY(s.pcm_sha256.isEmpty());
        // The WAV was created before the input failed and remains as a bare header.
        QCOMPARE(QFileInfo(wavPath(id)).size(), 44);
        if (journal) {
            QJsonObject bound = b;
            bound.insert("controller_generation", "1");
            QJsonObject r;
            // Even a recording that never started leaves a journal that is closed and passes the
            // reader; the failure is recorded inside it.
            QCOMPARE(verifyJournal(journalPath(id), QString(), bound, std::nullopt, &r), QString());
            QCOMPARE(r.value("pcm_final_state").toObject().value("success").toBool(), false);
            QCOMPARE(r.value("observations_ok").toBool(), false);
            QCOMPARE(c.statusFor(0).value("closed").toBool(), true);
        }
        std::uint64_t again = 0;
        // A failure after the files were created blocks this controller for good, even for a valid
        // device. A new recording needs a new controller.
        QVERIFY(!c.open(0, wavPath(++m_session), 1, 48000, 16, true, &again));
    }

    void journalThatCannotBeCreated()
    {
        install(m_sine, 0.0);
        const int id = ++m_session;
        // A file already at the journal path must make the open fail and must keep its content.
        writeFile(journalPath(id), "someone else's journal\n");
        RoomAudioController c;
        std::uint64_t generation = 0;
        QVERIFY(!c.openOwned(0, wavPath(id), 1, 48000, 16, true, liveBinding(1, 48000), journalPath(id), &generation));
        const PcmFinalState s = c.pollOwned(0);
        QCOMPARE(s.error, QStringLiteral("audio_clock_journal_create_failed"));
        QCOMPARE(s.success, false);
        QCOMPARE(readAll(journalPath(id)), QByteArray("someone else's journal\n"));
        // The WAV is created before the journal, so its 44-byte header is there although no input
        // was started.
        QCOMPARE(QFileInfo(wavPath(id)).size(), 44);
        QCOMPARE(m_backend->startedInputs(), 0);
    }

    void hostClockUnavailable()
    {
        install(m_sine, 0.0);
        const int id = ++m_session;
        RoomAudioController c;
        int reads = 0;
        // The binding check reads once; the first lifecycle row then finds the clock failing.
        c.setCounterReadForTesting([&](std::int64_t *v) {
            *v = qint64(MonotonicClock::ticks());
            // The first read succeeds; the second and later ones report failure, although a value
            // is still stored.
            return ++reads < 2;
        });
        std::uint64_t generation = 0;
        QVERIFY(!c.openOwned(0, wavPath(id), 1, 48000, 16, true, liveBinding(1, 48000), journalPath(id), &generation));
        QCOMPARE(c.pollOwned(0).error, QStringLiteral("audio_host_clock_unavailable"));
        const QList<QJsonObject> rows = journalRows(journalPath(id));
        // Row 0 is the journal's head and row 1 the first lifecycle event. The failed clock is
        // written down as such, with a null tick instead of the unusable value.
        QCOMPARE(rows.at(1).value("clock_status").toString(), QStringLiteral("failed"));
        QVERIFY(rows.at(1).value("qpc_ticks").isNull());
        // The journal is still closed properly after the clock failure.
        QCOMPARE(rows.last().value("kind").toString(), QStringLiteral("closed"));
    }

    void ringFailureEndsTheRecording()
    {
        // A buffer whose counter reads 0: its bytes are still written, then the recording ends.
        FakeWaveDevice fake;
        // The fake is declared before the controller and so is destroyed after it. The hooks and
        // functions set below refer to it.
        const int id = ++m_session;
        RoomAudioController c;
        c.setInputFactoryForTesting([&](int d, int ch, int r, int bits) {
            return std::make_unique<WaveInputRing>(d, ch, r, bits, fake.hooks());
        });
        // The controller's clock comes from the same fake counter as the ring's, so their times
        // can be compared. The binding's origin is a small fixed number to suit it.
        c.setCounterReadForTesting([&](std::int64_t *v) { *v = fake.nextCounter(); return true; });
        QJsonObject b = binding(1, 48000, QString(), 1);
        std::uint64_t generation = 0;
        QVERIFY(c.openOwned(0, wavPath(id), 1, 48000, 16, true, b, journalPath(id), &generation));
        QVERIFY(fake.finishNext(32000, 'a'));
        // Performs the worker's step here and now, so the first buffer is dealt with before the
        // faulty counter value is set.
        c.runWorkerTickForTesting();
        // The next buffer gets counter value 0, which the ring rejects as not positive.
        fake.counterValues = {0};
        QVERIFY(fake.finishNext(32000, 'b'));
        c.runWorkerTickForTesting();
        const PcmFinalState s = c.pollOwned(generation);
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.error, QStringLiteral("input_observation_clock_non_positive"));
        // The second buffer is counted as well: its time is unusable, but its 32,000 bytes of
        // audio are kept.
        QCOMPARE(s.data_bytes, 64000u);
        QVERIFY(c.isIdleFor(generation));
        b.insert("controller_generation", "1");
        QJsonObject r;
        QCOMPARE(verifyJournal(journalPath(id), QString(), b, std::nullopt, &r), QString());
        // A recording that failed and a journal that is well formed go together: the reader
        // accepts the file and reports the observations as not in order.
        QCOMPARE(r.value("observations_ok").toBool(), false);
        QCOMPARE(r.value("pcm_final_state").toObject().value("success").toBool(), false);
        QCOMPARE(readAll(wavPath(id)).mid(44), QByteArray(32000, 'a') + QByteArray(32000, 'b'));
    }

    void inputNotReleasedKeepsTheControllerBusy()
    {
        FakeWaveDevice fake;
        // Makes the fake device report an error when it is closed.
        fake.results["close"] = 1;
        const int id = ++m_session;
        RoomAudioController c;
        c.setInputFactoryForTesting([&](int d, int ch, int r, int bits) {
            return std::make_unique<WaveInputRing>(d, ch, r, bits, fake.hooks());
        });
        std::uint64_t generation = 0;
        QVERIFY(c.open(0, wavPath(id), 1, 48000, 16, true, &generation));
        bool released = true;
        const PcmFinalState s = c.stopOwned(generation, &released);
        QCOMPARE(released, false);
        QCOMPARE(s.success, false);
        // The audio itself was written, yet success is false, because the input could not be given
        // back.
        QCOMPARE(s.error, QStringLiteral("input_close_failed"));
        // As long as the input is not released, the controller does not count as idle and refuses
        // the next open.
        QVERIFY(!c.isIdleFor(0));
        std::uint64_t again = 0;
        QVERIFY(!c.open(0, wavPath(++m_session), 1, 48000, 16, true, &again));
    }

    void observedFileBound()
    {
        // Fill the data chunk to just below 1 GiB - 44 bytes; the next buffer would pass it.
        FakeWaveDevice fake;
        const int id = ++m_session;
        RoomAudioController c;
        c.setInputFactoryForTesting([&](int d, int ch, int r, int bits) {
            return std::make_unique<WaveInputRing>(d, ch, r, bits, fake.hooks());
        });
        c.setCounterReadForTesting([&](std::int64_t *v) { *v = fake.nextCounter(); return true; });
        QJsonObject b = binding(2, 48000, QString(), 1);
        std::uint64_t generation = 0;
        QVERIFY(c.openOwned(0, wavPath(id), 2, 48000, 16, true, b, journalPath(id), &generation));
        // 16,777 * 64,000 = 1,073,728,000 bytes. One more buffer would make 1,073,792,000, which
        // is past the limit.
        const std::uint64_t full = RoomAudioController::observedDataLimit / 64000; // 16,777 buffers
        std::uint64_t finished = 0;
        while (finished < full) {
            // The ring has ten slots, so at most ten buffers can finish before a worker tick has
            // to hand them back.
            for (int i = 0; i < 10 && finished < full; ++i, ++finished)
                QVERIFY(fake.finishNext(64000, char('0' + finished % 10)));
            c.runWorkerTickForTesting();
        }
        QCOMPARE(c.pollOwned(generation).data_bytes, full * 64000);
        QVERIFY(fake.finishNext(64000, 'x'));
        c.runWorkerTickForTesting();
        const PcmFinalState s = c.pollOwned(generation);
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.error, QStringLiteral("audio_observed_file_bound_exceeded"));
        // The buffer that would pass the limit is left out as a whole and reported as retained, so
        // no audio disappears without a record.
        QCOMPARE(s.data_bytes, full * 64000);
        const QJsonObject status = c.statusFor(generation);
        QCOMPARE(status.value("retained_bytes").toInt(), 64000);
        QList<QJsonObject> rows = journalRows(journalPath(id));
        QCOMPARE(rows.last().value("pcm_final_state").toObject().value("retained_bytes").toInt(), 64000);
        // Searches from the end for the last full buffer, which is the refused one. Rows of other
        // kinds or lengths may follow it.
        for (int i = rows.size() - 1; i >= 0; --i) {
            if (rows[i].value("kind") == QJsonValue("buffer") && rows[i].value("actual_bytes").toInt() == 64000) {
                QCOMPARE(rows[i].value("admission").toObject().value("status").toString(), QStringLiteral("write_failed"));
                break;
            }
        }
        // The file is about 1 GiB, so it is removed now rather than with the temporary directory
        // at the end.
        QFile::remove(wavPath(id));
    }

    // A recording without a journal stops at the same data bound as a journalled one, so that
    // no recording reports success past what its close reads back.
    void dataBoundHoldsForEveryRecording_data()
    {
        QTest::addColumn<bool>("journalled");
        QTest::newRow("without journal") << false;
        QTest::newRow("journalled") << true;
    }

    void dataBoundHoldsForEveryRecording()
    {
        QFETCH(bool, journalled);
        FakeWaveDevice fake;
        const int id = ++m_session;
        RoomAudioController c;
        c.setInputFactoryForTesting([&](int d, int ch, int r, int bits) {
            return std::make_unique<WaveInputRing>(d, ch, r, bits, fake.hooks());
        });
        c.setCounterReadForTesting([&](std::int64_t *v) { *v = fake.nextCounter(); return true; });
        // Three buffers fit, with room to spare; the fourth would pass the bound.
        c.setDataLimitForTesting(3 * 32000 + 100);
        std::uint64_t generation = 0;
        // Both ways of opening must behave the same; the journalled one just has the retained
        // bytes to check in addition.
        if (journalled)
            QVERIFY(c.openOwned(0, wavPath(id), 1, 48000, 16, true, binding(1, 48000, QString(), 1), journalPath(id),
                                &generation));
        else
            QVERIFY(c.open(0, wavPath(id), 1, 48000, 16, true, &generation));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(fake.finishNext(32000, char('a' + i)));
            c.runWorkerTickForTesting();
        }
        // 96,000 bytes are below the limit of 96,100, so the recording is still running.
        QCOMPARE(c.pollOwned(generation).finalized, false);
        QVERIFY(fake.finishNext(32000, 'x'));
        c.runWorkerTickForTesting();
        PcmFinalState s = c.pollOwned(generation);
        // The worker's step ends the recording by itself, before anyone calls stop. The spare 100
        // bytes are not filled with part of the buffer.
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.success, false);
        QCOMPARE(s.error, QStringLiteral("audio_observed_file_bound_exceeded"));
        QCOMPARE(s.data_bytes, std::uint64_t(3 * 32000));
        bool released = false;
        // The later stop confirms the release and returns the same failure; it does not turn it
        // into a success.
        s = c.stopOwned(generation, &released);
        QVERIFY(released);
        QCOMPARE(s.success, false);
        QCOMPARE(s.error, QStringLiteral("audio_observed_file_bound_exceeded"));
        const QByteArray wav = readAll(wavPath(id));
        QCOMPARE(wav.size(), 44 + 3 * 32000);
        // The WAV is completed with its true data size, so the 96,000 bytes accepted before the
        // limit remain playable.
        QCOMPARE(le32(wav, 40), 3u * 32000u);
        QVERIFY(!wav.contains('x'));
        if (journalled)
            QCOMPARE(c.statusFor(generation).value("retained_bytes").toInt(), 32000);
    }

    // An error inside the input ring (a host clock that goes backwards, a buffer the device will
    // not take back) ends the recording; every byte recorded before the reset is then either in the
    // file or counted as retained, in the journal and in the status.
    void errorInsideTheRingLosesNoAudio_data()
    {
        // Mode 0 disturbs the counter and mode 1 the return of a buffer to the device.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("clock goes backwards") << 0 << QStringLiteral("input_observation_clock_regressed");
        QTest::newRow("requeue fails") << 1 << QStringLiteral("input_requeue_failed");
    }

    void errorInsideTheRingLosesNoAudio()
    {
        QFETCH(int, mode);
        QFETCH(QString, error);
        FakeWaveDevice fake;
        const int id = ++m_session;
        RoomAudioController c;
        c.setInputFactoryForTesting([&](int d, int ch, int r, int bits) {
            return std::make_unique<WaveInputRing>(d, ch, r, bits, fake.hooks());
        });
        c.setCounterReadForTesting([&](std::int64_t *v) { *v = fake.nextCounter(); return true; });
        std::uint64_t generation = 0;
        QVERIFY(c.openOwned(0, wavPath(id), 1, 48000, 16, true, binding(1, 48000, QString(), 1), journalPath(id),
                            &generation));
        qint64 produced = 0;
        // Three ordinary rounds first, so that the error meets a recording that already has data
        // and earlier counter values.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(fake.finishNext(32000, 'a'));
            produced += 32000;
            c.runWorkerTickForTesting();
        }
        QCOMPARE(c.pollOwned(generation).data_bytes, std::uint64_t(produced));
        // The value 1 is positive but lies behind the counters already seen, so it is the step
        // backwards that is rejected. In the other mode it is the fourth requeue that fails.
        if (mode == 0)
            fake.counterValues = {1};
        else
            fake.failAddAfter = 13; // ten at open, three requeues
        // Four buffers finish before the next tick: the first meets the error, three wait behind it.
        for (int i = 0; i < 4; ++i) {
            QVERIFY(fake.finishNext(32000, char('b' + i)));
            produced += 32000;
        }
        c.runWorkerTickForTesting();
        const PcmFinalState s = c.pollOwned(generation);
        QCOMPARE(s.finalized, true);
        QCOMPARE(s.error, error);
        const QJsonObject status = c.statusFor(generation);
        const qint64 retained = status.value("retained_bytes").toVariant().toLongLong();
        // Seven buffers were produced, 224,000 bytes. Four are in the file (128,000) and the three
        // that waited behind the error are retained (96,000).
        QCOMPARE(qint64(s.data_bytes) + retained, produced);
        QCOMPARE(retained, qint64(3 * 32000));
        const QList<QJsonObject> rows = journalRows(journalPath(id));
        QCOMPARE(rows.last().value("pcm_final_state").toObject().value("retained_bytes").toVariant().toLongLong(),
                 retained);
        qint64 retainedRows = 0;
        // Adds up the buffer rows marked as retained, so that the journal's total is backed by its
        // single rows and not just by the closing one.
        for (const QJsonObject &row : rows) {
            if (row.value("kind") == QJsonValue("buffer")
                && row.value("admission").toObject().value("status") == QJsonValue("retained_after_error"))
                retainedRows += row.value("actual_bytes").toVariant().toLongLong();
        }
        QCOMPARE(retainedRows, retained);
        const QByteArray wav = readAll(wavPath(id));
        QCOMPARE(qint64(wav.size()), 44 + qint64(s.data_bytes));
    }

    void destructionFinalizesTheRecording()
    {
        install(m_sine, 0.0);
        const int id = ++m_session;
        {
            RoomAudioController c;
            std::uint64_t generation = 0;
            QVERIFY(c.openOwned(0, wavPath(id), 1, 48000, 16, true, liveBinding(1, 48000), journalPath(id), &generation));
            // 8,000 frames are half a buffer, 16,000 bytes. They can reach the file solely through
            // the draining done when the controller is destroyed.
            m_backend->deliverFrames(8000);
        }
        const QByteArray wav = readAll(wavPath(id));
        QCOMPARE(wav.size(), 44 + 16000);
        QCOMPARE(le32(wav, 40), 16000u);
        QCOMPARE(journalRows(journalPath(id)).last().value("kind").toString(), QStringLiteral("closed"));
        // The destructor must also give the input back: the backend has no started input left.
        QCOMPARE(m_backend->startedInputs(), 0);
    }
};

// These tests need an application object but no window system.
QTEST_GUILESS_MAIN(tst_RoomAudioController)
#include "tst_RoomAudioController.moc"

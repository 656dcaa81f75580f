/*
 * Drives a capture ring of ten buffers through opening, queueing, starting, taking, reset, drain
 * and release, and checks what it reports at each stage. The earlier tests pass in the hooks of a
 * fake device, so they can finish a buffer by hand, make a chosen call fail and count calls; the
 * last ones run the ring over the platform device with a synthetic backend. takeBuffers gives
 * bytes through one argument and an observation per visited buffer through the other, and its
 * result tells only whether bytes came out, so errors are read separately from errorText. The
 * first error is kept and stops normal taking, while a reset still lets finished buffers be
 * drained.
 */
#include "audio/WaveInputRing.h"

#include "FakeWaveDevice.h"
#include "platform/SyntheticAudioInput.h"

#include <QTest>

using Obs = BufferObservation;

// QtTest runs each private slot as a test; a slot ending in _data fills a table, and the slot of
// the same name then runs once per row. A failed QVERIFY or QCOMPARE returns from the slot at
// once. Fakes are declared before the ring that uses their hooks, so they are destroyed after it.
class tst_WaveInputRing : public QObject
{
    Q_OBJECT

private slots:
    // The synthetic backends are locals of the tests that install them. QtTest calls this after
    // each test and row, even one that ended early on a failed check, so the next one does not
    // start with a pointer to a destroyed backend.
    void cleanup() { AudioInput::setBackendForTesting(nullptr); }

    // Each row spoils one argument and keeps the others at values that open elsewhere in these
    // tests (device 0, 1 channel, 48000, 16 bits), so a refusal can only come from the spoiled
    // one.
    void refusedFormatsCallNothing_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        QTest::newRow("default device mapper") << -1 << 1 << 48000 << 16;
        QTest::newRow("three channels") << 0 << 3 << 48000 << 16;
        QTest::newRow("rate 7999") << 0 << 1 << 7999 << 16;
        QTest::newRow("rate 192001") << 0 << 1 << 192001 << 16;
        QTest::newRow("12 bits") << 0 << 1 << 48000 << 12;
    }

    void refusedFormatsCallNothing()
    {
        QFETCH(int, device);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        FakeWaveDevice fake;
        {
            // The ring lives in an inner scope so that its destructor has also run when the call
            // record is checked: a refused format must reach the device neither while in use nor
            // on destruction.
            WaveInputRing ring(device, channels, rate, bits, fake.hooks());
            QCOMPARE(ring.errorText(), QStringLiteral("invalid_explicit_input_format"));
            QVERIFY(!ring.isReady());
            QVERIFY(!ring.start());
            QByteArray block;
            QVERIFY(!ring.takeBuffer(&block));
            QVERIFY(!ring.release());
            QVERIFY(ring.deviceHandle() == nullptr);
        }
        QVERIFY(fake.calls.empty());
    }

    // A buffer holds a third of a second of 16-bit samples. For 44100 stereo that is 44100 * 2
    // channels * 2 bytes = 176400 bytes a second, and 176400 / 3 = 58800.
    void bufferSizes_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bytes");
        QTest::newRow("44100 stereo") << 2 << 44100 << 58800;
        QTest::newRow("44100 mono") << 1 << 44100 << 29400;
        QTest::newRow("48000 mono") << 1 << 48000 << 32000;
        QTest::newRow("48000 stereo") << 2 << 48000 << 64000;
    }

    void bufferSizes()
    {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bytes);
        FakeWaveDevice fake;
        WaveInputRing ring(0, channels, rate, 16, fake.hooks());
        QVERIFY(ring.isReady());
        QCOMPARE(ring.bufferBytes(), std::uint32_t(bytes));
        // The constructor alone prepares and queues the ten buffers; start() has not been called
        // yet.
        QCOMPARE(fake.queued(), 10);
        QCOMPARE(fake.calls["prepare"], 10);
    }

    // When open fails there is no handle to give back, so release() returns false and makes no
    // device call: open stays the only kind of call recorded.
    void openFailure()
    {
        FakeWaveDevice fake;
        fake.results["open"] = 2;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QCOMPARE(ring.errorText(), QStringLiteral("input_open_failed"));
        QVERIFY(ring.deviceHandle() == nullptr);
        QVERIFY(!ring.release());
        QCOMPARE(fake.calls.size(), size_t(1));
    }

    // The expected unprepare counts show that a slot is prepared and queued before the next one is
    // touched. If the third prepare fails, two headers need undoing; if the third queue fails, its
    // header was already prepared, so three do. Preparing all ten first would give ten in the
    // second row.
    void prepareAndQueueFailures_data()
    {
        QTest::addColumn<bool>("prepareFails");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("unprepares");
        QTest::newRow("third prepare fails") << true << QStringLiteral("input_prepare_failed") << 2;
        QTest::newRow("third queue fails") << false << QStringLiteral("input_queue_failed") << 3;
    }

    void prepareAndQueueFailures()
    {
        QFETCH(bool, prepareFails);
        QFETCH(QString, error);
        QFETCH(int, unprepares);
        FakeWaveDevice fake;
        // The two settings count differently: failPrepareAt names the call that fails,
        // failAddAfter the number of adds that still succeed. Both 3 and 2 therefore hit the third
        // slot.
        if (prepareFails)
            fake.failPrepareAt = 3;
        else
            fake.failAddAfter = 2;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QCOMPARE(ring.errorText(), error);
        QVERIFY(!ring.isReady());
        QVERIFY(!ring.start());
        QCOMPARE(fake.calls["start"], 0);
        // release() does the full cleanup here, with unprepare, close and a cleared handle, yet
        // returns false because the construction error still stands.
        QVERIFY(!ring.release());
        QCOMPARE(ring.errorText(), error);
        QCOMPARE(fake.calls["unprepare"], unprepares);
        QCOMPARE(fake.calls["close"], 1);
        QVERIFY(ring.deviceHandle() == nullptr);
    }

    // Buffers are already queued at this point, so a refused start shows up as its own error text
    // and not as one from opening or queueing.
    void startFailure()
    {
        FakeWaveDevice fake;
        fake.results["start"] = 1;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(!ring.start());
        QCOMPARE(ring.errorText(), QStringLiteral("input_start_failed"));
    }

    // Ordinals count observed buffers from 1 and keep growing, while the slot wraps. Eleven rounds
    // are the fewest that show the wrap: ordinal 11 lands in slot (11 - 1) % 10 = 0.
    void ordinalsAndRingSlots()
    {
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QByteArray block;
        BufferObservationList obs;
        // Nothing finished is not an error: the call returns false with an empty observation list.
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 0);
        for (int i = 1; i <= 11; ++i) {
            // The fill byte differs in each round ('b' for 1, 'c' for 2), so bytes left over from
            // an earlier round would fail the block comparison below.
            QVERIFY(fake.finishNext(32000, char('a' + i)));
            QVERIFY(ring.takeBuffers(&block, &obs));
            QCOMPARE(obs.count, 1);
            const Obs &o = obs.items[0];
            QCOMPARE(o.ordinal, std::uint64_t(i));
            QVERIFY(o.ordinalValid);
            QCOMPARE(o.ringSlot, (i - 1) % 10);
            QCOMPARE(o.actualBytes, 32000u);
            QCOMPARE(o.capacityBytes, 32000u);
            QVERIFY(o.countValid);
            QCOMPARE(o.phase, Obs::Phase::NormalPoll);
            QCOMPARE(o.clockStatus, Obs::ClockStatus::Observed);
            QCOMPARE(o.copyDisposition, Obs::CopyDisposition::Copied);
            QCOMPARE(o.requeue, Obs::Requeue::Requeued);
            QCOMPARE(block, QByteArray(32000, char('a' + i)));
        }
        // Each taken buffer went back to the device, so the queue is as full as after
        // construction.
        QCOMPARE(fake.queued(), 10);
        QVERIFY(ring.errorText().isEmpty());
    }

    // One call passes over empty buffers, requeues them and stops at the first one with bytes.
    // Three empty ones and one of 400 bytes (100 stereo frames of 4 bytes) give four observations
    // but a single block.
    void emptyBuffersThenBytes()
    {
        FakeWaveDevice fake;
        WaveInputRing ring(0, 2, 44100, 16, fake.hooks());
        QVERIFY(ring.start());
        for (int i = 0; i < 3; ++i)
            QVERIFY(fake.finishNext(0));
        QVERIFY(fake.finishNext(400));
        QVERIFY(fake.finishNext(400));
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 4);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(obs.items[i].copyDisposition, Obs::CopyDisposition::Empty);
            QCOMPARE(obs.items[i].requeue, Obs::Requeue::Requeued);
            QCOMPARE(obs.items[i].ordinal, std::uint64_t(i + 1));
        }
        QCOMPARE(obs.items[3].copyDisposition, Obs::CopyDisposition::Copied);
        QCOMPARE(block.size(), 400);
        // The fifth finished buffer waits for the next call.
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 1);
        QCOMPARE(obs.items[0].ordinal, std::uint64_t(5));
    }

    // Ten empty buffers are one full turn of the ring. The call reports them all but returns
    // false, so a false result does not mean that nothing was observed.
    void atMostTenEmptyBuffersPerCall()
    {
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        for (int i = 0; i < 10; ++i)
            QVERIFY(fake.finishNext(0));
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 10);
        QVERIFY(ring.errorText().isEmpty());
        QVERIFY(block.isEmpty());
    }

    // takeBuffer without an observation list still moves the ring forward, but reads no clock and
    // uses up no ordinal.
    void takeBufferWithoutObservations()
    {
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QVERIFY(fake.finishNext(64));
        QByteArray block;
        QVERIFY(ring.takeBuffer(&block));
        QCOMPARE(block.size(), 64);
        QCOMPARE(fake.calls["counter"], 0);
        // Ordinals are only assigned to observed buffers.
        QVERIFY(fake.finishNext(64));
        BufferObservationList obs;
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.items[0].ordinal, std::uint64_t(1));
        // Slot and ordinal part ways here: the unobserved buffer used slot 0, so the first
        // observed one has ordinal 1 in slot 1.
        QCOMPARE(obs.items[0].ringSlot, 1);
    }

    // Each row breaks one rule for mono 16-bit: 3 fits the capacity but is not a multiple of the
    // 2-byte frame, while 32002 is 16001 whole frames but exceeds the 32000-byte buffer.
    void invalidRecordedCount_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::newRow("not whole frames") << quint32(3);
        QTest::newRow("above capacity") << quint32(32002);
    }

    void invalidRecordedCount()
    {
        QFETCH(quint32, count);
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QVERIFY(fake.finishNextWithCount(count));
        QByteArray block;
        BufferObservationList obs;
        // The count is checked before anything else is done with the buffer, which is why the
        // observation shows no copy, no requeue and no clock reading, and the counter hook is not
        // called.
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(ring.errorText(), QStringLiteral("invalid_recorded_byte_count"));
        QCOMPARE(obs.count, 1);
        QCOMPARE(obs.items[0].countValid, false);
        QCOMPARE(obs.items[0].copyDisposition, Obs::CopyDisposition::NotCopied);
        QCOMPARE(obs.items[0].requeue, Obs::Requeue::NotAttempted);
        QCOMPARE(obs.items[0].clockStatus, Obs::ClockStatus::NotObserved);
        QCOMPARE(fake.calls["counter"], 0);
    }

    // The mode picks the clock fault. The ticks column shows what is kept: a negative reading such
    // as -5 is reported as 0, while a regressed one keeps its value, 400.
    void clockFailures_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<QString>("error");
        QTest::newRow("zero") << 0 << int(Obs::ClockStatus::Nonpositive) << qint64(0) << QStringLiteral("input_observation_clock_non_positive");
        QTest::newRow("negative") << 1 << int(Obs::ClockStatus::Nonpositive) << qint64(0) << QStringLiteral("input_observation_clock_non_positive");
        QTest::newRow("failed") << 2 << int(Obs::ClockStatus::Failed) << qint64(0) << QStringLiteral("input_observation_clock_failed");
        QTest::newRow("throws") << 3 << int(Obs::ClockStatus::Exception) << qint64(0) << QStringLiteral("input_observation_clock_exception");
        QTest::newRow("regressed") << 4 << int(Obs::ClockStatus::Regressed) << qint64(400) << QStringLiteral("input_observation_clock_regressed");
    }

    void clockFailures()
    {
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(qint64, ticks);
        QFETCH(QString, error);
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QByteArray block;
        BufferObservationList obs;
        // A regression needs an earlier accepted reading to fall behind. The first take stores
        // 500, and the 400 set below is then lower.
        if (mode == 4) {
            fake.counterValues = {500, 400};
            QVERIFY(fake.finishNext(32));
            QVERIFY(ring.takeBuffers(&block, &obs));
            QCOMPARE(obs.items[0].ticks, 500);
        }
        fake.counterValues = mode == 0 ? std::vector<std::int64_t>{0}
                           : mode == 1 ? std::vector<std::int64_t>{-5}
                           : mode == 4 ? std::vector<std::int64_t>{400}
                                       : std::vector<std::int64_t>{};
        fake.counterFails = mode == 2;
        fake.counterThrows = mode == 3;
        // The number of adds so far depends on the mode: ten from construction, and one more in
        // mode 4, whose first buffer was requeued. The check compares against this start instead
        // of a fixed number.
        const int addsBefore = fake.calls["add"];
        QVERIFY(fake.finishNext(32, 'z'));
        QVERIFY(fake.finishNext(32));
        QVERIFY(ring.takeBuffers(&block, &obs));
        // The bytes still come out, but the buffer is not given back.
        QCOMPARE(block, QByteArray(32, 'z'));
        QCOMPARE(obs.count, 1);
        QCOMPARE(int(obs.items[0].clockStatus), status);
        QCOMPARE(obs.items[0].ticks, ticks);
        QCOMPARE(obs.items[0].requeue, Obs::Requeue::NotAttempted);
        QCOMPARE(obs.items[0].copyDisposition, Obs::CopyDisposition::Copied);
        QCOMPARE(fake.calls["add"], addsBefore);
        QCOMPARE(ring.errorText(), error);
        // The second finished buffer is still waiting, but after the error the ring visits no more
        // buffers until it is reset.
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 0);
    }

    // Only a lower reading counts as a regression. Two buffers taken within one tick of the
    // counter read the same value, and that must pass.
    void equalReadingsAreObserved()
    {
        FakeWaveDevice fake;
        fake.counterValues = {700, 700};
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QVERIFY(fake.finishNext(2));
        QVERIFY(fake.finishNext(2));
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(ring.takeBuffers(&block, &obs));
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.items[0].clockStatus, Obs::ClockStatus::Observed);
        QCOMPARE(obs.items[0].ticks, 700);
    }

    // Construction uses the ten adds that succeed, so the first requeue is the one that fails. The
    // two halves differ in the result: an empty buffer gives false, while one with bytes gives
    // true although the error is set, so a caller that looks only at the result misses the
    // failure.
    void requeueFailure()
    {
        FakeWaveDevice fake;
        fake.failAddAfter = 10;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QVERIFY(fake.finishNext(0));
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 1);
        QCOMPARE(obs.items[0].requeue, Obs::Requeue::Failed);
        QCOMPARE(ring.errorText(), QStringLiteral("input_requeue_failed"));

        FakeWaveDevice fake2;
        fake2.failAddAfter = 10;
        WaveInputRing ring2(0, 1, 48000, 16, fake2.hooks());
        QVERIFY(ring2.start());
        QVERIFY(fake2.finishNext(8, 'q'));
        QVERIFY(ring2.takeBuffers(&block, &obs));
        QCOMPARE(block, QByteArray(8, 'q'));
        QCOMPARE(obs.items[0].requeue, Obs::Requeue::Failed);
        QCOMPARE(ring2.errorText(), QStringLiteral("input_requeue_failed"));
    }

    // After a reset the ring takes back what the device returns and queues nothing again. The one
    // buffer taken before the reset was requeued, so all ten are out and ten observations are due.
    void resetAndDrain()
    {
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QVERIFY(fake.finishNext(32000));
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(ring.takeBuffers(&block, &obs));
        QVERIFY(ring.reset());
        QVERIFY(ring.reset()); // a second request changes nothing
        QCOMPARE(fake.calls["reset"], 1);
        QVERIFY(!ring.start());
        int drained = 0;
        // The bound of 12 calls lets a ring that keeps reporting buffers fail on the count below
        // instead of looping forever.
        for (int call = 0; call < 12; ++call) {
            const bool got = ring.takeBuffers(&block, &obs);
            for (int i = 0; i < obs.count; ++i) {
                QCOMPARE(obs.items[i].phase, Obs::Phase::PostResetDrain);
                QCOMPARE(obs.items[i].requeue, Obs::Requeue::NotRequiredPostReset);
                ++drained;
            }
            // Both conditions are needed: a call that meets only empty buffers returns false with
            // observations, and stopping on false alone could end the drain too soon.
            if (!got && obs.count == 0)
                break;
        }
        QCOMPARE(drained, 10);
        QVERIFY(ring.errorText().isEmpty());
        const int addsBefore = fake.calls["add"];
        // release() sees that the reset was already done and does not repeat it; it only
        // unprepares the ten headers and closes.
        QVERIFY(ring.release());
        QCOMPARE(fake.calls["add"], addsBefore);
        QCOMPARE(fake.calls["reset"], 1);
        QCOMPARE(fake.calls["unprepare"], 10);
        QVERIFY(ring.deviceHandle() == nullptr);
    }

    // After an error the ring still drains, once reset, every buffer the device finished: each
    // byte once, the slot that met the error never a second time, the first error kept.
    void drainAfterAnError_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("clock regressed") << 0 << QStringLiteral("input_observation_clock_regressed");
        QTest::newRow("requeue failed") << 1 << QStringLiteral("input_requeue_failed");
        QTest::newRow("invalid count") << 2 << QStringLiteral("invalid_recorded_byte_count");
    }

    // Buffer 'a' passes normally, the second buffer meets the chosen error, and 'c' and 'd' finish
    // behind it, waiting for the drain.
    void drainAfterAnError()
    {
        QFETCH(int, mode);
        QFETCH(QString, error);
        FakeWaveDevice fake;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(fake.finishNext(32, 'a'));
        QVERIFY(ring.takeBuffers(&block, &obs));
        if (mode == 0)
            fake.counterValues = {1};
        // Eleven adds succeed: ten at construction and the requeue of 'a'. The twelfth, the
        // requeue of 'b', fails.
        if (mode == 1)
            fake.failAddAfter = 11;
        // 33 bytes are not a whole number of 2-byte frames, so this buffer is refused and its
        // bytes do not come out. In the other modes the error arises around a good copy, and 'b'
        // is still delivered.
        if (mode == 2)
            QVERIFY(fake.finishNextWithCount(33));
        else
            QVERIFY(fake.finishNext(32, 'b'));
        QVERIFY(fake.finishNext(32, 'c'));
        QVERIFY(fake.finishNext(6, 'd'));
        const bool took = ring.takeBuffers(&block, &obs);
        QCOMPARE(took, mode != 2);
        if (took)
            QCOMPARE(block, QByteArray(32, 'b'));
        QCOMPARE(ring.errorText(), error);
        QVERIFY(!ring.takeBuffers(&block, &obs)); // nothing more before the reset
        QCOMPARE(obs.count, 0);

        // reset() returns false because the earlier error stands, yet it does take effect: the
        // buffers below are reported in the drain phase.
        QVERIFY(!ring.reset());
        QByteArray drained;
        for (int call = 0; call < 20; ++call) {
            const bool got = ring.takeBuffers(&block, &obs);
            for (int i = 0; i < obs.count; ++i)
                QCOMPARE(obs.items[i].phase, Obs::Phase::PostResetDrain);
            if (got)
                drained += block;
            if (!got && obs.count == 0)
                break;
        }
        // Exactly 32 + 6 bytes in device order. The second buffer must not reappear, whether it
        // was already delivered or refused.
        QCOMPARE(drained, QByteArray(32, 'c') + QByteArray(6, 'd'));
        QCOMPARE(ring.errorText(), error);
        QVERIFY(!ring.release());
        QCOMPARE(ring.errorText(), error);
    }

    // The device accepts the reset but leaves its buffers unfinished. The ring counts on a reset
    // to return them all, so meeting an unfinished one during the drain is an error, whereas
    // before a reset it only means that no data is ready.
    void drainFindsUnfinishedBuffer()
    {
        FakeWaveDevice fake;
        fake.resetReturnsBuffers = false;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(ring.start());
        QVERIFY(ring.reset());
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(ring.errorText(), QStringLiteral("input_buffers_not_returned"));
    }

    // A failing step does not stop the later ones, and the first failure names the error. With
    // unprepare and close both failing, close is still tried once and the text stays with
    // unprepare. The handle is kept when close fails, since the device was not given back.
    void releaseFailuresKeepTheFirstText()
    {
        FakeWaveDevice fake;
        fake.results["unprepare"] = 33;
        fake.results["close"] = 33;
        {
            WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
            QVERIFY(ring.start());
            QVERIFY(!ring.release());
            QCOMPARE(ring.errorText(), QStringLiteral("input_unprepare_failed"));
            QVERIFY(ring.deviceHandle() != nullptr);
            // No reset() was called here: release() makes that call itself when it has not been
            // done.
            QCOMPARE(fake.calls["reset"], 1);
            QCOMPARE(fake.calls["close"], 1);
        }
        FakeWaveDevice fake2;
        fake2.results["reset"] = 1;
        fake2.results["close"] = 1;
        WaveInputRing ring2(0, 1, 48000, 16, fake2.hooks());
        QVERIFY(!ring2.release());
        QCOMPARE(ring2.errorText(), QStringLiteral("input_reset_failed"));
        QVERIFY(ring2.deviceHandle() != nullptr);

        FakeWaveDevice fake3;
        fake3.results["close"] = 1;
        WaveInputRing ring3(0, 1, 48000, 16, fake3.hooks());
        QVERIFY(!ring3.release());
        QCOMPARE(ring3.errorText(), QStringLiteral("input_close_failed"));
    }

    // A reset refused by the device is reported at once by reset() itself, without waiting for
    // release().
    void resetFailure()
    {
        FakeWaveDevice fake;
        fake.results["reset"] = 1;
        WaveInputRing ring(0, 1, 48000, 16, fake.hooks());
        QVERIFY(!ring.reset());
        QCOMPARE(ring.errorText(), QStringLiteral("input_reset_failed"));
    }

    // The same ring over the platform device fed by a synthetic sine.
    void syntheticSineThroughThePlatformDevice()
    {
        // Without hooks the ring goes through AudioInput, so the backend must be installed before
        // the ring is constructed.
        SyntheticSignal sine;
        sine.frequencyHz = 1000.0;
        sine.amplitude = 0.25;
        SyntheticAudioInputBackend backend({{QStringLiteral("Synthetic"), sine, true}});
        AudioInput::setBackendForTesting(&backend);
        const AudioInputFormat format{2, 48000, 16};
        WaveInputRing ring(0, 2, 48000, 16);
        QVERIFY2(ring.isReady(), qPrintable(ring.errorText()));
        QVERIFY(ring.start());
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(!ring.takeBuffers(&block, &obs)); // nothing finished yet
        QCOMPARE(obs.count, 0);
        QByteArray captured;
        // Odd piece sizes: buffers still take whole frames only.
        for (int i = 0; i < 12; ++i) {
            // One buffer is 48000 / 3 = 16000 frames, or 64000 bytes in 16-bit stereo. Pieces of
            // 333 frames do not divide it (48 * 333 = 15984, then 16 left), so a buffer is filled
            // from many uneven pieces.
            QCOMPARE(backend.deliverFrames(16000, 333), std::int64_t(16000));
            QVERIFY(ring.takeBuffers(&block, &obs));
            QCOMPARE(obs.count, 1);
            QCOMPARE(obs.items[0].ordinal, std::uint64_t(i + 1));
            QCOMPARE(obs.items[0].ringSlot, i % 10);
            QCOMPARE(obs.items[0].clockStatus, Obs::ClockStatus::Observed);
            QCOMPARE(block.size(), 64000);
            captured += block;
        }
        // Half a buffer, then stop: the reset hands back the partial buffer first.
        backend.deliverFrames(8000);
        QVERIFY(ring.reset());
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.items[0].phase, Obs::Phase::PostResetDrain);
        // 8000 frames of 4 bytes are 32000 bytes, half the capacity.
        QCOMPARE(obs.items[0].actualBytes, 32000u);
        captured += block;
        QVERIFY(!ring.takeBuffers(&block, &obs));
        // One partial buffer and nine empty ones make up the ten that were queued at the reset.
        QCOMPARE(obs.count, 9);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(obs.items[i].copyDisposition, Obs::CopyDisposition::Empty);
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 0);
        QVERIFY(ring.release());
        QVERIFY(ring.deviceHandle() == nullptr);
        // The joined blocks must equal one unbroken render of 12 * 16000 + 8000 = 200000 frames,
        // so a lost, repeated or swapped piece at a buffer edge would show.
        QCOMPARE(captured, sine.render(format, 0, 12 * 16000 + 8000));
    }

    // The signal ends after 20000 of the 48000 requested frames. 16000 of them fill one mono
    // buffer of 32000 bytes; the other 4000, or 8000 bytes, sit in an unfinished buffer that only
    // the reset hands back.
    void inputThatStops()
    {
        SyntheticSignal signal;
        signal.stopAfterFrames = 20000;
        SyntheticAudioInputBackend backend({{QStringLiteral("Fading"), signal, true}});
        AudioInput::setBackendForTesting(&backend);
        WaveInputRing ring(0, 1, 48000, 16);
        QVERIFY(ring.start());
        QCOMPARE(backend.deliverFrames(48000), std::int64_t(20000));
        QByteArray block;
        BufferObservationList obs;
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(block.size(), 32000);
        // Silence from the device: nothing finishes, nothing fails.
        QVERIFY(!ring.takeBuffers(&block, &obs));
        QCOMPARE(obs.count, 0);
        QVERIFY(ring.errorText().isEmpty());
        QVERIFY(ring.reset());
        QVERIFY(ring.takeBuffers(&block, &obs));
        QCOMPARE(block.size(), 8000);
        QVERIFY(ring.release());
    }

    // The backend holds one device, at index 0, so index 3 passes the format check but cannot be
    // opened.
    void unknownDeviceFailsToOpen()
    {
        SyntheticAudioInputBackend backend({{QStringLiteral("Only"), SyntheticSignal(), true}});
        AudioInput::setBackendForTesting(&backend);
        WaveInputRing ring(3, 1, 48000, 16);
        QCOMPARE(ring.errorText(), QStringLiteral("input_open_failed"));
        QVERIFY(!ring.release());
    }

    // Devices may share a name, so the label adds the index in brackets to keep the map keys
    // apart. The map is emptied first, which is why the stale entry is gone and the size is 3.
    void deviceLabels()
    {
        SyntheticAudioInputBackend backend({{QStringLiteral("USB Microphone"), SyntheticSignal(), true},
                                            {QStringLiteral("USB Microphone"), SyntheticSignal(), true},
                                            {QStringLiteral("Array"), SyntheticSignal(), true}});
        AudioInput::setBackendForTesting(&backend);
        QMap<QString, int> devices;
        devices.insert(QStringLiteral("stale"), 9);
        listWaveInputDevices(&devices);
        QCOMPARE(devices.size(), 3);
        QCOMPARE(devices.value(QStringLiteral("USB Microphone [0]"), -1), 0);
        QCOMPARE(devices.value(QStringLiteral("USB Microphone [1]"), -1), 1);
        // QMap keeps its keys sorted, so "Array [2]" comes first although its device index is the
        // highest; the order of the map is not the order of the devices.
        QCOMPARE(devices.keys().first(), QStringLiteral("Array [2]"));
    }
};

// The guiless main sets up a QCoreApplication, so these tests run without a display. The moc
// include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_WaveInputRing)
#include "tst_WaveInputRing.moc"

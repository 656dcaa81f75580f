/*
 * Carries one recording at a time from the input ring into a WAV writer and, when a binding is
 * given, into an observation journal. A worker thread wakes about every 200 ms and moves waiting
 * buffers while m_capturing is set; it shares the recording's state with the public methods under
 * m_mutex, which methods named Locked expect to be held. Each open that gets past its checks takes
 * a new generation number, by which later calls show that they mean the current recording. The
 * first error is kept, and finalizeLocked ends the recording on every path and stores the lasting
 * outcome.
 */
#include "audio/RoomAudioController.h"

#include "platform/MonotonicClock.h"

#include <chrono>
#include <limits>

namespace {

// Canonical signed decimal text of a value above 0.
bool positiveCanonical(const QJsonValue &value, std::int64_t *out)
{
    if (!value.isString())
        return false;
    bool ok = false;
    const qlonglong v = value.toString().toLongLong(&ok, 10);
    // Converting back must give the same text: "48000" passes, while "048000", "+5" and a JSON
    // number 5 do not.
    if (!ok || v <= 0 || QString::number(v) != value.toString())
        return false;
    *out = v;
    return true;
}

bool numberEquals(const QJsonValue &value, int expected)
{
    return value.isDouble() && value.toDouble() == static_cast<double>(expected);
}

}

// The thread starts in the initializer list and may run before the constructor ends, so the
// members workerLoop uses must be declared before m_worker.
RoomAudioController::RoomAudioController()
    : m_worker([this] { workerLoop(); })
{
}

RoomAudioController::~RoomAudioController()
{
    {
        // Set under the wake mutex, so the worker cannot check the flag, miss the notification and
        // then sleep out its full wait.
        std::lock_guard<std::mutex> wake(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joined before m_mutex is taken, because the worker takes that mutex in each tick and holding
    // it here could deadlock.
    if (m_worker.joinable())
        m_worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owned)
        finalizeLocked();
    m_ring.reset();
    m_pcm.reset();
    m_journal.reset();
    m_counterRead = nullptr;
    m_inputFactory = nullptr;
}

QJsonObject RoomAudioController::ownershipStatus()
{
    return QJsonObject{{QStringLiteral("professional_ready"), false},
                       {QStringLiteral("status"), QStringLiteral("recording_ownership_changed")}};
}

PcmFinalState RoomAudioController::ownershipFinalState()
{
    // Marked finalized, so a caller that polls with an outdated generation until the end stops
    // waiting.
    PcmFinalState s;
    s.finalized = true;
    s.error = QStringLiteral("recording_ownership_changed");
    return s;
}

bool RoomAudioController::matches(std::uint64_t generation) const
{
    // Generation 0 matches whatever is current, even when no recording is owned. Real numbers
    // start above it because openLocked increments before use.
    return generation == 0 || (m_owned && generation == m_generation);
}

void RoomAudioController::setErrorIfEmpty(const QString &text)
{
    // The first error is the cause; later ones are often only its consequences and must not hide
    // it.
    if (m_error.isEmpty())
        m_error = text;
}

void RoomAudioController::setCounterReadForTesting(CounterRead read)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counterRead = std::move(read);
}

void RoomAudioController::setInputFactoryForTesting(InputFactory factory)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputFactory = std::move(factory);
}

bool RoomAudioController::open(int deviceIndex, const QString &wavPath, int channels, int sampleRate,
                               int bitsPerSample, bool native, std::uint64_t *generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return openLocked(deviceIndex, wavPath, channels, sampleRate, bitsPerSample, native, generation, nullptr, QString());
}

bool RoomAudioController::openOwned(int deviceIndex, const QString &wavPath, int channels, int sampleRate,
                                    int bitsPerSample, bool native, const QJsonObject &binding,
                                    const QString &journalPath, std::uint64_t *generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // openLocked adds this key itself, so a binding that already carries one is refused.
    if (binding.contains(QStringLiteral("controller_generation"))) {
        *generation = 0;
        return false;
    }
    return openLocked(deviceIndex, wavPath, channels, sampleRate, bitsPerSample, native, generation, &binding,
                      journalPath);
}

void RoomAudioController::stopRecording()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owned)
        finalizeLocked();
}

PcmFinalState RoomAudioController::stopOwned(std::uint64_t generation, bool *inputReleased)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *inputReleased = false;
    if (!matches(generation))
        return ownershipFinalState();
    // Repeating a stop is harmless, since a finalized recording returns its stored outcome. The
    // release answer is separate: a device that could not be released still has its handle here.
    const PcmFinalState state = finalizeLocked();
    *inputReleased = !m_ring || m_ring->deviceHandle() == nullptr;
    return state;
}

QJsonObject RoomAudioController::statusFor(std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return matches(generation) ? m_lastStatus : ownershipStatus();
}

PcmFinalState RoomAudioController::pollOwned(std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!matches(generation))
        return ownershipFinalState();
    // The stored outcome comes first because it also holds controller and journal errors, which
    // the writer's own snapshot lacks.
    if (m_lastFinal.finalized)
        return m_lastFinal;
    return m_pcm ? m_pcm->snapshot() : PcmFinalState();
}

bool RoomAudioController::isIdleFor(std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return matches(generation) && (!m_ring || m_ring->deviceHandle() == nullptr);
}

bool RoomAudioController::hasNoRecording()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Differs from isIdleFor in that it asks about no particular recording and also requires that
    // capturing has ended.
    return !m_capturing && (!m_ring || m_ring->deviceHandle() == nullptr);
}

bool RoomAudioController::readCounterLocked(std::int64_t *value)
{
    if (m_counterRead)
        return m_counterRead(value);
    const std::uint64_t t = MonotonicClock::ticks();
    // A tick value of 0 counts as a failed reading, and larger values must fit the signed type
    // used in the journal.
    if (t == 0 || t > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return false;
    *value = static_cast<std::int64_t>(t);
    return true;
}

bool RoomAudioController::bindingMatchesLocked(const QJsonObject &binding, int channels, int sampleRate,
                                               int bitsPerSample)
{
    const QJsonObject format = binding.value(QStringLiteral("pcm_format")).toObject();
    // The block size is derived, not just read: 2 channels of 16 bits need 16 * 2 / 8 = 4. A
    // missing format yields no numbers and fails as well.
    if (!numberEquals(format.value(QStringLiteral("channels")), channels)
        || !numberEquals(format.value(QStringLiteral("sample_rate")), sampleRate)
        || !numberEquals(format.value(QStringLiteral("bits_per_sample")), bitsPerSample)
        || !numberEquals(format.value(QStringLiteral("block_align")), bitsPerSample * channels / 8))
        return false;
    const QJsonObject clock = binding.value(QStringLiteral("source_clock")).toObject();
    std::int64_t origin = 0;
    std::int64_t frequency = 0;
    if (!positiveCanonical(clock.value(QStringLiteral("origin_ticks")), &origin)
        || !positiveCanonical(clock.value(QStringLiteral("frequency")), &frequency))
        return false;
    std::int64_t now = 0;
    // A replaced counter may throw; that refuses the binding instead of leaving open with an
    // exception.
    try {
        if (!readCounterLocked(&now))
            return false;
    } catch (...) {
        return false;
    }
    // The source clock must have started no later than the present reading and tick at this
    // clock's rate, or its ticks could not be compared with the journal's.
    return origin <= now && std::uint64_t(frequency) == MonotonicClock::frequency;
}

bool RoomAudioController::openLocked(int deviceIndex, const QString &wavPath, int channels, int sampleRate,
                                     int bitsPerSample, bool native, std::uint64_t *generation,
                                     const QJsonObject *binding, const QString &journalPath)
{
    *generation = 0;
    // A ring still present or an owned recording that did not succeed blocks every further open.
    // The upper bound keeps the generation from wrapping to 0, which matches everything.
    if (!native || m_stop || deviceIndex == -1 || m_ring || m_capturing || (m_owned && !m_lastFinal.success)
        || m_generation >= std::numeric_limits<std::uint64_t>::max())
        return false;
    // Checked before the generation moves or a file is created, so a bad binding leaves the last
    // recording's outcome readable.
    if (binding && !bindingMatchesLocked(*binding, channels, sampleRate, bitsPerSample))
        return false;

    // The number is used up even if a later step fails. From here on the former recording's status
    // and outcome are replaced.
    ++m_generation;
    m_journal.reset();
    m_lastStatus = QJsonObject();
    m_pcm = std::make_unique<PcmWavWriter>(wavPath, channels, sampleRate, bitsPerSample);
    m_owned = true;
    m_error.clear();
    m_retained.clear();
    m_lastFinal = PcmFinalState();

    const PcmFinalState opened = m_pcm->snapshot();
    if (!opened.opened || !opened.error.isEmpty()) {
        // Only the writer exists so far, so it is closed directly. Its unsuccessful outcome stays
        // readable and blocks the next open.
        m_lastFinal = m_pcm->finalize();
        return false;
    }
    if (binding) {
        QJsonObject journalBinding = *binding;
        // Stored as text, because a JSON number held as a double is exact only up to 2^53.
        journalBinding.insert(QStringLiteral("controller_generation"), QString::number(m_generation));
        try {
            m_journal = std::make_unique<AudioObservationJournal::Writer>(journalPath, journalBinding);
        } catch (...) {
            // Without a journal or a ring, finalizeLocked goes straight to closing the WAV file.
            m_journal.reset();
            setErrorIfEmpty(QStringLiteral("audio_clock_journal_create_failed"));
            finalizeLocked();
            return false;
        }
        // Each device step is journaled before and after the call, so that two clock readings
        // enclose it. If the request cannot be recorded, the device is not touched.
        if (!observeLifecycle("input_open_request", QJsonValue(QJsonValue::Null))) {
            finalizeLocked();
            return false;
        }
    }
    m_ring = m_inputFactory ? m_inputFactory(deviceIndex, channels, sampleRate, bitsPerSample)
                            : std::make_unique<WaveInputRing>(deviceIndex, channels, sampleRate, bitsPerSample);
    if (m_journal) {
        // A ring that failed to open is recorded as false but does not end the open here; the
        // start below decides. Only a journal or clock error stops it at this point.
        observeLifecycle("input_open_return", m_ring && m_ring->deviceHandle() && m_ring->errorText().isEmpty());
        if (!m_error.isEmpty()) {
            finalizeLocked();
            return false;
        }
        if (!observeLifecycle("input_start_request", QJsonValue(QJsonValue::Null))) {
            finalizeLocked();
            return false;
        }
    }
    const bool started = m_ring && m_ring->start();
    if (m_journal)
        observeLifecycle("input_start_return", started);
    // A start whose return could not be journaled counts as failed too, although the device is
    // running; finalizeLocked then stops it.
    if (started && m_error.isEmpty()) {
        // The worker leaves the ring alone until this is set, and it cannot see the flag before
        // the open gives up the lock.
        m_capturing = true;
        *generation = m_generation;
        return true;
    }
    // The ring's own text is preferred; the general one serves when there is no ring or it gave no
    // reason.
    if (!started && m_error.isEmpty())
        m_error = m_ring && !m_ring->errorText().isEmpty() ? m_ring->errorText() : QStringLiteral("input_unavailable");
    finalizeLocked();
    return false;
}

bool RoomAudioController::observeLifecycle(const char *event, const QJsonValue &success)
{
    if (!m_journal)
        return true;
    // A bad clock reading is still written to the journal under its own label, and only afterwards
    // reported as an error, so the journal shows which step lacked a time.
    QString clock = QStringLiteral("observed");
    std::int64_t value = 0;
    try {
        if (!readCounterLocked(&value))
            clock = QStringLiteral("failed");
        else if (value <= 0)
            clock = QStringLiteral("nonpositive");
    } catch (...) {
        clock = QStringLiteral("exception");
        // The reader may have stored something before it threw; that value must not reach the
        // journal.
        value = 0;
    }
    try {
        m_journal->appendLifecycle(QString::fromLatin1(event), clock, value, success);
    } catch (...) {
        setErrorIfEmpty(QStringLiteral("audio_clock_journal_write_failed"));
        return false;
    }
    if (clock != QLatin1String("observed")) {
        setErrorIfEmpty(QStringLiteral("audio_host_clock_unavailable"));
        return false;
    }
    return true;
}

void RoomAudioController::workerLoop()
{
    std::unique_lock<std::mutex> wake(m_wakeMutex);
    while (!m_stop) {
        m_wake.wait_for(wake, std::chrono::milliseconds(200), [this] { return m_stop.load(); });
        if (m_stop)
            break;
        // Given up before m_mutex is taken, so the destructor can set the stop flag while a tick
        // is still pumping.
        wake.unlock();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_capturing) {
                // Nothing may leave the thread: a failure here ends the recording with its files kept.
                try {
                    pumpNative();
                } catch (...) {
                    setErrorIfEmpty(QStringLiteral("audio_capture_worker_failed"));
                    try {
                        finalizeLocked();
                    } catch (...) {
                        // If even ending the recording fails, clearing the flag keeps later ticks
                        // from pumping it again.
                        m_capturing = false;
                    }
                }
            }
        }
        wake.lock();
    }
}

void RoomAudioController::runWorkerTickForTesting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_capturing)
        pumpNative();
}

void RoomAudioController::pumpNative()
{
    if (m_journal) {
        // At most ten rounds per tick, so callers waiting for the lock get their turn; what
        // remains is taken 200 ms later.
        for (int i = 0; i < 10 && m_capturing; ++i) {
            const bool more = pumpBuffers();
            if (!m_error.isEmpty()) {
                finalizeLocked();
                return;
            }
            if (!more)
                return;
        }
        return;
    }
    for (int i = 0; i < 10 && m_capturing; ++i) {
        QByteArray block;
        // No buffer and no ring error just means that nothing is ready yet; the recording goes on.
        if (!m_ring->takeBuffer(&block)) {
            if (!m_ring->errorText().isEmpty()) {
                setErrorIfEmpty(m_ring->errorText());
                finalizeLocked();
            }
            return;
        }
        // A block is never split at the limit: with a limit of 1000 and 900 bytes stored, a block
        // of 200 is kept whole in m_retained and the recording ends.
        if (!fitsDataLimit(m_pcm->snapshot().data_bytes, block)) {
            m_retained += block;
            setErrorIfEmpty(QStringLiteral("audio_observed_file_bound_exceeded"));
        } else if (m_pcm->appendPcm(block.constData(), static_cast<std::uint64_t>(block.size()))) {
            // The block is already in the file, so a ring error seen now ends the recording
            // without retaining it.
            if (m_ring->errorText().isEmpty())
                continue;
            setErrorIfEmpty(m_ring->errorText());
        } else {
            // The whole block is kept, even if its first part reached the file.
            m_retained += block;
            setErrorIfEmpty(m_pcm->snapshot().error);
        }
        finalizeLocked();
        return;
    }
}

bool RoomAudioController::pumpBuffers()
{
    // Taken once on entry. After an earlier error new blocks are only retained, so the WAV file
    // never continues behind a gap.
    const bool failedBefore = !m_error.isEmpty();
    QByteArray block;
    BufferObservationList observations;
    // One call can report several observations but hands over just one block of bytes, which the
    // loop has to assign to the right one.
    const bool took = m_ring->takeBuffers(&block, &observations);
    bool matched = false;
    for (int i = 0; i < observations.count; ++i) {
        const BufferObservation &o = observations.items[static_cast<size_t>(i)];
        const PcmFinalState before = m_pcm->snapshot();
        QJsonObject admission;
        if (o.copyDisposition != BufferObservation::CopyDisposition::Copied) {
            // Nothing was copied, so the same writer state serves as before and after.
            admission = admissionJson(o.copyDisposition == BufferObservation::CopyDisposition::Empty
                                          ? QStringLiteral("empty") : QStringLiteral("not_attempted"),
                                      before, before, QByteArray());
        } else if (!matched && took && !block.isEmpty() && static_cast<std::uint32_t>(block.size()) == o.actualBytes) {
            // The block goes to the first copied observation whose size equals its own. Another
            // copied one has no bytes left to claim and falls through to the mapping error.
            matched = true;
            bool written = false;
            if (!failedBefore) {
                if (fitsDataLimit(before.data_bytes, block))
                    written = m_pcm->appendPcm(block.constData(), static_cast<std::uint64_t>(block.size()));
                else
                    setErrorIfEmpty(QStringLiteral("audio_observed_file_bound_exceeded"));
            }
            const PcmFinalState after = m_pcm->snapshot();
            QString status;
            // If 4096 bytes of an 8192-byte block were acknowledged, the status is
            // "partial_write"; with none it is "write_failed", which also covers a block over the
            // data limit.
            if (written)
                status = QStringLiteral("admitted");
            else if (failedBefore)
                status = QStringLiteral("retained_after_error");
            else if (after.acknowledged_data_bytes > before.acknowledged_data_bytes)
                status = QStringLiteral("partial_write");
            else
                status = QStringLiteral("write_failed");
            if (!written) {
                m_retained += block;
                // For a block over the limit the writer has no error text, but the limit error was
                // already set above and stays.
                if (!failedBefore)
                    setErrorIfEmpty(after.error);
            }
            admission = admissionJson(status, before, after, block);
        } else {
            setErrorIfEmpty(QStringLiteral("audio_clock_copy_mapping_invalid"));
            // This observation gets no journal entry, since its bytes are unknown.
            continue;
        }
        try {
            m_journal->appendBuffer(bufferObservationJson(o), admission);
        } catch (...) {
            // The loop goes on, so the remaining observations are still matched and their bytes
            // kept.
            setErrorIfEmpty(QStringLiteral("audio_clock_journal_write_failed"));
        }
    }
    // Bytes that no observation claimed are retained, so they are not lost, but they never enter
    // the WAV file.
    if (took && !block.isEmpty() && !matched) {
        m_retained += block;
        setErrorIfEmpty(QStringLiteral("audio_clock_copy_mapping_missing"));
    }
    if (!m_ring->errorText().isEmpty())
        setErrorIfEmpty(m_ring->errorText());
    // Tells only whether the ring gave something. Callers read m_error for failures.
    return took;
}

bool RoomAudioController::fitsDataLimit(std::uint64_t dataBytes, const QByteArray &block) const
{
    return dataBytes + static_cast<std::uint64_t>(block.size()) <= m_dataLimit;
}

void RoomAudioController::setDataLimitForTesting(std::uint64_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataLimit = limit;
}

QJsonObject RoomAudioController::writerOutcome() const
{
    // Describes the stored outcome, so it is valid only after the writer was finalized and the
    // device release was tried.
    return QJsonObject{
        {QStringLiteral("opened"), m_lastFinal.opened},
        {QStringLiteral("finalized"), m_lastFinal.finalized},
        {QStringLiteral("success"), m_lastFinal.success},
        {QStringLiteral("flushed"), m_lastFinal.flushed},
        {QStringLiteral("data_bytes"), static_cast<qint64>(m_lastFinal.data_bytes)},
        {QStringLiteral("acknowledged_data_bytes"), static_cast<qint64>(m_lastFinal.acknowledged_data_bytes)},
        {QStringLiteral("frames"), static_cast<qint64>(m_lastFinal.frames)},
        {QStringLiteral("file_bytes"), static_cast<qint64>(m_lastFinal.file_bytes)},
        {QStringLiteral("input_released"), !m_ring || m_ring->deviceHandle() == nullptr},
        {QStringLiteral("retained_bytes"), static_cast<qint64>(m_retained.size())}};
}

PcmFinalState RoomAudioController::finalizeLocked()
{
    if (!m_owned)
        return PcmFinalState();
    // Makes a second call harmless: stop, destructor and error paths may all arrive here, and the
    // first outcome stands.
    if (m_lastFinal.finalized)
        return m_lastFinal;
    // Cleared first, so the worker does not pump this recording again even if a later step throws.
    m_capturing = false;
    if (m_journal)
        observeLifecycle("stop_request", QJsonValue(QJsonValue::Null));
    if (m_ring) {
        // The device is reset before draining, so that the rounds below collect what was left in
        // the ring. A failed reset is noted, but draining and release are still tried.
        const bool reset = m_ring->reset();
        if (!reset)
            setErrorIfEmpty(m_ring->errorText());
        if (m_journal) {
            observeLifecycle("reset_return", reset);
            for (int i = 0; i < 10; ++i) {
                if (!pumpBuffers())
                    break;
            }
        } else {
            for (int i = 0; i < 10; ++i) {
                QByteArray block;
                if (!m_ring->takeBuffer(&block))
                    break;
                // While there is no error the last blocks still go into the file. After the first
                // error all following ones are retained instead, as during capture.
                if (m_error.isEmpty() && !fitsDataLimit(m_pcm->snapshot().data_bytes, block)) {
                    m_retained += block;
                    setErrorIfEmpty(QStringLiteral("audio_observed_file_bound_exceeded"));
                } else if (!m_error.isEmpty()
                           || !m_pcm->appendPcm(block.constData(), static_cast<std::uint64_t>(block.size()))) {
                    m_retained += block;
                    setErrorIfEmpty(m_pcm->snapshot().error);
                }
            }
        }
        if (!m_ring->errorText().isEmpty())
            setErrorIfEmpty(m_ring->errorText());
        // Released only after draining, because the waiting blocks are taken from the ring.
        if (!m_ring->release())
            setErrorIfEmpty(m_ring->errorText());
        // Journals whether the handle is really gone, not what release answered.
        if (m_journal)
            observeLifecycle("input_release_return", m_ring->deviceHandle() == nullptr);
    }
    m_lastFinal = m_pcm->finalize();
    // An error of the controller outweighs a well-formed file: the outcome becomes a failure and
    // loses its digest, so the file cannot pass for a complete recording.
    if (!m_error.isEmpty()) {
        m_lastFinal.success = false;
        m_lastFinal.error = m_error;
        m_lastFinal.pcm_sha256.clear();
    }
    if (m_journal) {
        try {
            // Closed last, because its closing record contains the writer's final counts and the
            // release state.
            m_lastStatus = m_journal->close(writerOutcome());
        } catch (...) {
            setErrorIfEmpty(QStringLiteral("audio_clock_journal_close_failed"));
            m_lastFinal.success = false;
            // Takes m_error, not the text above, since an earlier error may already be there and
            // keeps its place.
            m_lastFinal.error = m_error;
            m_lastFinal.pcm_sha256.clear();
            m_lastStatus = QJsonObject{{QStringLiteral("professional_ready"), false},
                                       {QStringLiteral("shared_clock_verified"), false},
                                       {QStringLiteral("status"), QStringLiteral("incomplete_audio_host_observations")}};
        }
    }
    // After a failure the ring stays, so its device handle can still be asked about; its presence
    // also blocks the next open.
    if (m_lastFinal.success)
        m_ring.reset();
    return m_lastFinal;
}

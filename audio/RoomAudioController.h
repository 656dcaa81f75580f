#pragma once

#include "audio/AudioObservationJournalWriter.h"
#include "audio/PcmWavWriter.h"
#include "audio/WaveInputRing.h"
#include "evidence/PcmFinalState.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Records the examination room's microphone for one prepared session at a time: a WAV file, the
// input ring and, for protected sessions, the observation journal. A worker thread moves finished
// buffers every 200 ms. Each recording has a generation that the caller keeps and passes back; an
// earlier generation receives ownership results instead of acting on a later recording. Bytes that
// could not be written are never dropped: they stay in memory and are counted as retained.
class RoomAudioController
{
public:
    // Reads the host counter; answers success. Replaces the monotonic clock for lifecycle rows.
    using CounterRead = std::function<bool(std::int64_t *value)>;
    using InputFactory = std::function<std::unique_ptr<WaveInputRing>(int deviceIndex, int channels, int sampleRate,
                                                                      int bitsPerSample)>;

    // The largest data chunk any recording may reach, journalled or not: with its header the WAV
    // file stays within what a close reads back.
    static constexpr std::uint64_t observedDataLimit = 1073741780;

    // Starts the worker; throws std::system_error when the thread cannot be started.
    RoomAudioController();
    ~RoomAudioController();
    RoomAudioController(const RoomAudioController &) = delete;
    RoomAudioController &operator=(const RoomAudioController &) = delete;

    bool open(int deviceIndex, const QString &wavPath, int channels, int sampleRate, int bitsPerSample,
              bool native, std::uint64_t *generation);
    bool openOwned(int deviceIndex, const QString &wavPath, int channels, int sampleRate, int bitsPerSample,
                   bool native, const QJsonObject &binding, const QString &journalPath, std::uint64_t *generation);
    void stopRecording();
    PcmFinalState stopOwned(std::uint64_t generation, bool *inputReleased);
    QJsonObject statusFor(std::uint64_t generation);
    PcmFinalState pollOwned(std::uint64_t generation);
    bool isIdleFor(std::uint64_t generation);
    // No input is capturing and no input device is held, whichever generation opened it. The
    // controller keeps no legacy WAV writer: its only recording is the native one.
    bool hasNoRecording();

    // Both empty in the shipped program.
    void setCounterReadForTesting(CounterRead read);
    void setInputFactoryForTesting(InputFactory factory);
    // Lowers the data bound so that tests reach it without writing a gigabyte.
    void setDataLimitForTesting(std::uint64_t limit);
    // Runs one worker tick now, on the caller's thread.
    void runWorkerTickForTesting();

    static QJsonObject ownershipStatus();
    static PcmFinalState ownershipFinalState();

private:
    bool openLocked(int deviceIndex, const QString &wavPath, int channels, int sampleRate, int bitsPerSample,
                    bool native, std::uint64_t *generation, const QJsonObject *binding, const QString &journalPath);
    bool bindingMatchesLocked(const QJsonObject &binding, int channels, int sampleRate, int bitsPerSample);
    bool readCounterLocked(std::int64_t *value);
    bool observeLifecycle(const char *event, const QJsonValue &success);
    void pumpNative();
    bool pumpBuffers();
    bool fitsDataLimit(std::uint64_t dataBytes, const QByteArray &block) const;
    PcmFinalState finalizeLocked();
    QJsonObject writerOutcome() const;
    bool matches(std::uint64_t generation) const;
    void setErrorIfEmpty(const QString &text);
    void workerLoop();

    std::atomic<bool> m_stop{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    std::mutex m_mutex; // guards everything below
    std::unique_ptr<WaveInputRing> m_ring;
    std::unique_ptr<PcmWavWriter> m_pcm;
    bool m_owned = false;
    bool m_capturing = false;
    std::uint64_t m_generation = 0;
    QString m_error;
    QByteArray m_retained;
    PcmFinalState m_lastFinal;
    std::unique_ptr<AudioObservationJournal::Writer> m_journal;
    QJsonObject m_lastStatus;
    CounterRead m_counterRead;
    InputFactory m_inputFactory;
    std::uint64_t m_dataLimit = observedDataLimit;

    std::thread m_worker; // last: started once everything above exists
};

#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <stdexcept>

class QIODevice;

// The room-audio observation journal "native-audio-observation-journal-1": one JSON object per
// line recording what the host saw while capturing. The rules here decide whether a row may
// follow the rows before it; the journal writer applies them before writing a row and the
// reader after parsing one, so both sides hold one rule set.
namespace AudioObservationJournal {

// what() is one snake_case code beginning "audio_journal_".
class Error : public std::runtime_error
{
public:
    explicit Error(const char *code);
    explicit Error(const std::string &code);
    QString code() const;
};

// Throws Error(code) when the condition is false.
void require(bool condition, const char *code);

// Answers true when the caller wants the work to stop; an empty check never cancels.
using CancelCheck = std::function<bool()>;

constexpr const char *journalContract = "native-audio-observation-journal-1";
constexpr const char *bindingContract = "native-audio-observation-binding-1";
constexpr const char *sourceClockContract = "native-source-clock-1";
constexpr const char *sourceClockName = "windows_qpc_host_receipt_not_device_time";
constexpr const char *timingText = "host_buffer_observations_not_sample_time";

constexpr std::uint64_t maximumRows = 500000;
constexpr qint64 maximumLineBytes = 1048576;
constexpr qint64 maximumJournalBytes = 67108864;
constexpr qint64 maximumPcmBytes = 1073741824;
constexpr qint64 maximumWavFileBytes = 1073741870;
constexpr qint64 maximumBufferBytes = 4294967295LL;

// The lifecycle events in their only permitted order.
const QStringList &lifecycleEvents();
const QStringList &clockStatusTexts();
const QStringList &claimFlagNames();

// The ordered rule state of one journal; a plain value that can be copied. After a failed
// acceptRow the state may be partly updated: writers work on a copy.
class Validator
{
public:
    Validator() = default;

    // Checks the next row and takes it into the state, or throws Error. With a WAV device,
    // every admitted block is compared with the file's bytes; the cancel check runs before
    // each piece read.
    void acceptRow(const QJsonObject &row, QIODevice *wav = nullptr, const CancelCheck &cancel = CancelCheck());

    // buffer_rows, lifecycle_rows, data_bytes, acknowledged_data_bytes, retained_bytes, observations_ok.
    QJsonObject summary() const;

    // The clock rule on one clock_status and qpc_ticks pair: true only for a clean "observed"
    // reading, whose ticks then become the last observed ticks.
    bool checkClock(const QJsonValue &clockStatus, const QJsonValue &qpcTicks);

    std::uint64_t nextRowIndex() const { return m_nextRowIndex; }
    const QJsonObject &binding() const { return m_binding; }
    const QJsonObject &finalState() const { return m_finalState; }
    qint64 dataBytes() const { return m_dataBytes; }
    qint64 acknowledgedBytes() const { return m_acknowledgedBytes; }
    qint64 retainedBytes() const { return m_retainedBytes; }
    int blockAlign() const { return m_blockAlign; }
    bool isClosed() const { return m_closed; }
    bool observationsOk() const { return !m_observationProblem; }

private:
    void acceptHeader(const QJsonObject &row);
    void acceptLifecycle(const QJsonObject &row);
    void acceptBuffer(const QJsonObject &row, QIODevice *wav, const CancelCheck &cancel);
    void acceptClosed(const QJsonObject &row);

    QJsonObject m_binding;
    QJsonObject m_finalState;
    std::uint64_t m_nextRowIndex = 0;
    std::uint64_t m_bufferRows = 0;
    std::uint64_t m_lifecycleRows = 0;
    qint64 m_dataBytes = 0;
    qint64 m_acknowledgedBytes = 0;
    qint64 m_retainedBytes = 0;
    qint64 m_originTicks = 0;
    qint64 m_lastObservedTicks = 0;
    std::uint64_t m_lastValidOrdinal = 0;
    int m_blockAlign = 0;
    int m_sampleRate = 0;
    int m_lastLifecycleIndex = -1;
    bool m_observationProblem = false;
    bool m_admissionStopped = false;
    bool m_closed = false;
    QSet<QString> m_seenEvents;
};

// Equality of JSON values as the journal compares them: same types, numbers by value.
bool jsonEquals(const QJsonValue &a, const QJsonValue &b);

}

// Checks a native-audio-observation-binding-1 object and returns the journal's header row for it.
QJsonObject validateAudioJournalHeader(const QJsonObject &binding);

// The eight claim flags, all false.
QJsonObject unverifiedAudioClaims();

// A finite, non-negative, whole JSON number not above `maximum`; else "audio_journal_integer".
qint64 readAudioJournalInteger(const QJsonObject &object, const QString &key, qint64 maximum);
// Canonical unsigned decimal text; else "audio_journal_decimal".
std::uint64_t readAudioJournalDecimal(const QJsonValue &value, bool refuseZero);
// Canonical signed decimal text; else "audio_journal_signed_decimal".
qint64 readAudioJournalSignedDecimal(const QJsonValue &value);
// The object's keys are exactly these (in any order); else "audio_journal_keys".
void requireAudioJournalKeys(const QJsonObject &object, const QStringList &keys);
// Throws "audio_journal_cancelled" for a check answering true, "audio_journal_cancel_callback"
// for one that throws.
void checkAudioJournalCancel(const AudioObservationJournal::CancelCheck &cancel);

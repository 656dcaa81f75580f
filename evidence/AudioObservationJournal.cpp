/*
 * Checks an audio capture journal row by row against a strict schema and against totals carried
 * over from earlier rows, and can compare admitted blocks with the WAV data itself.
 * Validator::acceptRow() takes the header first, then lifecycle and buffer rows, and a closed row
 * after which nothing more is accepted. A broken rule throws Error with a short code, while a
 * well-formed row that reports trouble in the recording sets m_observationProblem, which bars the
 * closed row from claiming success. A throw can leave the running state half advanced, so a
 * validator that has thrown cannot go on with further rows.
 */
#include "evidence/AudioObservationJournal.h"

#include "platform/Sha256Digest.h"

#include <QIODevice>
#include <QJsonArray>
#include <QUuid>

#include <cmath>
#include <limits>

namespace AudioObservationJournal {

namespace {

const QString kHeader = QStringLiteral("header");
const QString kLifecycle = QStringLiteral("lifecycle");
const QString kBuffer = QStringLiteral("buffer");
const QString kClosed = QStringLiteral("closed");

const QString kNormalPoll = QStringLiteral("normal_poll");
const QString kPostResetDrain = QStringLiteral("post_reset_drain");
const QString kNotCopied = QStringLiteral("not_copied");
// Serves both as a copy disposition and as an admission status, so changing the text changes both
// fields.
const QString kEmpty = QStringLiteral("empty");
const QString kCopied = QStringLiteral("copied");
const QString kRequeued = QStringLiteral("requeued");
const QString kRequeueFailed = QStringLiteral("failed");
const QString kNotRequired = QStringLiteral("not_required_post_reset");
// Serves both as a requeue result and as an admission status.
const QString kNotAttempted = QStringLiteral("not_attempted");
const QString kObserved = QStringLiteral("observed");

// The key lists are compared as sets by requireAudioJournalKeys(), so their order has no effect,
// but a key added here becomes mandatory in each row of that kind.
const QStringList &lifecycleKeys()
{
    static const QStringList k{"clock_status", "event", "kind", "qpc_ticks", "row_index", "success"};
    return k;
}

const QStringList &bufferKeys()
{
    static const QStringList k{"actual_bytes", "admission", "capacity_bytes", "clock_status", "complete_byte_range",
                               "complete_frame_range", "copy_disposition", "count_valid", "kind", "ordinal",
                               "ordinal_valid", "phase", "qpc_ticks", "requeue", "ring_slot", "row_index"};
    return k;
}

const QStringList &admissionKeys()
{
    static const QStringList k{"acknowledged_bytes_after", "acknowledged_bytes_before", "copied_block_sha256",
                               "data_bytes_after", "data_bytes_before", "status"};
    return k;
}

const QStringList &closedKeys()
{
    static const QStringList k{"kind", "pcm_final_state", "row_index", "totals"};
    return k;
}

const QStringList &finalStateKeys()
{
    static const QStringList k{"acknowledged_data_bytes", "data_bytes", "file_bytes", "finalized", "flushed",
                               "frames", "input_released", "opened", "retained_bytes", "success"};
    return k;
}

// Upper-case digits are refused because digests are compared as text, not as bytes.
bool isSha256Text(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString s = value.toString();
    if (s.size() != 64)
        return false;
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// True for digits in their shortest form: "0" and "120" pass, "" and "07" do not. It says nothing
// about size, so a text too long for 64 bits still passes.
bool isCanonicalDigits(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString s = value.toString();
    if (s.isEmpty() || (s.size() > 1 && s.at(0) == QLatin1Char('0')))
        return false;
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Exactly two numbers are accepted. The comparison is made in double, which holds whole numbers
// exactly up to 2^53.
bool isPairOf(const QJsonValue &value, qint64 first, qint64 second)
{
    if (!value.isArray())
        return false;
    const QJsonArray a = value.toArray();
    return a.size() == 2 && a.at(0).isDouble() && a.at(1).isDouble()
        && a.at(0).toDouble() == static_cast<double>(first) && a.at(1).toDouble() == static_cast<double>(second);
}

}

// The code is the whole message. code() hands the same text back as a QString.
Error::Error(const char *code) : std::runtime_error(code) {}
Error::Error(const std::string &code) : std::runtime_error(code) {}

QString Error::code() const
{
    return QString::fromLatin1(what());
}

// The condition is evaluated before the call, so a reader used inside it can throw its own code
// first. A regressed clock row with malformed ticks, for example, fails as
// audio_journal_signed_decimal and not as audio_journal_regressed_ticks.
void require(bool condition, const char *code)
{
    if (!condition)
        throw Error(code);
}

// The order is a rule, not a convenience: acceptLifecycle() compares positions in this list, and a
// successful close needs as many distinct events as it holds.
const QStringList &lifecycleEvents()
{
    static const QStringList e{"input_open_request", "input_open_return", "input_start_request", "input_start_return",
                               "stop_request", "reset_return", "input_release_return"};
    return e;
}

const QStringList &clockStatusTexts()
{
    static const QStringList s{"not_observed", "observed", "failed", "nonpositive", "regressed", "exception"};
    return s;
}

const QStringList &claimFlagNames()
{
    static const QStringList f{"sample_time_verified", "speech_timing_verified", "shared_clock_verified",
                               "device_time_verified", "physical_microphone_state_verified", "authenticated",
                               "professional_ready", "source_write_performed"};
    return f;
}

// Strict deep equality: values of different types are never equal, arrays must agree in order, and
// objects need the same keys with equal values in whatever order.
bool jsonEquals(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::Double:
        return a.toDouble() == b.toDouble();
    case QJsonValue::String:
        return a.toString() == b.toString();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!jsonEquals(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        if (x.size() != y.size())
            return false;
        // With equal sizes, finding each key of one object in the other proves that neither has an
        // extra key.
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            if (!y.contains(it.key()) || !jsonEquals(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    }
    return false;
}

// The totals as the rows so far prove them. acceptClosed() compares this object with the journal's
// own totals key by key, so a renamed or added entry here changes which journals are accepted.
QJsonObject Validator::summary() const
{
    QJsonObject s;
    s.insert(QStringLiteral("buffer_rows"), static_cast<qint64>(m_bufferRows));
    s.insert(QStringLiteral("lifecycle_rows"), static_cast<qint64>(m_lifecycleRows));
    s.insert(QStringLiteral("data_bytes"), m_dataBytes);
    s.insert(QStringLiteral("acknowledged_data_bytes"), m_acknowledgedBytes);
    s.insert(QStringLiteral("retained_bytes"), m_retainedBytes);
    s.insert(QStringLiteral("observations_ok"), !m_observationProblem);
    return s;
}

// Returns true only for an observed clock and throws when status and ticks contradict each other.
// The unhappy statuses return false, which the callers record as an observation problem.
bool Validator::checkClock(const QJsonValue &clockStatus, const QJsonValue &qpcTicks)
{
    const QString status = clockStatus.toString();
    require(clockStatusTexts().contains(status), "audio_journal_clock_status");
    if (status == kObserved) {
        const qint64 ticks = readAudioJournalSignedDecimal(qpcTicks);
        // Equal ticks are allowed, going back is not. With an origin of 1000 and a last observed
        // value of 1500, 1500 passes and 1499 throws.
        require(ticks > 0 && ticks >= m_originTicks && ticks >= m_lastObservedTicks, "audio_journal_clock_order");
        m_lastObservedTicks = ticks;
        return true;
    }
    // The odd value is kept in the row as evidence but does not move m_lastObservedTicks, so the
    // next observed row is still measured against the last good one.
    if (status == QLatin1String("regressed")) {
        require(readAudioJournalSignedDecimal(qpcTicks) > 0, "audio_journal_regressed_ticks");
        return false;
    }
    if (status == QLatin1String("nonpositive")) {
        require(readAudioJournalSignedDecimal(qpcTicks) <= 0, "audio_journal_nonpositive_ticks");
        return false;
    }
    // The remaining statuses (not observed, failed, exception) have no reading to show, so the
    // ticks must be an explicit null.
    require(qpcTicks.isNull(), "audio_journal_unavailable_ticks");
    return false;
}

// Rows must arrive in file order with no gap. The device is used only by buffer rows and may be
// null, in which case block digests are checked for form but not against the audio.
void Validator::acceptRow(const QJsonObject &row, QIODevice *wav, const CancelCheck &cancel)
{
    require(!m_closed && m_nextRowIndex < maximumRows, "audio_journal_row_order");
    const qint64 index = readAudioJournalInteger(row, QStringLiteral("row_index"), qint64(maximumRows));
    require(static_cast<std::uint64_t>(index) == m_nextRowIndex, "audio_journal_row_order");
    const QString kind = row.value(QStringLiteral("kind")).toString();
    // Position decides the first row, whatever kind it names, and acceptHeader() then checks the
    // kind. A second header further down matches no branch and is refused as an unknown kind.
    if (m_nextRowIndex == 0) {
        acceptHeader(row);
    } else if (kind == kLifecycle) {
        acceptLifecycle(row);
    } else if (kind == kBuffer) {
        acceptBuffer(row, wav, cancel);
    } else if (kind == kClosed) {
        acceptClosed(row);
    } else {
        throw Error("audio_journal_record_kind");
    }
    // Advanced only after the row was accepted in full, so a refused row does not count.
    ++m_nextRowIndex;
}

// Rebuilds the complete header from the binding alone and demands that the row equal it. An extra
// key, a changed text or a claim flag set to true therefore fails without a check of its own.
void Validator::acceptHeader(const QJsonObject &row)
{
    const QJsonValue binding = row.value(QStringLiteral("binding"));
    require(row.value(QStringLiteral("kind")).toString() == kHeader && binding.isObject(), "audio_journal_header");
    const QJsonObject rebuilt = validateAudioJournalHeader(binding.toObject());
    require(jsonEquals(row, rebuilt), "audio_journal_header");
    m_binding = binding.toObject();
    m_originTicks = readAudioJournalSignedDecimal(
        m_binding.value(QStringLiteral("source_clock")).toObject().value(QStringLiteral("origin_ticks")));
    const QJsonObject format = m_binding.value(QStringLiteral("pcm_format")).toObject();
    // validateAudioJournalHeader() has limited this to 2 or 4, so the later divisions by
    // m_blockAlign cannot divide by zero.
    m_blockAlign = static_cast<int>(readAudioJournalInteger(format, QStringLiteral("block_align"), 4));
    m_sampleRate = static_cast<int>(readAudioJournalInteger(format, QStringLiteral("sample_rate"), 48000));
}

// Events may be left out but not repeated or reordered, which lets a capture that failed early
// still be described. Open request, open return, stop request, reset return and release return is
// a valid sequence without a start; a start return without its request is not.
void Validator::acceptLifecycle(const QJsonObject &row)
{
    requireAudioJournalKeys(row, lifecycleKeys());
    const QString event = row.value(QStringLiteral("event")).toString();
    const int index = lifecycleEvents().indexOf(event);
    require(index >= 0 && index > m_lastLifecycleIndex && !m_seenEvents.contains(event), "audio_journal_lifecycle_order");
    const auto seen = [this](const char *e) { return m_seenEvents.contains(QString::fromLatin1(e)); };
    if (index != 0)
        require(seen("input_open_request"), "audio_journal_lifecycle_missing_open");
    // Names the direct predecessor an event cannot do without. A stop request and a release return
    // have none here, so after the open request they may follow even if the input never opened or
    // started.
    bool paired = true;
    if (event == QLatin1String("input_open_return"))
        paired = seen("input_open_request");
    else if (event == QLatin1String("input_start_request"))
        paired = seen("input_open_return");
    else if (event == QLatin1String("input_start_return"))
        paired = seen("input_start_request");
    else if (event == QLatin1String("reset_return"))
        paired = seen("stop_request");
    require(paired, "audio_journal_lifecycle_pair");
    const QJsonValue success = row.value(QStringLiteral("success"));
    const bool isRequest = event.endsWith(QLatin1String("request"));
    // A request has no outcome yet and must carry null; a return must say true or false.
    require(isRequest ? success.isNull() : success.isBool(), "audio_journal_lifecycle_result");
    const bool clean = checkClock(row.value(QStringLiteral("clock_status")), row.value(QStringLiteral("qpc_ticks")));
    // A failed return or an unclean clock is a valid thing to record, so the row is accepted, but
    // the session can no longer close as a success.
    if (!clean || (event.endsWith(QLatin1String("return")) && !success.toBool()))
        m_observationProblem = true;
    m_seenEvents.insert(event);
    ++m_lifecycleRows;
    m_lastLifecycleIndex = index;
}

// Checks one returned capture buffer in steps: its identity, its byte count, its phase, what was
// done with it, its clock reading and at last how its bytes changed the running PCM totals. The
// totals for data and acknowledged bytes move only at the end, since the checks compare against
// their old values.
void Validator::acceptBuffer(const QJsonObject &row, QIODevice *wav, const CancelCheck &cancel)
{
    requireAudioJournalKeys(row, bufferKeys());
    const QJsonValue ordinalValidValue = row.value(QStringLiteral("ordinal_valid"));
    const QJsonValue countValidValue = row.value(QStringLiteral("count_valid"));
    require(ordinalValidValue.isBool(), "audio_journal_observation_bool");
    require(countValidValue.isBool(), "audio_journal_observation_bool");
    const bool ordinalValid = ordinalValidValue.toBool();
    const bool countValid = countValidValue.toBool();
    // Kept as decimal text in the journal because a JSON number read as a double cannot hold each
    // 64-bit value exactly.
    const std::uint64_t ordinal = readAudioJournalDecimal(row.value(QStringLiteral("ordinal")), false);
    if (ordinalValid) {
        // The test for the maximum keeps the addition from wrapping to 0, which is the mark of an
        // invalid ordinal.
        require(m_lastValidOrdinal != std::numeric_limits<std::uint64_t>::max() && ordinal == m_lastValidOrdinal + 1,
                "audio_journal_buffer_order");
        m_lastValidOrdinal = ordinal;
        const qint64 slot = readAudioJournalInteger(row, QStringLiteral("ring_slot"), 9);
        // Ordinals count from 1 and ten slots are used in turn: ordinal 1 belongs to slot 0,
        // ordinal 10 to slot 9 and ordinal 11 to slot 0 again.
        require(static_cast<std::uint64_t>(slot) == (ordinal - 1) % 10, "audio_journal_ring_slot");
    } else {
        // An unusable ordinal is written as 0 and leaves the expected next one unchanged. The slot
        // cannot be derived then, so only its range of 0 to 9 is checked.
        require(ordinal == 0, "audio_journal_invalid_ordinal");
        m_observationProblem = true;
        readAudioJournalInteger(row, QStringLiteral("ring_slot"), 9);
    }

    const qint64 actual = readAudioJournalInteger(row, QStringLiteral("actual_bytes"), maximumBufferBytes);
    const qint64 capacity = readAudioJournalInteger(row, QStringLiteral("capacity_bytes"), maximumBufferBytes);
    // The capacity is a third of a second of audio. At 48000 Hz with 2 bytes a frame it is 16000 *
    // 2 = 32000 bytes; at 44100 Hz with 4 bytes it is 14700 * 4 = 58800.
    require(capacity == qint64(m_sampleRate / 3) * m_blockAlign, "audio_journal_capacity");
    // The flag must agree both ways, so a sound count marked invalid is refused too. With a
    // capacity of 32000 and 2-byte frames, 32000 is valid while 32002 and 31999 are not.
    require(countValid == (actual <= capacity && actual % m_blockAlign == 0), "audio_journal_count_validity");

    const QString phase = row.value(QStringLiteral("phase")).toString();
    const QString disposition = row.value(QStringLiteral("copy_disposition")).toString();
    const QString requeue = row.value(QStringLiteral("requeue")).toString();
    const bool normal = phase == kNormalPoll;
    require(normal || phase == kPostResetDrain, "audio_journal_phase");
    require(!m_seenEvents.contains(QStringLiteral("input_release_return")), "audio_journal_buffer_after_release");
    // Normal polling lies between the start return and the stop request, draining between the
    // reset return and the release. A buffer row between the stop request and the reset return
    // fits neither phase and is refused.
    if (normal)
        require(m_seenEvents.contains(QStringLiteral("input_start_return")) && !m_seenEvents.contains(QStringLiteral("stop_request")),
                "audio_journal_normal_poll_order");
    else
        require(m_seenEvents.contains(QStringLiteral("reset_return")), "audio_journal_drain_order");

    require(disposition == kNotCopied || disposition == kEmpty || disposition == kCopied, "audio_journal_disposition");
    require(requeue == kNotAttempted || requeue == kRequeued || requeue == kRequeueFailed || requeue == kNotRequired,
            "audio_journal_disposition");
    if (!countValid)
        require(disposition == kNotCopied, "audio_journal_invalid_count_copied");
    if (disposition == kEmpty)
        require(countValid && actual == 0, "audio_journal_empty_copy");
    // Together with the count check this means that a copied block is never empty, never larger
    // than the capacity and always made of whole frames.
    if (disposition == kCopied)
        require(countValid && actual > 0, "audio_journal_copied_count");

    // A buffer may go back to the device only while polling and after a wholly clean observation.
    // A failed requeue needs only the right phase.
    if (requeue == kRequeued)
        require(normal && countValid && ordinalValid && (disposition == kCopied || disposition == kEmpty)
                    && row.value(QStringLiteral("clock_status")).toString() == kObserved,
                "audio_journal_requeue");
    else if (requeue == kRequeueFailed)
        require(normal, "audio_journal_requeue");
    else if (requeue == kNotRequired)
        require(!normal, "audio_journal_requeue");

    const bool clean = checkClock(row.value(QStringLiteral("clock_status")), row.value(QStringLiteral("qpc_ticks")));
    // The reverse of the check above: after a clean observation the row may not leave the requeue
    // as not attempted.
    if (countValid && ordinalValid && clean && (disposition == kCopied || disposition == kEmpty)) {
        // A buffer taken cleanly had to be given back, or was not needed back after the reset.
        if (normal)
            require(requeue == kRequeued || requeue == kRequeueFailed, "audio_journal_missing_requeue_disposition");
        else
            require(requeue == kNotRequired, "audio_journal_missing_requeue_disposition");
    }

    const QJsonValue admissionValue = row.value(QStringLiteral("admission"));
    require(admissionValue.isObject(), "audio_journal_admission");
    const QJsonObject admission = admissionValue.toObject();
    requireAudioJournalKeys(admission, admissionKeys());
    const qint64 dataBefore = readAudioJournalInteger(admission, QStringLiteral("data_bytes_before"), maximumPcmBytes);
    const qint64 dataAfter = readAudioJournalInteger(admission, QStringLiteral("data_bytes_after"), maximumPcmBytes);
    const qint64 ackBefore = readAudioJournalInteger(admission, QStringLiteral("acknowledged_bytes_before"), maximumPcmBytes);
    const qint64 ackAfter = readAudioJournalInteger(admission, QStringLiteral("acknowledged_bytes_after"), maximumPcmBytes);
    // Each row must start from the totals where the previous one ended, which chains the rows
    // together, and neither total may shrink.
    require(dataBefore == m_dataBytes && ackBefore == m_acknowledgedBytes && dataAfter >= dataBefore && ackAfter >= ackBefore,
            "audio_journal_admission_prefix");
    const qint64 dataDelta = dataAfter - dataBefore;
    const qint64 ackDelta = ackAfter - ackBefore;

    const QJsonValue digest = admission.value(QStringLiteral("copied_block_sha256"));
    // A digest is required exactly when bytes were copied, also for a copied block that then
    // failed to reach the file.
    require(disposition == kCopied ? isSha256Text(digest) : digest.isNull(), "audio_journal_block_digest");

    const QString status = admission.value(QStringLiteral("status")).toString();
    const QJsonValue byteRange = row.value(QStringLiteral("complete_byte_range"));
    const QJsonValue frameRange = row.value(QStringLiteral("complete_frame_range"));
    if (status == QLatin1String("admitted")) {
        // Admission means that the whole block was written and acknowledged. It also needs both
        // totals to be level beforehand and no earlier partial or failed write.
        require(!m_admissionStopped && disposition == kCopied && countValid && dataDelta == actual && ackDelta == actual
                    && ackBefore == dataBefore,
                "audio_journal_admitted_range");
        // Ranges are half open, in bytes and in frames. A 32000-byte block after 32000 bytes with
        // 2-byte frames gives the byte range 32000 to 64000 and the frame range 16000 to 32000.
        require(dataBefore % m_blockAlign == 0 && dataAfter % m_blockAlign == 0
                    && isPairOf(byteRange, dataBefore, dataAfter)
                    && isPairOf(frameRange, dataBefore / m_blockAlign, dataAfter / m_blockAlign),
                "audio_journal_range");
        if (wav && !digest.isNull()) {
            // The audio begins behind a 44-byte WAV header, the same 44 that acceptClosed() adds
            // to the data size.
            require(wav->seek(44 + dataBefore), "audio_journal_wav_seek");
            Sha256Digest hash;
            // Reading in pieces of 64 KiB lets a cancel take effect between them and keeps the
            // memory use independent of the block size.
            QByteArray piece(65536, Qt::Uninitialized);
            qint64 remaining = dataDelta;
            while (remaining > 0) {
                checkAudioJournalCancel(cancel);
                const qint64 n = wav->read(piece.data(), std::min<qint64>(remaining, piece.size()));
                // A short read is fine, as the loop goes on with what remains. Zero or a negative
                // result means that the file ends early or cannot be read.
                require(n > 0, "audio_journal_wav_block_read");
                hash.addData(piece.constData(), static_cast<std::size_t>(n));
                remaining -= n;
            }
            require(hash.hexDigest() == digest.toString(), "audio_journal_wav_block_digest");
        }
    } else {
        // Whatever else happened, a block that was not admitted adds nothing to the data bytes and
        // claims no range.
        require(dataDelta == 0 && byteRange.isNull() && frameRange.isNull(), "audio_journal_nonadmitted_range");
        if (status == kEmpty) {
            require(disposition == kEmpty && countValid && actual == 0 && ackDelta == 0, "audio_journal_empty_admission");
        } else if (status == kNotAttempted) {
            require(disposition == kNotCopied && ackDelta == 0, "audio_journal_not_attempted");
        } else {
            const bool partial = status == QLatin1String("partial_write");
            const bool retainedAfterError = status == QLatin1String("retained_after_error");
            require(partial || retainedAfterError || status == QLatin1String("write_failed"), "audio_journal_admission_status");
            bool ok = disposition == kCopied && actual > 0;
            // A partial write must have acknowledged at least one byte; the other two failures
            // must have acknowledged none. Since the data bytes stay put, a partial write leaves
            // the acknowledged total ahead of them.
            ok = ok && (partial ? (ackDelta > 0 && ackDelta <= actual) : ackDelta == 0);
            require(ok, "audio_journal_failed_admission");
            require(m_retainedBytes + actual <= maximumPcmBytes, "audio_journal_retention_bound");
            // The full block counts as retained, including the part of it that a partial write
            // acknowledged.
            m_retainedBytes += actual;
            m_observationProblem = true;
            if (!retainedAfterError)
                m_admissionStopped = true;
        }
    }

    // Trouble that the row reports honestly. A buffer that was not copied counts even when its
    // count, ordinal and clock are all in order.
    if (!countValid || !ordinalValid || !clean || requeue == kRequeueFailed || disposition == kNotCopied)
        m_observationProblem = true;
    ++m_bufferRows;
    m_dataBytes = dataAfter;
    m_acknowledgedBytes = ackAfter;
}

// Compares what the journal says about its end with what the rows added up to. An unsuccessful
// close is acceptable, but its counts must still agree.
void Validator::acceptClosed(const QJsonObject &row)
{
    requireAudioJournalKeys(row, closedKeys());
    const QJsonValue finalValue = row.value(QStringLiteral("pcm_final_state"));
    // The totals include observations_ok, so a journal cannot hide a problem that one of its rows
    // showed.
    require(jsonEquals(row.value(QStringLiteral("totals")), summary()) && finalValue.isObject(), "audio_journal_closed_totals");
    const QJsonObject state = finalValue.toObject();
    requireAudioJournalKeys(state, finalStateKeys());
    for (const char *name : {"opened", "finalized", "success", "flushed", "input_released"})
        require(state.value(QLatin1String(name)).isBool(), "audio_journal_final_bool");
    const bool opened = state.value(QStringLiteral("opened")).toBool();
    const bool finalized = state.value(QStringLiteral("finalized")).toBool();
    const bool success = state.value(QStringLiteral("success")).toBool();
    const bool flushed = state.value(QStringLiteral("flushed")).toBool();
    const bool inputReleased = state.value(QStringLiteral("input_released")).toBool();
    const qint64 data = readAudioJournalInteger(state, QStringLiteral("data_bytes"), maximumPcmBytes);
    const qint64 ack = readAudioJournalInteger(state, QStringLiteral("acknowledged_data_bytes"), maximumPcmBytes);
    const qint64 frames = readAudioJournalInteger(state, QStringLiteral("frames"), maximumPcmBytes);
    const qint64 retained = readAudioJournalInteger(state, QStringLiteral("retained_bytes"), maximumPcmBytes);
    // Required of failed sessions too: the file must be finalized, hold whole frames and agree
    // with the counted bytes. 64000 bytes with 2-byte frames, for example, must be reported as
    // 32000 frames.
    require(finalized && data == m_dataBytes && ack == m_acknowledgedBytes && m_dataBytes % m_blockAlign == 0
                && frames == m_dataBytes / m_blockAlign && retained == m_retainedBytes,
            "audio_journal_final_counts");
    const qint64 fileBytes = readAudioJournalInteger(state, QStringLiteral("file_bytes"), maximumWavFileBytes);
    // Without success the file size is only checked for its range. With it the size must be exact,
    // 64044 for 64000 data bytes, and no byte may have been retained.
    if (success) {
        require(!m_observationProblem && opened && flushed && inputReleased && m_dataBytes > 0
                    && m_acknowledgedBytes == m_dataBytes && m_retainedBytes == 0 && fileBytes == m_dataBytes + 44,
                "audio_journal_unqualified_success");
        // The lifecycle check lets events be left out, so a success must prove here that each of
        // them was seen.
        require(m_seenEvents.size() == lifecycleEvents().size(), "audio_journal_success_missing_boundary");
    }
    m_finalState = state;
    m_closed = true;
}

}

using namespace AudioObservationJournal;

// Every claim starts as false, and acceptHeader() refuses a header that says otherwise. The
// journal records observations and certifies none of these properties.
QJsonObject unverifiedAudioClaims()
{
    QJsonObject claims;
    for (const QString &flag : claimFlagNames())
        claims.insert(flag, false);
    return claims;
}

// A missing key reads as undefined and is refused like a wrong type. Zero is accepted, so callers
// that cannot use it must test for it themselves, as the session id and the channel count do.
qint64 readAudioJournalInteger(const QJsonObject &object, const QString &key, qint64 maximum)
{
    const QJsonValue v = object.value(key);
    require(v.isDouble(), "audio_journal_integer");
    const double d = v.toDouble();
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined in C++.
    require(std::isfinite(d) && d >= 0.0 && std::floor(d) == d && d <= static_cast<double>(maximum),
            "audio_journal_integer");
    return static_cast<qint64>(d);
}

// Reads an unsigned 64-bit number from text and accepts only its one canonical spelling.
std::uint64_t readAudioJournalDecimal(const QJsonValue &value, bool refuseZero)
{
    require(value.isString(), "audio_journal_decimal");
    const QString text = value.toString();
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 10);
    // Writing the number back must give the same text, which refuses forms such as "007" or "+7"
    // that would let one value be spelled in several ways.
    require(ok && QString::number(v) == text && !(refuseZero && v == 0), "audio_journal_decimal");
    return v;
}

// The signed counterpart, with the same round trip: "-5" passes, "-0" does not, since it is
// written back as "0". Callers decide whether a negative value makes sense.
qint64 readAudioJournalSignedDecimal(const QJsonValue &value)
{
    require(value.isString(), "audio_journal_signed_decimal");
    const QString text = value.toString();
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    require(ok && QString::number(v) == text, "audio_journal_signed_decimal");
    return v;
}

// Demands exactly these keys, none missing and none extra. Equal sizes plus the presence of each
// key prove that only while the list names no key twice.
void requireAudioJournalKeys(const QJsonObject &object, const QStringList &keys)
{
    bool ok = object.size() == keys.size();
    for (int i = 0; ok && i < keys.size(); ++i)
        ok = object.contains(keys.at(i));
    require(ok, "audio_journal_keys");
}

// An empty callback means that the work cannot be cancelled. Whatever the callback throws is
// turned into an Error, so callers have one exception type to handle here.
void checkAudioJournalCancel(const CancelCheck &cancel)
{
    if (!cancel)
        return;
    bool cancelled = false;
    try {
        cancelled = cancel();
    } catch (...) {
        throw Error("audio_journal_cancel_callback");
    }
    // Stands outside the try block, otherwise the catch would swallow this Error and report a
    // failed callback instead.
    require(!cancelled, "audio_journal_cancelled");
}

// Checks the binding of a journal to its session, clock and format, and returns the complete
// header row for it. acceptHeader() uses that result as the only acceptable form of the first row.
QJsonObject validateAudioJournalHeader(const QJsonObject &binding)
{
    requireAudioJournalKeys(binding, {"contract", "controller_generation", "intent_digest", "pcm_format",
                                      "session_digest", "session_id", "source_clock"});
    require(binding.value(QStringLiteral("contract")).toString() == QLatin1String(bindingContract)
                && binding.value(QStringLiteral("contract")).isString(),
            "audio_journal_binding");
    const qint64 sessionId = readAudioJournalInteger(binding, QStringLiteral("session_id"), 2147483647);
    require(sessionId != 0, "audio_journal_binding");
    auto isDigest = [](const QJsonValue &v) {
        static const QRegularExpression re(QStringLiteral("^[0-9a-f]{64}$"));
        return v.isString() && re.match(v.toString()).hasMatch();
    };
    require(isDigest(binding.value(QStringLiteral("session_digest"))), "audio_journal_binding");
    require(isDigest(binding.value(QStringLiteral("intent_digest"))), "audio_journal_binding");
    readAudioJournalDecimal(binding.value(QStringLiteral("controller_generation")), true);

    const QJsonObject clock = binding.value(QStringLiteral("source_clock")).toObject();
    requireAudioJournalKeys(clock, {"clock", "clock_id", "contract", "frequency", "origin_ticks"});
    require(clock.value(QStringLiteral("contract")).isString()
                && clock.value(QStringLiteral("contract")).toString() == QLatin1String(sourceClockContract)
                && clock.value(QStringLiteral("clock")).isString()
                && clock.value(QStringLiteral("clock")).toString() == QLatin1String(sourceClockName),
            "audio_journal_source_clock");
    for (const char *key : {"origin_ticks", "frequency"}) {
        // Well-formed digits too long for 64 bits are out of the clock's range, not malformed.
        const QJsonValue text = clock.value(QLatin1String(key));
        // The largest signed 64-bit value has 19 digits, and a number of 19 digits always fits 64
        // unsigned bits. Longer canonical texts are refused here, and 9223372036854775808, one too
        // large, is caught by the bound below.
        require(!isCanonicalDigits(text) || text.toString().size() <= 19, "audio_journal_source_clock_bound");
        const std::uint64_t v = readAudioJournalDecimal(text, true);
        require(v <= std::uint64_t(std::numeric_limits<qint64>::max()), "audio_journal_source_clock_bound");
    }
    const QJsonValue clockId = clock.value(QStringLiteral("clock_id"));
    const QUuid uuid(clockId.toString());
    // The round trip allows only the lower-case form without braces, and the null id is refused.
    require(clockId.isString() && !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == clockId.toString(),
            "audio_journal_source_clock_id");

    const QJsonObject format = binding.value(QStringLiteral("pcm_format")).toObject();
    requireAudioJournalKeys(format, {"bits_per_sample", "block_align", "channels", "sample_rate"});
    const qint64 channels = readAudioJournalInteger(format, QStringLiteral("channels"), 2);
    const qint64 rate = readAudioJournalInteger(format, QStringLiteral("sample_rate"), 48000);
    const qint64 bits = readAudioJournalInteger(format, QStringLiteral("bits_per_sample"), 16);
    const qint64 align = readAudioJournalInteger(format, QStringLiteral("block_align"), 4);
    // Two bytes a sample make the frame 2 bytes for one channel and 4 for two. Capacity, frame
    // ranges and frame counts all rest on this.
    require(channels != 0 && (rate == 44100 || rate == 48000) && bits == 16 && align == channels * 2,
            "audio_journal_pcm_format");

    // Starting from the claims puts each flag into the header as false, so a flag added to
    // claimFlagNames() changes the header that journals must carry.
    QJsonObject header = unverifiedAudioClaims();
    header.insert(QStringLiteral("kind"), kHeader);
    header.insert(QStringLiteral("contract"), QLatin1String(journalContract));
    header.insert(QStringLiteral("binding"), binding);
    header.insert(QStringLiteral("timing"), QLatin1String(timingText));
    header.insert(QStringLiteral("row_index"), 0);
    return header;
}

/*
 * Writes an audio observation journal as one compact JSON object per line into a newly created
 * file, keeping a running hash, byte count and row count. The constructor writes the header,
 * appendLifecycle and appendBuffer add rows, and close adds the totals, flushes and closes the
 * file. Rows go through appendRow, which tries them on a copy of the validator and adopts the copy
 * only after a full write. A failed write or flush, or a buffer row that cannot be added, makes
 * the journal terminal and later rows are refused. The free functions at the end build the JSON
 * that appendBuffer takes.
 */
#include "audio/AudioObservationJournalWriter.h"

#include "platform/DiskWrite.h"
#include "platform/StrictPath.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace AudioObservationJournal {

namespace {

bool acceptablePath(const QString &path)
{
    return StrictPath::isStrict(path);
}

QString clockStatusText(BufferObservation::ClockStatus s)
{
    // The enum value is the index, so the order of clockStatusTexts has to follow ClockStatus.
    return clockStatusTexts().at(static_cast<int>(s));
}

}

Writer::Writer(const QString &path, const QJsonObject &binding, WriteOperation writeOperation,
               FlushOperation flushOperation)
    : m_write(std::move(writeOperation)), m_flush(std::move(flushOperation))
{
    // Header and path are checked before the file is created, so a bad binding leaves no file
    // behind.
    const QJsonObject header = validateAudioJournalHeader(binding);
    require(acceptablePath(path), "audio_journal_path");
    // Created new only, in folders reached without following a link. A linked folder on the way
    // leads elsewhere: refused as a redirect before anything is created.
    NewFile::Status created = NewFile::Status::CreateFailed;
    m_file = NewFile::create(path, 0600, created);
    if (created == NewFile::Status::FolderUnavailable && QFileInfo(QFileInfo(path).absolutePath()).isDir())
        throw Error("audio_journal_output_identity");
    require(created == NewFile::Status::Ok && m_file.isOpen(), "audio_journal_new_file_unavailable");
    try {
        // What was created must be a regular file that the kernel names by exactly this path.
        struct stat st {};
        char finalPath[PATH_MAX + 1];
        const QByteArray fdLink = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_file.descriptor());
        const ssize_t n = ::readlink(fdLink.constData(), finalPath, PATH_MAX);
        // readlink cuts a long name off without notice, so a length equal to PATH_MAX is refused
        // as possibly shortened. A file unlinked in the meantime fails too, because Linux adds "
        // (deleted)" to the name.
        require(::fstat(m_file.descriptor(), &st) == 0 && S_ISREG(st.st_mode) && n > 0 && n < PATH_MAX
                    && QByteArray(finalPath, static_cast<int>(n)) == path.toUtf8(),
                "audio_journal_output_identity");
        appendRow(header);
    } catch (...) {
        m_file.close();
        throw;
    }
}

Writer::~Writer() = default;

void Writer::appendRow(QJsonObject row)
{
    require(!m_terminal && !m_validator.isClosed() && m_file.isOpen(), "audio_journal_terminal");
    // Replaces any row_index the caller supplied, so the numbering follows the rows actually
    // written.
    row.insert(QStringLiteral("row_index"), static_cast<qint64>(m_rows));
    // Works on a copy so that a refused row or a failed write leaves m_validator at the last
    // complete row.
    Validator next = m_validator;
    next.acceptRow(row);
    // Qt keeps object members in key order: the compact text is already sorted.
    const QByteArray line = QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
    // Checked before writing, so a line over a bound leaves the file untouched. The newline counts
    // and the limits are inclusive: with 90 bytes written and a limit of 100, a line of 10 fits
    // and one of 11 is refused.
    require(line.size() <= maximumLineBytes && m_rows < maximumRows && m_bytes + line.size() <= maximumJournalBytes,
            "audio_journal_bound");
    const std::uint32_t length = static_cast<std::uint32_t>(line.size());
    std::uint32_t written = 0;
    bool ok = false;
    try {
        ok = m_write ? m_write(m_file.descriptor(), line.constData(), length, &written)
                     : DiskWrite::writeAll(m_file.descriptor(), line.constData(), length, &written);
    } catch (...) {
        // After an exception the number of bytes that reached the file is unknown, so hash and
        // count stay as they were and no further row is accepted.
        m_terminal = true;
        throw Error("audio_journal_write_callback_failed");
    }
    // A partial write is still counted, so hash and size follow what was reported as written: 25
    // of 40 bytes adds 25 to both. A report above the line's length is ignored, since hashing it
    // would read past the buffer.
    if (written <= length) {
        m_hash.addData(line.constData(), written);
        m_bytes += written;
    }
    if (!ok || written != length) {
        m_terminal = true;
        throw Error("audio_journal_partial_write_retained");
    }
    m_validator = next;
    ++m_rows;
}

void Writer::appendLifecycle(const QString &event, const QString &clockStatus, qint64 counterReading,
                             const QJsonValue &success)
{
    QJsonObject row;
    row.insert(QStringLiteral("kind"), QStringLiteral("lifecycle"));
    row.insert(QStringLiteral("event"), event);
    row.insert(QStringLiteral("clock_status"), clockStatus);
    // For other statuses the reading passed in is dropped and null is written. The ticks are
    // stored as text because a JSON number held as a double loses exactness above 2^53.
    const bool hasTicks = clockStatus == QLatin1String("observed") || clockStatus == QLatin1String("regressed")
        || clockStatus == QLatin1String("nonpositive");
    row.insert(QStringLiteral("qpc_ticks"), hasTicks ? QJsonValue(QString::number(counterReading)) : QJsonValue(QJsonValue::Null));
    row.insert(QStringLiteral("success"), success);
    appendRow(row);
}

void Writer::appendBuffer(const QJsonObject &observation, const QJsonObject &admission)
{
    // Kept outside the try block: a buffer arriving after a finished close is refused without
    // setting m_terminal, which would turn journal_io_success false afterwards.
    require(!m_terminal && !m_validator.isClosed() && m_file.isOpen(), "audio_journal_terminal");
    try {
        QJsonObject row = observation;
        row.insert(QStringLiteral("kind"), QStringLiteral("buffer"));
        row.insert(QStringLiteral("admission"), admission);
        if (admission.value(QStringLiteral("status")).toString() == QLatin1String("admitted")) {
            const qint64 before = static_cast<qint64>(admission.value(QStringLiteral("data_bytes_before")).toDouble());
            const qint64 after = static_cast<qint64>(admission.value(QStringLiteral("data_bytes_after")).toDouble());
            // The fallback to 1 avoids dividing by zero. With an alignment of 4, bytes 400 to 480
            // give frames 100 to 120; an end of 482 would still give 120, as the division drops an
            // incomplete frame.
            const qint64 align = m_validator.blockAlign() > 0 ? m_validator.blockAlign() : 1;
            row.insert(QStringLiteral("complete_byte_range"), QJsonArray{before, after});
            row.insert(QStringLiteral("complete_frame_range"), QJsonArray{before / align, after / align});
        } else {
            row.insert(QStringLiteral("complete_byte_range"), QJsonValue(QJsonValue::Null));
            row.insert(QStringLiteral("complete_frame_range"), QJsonValue(QJsonValue::Null));
        }
        appendRow(row);
    } catch (...) {
        // A buffer that cannot be journalled leaves the journal short of an observation for good.
        m_terminal = true;
        throw;
    }
}

QJsonObject Writer::close(const QJsonObject &finalState)
{
    QJsonObject row;
    row.insert(QStringLiteral("kind"), QStringLiteral("closed"));
    // Taken before the closing row is accepted, so the totals cover the rows ahead of it.
    row.insert(QStringLiteral("totals"), m_validator.summary());
    row.insert(QStringLiteral("pcm_final_state"), finalState);
    appendRow(row);
    bool flushed = false;
    try {
        // A supplied flush operation replaces the file's own sync. If either reports failure, the
        // closing row is already written but the journal ends terminal and m_fileClosed stays
        // false.
        flushed = m_flush ? m_flush(m_file.descriptor()) : m_file.sync() == NewFile::Status::Ok;
    } catch (...) {
        m_terminal = true;
        throw Error("audio_journal_flush_callback_failed");
    }
    if (!flushed) {
        m_terminal = true;
        throw Error("audio_journal_flush_failed_retained");
    }
    // The platform layer's close has no result: "audio_journal_close_failed_retained" cannot arise.
    m_file.close();
    m_fileClosed = true;
    return status();
}

QJsonObject Writer::status() const
{
    QJsonObject s = m_validator.summary();
    s.insert(QStringLiteral("bytes"), m_bytes);
    s.insert(QStringLiteral("closed"), m_validator.isClosed());
    // Needs the closing row accepted, no terminal failure and the file closed after its flush, so
    // it is false while the journal is still being written.
    s.insert(QStringLiteral("journal_io_success"), m_validator.isClosed() && !m_terminal && m_fileClosed);
    s.insert(QStringLiteral("rows"), static_cast<qint64>(m_rows));
    s.insert(QStringLiteral("sha256"), m_hash.hexDigest());
    const QJsonObject claims = unverifiedAudioClaims();
    // Inserted last, so a claim would replace a status member of the same name.
    for (auto it = claims.constBegin(); it != claims.constEnd(); ++it)
        s.insert(it.key(), it.value());
    return s;
}

}

using namespace AudioObservationJournal;

QJsonObject bufferObservationJson(const BufferObservation &o)
{
    // Both lists are indexed by enum value, so their order must follow CopyDisposition and
    // Requeue.
    static const QStringList dispositions{"not_copied", "empty", "copied"};
    static const QStringList requeues{"not_attempted", "requeued", "failed", "not_required_post_reset"};
    QJsonObject j;
    j.insert(QStringLiteral("actual_bytes"), static_cast<qint64>(o.actualBytes));
    j.insert(QStringLiteral("capacity_bytes"), static_cast<qint64>(o.capacityBytes));
    j.insert(QStringLiteral("clock_status"), clockStatusText(o.clockStatus));
    j.insert(QStringLiteral("copy_disposition"), dispositions.at(static_cast<int>(o.copyDisposition)));
    j.insert(QStringLiteral("count_valid"), o.countValid);
    j.insert(QStringLiteral("ordinal"), QString::number(o.ordinal));
    j.insert(QStringLiteral("ordinal_valid"), o.ordinalValid);
    j.insert(QStringLiteral("phase"), o.phase == BufferObservation::Phase::NormalPoll ? QStringLiteral("normal_poll")
                                                                                      : QStringLiteral("post_reset_drain"));
    // Same rule as in appendLifecycle, so buffer and lifecycle rows agree on when ticks are
    // present.
    const bool hasTicks = o.clockStatus == BufferObservation::ClockStatus::Observed
        || o.clockStatus == BufferObservation::ClockStatus::Regressed
        || o.clockStatus == BufferObservation::ClockStatus::Nonpositive;
    j.insert(QStringLiteral("qpc_ticks"), hasTicks ? QJsonValue(QString::number(o.ticks)) : QJsonValue(QJsonValue::Null));
    j.insert(QStringLiteral("requeue"), requeues.at(static_cast<int>(o.requeue)));
    j.insert(QStringLiteral("ring_slot"), o.ringSlot);
    return j;
}

QJsonObject admissionJson(const QString &status, const PcmFinalState &before, const PcmFinalState &after,
                          const QByteArray &copied)
{
    QJsonObject a;
    a.insert(QStringLiteral("status"), status);
    // appendBuffer turns this pair into the byte and frame ranges of an admitted buffer.
    a.insert(QStringLiteral("data_bytes_before"), static_cast<qint64>(before.data_bytes));
    a.insert(QStringLiteral("data_bytes_after"), static_cast<qint64>(after.data_bytes));
    a.insert(QStringLiteral("acknowledged_bytes_before"), static_cast<qint64>(before.acknowledged_data_bytes));
    a.insert(QStringLiteral("acknowledged_bytes_after"), static_cast<qint64>(after.acknowledged_data_bytes));
    // Null marks that nothing was copied; hashing an empty block would give a digest that looks
    // like real data.
    a.insert(QStringLiteral("copied_block_sha256"),
             copied.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Sha256Digest::hexOf(copied)));
    return a;
}

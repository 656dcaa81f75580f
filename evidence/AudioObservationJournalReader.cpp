/*
 * Reads a finished journal once from front to back and compares it with what the caller expects.
 * Each line goes through LineReader, a strict JSON parse and one Validator, whose state carries
 * over from row to row, so rows are judged in file order. With a WAV device, the validator is
 * handed that device for each row, and a separate pass afterwards rebuilds the expected header and
 * hashes the entire file. Both devices must be open, seekable and at position 0 on entry. A failed
 * check throws, so a returned object means that the checks for the given inputs passed.
 */
#include "evidence/AudioObservationJournalReader.h"

#include "evidence/PcmWavHeader.h"
#include "evidence/StrictEvidenceJson.h"
#include "platform/Sha256Digest.h"

#include <QIODevice>

namespace AudioObservationJournal {

namespace {

// Sequential devices are refused because the checks need size() and seek(), and text mode because
// translated line ends would change byte counts and digests. Both size bounds are inclusive.
bool usableInput(QIODevice *device, qint64 minimum, qint64 maximum)
{
    return device && device->isOpen() && device->isReadable() && !device->isSequential()
        && !device->isTextModeEnabled() && device->pos() == 0 && device->size() >= minimum && device->size() <= maximum;
}

// Hands out the journal's lines; a line is at most maximumLineBytes with its line feed.
class LineReader
{
public:
    explicit LineReader(QIODevice *device) : m_device(device) {}

    // Bytes from m_offset on are not yet handed out, so the end needs a used-up buffer as well as
    // a finished device. A last piece without a line feed keeps this false, and next() then
    // throws.
    bool atEnd() const { return m_pending.size() == m_offset && m_device->atEnd(); }

    QByteArray next()
    {
        for (;;) {
            const int lf = m_pending.indexOf('\n', m_offset);
            if (lf >= 0) {
                const QByteArray line = m_pending.mid(m_offset, lf - m_offset + 1);
                m_offset = lf + 1;
                require(line.size() <= maximumLineBytes, "audio_journal_incomplete_line");
                return line;
            }
            // Keeps input without line feeds from being buffered whole. Exactly 1048576 pending
            // bytes still pass here, but their line feed makes a line of 1048577, which the check
            // above refuses.
            require(m_pending.size() - m_offset <= maximumLineBytes, "audio_journal_incomplete_line");
            if (m_offset > 0) {
                m_pending.remove(0, m_offset);
                m_offset = 0;
            }
            QByteArray piece(65536, Qt::Uninitialized);
            const qint64 n = m_device->read(piece.data(), piece.size());
            // Nothing more, or the device failed: what is pending is not a whole line.
            require(n > 0, "audio_journal_incomplete_line");
            m_pending.append(piece.constData(), static_cast<int>(n));
        }
    }

private:
    QIODevice *m_device;
    QByteArray m_pending;
    int m_offset = 0;
};

// A read may deliver fewer bytes than asked, so it is repeated; an early end or an error gives
// false.
bool readExactly(QIODevice *device, char *data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 n = device->read(data + done, length - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}

QJsonObject readAndVerify(QIODevice *journal, QIODevice *wav, const QJsonObject &expectedBinding,
                          const std::optional<QJsonObject> &expectedFinalState, const CancelCheck &cancel)
{
    // What the journal is to be compared with is judged first; its codes name the caller's fault.
    validateAudioJournalHeader(expectedBinding);
    require(usableInput(journal, 1, maximumJournalBytes), "audio_journal_input");
    if (wav)
        require(wav != journal && usableInput(wav, 44, maximumWavFileBytes), "audio_journal_wav_input");
    // Taken before reading, so a journal whose length changes meanwhile fails the comparison with
    // total after the loop.
    const qint64 journalSize = journal->size();

    Validator validator;
    Sha256Digest journalHash;
    qint64 total = 0;
    LineReader lines(journal);
    while (!lines.atEnd()) {
        checkAudioJournalCancel(cancel);
        const QByteArray line = lines.next();
        total += line.size();
        require(total <= maximumJournalBytes, "audio_journal_bound");
        // Hashes the raw line with its line feed, so the digest is that of the file's bytes and
        // not of reformatted JSON.
        journalHash.addData(line);
        QJsonObject row;
        try {
            row = StrictEvidenceJson::parseObject(line, true);
        } catch (...) {
            throw Error("audio_journal_invalid_json");
        }
        validator.acceptRow(row, wav, cancel);
        // The index is 1 just after the first row, so a foreign binding is refused before later
        // rows are read.
        if (validator.nextRowIndex() == 1)
            require(jsonEquals(validator.binding(), expectedBinding), "audio_journal_expected_binding");
    }
    require(validator.isClosed() && total == journalSize, "audio_journal_not_closed");

    QJsonObject result = validator.summary();
    result.insert(QStringLiteral("rows"), static_cast<qint64>(validator.nextRowIndex()));
    result.insert(QStringLiteral("bytes"), total);
    result.insert(QStringLiteral("sha256"), journalHash.hexDigest());
    result.insert(QStringLiteral("closed"), true);
    result.insert(QStringLiteral("pcm_final_state"), validator.finalState());
    result.insert(QStringLiteral("journal_io_success"), false);
    result.insert(QStringLiteral("journal_write_finalization_verified"), false);
    const QJsonObject claims = unverifiedAudioClaims();
    for (auto it = claims.constBegin(); it != claims.constEnd(); ++it)
        result.insert(it.key(), it.value());
    result.insert(QStringLiteral("wav_complete_bytes_checked"), false);
    result.insert(QStringLiteral("timing"), QLatin1String(timingText));

    if (wav) {
        const qint64 dataBytes = validator.dataBytes();
        // expectedFinalState matters only with a WAV device. The header takes 44 bytes, so 96000
        // data bytes need a file of 96044.
        require(expectedFinalState.has_value() && jsonEquals(*expectedFinalState, validator.finalState())
                    && validator.finalState().value(QStringLiteral("success")).toBool()
                    && wav->size() == dataBytes + 44,
                "audio_journal_expected_final_state");
        const QJsonObject format = expectedBinding.value(QStringLiteral("pcm_format")).toObject();
        const qint64 rate = readAudioJournalInteger(format, QStringLiteral("sample_rate"), 48000);
        const qint64 channels = readAudioJournalInteger(format, QStringLiteral("channels"), 2);
        PcmWavHeader header(static_cast<int>(channels), static_cast<int>(rate), 16);
        // The RIFF size leaves out the first 8 bytes of the file: 44 + 96000 - 8 = 96036. The
        // input size limit keeps both values within 32 bits.
        header.riffSize = static_cast<std::uint32_t>(dataBytes + 36);
        header.dataSize = static_cast<std::uint32_t>(dataBytes);
        const QByteArray expectedHeader = header.bytes();
        // The position is set explicitly because the validator has had the use of this device
        // since the entry check.
        require(wav->seek(0), "audio_journal_wav_header");
        QByteArray actualHeader(PcmWavHeader::size, Qt::Uninitialized);
        require(readExactly(wav, actualHeader.data(), PcmWavHeader::size) && actualHeader == expectedHeader,
                "audio_journal_wav_header");
        Sha256Digest wavHash;
        Sha256Digest pcmHash;
        wavHash.addData(actualHeader);
        QByteArray piece(65536, Qt::Uninitialized);
        qint64 remaining = dataBytes;
        while (remaining > 0) {
            checkAudioJournalCancel(cancel);
            const qint64 n = wav->read(piece.data(), std::min<qint64>(remaining, piece.size()));
            require(n > 0, "audio_journal_wav_read");
            // wav_sha256 covers header and data, pcm_sha256 the data alone.
            wavHash.addData(piece.constData(), static_cast<std::size_t>(n));
            pcmHash.addData(piece.constData(), static_cast<std::size_t>(n));
            remaining -= n;
        }
        // The size is asked for again here, so a file that grew during hashing is refused.
        require(wav->pos() == wav->size(), "audio_journal_wav_trailing_bytes");
        result.insert(QStringLiteral("pcm_sha256"), pcmHash.hexDigest());
        result.insert(QStringLiteral("wav_sha256"), wavHash.hexDigest());
        result.insert(QStringLiteral("wav_complete_bytes_checked"), true);
    }
    checkAudioJournalCancel(cancel);
    return result;
}

}

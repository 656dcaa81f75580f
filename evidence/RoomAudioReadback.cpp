/*
 * Proves a finished room-audio recording by reading its files again. With a journal,
 * verifyClosedRoomAudio builds the expected binding, opens journal and WAV locked, and takes its
 * result either from a proof kept by a ClosedRoomAudioProofReuse scope or from a full readback,
 * then compares it with the writer's summary. Those scopes form a chain per thread, headed by
 * innermostReuse. Without a journal, verifyRoomAudioReadback checks the final state first, then
 * header, samples and padding of the WAV in file order, and turns its findings into codes.
 */
#include "evidence/RoomAudioReadback.h"

#include "evidence/AudioObservationJournalReader.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/PcmWavHeader.h"
#include "platform/Sha256Digest.h"

namespace {

qint64 sessionIdOf(const QJsonObject &record)
{
    const QJsonValue v = record.value(QStringLiteral("session_id"));
    // Only a JSON number counts: an id held as text such as "7" also gives 0, and with it the file
    // name of session 0.
    return v.isDouble() ? static_cast<qint64>(v.toDouble()) : 0;
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool readExactlyRoomAudioReadback(QIODevice &device, char *data, qint64 length)
{
    // A device may hand over fewer bytes than asked, so the loop goes on until length is reached;
    // 0 or a negative count ends it as a failure, which covers a file that stops early.
    qint64 done = 0;
    while (done < length) {
        const qint64 n = device.read(data + done, length - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}

QString audioJournalPath(const QString &folder, const QJsonObject &sessionRecord)
{
    return joined(folder, QStringLiteral("audio-%1.native-host-clock.jsonl").arg(sessionIdOf(sessionRecord)));
}

QString roomAudioWavPath(const QString &folder, const QJsonObject &sessionRecord)
{
    return joined(folder, QStringLiteral("audio-%1.native.wav").arg(sessionIdOf(sessionRecord)));
}

QJsonObject audioObservationBinding(const QJsonObject &preparedSession, const QJsonObject &audioIntent)
{
    const QJsonValue channels = audioIntent.value(QStringLiteral("channels"));
    // Used for block_align alone: at 2 bytes per 16-bit sample, 2 channels give 4. The channels
    // value itself goes into the binding as it was given, even when it is no number and
    // block_align becomes 0.
    const qint64 channelCount = channels.isDouble() ? static_cast<qint64>(channels.toDouble()) : 0;
    return QJsonObject{
        {QStringLiteral("contract"), QLatin1String(AudioObservationJournal::bindingContract)},
        {QStringLiteral("session_id"), preparedSession.value(QStringLiteral("session_id"))},
        {QStringLiteral("session_digest"), jsonDigest(preparedSession)},
        {QStringLiteral("intent_digest"), jsonDigest(audioIntent)},
        {QStringLiteral("source_clock"), preparedSession.value(QStringLiteral("source_clock"))},
        {QStringLiteral("pcm_format"),
         QJsonObject{{QStringLiteral("channels"), channels},
                     {QStringLiteral("sample_rate"), audioIntent.value(QStringLiteral("sample_rate"))},
                     {QStringLiteral("bits_per_sample"), 16},
                     {QStringLiteral("block_align"), channelCount * 2}}}};
}

QJsonObject expectedPcmFinalState(const PcmFinalState &state, const QJsonObject &writerSummary)
{
    // input_released is fixed to true and retained_bytes comes from the writer's summary; the rest
    // is copied from the final state. The counts are cast to qint64 because QJsonValue takes no
    // unsigned 64-bit integer.
    return QJsonObject{
        {QStringLiteral("opened"), state.opened},
        {QStringLiteral("finalized"), state.finalized},
        {QStringLiteral("success"), state.success},
        {QStringLiteral("flushed"), state.flushed},
        {QStringLiteral("input_released"), true},
        {QStringLiteral("data_bytes"), static_cast<qint64>(state.data_bytes)},
        {QStringLiteral("acknowledged_data_bytes"), static_cast<qint64>(state.acknowledged_data_bytes)},
        {QStringLiteral("frames"), static_cast<qint64>(state.frames)},
        {QStringLiteral("file_bytes"), static_cast<qint64>(state.file_bytes)},
        {QStringLiteral("retained_bytes"), writerSummary.value(QStringLiteral("retained_bytes"))}};
}

QJsonObject verifyClosedRoomAudio(const QString &sessionFolder, const QJsonObject &preparedSession,
                                  const QJsonObject &audioIntent, const QString &controllerGeneration,
                                  const QJsonObject &writerSummary, const QJsonObject &expectedFinalState,
                                  const AudioObservationJournal::CancelCheck &cancel,
                                  std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> *leases)
{
    // Compares with a JSON true, so a missing key, 1 or "true" does not pass.
    const auto isTrue = [&](const char *key) { return writerSummary.value(QLatin1String(key)) == QJsonValue(true); };
    if (!isTrue("closed") || !isTrue("journal_io_success") || !isTrue("observations_ok"))
        throw KestrilonNext::Error(QStringLiteral("Required audio observation writer did not complete successfully"));
    // Each claim flag must be present and false: a missing one reads as undefined, which differs
    // from false and is refused too.
    for (const QString &flag : AudioObservationJournal::claimFlagNames()) {
        if (writerSummary.value(flag) != QJsonValue(false))
            throw KestrilonNext::Error(QStringLiteral("Unsupported audio observation qualification"));
    }
    QJsonObject binding = audioObservationBinding(preparedSession, audioIntent);
    binding.insert(QStringLiteral("controller_generation"), controllerGeneration);

    // Both files are opened before a kept proof is considered, since take() has to compare the
    // files open now with the leases of that proof.
    LockedEvidenceFile journal(audioJournalPath(sessionFolder, preparedSession), AudioObservationJournal::maximumJournalBytes);
    LockedEvidenceFile wav(roomAudioWavPath(sessionFolder, preparedSession), AudioObservationJournal::maximumPcmBytes);
    ClosedRoomAudioProofReuse *const reuse = ClosedRoomAudioProofReuse::current();
    // The key under which a proof is kept and found. The writer's summary is not part of it.
    const QJsonObject arguments{{QStringLiteral("folder"), sessionFolder},
                                {QStringLiteral("binding"), binding},
                                {QStringLiteral("expected_final_state"), expectedFinalState}};
    QJsonObject result;
    bool taken = false;
    if (reuse) {
        // A cancel asked for here ends the call as the full readback would.
        checkAudioJournalCancel(cancel);
        taken = reuse->take(arguments, journal, wav, result);
    }
    if (!taken)
        result = AudioObservationJournal::readAndVerify(&journal, &wav, binding, expectedFinalState, cancel);
    // Runs for a reused result as well: the summary is not among the arguments a proof was matched
    // on, so it may differ from the one seen when the proof was kept.
    for (const char *key : {"rows", "bytes", "sha256", "buffer_rows", "lifecycle_rows", "data_bytes",
                            "acknowledged_data_bytes", "retained_bytes", "observations_ok"}) {
        if (!AudioObservationJournal::jsonEquals(result.value(QLatin1String(key)), writerSummary.value(QLatin1String(key))))
            throw KestrilonNext::Error(QStringLiteral("Audio observation bytes differ from the actual writer outcome"));
    }
    // Both identities are checked once more after the reading and before a proof is kept or a
    // lease is handed out.
    journal.verifyIdentity();
    wav.verifyIdentity();
    // Only a fresh readback is kept, and only after the comparison and both identity checks
    // passed, so a call that throws there leaves no proof behind.
    if (reuse && !taken)
        reuse->keep(arguments, result, journal, wav);
    // Done last, so that a failed check above leaves the caller's list as it was.
    if (leases) {
        leases->push_back(journal.holdLease());
        leases->push_back(wav.holdLease());
    }
    return result;
}

namespace {
// Head of this thread's chain of scopes, linked through m_outer; being thread-local, it needs no
// lock.
thread_local ClosedRoomAudioProofReuse *innermostReuse = nullptr;
}

// Links the new scope in front of the current one. Scopes must end on the thread that made them
// and in reverse order, as local variables do; otherwise the destructor would put back a pointer
// that no longer heads the chain.
ClosedRoomAudioProofReuse::ClosedRoomAudioProofReuse() : m_outer(innermostReuse)
{
    innermostReuse = this;
}

ClosedRoomAudioProofReuse::~ClosedRoomAudioProofReuse()
{
    innermostReuse = m_outer;
}

ClosedRoomAudioProofReuse *ClosedRoomAudioProofReuse::current()
{
    return innermostReuse;
}

bool ClosedRoomAudioProofReuse::take(const QJsonObject &arguments, LockedEvidenceFile &journal,
                                     LockedEvidenceFile &wav, QJsonObject &result)
{
    // Without a kernel read lease only size and times would speak for the bytes: read them again.
    if (!journal.isLeased() || !wav.isLeased())
        return false;
    // An enclosing scope's proofs count too: a caller's read may wrap a step that keeps its own.
    for (const ClosedRoomAudioProofReuse *scope = this; scope; scope = scope->m_outer) {
        // Searches this scope's proofs first, then those of the enclosing scopes, oldest first
        // within each.
        for (const Proof &proof : scope->m_proofs) {
            if (!AudioObservationJournal::jsonEquals(QJsonValue(proof.arguments), QJsonValue(arguments)))
                continue;
            try {
                // Same objects at the same paths, same size and times, and the leases taken when
                // the proof ended still stand: no writer has opened either file since its bytes
                // were read.
                journal.verifyLeaseBinding(*proof.journal);
                wav.verifyLeaseBinding(*proof.wav);
            } catch (...) {
                // A refused binding only rules out this proof. The search goes on, and when
                // nothing fits, the false returned at the end leads to the full readback.
                continue;
            }
            result = proof.result;
            // Counted on the scope that was asked, even when the proof belongs to an enclosing
            // one.
            ++m_reuses;
            return true;
        }
    }
    return false;
}

void ClosedRoomAudioProofReuse::keep(const QJsonObject &arguments, const QJsonObject &result,
                                     LockedEvidenceFile &journal, LockedEvidenceFile &wav)
{
    // Counted before the lease test, so a readback whose proof cannot be kept still shows in
    // readbacks().
    ++m_readbacks;
    if (!journal.isLeased() || !wav.isLeased())
        return;
    // The proof shares ownership of both leases, so they live at least as long as this scope.
    m_proofs.push_back(Proof{arguments, result, journal.holdLease(), wav.holdLease()});
}

bool audioReadbackCancelRequested(const AudioObservationJournal::CancelCheck &cancel)
{
    if (!cancel)
        return false;
    try {
        return cancel();
    } catch (...) {
        return true;
    }
}

RoomAudioReadback verifyRoomAudioReadback(const QString &wavPath, int channels, int sampleRate, int bitsPerSample,
                                          const PcmFinalState &state,
                                          const AudioObservationJournal::CancelCheck &cancel)
{
    RoomAudioReadback out;
    // Captures out by reference and returns a copy of it, so each failure carries its code and no
    // hash.
    const auto fail = [&out](const char *code) {
        out.ok = false;
        out.code = QString::fromLatin1(code);
        out.wav_sha256.clear();
        return out;
    };
    if (audioReadbackCancelRequested(cancel))
        return fail("audio_readback_cancelled");
    // The final state has to hold up by itself before the file is touched: closed with success, a
    // digest of 64 characters, at least one data byte, and all of them acknowledged.
    if (!state.opened || !state.finalized || !state.success || !state.flushed || !state.error.isEmpty()
        || state.pcm_sha256.size() != 64 || state.data_bytes < 1
        || state.data_bytes > std::uint64_t(AudioObservationJournal::maximumPcmBytes)
        || state.acknowledged_data_bytes != state.data_bytes)
        return fail("unqualified_audio_result");
    if ((channels != 1 && channels != 2) || sampleRate < 8000 || sampleRate > 192000
        || (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
        return fail("invalid_pcm_format");
    // Bytes per frame: 2 channels of 24 bits give 6. RIFF chunks are padded to an even length, so
    // 1001 bytes of 8-bit mono mean 1001 frames, one pad byte and a file of 44 + 1001 + 1 = 1046
    // bytes.
    const std::uint64_t block = std::uint64_t(channels) * bitsPerSample / 8;
    const std::uint64_t pad = state.data_bytes % 2;
    if (state.data_bytes % block != 0 || state.frames != state.data_bytes / block
        || state.file_bytes != 44 + state.data_bytes + pad)
        return fail("audio_count_mismatch");

    // Read through the locked evidence device: no link on the way, no writer of ours at work,
    // identity proved around every chunk.
    std::unique_ptr<LockedEvidenceFile> file;
    try {
        file = std::make_unique<LockedEvidenceFile>(wavPath, LockedEvidenceFile::maximumSize);
    } catch (const std::exception &) {
        return fail("audio_readback_unavailable");
    }
    if (file->size() != static_cast<qint64>(state.file_bytes))
        return fail("audio_file_shape_mismatch");

    PcmWavHeader expected(channels, sampleRate, bitsPerSample);
    expected.dataSize = static_cast<std::uint32_t>(state.data_bytes);
    // The RIFF size leaves out the first 8 bytes, its tag and the field itself: a file of 1046
    // bytes stores 1038.
    expected.riffSize = static_cast<std::uint32_t>(state.file_bytes - 8);
    QByteArray header(PcmWavHeader::size, Qt::Uninitialized);
    if (!readExactlyRoomAudioReadback(*file, header.data(), PcmWavHeader::size) || header != expected.bytes())
        return fail("audio_header_mismatch");
    // Two digests run side by side: wavHash covers header, samples and padding, pcmHash the
    // samples alone, because state.pcm_sha256 is compared with that one.
    Sha256Digest wavHash;
    Sha256Digest pcmHash;
    wavHash.addData(header);
    QByteArray piece(65536, Qt::Uninitialized);
    std::uint64_t remaining = state.data_bytes;
    while (remaining > 0) {
        if (audioReadbackCancelRequested(cancel))
            return fail("audio_readback_cancelled");
        // The last piece is cut to what remains: 100000 bytes are read as 65536 and then 34464.
        // Without the cut the pad byte could end up in the PCM digest.
        const qint64 n = static_cast<qint64>(std::min<std::uint64_t>(remaining, 65536));
        if (!readExactlyRoomAudioReadback(*file, piece.data(), n))
            return fail("audio_data_read_failed");
        wavHash.addData(piece.constData(), static_cast<std::size_t>(n));
        pcmHash.addData(piece.constData(), static_cast<std::size_t>(n));
        remaining -= static_cast<std::uint64_t>(n);
    }
    if (pad) {
        // Starts at 1, so only a zero that was really read can pass.
        char zero = 1;
        if (!readExactlyRoomAudioReadback(*file, &zero, 1) || zero != 0)
            return fail("audio_padding_mismatch");
        wavHash.addData(&zero, 1);
    }
    if (pcmHash.hexDigest() != state.pcm_sha256)
        return fail("audio_pcm_digest_mismatch");
    // Asked once more after the last piece, so a cancel that came during it still wins over
    // success.
    if (audioReadbackCancelRequested(cancel))
        return fail("audio_readback_cancelled");
    out.ok = true;
    out.code.clear();
    out.wav_sha256 = wavHash.hexDigest();
    return out;
}

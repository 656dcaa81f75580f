/*
 * Gives the evidence output file the error codes of the audio close and a writer that seals a JSON
 * record and compares what it reads back.
 */
#include "audio/AudioCloseOutput.h"

#include "audio/AudioCloseFiles.h"

// Matched to the members of Codes by position, so swapping two lines would report failures under
// the wrong code.
const EvidenceOutputFile::Codes AudioCloseOutput::codes{
    "audio_close_pending_or_existing_never_retried",
    "audio_close_output_bound",
    "audio_close_write_failed_pending_retained",
    "audio_close_flush_failed_pending_retained",
    "audio_close_rewind_failed",
    "audio_close_same_handle_readback_failed",
    "audio_close_output_identity_failed",
    "audio_close_output_path_changed",
    "audio_close_commit_failed_pending_retained",
};

void AudioCloseOutput::writeProtected(const QJsonObject &record)
{
    // Reading back compares opened records, not sealed bytes.
    writeSealed(sealAudioCloseSidecar(record), AudioCloseFiles::sidecarBound,
                [&record](const QByteArray &back) { return audioCloseJsonEqual(openAudioCloseSidecar(back), record); });
}

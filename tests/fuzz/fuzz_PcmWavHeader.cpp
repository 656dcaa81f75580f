// Room-audio WAV files as the journal reader checks them against their journal: the canonical
// 44-byte header the writer makes, then exactly the data the journal admitted.
#include "FuzzSupport.h"

#include "evidence/AudioJournalBuilder.h"
#include "evidence/AudioObservationJournalReader.h"
#include "evidence/PcmWavHeader.h"

#include <QBuffer>

namespace {

struct Recording {
    QByteArray journal;
    QByteArray wav;
    QJsonObject binding;
    QJsonObject finalState;
};

const Recording& recording()
{
    static const Recording r = [] {
        AudioJournalBuilder b(1, 48000, QStringLiteral("7"));
        b.standardRecording(0, 96);
        return Recording{b.journalBytes(), b.wavBytes(), b.binding, b.finalState(true)};
    }();
    return r;
}

void setU32(QByteArray& bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray wav = recording().wav;
    PcmWavHeader header(1, 48000, 16);
    header.dataSize = 96;
    header.riffSize = 96 + 36;
    FUZZ_REQUIRE(wav.left(PcmWavHeader::size) == header.bytes());
    QByteArray oversized = wav;
    setU32(oversized, 40, 1u << 30); // data size past the end of the file
    QByteArray stereo = wav;
    stereo.replace(0, PcmWavHeader::size, PcmWavHeader(2, 48000, 16).bytes());
    return {{QStringLiteral("written.wav"), wav},
            {QStringLiteral("data-size-past-end.wav"), oversized},
            {QStringLiteral("other-format.wav"), stereo},
            {QStringLiteral("trailing-byte.wav"), wav + '\0'},
            {QStringLiteral("header-only.wav"), wav.left(PcmWavHeader::size)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Recording& r = recording();
    QByteArray journalBytes = r.journal;
    QByteArray wavBytes = Fuzz::bytes(data, size);
    QBuffer journal(&journalBytes);
    QBuffer wav(&wavBytes);
    FUZZ_REQUIRE(journal.open(QIODevice::ReadOnly) && wav.open(QIODevice::ReadOnly));
    try {
        AudioObservationJournal::readAndVerify(&journal, &wav, r.binding, r.finalState, {});
    } catch (const AudioObservationJournal::Error& e) {
        FUZZ_REQUIRE(e.code().startsWith(QLatin1String("audio_journal_")));
        FUZZ_REQUIRE(wavBytes != r.wav);
        // A header whose data size exceeds the file is refused for its header, not read on.
        if (Fuzz::replaying("data-size-past-end.wav"))
            FUZZ_REQUIRE(e.code() == QLatin1String("audio_journal_wav_header"));
        return 0;
    }
    // The journal pins every byte: only the file the writer made is accepted.
    FUZZ_REQUIRE(wavBytes == r.wav);
    FUZZ_REQUIRE(!Fuzz::replaying("data-size-past-end.wav"));
    return 0;
}

// Room-audio observation journals as the close and the review read them back (without the WAV file:
// the journal's own rules; fuzz_PcmWavHeader covers the WAV half).
#include "FuzzSupport.h"

#include "evidence/AudioJournalBuilder.h"
#include "evidence/AudioObservationJournalReader.h"

#include <QBuffer>
#include <QCryptographicHash>

namespace {

const QJsonObject& binding()
{
    // These arguments must stay the same as those of the standard and failed builders in seeds(),
    // or their journals would no longer match the binding the reader is given.
    static const QJsonObject b = AudioJournalBuilder::makeBinding(1, 48000, QStringLiteral("7"));
    return b;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    AudioJournalBuilder standard(1, 48000, QStringLiteral("7"));
    standard.standardRecording(1, 64);
    AudioJournalBuilder failed(1, 48000, QStringLiteral("7"));
    failed.header();
    failed.lifecycle(QStringLiteral("open"), true);
    failed.lifecycle(QStringLiteral("start"), true);
    failed.failedAdmission(QStringLiteral("partial_write"), failed.block(1, 64), 32);
    failed.closed(false);
    // Differs from binding() in its first two arguments, so this journal is well formed but
    // belongs to another recording.
    AudioJournalBuilder other(2, 44100, QStringLiteral("7"));
    other.standardRecording(0, 16);
    QByteArray deep = standard.journalBytes();
    // Puts a row of 100000 unclosed brackets straight after the first line, to try the reader on
    // extreme nesting. It goes into a copy, so the standard journal stays intact for the last
    // seed.
    deep.insert(deep.indexOf('\n') + 1, "{\"a\":" + QByteArray(100000, '[') + "\n");
    return {{QStringLiteral("standard.jsonl"), standard.journalBytes()},
            {QStringLiteral("failed-write.jsonl"), failed.journalBytes()},
            {QStringLiteral("other-binding.jsonl"), other.journalBytes()},
            {QStringLiteral("deep-row.jsonl"), deep},
            {QStringLiteral("no-final-newline.jsonl"), standard.journalBytes().chopped(1)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes = Fuzz::bytes(data, size);
    // The buffer reads from bytes without owning it, so bytes must outlive it and stay unmodified
    // until the digest below is compared.
    QBuffer journal(&bytes);
    FUZZ_REQUIRE(journal.open(QIODevice::ReadOnly));
    QJsonObject result;
    try {
        result = AudioObservationJournal::readAndVerify(&journal, nullptr, binding(), std::nullopt, {});
    } catch (const AudioObservationJournal::Error& e) {
        // A refusal is a valid outcome only with a journal code; an exception of another type is
        // not caught and stops the fuzzer.
        FUZZ_REQUIRE(e.code().startsWith(QLatin1String("audio_journal_")));
        return 0;
    }
    // Accepted: the whole input was read, and the digest is of exactly those bytes.
    FUZZ_REQUIRE(result.value(QStringLiteral("bytes")).toDouble() == double(size));
    FUZZ_REQUIRE(result.value(QStringLiteral("sha256")).toString()
                 == QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // A missing or non-boolean member reads as false, so acceptance needs an explicit true.
    FUZZ_REQUIRE(result.value(QStringLiteral("closed")).toBool());
    // An accepted journal ends in a complete line, which rules out accepting empty input or the
    // seed with its last byte chopped off.
    FUZZ_REQUIRE(bytes.endsWith('\n'));
    return 0;
}

// Sealed room-audio close files (intent, outcome, result) read back from disk through the held-file
// reader, and the same bytes through the byte opener: both refuse with their codes, agree on what
// they accept, and what they accept reseals to the same record. The reader leaves the file at its
// start.
#include "FuzzSupport.h"

#include "audio/AudioCloseFiles.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/SealedJsonEnvelope.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <stdexcept>

Fuzz::Seeds Fuzz::seeds()
{
    Fuzz::workFolder();
    const QJsonObject attempt{{"contract", "native-audio-close-attempt-1"},
                              {"session_id", 7},
                              {"generation", "1"},
                              {"intent_ciphertext_sha256", QString(64, 'a')},
                              {"professional_ready", false}};
    const QJsonObject outcome{{"contract", "native-audio-close-outcome-1"},
                              {"session_id", 7},
                              {"success", false},
                              {"reason", "audio_close_cancelled"},
                              {"frames", QJsonArray{0, 1, 2}}};
    return {{QStringLiteral("attempt.sealed"), sealAudioCloseSidecar(attempt)},
            {QStringLiteral("outcome.sealed"), sealAudioCloseSidecar(outcome)},
            {QStringLiteral("empty-record.sealed"), sealAudioCloseSidecar(QJsonObject())},
            {QStringLiteral("other-kind.sealed"),
             SealedJsonEnvelope::seal(QJsonObject{{"contract", SealedJsonEnvelope::contract},
                                                  {"kind", "native-session-sidecar-2"},
                                                  {"record", attempt}})}};
}

namespace {
int check(const QByteArray &input);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The committed sealed seeds were sealed with another user key: the accepting road is walked
    // once per process with seeds sealed by this one.
    static const bool walked = [] {
        for (const auto &seed : Fuzz::seeds())
            check(seed.second);
        return true;
    }();
    Q_UNUSED(walked);
    return check(Fuzz::bytes(data, size));
}

namespace {

int check(const QByteArray &input)
{
    bool byBytes = false;
    QJsonObject record;
    try {
        record = openAudioCloseSidecar(input);
        byBytes = true;
        FUZZ_REQUIRE(openAudioCloseSidecar(sealAudioCloseSidecar(record)) == record);
    } catch (const KestrilonNext::Error &) {
    } catch (const std::runtime_error &) {
    }

    const QString path = Fuzz::workFolder() + QStringLiteral("/audio-close-sidecar");
    QFile::remove(path);
    FUZZ_REQUIRE(Fuzz::writeFile(path, input));
    bool byFile = false;
    try {
        LockedEvidenceFile file(path, 268435456);
        const QJsonObject held = readProtectedAudioCloseSidecar(file, AudioCloseCancel());
        byFile = true;
        FUZZ_REQUIRE(file.pos() == 0);
        FUZZ_REQUIRE(!byBytes || held == record);
    } catch (const LockedEvidenceFile::Error &) {
    } catch (const KestrilonNext::Error &) {
    } catch (const std::runtime_error &) {
    }
    // An empty file is refused by the reader before any opening; every other input is judged alike.
    if (!input.isEmpty())
        FUZZ_REQUIRE(byBytes == byFile);
    else
        FUZZ_REQUIRE(!byFile);
    QFile::remove(path);
    return 0;
}

}

// Sealed camera close files read back from disk: an attempt file through its byte opener and a
// host result through the held-file reader. Both refuse with their codes; what they accept
// reseals to the same record.
#include "FuzzSupport.h"

#include "CameraCloseSeeds.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCloseAttempt.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"

#include <QFile>
#include <QJsonObject>

Fuzz::Seeds Fuzz::seeds()
{
    Fuzz::workFolder();
    const QJsonObject intent = buildCameraAttemptIntent(
        CameraCloseSeeds::receipt(),
        QJsonObject{{"contract", "native-camera-close-request-1"}, {"session_id", 7},
                    {"camera_clock_context", CameraCloseSeeds::context()}, {"stop_request_ticks", "5000"},
                    {"camera_clock_failed", false}});
    return {{QStringLiteral("intent.sealed"), sealCameraAttemptSidecar(intent)},
            {QStringLiteral("outcome.sealed"),
             sealCameraAttemptSidecar(buildCameraAttemptOutcome(intent, QString(64, 'a'), "helper_timeout", QString(), QString()))}};
}

namespace {
int check(const QByteArray &input);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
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
    const QString folder = Fuzz::workFolder();
    bool byBytes = false;
    QJsonObject record;
    try {
        record = openCameraAttemptSidecar(input);
        byBytes = true;
        FUZZ_REQUIRE(openCameraAttemptSidecar(sealCameraAttemptSidecar(record)) == record);
    } catch (const KestrilonNext::Error&) {
    }

    const QString path = folder + QStringLiteral("/host-result");
    QFile::remove(path);
    FUZZ_REQUIRE(Fuzz::writeFile(path, input));
    bool byFile = false;
    try {
        LockedEvidenceFile file(path, cameraSealFileBound);
        const QJsonObject held = openCameraSealSidecar(file);
        byFile = true;
        FUZZ_REQUIRE(file.pos() == 0);
        FUZZ_REQUIRE(!byBytes || held == record);
    } catch (const KestrilonNext::Error&) {
    } catch (const LockedEvidenceFile::Error&) {
    }
    FUZZ_REQUIRE(byBytes == byFile);
    QFile::remove(path);
    return 0;
}

}

// The camera preview settings file ("Kestrilon-camera-preview.ini" in the sessions folder) as the
// camera support reads it: values within their bounds whatever the file says, the rate upgrade made
// once (a second read gives the same settings), what is read saves and reads back the same, and
// nothing but the settings file is left in the folder.
#include "FuzzSupport.h"

#include "camera/CameraSettings.h"

#include <QDir>
#include <QFile>

namespace {

CameraSettings::Sources sources()
{
    CameraSettings::Sources s;
    s.kestrilonIni = Fuzz::workFolder() + QStringLiteral("/no-Kestrilon.ini");
    s.programFolder = Fuzz::workFolder();
    s.packagedPython = Fuzz::workFolder() + QStringLiteral("/python3");
    return s;
}

bool same(const CameraSettings &a, const CameraSettings &b)
{
    return a.cameraMode == b.cameraMode && a.cameraIndex == b.cameraIndex && a.fpsLimit == b.fpsLimit
           && a.singleFace == b.singleFace && a.debugOverlay == b.debugOverlay && a.dashboard == b.dashboard
           && a.videoRecording == b.videoRecording && a.enableTarnovelle == b.enableTarnovelle
           && a.localPort == b.localPort && a.analysisPort == b.analysisPort
           && a.pythonExecutable == b.pythonExecutable && a.helperScript == b.helperScript;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // Files the settings dialog's save writes, then the same after the rate upgrade.
    const QString folder = Fuzz::workFolder() + QStringLiteral("/seed");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    CameraSettings s;
    s.cameraMode = CameraSettings::ComputerCamera;
    s.cameraIndex = 2;
    s.fpsLimit = 15;
    s.dashboard = true;
    s.analysisPort = 9100;
    s.pythonExecutable = QStringLiteral("/usr/bin/python3");
    s.save(folder);
    const QByteArray saved = Fuzz::readFile(CameraSettings::settingsFilePath(folder));
    CameraSettings::read(folder, sources());
    const QByteArray upgraded = Fuzz::readFile(CameraSettings::settingsFilePath(folder));
    QDir(folder).removeRecursively();
    return {{QStringLiteral("saved.ini"), saved},
            {QStringLiteral("upgraded.ini"), upgraded},
            {QStringLiteral("out-of-bounds.ini"),
             QByteArray("[Camera]\nMode=realsense_3d\nIndex=-4\n[FaceHelper]\nFpsLimit=500\nRateContract="
                        "local-camera-rate-1.0.0\nAnalysisPort=70000\nDashboard=maybe\n")},
            {QStringLiteral("low-rate-contract.ini"),
             QByteArray("[FaceHelper]\nFpsLimit=0\nRateContract=local-camera-rate-1.0.0\n")},
            {QStringLiteral("empty.ini"), QByteArray()},
            {QStringLiteral("cut.ini"), saved.left(saved.size() / 2)},
            {QStringLiteral("garbage.ini"), QByteArray("[\xff\x00]\n=\n[[Camera]]\nMode\n\\\\\\=x", 24)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString folder = Fuzz::workFolder() + QStringLiteral("/sessions");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = CameraSettings::settingsFilePath(folder);
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, input));
    if (!QFile::exists(sources().packagedPython))
        FUZZ_REQUIRE(Fuzz::writeFile(sources().packagedPython, QByteArray("#!/bin/sh\n")));

    const CameraSettings first = CameraSettings::read(folder, sources());
    FUZZ_REQUIRE(first.cameraMode == CameraSettings::NoCamera || first.cameraMode == CameraSettings::RealSense3d
                 || first.cameraMode == CameraSettings::ComputerCamera);
    FUZZ_REQUIRE(first.cameraIndex >= 0);
    FUZZ_REQUIRE(first.fpsLimit >= 1 && first.fpsLimit <= 60);
    FUZZ_REQUIRE(first.analysisPort >= 0 && first.analysisPort <= 65535);
    FUZZ_REQUIRE(first.singleFace && !first.debugOverlay);
    FUZZ_REQUIRE(first.localPort == 8080);
    FUZZ_REQUIRE(!first.pythonExecutable.isEmpty());
    if (Fuzz::replaying("out-of-bounds.ini"))
        FUZZ_REQUIRE(first.cameraMode == CameraSettings::RealSense3d && first.cameraIndex == 0
                     && first.fpsLimit == 60 && first.analysisPort == 65535);
    if (Fuzz::replaying("saved.ini"))
        FUZZ_REQUIRE(first.fpsLimit == 30 && first.cameraIndex == 2 && first.analysisPort == 9100);
    if (Fuzz::replaying("upgraded.ini"))
        FUZZ_REQUIRE(first.fpsLimit == 30 && first.cameraMode == CameraSettings::ComputerCamera);
    if (Fuzz::replaying("low-rate-contract.ini"))
        FUZZ_REQUIRE(first.fpsLimit == 1);

    // The upgrade is made once: read again, the same settings.
    const CameraSettings second = CameraSettings::read(folder, sources());
    FUZZ_REQUIRE(same(first, second));

    // What was read, saved by the dialog's save, reads back the same.
    if (first.save(folder)) {
        FUZZ_REQUIRE(same(CameraSettings::read(folder, sources()), first));
    }
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    FUZZ_REQUIRE(left.isEmpty() || left == QStringList{QStringLiteral("Kestrilon-camera-preview.ini")});
    QDir(folder).removeRecursively();
    return 0;
}

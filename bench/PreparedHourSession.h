#pragma once

// A one-hour (or `seconds`-long) prepared session as the benches over it record it, and the median
// timing they report it by.

#include "DesignedRecording.h"
#include "PreparedSessionFixture.h"
#include "RoomAudioCloseFixture.h"

#include "acquisition/CameraRow.h"
#include "acquisition/SaverEngine.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

inline double medianOf3(const std::function<void()> &work)
{
    work(); // warm-up: the page cache holds the files for both sides
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    return runs[1];
}

// "native-prepared-session-6": 60 chart records a second, each with its camera and source-clock
// row, and a closed mono 48 kHz room-audio WAV of the same length.
inline PreparedFixture::Session recordHour(const PreparedFixture::TransferredExam &exam, int seconds)
{
    PreparedFixture::Session s = exam.reserved(PreparedFixture::allRequirements());
    RoomAudioCloseFixture::Options audio;
    audio.writeReceipt = false;
    audio.channels = 1;
    audio.sampleRate = 48000;
    audio.frames = std::int64_t(seconds) * 48000;
    audio.hostStopOffsetMs = qint64(seconds) * 1000;
    RoomAudioCloseFixture::recordClosed(s.sessionsFolder, s.receipt, audio);
    PreparedFixture::writeJournal(s);
    DesignedRecording::writeMarkers(s, 3);

    SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
    if (!saver.openPreparedSession(s.sessionId, s.receipt.value(QStringLiteral("source_clock")).toObject(),
                                   jsonDigest(s.receipt)))
        throw std::runtime_error("the recording did not open");
    const int rows = seconds * 60;
    for (int i = 0; i < rows; ++i) {
        DevicePacket packet;
        packet.setU16At(0, std::uint16_t(20000 + i % 1000));
        CameraRow camera;
        for (int b = 0; b < CameraRow::size; ++b)
            camera.bytes[std::size_t(b)] = std::uint8_t(i + b);
        HostReceipt receipt;
        receipt.hostTicks = MonotonicClock::ticks();
        receipt.runGeneration = 1;
        receipt.origin = HostReceipt::Decoded;
        receipt.counter = std::uint8_t(i);
        receipt.counterDelta = 1;
        receipt.counterAvailable = 1;
        receipt.deltaAvailable = 1;
        receipt.continuitySeen = 1;
        saver.notifyKind5Packet(packet, &camera, &receipt);
    }
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    saver.shutdown();
    writeSessionSidecar(preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".save-result"),
                        PreparedFixture::saveResultOf(s.receipt, report));
    return s;
}

// Every file of the session folder (hidden ones too), in name order, and their total size.
struct SessionFolderFiles
{
    QStringList paths;
    qint64 bytes = 0;
};

inline SessionFolderFiles sessionFolderFiles(const QString &folder)
{
    SessionFolderFiles out;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        out.paths << info.absoluteFilePath();
        out.bytes += info.size();
    }
    return out;
}

// The median time of `sha256sum` over `files`, the baseline the benches compare with; sets
// `failed` when a run of it fails.
inline double sha256sumMedian(const QStringList &files, bool &failed)
{
    return medianOf3([&] {
        QProcess p;
        p.start(QStringLiteral("sha256sum"), files);
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            failed = true;
    });
}

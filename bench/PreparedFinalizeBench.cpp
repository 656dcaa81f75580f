// The finalization at Stop of a one-hour prepared session, as the window runs it, against
// sha256sum of the session's files in the same run:
//
//   build/bench/bench_prepared_finalize [seconds] [rounds]   (defaults 3600 and 3)
//
// Each round records a fresh "native-prepared-session-6" session (not timed): 60 chart rows a
// second with their source-clock rows through the saver, and mono 48 kHz room audio from the
// synthetic microphone through the window's room-audio session. Then it times the whole
// PreparedFinalizer::finalizePreparedRecording: source gate, the room-audio close on its job's
// worker, the recorder's finalization, the sealed save result, and the re-verification on a
// NativeAudioFileWork worker. Afterwards sha256sum runs over every file of the session folder
// (warm page cache). Printed: each round, and the medians.

#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"

#include "acquisition/HostReceipt.h"
#include "acquisition/SaverEngine.h"
#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/PreparedFinalizer.h"
#include "evidence/JsonDigest.h"
#include "platform/MonotonicClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// The window's waits without widgets: the close waited for on the event loop, the verification
// on NativeAudioFileWork's worker with a tight poll.
class TightWait : public NativeAudioFileWork::BusyWait {
public:
    bool wait(const QString&, const std::function<bool()>& finished, const std::function<void()>&) override
    {
        while (!finished()) {
            QCoreApplication::processEvents();
            QThread::usleep(500);
        }
        return true;
    }
};

struct BenchPort : PreparedFinalizer::Port {
    PreparedFinalizer::Wait waitForAudioClose(NativeAudioCloseJob& job) override
    {
        while (job.isRunning()) {
            QCoreApplication::processEvents();
            QThread::usleep(500);
        }
        return PreparedFinalizer::Wait::Finished;
    }
    PreparedFinalizer::Wait runFileWork(const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out) override
    {
        TightWait wait;
        return NativeAudioFileWork::run(wait, work, out, QString()) ? PreparedFinalizer::Wait::Finished
                                                                     : PreparedFinalizer::Wait::LeftPending;
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    PreparedFixture::TransferredExam exam;
    exam.make(3);
    exam.useFolders();
    std::vector<double> finals, sums;
    int status = 0;
    try {
        for (int round = 0; round < rounds; ++round) {
            PreparedFixture::Session s = exam.reserved(PreparedFixture::allRequirements());
            ClassicWindowState state;
            state.preparedReceipt = s.receipt;
            state.sessionId = s.sessionId;
            state.sessionElapsed.start();
            SyntheticRoomMicrophone mic;
            RoomAudioController controller;
            auto audio = std::make_shared<NativeAudioSession>();
            NativeAudioCloseJob job;
            BenchPort port;
            SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
            PreparedFinalizer finalizer(state, &saver, &controller, audio, &job, port, s.sessionsFolder);

            if (!saver.openPreparedSession(s.sessionId, s.receipt.value(QStringLiteral("source_clock")).toObject(),
                                           jsonDigest(s.receipt)))
                throw std::runtime_error("the recording did not open");
            audio->begin(s.classicDatabase, s.sessionsFolder, s.receipt, RoomAudioSessionFixture::monoSetup(), true, 1,
                         controller, RoomAudioSessionFixture::inventory());
            const int rows = seconds * 60;
            for (int i = 0; i < rows; ++i) {
                DevicePacket packet;
                packet.setU16At(0, std::uint16_t(20000 + i % 1000));
                HostReceipt receipt;
                receipt.hostTicks = MonotonicClock::ticks();
                receipt.runGeneration = 1;
                receipt.origin = HostReceipt::Decoded;
                receipt.counter = std::uint8_t(i);
                receipt.counterDelta = 1;
                receipt.counterAvailable = 1;
                receipt.deltaAvailable = 1;
                receipt.continuitySeen = 1;
                saver.notifyKind5Packet(packet, nullptr, &receipt);
                // The microphone keeps pace with the rows, a second at a time.
                if (i % 60 == 59)
                    mic.record(controller, 48000);
            }

            QElapsedTimer timer;
            timer.start();
            QString text;
            const bool ok = finalizer.finalizePreparedRecording(text);
            const double finalMs = timer.nsecsElapsed() / 1e6;
            if (!ok)
                throw std::runtime_error(("finalization failed: " + text).toStdString());

            QStringList files;
            qint64 bytes = 0;
            for (const QFileInfo& info : QDir(s.sessionsFolder).entryInfoList(QDir::Files, QDir::Name)) {
                if (!info.fileName().startsWith(QStringLiteral("session-%1.").arg(s.sessionId))
                    && info.fileName() != QString::number(s.sessionId) && info.fileName() != QStringLiteral("cam%1").arg(s.sessionId)
                    && !info.fileName().startsWith(QStringLiteral("audio-%1.").arg(s.sessionId)))
                    continue;
                files << info.absoluteFilePath();
                bytes += info.size();
            }
            QElapsedTimer sumTimer;
            sumTimer.start();
            QProcess p;
            p.start(QStringLiteral("sha256sum"), files);
            p.waitForFinished(-1);
            const double sumMs = sumTimer.nsecsElapsed() / 1e6;
            if (p.exitCode() != 0)
                throw std::runtime_error("sha256sum failed");
            finals.push_back(finalMs);
            sums.push_back(sumMs);
            std::printf("round %d: session %d, %d files, %.1f MiB: finalization %.1f ms, sha256sum %.1f ms\n", round + 1,
                        s.sessionId, int(files.size()), bytes / 1048576.0, finalMs, sumMs);
            std::fflush(stdout);
        }
        std::printf("median of %d rounds (%d s session): finalization at Stop %.1f ms, sha256sum of the same files "
                    "%.1f ms, ratio %.2f\n",
                    rounds, seconds, median(finals), median(sums), median(finals) / median(sums));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    exam.release();
    return status;
}

// The examination window's `openReview` of a one-hour prepared session, same run:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_prepared_review_open [seconds]   (default 3600)
//
// The session is "native-prepared-session-6": 60 chart records a second (216,000 for an hour), each
// with its camera and source-clock row, and a closed mono 48 kHz room-audio WAV of the same length.
// The figure is the whole review as the examiner waits for it (receipt, room audio proved behind
// the busy dialog, save result, journal, markers, recording files hashed, source clock, host replay,
// samples loaded, review mode entered), against `sha256sum` of every file of the session folder.
// Target: at most 2 times. Each figure is the median of three runs after one warm-up of each.

#include "BenchTarget.h"
#include "PreparedHourSession.h"

#include "acquisition/CameraRow.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/JsonDigest.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/finalization/RecordingFinalization.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3600;
    PreparedFixture::TransferredExam exam;
    exam.make(3);
    exam.useFolders();
    int status = 0;
    try {
        const PreparedFixture::Session s = recordHour(exam, seconds);
        ClassicDatabase db(s.classicDatabase);
        WorkflowService service(s.classicDatabase);
        SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
        HrvEngine hrv(nullptr);
        ClassicWindowInputs inputs;
        inputs.saver = &saver;
        inputs.hrvEngine = &hrv;
        inputs.classicDb = &db;
        inputs.workflowService = &service;
        inputs.localPort = 0;
        inputs.sessionsFolder = s.sessionsFolder + QLatin1Char('/');
        std::unique_ptr<QMainWindow> window = createClassicMainWindow(inputs);
        auto *main = qobject_cast<MainWindow *>(window.get());
        window->show();
        app.processEvents();

        bool failed = false;
        QString error;
        const double review = medianOf3([&] {
            if (!main->openReview(s.sessionId, &error))
                failed = true;
        });
        const qint64 loaded = main->liveIntake()->channelData[0].size();
        if (failed || loaded != qint64(seconds) * 60) {
            std::fprintf(stderr, "the review failed: %s\n", qPrintable(error));
            return 1;
        }
        const SessionFolderFiles folder = sessionFolderFiles(s.sessionsFolder);
        const QStringList &files = folder.paths;
        const qint64 bytes = folder.bytes;
        const double sums = sha256sumMedian(files, failed);
        if (failed) {
            std::fprintf(stderr, "sha256sum failed\n");
            return 1;
        }
        // Where the time goes: the room-audio proof and the finalization inspection, each alone.
        const double audio = medianOf3([&] {
            RoomAudioEvidenceLeases leases;
            verifyRoomAudioEvidence(s.sessionsFolder, s.receipt, [] { return false; }, &leases);
        });
        const double inspection = medianOf3([&] { inspectRecordingFinalization(s.sessionsFolder, s.receipt); });
        std::printf("alone: room-audio proof %.1f ms, finalization inspection %.1f ms\n", audio, inspection);
        std::printf("session %d s: %lld chart records loaded, %d files, %.1f MiB\n", seconds,
                    static_cast<long long>(loaded), int(files.size()), bytes / 1048576.0);
        std::printf("openReview %.1f ms\nsha256sum of the folder %.1f ms\nratio %.2f (target <= 2)%s\n", review, sums,
                    review / sums, BenchTarget::missed(review / sums <= 2));
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    exam.release();
    return status;
}

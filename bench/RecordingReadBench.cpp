// The holding read of NativeRecordingReadJob over a one-hour prepared session, same run:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_recording_read [seconds]   (default 3600, at least 6)
//
// The session is "native-prepared-session-6": 60 chart records a second (216,000 for an hour), each
// with its camera and source-clock row, and a closed mono 48 kHz room-audio WAV of the same length
// with its host-clock journal. The figure is the whole holding read as the dialog waits for it
// (background worker, isolated read-only Store, every file held, room audio proved), against
// `sha256sum` of every file of the session folder. Target: at most 3 times. Each figure is the
// median of three runs after one warm-up of each. For orientation it also prints, each alone, the
// room-audio proof and the indexed evidence load the read is made of, and the read without holding.

#include "BenchTarget.h"
#include "PreparedHourSession.h"

#include "acquisition/CameraRow.h"
#include "acquisition/SaverEngine.h"
#include "evidence/JsonDigest.h"
#include "evidence/recordingread/NativeRecordingReadJob.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"
#include "platform/MonotonicClock.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Waits as the busy dialog does, polling more often so that the poll adds nothing measurable.
class TightWait : public NativeAudioFileWork::BusyWait
{
public:
    bool wait(const QString &, const std::function<bool()> &finished, const std::function<void()> &) override
    {
        while (!finished()) {
            QCoreApplication::processEvents();
            QThread::usleep(500);
        }
        return true;
    }
};

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The session's question marks reach 5.5 s into it (record 330): a shorter one cannot hold them.
    const int seconds = argc > 1 ? std::max(6, std::atoi(argv[1])) : 3600;
    PreparedFixture::TransferredExam exam;
    exam.make(3);
    exam.useFolders();
    int status = 0;
    try {
        const PreparedFixture::Session s = recordHour(exam, seconds);
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        const NativeRecordingReadJob::RequestPtr request =
            NativeRecordingReadJob::makeRequest(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));

        std::size_t leases = 0;
        qint64 records = 0;
        bool failed = false;
        const double read = medianOf3([&] {
            TightWait wait;
            NativeRecordingReadJob::EvidencePtr evidence;
            if (!NativeRecordingReadJob::execute(wait, request, evidence, QString(), true)) {
                failed = true;
                return;
            }
            leases = evidence->leaseCount();
            records = evidence->recordCount();
        });
        if (failed || records != qint64(seconds) * 60) {
            std::fprintf(stderr, "the holding read failed\n");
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
        // Where the time goes: the two proofs the read is made of, each alone.
        const QString receiptPath = preparedReceiptPath(s.sessionsFolder, s.sessionId);
        const double audio = medianOf3([&] {
            RoomAudioEvidenceLeases audioLeases;
            verifyRoomAudioEvidence(s.sessionsFolder, s.receipt, [] { return false; }, &audioLeases);
        });
        const double load = medianOf3([&] { NativeRecordingEvidence::load(store, s.examId, receiptPath); });
        const double plain = medianOf3([&] {
            TightWait wait;
            NativeRecordingReadJob::EvidencePtr evidence;
            if (!NativeRecordingReadJob::execute(wait, request, evidence, QString(), false))
                failed = true;
        });
        if (failed) {
            std::fprintf(stderr, "the read without holding failed\n");
            return 1;
        }
        std::printf("session %d s: %lld chart records, %d files, %.1f MiB, %zu files held\n", seconds,
                    static_cast<long long>(records), int(files.size()), bytes / 1048576.0, leases);
        std::printf("holding read %.1f ms (alone: room-audio proof %.1f ms, indexed evidence load %.1f ms; "
                    "read without holding %.1f ms)\nsha256sum of the folder %.1f ms\nratio %.2f (target <= 3)%s\n",
                    read, audio, load, plain, sums, read / sums, BenchTarget::missed(read / sums <= 3));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    exam.release();
    return status;
}

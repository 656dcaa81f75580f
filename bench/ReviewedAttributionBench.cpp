// Reviewed attribution verification of a largest reviewed recording (10,000 selected records,
// all twelve fields, 42 window marks: the most the channel-window bound allows with twelve
// fields), same run:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_reviewed_attribution [questions=42]
//
// verifyNativeReviewedAttribution of the recording object against QJsonDocument::fromJson of its
// compact text. Target: at most 4 times. Each figure is the best of five runs.

#include "BenchTarget.h"
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

double bestOf5(const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int questionCount = argc > 1 ? std::max(1, std::min(42, atoi(argv[1]))) : 42;
    PreparedFixture::TransferredExam exam;
    // Fewer questions make a shorter recording: 10,000 records for 42, never fewer than the 1,000
    // the recording's design fills.
    const int records = std::max(1000, questionCount * 10000 / 42);
    exam.make(questionCount);
    exam.useFolders();
    const PreparedFixture::Session s = DesignedRecording::record(exam, PreparedFixture::sourceClockRequirements(), records,
                                                                 DesignedRecording::plotDesign);
    QJsonObject recording;
    {
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        const auto evidence =
            NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
        recording = ReviewedInputFixture::reviewedInput(evidence, nativeFieldNames(), 0, records - 1);
    }
    const QByteArray compact = QJsonDocument(recording).toJson(QJsonDocument::Compact);
    if (recording.value(QStringLiteral("presentations")).toArray().size() != questionCount) {
        std::fprintf(stderr, "the recording does not carry %d reviewed presentations\n", questionCount);
        return 1;
    }

    QJsonObject attribution;
    const double verify = bestOf5([&] { attribution = verifyNativeReviewedAttribution(recording, s.examId); });
    if (attribution.value(QStringLiteral("presentations")).toArray().size() != questionCount) {
        std::fprintf(stderr, "verification failed\n");
        return 1;
    }
    QJsonDocument parsed;
    const double parse = bestOf5([&] { parsed = QJsonDocument::fromJson(compact); });
    if (parsed.object() != recording) {
        std::fprintf(stderr, "parse differs\n");
        return 1;
    }
    std::printf("compact text %d bytes\nverify %.1f ms\nfromJson %.1f ms\nratio %.2f (target <= 4)%s\n", compact.size(),
                verify, parse, verify / parse, BenchTarget::missed(verify / parse <= 4));
    exam.release();
    return 0;
}

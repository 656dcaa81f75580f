// The checked isolated view of a saved native analysis against the owner's own read of it, same
// run:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_isolated_analysis_view [calls] [questions]
//       (default 10 calls, 42 questions)
//
// The analysis is the largest a native reviewed recording gives: a recorded source draft holds
// at most 10,000 records, so the session records 10,000 rows and the reviewed input takes all of
// them with all twelve fields and 42 presentations. NativeOwnerRead::readIsolatedAnalysisChecked
// (reopening, payload, attribution, frozen snapshot, review summary, examiner guide) against
// NativeOwnerRead::readAnalysis. Prints the best time of each and the ratio, target at most 4, and
// the same for the calling thread's processor time.

#include "BenchTarget.h"
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"

#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The best wall time of the calls, and the best processor time of this thread (less sensitive to
// other work on a shared machine).
double bestOf(int calls, const std::function<void()> &work, double *bestCpu)
{
    double best = 1e300;
    *bestCpu = 1e300;
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer timer;
        const double cpu = threadCpuMs();
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        *bestCpu = std::min(*bestCpu, threadCpuMs() - cpu);
    }
    return best;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int questionCount = argc > 2 ? std::max(1, std::min(42, atoi(argv[2]))) : 42;
    // Fewer questions make a shorter recording: 10,000 records for 42, never fewer than the 1,000
    // the recording's design fills.
    const int records = std::max(1000, questionCount * 10000 / 42);
    PreparedFixture::TransferredExam exam;
    exam.make(questionCount);
    exam.useFolders();
    const PreparedFixture::Session s = DesignedRecording::record(exam, PreparedFixture::sourceClockRequirements(), records,
                                                                 DesignedRecording::plotDesign);
    int status = 0;
    {
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        const auto evidence =
            NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
        const QJsonObject input = ReviewedInputFixture::reviewedInput(evidence, nativeFieldNames(), 0, records - 1);
        const QStringList questions = ReviewedInputFixture::frozenQuestionIds(evidence->evidence());
        const QJsonObject analysis = KestrilonNext::analyzeRecordingV1(input, questions);
        const QString id = store.saveAnalysis(s.examId, analysis);
        std::printf("analysis payload %d bytes of compact JSON, %d presentations\n",
                    int(QJsonDocument(analysis).toJson(QJsonDocument::Compact).size()),
                    int(input.value(QStringLiteral("presentations")).toArray().size()));

        KestrilonNext::NativeOwnerRead::OwnerAnalysisRead owned;
        double readCpu = 0, checkedCpu = 0;
        const double read =
            bestOf(calls, [&] { owned = KestrilonNext::NativeOwnerRead::readAnalysis(store, s.examId, id); }, &readCpu);
        KestrilonNext::IsolatedAnalysisView view;
        const double checked = bestOf(
            calls,
            [&] {
                view = KestrilonNext::NativeOwnerRead::readIsolatedAnalysisChecked(store, s.examId, id,
                                                                                   owned.payloadDigest);
            },
            &checkedCpu);
        if (view.analysis != owned.analysis || view.questionTextById.size() != questionCount || view.examinerGuide.isEmpty()) {
            std::fprintf(stderr, "the checked view differs from the owner's read\n");
            status = 1;
        }
        std::printf("readAnalysis                 %8.2f ms (processor %8.2f ms)\n"
                    "readIsolatedAnalysisChecked  %8.2f ms (processor %8.2f ms)\n"
                    "processor time ratio %.2f\nratio %.2f (target <= 4)%s\n",
                    read, readCpu, checked, checkedCpu, checkedCpu / readCpu, checked / read,
                    BenchTarget::missed(checked / read <= 4));
    }
    exam.release();
    return status;
}

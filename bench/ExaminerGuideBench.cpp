// The examiner guide of a completed exam against the two reads it cannot avoid: the exam's
// workflow state and its review summary for the same selected analysis, in the same run.
//
//   build/bench/bench_examiner_guide [questions] [calls]     (defaults 200 and 10)
//
// The exam has the given number of questions, reviewed, prepared, frozen and rehearsed to the
// end, and one saved analysis of a 5 Hz recording with one presentation per question on 8
// channels, accepted by a reviewer and selected. Its guide runs every rule down to the last
// (review the development report). Prints the mean time of each side and the ratio
// guide / (workflow state + summary), target at most 1.5.

#include "BenchTarget.h"
#include "tests/next/RecordingTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/review/store/ExaminerGuideProjection.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using KestrilonNext::Store;

// Prepares a completed exam with one reviewed analysis, then compares building its guide with
// making the two underlying reads separately. The question ids collected during setup tie the
// parts together: the recording is generated for them and the analysis is run against them. The
// resulting analysis id then goes to the review, the fixture check and both timed sides. Nothing
// is written once timing starts, so both loops see the same stored state.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int questions = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const int calls = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;
    // Catches unparsable arguments as well, since toInt() returns 0 for them.
    if (questions < 1 || calls < 1) {
        std::fprintf(stderr, "usage: bench_examiner_guide [questions>0] [calls>0]\n");
        return 2;
    }
    // Lives outside the try block, so the store inside is destroyed first, on an error as well,
    // and the folder is removed afterwards.
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    // Covers the fixture and the timed loops alike: a KestrilonNext::Error from either prints its
    // message and ends the run with 1 instead of a ratio.
    try {
        Store store;
        store.open(folder.filePath(QStringLiteral("bench.ksnext")), false);
        const QString actor = QStringLiteral("Examiner A");
        const QString caseId = store.createCase(QJsonObject{{"title", "Warehouse shortfall"}});
        const QString personId = store.createPerson(QJsonObject{{"name", "Dana Levi"}, {"language", "en"}});
        store.addSource(caseId, QJsonObject{{"reference", "Report 17"}, {"verification", "unverified"}});
        store.linkParticipant(caseId, personId);
        const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", "Bench exam"}});
        QStringList ids;
        for (int i = 0; i < questions; ++i) {
            const QString id = store.addManualQuestion(
                examId, QJsonObject{{"text", QStringLiteral("Did you take van %1?").arg(i + 1)}, {"type", "relevant"},
                                    {"basis", "Report 17, approved template 4"}});
            store.reviewQuestion(id, QStringLiteral("wording"), QStringLiteral("confirmed"), actor,
                                 QStringLiteral("Neutral"));
            store.reviewQuestion(id, QStringLiteral("comprehension"), QStringLiteral("confirmed"), actor,
                                 QStringLiteral("Restated"));
            // Kept in creation order, because the recording and its analysis are both given this
            // list later.
            ids << id;
        }
        // Every preparation step is confirmed before the freeze on the next line, while the exam
        // is still being set up.
        for (const QString &step : KestrilonNext::preparationStepCodes())
            store.confirmPreparationStep(examId, step, actor, true);
        store.freezeExam(examId, actor);
        // Queries the database on each call instead of keeping a number. It is used before the
        // rehearsal and again after the marks, so the completion passes the revision as it stands
        // then.
        const auto revision = [&] {
            return store.queryRow(QStringLiteral("SELECT revision FROM exams WHERE id=?"), {examId}).value(0).toLongLong();
        };
        store.transitionExam(examId, QStringLiteral("rehearsal"), revision());
        // Asks the store for the next question and marker until all events are complete. Each pass
        // must record a mark that advances the state, as nothing else ends the loop.
        for (;;) {
            const QJsonObject state = store.guidedRehearsalState(examId);
            if (state.value(QStringLiteral("all_events_complete")).toBool())
                break;
            const qlonglong count = state.value(QStringLiteral("event_count")).toInt();
            // Marks lie 1000 apart, starting at 1000 for count 0, so their times strictly
            // increase; with 5 events stored the next one is at 6000.
            store.recordGuidedMark(
                examId, state.value(QStringLiteral("current_question")).toObject().value(QStringLiteral("id")).toString(),
                state.value(QStringLiteral("next_marker")).toString(), 1000 * (count + 1), count);
        }
        store.completeGuidedRehearsal(examId, revision());

        const QString recordingPath = folder.filePath(QStringLiteral("recording.json"));
        // The recording has 8 channels at 5 Hz and as many presentations as questions, so its size
        // grows with the first argument. It goes through a file because the analysis below takes a
        // path.
        if (!RecordingTest::writeJson(recordingPath, RecordingTest::regularRecording(ids, 8, 5, questions),
                                      QJsonDocument::Compact)) {
            std::fprintf(stderr, "cannot write the recording\n");
            return 1;
        }
        // The file is analysed once and the result stored, so neither timed loop includes this
        // analysis run.
        const QString analysisId = store.saveAnalysis(examId, KestrilonNext::analyzeRecordingFile(recordingPath, ids));
        // Accepts the saved analysis before the guide is built, so that the check below can find
        // the guide at its last rule.
        store.reviewAnalysis(analysisId, QStringLiteral("accept_description"), QStringLiteral("Read every window"),
                             actor);

        // A guide that stopped at an earlier rule would do less work and make the ratio look
        // better than it is. The action code proves that the last rule was reached; otherwise the
        // code found is printed and the run fails.
        const QJsonObject check = KestrilonNext::buildExaminerGuideProjection(store, examId, analysisId);
        if (check.value(QStringLiteral("action_code")).toString() != QLatin1String("review_development_report")) {
            std::fprintf(stderr, "fixture does not reach the last rule: %s\n",
                         qPrintable(check.value(QStringLiteral("action_code")).toString()));
            return 1;
        }

        QElapsedTimer timer;
        qint64 baselineKeys = 0;
        timer.start();
        for (int c = 0; c < calls; ++c) {
            // Both reads belong to one round, so the baseline is their sum. The number of
            // top-level keys is added up just to use each result.
            baselineKeys += store.examWorkflowState(examId).size();
            baselineKeys += store.examReviewSummary(examId, analysisId).size();
        }
        // Total nanoseconds to milliseconds, then divided by the rounds: 400,000,000 ns over 10
        // calls is 40 ms for the pair of reads.
        const double baselineMs = timer.nsecsElapsed() / 1e6 / calls;
        // Starts again from zero, so the guide's time does not include the baseline loop.
        timer.restart();
        qint64 guideKeys = 0;
        for (int c = 0; c < calls; ++c)
            guideKeys += KestrilonNext::buildExaminerGuideProjection(store, examId, analysisId).size();
        const double guideMs = timer.nsecsElapsed() / 1e6 / calls;

        // The key totals are divided by the calls to show the size of one result on each side.
        std::printf("questions %d, calls %d, baseline keys %lld, guide keys %lld\n", questions, calls,
                    baselineKeys / calls, guideKeys / calls);
        std::printf("examWorkflowState + examReviewSummary %.2f ms\n", baselineMs);
        std::printf("buildExaminerGuideProjection          %.2f ms\n", guideMs);
        // With a baseline of 40 ms, a guide of 50 ms gives 1.25 and meets the target, while 70 ms
        // gives 1.75 and misses it.
        std::printf("ratio %.2f (target <= 1.5)%s\n", guideMs / baselineMs, BenchTarget::missed(guideMs / baselineMs <= 1.5));
    } catch (const KestrilonNext::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

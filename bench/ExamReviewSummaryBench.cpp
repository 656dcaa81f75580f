// The exam review summary of a frozen exam against the reads it cannot avoid, and its HTML page
// against an indented JSON serialisation of the same object.
//
//   build/bench/bench_exam_review_summary [questions] [calls]     (defaults 200 and 10)
//
// The exam has the given number of questions with four reviews each, frozen, and one saved
// analysis of a 5 Hz recording with one presentation per question on 8 channels (8 x 5 measure rows
// per presentation). Prints the mean time of each side and the two ratios: summary / baseline
// (listing the questions and their reviews, loading the analysis; target at most 3) and HTML /
// indented JSON (target at most 2).

#include "BenchTarget.h"
#include "tests/next/RecordingTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/intake/ExamSummaryHtml.h"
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

// Builds one frozen exam with reviewed questions and a saved analysis, then checks that the
// analysis covers all the questions. Four timed loops follow, each repeated the same number of
// times: the plain store reads, the summary, the JSON text and the HTML page. The first two read
// the store, while the last two render one summary object taken beforehand. Everything depends on
// the order of setup, as each step uses ids returned by earlier ones.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int questions = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const int calls = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;
    // Text that is no number converts to 0 and is refused here too, so the later divisions by
    // calls are defined.
    if (questions < 1 || calls < 1) {
        std::fprintf(stderr, "usage: bench_exam_review_summary [questions>0] [calls>0]\n");
        return 2;
    }
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    // The data and key folders are pointed into the temporary folder before the store is opened.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    try {
        // Declared inside the try block, so the store is destroyed before the temporary folder
        // that holds its file.
        Store store;
        store.open(folder.filePath(QStringLiteral("bench.ksnext")), false);
        const QString actor = QStringLiteral("Examiner A");
        const QString caseId = store.createCase(QJsonObject{{"title", "Warehouse shortfall"}});
        const QString personId = store.createPerson(QJsonObject{{"name", "Dana Levi"}, {"language", "en"}});
        store.addSource(caseId, QJsonObject{{"reference", "Report 17"}, {"verification", "unverified"}});
        store.linkParticipant(caseId, personId);
        const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", "Bench exam"}});
        // Keeps the question ids in the order of creation; the recording and its analysis are both
        // made from this list.
        QStringList ids;
        for (int i = 0; i < questions; ++i) {
            const QString id = store.addManualQuestion(
                examId, QJsonObject{{"text", QStringLiteral("Did you take van %1?").arg(i + 1)}, {"type", "relevant"},
                                    {"basis", "Report 17, approved template 4"}});
            // An earlier pair of decisions, then the current one: four reviews.
            for (const char *decision : {"deferred", "confirmed"}) {
                // Two decisions for each of two review kinds make four reviews per question, 800
                // for 200 questions. The confirmed pass runs last, so it is the latest decision
                // for both kinds.
                store.reviewQuestion(id, QStringLiteral("wording"), QString::fromLatin1(decision), actor,
                                     QStringLiteral("Neutral"));
                store.reviewQuestion(id, QStringLiteral("comprehension"), QString::fromLatin1(decision), actor,
                                     QStringLiteral("Restated"));
            }
            ids << id;
        }
        // Each step code is confirmed before the freeze, and the questions and reviews are
        // complete by then as well.
        for (const QString &step : KestrilonNext::preparationStepCodes())
            store.confirmPreparationStep(examId, step, actor, true);
        store.freezeExam(examId, actor);

        const QString recordingPath = folder.filePath(QStringLiteral("recording.json"));
        // Eight channels at 5 Hz, with as many presentations as there are questions.
        if (!RecordingTest::writeJson(recordingPath, RecordingTest::regularRecording(ids, 8, 5, questions),
                                      QJsonDocument::Compact)) {
            std::fprintf(stderr, "cannot write the recording\n");
            return 1;
        }
        // The id is kept so that the baseline can load this same analysis.
        const QString analysisId = store.saveAnalysis(examId, KestrilonNext::analyzeRecordingFile(recordingPath, ids));

        // This untimed summary serves twice: it proves the fixture complete and is the object that
        // both renderings turn into text.
        const QJsonObject check = store.examReviewSummary(examId, QString());
        // Counts five rows for each measure of each presentation. With eight measures per
        // presentation that is 40 rows, or 8000 for 200 questions.
        const int rows = [&] {
            int n = 0;
            for (const QJsonValue &p : check.value(QStringLiteral("selected_analysis")).toObject()
                                           .value(QStringLiteral("presentations")).toArray())
                n += 5 * p.toObject().value(QStringLiteral("measures")).toArray().size();
            return n;
        }();
        // A summary with questions missing from the analysis would do less work and make the ratio
        // look better than it is, so the run stops instead.
        if (check.value(QStringLiteral("questions")).toArray().size() != questions
            || check.value(QStringLiteral("questions_missing_from_selected_analysis")).toInt() != 0) {
            std::fprintf(stderr, "fixture does not cover every frozen question\n");
            return 1;
        }

        QElapsedTimer timer;
        // The sizes are summed and printed, so the result of every timed call is used.
        qint64 baselineItems = 0;
        timer.start();
        for (int c = 0; c < calls; ++c) {
            // One call lists the questions, one per question lists its reviews and one loads the
            // analysis: 202 store calls for 200 questions. The reviews add 800 to the item count,
            // and the analysis adds its number of top-level keys.
            const QJsonArray listed = store.listRecords(QStringLiteral("questions"), examId);
            for (const QJsonValue &question : listed)
                baselineItems += store.listRecords(QStringLiteral("question_reviews"),
                                                   question.toObject().value(QStringLiteral("id")).toString())
                                     .size();
            baselineItems += store.loadRecord(QStringLiteral("analyses"), analysisId).size();
        }
        // Nanoseconds to milliseconds, then the mean per call.
        const double baselineMs = timer.nsecsElapsed() / 1e6 / calls;
        // Restarting sets the timer back to zero, so the baseline's time does not run into the
        // summary's.
        timer.restart();
        qint64 summaryItems = 0;
        for (int c = 0; c < calls; ++c)
            summaryItems += store.examReviewSummary(examId, QString()).size();
        const double summaryMs = timer.nsecsElapsed() / 1e6 / calls;

        // From here on the store is not read; both loops work on the object in memory.
        timer.restart();
        qint64 jsonBytes = 0;
        for (int c = 0; c < calls; ++c)
            jsonBytes += QJsonDocument(check).toJson(QJsonDocument::Indented).size();
        const double jsonMs = timer.nsecsElapsed() / 1e6 / calls;
        timer.restart();
        // Counts characters, whereas the JSON total counts bytes, so the two printed sizes are not
        // in the same unit.
        qint64 htmlChars = 0;
        for (int c = 0; c < calls; ++c)
            htmlChars += KestrilonNext::renderExamSummaryHtml(check).size();
        const double htmlMs = timer.nsecsElapsed() / 1e6 / calls;

        // Each call adds the same amount to its total, so dividing by calls gives the figure for
        // one call.
        std::printf("questions %d, measure rows %d, baseline items %lld, summary keys %lld\n", questions, rows,
                    baselineItems / calls, summaryItems / calls);
        std::printf("baseline (list questions + reviews, load analysis) %.2f ms\n", baselineMs);
        std::printf("examReviewSummary                                  %.2f ms\n", summaryMs);
        // Both means come from the same number of calls, so their quotient is the cost of one
        // summary in units of the plain reads.
        std::printf("ratio %.2f (target <= 3)%s\n", summaryMs / baselineMs, BenchTarget::missed(summaryMs / baselineMs <= 3));
        std::printf("indented JSON %.2f ms (%lld bytes)\n", jsonMs, jsonBytes / calls);
        std::printf("renderExamSummaryHtml %.2f ms (%lld characters)\n", htmlMs, htmlChars / calls);
        std::printf("ratio %.2f (target <= 2)%s\n", htmlMs / jsonMs, BenchTarget::missed(htmlMs / jsonMs <= 2));
    } catch (const KestrilonNext::Error &error) {
        // An error thrown by the setup or by a timed call ends up here, so no ratio is printed
        // from a run that broke off before it.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

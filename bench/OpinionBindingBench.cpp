// A bound opinion save against what it cannot avoid: reproducing the bound analysis from its
// preserved recording twice (once before and once inside the write transaction).
//
//   build/bench/bench_opinion_binding [presentations] [saves]     (defaults 60 and 5)
//
// The exam has 6 frozen questions; its saved analysis comes from a 4-channel, 50 Hz recording
// with the given number of presentations. Prints the mean time of each side and the ratio
// save / two analyses (target at most 2.5).

#include "BenchTarget.h"
#include "next/store/OfficeRecords.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"
#include "tests/next/RecordingTestSupport.h"

#include "evidence/JsonDigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using KestrilonNext::Store;

// Prepares one frozen exam with a saved analysis in a temporary store, then compares two timed
// loops: analysing the preserved recording twice per round, and appending an opinion bound to that
// analysis. Both loops depend on the analysis record read back after saving, which supplies the
// recording for the first and the digest for the second. Each append is given the id returned by
// the one before, so the saves form a chain. The last draft's binding is checked before any figure
// is printed, and a missed target leaves the exit code at 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 here and is turned away by the check below, together
    // with zero and negative counts.
    const int presentations = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    const int saves = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    if (presentations < 1 || saves < 1) {
        std::fprintf(stderr, "usage: bench_opinion_binding [presentations>0] [saves>0]\n");
        return 2;
    }
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    // Set before the store is constructed, so that code reading these variables from then on finds
    // the temporary folder.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    Store store;
    store.open(folder.filePath(QStringLiteral("bench.ksnext")), false);
    const QString actor = QStringLiteral("Examiner A");
    const QString caseId = store.createCase(QJsonObject{{"title", "Warehouse shortfall"}});
    const QString personId = store.createPerson(QJsonObject{{"name", "Dana Levi"}, {"language", "en"}});
    store.linkParticipant(caseId, personId);
    const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", "Bench exam"}});
    const QString examiner = store.loadRecord(QStringLiteral("office_examiners"),
                                              store.saveOfficeExaminerProfile(QJsonObject{{"name", "Avi Cohen"}, {"staff_reference", "ST-A"}, {"active", true}},
                                                                              actor, QString()))
                                 .value(QStringLiteral("examiner_id")).toString();
    const QString assignment = store.assignOfficeExaminer(examId, examiner, QStringLiteral("Rota"), actor, QString());
    QStringList questionIds;
    for (int i = 0; i < 6; ++i) {
        const QString id = store.addManualQuestion(
            examId, QJsonObject{{"text", QStringLiteral("Did you take van %1?").arg(i + 1)}, {"type", "relevant"},
                                {"basis", "Report 17, approved template 4"}});
        // Both reviews of a question and the preparation steps below are confirmed before
        // freezeExam is called.
        store.reviewQuestion(id, QStringLiteral("wording"), QStringLiteral("confirmed"), actor, QStringLiteral("Neutral"));
        store.reviewQuestion(id, QStringLiteral("comprehension"), QStringLiteral("confirmed"), actor, QStringLiteral("Restated"));
        questionIds << id;
    }
    // Walks the program's own list of step codes, so a step added to that list is confirmed here
    // without a change to the bench.
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store.confirmPreparationStep(examId, step, actor, true);
    store.freezeExam(examId, actor);
    const QJsonObject recording = RecordingTest::regularRecording(questionIds, 4, 50, presentations);
    const QString analysisId = store.saveAnalysis(examId, KestrilonNext::analyzeRecordingV1(recording, questionIds));
    // Loaded back because the digest further down is taken over the record as stored, not over the
    // analysis object passed to saveAnalysis.
    const QJsonObject stored = store.loadRecord(QStringLiteral("analyses"), analysisId);
    // The baseline analyses the recording kept inside the saved record, the same input that a
    // bound save has to reproduce the analysis from.
    const QJsonObject preserved = stored.value(QStringLiteral("source_recording")).toObject();

    QElapsedTimer timer;
    int covered = 0;
    timer.start();
    for (int s = 0; s < saves; ++s) {
        // The inner loop makes one round cost two analyses, while the mean below divides by saves
        // alone. With 5 saves, 10 analyses taking 1000 ms give 200 ms per pair, which is directly
        // comparable with one save.
        for (int twice = 0; twice < 2; ++twice)
            covered += KestrilonNext::analyzeRecordingV1(preserved, questionIds).value(QStringLiteral("presentations")).toArray().size();
    }
    const double analysesMs = timer.nsecsElapsed() / 1e6 / saves;

    // Computed before the timer restarts, so this digest is not part of the save time. One value
    // serves all the saves because they name the same stored analysis.
    const QString digest = jsonDigest(stored);
    // Empty for the first save, which has no earlier draft; afterwards it holds the latest draft's
    // id, and the last one is looked up in the check below.
    QString previous;
    timer.restart();
    for (int s = 0; s < saves; ++s) {
        previous = store.appendOfficeOpinion(examId, assignment,
                                             QJsonObject{{"summary", "No significant findings"}, {"basis", "Charts"},
                                                         {"limitations", "Development only"}, {"author_examiner_id", examiner},
                                                         {"author_confirmed", true}, {"analysis_id", analysisId},
                                                         {"expected_analysis_digest", digest},
                                                         {"analysis_binding_confirmed", true}},
                                             actor, previous);
    }
    const double saveMs = timer.nsecsElapsed() / 1e6 / saves;
    // A zero total means the baseline analyses found no presentations, so their time would be no
    // fair measure. The second half confirms that the last draft really carries the binding, since
    // an unbound save would not be the work being compared.
    if (covered == 0 || store.loadRecord(QStringLiteral("office_opinions"), previous).value(QStringLiteral("analysis_binding"))
                            .toObject().value(QStringLiteral("analysis_id")).toString() != analysisId) {
        std::fprintf(stderr, "fixture is not a bound draft\n");
        return 1;
    }
    std::printf("presentations %d, recording samples %d per channel\n", presentations,
                preserved.value(QStringLiteral("channels")).toArray().first().toObject().value(QStringLiteral("samples")).toArray().size());
    std::printf("two analyzeRecordingV1 runs: %.1f ms\n", analysesMs);
    // A save of 240 ms against 100 ms for the pair of analyses gives 2.40 and meets the target;
    // exactly 2.5 still does.
    std::printf("bound appendOfficeOpinion: %.1f ms; ratio %.2f (target <= 2.5)%s\n", saveMs, saveMs / analysesMs,
                BenchTarget::missed(saveMs / analysesMs <= 2.5));
    return 0;
}

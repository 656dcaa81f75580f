// The workflow projection of one frozen, fully rehearsed exam against the reads it cannot
// avoid: listing the exam's questions and the approval state of each.
//
//   build/bench/bench_exam_workflow_state [questions] [calls]     (defaults 200 and 20)
//
// The exam has the given number of reviewed questions (four rehearsal events each), six guided
// preparation reviews, 50 dossier entries, an intake and 20 analyses. Prints the mean time of
// each side and the ratio projection / baseline (target at most 4).

#include "BenchTarget.h"
#include "next/intake/ExamineeIntake.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using KestrilonNext::Store;

// Builds one exam in a temporary database, drives it through to a completed rehearsal and then
// times two ways of reading it. The setup order matters: questions are added and reviewed,
// preparation decisions saved, and the exam frozen before it enters rehearsal and receives its
// marks. The analyses go in last, and a check of the projected state guards the timing. Both timed
// loops read the same unchanged store through the same exam id, so their means can be divided by
// each other.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int questions = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const int calls = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20;
    // toInt() yields 0 for text that is not a number, so a mistyped argument ends here too, along
    // with zero and negative values.
    if (questions < 1 || calls < 1) {
        std::fprintf(stderr, "usage: bench_exam_workflow_state [questions>0] [calls>0]\n");
        return 2;
    }
    // Declared before the store, so it is destroyed after it: the database is closed before the
    // directory and its contents are removed.
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    // Both variables are set before the Store exists, so anything that reads them from here on
    // gets paths inside the temporary folder.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    Store store;
    store.open(folder.filePath(QStringLiteral("bench.ksnext")), false);
    const QString actor = QStringLiteral("Examiner A");
    const QString caseId = store.createCase(QJsonObject{{"title", "Warehouse shortfall"}});
    const QString personId = store.createPerson(QJsonObject{{"name", "Dana Levi"}, {"language", "en"}});
    const QString sourceId = store.addSource(caseId, QJsonObject{{"reference", "Report 17"}, {"verification", "unverified"}});
    store.linkParticipant(caseId, personId);
    const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", "Bench exam"}});

    for (int i = 0; i < 50; ++i) {
        // The minute is padded to two digits, so i = 7 gives 21:07 and i = 49 gives 21:49, and no
        // two entries share a text.
        store.saveCaseDossierEntry(caseId,
                                   QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "event"},
                                               {"status", "reported"}, {"scope", "case_shared"},
                                               {"source_id", sourceId},
                                               {"text", QStringLiteral("Van seen at 21:%1 by neighbour").arg(i, 2, 10, QLatin1Char('0'))},
                                               {"time_precision", "approximate"}, {"event_time", "early May"},
                                               {"related_ids", QJsonArray()}, {"use_confirmed", true}},
                                   actor);
    }
    store.saveExamineeIntake(caseId, personId,
                             QJsonObject{{"contract", "examinee-intake-1"}, {"reference", "Interview 3"},
                                         {"revision_reason", ""}, {"fields", KestrilonNext::defaultIntakeFields()},
                                         {"use_confirmed", true}},
                             actor, QString());
    for (int i = 0; i < questions; ++i) {
        const QString id = store.addManualQuestion(
            examId, QJsonObject{{"text", QStringLiteral("Did you take van %1?").arg(i + 1)}, {"type", "relevant"},
                                {"basis", "Report 17, approved template 4"}});
        store.reviewQuestion(id, QStringLiteral("wording"), QStringLiteral("confirmed"), actor, QStringLiteral("Neutral"));
        store.reviewQuestion(id, QStringLiteral("comprehension"), QStringLiteral("confirmed"), actor,
                             QStringLiteral("Restated"));
    }
    // The dependencies are read again for each step, so every decision is saved with those that
    // hold after the previous decisions were stored.
    for (const QString &step : KestrilonNext::preparationStepCodes())
        store.savePreparationDecision(examId, step, QStringLiteral("confirmed"), actor, QStringLiteral("Procedure 12"),
                                      QStringLiteral("Performed"), store.preparationDependencies(examId));
    store.freezeExam(examId, actor);
    // The revision is read back from the stored exam after the freeze instead of being counted
    // here. The completion below does the same once the marks are in.
    store.transitionExam(examId, QStringLiteral("rehearsal"),
                         store.loadRecord(QStringLiteral("exams"), examId).value(QStringLiteral("revision")).toInt());
    // The store decides which question and marker come next, and the loop only replays its answer
    // until it reports completion. There is no other exit, so every recorded mark has to move the
    // state forward. At four events a question, the default 200 questions take 800 rounds.
    for (;;) {
        const QJsonObject state = store.guidedRehearsalState(examId);
        if (state.value(QStringLiteral("all_events_complete")).toBool())
            break;
        const qlonglong count = state.value(QStringLiteral("event_count")).toInt();
        // The time grows with the number of events already stored: the first mark has count 0 and
        // time 1000, the fourth has count 3 and time 4000. The count comes from the same state as
        // the question and marker, so the three belong together.
        store.recordGuidedMark(examId, state.value(QStringLiteral("current_question")).toObject().value(QStringLiteral("id")).toString(),
                               state.value(QStringLiteral("next_marker")).toString(), 1000 * (count + 1), count);
    }
    store.completeGuidedRehearsal(examId,
                                  store.loadRecord(QStringLiteral("exams"), examId).value(QStringLiteral("revision")).toInt());
    {
        // One transaction covers all 20 inserts, and the block ends it before the checks and timed
        // reads begin. The column names and the values after them pair up by position.
        KestrilonNext::StoreTransaction transaction(store);
        for (int i = 0; i < 20; ++i)
            store.insertRecord(QStringLiteral("analyses"), QJsonObject{{"source_recording", QJsonObject()}},
                               {QStringLiteral("exam_id"), QStringLiteral("source_digest"), QStringLiteral("created_at")},
                               {examId, QString(64, 'a'), QStringLiteral("2026-12-14T00:00:00Z")});
        transaction.commit();
    }

    // Timing an exam that stopped short of completion would measure a different projection, so the
    // run fails here. This call also runs the projection once outside the timed loops.
    const QJsonObject check = store.examWorkflowState(examId);
    if (check.value(QStringLiteral("status")).toString() != QLatin1String("projected")
        || check.value(QStringLiteral("state")).toString() != QLatin1String("completed")) {
        std::fprintf(stderr, "fixture is not a verified completed exam\n");
        return 1;
    }
    // Counts the whole table without an exam filter; the database holds just this one exam.
    const qlonglong events = store.queryRow(QStringLiteral("SELECT COUNT(*) FROM events")).value(0).toLongLong();

    QElapsedTimer timer;
    int approved = 0;
    timer.start();
    for (int c = 0; c < calls; ++c) {
        // Each round makes one list read and one approval read per question, 201 store calls with
        // 200 questions. The listing is repeated in every round, so its cost is part of the mean.
        for (const QJsonValue &question : store.listRecords(QStringLiteral("questions"), examId)) {
            if (store.questionApprovalState(question.toObject().value(QStringLiteral("id")).toString())
                    .value(QStringLiteral("approved")).toBool())
                ++approved;
        }
    }
    // Nanoseconds become milliseconds and then a mean per call: 2,000,000,000 ns over 20 calls is
    // 2000 ms in total, or 100 ms each.
    const double baselineMs = timer.nsecsElapsed() / 1e6 / calls;
    timer.restart();
    int steps = 0;
    // Adding up the step counts uses each result, and the sum gives the per-call figure printed
    // below.
    for (int c = 0; c < calls; ++c)
        steps += store.examWorkflowState(examId).value(QStringLiteral("steps")).toArray().size();
    const double projectionMs = timer.nsecsElapsed() / 1e6 / calls;

    // Both totals cover all calls, so they are divided back: 4000 approvals over 20 calls print as
    // 200.
    std::printf("questions %d, events %lld, approved per call %d, steps per call %d\n", questions, events,
                approved / calls, steps / calls);
    std::printf("baseline (list + approval states) %.2f ms\n", baselineMs);
    std::printf("examWorkflowState                 %.2f ms\n", projectionMs);
    // missed() receives the condition that is true when the target is met, and the text it returns
    // ends the line.
    std::printf("ratio %.2f (target <= 4)%s\n", projectionMs / baselineMs, BenchTarget::missed(projectionMs / baselineMs <= 4));
    return 0;
}

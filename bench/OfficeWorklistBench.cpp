// The Office worklist over many exams against the reads it cannot avoid: listing every record of
// the tables it walks (exams, assignments, opinion drafts, peer reviews, snapshots).
//
//   build/bench/bench_office_worklist [exams] [calls]     (defaults 2000 and 3)
//
// Each exam has one assignment, one opinion draft, one declared peer review and one snapshot.
// Prints the mean time of each side, the ratio worklist / baseline (target at most 8) and the
// share of the exam workflow projection inside the worklist.

#include "BenchTarget.h"
#include "next/store/OfficeRecords.h"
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

// Fills a temporary store with one case, one person, two examiners and the requested number of
// exams, then times three loops over it: listing the tables, calling officeWorklist and calling
// examWorkflowState. The loops share one store and one timer that is restarted between them, so
// the fixture has to be finished before the first loop starts. The worklist's row count and a work
// state are checked before any figure is printed. The exit code is 2 for bad arguments, 1 for a
// wrong fixture and 0 otherwise, even when the target is missed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt gives 0 for text that is not a number, so an argument such as abc ends in the usage
    // message just like 0 or a negative count.
    const int exams = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int calls = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;
    if (exams < 1 || calls < 1) {
        std::fprintf(stderr, "usage: bench_office_worklist [exams>0] [calls>0]\n");
        return 2;
    }
    // Declared before the store and so destroyed after it: the store is gone by the time the
    // folder is removed.
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    Store store;
    store.open(folder.filePath(QStringLiteral("bench.ksnext")), false);
    // Only the fixture is written without syncing; the measured calls read.
    store.execute(QStringLiteral("PRAGMA synchronous=OFF"));
    const QString caseId = store.createCase(QJsonObject{{"title", "Warehouse shortfall"}});
    const QString personId = store.createPerson(QJsonObject{{"name", "Dana Levi"}, {"language", "en"}});
    store.linkParticipant(caseId, personId);
    // The save returns the id of the profile record; the examiner_id that the assignment and the
    // opinion take is a separate field, read back from that record.
    const QString author = store.loadRecord(QStringLiteral("office_examiners"),
                                            store.saveOfficeExaminerProfile(QJsonObject{{"name", "Avi Cohen"}, {"staff_reference", "ST-A"}, {"active", true}},
                                                                            QStringLiteral("Clerk"), QString()))
                               .value(QStringLiteral("examiner_id")).toString();
    const QString reviewer = store.loadRecord(QStringLiteral("office_examiners"),
                                              store.saveOfficeExaminerProfile(QJsonObject{{"name", "Bella Roth"}, {"staff_reference", "ST-B"}, {"active", true}},
                                                                              QStringLiteral("Clerk"), QString()))
                                 .value(QStringLiteral("examiner_id")).toString();
    for (int i = 0; i < exams; ++i) {
        const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", QStringLiteral("Exam %1").arg(i)}});
        const QString assignment = store.assignOfficeExaminer(examId, author, QStringLiteral("Rota"), QStringLiteral("Clerk"), QString());
        {
            // The inner braces end this transaction object before the opinion is appended.
            KestrilonNext::StoreTransaction transaction(store);
            store.insertRecord(QStringLiteral("snapshots"), QJsonObject{{"questions", QJsonArray()}},
                               {QStringLiteral("exam_id"), QStringLiteral("digest"), QStringLiteral("created_at")},
                               {examId, QString(64, 'a'), QStringLiteral("2026-12-14T00:00:00Z")});
            transaction.commit();
        }
        store.appendOfficeOpinion(examId, assignment,
                                  QJsonObject{{"summary", "No significant findings"}, {"basis", "Charts"},
                                              {"limitations", "Development only"}, {"author_examiner_id", author},
                                              {"author_confirmed", true}},
                                  QStringLiteral("Examiner E"), QString());
        // Read once the snapshot and the opinion are stored, so the dependencies_digest handed to
        // the review belongs to the exam as it then stands.
        const QJsonObject status = store.peerReviewStatus(examId);
        store.appendPeerReview(examId, reviewer, QStringLiteral("reviewed_no_changes"), QStringLiteral("Checked"),
                               QStringLiteral("Reviewer R"), true, status.value(QStringLiteral("dependencies_digest")).toString(),
                               QString());
    }
    store.execute(QStringLiteral("PRAGMA synchronous=EXTRA"));

    QElapsedTimer timer;
    qint64 listed = 0;
    timer.start();
    for (int c = 0; c < calls; ++c) {
        for (const char *kind : {"exams", "office_assignments", "office_opinions", "office_peer_reviews", "snapshots"})
            listed += store.listRecords(QString::fromLatin1(kind)).size();
    }
    // Nanoseconds to milliseconds, then the mean per call: 600,000,000 ns over 3 calls is 600 ms
    // in total and 200 ms each.
    const double baselineMs = timer.nsecsElapsed() / 1e6 / calls;

    timer.restart();
    qint64 rows = 0;
    QString lastState;
    for (int c = 0; c < calls; ++c) {
        // first() needs a non-empty array, so this relies on the worklist giving a row whenever
        // there is at least one exam.
        const QJsonArray list = store.officeWorklist();
        rows += list.size();
        lastState = list.first().toObject().value(QStringLiteral("work_state")).toString();
    }
    const double worklistMs = timer.nsecsElapsed() / 1e6 / calls;

    // Listed before the timer restarts, so that fetching the exam ids does not count as workflow
    // time.
    const QJsonArray examRecords = store.listRecords(QStringLiteral("exams"));
    timer.restart();
    for (int c = 0; c < calls; ++c) {
        for (const QJsonValue &exam : examRecords)
            store.examWorkflowState(exam.toObject().value(QStringLiteral("id")).toString());
    }
    const double workflowMs = timer.nsecsElapsed() / 1e6 / calls;

    // With 2000 exams and 3 calls the worklist must have returned 6000 rows in total. The cast
    // makes the product 64-bit, so large arguments do not overflow int. The state comes from the
    // first row of the last call only.
    if (rows != qint64(exams) * calls || lastState != QLatin1String("reviewed_no_changes")) {
        std::fprintf(stderr, "fixture is not as built (%lld rows, state %s)\n", rows, qPrintable(lastState));
        return 1;
    }
    std::printf("exams %d, records listed per call %lld\n", exams, listed / calls);
    std::printf("baseline listRecords of the five tables: %.1f ms\n", baselineMs);
    std::printf("officeWorklist: %.1f ms; ratio %.2f (target <= 8)%s\n", worklistMs, worklistMs / baselineMs,
                BenchTarget::missed(worklistMs / baselineMs <= 8));
    // The share is an estimate, because the states are timed in a loop of their own and not inside
    // officeWorklist: 150 ms against a worklist of 300 ms prints as 50%.
    std::printf("examWorkflowState of every exam alone: %.1f ms (%.0f%% of the worklist)\n", workflowMs,
                100.0 * workflowMs / worklistMs);
    return 0;
}

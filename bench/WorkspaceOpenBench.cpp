// The workspace window's opening and its switch of the current examination, against the
// Store reads they cannot avoid.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_workspace_open [runs] [cases] [--load N]
//       (default 5 runs, 1,000 cases)
//
// The opening and its baseline run in turn, round by round, so that a change of the machine's
// load falls on both alike; --load N runs them beside N busy processes (see BusyLoad.h).
//
// Opening: 1,000 cases and 1,000 examinees, the first case with 50 exams of 20 questions (one exam
// for every 20 cases asked for, at least one); from
// the constructor until the first exam is current on every page, against Store::open plus
// Store::listRecords of "persons" and "cases" (target at most 3x). Switching: setCurrentExam on
// an exam of 200 questions, against Store::listRecords of its questions plus
// Store::questionApprovalState of each (target at most 5x). Prints the medians and the ratios.

#include "BenchTarget.h"
#include "BusyLoad.h"

#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"
#include "next/workspace/ui/Workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using KestrilonNext::Store;
using KestrilonNext::Workspace;

namespace {

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QJsonObject question(int n)
{
    return QJsonObject{{"text", QStringLiteral("Did you take item %1 from the depot?").arg(n)},
                       {"type", n % 3 == 0 ? "neutral" : "relevant"},
                       {"basis", QStringLiteral("Synthetic bench source %1").arg(n)}};
}

}

int main(int argc, char **argv)
{
    // Before Qt starts any thread: the busy processes are forked.
    const int load = BusyLoad::takeArgument(argc, argv);
    BusyLoad busy(load);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    const int cases = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;
    if (runs < 1 || cases < 1) {
        std::fprintf(stderr, "usage: bench_workspace_open [runs>0] [cases>0] [--load N]\n");
        return 2;
    }
    const int examCount = std::max(1, cases / 20);
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));
    const QString path = folder.filePath(QStringLiteral("bench.ksnext"));

    QString bigExam;
    {
        Store store;
        store.open(path, true);
        QString firstCase;
        QString firstPerson;
        for (int i = 0; i < cases; ++i) {
            const QString caseId = store.createCase(QJsonObject{{"title", QStringLiteral("Case %1").arg(i)}});
            const QString personId = store.createPerson(
                QJsonObject{{"name", QStringLiteral("Examinee %1").arg(i)}, {"language", "English"}});
            if (i == 0) {
                firstCase = caseId;
                firstPerson = personId;
            }
        }
        store.linkParticipant(firstCase, firstPerson);
        for (int e = 0; e < examCount; ++e) {
            const QString examId = store.createExam(firstCase, firstPerson,
                                                    QJsonObject{{"title", QStringLiteral("Exam %1").arg(e)}});
            for (int q = 0; q < 20; ++q)
                store.addManualQuestion(examId, question(q));
        }
        bigExam = store.createExam(firstCase, firstPerson, QJsonObject{{"title", "Exam of 200"}});
        for (int q = 0; q < 200; ++q)
            store.addManualQuestion(bigExam, question(q));
    }

    std::vector<double> opens, baselines;
    for (int i = 0; i < runs; ++i) {
        opens.push_back(medianMs(1, [&]() {
            Workspace window(path, nullptr, 0, false, {}, {}, 0);
            if (window.currentExamId().isEmpty())
                std::fprintf(stderr, "no current exam\n");
        }));
        baselines.push_back(medianMs(1, [&]() {
            Store store;
            store.open(path, false);
            store.listRecords(QStringLiteral("persons"));
            store.listRecords(QStringLiteral("cases"));
        }));
    }
    std::sort(opens.begin(), opens.end());
    std::sort(baselines.begin(), baselines.end());
    const double open = opens[opens.size() / 2];
    const double reads = baselines[baselines.size() / 2];

    Workspace window(path, nullptr, 0, false, {}, {}, 0);
    auto *exams = window.findChild<QComboBox *>(QStringLiteral("examSelector"));
    const int bigIndex = exams->findData(bigExam);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        {
            const QSignalBlocker blocker(exams);
            exams->setCurrentIndex(0);
        }
        window.setCurrentExam();
        QElapsedTimer timer;
        timer.start();
        {
            const QSignalBlocker blocker(exams);
            exams->setCurrentIndex(bigIndex);
        }
        window.setCurrentExam();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    const double switchInto = times[times.size() / 2];
    const double questionReads = medianMs(runs, [&]() {
        for (const QJsonValue &value : window.store().listRecords(QStringLiteral("questions"), bigExam))
            window.store().questionApprovalState(value.toObject().value(QStringLiteral("id")).toString());
    });
    std::printf("open workspace: %.1f ms; Store::open + persons + cases: %.1f ms; ratio %.2f (target <= 3)%s\n", open,
                reads, open / reads, BenchTarget::missed(open / reads <= 3));
    std::printf("setCurrentExam into the 200-question exam: %.1f ms; its questions and approvals: %.1f ms; "
                "ratio %.2f (target <= 5)%s\n",
                switchInto, questionReads, switchInto / questionReads, BenchTarget::missed(switchInto / questionReads <= 5));
    if (load > 0)
        BusyLoad::printLoadAverage("at the end");
    return 0;
}

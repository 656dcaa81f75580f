// The case dossier page's refresh over a case of many entries against the projection it
// cannot avoid reading.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_case_dossier_refresh [entries] [calls]
//   (defaults 2000 and 10)
//
// Prints the median time of each side and the ratio refresh / projection (target at most 1.5).

#include "BenchTarget.h"
#include "next/intake/ui/CaseDossierWidget.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using KestrilonNext::Store;

namespace {

// Times each run of the work separately and returns the middle of the sorted times in
// milliseconds, so one slow run barely shifts the result. For an even count it takes the upper of
// the two middle values: with the default 10 calls that is index 5, the sixth smallest. The count
// must be at least 1, because an empty list has no middle; main turns smaller counts away.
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

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int calls = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10;
    // toInt gives 0 for text that is not a number, so "abc" ends here with exit code 2 just as 0
    // does.
    if (entries < 1 || calls < 1) {
        std::fprintf(stderr, "usage: bench_case_dossier_refresh [entries>0] [calls>0]\n");
        return 2;
    }
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("data"));
    // Both variables are set before the store is constructed and opened, so code that reads them
    // from then on finds the temporary folder.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    Store store;
    store.open(folder.filePath(QStringLiteral("bench.ksnext")), false);
    const QString caseId = store.createCase(QJsonObject{{"title", "Dossier bench"}});
    const QString personId = store.createPerson(QJsonObject{{"name", "Dana Levi"}, {"language", "en"}});
    store.linkParticipant(caseId, personId);
    const QString sourceId = store.addSource(caseId, QJsonObject{{"reference", "Report 17"}, {"verification", "unverified"}});
    // The entries differ only in the number within their text; all share one case and one source.
    for (int i = 0; i < entries; ++i) {
        store.saveCaseDossierEntry(caseId,
                                   QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "event"},
                                               {"status", "reported"}, {"scope", "case_shared"},
                                               {"source_id", sourceId},
                                               {"text", QStringLiteral("Claim %1: the van was seen near the yard").arg(i)},
                                               {"time_precision", "approximate"}, {"event_time", "early May"},
                                               {"related_ids", QJsonArray()}, {"use_confirmed", true}},
                                   QStringLiteral("Examiner A"));
    }

    // Declared before the page, which keeps company with its address: locals are destroyed in
    // reverse order, so the field and the store both outlive the page.
    QLineEdit attribution;
    attribution.setText(QStringLiteral("Examiner A"));
    KestrilonNext::CaseDossierWidget page(&store, &attribution);
    // The selection is made once, outside the timed part, with the same case and person that the
    // projection is asked for below.
    page.setCaseAndExaminee(caseId, personId);

    volatile int sink = 0;
    const double projectionMs = medianMs(calls, [&] {
        sink = sink + store.caseDossierProjection(caseId, personId, true).value(QStringLiteral("entries")).toArray().size();
    });
    const double refreshMs = medianMs(calls, [&] { page.refresh(); });
    // The limit is inclusive: 30 ms against 20 ms gives 1.50 and still meets the target.
    std::printf("%d entries: refresh %.1f ms; projection alone %.1f ms; ratio %.2f (target <= 1.5)%s\n", entries,
                refreshMs, projectionMs, refreshMs / projectionMs, BenchTarget::missed(refreshMs / projectionMs <= 1.5));
    return 0;
}

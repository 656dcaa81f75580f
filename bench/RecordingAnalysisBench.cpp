// Recording import and saved analyses against plain JSON work on the same bytes, same run.
//
//   build/bench/bench_recording_analysis [runs] [presentations]
//       (default 3 runs, the best of each counts; 20 presentations)
//
// A 1-hour recording of 4 channels at 60 Hz (864,000 samples) with 20 presentations (work
// 17,280,000; 180 s of recording for each presentation asked for) is written as its recorder
// writes it. Prints, in milliseconds:
//   analyze   analyzeRecordingFile of the file
//   parse     QJsonDocument::fromJson of the same bytes alone
//   sha256sum the sha256sum program on the file
//   save+read Store::saveAnalysis of the result plus NativeOwnerRead::readAnalysis of it
//   json      one compact serialisation of the result plus one QJsonDocument::fromJson of it
// and the ratios analyze/parse (target at most 5), analyze/sha256sum and save+read/json
// (target at most 3).

#include "BenchTarget.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/RecordingAnalysis.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace {

// 180 s for each presentation: an hour for the default 20.
QJsonObject hourRecording(QStringList *questionIds, int presentationCount)
{
    constexpr double hz = 60;
    const int perChannel = 180 * presentationCount * 60;
    QJsonArray channels;
    const char *names[] = {"eda", "resp", "resp2", "bvp"};
    for (int c = 0; c < 4; ++c) {
        QJsonArray samples;
        for (int i = 0; i < perChannel; ++i) {
            // Milliseconds and three decimals, as the recorder writes host times and values.
            const double t = std::round(i / hz * 1000.0) / 1000.0;
            const double v = std::round((10.0 + 3.3 * std::sin(0.7 * i / hz + c)) * 1000.0) / 1000.0;
            QJsonObject s{{"t", t}, {"v", v}};
            if (i % 997 == 13)
                s.insert("v", QJsonValue());
            samples.append(s);
        }
        channels.append(QJsonObject{{"name", names[c]}, {"unit", "a.u."}, {"max_gap_seconds", 0.1}, {"samples", samples}});
    }
    QJsonArray presentations;
    for (int p = 0; p < presentationCount; ++p) {
        const QString id = QStringLiteral("question-%1").arg(p % 10);
        if (!questionIds->contains(id))
            questionIds->append(id);
        const double b = 60.0 + 170.0 * p;
        presentations.append(QJsonObject{{"question_id", id},
                                         {"presentation_id", QStringLiteral("p%1").arg(p + 1)},
                                         {"baseline_start", b},
                                         {"question_onset", b + 15},
                                         {"question_offset", b + 20},
                                         {"answer_onset", b + 22},
                                         {"answer_offset", b + 24},
                                         {"recovery_end", b + 45},
                                         {"timing_source", "recorded_events"}});
    }
    return QJsonObject{{"format", "kestrilon-next-recording-1"},
                       {"recording_id", "bench-hour"},
                       {"time_basis", "seconds_from_recording_start"},
                       {"source_kind", "synthetic"},
                       {"channels", channels},
                       {"presentations", presentations}};
}

double ms(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int presentationCount = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(dir.path()));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(dir.filePath("keys")));

    QStringList questionIds;
    const QJsonObject recording = hourRecording(&questionIds, presentationCount);
    const QByteArray bytes = QJsonDocument(recording).toJson(QJsonDocument::Compact);
    const QString path = dir.filePath("hour.json");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write the recording\n");
            return 1;
        }
    }
    std::printf("recording: %d bytes, %d samples, %d presentations\n", int(bytes.size()), 4 * 180 * presentationCount * 60,
                presentationCount);

    KestrilonNext::Store store;
    store.open(dir.filePath("bench.ksnext"), false);
    QString caseId = store.createCase(QJsonObject{{"title", "Bench"}});
    QString personId = store.createPerson(QJsonObject{{"name", "Bench"}, {"language", "en"}});
    store.addSource(caseId, QJsonObject{{"reference", "Bench"}});
    store.linkParticipant(caseId, personId);
    const QString examId = store.createExam(caseId, personId, QJsonObject{{"title", "Bench"}});

    double bestAnalyze = 1e300, bestParse = 1e300, bestSha = 1e300, bestSave = 1e300, bestJson = 1e300;
    QJsonObject result;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        result = KestrilonNext::analyzeRecordingFile(path, questionIds);
        bestAnalyze = std::min(bestAnalyze, ms(timer));

        timer.restart();
        const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
        bestParse = std::min(bestParse, ms(timer));
        if (!parsed.isObject())
            return 1;

        QProcess sha;
        timer.restart();
        sha.start("sha256sum", {path});
        sha.waitForFinished(-1);
        bestSha = std::min(bestSha, ms(timer));

        timer.restart();
        const QString id = store.saveAnalysis(examId, result);
        const KestrilonNext::NativeOwnerRead::OwnerAnalysisRead read =
            KestrilonNext::NativeOwnerRead::readAnalysis(store, examId, id);
        bestSave = std::min(bestSave, ms(timer));
        if (read.analysis.value("id").toString() != id)
            return 1;

        timer.restart();
        const QByteArray compact = QJsonDocument(result).toJson(QJsonDocument::Compact);
        const QJsonDocument back = QJsonDocument::fromJson(compact);
        bestJson = std::min(bestJson, ms(timer));
        if (!back.isObject())
            return 1;
    }
    std::printf("analyze    %9.1f ms\nparse      %9.1f ms\nsha256sum  %9.1f ms\nsave+read  %9.1f ms\njson       %9.1f ms\n",
                bestAnalyze, bestParse, bestSha, bestSave, bestJson);
    std::printf("analyze / parse      %.2f (target <= 5)%s\n", bestAnalyze / bestParse,
                BenchTarget::missed(bestAnalyze / bestParse <= 5));
    std::printf("analyze / sha256sum  %.2f\n", bestAnalyze / bestSha);
    std::printf("save+read / json     %.2f (target <= 3)%s\n", bestSave / bestJson, BenchTarget::missed(bestSave / bestJson <= 3));
    return 0;
}

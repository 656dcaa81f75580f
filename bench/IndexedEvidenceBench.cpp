// Indexed evidence of one prepared recording of 500,000 records with a source clock, same run:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_indexed_evidence [records]   (default 500000, at least 1000)
//
// Load: NativeRecordingEvidence::load against `sha256sum` of the chart and source-clock files plus
// a plain OpenSSL loop of one SHA-256 per 26-byte record. Target: at most 3 times.
// Plot: one paint of the record-index plot over all records (1180 x 300) against a plain loop that
// takes the minimum and maximum of one field per pixel column over the same bytes. Target: at
// most 3 times. Each figure is the best of three runs.

#include "BenchTarget.h"
#include "DesignedRecording.h"

#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/ui/Plot.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QtEndian>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

double bestOf3(const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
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
    QApplication app(argc, argv);
    // The recording's design places its marks and values within its first 1,000 records.
    const int records = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 500000;
    PreparedFixture::TransferredExam exam;
    exam.make(3);
    exam.useFolders();
    const PreparedFixture::Session s = DesignedRecording::record(exam, PreparedFixture::sourceClockRequirements(), records,
                                                                 DesignedRecording::plotDesign);
    const QString receipt = preparedReceiptPath(s.sessionsFolder, s.sessionId);
    const QString chart = s.sessionsFolder + QLatin1Char('/') + QString::number(s.sessionId);
    const QString clock = s.sessionsFolder + QStringLiteral("/session-%1.native-source-clock").arg(s.sessionId);

    auto store = std::make_unique<KestrilonNext::Store>();
    store->open(s.prepDatabase, false);
    std::shared_ptr<const NativeRecordingEvidence> evidence;
    const double load = bestOf3([&] { evidence = NativeRecordingEvidence::load(*store, s.examId, receipt); });
    if (!evidence || evidence->recordCount() != records) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    const double sums = bestOf3([&] {
        QProcess p;
        p.start(QStringLiteral("sha256sum"), {chart, clock});
        p.waitForFinished(-1);
    });
    const QByteArray bytes = evidence->chartBytes();
    unsigned char sink = 0;
    const double rows = bestOf3([&] {
        unsigned char md[32];
        unsigned int n = 0;
        for (int i = 0; i < records; ++i) {
            EVP_Digest(bytes.constData() + 26 * i, 26, md, &n, EVP_sha256(), nullptr);
            sink ^= md[0];
        }
    });
    std::printf("records %d\nload %.1f ms\nsha256sum %.1f ms + %d SHA-256s of 26 bytes %.1f ms\nload ratio %.2f "
                "(target <= 3)%s\n",
                records, load, sums, records, rows, load / (sums + rows), BenchTarget::missed(load / (sums + rows) <= 3));

    KestrilonNext::Plot plot;
    plot.resize(1180, 300);
    plot.evidence = evidence;
    plot.field = 0;
    plot.firstRecord = 0;
    plot.lastRecord = records - 1;
    QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
    const double paint = bestOf3([&] { plot.render(&image); });
    const int columns = 1180 - 100;
    std::vector<quint16> low(columns), high(columns);
    const double plain = bestOf3([&] {
        std::fill(low.begin(), low.end(), 65535);
        std::fill(high.begin(), high.end(), 0);
        const uchar *data = reinterpret_cast<const uchar *>(bytes.constData());
        for (qint64 i = 0; i < records; ++i) {
            const int c = int(i * columns / records);
            const quint16 v = qFromLittleEndian<quint16>(data + 26 * i);
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
        sink ^= uchar(low[0] + high[columns - 1]);
    });
    std::printf("plot paint %.2f ms\nplain min/max loop %.2f ms\nplot ratio %.2f (target <= 3)%s\n(%d)\n", paint, plain,
                paint / plain, BenchTarget::missed(paint / plain <= 3), sink & 0);
    store.reset();
    exam.release();
    return 0;
}

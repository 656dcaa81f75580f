// The chart image export against a plain drawing of the same samples.
//
// A 2-hour recording (432,000 samples), 2 channels, 60 s per page, 1800 px: 120 pages. Per page,
// the export (render, PNG at level 3, write, its share of publishing) is compared with one white
// QImage of the page size on which each strip's samples are drawn as one QPainterPath polyline,
// saved as PNG at level 3. The resident memory after the first page is compared with the peak
// over all 120 pages. Then a 12-hour Overview of 9 full channels at 3000 px.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_chart_image_export [minutes=120]
//
// The minutes set the paged recording's length (the Overview's is six times as long).
#include "BenchTarget.h"
#include "classic/ChartImageExport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <thread>

#include <unistd.h>

using namespace ChartImageExport;

namespace {

long residentKiB()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

Snapshot recording(std::int64_t samples, int channels)
{
    Snapshot s;
    s.sessionId = 1;
    s.sampleCount = samples;
    s.recordedAt = QStringLiteral("2026-12-14T10:00:00");
    for (int c = 0; c < channels; ++c) {
        Channel ch;
        ch.name = QStringLiteral("Channel %1").arg(c + 1);
        ch.unit = QStringLiteral("recorded units");
        ch.source = QStringLiteral("Recorded sensor channel");
        ch.values.resize(int(samples));
        for (int i = 0; i < samples; ++i)
            ch.values[i] = float(std::sin(i / (7.0 + c)) * 100 + std::sin(i / 900.0) * 40 + (i % 97) * 0.1);
        s.channels << ch;
    }
    // One mark every 30 s, as far as the recording reaches.
    for (int m = 0; m < 240 && m * 1800 + 30 < samples; ++m)
        s.markers << Marker{double(m) * 1800 + 30, QStringLiteral("Q%1 Marker").arg(m), QColor()};
    return s;
}

// The plain drawing: white page, one polyline per strip, PNG level 3, written to a file.
double plainPages(const Snapshot &s, int width, int pages, const QString &folder)
{
    const int height = 392 + 152 * s.channels.size();
    const std::int64_t span = 3600;
    QElapsedTimer timer;
    timer.start();
    for (int p = 0; p < pages; ++p) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const std::int64_t start = p * span;
        const std::int64_t end = std::min(start + span, s.sampleCount);
        const double S = double(end - start - 1);
        for (int c = 0; c < s.channels.size(); ++c) {
            const QVector<float> &v = s.channels[c].values;
            const int L = 234 + 152 * c;
            QPainterPath path;
            for (std::int64_t k = start; k < end; ++k) {
                const QPointF point(260 + (k - start) * (width - 302) / S, L - 5 - v[int(k)] * 0.3);
                if (k == start)
                    path.moveTo(point);
                else
                    path.lineTo(point);
            }
            painter.setPen(QPen(QColor(QStringLiteral("#167b95")), 1.35));
            painter.drawPath(path);
        }
        painter.end();
        QImageWriter writer(folder + QStringLiteral("/plain-%1.png").arg(p), "png");
        writer.setCompression(35);
        writer.write(image);
    }
    return timer.nsecsElapsed() / 1e6;
}

}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // Minutes of the paged recording; the Overview's is six times as long.
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;

    const Snapshot twoHours = recording(minutes * 3600, 2);
    const Options detail{1800, 60};
    const int pages = pageCount(twoHours, detail);

    const double plainMs = plainPages(twoHours, 1800, pages, dir.path());

    WorkerControl control;
    std::atomic<bool> done{false};
    std::atomic<long> afterFirstPage{0};
    std::atomic<long> peak{0};
    const long before = residentKiB();
    std::thread sampler([&] {
        const int firstPage = 1 + (90 * 2) / (pages * 2);
        while (!done) {
            const long now = residentKiB();
            if (now > peak)
                peak = now;
            if (afterFirstPage == 0 && control.progress.load() > firstPage)
                afterFirstPage = peak.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QElapsedTimer timer;
    timer.start();
    const Result result = exportSnapshot(twoHours, detail, dir.path(), control);
    const double exportMs = timer.nsecsElapsed() / 1e6;
    done = true;
    sampler.join();
    if (!result.ok) {
        std::printf("export failed: %s\n", qPrintable(result.error));
        return 1;
    }
    std::printf("%d min, 2 channels, 60 s pages, 1800 px: %d pages\n", minutes, result.imagesWritten);
    std::printf("  export:  %.1f ms total, %.2f ms per page\n", exportMs, exportMs / pages);
    std::printf("  plain:   %.1f ms total, %.2f ms per page\n", plainMs, plainMs / pages);
    std::printf("  ratio:   %.2f (target <= 1.5)%s\n", exportMs / plainMs, BenchTarget::missed(exportMs / plainMs <= 1.5));
    std::printf("  resident before %ld KiB, peak after first page %ld KiB, peak over %d pages %ld KiB (%.1f %% more)\n",
                before, afterFirstPage.load(), pages, peak.load(),
                afterFirstPage > 0 ? 100.0 * (peak - afterFirstPage) / afterFirstPage : 0.0);

    const Snapshot twelveHours = recording(6 * minutes * 3600, 9);
    WorkerControl overviewControl;
    timer.restart();
    const Result overview = exportSnapshot(twelveHours, Options{3000, 0}, dir.path(), overviewControl);
    std::printf("%d min Overview, 9 channels, 3000 px: %s in %.1f ms\n", 6 * minutes,
                overview.ok ? "1 page" : qPrintable(overview.error), timer.nsecsElapsed() / 1e6);
    return 0;
}

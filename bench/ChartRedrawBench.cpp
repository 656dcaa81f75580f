// One redraw of the live chart: 8 channels over a 10-minute window at 60 samples per second
// (36,000 points each), drawn through the chart scene and painted, as the examination
// window does on every 50 ms tick. Reports the time of one redraw as a share of that tick.
//
//   bench_chart_redraw [frames=100] [width=1600] [height=900]

#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// CPU time of the calling thread alone, so waiting and work done by other threads are left out.
// Only the difference between two calls is of use.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Counts paint events on their way to the watched object. Returning false passes each event on;
// returning true would swallow it and the canvas would not paint.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}

int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
    const int width = argc > 2 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 900;
    constexpr int channels = 8;
    constexpr int samples = 10 * 60 * 60;

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QGraphicsView(&window);
    view->setObjectName("mainGraphics");
    layout->addWidget(view);
    KestrilonQwtScene scene(view, true, &window);
    view->setScene(&scene);
    window.resize(width, height);
    window.show();
    // Handles the pending show and layout events first, so the paints they cause are over before
    // the counter is installed and the viewport has its size before the first frame.
    app.processEvents();
    PaintCounter counter;
    scene.plot()->canvas()->installEventFilter(&counter);

    // The window's sample buffers: one value per sample and channel, a few gaps.
    std::vector<std::vector<float>> data(channels, std::vector<float>(samples));
    // A gap fills a whole block of 600 samples, or 10 s. Of the 60 blocks, numbers 5, 22, 39 and
    // 56 are gaps, so the first one covers samples 3000 to 3599.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            data[size_t(c)][size_t(i)] =
                (i / 600) % 17 == 5 ? NAN : float(std::sin(i / (30.0 + 7 * c)) + 0.3 * std::sin(i / 3.0));

    std::vector<double> times;
    std::vector<double> building;
    std::vector<double> cpu;
    times.reserve(size_t(frames));
    // The first five frames warm up: they are drawn in full but not recorded. The paint counter
    // does see them, so its total can exceed the number of frames.
    for (int frame = 0; frame < frames + 5; ++frame) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const int w = view->viewport()->width();
        const int h = view->viewport()->height();
        const double lane = double(h) / channels;
        // On a viewport 1,600 pixels wide a sample takes about 0.044 pixels, which puts the grid
        // lines, 60 samples apart, about 2.7 pixels from each other.
        const double xStep = double(w) / samples;
        scene.clear();
        scene.setGridScale(float(xStep * 60.0)); // one grid line per second
        qint64 buildNs = 0;
        for (int c = 0; c < channels; ++c) {
            const qint64 buildStart = timer.nsecsElapsed();
            QPolygonF polygon(samples);
            QPointF* out = polygon.data();
            const double middle = lane * c + lane / 2;
            const auto& values = data[size_t(c)];
            // Missing samples become NaN points instead of being skipped, so point i still belongs
            // to sample i. Values stay within 1.3 either way, and 1.3 times 0.35 is 0.455 of a
            // lane, so each curve keeps inside its own lane. The minus turns larger values
            // upwards, as y grows downwards.
            for (int i = 0; i < samples; ++i) {
                const float v = values[size_t(i)];
                out[i] = std::isnan(v) ? QPointF(NAN, NAN) : QPointF(i * xStep, middle - v * lane * 0.35);
            }
            // Adds up only the allocating and filling of the polygons; handing them to the scene
            // counts towards the whole redraw alone.
            buildNs += timer.nsecsElapsed() - buildStart;
            scene.addPolyline(polygon, QPen(QColor::fromHsv(c * 45, 230, 170)));
            scene.addLine(0, lane * (c + 1), w, lane * (c + 1), QPen(Qt::gray));
            scene.addLabel(QStringLiteral("Channel %1").arg(c + 1), QPointF(4, lane * c + 2), Qt::white,
                           QBrush(QColor::fromHsv(c * 45, 230, 170)));
        }
        scene.updatePlot();
        // Must stay inside the timed part, or the figure would leave out the painting itself.
        app.processEvents(); // the repaint the replot asked for
        const double ms = timer.nsecsElapsed() / 1e6;
        if (frame >= 5) {
            times.push_back(ms);
            building.push_back(buildNs / 1e6);
            cpu.push_back(threadCpuMs() - cpuStart);
        }
    }
    // Each list is sorted on its own, so the medians printed together may stem from different
    // frames.
    std::sort(times.begin(), times.end());
    std::sort(building.begin(), building.end());
    std::sort(cpu.begin(), cpu.end());
    const double median = times[times.size() / 2];
    // With 100 frames this is index 95, the 96th smallest time.
    const double p95 = times[std::min(times.size() - 1, size_t(times.size() * 0.95))];
    std::printf("%d frames of %d channels x %d samples, viewport %dx%d, %d canvas paints, %d pooled items\n", frames,
                channels, samples, view->viewport()->width(), view->viewport()->height(), counter.paints,
                scene.pooledItemCount());
    // A median of 5 ms would print as 0.100 of the tick.
    std::printf("redraw ms: median %.2f  p95 %.2f  max %.2f  -> median %.3f of the 50 ms tick "
                "(of which building the 8 polylines: median %.2f)\n",
                median, p95, times.back(), median / 50.0, building[building.size() / 2]);
    std::printf("redraw CPU time ms: median %.2f -> %.3f of the tick\n", cpu[cpu.size() / 2],
                cpu[cpu.size() / 2] / 50.0);
    return 0;
}

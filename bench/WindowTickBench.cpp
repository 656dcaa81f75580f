// One tick of the examination window over an hour of recording (216,000 samples): 8 lanes,
// the HRV chart with its bands and trends, the question strip and the overview navigator,
// at 1600 x 900. Three packets arrive between ticks, as at 60 packets/s, so the overview
// outline is rebuilt every tick as while recording. Reports the time of one tick (drawing and
// painting) as a share of the 50 ms tick: the GUI thread's CPU time, which a busy machine
// inflates far less than the wall time, and the wall time beside it.
//
//   bench_window_tick [ticks=100] [width=1600] [height=900] [--load N]
//
// --load N runs the ticks beside N busy processes (see BusyLoad.h).

#include "BenchTarget.h"
#include "BusyLoad.h"

#include "app/HrvRecord.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Reads the calling thread's own CPU clock, so time spent preempted or waiting does not count, nor
// does work on other threads. Only the difference of two readings on the same thread means
// anything.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Spread {
    double mean = 0, median = 0, p95 = 0, max = 0;
};

// Takes the samples by value because it sorts them, which leaves the caller's order alone. It
// needs at least one sample, as it divides by the size and reads the last element. With 100
// samples the median is v[50], the upper of the two middle values, and p95 is v[95], with four
// samples above it.
Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Spread s;
    for (double x : v)
        s.mean += x;
    s.mean /= v.size();
    s.median = v[v.size() / 2];
    s.p95 = v[size_t(v.size() * 0.95)];
    s.max = v.back();
    return s;
}

}

int main(int argc, char** argv)
{
    const int load = BusyLoad::takeArgument(argc, argv);
    BusyLoad busy(load);
    // Must come before the QApplication, which picks its platform plugin when constructed. A value
    // already in the environment wins, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 100;
    const int width = argc > 2 ? std::atoi(argv[2]) : 1600;
    const int height = argc > 3 ? std::atoi(argv[3]) : 900;
    constexpr int samples = 216000;

    ClassicWindowInputs inputs;
    inputs.localPort = 0;
    inputs.sessionsFolder = dir.path() + QStringLiteral("/sessions/");
    MainWindow window(inputs);
    // With the window's own timers stopped, processEvents cannot fire extra ticks from them; the
    // ticks measured are the explicit timer_overflow calls.
    for (QTimer* t : window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        t->stop();
    MainWindowForm* ui = window.form();
    window.resize(width, height);
    window.show();
    app.processEvents();

    LiveIntake* in = window.liveIntake();
    // A packet depends only on its index, so every run gets the same signal. Each of the 12 values
    // is a sine of its own period, with divisors from 9 to 42, plus a ripple of 0 to 12. Values
    // stay within 22000 to 38012 and fit 16 bits.
    auto packet = [](int i) {
        DevicePacket p;
        for (int s = 0; s < 12; ++s)
            p.setU16At(2 * s, std::uint16_t(30000 + 8000 * std::sin(i / (9.0 + 3 * s)) + (i * 7 % 13)));
        return p;
    };
    for (int i = 0; i < samples; ++i)
        in->onKind4Packet(packet(i), nullptr);
    in->takeSamples(0);
    // One record per 60 packets, timed in packet numbers at the middle of each group: 30, 90, up
    // to 215970, for 3600 records.
    for (int i = 0; i < samples / 60; ++i) {
        HrvRecord r;
        r.time = i * 60 + 30;
        r.hr = std::uint16_t(60 + i % 20);
        r.p1 = std::uint16_t(300 + i % 200);
        r.stats.vlfPowerEpoch = 1 + i % 5;
        r.stats.lfPowerEpoch = 2 + i % 3;
        r.stats.hfPowerEpoch = 3 + i % 7;
        in->onHrvResult(70, 60, &r);
    }
    window.timer_overflow(); // builds the channel table
    window.state().sessionActive = true;
    window.showRecordingUi();
    const char* lanes[] = {"actionBVP", "actionGSR", "actionTEMP", "actionRESP", "actionRESP_2",
                           "actionBPHEG", "actionPRESURE", "actionCO2"};
    for (const char* name : lanes)
        window.findChild<QAction*>(QString::fromLatin1(name))->setChecked(true);
    ui->actionHRV->setChecked(true);
    ui->hrvGraphics->show();
    ui->actionDraw_IBI->setChecked(true);
    ui->scrollGraphics->show();
    // Handles the events queued by the setup here, so that they are not charged to the first tick.
    app.processEvents();

    BusyLoad::printLoadAverage("at the first tick");
    std::vector<double> wall, cpu, drawingCpu, paintCpu[4];
    QGraphicsView* views[4] = {ui->mainGraphics, ui->hrvGraphics, ui->scrollGraphics, ui->labelsView};
    int next = samples;
    // The first five passes are run but not recorded, so 100 ticks take 105 passes.
    for (int t = 0; t < ticks + 5; ++t) {
        // Fed before the clocks start, so taking in the packets is not part of the tick's time.
        // The index runs on from the prefill, which keeps the waves continuous.
        for (int k = 0; k < 3; ++k)
            in->onKind4Packet(packet(next++), nullptr);
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = threadCpuMs();
        window.timer_overflow();
        const double cpu1 = threadCpuMs();
        double paints[4];
        for (int v = 0; v < 4; ++v) {
            const double before = threadCpuMs();
            // repaint() paints before it returns, where update() would only queue the work, so the
            // CPU time can be assigned to each view.
            views[v]->viewport()->repaint();
            paints[v] = threadCpuMs() - before;
        }
        // Events still queued count towards the total but towards neither the drawing nor the four
        // paint figures, so those parts can add up to less than the total.
        app.processEvents();
        const double cpu2 = threadCpuMs();
        if (t >= 5) {
            wall.push_back(timer.nsecsElapsed() / 1e6);
            cpu.push_back(cpu2 - cpu0);
            drawingCpu.push_back(cpu1 - cpu0);
            for (int v = 0; v < 4; ++v)
                paintCpu[v].push_back(paints[v]);
        }
    }
    const Spread c = spread(cpu);
    const Spread w = spread(wall);
    std::printf("window tick, %d samples, %d checked lanes, HRV, strip, overview, %dx%d, %d ticks\n",
                int(in->channelData[0].size()), window.channelActions().isEmpty() ? 0 : 8, width, height, ticks);
    std::printf("  GUI thread CPU: mean %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms\n", c.mean, c.median, c.p95,
                c.max);
    std::printf("  of which building the frame (the tick's code, before painting): mean %.2f ms\n",
                spread(drawingCpu).mean);
    std::printf("  painting, mean CPU: main %.2f ms, HRV %.2f ms, overview %.2f ms, labels %.2f ms\n",
                spread(paintCpu[0]).mean, spread(paintCpu[1]).mean, spread(paintCpu[2]).mean,
                spread(paintCpu[3]).mean);
    std::printf("  wall time (inflated by other load): mean %.2f ms, median %.2f ms, p95 %.2f ms\n", w.mean, w.median,
                w.p95);
    // The target is judged on p95, not the mean: 12 ms is 24 % and meets it, while 12.5 ms is
    // exactly 25 % and does not.
    std::printf("  share of the 50 ms tick (CPU): mean %.1f %%, p95 %.1f %% (target < 25 %%)%s\n", 100 * c.mean / 50,
                100 * c.p95 / 50, BenchTarget::missed(100 * c.p95 / 50 < 25));
    std::printf("  busy processes beside it: %d\n", load);
    BusyLoad::printLoadAverage("at the end");
    return 0;
}

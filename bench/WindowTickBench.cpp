// One tick of the examination window over an hour of recording (216,000 samples): 8 lanes,
// the HRV chart with its bands and trends, the question strip and the overview navigator,
// at 1600 x 900. Three packets arrive between ticks, as at 60 packets/s, so the overview
// outline is rebuilt every tick as while recording. Reports the time of one tick (drawing and
// painting) as a share of the 50 ms tick.
//
//   bench_window_tick [ticks=100] [width=1600] [height=900]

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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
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
    for (QTimer* t : window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        t->stop();
    MainWindowForm* ui = window.form();
    window.resize(width, height);
    window.show();
    app.processEvents();

    LiveIntake* in = window.liveIntake();
    auto packet = [](int i) {
        DevicePacket p;
        for (int s = 0; s < 12; ++s)
            p.setU16At(2 * s, std::uint16_t(30000 + 8000 * std::sin(i / (9.0 + 3 * s)) + (i * 7 % 13)));
        return p;
    };
    for (int i = 0; i < samples; ++i)
        in->onKind4Packet(packet(i), nullptr);
    in->takeSamples(0);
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
    app.processEvents();

    std::vector<double> times;
    std::vector<double> drawing;
    int next = samples;
    for (int t = 0; t < ticks + 5; ++t) {
        for (int k = 0; k < 3; ++k)
            in->onKind4Packet(packet(next++), nullptr);
        QElapsedTimer timer;
        timer.start();
        window.timer_overflow();
        const double drawn = timer.nsecsElapsed() / 1e6;
        ui->mainGraphics->viewport()->repaint();
        ui->hrvGraphics->viewport()->repaint();
        ui->scrollGraphics->viewport()->repaint();
        ui->labelsView->viewport()->repaint();
        app.processEvents();
        if (t >= 5) {
            times.push_back(timer.nsecsElapsed() / 1e6);
            drawing.push_back(drawn);
        }
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double v : times)
        sum += v;
    const double mean = sum / times.size();
    std::printf("window tick, %d samples, %d checked lanes, HRV, strip, overview, %dx%d, %d ticks\n",
                int(in->channelData[0].size()), window.channelActions().isEmpty() ? 0 : 8, width, height, ticks);
    std::printf("  mean %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms\n", mean, times[times.size() / 2],
                times[size_t(times.size() * 0.95)], times.back());
    double drawSum = 0;
    for (double v : drawing)
        drawSum += v;
    std::printf("  of which building the frame (the tick's code, before painting): mean %.2f ms\n",
                drawSum / drawing.size());
    std::printf("  share of the 50 ms tick: mean %.1f %%, p95 %.1f %% (target < 25 %%)\n", 100 * mean / 50,
                100 * times[size_t(times.size() * 0.95)] / 50);
    return 0;
}

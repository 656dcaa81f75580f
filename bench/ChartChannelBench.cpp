// Chart channels on one channel of 2,000,000 samples: reading against a plain loop over the same
// array, cutting the whole recording at 1,200 columns against a plain per-column loop, and a
// 10-second window of the long channel against the same window of a 20,000-sample channel.
// Prints the median of several runs and the ratios (targets: <= 2, <= 3, <= 2).
//
//   build/bench/bench_chart_channel [samples=2000000]   (the long channel's, at least 20,000)
#include "BenchTarget.h"
#include "next/workspace/ChartChannel.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using KestrilonNext::ChartChannel;

namespace {

// Samples lie 0.01 s apart, well within the 0.5 given as the largest gap, so 20,000 of them end at
// 199.99 s. The values are a slow sine plus a small ramp that restarts every 13 samples, so
// neighbours differ.
QJsonObject channelObject(int count)
{
    QJsonArray samples;
    for (int i = 0; i < count; ++i)
        samples.append(QJsonObject{{"t", i * 0.01}, {"v", std::sin(i * 0.001) * 5 + (i % 13) * 0.01}});
    return QJsonObject{{"name", "EDA"}, {"unit", "uS"}, {"max_gap_seconds", 0.5}, {"samples", samples}};
}

// Sorts the separately timed runs and returns the middle one in milliseconds. The callers here
// pass odd counts, so it is a true median: index 2 of 5, 4 of 9 or 100 of 201.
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

// Results are added to this volatile so that the compiler has to carry out the store and cannot
// drop the timed work as unused.
volatile double sink = 0;

}

int main(int argc, char **argv)
{
    // The long channel is never shorter than the short one it is compared with.
    const int count = argc > 1 ? std::max(20000, std::atoi(argv[1])) : 2000000;
    const QJsonObject object = channelObject(count);
    const QJsonArray array = object.value("samples").toArray();

    // Declared outside the timed work because the channel read by the last run is the one cut
    // further down.
    ChartChannel channel;
    const double readMs = medianMs(5, [&] { channel = ChartChannel::fromJson(object); });
    // The vectors live outside the lambda: clear keeps their capacity, so only the first run has
    // to allocate, and the last run's contents feed the column loop.
    std::vector<double> ts, vs;
    const double plainReadMs = medianMs(5, [&] {
        ts.clear();
        vs.clear();
        ts.reserve(array.size());
        vs.reserve(array.size());
        for (const QJsonValue &value : array) {
            const QJsonObject sample = value.toObject();
            ts.push_back(sample.value(QLatin1String("t")).toDouble());
            vs.push_back(sample.value(QLatin1String("v")).toDouble());
        }
    });

    const int columns = 1200;
    // Reading the last time needs at least one sample, which the lower bound of 20,000 on the
    // count guarantees.
    const double start = 0, end = ts.back();
    const double cutMs = medianMs(9, [&] {
        const QList<QPolygonF> lines = channel.polylinesInWindow(start, end, columns);
        sink = sink + lines.size();
    });
    const double plainCutMs = medianMs(9, [&] {
        // NaN marks a column that has no first value yet, and the infinities let the first sample
        // of a column replace both its low and its high.
        std::vector<double> first(columns, NAN), last(columns), low(columns, INFINITY), high(columns, -INFINITY);
        for (size_t i = 0; i < ts.size(); ++i) {
            // Scales the time to a column number. With the default count, 10,000 s falls in column
            // 600, while the very last sample gives exactly 1200 and is clamped to 1199, the last
            // valid index.
            int c = int((ts[i] - start) / (end - start) * columns);
            c = std::min(std::max(c, 0), columns - 1);
            if (std::isnan(first[c]))
                first[c] = vs[i];
            last[c] = vs[i];
            low[c] = std::min(low[c], vs[i]);
            high[c] = std::max(high[c], vs[i]);
        }
        // One element of each array is used, so none of the four can be left out as unneeded.
        sink = sink + first[0] + last[columns - 1] + low[1] + high[2];
    });

    // The window from 100 to 110 s lies inside both channels and holds about 1,000 samples in
    // each, so a ratio well above 1 shows a cost that grows with the channel's length. A single
    // cut is brief, hence the 201 runs.
    const ChartChannel shortChannel = ChartChannel::fromJson(channelObject(20000));
    const double windowLongMs = medianMs(201, [&] {
        sink = sink + channel.polylinesInWindow(100, 110, columns).size();
    });
    const double windowShortMs = medianMs(201, [&] {
        sink = sink + shortChannel.polylinesInWindow(100, 110, columns).size();
    });

    std::printf("fromJson %d samples: %.1f ms; plain loop: %.1f ms; ratio %.2f (target <= 2)%s\n", count, readMs,
                plainReadMs, readMs / plainReadMs, BenchTarget::missed(readMs / plainReadMs <= 2));
    std::printf("whole recording at %d columns: %.2f ms; plain column loop: %.2f ms; ratio %.2f (target <= 3)%s\n",
                columns, cutMs, plainCutMs, cutMs / plainCutMs, BenchTarget::missed(cutMs / plainCutMs <= 3));
    std::printf("10 s window: %d-sample channel %.4f ms; 20,000-sample channel %.4f ms; ratio %.2f (target <= 2)%s\n",
                count, windowLongMs, windowShortMs, windowLongMs / windowShortMs,
                BenchTarget::missed(windowLongMs / windowShortMs <= 2));
    return 0;
}

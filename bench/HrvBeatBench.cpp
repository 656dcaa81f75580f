// Time per new beat of the HRV engine's per-beat step (statistics over the whole session and
// the pulse-row insert into a classic database file) after 3 and after 10 hours of beats.
//
//   bench_hrv_beat [folder for the database] [--hours H[,H...]]
//
// --hours names the session lengths after which the step is measured (3,10 by default; the
// default run takes minutes, as the step grows with the session).
#include "acquisition/HrvBeatSeries.h"
#include "app/ClassicDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Beat spacing in samples (60 per second): 70 per minute on average, with respiratory (0.25 Hz)
// and slower (0.08 Hz) modulation.
std::int32_t nextInterval(double seconds)
{
    // 60 / 70 = 0.857 s. The two modulations together move it by at most 0.09 s, so it stays
    // between 0.767 and 0.947 s.
    const double rr = 0.857 + 0.05 * std::sin(2 * M_PI * 0.25 * seconds)
                      + 0.04 * std::sin(2 * M_PI * 0.08 * seconds);
    // Rounded to whole samples: the mean of 51.4 becomes 51, and the results lie between 46 and
    // 57.
    return std::int32_t(std::lround(rr * 60.0));
}

PulseBeat beatAt(std::int32_t time, std::int32_t interval)
{
    PulseBeat beat;
    beat.time = time;
    // The interval turned from samples into milliseconds: 51 samples give 850. It fits 16 bits
    // easily for the intervals made here. The other fields are the same for every beat.
    beat.t1 = std::uint16_t(std::lround(interval * 1000.0 / 60.0));
    beat.t2 = 133;
    beat.t3 = 350;
    beat.t4 = 420;
    beat.s = 20000;
    beat.p1 = 1000;
    beat.v = 450;
    beat.p2 = 550;
    return beat;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    std::vector<int> marks = {3, 10};
    const int hoursAt = args.indexOf(QStringLiteral("--hours"));
    if (hoursAt >= 0) {
        marks.clear();
        // value() gives an empty string when nothing follows the option; that, like text or a
        // number below 1, is dropped, and an empty list ends in the usage message.
        for (const QString &hours : args.value(hoursAt + 1).split(QLatin1Char(',')))
            if (hours.toInt() > 0)
                marks.push_back(hours.toInt());
        if (marks.empty()) {
            std::fprintf(stderr, "usage: bench_hrv_beat [folder for the database] [--hours H[,H...]]\n");
            return 2;
        }
        // Ascending order is needed because one series grows from mark to mark and is never
        // started again.
        std::sort(marks.begin(), marks.end());
        // The value goes before the option itself; the other way round its index would have
        // shifted. What is left first is the folder.
        args.removeAt(hoursAt + 1);
        args.removeAt(hoursAt);
    }
    QTemporaryDir temporary(!args.isEmpty() ? args.first() + QStringLiteral("/hrv-XXXXXX")
                                            : QDir::tempPath() + QStringLiteral("/hrv-XXXXXX"));
    ClassicDatabase database(temporary.filePath(QStringLiteral("Kestrilon.db")));
    if (!database.isOpen()) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    HrvBeatSeries series;
    double insertMs = 0;
    int refused = 0;
    // Times the insert alone. It runs within computeAndStore, so this time is part of the beat's
    // total cost as well.
    const HrvBeatSeries::RecordSink store = [&](int hrRaw, std::int32_t time, const HrvRecord &record) {
        const Clock::time_point start = Clock::now();
        if (!database.insertPulse(1, time, hrRaw, time, record))
            ++refused;
        insertMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // Beats that only lengthen the session get this empty sink, so they write no rows and the fill
    // stays quicker.
    const HrvBeatSeries::RecordSink none;

    const int measuredBeats = 200;
    std::int32_t time = 0;
    std::size_t beats = 0;
    double intervalSum = 0;
    for (int hours : marks) {
        // Hours to samples at 60 per second: 3 hours are 648000.
        const std::int32_t until = hours * 3600 * 60;
        while (time < until) {
            const std::int32_t interval = nextInterval(time / 60.0);
            time += interval;
            series.computeAndStore(beatAt(time, interval), none);
            ++beats;
            intervalSum += interval / 60.0;
        }
        std::vector<double> costs;
        // Set back for each mark, so that the insert mean covers just the 200 beats measured
        // there.
        insertMs = 0;
        for (int i = 0; i < measuredBeats; ++i) {
            const std::int32_t interval = nextInterval(time / 60.0);
            time += interval;
            const Clock::time_point start = Clock::now();
            series.computeAndStore(beatAt(time, interval), store);
            costs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++beats;
            intervalSum += interval / 60.0;
        }
        // The printed figures are read by position in the sorted list: with 200 costs the median
        // is index 100, the 95th percentile index 190 and the maximum the last.
        std::sort(costs.begin(), costs.end());
        double mean = 0;
        for (double c : costs)
            mean += c;
        mean /= costs.size();
        // Taken over all beats since the start, untimed ones included, and turned from seconds
        // into milliseconds.
        const double meanInterval = intervalSum / double(beats) * 1000.0;
        if (refused > 0)
            std::printf("pulse rows refused: %d\n", refused);
        std::printf("after %2d h (%zu beats, RR series %zu): per beat mean %.2f ms, median %.2f ms, "
                    "95th %.2f ms, max %.2f ms (of the mean, the pulse-row insert %.2f ms); "
                    "mean beat interval %.0f ms; mean = %.2f%% of it\n",
                    hours, beats, series.rrSeries().size(), mean, costs[costs.size() / 2],
                    costs[costs.size() * 95 / 100], costs.back(), insertMs / costs.size(),
                    meanInterval, 100.0 * mean / meanInterval);
        std::fflush(stdout);
    }
    return 0;
}

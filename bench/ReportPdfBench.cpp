// Producing the PDF of the scripted exam's report: buildExamReportHtml with its pinned evidence
// load, both overview images and their PNG encoding, then writePdfFile; against printing the
// finished HTML's QTextDocument with QPdfWriter alone (same A4 page, margins and resolution)
// in the same run. Also the overview drawing and the PNG encoding of each layer.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_report_pdf [rows per chart] [rounds]
//   (defaults 1200 rows per chart, i.e. 3600 consumed rows and 1000 buckets per channel, and
//   10 rounds)
//
// Prints the best and the median time of each and the ratio of the medians (target at most 3).

#include "BenchTarget.h"
#include "ExamFixture.h"
#include "next/store/analysis/pinned/PinnedReportAccess.h"
#include "workflow/exam/ReportDocument.h"
#include "workflow/exam/ReportSignalOverview.h"
#include "workflow/shell/ReportPdf.h"

#include "WorkflowBenchDatabase.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Seeds one exam, then in each round times the full path from stored evidence to PDF file and, on
// the HTML that path just produced, QPdfWriter alone. Drawing and PNG encoding of the two evidence
// layers are timed separately afterwards and enter neither figure. The times gather in vectors of
// milliseconds, one entry a round, from which best and median are taken at the end. A failed setup
// step or round ends the run with exit code 1 before any timings are printed.
double median(std::vector<double> v)
{
    // The vector came by value, so sorting leaves the caller's round order alone.
    std::sort(v.begin(), v.end());
    // An even count gives the upper of the two middle values: with 10 rounds this is index 5, the
    // sixth smallest.
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double best(const std::vector<double> &v)
{
    // The empty case must be caught first, as min_element would return end(), which can't be
    // dereferenced.
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double ms(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

void print(const char *what, const std::vector<double> &v)
{
    std::printf("%-44s best %9.2f ms   median %9.2f ms\n", what, best(v), median(v));
}

}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Text that is no number converts to 0 and is raised to the minimum, here 220 rows and below 1
    // round, not to the default.
    const int rowsPerChart = argc > 1 ? std::max(220, QString::fromLatin1(argv[1]).toInt()) : 1200;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 10;
    QTemporaryDir dir;
    const QString db = benchDatabaseIn(dir);
    if (!migrateBenchDatabase(db))
        return 1;
    WorkflowService service(db);
    ExamFixture::Exam exam;
    ExamFixture::Options options;
    options.rowsPerChart = rowsPerChart;
    // An empty string means success; otherwise it holds the reason.
    const QString seeded = ExamFixture::seed(service, exam, options);
    if (!seeded.isEmpty()) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(seeded));
        return 1;
    }
    IncidentWorkspaceSnapshot workspace;
    FindingRecord finding;
    QVector<ChartScoreRecord> scores;
    if (!service.loadIncidentWorkspace(exam.incidentId, workspace).ok || !service.getLatestFinding(exam.examId, finding).ok
        || !service.listChartScores(exam.examId, scores).ok) {
        std::fprintf(stderr, "fixture reads failed\n");
        return 1;
    }
    // Loaded once outside the timed rounds, only to print its sizes and to draw the layers one by
    // one. The finding's id and revision select the evidence.
    PinnedReportEvidence evidence;
    if (!loadPinnedReportEvidence(service, exam.incidentId, exam.examId, finding.finding_id, finding.revision,
                                  evidence)) {
        std::fprintf(stderr, "no pinned evidence\n");
        return 1;
    }
    std::printf("consumed rows %lld, buckets per channel %d / %d, layers %s / %s\n",
                static_cast<long long>(evidence.machine.plot_source.rowCount),
                int(evidence.machine.plot_source.channels[0].size()),
                int(evidence.reviewed.plot_source.channels[0].size()), qPrintable(evidence.machine.state),
                qPrintable(evidence.reviewed.state));

    // Index 0 is the machine layer and 1 the reviewed one, in the order of the layers array below.
    std::vector<double> whole, baseline, draw[2], encode[2];
    const QString target = dir.filePath(QStringLiteral("report.pdf"));
    for (int round = 0; round < rounds; ++round) {
        // Each round starts without the previous PDF, so it has to create the file anew.
        QFile::remove(target);
        QElapsedTimer clock;
        clock.start();
        const ReportRendering rendering = buildExamReportHtml(service, workspace, exam.examId, finding, scores);
        QTextDocument document;
        document.setHtml(rendering.html);
        // A rendering that isn't ready skips the writing, and the round then counts as failed.
        const bool written = rendering.ready && writePdfFile(document, target);
        whole.push_back(ms(clock));
        if (!written) {
            std::fprintf(stderr, "report PDF failed\n");
            return 1;
        }

        // The same pages drawn by QPdfWriter alone.
        QByteArray bytes;
        // The plain PDF goes to memory, so the cost of writing a file falls on the report's side
        // only. The buffer is declared outside the writer's scope because it must outlive it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        clock.restart();
        {
            QPdfWriter writer(&buffer);
            writer.setResolution(1200);
            writer.setPageSize(QPageSize(QPageSize::A4));
            // 18 points are a quarter of an inch, or 300 units at the resolution of 1200.
            writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Point);
            // A fresh document parses and lays out the HTML again, so the baseline pays for this
            // as the report does and can't reuse an earlier layout.
            QTextDocument pages;
            pages.setHtml(rendering.html);
            pages.print(&writer);
        }
        // Read once the writer is gone, since its destruction completes the PDF.
        baseline.push_back(ms(clock));

        const PinnedAnalysisLayer *layers[2] = {&evidence.machine, &evidence.reviewed};
        for (int l = 0; l < 2; ++l) {
            clock.restart();
            const QImage image = renderSignalOverviewImage(layers[l]->plot_source);
            draw[l].push_back(ms(clock));
            clock.restart();
            const QByteArray png = signalOverviewPng(image);
            encode[l].push_back(ms(clock));
            if (png.isEmpty())
                return 1;
        }
    }
    print("report PDF (evidence, overviews, PNG, PDF)", whole);
    print("QPdfWriter alone on the finished document", baseline);
    print("overview drawing, machine layer", draw[0]);
    print("PNG encoding, machine layer", encode[0]);
    print("overview drawing, reviewed layer", draw[1]);
    print("PNG encoding, reviewed layer", encode[1]);
    // Medians keep a single slow round, such as a cold first one, from deciding the ratio.
    std::printf("ratio of medians %.2f (target <= 3)%s\n", median(whole) / median(baseline),
                BenchTarget::missed(median(whole) / median(baseline) <= 3));
    return 0;
}

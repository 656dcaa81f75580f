// The graphical evidence report of 32 channels.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_graphical_evidence_report [rounds=3] [presentations=6]
//       [samples=2000000]
//
// The default run takes minutes; a smaller recording (samples, at least 512) makes it short.
//
// Prints, in the same run:
// - the 512-window report (16 presentations) at the builder's largest accepted input: it needs
//   more than the 256 pages a report may have and is refused; the time until the refusal;
// - at 32 x presentations windows: painting the report of a 2,000,000-sample recording
//   (paintGraphicalEvidenceReport on a QPdfWriter, quality section included) against a bare
//   QPdfWriter that paints the same number of pages with the same 1,000-column polylines
//   (ChartChannel::polylinesInWindow) through QPainter::drawPolyline and nothing else (target:
//   at most 3x);
// - renderGraphicalEvidencePdf end to end and the builder's share apart (its analysis re-run and
//   attribution check). The builder re-runs the descriptive analysis, which refuses more than
//   20,000,000 presentation-samples, so the recording then holds min(2,000,000, 20,000,000 /
//   presentations) samples;
// - a print-preview repaint of that report, with the report the preview built on its first
//   request, and building it again for each repaint as a one-off print does.

#include "BenchTarget.h"
#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/review/store/GraphicalEvidenceReport.h"
#include "next/review/store/QualityRecordingReader.h"
#include "next/review/ui/GraphicalEvidenceReportPrint.h"
#include "next/store/RecordingAnalysis.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace KestrilonNext;

namespace {

constexpr int channelCount = 32;
int presentationCount = 16;
constexpr double presentationSeconds = 60;

QStringList questionIds()
{
    QStringList ids;
    for (int i = 0; i < presentationCount; ++i)
        ids.append(QStringLiteral("q%1").arg(i + 1));
    return ids;
}

// 32 channels of `perChannel` samples spread over 16 presentations of 60 s, every 97th invalid.
QJsonObject recording(int perChannel)
{
    const double seconds = presentationCount * presentationSeconds;
    const double step = seconds / perChannel;
    QJsonArray channels;
    for (int c = 0; c < channelCount; ++c) {
        QJsonArray samples;
        for (int i = 0; i < perChannel; ++i) {
            QJsonObject s{{"t", i * step}, {"v", 10 + 3 * std::sin(i * 0.003 + c) + (i % 11) * 0.01}};
            if (i % 97 == 96)
                s.insert("valid", false);
            samples.append(s);
        }
        channels.append(QJsonObject{{"name", QStringLiteral("channel %1").arg(c + 1)},
                                    {"unit", "uS"},
                                    {"max_gap_seconds", 1.0},
                                    {"samples", samples}});
    }
    QJsonArray presentations;
    const QStringList ids = questionIds();
    for (int p = 0; p < presentationCount; ++p) {
        const double b = p * presentationSeconds;
        presentations.append(QJsonObject{{"question_id", ids.at(p)},   {"presentation_id", QStringLiteral("p%1").arg(p + 1)},
                                         {"baseline_start", b + 1},    {"question_onset", b + 11},
                                         {"question_offset", b + 14},  {"answer_onset", b + 15},
                                         {"answer_offset", b + 17},    {"recovery_end", b + 45},
                                         {"timing_source", "recorded_events"}});
    }
    return QJsonObject{{"format", "kestrilon-next-recording-1"},
                       {"recording_id", "bench-512"},
                       {"time_basis", "seconds_from_recording_start"},
                       {"source_kind", "recorded_declared"},
                       {"channels", channels},
                       {"presentations", presentations}};
}

// The exam review summary that selects the analysis, with its questions.
QJsonObject summaryOf(const QJsonObject &analysis)
{
    QJsonArray questions;
    const QStringList ids = questionIds();
    for (int i = 0; i < ids.size(); ++i)
        questions.append(QJsonObject{{"id", ids.at(i)},
                                     {"text", QStringLiteral("Did you take the sealed envelope on day %1?").arg(i + 1)},
                                     {"type", "relevant"},
                                     {"scope", "current_exam"},
                                     {"position", i + 1},
                                     {"coverage_state", "covered"}});
    QJsonObject selected;
    for (const char *key : {"id", "engine", "recording_id", "source_kind", "source_digest", "opinion_status",
                            "presentations", "coverage"})
        selected.insert(QLatin1String(key), analysis.value(QLatin1String(key)));
    selected.insert("preserved_recording_digest", jsonDigest(analysis.value("source_recording").toObject()));
    return QJsonObject{{"contract", "exam-review-summary-1"},
                       {"professional_ready", false},
                       {"opinion_status", "not_assessable"},
                       {"limitations", "Benchmark summary."},
                       {"exam", QJsonObject{{"id", "0123456789abcdef0123456789abcdef"}}},
                       {"case", QJsonObject{{"title", "Bench case"}}},
                       {"person", QJsonObject{{"name", "Bench person"}}},
                       {"questions", questions},
                       {"selected_analysis", selected},
                       {"examiner_opinion_draft", QJsonObject{{"status", "no_saved_opinion"}}}};
}

QJsonObject analysisOf(const QJsonObject &recording)
{
    QJsonObject analysis = analyzeRecordingV1(recording, questionIds());
    analysis.insert("id", "00112233445566778899aabbccddeeff");
    return analysis;
}

double medianMs(int rounds, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void setUp(QPdfWriter &writer)
{
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
}

int pagesOf(const QByteArray &pdf)
{
    return int(QString::fromLatin1(pdf.constData(), pdf.size()).count(QRegularExpression("/Type\\s*/Page[^s]")));
}

// Only the polylines: the same windows over the same number of pages, nothing else drawn.
QByteArray barePolylines(const GraphicalEvidenceReport &report, int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    setUp(writer);
    QPainter painter(&writer);
    painter.setViewport(0, 0, writer.width(), writer.height());
    painter.setWindow(0, 0, 595, 842);
    const QJsonArray presentations = report.recording.value("presentations").toArray();
    const int windows = presentations.size() * report.channels.size();
    const int perPage = std::max(1, (windows + std::max(pages, 1) - 1) / std::max(pages, 1));
    int drawn = 0;
    int page = 1;
    std::vector<QPointF> points;
    for (const QJsonValue &value : presentations) {
        const QJsonObject p = value.toObject();
        const double start = p.value("baseline_start").toDouble();
        const double end = p.value("recovery_end").toDouble();
        for (const ChartChannel &channel : report.channels) {
            if (drawn > 0 && drawn % perPage == 0) {
                writer.newPage();
                ++page;
            }
            const double top = 60 + (drawn % perPage) * 150.0;
            for (const QPolygonF &line : channel.polylinesInWindow(start, end, 1000)) {
                points.clear();
                for (const QPointF &point : line)
                    points.emplace_back(90 + 450 * (point.x() - start) / (end - start), top + 115 - (point.y() - 5) * 10);
                painter.drawPolyline(points.data(), int(points.size()));
            }
            ++drawn;
        }
    }
    while (page < pages) {
        writer.newPage();
        ++page;
    }
    painter.end();
    return bytes;
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int fitting = argc > 2 ? std::max(1, std::min(16, atoi(argv[2]))) : 6;
    // Every channel needs a sample in each of the 16 presentations.
    const int samples = argc > 3 ? std::max(channelCount * 16, atoi(argv[3])) : 2000000;

    // At the window bound the pages run out first: 512 windows need more than 256 pages.
    {
        presentationCount = 16;
        const QJsonObject analysis = analysisOf(recording(std::min(1250000, samples) / channelCount));
        const QJsonObject summary = summaryOf(analysis);
        QElapsedTimer timer;
        timer.start();
        QString outcome = QStringLiteral("rendered");
        try {
            renderGraphicalEvidencePdf(summary, analysis);
        } catch (const std::exception &error) {
            outcome = QString::fromUtf8(error.what());
        }
        std::printf("512 windows over %d samples: %s after %.1f ms\n", std::min(1250000, samples) / channelCount * channelCount,
                    qPrintable(outcome), timer.nsecsElapsed() / 1e6);
    }

    presentationCount = fitting;
    const int windows = channelCount * presentationCount;
    const int acceptedPerChannel = int(std::min<qint64>(samples, 20000000 / presentationCount) / channelCount);

    // Painting at the recording's size (2,000,000 samples by default).
    const QJsonObject large = recording(samples / channelCount);
    const QJsonObject accepted = recording(acceptedPerChannel);
    const QJsonObject analysis = analysisOf(accepted);
    const QJsonObject summary = summaryOf(analysis);

    GraphicalEvidenceReport paintOnly;
    paintOnly.summary = summary;
    paintOnly.analysis = analysis;
    paintOnly.recording = large;
    for (const QJsonValue &channel : large.value("channels").toArray())
        paintOnly.channels.append(ChartChannel::fromJson(channel.toObject()));

    QByteArray reportPdf;
    const double paintMs = medianMs(rounds, [&] {
        reportPdf.clear();
        QBuffer buffer(&reportPdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        setUp(writer);
        paintGraphicalEvidenceReport(&writer, paintOnly);
    });
    const int pages = pagesOf(reportPdf);
    QByteArray bare;
    const double bareMs = medianMs(rounds, [&] { bare = barePolylines(paintOnly, pages); });
    const double qualityMs = medianMs(rounds, [&] { recordingSignalQuality(large); });
    std::printf("painting, %d windows over %d samples: %.1f ms (%d pages, %.1f MiB; quality section %.1f ms)\n",
                windows, samples / channelCount * channelCount, paintMs, pages, reportPdf.size() / 1048576.0, qualityMs);
    std::printf("bare QPdfWriter polylines, same pages: %.1f ms (%d pages)\n", bareMs, pagesOf(bare));
    std::printf("ratio painting / bare: %.2fx (target <= 3x)%s\n", paintMs / bareMs, BenchTarget::missed(paintMs / bareMs <= 3));

    // End to end with the builder, at the largest input it accepts (or the smaller recording).
    const QJsonObject recordingCopy = analysis.value("source_recording").toObject();
    const double buildMs = medianMs(rounds, [&] { buildGraphicalEvidenceReport(summary, analysis); });
    const double rerunMs = medianMs(rounds, [&] { analyzeRecordingV1(recordingCopy, questionIds()); });
    const double attributionMs = medianMs(rounds, [&] { verifyNativeReviewedAttribution(recordingCopy, QString()); });
    QByteArray pdf;
    bool observed = false;
    const double renderMs = medianMs(rounds, [&] { pdf = renderGraphicalEvidencePdf(summary, analysis, &observed); });
    std::printf("renderGraphicalEvidencePdf, %d windows over %d samples: %.1f ms (%d pages, observed %s)\n", windows,
                acceptedPerChannel * channelCount, renderMs, pagesOf(pdf), observed ? "yes" : "no");
    std::printf("  builder: %.1f ms (%.0f%% of the render): analysis re-run %.1f ms, attribution check %.1f ms\n",
                buildMs, 100 * buildMs / renderMs, rerunMs, attributionMs);

    // Print-preview repaints: the preview builds its report on the first request and paints it
    // on every later one; the one-off print builds it each time.
    QPrintPreviewWidget preview;
    preview.resize(1200, 900);
    QString problem;
    GraphicalEvidenceReportPreview held(summary, analysis);
    bool once = false;
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&](QPrinter *printer) {
        try {
            if (once)
                printGraphicalEvidenceReport(summary, analysis, printer);
            else
                held.print(printer);
        } catch (const std::exception &error) {
            problem = QString::fromUtf8(error.what());
        }
    });
    preview.show();
    QApplication::processEvents();
    const double previewMs = medianMs(rounds, [&] {
        preview.updatePreview();
        QApplication::processEvents();
    });
    once = true;
    const double onceMs = medianMs(rounds, [&] {
        preview.updatePreview();
        QApplication::processEvents();
    });
    std::printf("print-preview repaint of the %d-window report: %.1f ms with the preview's report, %.1f ms building "
                "it each time (%d pages)%s%s\n",
                windows, previewMs, onceMs, preview.pageCount(), problem.isEmpty() ? "" : " FAILED: ",
                qPrintable(problem));
    return problem.isEmpty() ? 0 : 1;
}

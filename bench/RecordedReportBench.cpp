// The recorded frame review report over a recorded device file of 1,000,000 packets, with 32
// windows of 1,000 frames and 5 channels.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_recorded_report [folder] [packets=1000000]
//   (default folder: a temporary one; at least 32,000 packets, one window of each 1,000)
//
// Prints, in the same run: building the report against the whole-file audit of the same file
// (target: at most 2x; the report reads its copy twice), and rendering its PDF against a bare
// QPdfWriter that paints the same number of pages, each with the same chart points through
// QPainter::drawPolyline and the statistics table's texts through drawText (target: at most 3x).

#include "BenchTarget.h"
#include "acquisition/tools/FrameGenerator.h"
#include "next/device/RecordedFileAudit.h"
#include "next/review/RecordedReportPdf.h"
#include "next/review/RecordedReviewRecords.h"
#include "next/review/RecordedReviewReport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "bench/BenchWorkFolder.h"

#include <algorithm>
#include <cstdio>

using namespace KestrilonNext;

// Writes a synthetic recorded file, builds a review report from its bytes, and times two pairs in
// one process: the report build against the file audit, and the report's PDF against a plain
// QPdfWriter drawing. The results chain, so the order matters: bytes give the digest, the digest
// the snapshot, the snapshot the review, and the review the report that both renderings draw from.
// The page count found in the report's PDF then decides how many pages the plain writer must
// produce.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const auto work = benchWorkFolder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), "recorded-report");
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(work->filePath("keys")));
    const QString folder = work->path();
    const QString path = folder + QStringLiteral("/recorded-report-bench.bin");
    // The floor of 32,000 leaves each of the 32 windows its own 1,000 frames. Text that is no
    // number converts to 0 and so also ends up at 32,000, not at the default.
    const int packets = argc > 2 ? std::max(32000, QByteArray(argv[2]).toInt()) : 1000000;
    QByteArray bytes;
    bytes.reserve(packets * 40);
    // The casts wrap: packet 300 passes 44 and 300, and packet 65,536 passes 0 and 0 again, so the
    // payload arguments repeat every 65,536 packets.
    for (int i = 0; i < packets; ++i)
        bytes += FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, std::uint8_t(i), std::uint16_t(i)));
    {
        // The inner scope closes the file, which flushes it, before the audit opens it by path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    // QByteArray shares its data implicitly, so this adds no second buffer. The snapshot and the
    // report both work from this one constant copy.
    const auto copy = std::make_shared<const QByteArray>(bytes);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);

    QJsonArray questions;
    QJsonArray windows;
    for (int i = 0; i < 32; ++i) {
        const QString id = QStringLiteral("q%1").arg(i + 1);
        questions.append(QJsonObject{{"id", id}, {"text", QStringLiteral("Question %1?").arg(i + 1)}, {"type", "relevant"}});
        // The step keeps the last window inside the file. With 1,000,000 packets it is min(31000,
        // 31250) = 31,000 and the last window covers frames 961,000 to 961,999; with 32,000
        // packets it is 1,000 and the windows touch, the last ending at 31,999.
        const int b = i * std::min(31000, packets / 32);
        windows.append(QJsonObject{{"question_id", id},         {"note", "basis"},
                                   {"baseline_start_frame", b}, {"question_start_frame", b + 250},
                                   {"question_end_frame", b + 500}, {"answer_start_frame", b + 500},
                                   {"answer_end_frame", b + 750},   {"recovery_end_frame", b + 999}});
    }
    const QJsonObject binding{{"contract", "recorded-review-exam-binding-1"}, {"source_database", "/tmp/e.ksnext"},
                              {"exam_id", "e"}, {"person_id", "p"}, {"case_id", "c"}, {"snapshot_id", "s"},
                              {"snapshot_digest", QString(64, QLatin1Char('a'))}, {"questions", questions},
                              {"actor", "Reviewer"}};
    // Snapshot and review are prepared before the timer starts, so the build figure covers the
    // report alone. The review and the report must get the same binding.
    const QJsonObject snapshot = buildRecordedSourceSnapshot(copy, digest, nullptr);
    const QJsonObject review = buildRecordedSourceReview(snapshot, binding, windows, QStringLiteral("bench"), QString());
    const QStringList channels = {"BVP", "GSR", "BPHEG", "RESP1", "RESP2"};

    QElapsedTimer timer;
    timer.start();
    const auto report = buildRecordedReviewReport(copy, digest, review, binding, channels, nullptr);
    const double build = timer.nsecsElapsed() / 1e9;
    timer.restart();
    // The audit gets the path, not the copy in memory, so its time includes reading the file.
    const RecordedFileAuditResult audit = auditRecordedFile(path, maximumRecordedPackets, nullptr, false);
    const double audited = timer.nsecsElapsed() / 1e9;
    if (audit.status != 0)
        return 2;

    timer.restart();
    const QByteArray pdf = renderRecordedReviewReportPdf(*report, QStringLiteral("en"), nullptr);
    const double rendered = timer.nsecsElapsed() / 1e9;
    // The character after "/Page" is part of each pattern so that the page tree's "/Type /Pages"
    // isn't counted as a page.
    const int pages = int(pdf.count("/Type /Page\n")) + int(pdf.count("/Type /Page\r")) + int(pdf.count("/Type /Page ")) +
                      int(pdf.count("/Type /Page/"));

    // The bare writer: the same pages, the same points, the same table texts.
    timer.restart();
    QByteArray bare;
    {
        QBuffer buffer(&bare);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the coordinates below are points
        // on the A4 page.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
        // Declared after the writer and so destroyed before it: painting has to end while the
        // writer still exists.
        QPainter painter(&writer);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSizeF(10);
        painter.setFont(font);
        const QJsonArray selected = report->reportDocument.value("selected_windows").toArray();
        int page = 0;
        for (const QJsonValue &w : selected) {
            for (const QJsonValue &c : w.toObject().value("channels").toArray()) {
                // The writer starts with its first page open, so a new one is needed only from the
                // second chart on.
                if (page++ > 0)
                    writer.newPage();
                QPolygonF line;
                const QJsonArray samples = c.toObject().value("samples").toArray();
                // Values 0 to 65,535 map upside down onto y 266 to 155, as y grows downwards.
                // Sample 500 of 1,000 lands at x = 45 + 252.5 = 297.5.
                for (int i = 0; i < samples.size(); ++i)
                    line << QPointF(45 + 505.0 * i / samples.size(),
                                    155 + 111 * (1 - samples.at(i).toObject().value("value").toDouble() / 65535.0));
                painter.drawPolyline(line);
                for (int row = 0; row < 5; ++row)
                    for (int col = 0; col < 7; ++col)
                        painter.drawText(QPointF(45 + col * 72, 300 + row * 20), QStringLiteral("123.456789"));
            }
        }
        // Pages of the report beyond one per chart are matched by pages with a single line of
        // text.
        while (page < pages) {
            writer.newPage();
            painter.drawText(QPointF(45, 60), QStringLiteral("Recorded signal review"));
            ++page;
        }
    }
    // Read after the block, because the PDF is completed only when painter and writer are
    // destroyed.
    const double bareTime = timer.nsecsElapsed() / 1e9;

    std::printf("build report (32 windows x 1000 frames, 5 channels, %d packets): %.3f s; audit of the same file: "
                "%.3f s; ratio %.2f (target <= 2)%s\n",
                packets, build, audited, build / audited, BenchTarget::missed(build / audited <= 2));
    std::printf("render PDF: %.3f s, %d pages, %lld bytes; bare QPdfWriter, same pages: %.3f s; ratio %.2f "
                "(target <= 3)%s\n",
                rendered, pages, static_cast<long long>(pdf.size()), bareTime, rendered / bareTime,
                BenchTarget::missed(rendered / bareTime <= 3));
    return 0;
}

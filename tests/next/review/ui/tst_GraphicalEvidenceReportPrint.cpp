/*
 * Prints the graphical evidence report through QPrinter, mostly into PDF files in a temporary
 * folder, and reads those files back to check page size, page count and text. One stored report is
 * built before the tests and shared by them; a test that needs bad input changes a copy. The
 * report is printed by a single function call or by a preview object that builds on first use and
 * then repaints, and their output is compared. Refusals are compared by message, and refused input
 * must also leave no file behind.
 */
#include "tests/next/review/store/ReportFixture.h"

#include "next/review/store/GraphicalEvidenceReport.h"
#include "next/review/ui/GraphicalEvidenceReportPrint.h"

#include <QApplication>
#include <QPainter>
#include <QFileInfo>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace ReportFixture;

class tst_GraphicalEvidenceReportPrint : public QObject
{
    Q_OBJECT

    QTemporaryDir out;
    StoredReport plain;

private slots:
    void initTestCase()
    {
        // When a check in initTestCase fails, Qt Test does not run the test functions, so they can
        // rely on the folder and the stored report.
        QVERIFY(out.isValid());
        make(plain, [](const QStringList &ids) { return RecordingTest::regularRecording(ids, 2, 20, 2); });
    }

    // A high-resolution printer gets the same logical A4 page as the PDF export.
    void printsOnAPrinter()
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        // Landscape is set on purpose: the print function must switch the caller's printer to a
        // full portrait page, as checked below.
        printer.setPageOrientation(QPageLayout::Landscape);
        const QString path = out.filePath("printed.pdf");
        printer.setOutputFileName(path);
        KestrilonNext::printGraphicalEvidenceReport(plain.summary, plain.analysis, &printer);
        QVERIFY(printer.fullPage());
        QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
        const QString info = run("pdfinfo", {path});
        // A4 is 210 by 297 mm, which is about 595.28 by 841.89 points. The pattern accepts the
        // width with or without decimals.
        QVERIFY2(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842 pts")), qPrintable(info));
        const int pages = pdfPages(path);
        QVERIFY(pages >= 3);
        for (int page = 1; page <= pages; ++page) {
            const QString text = pdfText(path, page).simplified(); // pdftotext reads one blank for two
            QVERIFY(text.contains("TARNOVELLE / EXAMINATION EVIDENCE REVIEW"));
            QVERIFY(text.contains("DEVELOPMENT DRAFT | Not a validated truth/deception determination"));
        }
        QVERIFY(pdfText(path).contains("4. ch2 / uS"));
        // QFile::copy does not overwrite, so a page file kept from an earlier run stays as it was.
        if (!qgetenv("KESTRILON_KEEP_REPORT_PAGES").isEmpty())
            QFile::copy(path, QString::fromLocal8Bit(qgetenv("KESTRILON_KEEP_REPORT_PAGES")) + "/printed.pdf");
    }

    // A refused input paints nothing: the printer's file is never created.
    void refusedInputPrintsNothing()
    {
        QJsonObject summary = plain.summary;
        summary.insert("opinion_status", "assessed");
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString path = out.filePath("refused.pdf");
        printer.setOutputFileName(path);
        // Opening a painter on the printer is what creates the file, so the input has to be
        // checked before that.
        QCOMPARE(failure([&] { KestrilonNext::printGraphicalEvidenceReport(summary, plain.analysis, &printer); }),
                 QStringLiteral("Unsupported development summary"));
        QVERIFY(!QFileInfo::exists(path));
    }

    // A preview builds its report on the first request and paints that same report on every
    // later one, page for page as a one-off print; a refused input is refused each time.
    void previewPaintsOneReport()
    {
        // Each call uses a new printer that is destroyed on return, so the file is finished before
        // its text is read.
        const auto printTo = [this](KestrilonNext::GraphicalEvidenceReportPreview &preview, const QString &name) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out.filePath(name));
            preview.print(&printer);
            return out.filePath(name);
        };
        QPrinter once(QPrinter::HighResolution);
        once.setOutputFormat(QPrinter::PdfFormat);
        once.setOutputFileName(out.filePath("once.pdf"));
        KestrilonNext::printGraphicalEvidenceReport(plain.summary, plain.analysis, &once);

        KestrilonNext::GraphicalEvidenceReportPreview preview(plain.summary, plain.analysis);
        QVERIFY(!preview.isBuilt());
        const QString first = printTo(preview, "preview-1.pdf");
        QVERIFY(preview.isBuilt());
        const QString second = printTo(preview, "preview-2.pdf");
        QVERIFY(pdfPages(first) >= 3);
        // Text is compared instead of bytes, because a PDF also records when it was created.
        QCOMPARE(pdfText(first), pdfText(out.filePath("once.pdf")));
        QCOMPARE(pdfText(second), pdfText(first));
        QCOMPARE(pdfPages(second), pdfPages(first));
        QCOMPARE(failure([&] { preview.print(nullptr); }), QStringLiteral("Cannot begin report painting"));

        QJsonObject summary = plain.summary;
        summary.insert("opinion_status", "assessed");
        KestrilonNext::GraphicalEvidenceReportPreview refused(summary, plain.analysis);
        // Two attempts show that a failed build is not remembered as a finished one: the second
        // gives the same refusal, not an empty report.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QCOMPARE(failure([&] { printTo(refused, "refused-preview.pdf"); }),
                     QStringLiteral("Unsupported development summary"));
            QVERIFY(!refused.isBuilt());
        }
        QVERIFY(!QFileInfo::exists(out.filePath("refused-preview.pdf")));
    }

    // A caller that passes no printer, or one it is still painting on itself, gets the refusal.
    void carelessCaller()
    {
        QCOMPARE(failure([&] { KestrilonNext::printGraphicalEvidenceReport(plain.summary, plain.analysis, nullptr); }),
                 QStringLiteral("Cannot begin report painting"));
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out.filePath("busy.pdf"));
        // A paint device accepts one active painter at a time, so the report's own painter cannot
        // begin. The caller's painter must still be active afterwards.
        QPainter busy(&printer);
        QVERIFY(busy.isActive());
        QCOMPARE(failure([&] { KestrilonNext::printGraphicalEvidenceReport(plain.summary, plain.analysis, &printer); }),
                 QStringLiteral("Cannot begin report painting"));
        QVERIFY(busy.isActive());
        busy.end();
    }

    // A print preview repaints by printing the report again on every request.
    void previewRepaints()
    {
        QPrintPreviewWidget preview;
        int requests = 0;
        QString problem;
        connect(&preview, &QPrintPreviewWidget::paintRequested, this, [&](QPrinter *printer) {
            ++requests;
            // The error is caught inside the slot, because exceptions must not pass through Qt's
            // signal delivery, and is checked after the update.
            problem = failure([&] { KestrilonNext::printGraphicalEvidenceReport(plain.summary, plain.analysis, printer); });
        });
        preview.updatePreview();
        // The variable starts empty, so this also fails if the preview made no request at all.
        QCOMPARE(problem, QStringLiteral("<no error>"));
        const int pages = preview.pageCount();
        QVERIFY(pages >= 3);
        preview.updatePreview();
        // The widget may ask more than once per update, so only a lower limit is checked.
        QVERIFY(requests >= 2);
        QCOMPARE(preview.pageCount(), pages);
    }
};

QTEST_MAIN(tst_GraphicalEvidenceReportPrint)
#include "tst_GraphicalEvidenceReportPrint.moc"

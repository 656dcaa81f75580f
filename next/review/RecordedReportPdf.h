#pragma once

#include "next/review/RecordedReviewReport.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QPaintDevice;
class QTextDocument;

namespace KestrilonNext {

// The report as an A4 PDF in memory: the rich-text HTML cut into panels, each laid out at a fixed
// width and painted page by page with each channel's chart, a running header and a footer notice.
// Creates its QPdfWriter, documents and painter on the calling (worker) thread.
QByteArray renderRecordedReviewReportPdf(const RecordedReviewReport &report, const QString &language,
                                         const std::atomic<bool> *cancel);

// The measured pieces of a page, laid out on the PDF writer `device`; each refuses with its bound's
// code. A text document at the panel's width, `pageHeight` high: "recorded_report_pdf_width_bound"
// when its content is wider than the panel.
std::shared_ptr<QTextDocument> makePdfTextDocument(QPaintDevice *device, const QString &html, double pageHeight);
// A channel's statistics table: "recorded_report_pdf_table_bound" unless it fits one 430-point page.
std::shared_ptr<QTextDocument> makePdfTableDocument(QPaintDevice *device, const QString &html);
// The footer notice: "recorded_report_pdf_footer_bound" when taller than its 62-point box.
std::unique_ptr<QTextDocument> makePdfFooterDocument(QPaintDevice *device, const QString &notice);

// Export to a NEW file (never replacing a name; see writeNewOutputFile). 'contextCheck', when
// given, is asked after rendering and before anything is created.
void writeNewHtmlReportFile(const RecordedReviewReport &report, const QString &path, const QString &language,
                            const std::atomic<bool> *cancel, const std::function<bool()> &contextCheck = {});
void writeNewPdfReportFile(const RecordedReviewReport &report, const QString &path, const QString &language,
                           const std::atomic<bool> *cancel, const std::function<bool()> &contextCheck = {});

}

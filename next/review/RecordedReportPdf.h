#pragma once

#include "next/review/RecordedReviewReport.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace KestrilonNext {

// The report as an A4 PDF in memory: the rich-text HTML cut into panels, each laid out at a fixed
// width and painted page by page with each channel's chart, a running header and a footer notice.
// Creates its QPdfWriter, documents and painter on the calling (worker) thread.
QByteArray renderRecordedReviewReportPdf(const RecordedReviewReport &report, const QString &language,
                                         const std::atomic<bool> *cancel);

// Export to a NEW file (never replacing a name; see writeNewOutputFile). 'contextCheck', when
// given, is asked after rendering and before anything is created.
void writeNewHtmlReportFile(const RecordedReviewReport &report, const QString &path, const QString &language,
                            const std::atomic<bool> *cancel, const std::function<bool()> &contextCheck = {});
void writeNewPdfReportFile(const RecordedReviewReport &report, const QString &path, const QString &language,
                           const std::atomic<bool> *cancel, const std::function<bool()> &contextCheck = {});

}

#pragma once

#include "next/review/RecordedReviewReport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>

namespace KestrilonNext {

// The report as one self-contained HTML document (UTF-8) in one of the six report languages:
// the browser form for the file, or the rich-text form for Qt's text engine (preview, PDF).
QByteArray renderRecordedReviewReportHtml(const RecordedReviewReport &report, const QString &language,
                                          const std::atomic<bool> *cancel, bool richText);
// One channel's chart (view box 980 by 215); empty when it has no numeric sample.
QString renderChannelSvg(const QJsonObject &channelEntry, const QJsonObject &window);
// toHtmlEscaped(); a text holding U+0000 throws "recorded_report_nul_text_refused".
QString escapeReportText(const QString &text);
// 'g' with ten significant digits, whatever the locale.
QString reportNumber(double value);

}

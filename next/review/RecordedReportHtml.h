#pragma once

#include "next/review/RecordedReviewReport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QPointF>

#include <atomic>
#include <vector>

namespace KestrilonNext {

// The report as one self-contained HTML document (UTF-8) in one of the six report languages:
// the browser form for the file, or the rich-text form for Qt's text engine (preview, PDF).
QByteArray renderRecordedReviewReportHtml(const RecordedReviewReport &report, const QString &language,
                                          const std::atomic<bool> *cancel, bool richText);
// The rich-text form without its chart images, for the PDF, which draws its charts itself.
QByteArray renderRecordedReviewReportHtmlWithoutCharts(const RecordedReviewReport &report, const QString &language,
                                                       const std::atomic<bool> *cancel);

// One channel's chart in the coordinates of its SVG (view box 980 by 215): the SVG text and the
// PDF drawing are both made from it, so they show the same bands, marks and labels.
struct ChannelChart
{
    bool empty = true; // no sample or no numeric value: no chart at all
    qint64 first = 0;
    qint64 last = 0;
    double minimum = 0; // after widening an all-equal range by one on each side
    double maximum = 0;
    double bandStart[4] = {};
    double bandWidth[4] = {};
    std::vector<std::vector<QPointF>> runs; // numeric samples between non-numeric ones
};
ChannelChart channelChart(const QJsonObject &channelEntry, const QJsonObject &window);
extern const char *const reportRegionColours[4];

// One channel's chart (view box 980 by 215); empty when it has no numeric sample.
QString renderChannelSvg(const QJsonObject &channelEntry, const QJsonObject &window);
// toHtmlEscaped(); a text holding U+0000 throws "recorded_report_nul_text_refused".
QString escapeReportText(const QString &text);
// 'g' with ten significant digits, whatever the locale.
QString reportNumber(double value);

}

#pragma once

#include "next/store/analysis/PinnedReportEvidence.h"

#include <QImage>
#include <QString>

// The archived decoded signal overview of the report: per pinned analysis pass one min/max
// picture of the five raw channels over consumed row order, with the stored question and answer
// markers, embedded as a PNG data URL between its notes, marker list and digests.

constexpr int kOverviewWidth = 1700;
constexpr int kOverviewHeight = 1070;

// A null image when the plot has no rows.
QImage renderSignalOverviewImage(const DecodedPlotSource &plot);

// The image as PNG bytes; empty when it is null or cannot be encoded.
QByteArray signalOverviewPng(const QImage &image);

// One pass's overview; empty when the chart cannot be drawn or encoded.
QString signalOverviewSectionHtml(const PinnedAnalysisLayer &layer, bool reviewed);

// Both passes (the reviewed one only when it differs); empty when a chart fails, which makes
// the whole report unavailable.
QString signalOverviewHtml(const PinnedReportEvidence &evidence);

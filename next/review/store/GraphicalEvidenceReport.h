#pragma once

#include "next/review/store/GraphicalEvidenceReportInput.h"

#include <QByteArray>
#include <QJsonObject>

class QPagedPaintDevice;

namespace KestrilonNext {

// The graphical evidence report, a paged development draft: header fields, scope, native frozen
// questions, setup, the saved question list, preparation, channel inventory and recording quality,
// one waveform window per recording presentation and channel, the phase measurements, reviews,
// the opinion draft and provenance. Every page text is fixed English. Everything is checked by
// buildGraphicalEvidenceReport before anything is painted; every failure is KestrilonNext::Error.

// Paints every page on the device (a PDF writer or a printer) and returns whether at least one
// waveform window held an observation.
bool paintGraphicalEvidenceReport(QPagedPaintDevice *device, const GraphicalEvidenceReport &report);

// The report as an in-memory PDF (A4, 72 dpi, title and creator set). When given, `anyObservation`
// receives the painter's result.
QByteArray renderGraphicalEvidencePdf(const QJsonObject &summary, const QJsonObject &analysis,
                                      bool *anyObservation = nullptr);
QByteArray renderGraphicalEvidencePdfOnly(const QJsonObject &summary, const QJsonObject &analysis);

constexpr qint64 graphicalReportPdfByteBound = 134217728;

}

#pragma once

#include "next/store/analysis/PinnedReportEvidence.h"

#include <QString>

// The building blocks of the examination report's HTML and its pinned evidence section. Every
// stored value passes through htmlEscapeMultiline before it enters the document: the document
// is hashed, pinned and exported, so markup in a stored text must never change it.

// The text HTML-escaped, then every line feed replaced by "<br/>".
QString htmlEscapeMultiline(const QString &text);
// "<b>label:</b> value<br/>"; the label is escaped, the value is inserted as given (escaped by
// the caller).
QString htmlLabelLine(const QString &label, const QString &value);
// "<h3>title</h3><p>body</p>"; the title is escaped, the body inserted as given.
QString htmlSection(const QString &title, const QString &body);

// "<!-- native-pinned-analysis-report-1:<digest> -->" for a binding text.
QString pinnedReportMarker(const QString &bindingText);

// The evidence section: the binding marker first, the pin line, the mismatch warning when the
// reviewed pass names another machine run, then both analysis passes.
QString pinnedEvidenceSectionHtml(const PinnedReportEvidence &evidence);

// One analysis pass: state, run and output digest, counts, the five summary texts and, for an
// archived pass, up to 200 analytics rows.
QString analysisLayerSectionHtml(const PinnedAnalysisLayer &layer, bool reviewed);

// Rows of an archived layer's analytics table that the report prints.
constexpr int kReportAnalyticsRowLimit = 200;

#pragma once

#include <QJsonObject>

#include <memory>

class QPrinter;

namespace KestrilonNext {

struct GraphicalEvidenceReport;

// Checks the summary and the analysis as the PDF export does and paints the graphical evidence
// report on the printer (A4, portrait, full page). Throws KestrilonNext::Error with the report's
// fixed English message; nothing is painted when the input is refused. GUI thread; a print
// preview calls it for every paint request.
void printGraphicalEvidenceReport(const QJsonObject &summary, const QJsonObject &analysis, QPrinter *printer);

// One print preview's report: checked and built on its first paint request, then painted as it is
// on every later one (each repaint of the preview, the printer), since the summary and analysis it
// was made from do not change. A refused input is refused again on each request and never held.
class GraphicalEvidenceReportPreview
{
public:
    GraphicalEvidenceReportPreview(const QJsonObject &summary, const QJsonObject &analysis);
    ~GraphicalEvidenceReportPreview();
    GraphicalEvidenceReportPreview(const GraphicalEvidenceReportPreview &) = delete;
    GraphicalEvidenceReportPreview &operator=(const GraphicalEvidenceReportPreview &) = delete;

    // As printGraphicalEvidenceReport.
    void print(QPrinter *printer);
    bool isBuilt() const { return m_report != nullptr; }

private:
    QJsonObject m_summary;
    QJsonObject m_analysis;
    std::unique_ptr<GraphicalEvidenceReport> m_report;
};

}

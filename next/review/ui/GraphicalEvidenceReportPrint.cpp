/*
 * Builds a graphical evidence report from a summary and an analysis and paints it on a printer,
 * either afresh for one call or from a copy that the preview keeps between paint requests.
 */
#include "next/review/ui/GraphicalEvidenceReportPrint.h"

#include "evidence/KestrilonNextError.h"
#include "next/review/store/GraphicalEvidenceReport.h"
#include "next/review/store/GraphicalEvidenceReportInput.h"

#include <QPageSize>
#include <QPrinter>

namespace KestrilonNext {

namespace {

void printReport(const GraphicalEvidenceReport &report, QPrinter *printer)
{
    if (!printer)
        throw Error(QStringLiteral("Cannot begin report painting"));
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    // With full page set, the origin is the paper's corner and not the margin's, so the report's
    // coordinates cover the whole sheet.
    printer->setFullPage(true);
    paintGraphicalEvidenceReport(printer, report);
}

}

void printGraphicalEvidenceReport(const QJsonObject &summary, const QJsonObject &analysis, QPrinter *printer)
{
    printReport(buildGraphicalEvidenceReport(summary, analysis), printer);
}

GraphicalEvidenceReportPreview::GraphicalEvidenceReportPreview(const QJsonObject &summary,
                                                               const QJsonObject &analysis)
    : m_summary(summary)
    , m_analysis(analysis)
{
}

GraphicalEvidenceReportPreview::~GraphicalEvidenceReportPreview() = default;

void GraphicalEvidenceReportPreview::print(QPrinter *printer)
{
    // m_report is assigned after the build returns, so a build that throws leaves it null and the
    // next request builds again.
    if (!m_report)
        m_report = std::make_unique<GraphicalEvidenceReport>(buildGraphicalEvidenceReport(m_summary, m_analysis));
    printReport(*m_report, printer);
}

}

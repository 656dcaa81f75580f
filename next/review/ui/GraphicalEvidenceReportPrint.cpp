#include "next/review/ui/GraphicalEvidenceReportPrint.h"

#include "evidence/KestrilonNextError.h"
#include "next/review/store/GraphicalEvidenceReport.h"

#include <QPageSize>
#include <QPrinter>

namespace KestrilonNext {

void printGraphicalEvidenceReport(const QJsonObject &summary, const QJsonObject &analysis, QPrinter *printer)
{
    const GraphicalEvidenceReport report = buildGraphicalEvidenceReport(summary, analysis);
    if (!printer)
        throw Error(QStringLiteral("Cannot begin report painting"));
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setFullPage(true);
    paintGraphicalEvidenceReport(printer, report);
}

}

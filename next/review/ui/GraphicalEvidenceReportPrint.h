#pragma once

#include <QJsonObject>

class QPrinter;

namespace KestrilonNext {

// Checks the summary and the analysis as the PDF export does and paints the graphical evidence
// report on the printer (A4, portrait, full page). Throws KestrilonNext::Error with the report's
// fixed English message; nothing is painted when the input is refused. GUI thread; a print
// preview calls it for every paint request.
void printGraphicalEvidenceReport(const QJsonObject &summary, const QJsonObject &analysis, QPrinter *printer);

}

#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// The whole self-contained English HTML page of one "exam-review-summary-1". It loads nothing
// (its Content-Security-Policy allows only the inline style sheet), escapes every text of the
// summary and writes at most 5000 measure rows. Writes nothing and keeps no state. Throws
// KestrilonNext::Error "Unsupported development summary" for any other contract, a
// "professional_ready" that is not the boolean false or an "opinion_status" other than
// "not_assessable"; the attribution section's errors pass through.
QString renderExamSummaryHtml(const QJsonObject &summary);

// The number of measure rows the page writes at most.
constexpr int examSummaryHtmlRowLimit = 5000;

}

#pragma once

#include <QString>

namespace KestrilonNext {

constexpr int recordedReportLabelCount = 29;

// Label 'index' (0..28) of the recorded frame review report in one of "en", "he", "ar", "ru",
// "fr", "es" exactly as written (callers resolve aliases first); otherwise throws
// "recorded_report_label_contract".
QString recordedReportLabel(const QString &language, int index);

}

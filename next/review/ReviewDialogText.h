#pragma once

#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The recorded source review dialog's own texts in its six languages, independent of the
// application's catalogue. Never fail: an unknown key or language gives an empty text.
constexpr int reviewStatusTextCount = 27;
constexpr int reviewLabelTextCount = 21;

// Status text 'key' with "%N" replaced by argument N where it exists (others stay as written).
QString reviewStatusText(const QString &language, int key, const QStringList &arguments = QStringList());
QString reviewLabelText(const QString &language, int key);

}

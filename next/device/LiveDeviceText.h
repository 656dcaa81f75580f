#pragma once

#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The bench probe's own table of 43 texts in the six interface languages (en, he, ar, ru, fr,
// es). Placeholders "%N" take the N-th argument; one without an argument stays as it is, and
// replaced text is not searched again. An index outside 0-42 or a language that does not
// resolve gives an empty text.
QString liveDeviceText(const QString &language, int index, const QStringList &arguments = QStringList());

constexpr int liveDeviceTextCount = 43;

// Fills "%N" placeholders in one pass, as the page's text tables do.
QString fillPlaceholders(const QString &text, const QStringList &arguments);

}

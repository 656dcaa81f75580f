#pragma once

#include <QString>

namespace KestrilonNext {

// The interface-language form of a stored status sentence. Sentences that carry counts or a
// state word are matched against their templates, so the template is translated and the
// numbers are put back unchanged; any other text is looked up whole. Never fails.
QString translateStatusText(const QString &text);

}

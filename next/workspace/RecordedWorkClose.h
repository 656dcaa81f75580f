#pragma once

#include <QString>

namespace KestrilonNext {

// Rows of the notice shown when a close is refused because recorded-source work is pending.
enum RecordedWorkCloseRow {
    RecordedWorkCloseTitle = 0,
    RecordedWorkCloseOwnWork = 1,
    RecordedWorkCloseOtherWork = 2,
    RecordedWorkCloseOkButton = 3,
};

// The notice's text for the language (resolved with resolveInterfaceLanguage) and row. These
// texts are fixed in the program, in UTF-8, and never pass through the translator: the notice
// must speak the language the work was begun in, whatever the current catalogue is. A language
// that does not resolve to one of the six, or a row outside 0..3, gives the empty text.
QString recordedWorkCloseText(const QString &language, int row);

}

using KestrilonNext::recordedWorkCloseText;

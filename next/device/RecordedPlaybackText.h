#pragma once

#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The playback page's and its charts' own texts in the six interface languages, keyed by the
// English text. English goes through the translator in "RecordedFilePlayback"; a language that
// does not resolve, or a key missing from the table in another language, gives an empty text.
QString recordedPlaybackText(const QString &language, const QString &key,
                             const QStringList &arguments = QStringList());

constexpr int recordedPlaybackTextCount = 53;
// The English key of table row 'row' (for checks of the table).
QString recordedPlaybackKey(int row);

}

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The explicitly synthetic example case the development launcher can build into a new
// database, with its recording written beside it. No widgets.

// The fictional examinees, in order: first, second, third.
QStringList syntheticExamineeNames();

// The recording's path: the database path with ".synthetic-recording.json" appended.
QString syntheticRecordingPath(const QString &databasePath);

// One "case-dossier-entry-1" object; an empty subject makes it a shared entry.
QJsonObject syntheticDossierEntry(const QString &sourceId, const QString &subjectId, const QString &kind,
                                  const QString &text);

// The "kestrilon-next-recording-1" document (five channels of 260 samples, one presentation of
// `questionId`) as indented JSON, numbers as Qt writes them in any locale.
QByteArray syntheticRecordingDocument(const QString &questionId);

// Fills a NEW database at `databasePath` with the synthetic case, writes the recording beside it
// and stores its descriptive analysis. Refuses when either file exists; never writes over
// anything. Throws KestrilonNext::Error (its own refusals and the Store's); whatever was
// written before a failure stays, so a repeated run refuses.
void createSyntheticDemo(const QString &databasePath);

}

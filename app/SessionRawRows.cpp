#include "app/SessionRawRows.h"

#include "app/ClassicDatabase.h"

#include <QFileInfo>

namespace SessionRawRows {

const char incompleteText[] =
    "The raw signal rows of the linked legacy session are incomplete: the rest is stored from its recording "
    "once the database has room, at the latest at the next start. Nothing was read from them; try again then.";

QString sessionsFolderOf(const QString& databasePath)
{
    return QFileInfo(databasePath).absolutePath() + QStringLiteral("/sessions/");
}

State state(ClassicDatabase& database, const QString& sessionsFolder, int sessionId)
{
    const QString chart = sessionsFolder + QString::number(sessionId);
    // Without a record of a chart there is nothing to fill: the rows are what they are, and a
    // reader says when there are none.
    const QFileInfo file(chart);
    if (!file.exists() || (!file.isSymLink() && file.size() < ClassicDatabase::chartRowSize))
        return State::Whole;
    switch (database.rawFillDone(sessionId, chart)) {
    case 1:
        return State::Whole;
    case 0:
        return State::Incomplete;
    default:
        return State::Unreadable;
    }
}

}

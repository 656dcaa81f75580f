#pragma once

#include <QString>

class ClassicDatabase;

// Whether a recorded session's raw packets are all stored. A fill cut short (a full disk, a kill
// between two of its slices, a start-up fill still running) leaves the chart's first records; such
// rows are never read as the recording: analytics, signal views and exports of the session wait
// until the fill has gone on to the chart's last record.
namespace SessionRawRows {

enum class State {
    Whole,      // the rows reach the chart's last record (or, with no chart to tell, there are rows)
    Incomplete, // records of the chart are not stored yet
    Unreadable, // the rows could not be read
};

// The sessions folder beside a data folder's database ("<folder>/sessions/").
QString sessionsFolderOf(const QString& databasePath);

// sessionsFolder ends with '/'.
State state(ClassicDatabase& database, const QString& sessionsFolder, int sessionId);

// What a reader of the linked session's raw packets says while they are incomplete.
extern const char incompleteText[];

}

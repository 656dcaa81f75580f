#pragma once

#include "app/SqliteConnection.h"

#include <QString>

// Parent rows the analytics tables refer to, written behind the repositories: exams 1 to 3;
// incident 1 with issues 1 to 3; question events 1 to 4 of exam 1 and 5 to 6 of exam 2;
// machine repeat groups 1 to 3 of exam 1 and 4 of exam 2. Empty on success, else the reason.
QString seedAnalyticsParents(const QString &databasePath);

// A connection like the analysis-run saver's: its own, with foreign keys enforced. Busy
// retries do not pause, so that a test holding a lock fails fast.
class ForeignKeyConnection : public SqliteConnection
{
public:
    explicit ForeignKeyConnection(const QString &databasePath, bool foreignKeys = true);
    bool foreignKeysOn() const { return m_foreignKeysOn; }

protected:
    void pauseBeforeRetry() override {}

private:
    bool m_foreignKeysOn = false;
};

// 64 lower-case hexadecimal digits built from one character.
QString hexDigest(char c = 'a');

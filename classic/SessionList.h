#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class ClassicDatabase;

struct SessionListRow
{
    int sessionId = 0;
    QString customerName;
    QString startTime;
    QString length;
};

// The rows of the session list: newest first, filtered on the customer name (case-sensitive),
// searched in SQL over every session, so that a session older than the listed ones is still found.
class SessionList
{
public:
    struct Result
    {
        bool readOk = false;
        // More sessions matched than the list holds; the oldest of them are left out.
        bool cut = false;
        QVector<SessionListRow> rows;
    };

    static Result read(ClassicDatabase &database, const QString &sessionsFolder,
                       const QString &filter);

    // What read lists before any text is made: each listed session's id, its customer's name and its
    // start (seconds since the epoch), so that a list can make a row's texts when it shows the row.
    struct Found
    {
        bool readOk = false;
        bool cut = false;
        QVector<int> ids;
        QStringList customerNames;
        QVector<int> times;
    };
    static Found search(ClassicDatabase &database, const QString &filter);

    // sessionsFolder followed by the id in decimal.
    static QString chartFilePath(const QString &sessionsFolder, int sessionId);
    // The size of a regular chart file, looked at without opening it (the recorder may hold
    // it); -1 for a missing file, a link or another kind of file.
    static qint64 chartFileSize(const QString &path);
    // "HH:MM:SS" of 26-byte rows at 60 per second; hours are not wrapped at 24.
    static QString recordedLengthText(qint64 size);
    // Local time "MM/dd/yyyy HH:mm:ss".
    static QString startTimeText(qint64 secondsSinceEpoch);
};

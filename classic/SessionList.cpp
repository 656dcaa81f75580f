/*
 * Turns the sessions of the database into the texts of a list. read calls search, which fills
 * three parallel lists (ids, customer names, start times) whose entries at one index belong to the
 * same session, and makes one row from each index. A session's length does not come from the
 * database but is worked out from the size of its chart file.
 */
#include "classic/SessionList.h"

#include "app/ClassicDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>

SessionList::Found SessionList::search(ClassicDatabase &database, const QString &filter)
{
    Found found;
    // An empty filter is contained in any name, so it lets every session through.
    const auto wanted = [&filter](int, const QString &name, const QString &) {
        return name.contains(filter, Qt::CaseSensitive);
    };
    // Lists of unequal length count as a failed read, since read walks all three with one index.
    if (!database.sessionsMatching(wanted, found.ids, found.customerNames, found.times)
        || found.ids.size() != found.customerNames.size() || found.ids.size() != found.times.size())
        return Found();
    found.readOk = true;
    // The database delivers one row past the limit, so that a cut list can tell.
    if (found.ids.size() > ClassicDatabase::sessionListLimit) {
        found.cut = true;
        // All three lists are cut to the same length, so that their indexes still agree.
        found.ids.resize(ClassicDatabase::sessionListLimit);
        found.customerNames = found.customerNames.mid(0, ClassicDatabase::sessionListLimit);
        found.times.resize(ClassicDatabase::sessionListLimit);
    }
    return found;
}

SessionList::Result SessionList::read(ClassicDatabase &database, const QString &sessionsFolder,
                                      const QString &filter)
{
    Result result;
    const Found found = search(database, filter);
    if (!found.readOk)
        return result;
    result.readOk = true;
    result.cut = found.cut;
    result.rows.reserve(found.ids.size());
    for (int i = 0; i < found.ids.size(); ++i) {
        SessionListRow row;
        row.sessionId = found.ids.at(i);
        row.customerName = found.customerNames.at(i);
        row.startTime = startTimeText(found.times.at(i));
        // A chart that cannot be measured gives -1, which becomes 00:00:00; the row is listed all
        // the same.
        row.length = recordedLengthText(chartFileSize(chartFilePath(sessionsFolder, found.ids.at(i))));
        result.rows.append(row);
    }
    return result;
}

QString SessionList::chartFilePath(const QString &sessionsFolder, int sessionId)
{
    return sessionsFolder + QString::number(sessionId);
}

qint64 SessionList::chartFileSize(const QString &path)
{
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || ::fstatat(AT_FDCWD, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    // AT_SYMLINK_NOFOLLOW makes a link report itself, so it ends here and its target's size is not
    // used.
    if (!S_ISREG(status.st_mode))
        return -1;
    return static_cast<qint64>(status.st_size);
}

QString SessionList::recordedLengthText(qint64 size)
{
    // For example 5616000 bytes / 26 = 216000 rows, / 60 = 3600 seconds, shown as 01:00:00. Both
    // divisions drop the remainder.
    qint64 seconds = 0;
    if (size > 0)
        seconds = (size / ClassicDatabase::chartRowSize) / 60;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 rest = seconds % 60;
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, zero)
        .arg(minutes, 2, 10, zero)
        .arg(rest, 2, 10, zero);
}

QString SessionList::startTimeText(qint64 secondsSinceEpoch)
{
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime),
                                 QStringLiteral("MM/dd/yyyy HH:mm:ss"));
}

#include "classic/SessionList.h"

#include "app/ClassicDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>

SessionList::Result SessionList::read(ClassicDatabase &database, const QString &sessionsFolder,
                                      const QString &filter)
{
    Result result;
    QVector<int> ids, times;
    QStringList names;
    const auto wanted = [&filter](int, const QString &name, const QString &) {
        return name.contains(filter, Qt::CaseSensitive);
    };
    if (!database.sessionsMatching(wanted, ids, names, times) || ids.size() != names.size()
        || ids.size() != times.size())
        return result;
    result.readOk = true;
    int count = ids.size();
    // The database delivers one row past the limit, so that a cut list can tell.
    if (count > ClassicDatabase::sessionListLimit) {
        count = ClassicDatabase::sessionListLimit;
        result.cut = true;
    }
    result.rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        SessionListRow row;
        row.sessionId = ids.at(i);
        row.customerName = names.at(i);
        row.startTime = startTimeText(times.at(i));
        row.length = recordedLengthText(chartFileSize(chartFilePath(sessionsFolder, ids.at(i))));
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
    if (!S_ISREG(status.st_mode))
        return -1;
    return static_cast<qint64>(status.st_size);
}

QString SessionList::recordedLengthText(qint64 size)
{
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

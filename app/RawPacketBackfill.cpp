#include "app/RawPacketBackfill.h"

#include "app/LogFile.h"

#include <QFile>

#include <sys/stat.h>

QVector<RawPacketBackfillEntry> fillMissingRawPackets(ClassicDatabase& database, const QString& sessionsFolder,
                                                      LogFile* log)
{
    QVector<RawPacketBackfillEntry> entries;
    QVector<int> ids;
    QVector<qint64> lastTimes;
    if (!database.sessionRawPacketEnds(ids, lastTimes)) {
        if (log)
            log->write("Sessions without raw packets could not be listed\n");
        return entries;
    }
    for (int k = 0; k < ids.size(); ++k) {
        const int id = ids.at(k);
        const QString chart = sessionsFolder + QString::number(id);
        struct stat st {};
        // No chart, or not one whole row: nothing is missing. Anything else that is not a plain
        // file is tried and refused by the evidence reader, and the refusal logged.
        if (::lstat(QFile::encodeName(chart).constData(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && st.st_size < ClassicDatabase::chartRowSize)
            continue;
        // Rows up to the chart's last record: filled. Rows short of it may be a fill a kill
        // stopped between two slices; the fill tells that from rows stored some other way.
        if (lastTimes.at(k) >= 0 && S_ISREG(st.st_mode)
            && lastTimes.at(k) >= qint64(st.st_size) / ClassicDatabase::chartRowSize - 1)
            continue;
        RawPacketBackfillEntry entry;
        entry.sessionId = id;
        entry.result = database.fillRawPacketsFromChart(id, chart, &entry.rows);
        entries.append(entry);
        if (!log)
            continue;
        switch (entry.result) {
        case ClassicDatabase::RawFill::Stored:
            log->write("Raw packets stored at start-up for session ");
            log->writeInt(id);
            log->write(": ");
            log->write(QByteArray::number(entry.rows));
            log->write(" rows\n");
            break;
        case ClassicDatabase::RawFill::AlreadyStored:
            break;
        case ClassicDatabase::RawFill::ChartUnreadable:
        case ClassicDatabase::RawFill::WriteFailed:
        case ClassicDatabase::RawFill::IdsWouldNotFit:
            log->write("Raw packets of session ");
            log->writeInt(id);
            log->write(entry.result == ClassicDatabase::RawFill::ChartUnreadable
                           ? " not stored at start-up: the chart file could not be read\n"
                           : entry.result == ClassicDatabase::RawFill::IdsWouldNotFit
                           ? " not stored at start-up: their ids would pass the highest id the database stores\n"
                           : " not stored at start-up: the database refused the rows\n");
            break;
        }
    }
    return entries;
}

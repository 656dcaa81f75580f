#include "app/SessionExportFile.h"

#include "app/ClassicDatabase.h"
#include "app/HrvRecord.h"
#include "app/LogFile.h"
#include "app/PulseRecord.h"
#include "evidence/ExportFileName.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <memory>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(SessionExportFile::nameUnitLimit == ClassicDatabase::customerNameLimit,
              "import takes every name the customer table can hold");

namespace {

constexpr mode_t exportMode = 0600;
constexpr qint64 copyRows = 4096;

bool fail(QString *error, const char *code)
{
    if (error)
        *error = QLatin1String(code);
    return false;
}

QByteArray int32Bytes(std::int32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

// Reads exactly 'size' bytes or fails.
bool readExactly(QIODevice &device, char *out, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 got = device.read(out + done, size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Copies the whole 26-byte rows of 'rowBytes' bytes from the device to the file.
bool copyChartRows(QIODevice &from, qint64 rowBytes, NewFile &to, bool &readFailed)
{
    readFailed = false;
    QByteArray buffer(int(copyRows * SessionExportFile::chartRowSize), '\0');
    qint64 left = rowBytes - rowBytes % SessionExportFile::chartRowSize;
    while (left > 0) {
        const qint64 piece = std::min<qint64>(left, buffer.size());
        if (!readExactly(from, buffer.data(), piece)) {
            readFailed = true;
            return false;
        }
        if (to.write(buffer.constData(), piece) != NewFile::Status::Ok)
            return false;
        left -= piece;
    }
    return true;
}

const QRegularExpression &pendingImportPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.import-([1-9][0-9]{0,8})-[0-9a-f]{32}$"));
    return pattern;
}

// The highest session id that a name in the sessions folder already stands for: a chart, or the
// pending chart of an import.
int highestChartId(const QString &sessionsFolder)
{
    static const QRegularExpression chartPattern(QStringLiteral("^[1-9][0-9]{0,9}$"));
    qint64 highest = 0;
    const QStringList names = QDir(sessionsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                             | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        qint64 id = 0;
        if (chartPattern.match(name).hasMatch())
            id = name.toLongLong();
        else if (const QRegularExpressionMatch pending = pendingImportPattern().match(name); pending.hasMatch())
            id = pending.captured(1).toLongLong();
        if (id <= INT_MAX)
            highest = std::max(highest, id);
    }
    return int(highest);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The identities (device, inode) of the charts of the sessions the database names: nothing with
// one of them is removed, moved or published under another id. All chart names are looked at
// before the database is asked, so that nothing done to the names while it answers changes what
// is taken; an id the database cannot answer for counts as named. Identities only, no open
// descriptors: an office's thousands of charts stay within the descriptor limit. An inode freed
// and given to a new file meanwhile only makes that file kept too.
class ChartIdentities
{
public:
    ChartIdentities(ClassicDatabase &database, int folder, const QStringList &names)
    {
        static const QRegularExpression chartPattern(QStringLiteral("^[1-9][0-9]{0,9}$"));
        QVector<QPair<qint64, LeftoverFile::Identity>> seen;
        for (const QString &name : names) {
            struct stat st {};
            if (chartPattern.match(name).hasMatch()
                && ::fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                seen.append({name.toLongLong(), {quint64(st.st_dev), quint64(st.st_ino)}});
        }
        for (const auto &chart : qAsConst(seen)) {
            bool exists = true;
            if (chart.first <= INT_MAX && database.sessionExists(int(chart.first), exists) && !exists)
                continue;
            m_identities.insert(chart.second);
        }
    }

    const QSet<LeftoverFile::Identity> &identities() const { return m_identities; }
    bool contains(const struct stat &st) const { return m_identities.contains({quint64(st.st_dev), quint64(st.st_ino)}); }

private:
    QSet<LeftoverFile::Identity> m_identities;
};

// The visible folder inside the sessions folder where start-up puts what it cannot prove to be a
// leftover; made 0700 when missing. -1 when it cannot be had or is not this account's own.
int quarantineFolderIn(int folder)
{
    return LeftoverFile::openQuarantineFolder(folder, QByteArrayLiteral("quarantine"));
}

void logSettled(LogFile *log, const QByteArray &name, LeftoverFile::Outcome outcome, const QByteArray &quarantined)
{
    if (!log || outcome == LeftoverFile::Outcome::Kept)
        return;
    log->write(outcome == LeftoverFile::Outcome::Removed ? "Left-over name removed: " : "Left-over file ");
    log->write(name);
    if (outcome == LeftoverFile::Outcome::Quarantined) {
        log->write(" moved to quarantine/");
        log->write(quarantined);
    }
    log->write("\n");
}

HrvRecord hrvRecordOf(const PulseRecord &pulse)
{
    HrvRecord record;
    record.time = pulse.time;
    record.t1 = pulse.t1;
    record.t2 = pulse.t2;
    record.t3 = pulse.t3;
    record.t4 = pulse.t4;
    record.s = pulse.s;
    record.p1 = pulse.p1;
    record.v = pulse.v;
    record.p2 = pulse.p2;
    record.hr = pulse.hr;
    record.spo2 = pulse.spo2;
    record.fake = pulse.fake;
    record.stats = pulse.stats;
    return record;
}

}

QString SessionExportFile::fileName(const QString &customerName, std::int32_t sessionTime)
{
    QString name;
    name.reserve(std::min(customerName.size(), ExportFileName::defaultMaxBytes) + 16);
    int bytes = 0;
    for (const QChar unit : customerName) {
        const char16_t low = unit.unicode() & 0xFF;
        // Cut as the other exports cut their names, so that the name and the pending name made
        // from it stay within what a file name may hold.
        bytes += low < 0x80 ? 1 : 2;
        if (bytes > ExportFileName::defaultMaxBytes)
            break;
        // A control character would make a name that the evidence reader refuses to import.
        name += (low == u'/' || low < 0x20 || low == 0x7F) ? QChar(u'_') : QChar(low);
    }
    return name + QLatin1Char('_') + QString::number(sessionTime) + QStringLiteral(".bst");
}

bool SessionExportFile::exportSession(ClassicDatabase &database, int sessionId,
                                      const QString &sessionsFolder,
                                      const QString &destinationFolder, QString *error,
                                      QString *writtenPath)
{
    if (sessionId < 1)
        return fail(error, "invalid_session_id");
    int customerId = 0;
    int sessionTime = 0;
    if (!database.session(sessionId, customerId, sessionTime))
        return fail(error, "session_missing");
    QString customerName, note;
    if (!database.customer(customerId, customerName, note))
        return fail(error, "customer_missing");
    QVector<PulseRecord> pulses;
    if (!database.pulseRows(sessionId, pulses))
        return fail(error, "pulse_rows_unreadable");
    // The reader delivers one row beyond its limit when there are more: never export a cut set.
    if (pulses.size() > ClassicDatabase::pulseRowLimit)
        return fail(error, "pulse_rows_over_limit");

    const QString folder = QFileInfo(destinationFolder).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return fail(error, "destination_unavailable");
    const QString leaf = fileName(customerName, sessionTime);
    const QString target = folder == QLatin1String("/") ? folder + leaf
                                                        : folder + QLatin1Char('/') + leaf;
    const QFileInfo targetInfo(target);
    if (targetInfo.exists() || targetInfo.isSymLink())
        return fail(error, "export_exists");

    // What a killed export into this folder left under its pending names goes first.
    static const QRegularExpression pendingExport(QStringLiteral("^.*\\.bst\\.[0-9a-f]{32}\\.part\\z"));
    LeftoverFile::settleCopiesIn(folder, pendingExport);
    const QString pending = target + QLatin1Char('.')
                            + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    NewFile::Status status;
    NewFile out = NewFile::create(pending, exportMode, status);
    if (status != NewFile::Status::Ok)
        return fail(error, "export_create_failed");

    QByteArray header = int32Bytes(customerName.size());
    for (const QChar unit : customerName) {
        char bytes[2];
        qToLittleEndian<quint16>(unit.unicode(), bytes);
        header.append(bytes, 2);
    }
    header += int32Bytes(sessionTime);
    header += int32Bytes(pulses.size());
    bool written = out.write(header) == NewFile::Status::Ok;
    QByteArray record(PulseRecord::byteSize, '\0');
    for (int i = 0; written && i < pulses.size(); ++i) {
        pulses.at(i).writeTo(record.data());
        written = out.write(record) == NewFile::Status::Ok;
    }
    if (!written) {
        out.discard();
        return fail(error, "export_write_failed");
    }

    std::unique_ptr<LockedEvidenceFile> chart;
    try {
        chart.reset(new LockedEvidenceFile(sessionsFolder + QString::number(sessionId),
                                           LockedEvidenceFile::maximumSize));
    } catch (const std::exception &) {
        out.discard();
        return fail(error, "chart_unreadable");
    }
    bool readFailed = false;
    if (!copyChartRows(*chart, chart->size(), out, readFailed)) {
        out.discard();
        return fail(error, readFailed ? "chart_unreadable" : "export_write_failed");
    }
    chart.reset();

    const NewFile::Status published = out.publishAs(leaf);
    // A pending name left behind leads to another file, or is a second name of the finished
    // export: the export itself is complete and on disk.
    if (published != NewFile::Status::Ok && published != NewFile::Status::PendingNameLeft) {
        out.discard();
        return fail(error, published == NewFile::Status::TargetExists ? "export_exists"
                           : published == NewFile::Status::SyncFailed ? "export_write_failed"
                                                                      : "export_publish_failed");
    }
    out.close();
    if (writtenPath)
        *writtenPath = target;
    return true;
}

bool SessionExportFile::importSession(ClassicDatabase &database, const QString &sessionsFolder,
                                      const QString &filePath, QString *error, int *newSessionId)
{
    std::unique_ptr<LockedEvidenceFile> in;
    try {
        in.reset(new LockedEvidenceFile(filePath, LockedEvidenceFile::maximumSize));
    } catch (const std::exception &) {
        return fail(error, "import_unreadable");
    }
    const qint64 size = in->size();
    qint64 offset = 0;
    char field[headerFieldSize];

    // Every count is checked against what remains before anything is read or created.
    if (size - offset < headerFieldSize || !readExactly(*in, field, headerFieldSize))
        return fail(error, "import_malformed");
    offset += headerFieldSize;
    const qint32 nameUnits = qFromLittleEndian<qint32>(field);
    if (nameUnits < 0 || 2 * qint64(nameUnits) > size - offset - 2 * headerFieldSize)
        return fail(error, "import_malformed");
    // Refused before the name is read: a name of millions of units would hold the window for
    // seconds and no list or file name could show it.
    if (nameUnits > nameUnitLimit)
        return fail(error, "name_too_long");
    QByteArray nameBytes(2 * nameUnits, '\0');
    if (!readExactly(*in, nameBytes.data(), nameBytes.size()))
        return fail(error, "import_malformed");
    offset += nameBytes.size();
    QString name;
    name.reserve(nameUnits);
    for (int i = 0; i < nameUnits; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(nameBytes.constData() + 2 * i);
        if (unit == 0)
            break;
        name += QChar(unit);
    }
    // The stored session time is not used: the imported session is dated by the import.
    if (!readExactly(*in, field, headerFieldSize))
        return fail(error, "import_malformed");
    offset += headerFieldSize;
    if (!readExactly(*in, field, headerFieldSize))
        return fail(error, "import_malformed");
    offset += headerFieldSize;
    const qint32 pulseCount = qFromLittleEndian<qint32>(field);
    if (pulseCount < 0 || qint64(pulseCount) * PulseRecord::byteSize > size - offset)
        return fail(error, "import_malformed");
    const qint64 chartBytes = size - offset - qint64(pulseCount) * PulseRecord::byteSize;

    ClassicDatabase::Transaction transaction(database);
    // A lock another connection holds is no fault of the file: said as busy, nothing changed.
    if (!transaction.begun())
        return fail(error, database.lastFailureWasBusy() ? "database_busy" : "transaction_failed");
    NewFile chart;
    const auto rollBack = [&](const char *code) {
        if (chart.isOpen())
            chart.discard();
        transaction.rollBack();
        return fail(error, code);
    };

    bool lookedUp = false;
    int customerId = database.findCustomerByName(name, &lookedUp);
    if (!lookedUp)
        return rollBack("customer_insert_failed");
    const bool createdCustomer = customerId < 0;
    bool idWouldNotFit = false;
    if (customerId < 0) {
        if (!database.insertCustomer(name, QString(), &idWouldNotFit))
            return rollBack(idWouldNotFit ? "id_limit_reached" : "customer_insert_failed");
        customerId = database.findCustomerByName(name);
        if (customerId < 0)
            return rollBack("customer_insert_failed");
    }
    // A restored, older database may hand out ids whose charts are still in the folder: the new
    // session takes an id past them too.
    const int sessionId = database.insertSession(customerId, highestChartId(sessionsFolder), &idWouldNotFit);
    if (sessionId < 1)
        return rollBack(idWouldNotFit ? "id_limit_reached" : "session_insert_failed");

    QByteArray recordBytes(PulseRecord::byteSize, '\0');
    for (qint32 i = 0; i < pulseCount; ++i) {
        if (!readExactly(*in, recordBytes.data(), recordBytes.size()))
            return rollBack("import_unreadable");
        const PulseRecord pulse = PulseRecord::fromBytes(recordBytes.constData());
        if (!database.insertPulse(sessionId, pulse.time, pulse.hrRaw, pulse.iterval,
                                  hrvRecordOf(pulse)))
            return rollBack("pulse_insert_failed");
    }

    // The chart is written under a pending name and takes the session's name only once the row is
    // committed: an import cut off before that leaves no file a later session would find under
    // its own id.
    const QString chartName = QString::number(sessionId);
    if (QFileInfo::exists(sessionsFolder + chartName))
        return rollBack("chart_exists");
    NewFile::Status status;
    chart = NewFile::create(sessionsFolder + QStringLiteral(".import-") + chartName + QLatin1Char('-')
                                + QUuid::createUuid().toString(QUuid::Id128),
                            exportMode, status);
    if (status != NewFile::Status::Ok)
        return rollBack("chart_create_failed");
    bool readFailed = false;
    if (!copyChartRows(*in, chartBytes, chart, readFailed))
        return rollBack(readFailed ? "import_unreadable" : "chart_write_failed");
    if (chart.sync() != NewFile::Status::Ok)
        return rollBack("chart_write_failed");
    const ClassicDatabase::Transaction::Outcome committed = transaction.commit();
    if (committed == ClassicDatabase::Transaction::Outcome::RolledBack)
        return rollBack("commit_failed");
    if (committed == ClassicDatabase::Transaction::Outcome::Ended) {
        // COMMIT failed after the transaction became durable, or not: the rows decide the chart's fate.
        bool stored = false;
        if (!database.sessionExists(sessionId, stored)) {
            // Unknown: the synced chart stays under its pending name for the start-up step.
            chart.close();
            return fail(error, "commit_failed");
        }
        if (!stored)
            return rollBack("commit_failed");
    }
    const NewFile::Status published = chart.publishAs(chartName);
    if (published != NewFile::Status::Ok && published != NewFile::Status::PendingNameLeft) {
        // The committed rows go again: without their chart they would be a session with no recording.
        // Rows that cannot go keep their synced chart under its pending name, which the next start
        // takes up as a killed import's.
        if (database.removeSession(sessionId, createdCustomer ? customerId : -1))
            chart.discard();
        else
            chart.close();
        return fail(error, published == NewFile::Status::TargetExists ? "chart_exists" : "chart_write_failed");
    }
    chart.close();
    if (newSessionId)
        *newSessionId = sessionId;
    return true;
}

bool SessionExportFile::importSessionFile(ClassicDatabase &database, const QString &sessionsFolder,
                                          const QString &filePath, QString *error)
{
    int sessionId = -1;
    if (!importSession(database, sessionsFolder, filePath, error, &sessionId))
        return false;
    // A fill refused now is not lost: the next start fills every session without raw packets.
    (void)database.fillRawPacketsFromChart(sessionId, sessionsFolder + QString::number(sessionId));
    return true;
}

QVector<SessionExportFile::InterruptedImport>
SessionExportFile::finishInterruptedImports(ClassicDatabase &database, const QString &sessionsFolder, LogFile *log)
{
    QVector<InterruptedImport> done;
    const int folder = ::open(QFile::encodeName(sessionsFolder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return done;
    const QStringList names = QDir(sessionsFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    const bool anyLeft = std::any_of(names.begin(), names.end(), [](const QString &name) {
        return LeftoverFile::isRemovalName(QFile::encodeName(name)) || pendingImportPattern().match(name).hasMatch();
    });
    if (!anyLeft) {
        ::close(folder);
        return done;
    }
    const ChartIdentities charts(database, folder, names);
    int quarantine = -1;
    const auto settle = [&](const QByteArray &name) {
        if (quarantine < 0)
            quarantine = quarantineFolderIn(folder);
        if (quarantine < 0)
            return LeftoverFile::Outcome::Kept; // never removed for want of a place to keep it
        QByteArray placed;
        const LeftoverFile::Outcome outcome = LeftoverFile::settle(folder, name, charts.identities(), quarantine, &placed);
        logSettled(log, name, outcome, placed);
        return outcome;
    };
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(name);
        if (LeftoverFile::isRemovalName(native))
            settle(native);
    }
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pendingImportPattern().match(name);
        if (!match.hasMatch())
            continue;
        const int id = match.captured(1).toInt();
        const QByteArray pending = QFile::encodeName(name);
        bool exists = false;
        if (!database.sessionExists(id, exists))
            continue; // unknown: nothing is touched
        const QByteArray finalName = QByteArray::number(id);
        if (!exists) {
            // The chart of an import that never committed: a second name goes; sole data is kept
            // in the quarantine, since a name alone never proves which file it holds.
            if (settle(pending) != LeftoverFile::Outcome::Kept) {
                done.append({id, false});
                if (log) {
                    log->write("Chart of an import that never committed taken away: ");
                    log->write(pending);
                    log->write("\n");
                }
            }
            continue;
        }
        struct stat published {};
        if (::fstatat(folder, finalName.constData(), &published, AT_SYMLINK_NOFOLLOW) == 0) {
            // Killed between the link and the removal of the pending name: a second name of one file.
            struct stat st {};
            if (::fstatat(folder, pending.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(published, st))
                settle(pending);
            continue;
        }
        const int fd = ::openat(folder, pending.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        NewFile::Status status = NewFile::Status::PublishFailed;
        // Never another session's chart under this id, whatever the pending name led to.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && !charts.contains(held))
            status = NewFile::publishDescriptor(folder, fd, pending, finalName);
        ::close(fd);
        if (status == NewFile::Status::Ok || status == NewFile::Status::PendingNameLeft) {
            done.append({id, true});
            if (log) {
                log->write("Interrupted import of session ");
                log->writeInt(id);
                log->write(" completed: its chart took its name\n");
            }
        }
    }
    if (quarantine >= 0)
        ::close(quarantine);
    ::close(folder);
    return done;
}

#pragma once

// Proves from the kernel's side that a database commit is on disk before the call returns:
// the test program runs one of its own test functions again under strace, the child does the
// work in a given folder and then calls unlink() on a marker name, and the recorded
// fsync/fdatasync/unlink calls are checked. A rollback journal removed without a following
// sync of its folder can come back after a power cut and undo an acknowledged commit; a
// write-ahead log written and not synced, or made and its folder not synced, can lose one.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <unistd.h>

namespace SyscallTrace {

inline const char *childVariable() { return "KESTRILON_SYNC_TRACE_FOLDER"; }

// The folder the child works in; empty when this process is no traced child.
inline QString childFolder()
{
    return QFile::decodeName(qgetenv(childVariable()));
}

inline QString markerOf(const QString &folder)
{
    return folder + QStringLiteral("/call-returned");
}

// Called by the child right after the call under test returned.
inline void markReturn(const QString &folder)
{
    ::unlink(QFile::encodeName(markerOf(folder)).constData());
}

// Runs this program for one test function under strace (the calls named in `calls`), as a child
// working in `folder`; the trace's lines in `lines` and the folder's real path in `real`. Empty
// on success, otherwise what failed.
inline QString traceChild(const QString &testFunction, const QString &folder, const QString &calls, QString &real,
                          QStringList &lines)
{
    real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty())
        return QStringLiteral("no folder %1").arg(folder);
    const QString traceFile = real + QStringLiteral("/strace.txt");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable()), real);
    // LeakSanitizer cannot run under ptrace; the child is traced only for its system calls.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("strace"),
                {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-qq"), QStringLiteral("-e"),
                 QStringLiteral("trace=") + calls, QStringLiteral("-o"), traceFile,
                 QCoreApplication::applicationFilePath(), testFunction});
    if (!child.waitForStarted(-1))
        return QStringLiteral("strace could not be started (scripts/deps installs it)");
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QStringLiteral("traced child failed: ") + QString::fromLocal8Bit(child.readAll());

    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no trace written");
    lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return QString();
}

// Runs this program for one test function (with its data tag, "function:tag") under strace,
// as a child working in 'folder' (an existing folder; its real path is used). Answers an empty
// text when every journal removal in the folder before the marker was followed at once by a
// successful sync of the folder itself, and at least one commit happened; otherwise what broke.
inline QString checkJournalRemovalsSynced(const QString &testFunction, const QString &folder)
{
    QString real;
    QStringList lines;
    const QString failed =
        traceChild(testFunction, folder, QStringLiteral("fsync,fdatasync,unlink,unlinkat"), real, lines);
    if (!failed.isEmpty())
        return failed;
    const QString escaped = QRegularExpression::escape(real);
    const QRegularExpression journalRemoved(QStringLiteral("^(\\d+) +unlink(?:at)?\\((?:AT_FDCWD, )?\"")
                                            + escaped + QStringLiteral("/[^\"/]+-journal\".*\\) += 0$"));
    const QRegularExpression folderSynced(QStringLiteral("^(\\d+) +f(?:data)?sync\\(\\d+<") + escaped
                                          + QStringLiteral(">\\) += 0$"));
    const QString marker = QLatin1Char('"') + markerOf(real) + QLatin1Char('"');

    int removals = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(marker)) {
            if (removals == 0)
                return QStringLiteral("no journal was removed before the call returned:\n") + lines.mid(0, i + 1).join('\n');
            return QString();
        }
        const QRegularExpressionMatch removal = journalRemoved.match(lines.at(i));
        if (!removal.hasMatch())
            continue;
        ++removals;
        // The next traced call of the same process must sync the folder.
        int next = i + 1;
        while (next < lines.size() && !lines.at(next).startsWith(removal.captured(1) + QLatin1Char(' ')))
            ++next;
        const QRegularExpressionMatch synced =
            next < lines.size() ? folderSynced.match(lines.at(next)) : QRegularExpressionMatch();
        if (!synced.hasMatch())
            return QStringLiteral("journal removed without a folder sync after it:\n")
                + lines.mid(qMax(0, i - 4), next - qMax(0, i - 4) + 1).join('\n');
    }
    return QStringLiteral("the marker call is missing from the trace");
}


// As checkJournalRemovalsSynced, for a database under SQLite's write-ahead log: every write to a
// log in the folder is followed, before any other traced call of its process, by a sync of that
// log (the commit is on disk when the call returns), a log made there is followed by a sync of
// the folder before the marker, a journal removed there (the change into the log's mode goes
// through one) is followed at once by a sync of the folder, and at least one commit reached a
// log before the marker.
inline QString checkLogCommitsSynced(const QString &testFunction, const QString &folder)
{
    QString real;
    QStringList lines;
    const QString failed = traceChild(testFunction, folder,
                                      QStringLiteral("fsync,fdatasync,unlink,unlinkat,openat,pwrite64"), real, lines);
    if (!failed.isEmpty())
        return failed;
    const QString escaped = QRegularExpression::escape(real);
    const QRegularExpression logWritten(QStringLiteral("^(\\d+) +pwrite64\\((\\d+)<") + escaped
                                        + QStringLiteral("/[^>/]+-wal>, .* = \\d+$"));
    const QRegularExpression logSynced(QStringLiteral("^(\\d+) +f(?:data)?sync\\(\\d+<") + escaped
                                       + QStringLiteral("/[^>/]+-wal>\\) += 0$"));
    const QRegularExpression logMade(QStringLiteral("^(\\d+) +openat\\(AT_FDCWD(?:<[^>]*>)?, \"") + escaped
                                     + QStringLiteral("/[^\"/]+-wal\", [^)]*O_CREAT.*\\) = \\d+<"));
    // The folder opened to be synced: the sync is the call after it.
    const QRegularExpression folderOpened(QStringLiteral("^(\\d+) +openat\\(AT_FDCWD(?:<[^>]*>)?, \"") + escaped
                                          + QStringLiteral("\", O_RDONLY"));
    const QRegularExpression journalRemoved(QStringLiteral("^(\\d+) +unlink(?:at)?\\((?:AT_FDCWD, )?\"")
                                            + escaped + QStringLiteral("/[^\"/]+-journal\".*\\) += 0$"));
    const QRegularExpression folderSynced(QStringLiteral("^(\\d+) +f(?:data)?sync\\(\\d+<") + escaped
                                          + QStringLiteral(">\\) += 0$"));
    const QString marker = QLatin1Char('"') + markerOf(real) + QLatin1Char('"');
    const auto nextOfProcess = [&lines, &folderOpened](int i, const QString &pid) {
        int next = i + 1;
        while (next < lines.size()
               && (!lines.at(next).startsWith(pid + QLatin1Char(' ')) || folderOpened.match(lines.at(next)).hasMatch()))
            ++next;
        return next;
    };

    int commits = 0;
    int madeAt = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.contains(marker)) {
            if (commits == 0)
                return QStringLiteral("no commit reached a log before the call returned:\n")
                    + lines.mid(0, i + 1).join('\n');
            if (madeAt >= 0)
                return QStringLiteral("a log was made without a folder sync after it:\n")
                    + lines.mid(madeAt, i - madeAt + 1).join('\n');
            return QString();
        }
        if (const QRegularExpressionMatch made = logMade.match(line); made.hasMatch()) {
            madeAt = i;
            continue;
        }
        if (folderSynced.match(line).hasMatch()) {
            madeAt = -1;
            continue;
        }
        if (logSynced.match(line).hasMatch()) {
            ++commits;
            continue;
        }
        if (const QRegularExpressionMatch removal = journalRemoved.match(line); removal.hasMatch()) {
            const int next = nextOfProcess(i, removal.captured(1));
            if (next >= lines.size() || !folderSynced.match(lines.at(next)).hasMatch())
                return QStringLiteral("journal removed without a folder sync after it:\n")
                    + lines.mid(qMax(0, i - 4), next - qMax(0, i - 4) + 1).join('\n');
            continue;
        }
        const QRegularExpressionMatch written = logWritten.match(line);
        if (!written.hasMatch())
            continue;
        // Frames of one commit come in a row; the first other call of the process syncs them.
        int next = nextOfProcess(i, written.captured(1));
        while (next < lines.size() && logWritten.match(lines.at(next)).hasMatch())
            next = nextOfProcess(next, written.captured(1));
        if (next >= lines.size() || !logSynced.match(lines.at(next)).hasMatch())
            return QStringLiteral("log written without a sync of it after the write:\n")
                + lines.mid(qMax(0, i - 4), next - qMax(0, i - 4) + 1).join('\n');
    }
    return QStringLiteral("the marker call is missing from the trace");
}

}

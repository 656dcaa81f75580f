#pragma once

// Proves from the kernel's side that a database commit is on disk before the call returns:
// the test program runs one of its own test functions again under strace, the child does the
// work in a given folder and then calls unlink() on a marker name, and the recorded
// fsync/fdatasync/unlink calls are checked. A rollback journal removed without a following
// sync of its folder can come back after a power cut and undo an acknowledged commit.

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

// Runs this program for one test function (with its data tag, "function:tag") under strace,
// as a child working in 'folder' (an existing folder; its real path is used). Answers an empty
// text when every journal removal in the folder before the marker was followed at once by a
// successful sync of the folder itself, and at least one commit happened; otherwise what broke.
inline QString checkJournalRemovalsSynced(const QString &testFunction, const QString &folder)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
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
                 QStringLiteral("trace=fsync,fdatasync,unlink,unlinkat"), QStringLiteral("-o"), traceFile,
                 QCoreApplication::applicationFilePath(), testFunction});
    if (!child.waitForStarted(30000))
        return QStringLiteral("strace could not be started (scripts/deps installs it)");
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QStringLiteral("traced child failed: ") + QString::fromLocal8Bit(child.readAll());

    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no trace written");
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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

}

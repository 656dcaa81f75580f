/*
 * Shows the service's English health lines in the interface language without losing anything the
 * service said. For most rows the expected text is rebuilt from constants and the report's own
 * fields, and only an exact match is replaced by translated templates; any other text is returned
 * untouched. Where a path or other value is known only from the text, it is cut out behind a fixed
 * prefix. The last two functions are about restoring: one looks for a candidate file on disk, the
 * other words the steps for a candidate path.
 */
#include "workflow/admin/HealthTexts.h"

#include "evidence/InterfaceText.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// These texts serve twice, as the wording to compare with and as the key given to trInterface.
// Changing a word here alone makes the comparison fail, and the row then appears untranslated.
const char *const kIntegrityPassed = "Database integrity check passed.";
const char *const kIntegrityWarnings = "Database integrity check returned warnings.";
const char *const kIntegrityNotRun = "Database integrity check could not run.";
const char *const kFileSize = "DB file size: %1 bytes";
const char *const kMissingAttachments = "Missing attachment files: %1";
const char *const kOrphanSnapshots = "Orphan report snapshots: %1";
const char *const kManualBackups = "Manual database backups only. Automatic scheduling is not enabled.";
// The prefix is for cutting the path out of the service's text, the line with %1 for showing it
// translated. The autosave pair below is used in the same way.
const char *const kConfiguredPath = "Configured backup path: ";
const char *const kConfiguredPathLine = "Configured backup path: %1";
const char *const kLogsLine = "Diagnostics logs: %1";
const char *const kPendingSync = "Pending sync queue items: %1";
const char *const kSyncDisabled = "Synchronization is disabled. No remote service or transfer is configured.";
const char *const kRestoreStaged = "Restore is staged-only in this phase. Validated backups can be copied into "
                                   "restore staging without overwriting the live DB.";
const char *const kNoCandidate = "No restore candidate is staged.";
// %1 is the candidate and %2 the live database, in the order stagedRestoreText passes them.
const char *const kCandidateSteps =
    "Staged restore candidate: %1\nThe program never replaces the live database itself. To restore: close "
    "Kestrilon, keep a copy of the live database %2, replace it with the candidate file, then start Kestrilon "
    "again and check this page.";
const char *const kNoAutosaves = "No autosaves recorded yet.";
const char *const kLatestAutosave = "Latest autosave: ";
const char *const kLatestAutosaveLine = "Latest autosave: %1";

QString english(const char *format, const QString &value)
{
    return QString::fromUtf8(format).arg(value);
}

// The service fills its placeholder lines from the translation table; a line counts as
// expected in English and in the form the service gives it.
QStringList expectedForms(const char *format, const QString &value)
{
    QStringList forms{english(format, value)};
    const QString serviceForm = trInterface(format).arg(value);
    // When the translation reads the same as the English, the list keeps a single entry.
    if (serviceForm != forms.first())
        forms << serviceForm;
    return forms;
}

bool isExpected(const QString &text, const QString &before, const QStringList &lines, const QString &after = QString())
{
    // The whole text must match; a line that merely occurs inside a longer text does not count.
    for (const QString &line : lines) {
        if (text == before + line + after)
            return true;
    }
    return false;
}

QString translated(const char *format, const QString &value)
{
    return fillPlaceholders(trInterface(format), {value});
}

QString isolated(const QString &path, bool rightToLeft)
{
    // U+2066 and U+2069 open and close a left-to-right isolate. Without them the separators and
    // parts of a path could appear in the wrong order inside right-to-left text.
    return rightToLeft ? QChar(0x2066) + path + QChar(0x2069) : path;
}

}

QString schemaHealthText(const SystemHealthReport &report)
{
    // A check that could not run has no result and says so on its first line; "returned
    // warnings" is for a check that ran and answered something other than "ok".
    const char *integrity = report.integrityResult == QLatin1String("ok") ? kIntegrityPassed
        : report.integrityResult.isEmpty()
            && report.schemaHealth.section(QLatin1Char('\n'), 0, 0) == QLatin1String(kIntegrityNotRun)
        ? kIntegrityNotRun
        : kIntegrityWarnings;
    const QString size = QString::number(report.databaseFileSize);
    const QString missing = QString::number(report.missingAttachmentCount);
    const QString orphans = QString::number(report.orphanReportSnapshotCount);
    bool expected = false;
    // The three counted lines are tried all in English, then all in the service's form; a mixture
    // is not recognised. The integrity line is compared in English both times. With "ok", 4096
    // bytes, 0 missing and 2 orphans, the English text must be "Database integrity check passed.",
    // "DB file size: 4096 bytes", "Missing attachment files: 0" and "Orphan report snapshots: 2",
    // joined by line breaks.
    for (const bool serviceForm : {false, true}) {
        const auto line = [serviceForm](const char *format, const QString &value) {
            return serviceForm ? trInterface(format).arg(value) : english(format, value);
        };
        expected = expected
            || report.schemaHealth
                == QStringList{QString::fromUtf8(integrity), line(kFileSize, size), line(kMissingAttachments, missing),
                               line(kOrphanSnapshots, orphans)}
                       .join(QLatin1Char('\n'));
    }
    // An extra line or a differing count shows the service's text whole, so no finding is dropped.
    if (!expected)
        return report.schemaHealth;
    return QStringList{trInterface(integrity), translated(kFileSize, size), translated(kMissingAttachments, missing),
                       translated(kOrphanSnapshots, orphans)}
        .join(QLatin1Char('\n'));
}

QString integrityResultText(const SystemHealthReport &report)
{
    if (report.integrityResult == QLatin1String("ok"))
        return trInterface("Passed");
    return report.integrityResult;
}

// Recognises two forms, the manual-backup notice or a configured path, each followed by the logs
// line. The second form is shown with the manual-backup notice added above it.
QString backupStatusText(const SystemHealthReport &report, bool rightToLeft)
{
    const QString text = report.backupStatus;
    const QString shownLogs = translated(kLogsLine, isolated(report.logsFolderPath, rightToLeft));
    const QStringList logsLines = expectedForms(kLogsLine, report.logsFolderPath);
    if (isExpected(text, QString::fromUtf8(kManualBackups) + QLatin1Char('\n'), logsLines))
        return trInterface(kManualBackups) + QLatin1Char('\n') + shownLogs;
    const QString prefix = QString::fromUtf8(kConfiguredPath);
    for (const QString &logsLine : logsLines) {
        const QString suffix = QLatin1Char('\n') + logsLine;
        // The size test keeps the length taken below from going negative. With the 24-character
        // prefix and a 6-character path, the text is 30 characters longer than the suffix; an
        // empty path gives length 0 and still matches.
        if (text.startsWith(prefix) && text.endsWith(suffix) && text.size() >= prefix.size() + suffix.size()) {
            const QString path = text.mid(prefix.size(), text.size() - prefix.size() - suffix.size());
            return QStringList{trInterface(kManualBackups),
                               translated(kConfiguredPathLine, isolated(path, rightToLeft)), shownLogs}
                .join(QLatin1Char('\n'));
        }
    }
    return text;
}

QString syncQueueText(const SystemHealthReport &report)
{
    const QString count = QString::number(report.pendingSyncCount);
    // The count line may be in either form, but the sentence after it must be the English one.
    if (!isExpected(report.syncStatus, QString(), expectedForms(kPendingSync, count),
                    QLatin1Char('\n') + QString::fromUtf8(kSyncDisabled)))
        return report.syncStatus;
    return translated(kPendingSync, count) + QLatin1Char('\n') + trInterface(kSyncDisabled);
}

QString restoreSafetyText(const SystemHealthReport &report)
{
    return report.restoreSafety == QString::fromUtf8(kRestoreStaged) ? trInterface(kRestoreStaged) : report.restoreSafety;
}

QString autosaveText(const SystemHealthReport &report)
{
    if (report.autosaveStatus == QString::fromUtf8(kNoAutosaves))
        return trInterface(kNoAutosaves);
    // Only the prefix is checked; whatever follows it goes into the translated line as it stands.
    // qstrlen counts bytes, which equal characters here because the prefix is plain ASCII: 17.
    if (report.autosaveStatus.startsWith(QString::fromUtf8(kLatestAutosave)))
        return translated(kLatestAutosaveLine, report.autosaveStatus.mid(int(qstrlen(kLatestAutosave))));
    return report.autosaveStatus;
}

QString newestRestoreCandidate(const QString &databasePath)
{
    if (databasePath.isEmpty())
        return QString();
    const QDir staging(QFileInfo(databasePath).absolutePath() + QStringLiteral("/restore-staging"));
    // The names begin with their UTC time, so the newest sorts last.
    const QStringList names = staging.entryList({QStringLiteral("Kestrilon_RestoreCandidate_*.db")},
                                                QDir::Files | QDir::NoSymLinks, QDir::Name);
    // A missing staging folder lists no names, so it gives the same empty answer as a folder
    // without candidates.
    return names.isEmpty() ? QString() : staging.filePath(names.last());
}

QString stagedRestoreText(const QString &candidatePath, const QString &databasePath, bool rightToLeft)
{
    if (candidatePath.isEmpty())
        return trInterface(kNoCandidate);
    return fillPlaceholders(trInterface(kCandidateSteps),
                            {isolated(candidatePath, rightToLeft), isolated(databasePath, rightToLeft)});
}

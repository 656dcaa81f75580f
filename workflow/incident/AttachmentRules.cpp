/*
 * Names attachment kinds and exams for display, and decides which stored reference may be opened
 * by narrowing it from text checks to the file on disk.
 */
#include "workflow/incident/AttachmentRules.h"

#include "evidence/InterfaceText.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

const char *const kAttachmentNotOpenable =
    "Only a plain, non-executable file on this computer can be opened from here.";

const QVector<AttachmentKind> &attachmentKinds()
{
    // Built once, so the returned reference stays valid between calls.
    static const QVector<AttachmentKind> kinds = {
        {"consent_scan", "Consent scan"},
        {"evidence_doc", "Evidence document"},
        {"report_file", "Report file"},
        {"chart_export", "Chart export"},
        {"general_note_file", "General note file"},
    };
    return kinds;
}

QString attachmentKindLabel(const QString &code)
{
    for (const AttachmentKind &kind : attachmentKinds()) {
        if (code == QLatin1String(kind.code))
            return trInterface(kind.label);
    }
    return code;
}

QString attachmentExamText(int examId)
{
    return examId < 1 ? trInterface("Case-level") : QString::number(examId);
}

namespace {

// Desktop entries are recognised by name without regard to case.
bool namesDesktopEntry(const QString &path)
{
    return path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
}

} // namespace

QString openableAttachmentPath(const QString &storageReference)
{
    // Refused on the text alone, before the file system is asked.
    if (!storageReference.startsWith(QLatin1Char('/')) || storageReference.contains(QChar(0))
        || namesDesktopEntry(storageReference))
        return QString();
    // Empty when the file does not exist. The name is tested again because "/a/note.txt" may link
    // to "/a/x.desktop".
    const QString resolved = QFileInfo(storageReference).canonicalFilePath();
    if (resolved.isEmpty() || namesDesktopEntry(resolved))
        return QString();
    struct stat st {};
    // lstat does not follow a link put at the resolved path meanwhile, so such a link fails the
    // regular file test.
    if (::lstat(QFile::encodeName(resolved).constData(), &st) != 0)
        return QString();
    // One execute bit is enough to refuse: mode 0644 passes, 0744 does not.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return QString();
    return resolved;
}

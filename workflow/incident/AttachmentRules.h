#pragma once

#include <QString>
#include <QVector>

// What the attachments tab shows and may open, without its widgets.

struct AttachmentKind
{
    const char *code;
    const char *label; // English; translated where shown
};

// The kinds an attachment is filed under, in the order of the kind list.
const QVector<AttachmentKind> &attachmentKinds();
// The translated label of the kind with exactly this code, else the code as stored.
QString attachmentKindLabel(const QString &code);
// "Case-level" (translated) for no exam (below 1), else the exam id in decimal.
QString attachmentExamText(int examId);

// The one text shown when a stored reference may not be handed to the desktop.
extern const char *const kAttachmentNotOpenable;

// The file the desktop may open for a stored reference, or empty when it must open nothing.
// The desktop opener starts programs for executables and ".desktop" entries, so only an
// absolute path naming an existing regular file without execute bits, neither by its own name
// nor through links ending ".desktop", qualifies. The answer is the resolved path that was
// checked, so that a link cannot be swapped between the check and the hand-over by name alone.
QString openableAttachmentPath(const QString &storageReference);

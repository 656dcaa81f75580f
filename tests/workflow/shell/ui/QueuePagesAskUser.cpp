/*
 * Stands in for the message boxes and choosers of the queue pages, so that a test never waits for
 * a person. Messages are appended to `shown` in the order they come, while confirm() and
 * chooseFolder() simply decline and leave no record.
 */
#include "QueuePagesAskUser.h"

void QueuePagesAskUser::warn(const QString &text)
{
    shown.append({QStringLiteral("warning"), nullptr, QString(), text});
}

void QueuePagesAskUser::inform(const QString &text)
{
    shown.append({QStringLiteral("information"), nullptr, QString(), text});
}

bool QueuePagesAskUser::confirm(const QString &)
{
    return false;
}

bool QueuePagesAskUser::chooseFolder(const QString &, QString &)
{
    return false;
}

void QueuePagesAskUser::warnOver(QWidget *parent, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("warning"), parent, title, text});
}

void QueuePagesAskUser::informOver(QWidget *parent, const QString &title, const QString &text)
{
    shown.append({QStringLiteral("information"), parent, title, text});
}

bool QueuePagesAskUser::chooseSaveFileOver(QWidget *, const QString &title, const QString &suggested,
                                         const QString &filter, QString &chosen)
{
    // The arguments are stored before the hook runs, so it can look at them. saveAnswer is read
    // afterwards, so the hook can still set it. On a cancel `chosen` is left as it was.
    chooserTitle = title;
    chooserSuggested = suggested;
    chooserFilter = filter;
    if (onChoose)
        onChoose();
    if (saveAnswer.isEmpty())
        return false;
    chosen = saveAnswer;
    return true;
}

void QueuePagesAskUser::runPrintPreview(QDialog &preview)
{
    // Counted before the hook, which therefore sees 1 during the first preview.
    ++previews;
    if (onPreview)
        onPreview(preview);
}

/*
 * Links the chapters of the operating guide to sections of the online guide and finds the guide's
 * folder on disk.
 */
#include "workflow/admin/ManualsGuide.h"

#include <QDir>
#include <QFileInfo>

const QHash<QString, QString> &manualGuideAnchors()
{
    static const QHash<QString, QString> anchors{
        {QStringLiteral("README.md"), QStringLiteral("contents")},
        {QStringLiteral("QuickStart.md"), QStringLiteral("daily")},
        {QStringLiteral("UserManual.md"), QStringLiteral("contents")},
        {QStringLiteral("EndToEndWorkflow.md"), QStringLiteral("example")},
        {QStringLiteral("PageReference.md"), QStringLiteral("queues")},
        {QStringLiteral("OperatorSupervisorGuide.md"), QStringLiteral("plan")},
        {QStringLiteral("ReviewerGuide.md"), QStringLiteral("analytics")},
        {QStringLiteral("AdminGuide.md"), QStringLiteral("settings")},
        {QStringLiteral("Troubleshooting.md"), QStringLiteral("troubleshooting")},
    };
    return anchors;
}

QString manualGuideAnchor(const QString &chapterFile)
{
    // Keys must match exactly, case and extension included: "QuickStart.md" gives "daily", while
    // "quickstart.md" falls back to "contents".
    return manualGuideAnchors().value(chapterFile, QStringLiteral("contents"));
}

QString manualsFolderPath(const QString &baseFolder)
{
    const QFileInfo folder(QDir(baseFolder).filePath(QStringLiteral("docs/kestrilon-guide")));
    // isDir() is false both for a missing path and for a plain file of that name, so the caller
    // need only test for an empty result.
    return folder.isDir() ? folder.absoluteFilePath() : QString();
}

#include "workflow/shell/ReportPdf.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextDocument>

#include <sys/stat.h>

namespace {

constexpr qint64 kChunk = 65536;
constexpr qint64 kMinimumPdfSize = 100;

bool renderPdf(const QTextDocument &source, QIODevice &out)
{
    QPdfWriter writer(&out);
    writer.setResolution(1200);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Point);
    QTextDocument copy;
    copy.setDefaultFont(source.defaultFont());
    copy.setHtml(source.toHtml());
    copy.print(&writer);
    return true;
}

}

bool writePdfFile(const QTextDocument &document, const QString &targetPath)
{
    if (document.isEmpty() || targetPath.isEmpty())
        return false;

    // Rendered straight into the open temporary file, never reopened by name, so nothing can
    // swap it between writing and checking. QTemporaryFile creates it with mode 0600.
    QTemporaryFile temporary(targetPath + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    if (!temporary.open())
        return false;
    renderPdf(document, temporary);
    if (!temporary.flush())
        return false;

    if (!temporary.seek(0) || temporary.size() < kMinimumPdfSize || temporary.read(5) != "%PDF-")
        return false;
    if (!temporary.seek(0))
        return false;

    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    // Before the first byte: QSaveFile would otherwise keep the umask's or the old file's mode.
    if (::fchmod(target.handle(), S_IRUSR | S_IWUSR) != 0) {
        target.cancelWriting();
        return false;
    }
    const qint64 total = temporary.size();
    qint64 copied = 0;
    while (copied < total) {
        const QByteArray chunk = temporary.read(kChunk);
        if (chunk.isEmpty() || target.write(chunk) != chunk.size()) {
            target.cancelWriting();
            return false;
        }
        copied += chunk.size();
    }
    return target.commit();
}

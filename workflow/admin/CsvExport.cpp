#include "workflow/admin/CsvExport.h"

#include <QSaveFile>

#include <sys/stat.h>

namespace {

constexpr qint64 kPiece = 65536;

CsvWriteFault &writeFault()
{
    static CsvWriteFault fault;
    return fault;
}

}

QString csvQuotedField(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvBareField(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return csvQuotedField(text);
    }
    return text;
}

void setCsvWriteFaultForTesting(CsvWriteFault fault)
{
    writeFault() = std::move(fault);
}

bool writeCsvFile(const QString &path, const QByteArray &content)
{
    if (path.isEmpty())
        return false;
    // QSaveFile writes beside the target and renames over it on commit (after an fsync); a
    // cancelled or failed write removes its temporary file and leaves the target alone.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Before the first byte, so the exported examination data is never readable by others.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        file.cancelWriting();
        return false;
    }
    qint64 written = 0;
    while (written < content.size()) {
        if (writeFault() && !writeFault()(written)) {
            file.cancelWriting();
            return false;
        }
        const qint64 length = std::min(kPiece, content.size() - written);
        if (file.write(content.constData() + written, length) != length) {
            file.cancelWriting();
            return false;
        }
        written += length;
    }
    return file.commit();
}

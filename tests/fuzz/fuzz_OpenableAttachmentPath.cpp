// A stored attachment reference as "Open Attachment" checks it before the desktop may open it.
// A leading "@" stands for a work folder holding a plain file, an executable script, a desktop
// entry and links to each, so that the corpus reaches every kind of file.
#include "FuzzSupport.h"

#include "workflow/incident/AttachmentRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

QString folder()
{
    static const QString made = [] {
        const QString root = QDir(Fuzz::workFolder()).canonicalPath() + QStringLiteral("/attachments");
        QDir().mkpath(root);
        Fuzz::writeFile(root + QStringLiteral("/plain.pdf"), "%PDF-1.4\n");
        Fuzz::writeFile(root + QStringLiteral("/run.sh"), "#!/bin/sh\n");
        QFile::setPermissions(root + QStringLiteral("/run.sh"), QFile::ReadOwner | QFile::ExeOwner);
        Fuzz::writeFile(root + QStringLiteral("/entry.desktop"), "[Desktop Entry]\nExec=true\n");
        QFile::link(root + QStringLiteral("/entry.desktop"), root + QStringLiteral("/entry-link.pdf"));
        QFile::link(root + QStringLiteral("/run.sh"), root + QStringLiteral("/run-link.pdf"));
        QFile::link(root + QStringLiteral("/plain.pdf"), root + QStringLiteral("/plain-link.pdf"));
        return root;
    }();
    return made;
}

} // namespace

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("plain.txt"), "@/plain.pdf"},
            {QStringLiteral("dotdot.txt"), "@/../attachments/./plain.pdf"},
            {QStringLiteral("plain-link.txt"), "@/plain-link.pdf"},
            {QStringLiteral("script.txt"), "@/run.sh"},
            {QStringLiteral("script-link.txt"), "@/run-link.pdf"},
            {QStringLiteral("desktop.txt"), "@/entry.desktop"},
            {QStringLiteral("desktop-link.txt"), "@/entry-link.pdf"},
            {QStringLiteral("relative.txt"), "plain.pdf"},
            {QStringLiteral("system.txt"), "/bin/sh"},
            {QStringLiteral("device.txt"), "/dev/null"},
            {QStringLiteral("windows.txt"), "C:\\cases\\statement.pdf"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QString reference = QString::fromUtf8(Fuzz::bytes(data, size));
    if (reference.startsWith(QLatin1Char('@')))
        reference = folder() + reference.mid(1);
    const QString opened = openableAttachmentPath(reference);
    if (opened.isEmpty())
        return 0;
    // Only the resolved form of an absolute reference, naming a plain file without execute bits
    // that is no desktop entry by either name.
    FUZZ_REQUIRE(reference.startsWith(QLatin1Char('/')));
    FUZZ_REQUIRE(opened == QFileInfo(reference).canonicalFilePath());
    FUZZ_REQUIRE(!opened.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive));
    FUZZ_REQUIRE(!reference.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive));
    struct stat info {};
    FUZZ_REQUIRE(::stat(QFile::encodeName(opened).constData(), &info) == 0);
    FUZZ_REQUIRE(S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0);
    // Asking again answers the same.
    FUZZ_REQUIRE(openableAttachmentPath(reference) == opened);
    return 0;
}

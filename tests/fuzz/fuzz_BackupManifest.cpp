// Workflow backup manifests as validation and restore staging read them beside a chosen backup:
// any bytes under "<backup>.manifest.txt". Only one "SHA256=" line of 64 lower-case hexadecimal
// digits yields a digest; anything else yields none, so that the backup is refused. A manifest
// vouches for a backup only when every line is one this program writes.
#include "FuzzSupport.h"

#include "workflow/service/WorkflowBackupFiles.h"

#include <QRegularExpression>

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray head = "DatabaseBackup=/srv/backups/Kestrilon_Backup_20261215_031500_123_x.db\r\n"
                            "CreatedAt=2026-12-15 03:15:00\r\n"
                            "AttachmentRoot=\r\n"
                            "ReportExportPath=\r\n"
                            "Scope=database_only; linked_media_not_copied; original_Windows_account_required\r\n";
    const QByteArray digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    return {{QStringLiteral("complete.txt"), head + "SHA256=" + digest + "\r\n"},
            {QStringLiteral("torn-before-digest.txt"), head},
            {QStringLiteral("two-digests.txt"), head + "SHA256=" + digest + "\r\nSHA256=" + digest + "\r\n"},
            {QStringLiteral("upper-case.txt"), head + "SHA256=" + digest.toUpper() + "\r\n"},
            {QStringLiteral("short-digest.txt"), head + "SHA256=" + digest.left(63) + "\r\n"},
            {QStringLiteral("bare-newlines.txt"), QByteArray(head).replace("\r\n", "\n") + "SHA256=" + digest},
            {QStringLiteral("empty.txt"), QByteArray()},
            {QStringLiteral("sync-not-confirmed.txt"),
             head + "FolderSync=not_confirmed\r\nSHA256=" + digest + "\r\n"},
            {QStringLiteral("created-not-a-time.txt"),
             QByteArray(head).replace("2026-12-15 03:15:00", "2026-02-30 25:15:00") + "SHA256=" + digest + "\r\n"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString digest = WorkflowBackupFiles::manifestDigest(input);
    FUZZ_REQUIRE(digest == WorkflowBackupFiles::manifestDigest(input));
    const bool vouches = WorkflowBackupFiles::manifestVouches(input, digest);
    // Only for the digest it records, and only when written as this program writes it.
    FUZZ_REQUIRE(!WorkflowBackupFiles::manifestVouches(input, QString(64, QLatin1Char('0'))) || digest == QString(64, QLatin1Char('0')));
    if (digest.isEmpty()) {
        FUZZ_REQUIRE(!vouches);
        return 0;
    }
    if (vouches) {
        FUZZ_REQUIRE(input.startsWith("DatabaseBackup=/") && input.endsWith("\r\n"));
        FUZZ_REQUIRE(input.count('\n') == input.count("\r\n"));
        FUZZ_REQUIRE(input.count('\n') == 6 || input.count('\n') == 7);
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    FUZZ_REQUIRE(hex.match(digest).hasMatch());
    FUZZ_REQUIRE(input.size() <= WorkflowBackupFiles::kManifestLimit);
    int digestLines = 0;
    for (const QByteArray &line : input.split('\n'))
        digestLines += line.startsWith("SHA256=") ? 1 : 0;
    FUZZ_REQUIRE(digestLines == 1);
    FUZZ_REQUIRE(input.contains("SHA256=" + digest.toLatin1()));
    return 0;
}

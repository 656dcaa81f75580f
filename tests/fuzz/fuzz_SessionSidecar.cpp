// Session sidecars read from a file as the hand-off does. The first byte picks what the rest is:
// even, the file itself; odd, the plaintext sealed with this process's key into the file.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/UserSeal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

const QSet<QString> kMessages = {QStringLiteral("Invalid/bounded encrypted evidence"),
                                 QStringLiteral("Wrong evidence kind"),
                                 QStringLiteral("Unsupported/oversized device diagnostic archive"),
                                 QStringLiteral("Cannot decrypt diagnostic with the user key of this user account"),
                                 QStringLiteral("Invalid diagnostic archive")};

QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/sidecars");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject record{{QStringLiteral("session_id"), 7},
                             {QStringLiteral("prepared_sha256"), QString(64, QLatin1Char('a'))}};
    const QJsonObject envelope{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                               {QStringLiteral("kind"), QStringLiteral("native-session-sidecar-1")},
                               {QStringLiteral("record"), record}};
    // A sidecar written by the writer (its key is this run's: replayed it fails to decrypt).
    const QString path = preparedReceiptPath(folder(), 7);
    QFile::remove(path);
    writeSessionSidecar(path, record);
    return {{QStringLiteral("plaintext.bin"), QByteArray(1, '\x01') + QJsonDocument(envelope).toJson(QJsonDocument::Compact)},
            {QStringLiteral("wrong-kind.bin"),
             QByteArray("\x01{\"contract\":\"next-device-diagnostic-1\",\"kind\":\"other\",\"record\":{}}")},
            {QStringLiteral("written.bin"), QByteArray(1, '\x00') + Fuzz::readFile(path)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dir = folder();
    if (size == 0)
        return 0;
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        const std::optional<QByteArray> blob = UserSeal::seal(contents);
        FUZZ_REQUIRE(blob.has_value());
        contents = SealedJsonEnvelope::magic + *blob;
    }
    const QString path = dir + QStringLiteral("/input.native-prepared");
    FUZZ_REQUIRE(Fuzz::writeFile(path, contents));
    const QStringList before = Fuzz::listing(dir);
    QJsonObject record;
    bool accepted = false;
    try {
        record = readSessionSidecar(path);
        accepted = true;
    } catch (const KestrilonNext::Error& e) {
        FUZZ_REQUIRE(kMessages.contains(QString::fromUtf8(e.what())));
    }
    // Reading changes nothing, accepted or not.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    if (accepted) {
        // Written anew by the writer, it reads back as the same record.
        const QString copy = dir + QStringLiteral("/copy.native-prepared");
        writeSessionSidecar(copy, record);
        FUZZ_REQUIRE(readSessionSidecar(copy) == record);
        FUZZ_REQUIRE(QFile::remove(copy));
    }
    FUZZ_REQUIRE(QFile::remove(path));
    return 0;
}

// A backup folder's manifest.json as the edition database's folder verification and isolated
// restore read it: any bytes under that name. Only a JSON object of fewer than 1,048,576 bytes is
// taken; everything else is refused with one of the reader's two messages, and nothing is
// changed or left beside it.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/DatabaseRecovery.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

// Writes each input as manifest.json in a work folder, lets readRecoveryManifest read it, and
// holds the outcome against Qt's own parse of the same bytes. An accepted manifest must equal that
// parse, and a refusal must fit the input's size and shape. The file's bytes and the folder's
// listing are compared afterwards, so a reader that writes anything there fails. The seeds start
// from a manifest made by the real writer and add broken or wrongly shaped variants.
Fuzz::Seeds Fuzz::seeds()
{
    // A manifest as the backup writes it.
    const QString folder = Fuzz::workFolder() + QStringLiteral("/seed");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QJsonObject verification{{"schema_version", 5},
                                   {"integrity", "ok"},
                                   {"foreign_keys", "ok"},
                                   {"payloads_decrypted", 12},
                                   {"table_counts", QJsonObject{{"metadata", 1}, {"persons", 3}}},
                                   {"logical_digest", QString(64, QLatin1Char('a'))}};
    KestrilonNext::writeRecoveryManifest(
        folder, QJsonObject{{"contract", "next-database-backup-1"},
                            {"created_at", "2026-12-14T05:00:00.000Z"},
                            {"database_file", "database.ksnext"},
                            {"database_sha256", QString(64, QLatin1Char('b'))},
                            {"verification", verification}});
    // Reading back what the writer produced keeps the seed in step with the writer's format.
    const QByteArray manifest = Fuzz::readFile(folder + QStringLiteral("/manifest.json"));
    QDir(folder).removeRecursively();
    // The last seed nests 2000 arrays to try the parser's depth. Its top level is an array, so it
    // has to be refused whether or not the parser gets through it.
    return {{QStringLiteral("manifest.json"), manifest},
            {QStringLiteral("array.json"), QByteArray("[1,2]")},
            {QStringLiteral("empty.json"), QByteArray()},
            {QStringLiteral("cut.json"), manifest.left(manifest.size() / 2)},
            {QStringLiteral("deep.json"), QByteArray(2000, '[') + QByteArray(2000, ']')}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString folder = Fuzz::workFolder() + QStringLiteral("/backup");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/manifest.json");
    QFile::remove(file);
    const QByteArray input = Fuzz::bytes(data, size);
    FUZZ_REQUIRE(Fuzz::writeFile(file, input));
    // Taken after the input is written, so the manifest itself belongs to the expected listing.
    const QStringList before = Fuzz::listing(folder);

    QJsonObject read;
    QString refusal;
    try {
        read = KestrilonNext::readRecoveryManifest(folder);
    } catch (const KestrilonNext::Error &error) {
        refusal = QString::fromUtf8(error.what());
    }
    // An empty text stands for acceptance, since only the catch block fills it.
    if (refusal.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(input);
        FUZZ_REQUIRE(input.size() < 1048576);
        FUZZ_REQUIRE(document.isObject() && document.object() == read);
    } else {
        FUZZ_REQUIRE(refusal == QLatin1String("Missing or oversized recovery manifest")
                     || refusal == QLatin1String("Invalid recovery manifest"));
        // Below the limit size is no excuse: an object of 1048575 bytes must be accepted, and the
        // message about a missing or oversized file is wrong there. From 1048576 bytes on, either
        // message will do.
        if (input.size() < 1048576)
            FUZZ_REQUIRE(refusal == QLatin1String("Invalid recovery manifest")
                         && !QJsonDocument::fromJson(input).isObject());
    }
    FUZZ_REQUIRE(Fuzz::readFile(file) == input);
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);
    QFile::remove(file);
    return 0;
}

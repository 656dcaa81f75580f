// The recording history scan over one candidate receipt in a folder of its own. The first byte
// picks what the rest is: even, the file itself; odd, the plaintext sealed with this process's key.
#include "FuzzSupport.h"

#include "evidence/SealedJsonEnvelope.h"
#include "next/evidence/indexed/NativeRecordingHistory.h"
#include "platform/UserSeal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sys/stat.h>
#include <thread>

namespace {

// Places one candidate receipt in a folder, scans it for a fixed database and exam, and checks
// that the summary and rows account for it exactly once. The request carries the folder's path
// together with its device and inode numbers, so both describe the same directory. The scan runs
// on a thread of its own and is joined before the result is read. The seeds use the same database
// and exam constants as the request, which is what ties their receipts to it.
const QString kDatabase = QStringLiteral("/fuzz/case.ksnext");
const QString kExam = QStringLiteral("0123456789abcdef0123456789abcdef");

QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/history");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

// Builds the plaintext without sealing it. Sealing is left to the entry point, so a mutated input
// still gets a valid seal around its altered text.
QByteArray envelopeText(const QJsonObject &record)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                                     {QStringLiteral("kind"), QStringLiteral("native-session-sidecar-1")},
                                     {QStringLiteral("record"), record}})
        .toJson(QJsonDocument::Compact);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject binding{{QStringLiteral("exam_id"), kExam},
                              {QStringLiteral("snapshot_id"), QStringLiteral("6f1c2b8e-3d4a-4b5c-9e8f-7a6b5c4d3e2f")},
                              {QStringLiteral("snapshot_digest"), QString(64, QLatin1Char('a'))},
                              {QStringLiteral("questions"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("q")}}}}};
    // Session 7 has to match the file name used by the entry point, session-7.native-prepared.
    const QJsonObject record{{QStringLiteral("contract"), QStringLiteral("native-prepared-session-5")},
                             {QStringLiteral("session_id"), 7},
                             {QStringLiteral("professional_ready"), false},
                             {QStringLiteral("transfer"),
                              QJsonObject{{QStringLiteral("source_database"), kDatabase},
                                          {QStringLiteral("mapping"), QJsonArray{QJsonObject{}}},
                                          {QStringLiteral("binding"), binding}}}};
    QJsonObject otherSession = record;
    // The file is still named for session 7, so this receipt disagrees with its own name while the
    // rest remains as in the good one.
    otherSession.insert(QStringLiteral("session_id"), 8);
    // The unsealed seed starts with a zero byte, so its length is given explicitly; without it the
    // array would be empty. That zero also selects the branch that writes the bytes as they are.
    return {{QStringLiteral("receipt.bin"), QByteArray(1, '\x01') + envelopeText(record)},
            {QStringLiteral("other-session.bin"), QByteArray(1, '\x01') + envelopeText(otherSession)},
            {QStringLiteral("not-sealed.bin"), QByteArray("\x00KSNEXT-DEVICE-1\nplain", 23)},
            {QStringLiteral("wrong-kind.bin"),
             QByteArray("\x01{\"contract\":\"next-device-diagnostic-1\",\"kind\":\"other\",\"record\":{}}")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString dir = folder();
    // The first byte is the selector, so empty input has nothing to choose with and data + 1 would
    // point past it.
    if (size == 0)
        return 0;
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        // Seals the raw bytes directly, not a parsed object, so text that is not even JSON can get
        // past the seal and reach the checks behind it.
        const std::optional<QByteArray> blob = UserSeal::seal(contents);
        FUZZ_REQUIRE(blob.has_value());
        // The magic goes in front of the sealed blob and is not part of what was sealed.
        contents = SealedJsonEnvelope::magic + *blob;
    }
    const QString path = dir + QStringLiteral("/session-7.native-prepared");
    FUZZ_REQUIRE(Fuzz::writeFile(path, contents));
    const QStringList before = Fuzz::listing(dir);

    struct stat st{};
    // Device and inode are read from the directory itself, as the request needs the identity of
    // the folder that really exists at this path.
    FUZZ_REQUIRE(::stat(QFile::encodeName(dir).constData(), &st) == 0);
    KestrilonNext::NativeRecordingHistory::Request request;
    request.sourceDatabase = kDatabase;
    request.examId = kExam;
    request.personId = QStringLiteral("person");
    request.caseId = QStringLiteral("case");
    request.folder = dir;
    request.folderIdentity = KestrilonNext::FileIdentity{quint64(st.st_dev), quint64(st.st_ino)};
    const auto shared = std::make_shared<const KestrilonNext::NativeRecordingHistory::Request>(request);
    KestrilonNext::NativeRecordingHistory::ResultPtr result;
    // The lambda captures result by reference, so join() must come before the first look at it. An
    // exception escaping the scan would terminate the process.
    std::thread worker([&] { result = KestrilonNext::NativeRecordingHistory::scan(shared, {}); });
    worker.join();

    // Compares pointers, so the result must hold the very request object it was given and not an
    // equal copy.
    FUZZ_REQUIRE(result && result->request == shared);
    const QJsonObject s = result->summary;
    // One candidate, classified exactly once; whatever it holds, the scan itself stays clean.
    FUZZ_REQUIRE(KestrilonNext::NativeRecordingHistory::isCleanScan(s));
    FUZZ_REQUIRE(s.value(QStringLiteral("candidate_leaves")).toInt() == 1);
    // Declared, unverified and foreign add up to 1, so the candidate can be neither lost nor
    // counted under two headings.
    FUZZ_REQUIRE(s.value(QStringLiteral("declared_rows")).toInt() + s.value(QStringLiteral("unverified_rows")).toInt()
                     + s.value(QStringLiteral("foreign_filtered_count")).toInt()
                 == 1);
    // An upper bound only: the scan may stop early on a bad file, but it may not report more bytes
    // than the file has.
    FUZZ_REQUIRE(s.value(QStringLiteral("ciphertext_bytes_read")).toDouble() <= double(contents.size()));
    FUZZ_REQUIRE(result->rows.size() <= 1);
    for (const auto &row : result->rows) {
        FUZZ_REQUIRE(row.sessionId == 7 && row.path == path);
        if (row.declared) {
            // \A and \z tie the match to the whole string; a plain $ would also accept a digest
            // followed by a newline.
            static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
            FUZZ_REQUIRE(hex.match(row.snapshotDigest).hasMatch() && hex.match(row.receiptDigest).hasMatch());
            FUZZ_REQUIRE(!row.snapshotId.isEmpty() && row.snapshotId.size() <= 64);
        }
    }
    // Scanning writes nothing.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    FUZZ_REQUIRE(QFile::remove(path));
    return 0;
}

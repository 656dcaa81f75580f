// A JSON file of a session's media folder (receipt or annotation) as the session bundle inventory
// reads it before bundling: any bytes under the file's name. A JSON object of at most 1,048,576
// bytes is taken as the object those bytes hold; everything else is refused with one of the
// reader's two messages. The file is never changed and nothing is left beside it.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/AudioAnnotation.h"
#include "next/recovery/SessionBundleInventory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

namespace {

const QByteArray mp4Bytes("room media bytes the receipt names");
const QByteArray wavBytes("RIFF....WAVE original microphone bytes");

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject binding()
{
    return QJsonObject{{"exam_id", "exam-1"}, {"snapshot_digest", QString(64, 'a')}, {"session_id", "session-a"}};
}

QJsonObject receipt()
{
    return QJsonObject{{"contract", "next-room-media-1"},
                       {"binding", binding()},
                       {"state", "verified"},
                       {"file", "recording.mp4"},
                       {"has_video", true},
                       {"has_audio", true},
                       {"audio_file", "audio-original.wav"},
                       {"audio_sha256", sha256(wavBytes)},
                       {"host_start_request_us", 250000},
                       {"duration_ms", 1520.5},
                       {"stop_requested", true},
                       {"capture_end_reason", "operator_stop_requested"},
                       {"sha256", sha256(mp4Bytes)},
                       {"tool_profile", "room-media-ffmpeg-9.0.2-1"}};
}

const char *const refusals[] = {"Invalid/oversized media metadata", "Malformed media metadata; originals left unchanged"};

bool isRefusal(const QString &message)
{
    for (const char *text : refusals)
        if (message == QLatin1String(text))
            return true;
    return false;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // A verified media folder, and an annotation the project's writer adds to it.
    const QString folder = Fuzz::workFolder() + QStringLiteral("/seed-media");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    Fuzz::writeFile(folder + QStringLiteral("/recording.mp4"), mp4Bytes);
    Fuzz::writeFile(folder + QStringLiteral("/audio-original.wav"), wavBytes);
    const QByteArray receiptBytes = QJsonDocument(receipt()).toJson();
    Fuzz::writeFile(folder + QStringLiteral("/receipt.json"), receiptBytes);
    const QString id = KestrilonNext::writeAudioAnnotation(folder, binding(), 0, 1500, QStringLiteral("examinee"),
                                                           QStringLiteral("Yes."), QStringLiteral("Examiner One"));
    const QByteArray annotation =
        Fuzz::readFile(folder + QStringLiteral("/annotation-") + id + QStringLiteral(".json"));
    QDir(folder).removeRecursively();
    if (annotation.isEmpty())
        Fuzz::fail("the annotation writer wrote its file");
    return {{QStringLiteral("receipt.json"), receiptBytes},
            {QStringLiteral("annotation.json"), annotation},
            {QStringLiteral("compact.json"), QJsonDocument(receipt()).toJson(QJsonDocument::Compact)},
            {QStringLiteral("empty.json"), QByteArray()},
            {QStringLiteral("cut.json"), receiptBytes.left(receiptBytes.size() / 2)},
            {QStringLiteral("array.json"), QByteArray("[{\"binding\":{}}]")},
            {QStringLiteral("garbage.json"), QByteArray("\x00\xff{\"a\":1}\x7f", 11)},
            {QStringLiteral("deep.json"), QByteArray(600, '[') + QByteArray(600, ']')},
            {QStringLiteral("over-bound.json"),
             "{\"pad\":\"" + QByteArray(1048576, 'x') + "\"}"},
            {QStringLiteral("at-bound.json"),
             "{\"pad\":\"" + QByteArray(1048576 - 10, 'x') + "\"}"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString folder = Fuzz::workFolder() + QStringLiteral("/media");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/receipt.json");
    FUZZ_REQUIRE(Fuzz::writeFile(path, input));
    const QStringList before = Fuzz::listing(folder);
    struct stat held {};
    FUZZ_REQUIRE(::stat(QFile::encodeName(path).constData(), &held) == 0);

    bool accepted = false;
    QJsonObject read;
    try {
        read = KestrilonNext::readMediaMetadata(path);
        accepted = true;
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(isRefusal(QString::fromUtf8(error.what())));
    }

    // What the bytes are, by a plain second reading.
    QJsonParseError parseError;
    const QJsonDocument plain = QJsonDocument::fromJson(input, &parseError);
    const bool wellFormed = parseError.error == QJsonParseError::NoError && plain.isObject();
    FUZZ_REQUIRE(accepted == (wellFormed && input.size() <= 1048576));
    if (accepted) {
        FUZZ_REQUIRE(read == plain.object());
        // What is taken reads back the same once written again (Qt may write a number longer
        // than it was given: past the bound, the same refusal as any oversized file).
        const QString again = folder + QStringLiteral("/again.json");
        const QByteArray rewritten = QJsonDocument(read).toJson(QJsonDocument::Compact);
        FUZZ_REQUIRE(Fuzz::writeFile(again, rewritten));
        try {
            FUZZ_REQUIRE(KestrilonNext::readMediaMetadata(again) == read);
            FUZZ_REQUIRE(rewritten.size() <= 1048576);
        } catch (const KestrilonNext::Error &error) {
            FUZZ_REQUIRE(rewritten.size() > 1048576);
            FUZZ_REQUIRE(QString::fromUtf8(error.what()) == QLatin1String(refusals[0]));
        }
        QFile::remove(again);
    }
    if (Fuzz::replaying("over-bound.json"))
        FUZZ_REQUIRE(wellFormed && !accepted);
    if (Fuzz::replaying("at-bound.json"))
        FUZZ_REQUIRE(accepted);

    // Read only: the same bytes, the same file, nothing beside it.
    struct stat after {};
    FUZZ_REQUIRE(::stat(QFile::encodeName(path).constData(), &after) == 0);
    FUZZ_REQUIRE(after.st_ino == held.st_ino && after.st_mtim.tv_sec == held.st_mtim.tv_sec
                 && after.st_mtim.tv_nsec == held.st_mtim.tv_nsec);
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);
    QDir(folder).removeRecursively();
    return 0;
}

// A media folder's receipt.json, checked against the folder it describes.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaReceipt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Puts each input as receipt.json beside two fixed media files and has verifyRoomMediaReceipt
// check it against a fixed binding. An accepted receipt must be in the verified state, name the
// real digests of those files and keep its duration in range. It must also be refused for another
// session. These byte arrays are the source of both the files and the digests in the seeds, so the
// two agree.
const QByteArray mp4Bytes("not really an mp4, but the receipt check only hashes it");
const QByteArray wavBytes("RIFF....WAVE pcm bytes of the original microphone");

QJsonObject expectedBinding()
{
    return QJsonObject{{"exam_id", "exam-1"}, {"snapshot_digest", QString(64, 'a')}, {"session_id", "session-a"}};
}

// Without audio the receipt says has_audio is false and leaves out both audio fields.
QJsonObject receipt(bool audio)
{
    QJsonObject r{{"contract", "next-room-media-1"},
                  {"binding", expectedBinding()},
                  {"state", "verified"},
                  {"file", "recording.mp4"},
                  {"has_video", true},
                  {"has_audio", audio},
                  {"host_start_request_us", 250000},
                  {"duration_ms", 1520.5},
                  {"stop_requested", true},
                  {"capture_end_reason", "operator_stop_requested"},
                  {"sha256", QString::fromLatin1(QCryptographicHash::hash(mp4Bytes, QCryptographicHash::Sha256).toHex())},
                  {"tool_profile", "room-media-ffmpeg-9.0.2-1"}};
    if (audio) {
        r.insert("audio_file", "audio-original.wav");
        r.insert("audio_sha256", QString::fromLatin1(QCryptographicHash::hash(wavBytes, QCryptographicHash::Sha256).toHex()));
    }
    return r;
}

// The folder is made on the first call and reused for the rest of the process. The media files
// stay as they are, and only receipt.json is replaced per input.
QString mediaFolder()
{
    static QString folder;
    if (folder.isEmpty()) {
        folder = QDir(Fuzz::workFolder()).filePath("media");
        QDir().mkpath(folder);
        Fuzz::writeFile(QDir(folder).filePath("recording.mp4"), mp4Bytes);
        Fuzz::writeFile(QDir(folder).filePath("audio-original.wav"), wavBytes);
    }
    return folder;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QJsonObject oldForm = receipt(false);
    oldForm.remove("capture_end_reason");
    // Everything but the state and the added error code is as in a good receipt, so the digests
    // and the binding give no reason to refuse it.
    QJsonObject failed = receipt(true);
    failed.insert("state", "failed");
    failed.insert("error_code", "media_finalize_failed_partial_retained");
    return {{QStringLiteral("audio-video.json"), QJsonDocument(receipt(true)).toJson()},
            {QStringLiteral("video-only.json"), QJsonDocument(receipt(false)).toJson()},
            {QStringLiteral("no-end-reason.json"), QJsonDocument(oldForm).toJson()},
            {QStringLiteral("failed.json"), QJsonDocument(failed).toJson()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString folder = mediaFolder();
    const QString path = QDir(folder).filePath("receipt.json");
    QFile::remove(path);
    FUZZ_REQUIRE(Fuzz::writeFile(path, Fuzz::bytes(data, size)));
    const QStringList before = Fuzz::listing(folder);
    // Refusal is a normal outcome for any input, and its message isn't checked.
    try {
        const QJsonObject r = KestrilonNext::verifyRoomMediaReceipt(folder, expectedBinding());
        FUZZ_REQUIRE(size < 1048576);
        FUZZ_REQUIRE(r.value("state").toString() == QLatin1String("verified"));
        FUZZ_REQUIRE(r.value("has_video").toBool() || r.value("has_audio").toBool());
        const double duration = r.value("duration_ms").toDouble();
        // The upper bound is 185000 ms, or 185 seconds. The seeds use 1520.5, so fractions are
        // allowed.
        FUZZ_REQUIRE(std::isfinite(duration) && duration > 0 && duration <= 185000);
        // The digest must equal that of the file on disk, so a receipt that names other content
        // can't be accepted.
        FUZZ_REQUIRE(r.value("sha256") == receipt(false).value("sha256"));
        if (r.value("has_audio").toBool())
            FUZZ_REQUIRE(r.value("audio_sha256") == receipt(true).value("audio_sha256"));
        QJsonObject other = expectedBinding();
        // Only the session differs, session-b for session-a, so a check that compared just the
        // exam and the snapshot would be caught here.
        other.insert("session_id", "session-b");
        bool refused = false;
        try {
            KestrilonNext::verifyRoomMediaReceipt(folder, other);
        } catch (const KestrilonNext::Error&) {
            refused = true;
        }
        FUZZ_REQUIRE(refused);
    } catch (const KestrilonNext::Error&) {
    }
    // Runs after acceptance and refusal alike: neither may add or remove anything in the folder.
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);
    return 0;
}

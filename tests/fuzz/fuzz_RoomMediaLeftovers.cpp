// A pending record a killed writer left in a media folder, as the next session open settles it:
// whatever its bytes, they end whole under the record's own name, whole in the quarantine, or
// (empty) nowhere; the folder keeps no pending name and the part recording is untouched.
#include "FuzzSupport.h"

#include "next/device/RoomMediaLeftovers.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

// Plays one leftover per input: a fresh media folder gets a part recording and a pending receipt
// holding the input, and settle is run on it once. The result and the files on disk must then tell
// the same story. Which of the three outcomes is right depends on the bytes alone: none, a JSON
// object, or anything else.
Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject receipt{{"contract", "next-room-media-1"},
                              {"state", "verified"},
                              {"sha256", QString(64, 'a')},
                              {"binding", QJsonObject{{"exam_id", "exam-1"}, {"session_id", "s"}}}};
    // Cutting this text in half loses the closing brace, so the torn seed is no longer a JSON
    // object.
    const QByteArray whole = QJsonDocument(receipt).toJson(QJsonDocument::Indented);
    return {{QStringLiteral("whole-receipt.json"), whole},
            {QStringLiteral("torn-receipt.json"), whole.left(whole.size() / 2)},
            {QStringLiteral("empty"), QByteArray()},
            {QStringLiteral("array.json"), QByteArray("[1,2,3]\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    // The counter gives each input its own folder, m1.media, m2.media and so on, so rounds don't
    // share files.
    static int round = 0;
    const QString folder = Fuzz::workFolder() + QStringLiteral("/m%1.media").arg(++round);
    FUZZ_REQUIRE(QDir().mkpath(folder));
    const QByteArray part("part recording");
    FUZZ_REQUIRE(Fuzz::writeFile(folder + QStringLiteral("/recording.part.mp4"), part));
    FUZZ_REQUIRE(Fuzz::writeFile(folder + QStringLiteral("/receipt.json.pending-") + QString(32, QLatin1Char('e')), bytes));

    const PendingRecordSweep::Result result = KestrilonNext::RoomMediaLeftovers::settle(folder);
    const QString quarantine = KestrilonNext::RoomMediaLeftovers::quarantineFolderOf(folder);
    // Hidden and system entries are included so that nothing left behind goes unseen. Sorting by
    // name fixes the order the comparisons below rely on.
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Name);
    FUZZ_REQUIRE(Fuzz::readFile(folder + QStringLiteral("/recording.part.mp4")) == part);
    if (bytes.isEmpty()) {
        FUZZ_REQUIRE(names == QStringList{QStringLiteral("recording.part.mp4")});
        FUZZ_REQUIRE(result.removed == 1 && !QDir(quarantine).exists());
    } else if (!result.finished.isEmpty()) {
        FUZZ_REQUIRE(names == (QStringList{QStringLiteral("receipt.json"), QStringLiteral("recording.part.mp4")}));
        FUZZ_REQUIRE(Fuzz::readFile(folder + QStringLiteral("/receipt.json")) == bytes);
        // Together with the opposite check in the last branch, this makes being a JSON object the
        // exact condition for finishing a record that isn't empty.
        FUZZ_REQUIRE(QJsonDocument::fromJson(bytes).isObject());
    } else {
        FUZZ_REQUIRE(names == QStringList{QStringLiteral("recording.part.mp4")});
        FUZZ_REQUIRE(result.quarantined.size() == 1);
        FUZZ_REQUIRE(Fuzz::readFile(quarantine + QLatin1Char('/') + result.quarantined.first()) == bytes);
        FUZZ_REQUIRE(!QJsonDocument::fromJson(bytes).isObject());
    }
    QDir(folder).removeRecursively();
    // The quarantine lies outside the media folder, as the listings above show, and so needs its
    // own removal.
    QDir(quarantine).removeRecursively();
    return 0;
}

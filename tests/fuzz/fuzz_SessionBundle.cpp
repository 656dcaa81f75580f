// A protected session bundle read as its readers read it: the verifier, the restore's reader with
// its callbacks, and kestrilon-recovery-json's printing. The first byte picks what the rest is:
// even, the bundle file itself; odd, one record object per non-empty line, sealed with this
// process's key and chained as the writer chains them (so the manifest and chunk rules are reached).
#include "FuzzSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/recovery/RecoveryJson.h"
#include "next/recovery/SessionBundle.h"
#include "platform/Sha256Digest.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

using namespace KestrilonNext;

namespace {

// The folder is made on the first call only, because the initialiser of a static local runs once.
// Later inputs get the same path back, so they all share one folder and each has to remove its own
// file.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/bundle");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

// Builds a whole bundle file in memory: the magic, then whatever the writer hands to the callback
// for each record. An empty list gives the magic alone. An error thrown by the writer passes
// through to the caller, and the fuzz entry catches it.
QByteArray sealedRecords(const QList<QJsonObject> &records)
{
    QByteArray bytes = SessionBundleFormat::magic;
    // The callback holds a reference to bytes, so bytes is declared before the writer and outlives
    // it.
    BundleRecordWriter writer([&bytes](const char *data, qint64 size) {
        bytes.append(data, int(size));
        return true;
    });
    for (const QJsonObject &record : records)
        writer.writeRecord(record);
    return bytes;
}

// The manifest must agree with the member bytes, so sizes, digests and the total are worked out
// from them and not passed in. The sample members hold 30, 0 and 14 bytes, which gives a
// total_bytes of 44. The media flag drives both media_state and media_present, so the two cannot
// disagree.
QJsonObject manifestOf(const QList<QPair<QString, QByteArray>> &members, bool media)
{
    QJsonArray files;
    qint64 total = 0;
    for (const auto &m : members) {
        files.append(QJsonObject{{QStringLiteral("path"), m.first},
                                 {QStringLiteral("size"), double(m.second.size())},
                                 {QStringLiteral("sha256"), Sha256Digest::hexOf(m.second)}});
        total += m.second.size();
    }
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-session-bundle-1")},
                       {QStringLiteral("binding"), QJsonObject{{QStringLiteral("exam_id"), QStringLiteral("exam-1")},
                                                               {QStringLiteral("snapshot_digest"), QStringLiteral("snap-1")},
                                                               {QStringLiteral("session_id"), QStringLiteral("s-1")}}},
                       {QStringLiteral("journal_state"), QStringLiteral("stopped_partial")},
                       {QStringLiteral("media_state"), media ? QStringLiteral("unverified_partial") : QStringLiteral("absent")},
                       {QStringLiteral("media_present"), media},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("total_bytes"), double(total)},
                       {QStringLiteral("database_included"), false},
                       {QStringLiteral("protection"), QStringLiteral("Windows DPAPI original account")},
                       {QStringLiteral("created_at"), QStringLiteral("2026-12-14T08:00:00.000Z")}};
}

// Puts the manifest first, then the data records in member order, then the footer. With a chunk of
// 8 the 30-byte journal gives offsets 0, 8, 16 and 24, and the last record carries 6 bytes. The
// chunk must be above 0, or the offset would never advance.
QList<QJsonObject> recordsOf(const QList<QPair<QString, QByteArray>> &members, bool media, int chunk)
{
    const QJsonObject manifest = manifestOf(members, media);
    QList<QJsonObject> records{{{QStringLiteral("kind"), QStringLiteral("manifest")}, {QStringLiteral("manifest"), manifest}}};
    // An empty member is listed in the manifest but gets no data record, since its inner loop
    // never runs.
    for (const auto &m : members)
        for (int offset = 0; offset < m.second.size(); offset += chunk)
            records.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("data")},
                                       {QStringLiteral("path"), m.first},
                                       {QStringLiteral("offset"), offset},
                                       {QStringLiteral("data"), QString::fromLatin1(m.second.mid(offset, chunk).toBase64())}});
    // The footer's digest is taken from the same manifest object as the first record. A manifest
    // edited afterwards no longer matches it.
    records.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("complete")},
                               {QStringLiteral("manifest_digest"), jsonDigest(manifest)}});
    return records;
}

// Compact JSON escapes line breaks inside strings, so each record stays on one line and the entry
// can split the text at '\n' again. The last '\n' leaves an empty piece, which the entry skips.
QByteArray lines(const QList<QJsonObject> &records)
{
    QByteArray out;
    for (const QJsonObject &r : records)
        out += QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

// The audio member is empty on purpose for the case of a file that is listed but has no data.
const QList<QPair<QString, QByteArray>> &sampleMembers()
{
    static const QList<QPair<QString, QByteArray>> members{
        {QStringLiteral("journal.ksnsession"), QByteArray("KSNEXT-SESSION-1\njournal bytes")},
        {QStringLiteral("media/audio-original.part.wav"), QByteArray()},
        {QStringLiteral("media/capture-intent.json"), QByteArray("{\"binding\":{}}")}};
    return members;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QList<QPair<QString, QByteArray>> journalOnly{{QStringLiteral("journal.ksnsession"), QByteArray(40, 'j')}};
    QList<QJsonObject> offsetText = recordsOf(sampleMembers(), true, 8);
    // Record 0 is the manifest, so record 1 is the journal's first chunk. Its offset becomes the
    // text "0" in place of the number 0, a change of type but not of value.
    offsetText[1].insert(QStringLiteral("offset"), QStringLiteral("0"));
    QList<QJsonObject> noFooter = recordsOf(sampleMembers(), true, 8);
    noFooter.removeLast();
    QList<QJsonObject> swapped = recordsOf(sampleMembers(), true, 8);
    // Exchanges the journal chunks at offsets 0 and 8, so that the data arrives out of order.
    swapped.swapItemsAt(1, 2);
    QList<QJsonObject> badManifest = recordsOf(journalOnly, false, 16);
    // toObject returns a copy, so the edited manifest has to be inserted into its record again.
    // The number 0 stands where false was, and the footer still carries the digest of the manifest
    // before the edit.
    QJsonObject manifest = badManifest[0].value(QStringLiteral("manifest")).toObject();
    manifest.insert(QStringLiteral("database_included"), 0);
    badManifest[0].insert(QStringLiteral("manifest"), manifest);
    // The selector byte is built with QByteArray(1, '\x00') because a string literal beginning
    // with a zero byte would be read as empty and the selector would be lost.
    return {{QStringLiteral("bundle.bin"), QByteArray(1, '\x00') + sealedRecords(recordsOf(sampleMembers(), true, 8))},
            {QStringLiteral("journal-only.bin"), QByteArray(1, '\x00') + sealedRecords(recordsOf(journalOnly, false, 262144))},
            {QStringLiteral("records.bin"), QByteArray(1, '\x01') + lines(recordsOf(sampleMembers(), true, 5))},
            {QStringLiteral("records-offset-text.bin"), QByteArray(1, '\x01') + lines(offsetText)},
            {QStringLiteral("records-no-footer.bin"), QByteArray(1, '\x01') + lines(noFooter)},
            {QStringLiteral("records-swapped.bin"), QByteArray(1, '\x01') + lines(swapped)},
            {QStringLiteral("records-bad-manifest.bin"), QByteArray(1, '\x01') + lines(badManifest)},
            {QStringLiteral("magic-only.bin"), QByteArray(1, '\x00') + SessionBundleFormat::magic},
            {QStringLiteral("oversized-length.bin"),
             QByteArray(1, '\x00') + SessionBundleFormat::magic + QByteArray::fromHex("00200001")}};
}

// Reads one file twice, first through readSessionBundle with its callbacks and then through
// recoveryJson, and requires the two to agree: the same manifest when accepted, the same error
// text when refused.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Without this check data[0] would be read past the end, and size - 1 would wrap round to a
    // huge length.
    if (size == 0)
        return 0;
    const QString dir = folder();
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        QList<QJsonObject> records;
        // A line that is not a JSON object becomes an empty object and is still sealed as a
        // record. Lines after the 64th record are ignored, which bounds the work for one input.
        for (const QByteArray &line : contents.split('\n'))
            if (!line.isEmpty() && records.size() < 64)
                records.append(QJsonDocument::fromJson(line).object());
        try {
            contents = sealedRecords(records);
        } catch (const KestrilonNext::Error &) {
            return 0; // a record too large to seal: the writer refuses it
        }
    }
    const QString path = dir + QStringLiteral("/input.ksnbundle");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, contents));
    // Taken after the input is written, so the listing already holds that file and any later
    // difference comes from the reader.
    const QStringList before = Fuzz::listing(dir);

    QJsonObject manifest;
    // Stays empty when the reader accepts the file. The checks below use that to tell acceptance
    // from refusal.
    QString failure;
    QHash<QString, QByteArray> members;
    QJsonObject announced;
    qint64 lastDone = 0;
    try {
        manifest = readSessionBundle(
            path, BundleCancelFlag(),
            [&](qint64 done, qint64 total) {
                // Progress must grow strictly: with lastDone at 0, a first call with 0 fails, and
                // so does a repeated value.
                FUZZ_REQUIRE(done > lastDone && done <= total);
                lastDone = done;
            },
            [&](const QJsonObject &m) { announced = m; },
            [&](const QString &member, const QByteArray &chunk) {
                FUZZ_REQUIRE(isAllowedBundleMember(member));
                FUZZ_REQUIRE(!chunk.isEmpty() && chunk.size() <= SessionBundleFormat::chunkBytes);
                // The first chunk of a member creates its entry, and later ones are appended in
                // the order they arrive. A chunk delivered out of order would therefore show up as
                // a wrong digest below.
                members[member] += chunk;
            });
    } catch (const KestrilonNext::Error &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Reading changes nothing, accepted or not.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);

    QByteArray out;
    QByteArray error;
    const int code = recoveryJson(path, out, error);
    if (failure.isEmpty()) {
        FUZZ_REQUIRE(announced == manifest);
        for (const QJsonValue &v : manifest.value(QStringLiteral("files")).toArray()) {
            const QJsonObject e = v.toObject();
            // Empty chunks are refused above, so a member of size 0 has no entry here. value()
            // then gives an empty array, whose size and digest are the ones to expect.
            const QByteArray bytes = members.value(e.value(QStringLiteral("path")).toString());
            FUZZ_REQUIRE(bytes.size() == qint64(e.value(QStringLiteral("size")).toDouble()));
            FUZZ_REQUIRE(Sha256Digest::hexOf(bytes) == e.value(QStringLiteral("sha256")).toString());
        }
        FUZZ_REQUIRE(code == 0 && error.isEmpty());
        FUZZ_REQUIRE(QJsonDocument::fromJson(out).object() == manifest);
    } else {
        FUZZ_REQUIRE(code == 1 && out.isEmpty());
        // The printed error must be the reader's own message followed by one line break, so a
        // change to either wording must keep them equal.
        FUZZ_REQUIRE(error == failure.toUtf8() + '\n');
    }
    QFile::remove(path);
    return 0;
}

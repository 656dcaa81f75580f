// A native recovery archive read as its readers read it: the archive reader with its callbacks and
// kestrilon-recovery-json's printing. The first byte picks what the rest is: even, the archive file
// itself; odd, one record object per non-empty line, sealed with this process's key and chained as
// the writer chains them (so the manifest, inspection, chunk and footer rules are reached).
#include "FuzzSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/NativeRecoveryArchive.h"
#include "next/recovery/native/NativeRecoveryJson.h"
#include "next/recovery/native/NativeRecoveryManifest.h"
#include "platform/Sha256Digest.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

using namespace KestrilonNext;

namespace {

using Members = QList<QPair<QString, QByteArray>>;

// The folder is made once per process and is kept apart from the rest of the work folder, so the
// listings compared later cover only what happens beside the input file.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/native");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

// The magic is put in front by hand and the writer's output is appended through the callback. One
// writer takes all the records, because each is chained to those before it. A KestrilonNext::Error
// from writeRecord passes through to the caller.
QByteArray sealedRecords(const QList<QJsonObject> &records)
{
    QByteArray bytes = NativeRecoveryArchiveFormat::magic;
    NativeRecoveryArchiveWriter writer([&bytes](const char *data, qint64 size) {
        bytes.append(data, int(size));
        return true;
    });
    for (const QJsonObject &record : records)
        writer.writeRecord(record);
    return bytes;
}

QJsonObject verification()
{
    return QJsonObject{{QStringLiteral("logical_sha256"), QString(64, QLatin1Char('c'))},
                       {QStringLiteral("table_counts"), QJsonObject{{QStringLiteral("metadata"), 1}}},
                       {QStringLiteral("payloads_decrypted"), 0},
                       {QStringLiteral("integrity"), QStringLiteral("ok")},
                       {QStringLiteral("read_only"), true}};
}

// Sizes, digests and the total are all computed from the same member bytes, so the manifest agrees
// with the data records made from those members. For sampleMembers() the total is 23 + 23 + 22 + 0
// = 68.
QJsonObject manifestOf(const Members &members)
{
    QJsonArray files;
    qint64 total = 0;
    for (const auto &m : members) {
        files.append(QJsonObject{{QStringLiteral("path"), m.first},
                                 {QStringLiteral("size"), double(m.second.size())},
                                 {QStringLiteral("sha256"), Sha256Digest::hexOf(m.second)}});
        total += m.second.size();
    }
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-recovery-manifest-1")},
        {QStringLiteral("session_id"), 7},
        {QStringLiteral("exam_id"), QStringLiteral("exam-1")},
        {QStringLiteral("session_digest"), QString(64, QLatin1Char('d'))},
        {QStringLiteral("original_identities"),
         QJsonObject{{QStringLiteral("next_database"), QStringLiteral("/data/Kestrilon.ksnext")},
                     {QStringLiteral("legacy_database"), QStringLiteral("/data/Kestrilon.db")},
                     {QStringLiteral("receipt"), QStringLiteral("/data/sessions/session-7.native-prepared")}}},
        {QStringLiteral("databases"), QJsonObject{{QStringLiteral("next"), verification()},
                                                  {QStringLiteral("legacy"), verification()}}},
        {QStringLiteral("files"), files},
        {QStringLiteral("total_bytes"), double(total)},
        {QStringLiteral("protection"), QStringLiteral("original_windows_account_dpapi")},
        {QStringLiteral("full_databases_included"), true},
        {QStringLiteral("computer_camera_directory_present"), false},
        {QStringLiteral("activation_allowed"), false},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("created_at"), QStringLiteral("2026-12-14T09:00:00.000Z")},
        {QStringLiteral("inspection"), QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-isolated-recovery-inspection-1")},
                                                   {QStringLiteral("activation_allowed"), false}}}};
}

// Builds the record order of a whole archive: manifest, then each member's chunks by rising
// offset, then the footer. A 23-byte member cut by 8 gives offsets 0, 8 and 16 with 8, 8 and 7
// bytes. An empty member gets no data record and appears in the manifest alone. The chunk size
// must be positive or the inner loop does not advance.
QList<QJsonObject> recordsOf(const Members &members, int chunk)
{
    const QJsonObject manifest = manifestOf(members);
    QList<QJsonObject> records{{{QStringLiteral("kind"), QStringLiteral("manifest")}, {QStringLiteral("manifest"), manifest}}};
    for (const auto &m : members)
        for (int offset = 0; offset < m.second.size(); offset += chunk)
            records.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("data")},
                                       {QStringLiteral("path"), m.first},
                                       {QStringLiteral("offset"), offset},
                                       {QStringLiteral("data"), QString::fromLatin1(m.second.mid(offset, chunk).toBase64())}});
    // The footer binds the manifest as it stood here. A seed that edits the manifest record
    // afterwards keeps the old digest.
    records.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("complete")},
                               {QStringLiteral("manifest_digest"), jsonDigest(manifest)}});
    return records;
}

// Compact JSON escapes line breaks inside strings, so a raw newline appears only between records
// and splitting on it gives the same records back.
QByteArray lines(const QList<QJsonObject> &records)
{
    QByteArray out;
    for (const QJsonObject &r : records)
        out += QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

// The explicit length of 23 keeps the zero byte and the text after it; without it the array would
// end after 15 bytes. The last member is empty to cover a file that has no chunks.
const Members &sampleMembers()
{
    static const Members members{{QStringLiteral("next/database.ksnext"), QByteArray("SQLite format 3\0edition", 23)},
                                 {QStringLiteral("legacy/database.db"), QByteArray("SQLite format 3\0classic", 23)},
                                 {QStringLiteral("native/session-7.native-prepared"), QByteArray("KSNEXT-DEVICE-1\nsealed")},
                                 {QStringLiteral("native/7"), QByteArray()}};
    return members;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // Each altered list starts from a newly built valid one, so a seed carries only its own
    // change. Record 0 is the manifest and record 1 the first chunk of the first member.
    QList<QJsonObject> offsetText = recordsOf(sampleMembers(), 8);
    offsetText[1].insert(QStringLiteral("offset"), QStringLiteral("0"));
    QList<QJsonObject> noFooter = recordsOf(sampleMembers(), 8);
    noFooter.removeLast();
    QList<QJsonObject> swapped = recordsOf(sampleMembers(), 8);
    // Exchanges the chunks at offsets 0 and 8 of the first member, so the data arrives out of
    // order although each record is well formed.
    swapped.swapItemsAt(1, 2);
    QList<QJsonObject> noInspection = recordsOf(sampleMembers(), 8);
    // toObject() returns a copy, so the edited manifest has to be inserted into its record again.
    QJsonObject manifest = noInspection[0].value(QStringLiteral("manifest")).toObject();
    manifest.remove(QStringLiteral("inspection"));
    noInspection[0].insert(QStringLiteral("manifest"), manifest);
    QList<QJsonObject> activation = recordsOf(sampleMembers(), 8);
    manifest = activation[0].value(QStringLiteral("manifest")).toObject();
    // The number 0 in place of the boolean false: the same meaning to a loose reader, but another
    // JSON type.
    manifest.insert(QStringLiteral("activation_allowed"), 0);
    activation[0].insert(QStringLiteral("manifest"), manifest);
    // A session whose camera close was interrupted: what the close left is carried as it was left.
    Members interrupted = sampleMembers();
    interrupted.append({QStringLiteral("native/session-7.native-camera-host-attempt.partial"), QByteArray()});
    interrupted.append({QStringLiteral("native/session-7.native-camera-host-result.partial"), QByteArray("KSNEXT-DEV")});
    // The first byte selects the road in LLVMFuzzerTestOneInput. A chunk of 262144 exceeds every
    // sample member, so each non-empty one fits in a single record. The length ffffffff is -1 as a
    // signed 32-bit number in either byte order.
    return {{QStringLiteral("archive.bin"), QByteArray(1, '\x00') + sealedRecords(recordsOf(sampleMembers(), 8))},
            {QStringLiteral("interrupted-camera-close.bin"), QByteArray(1, '\x00') + sealedRecords(recordsOf(interrupted, 8))},
            {QStringLiteral("records-interrupted-camera-close.bin"), QByteArray(1, '\x01') + lines(recordsOf(interrupted, 5))},
            {QStringLiteral("records.bin"), QByteArray(1, '\x01') + lines(recordsOf(sampleMembers(), 5))},
            {QStringLiteral("records-one-chunk.bin"), QByteArray(1, '\x01') + lines(recordsOf(sampleMembers(), 262144))},
            {QStringLiteral("records-offset-text.bin"), QByteArray(1, '\x01') + lines(offsetText)},
            {QStringLiteral("records-no-footer.bin"), QByteArray(1, '\x01') + lines(noFooter)},
            {QStringLiteral("records-swapped.bin"), QByteArray(1, '\x01') + lines(swapped)},
            {QStringLiteral("records-no-inspection.bin"), QByteArray(1, '\x01') + lines(noInspection)},
            {QStringLiteral("records-activation-number.bin"), QByteArray(1, '\x01') + lines(activation)},
            {QStringLiteral("magic-only.bin"), QByteArray(1, '\x00') + NativeRecoveryArchiveFormat::magic},
            {QStringLiteral("negative-length.bin"),
             QByteArray(1, '\x00') + NativeRecoveryArchiveFormat::magic + QByteArray::fromHex("ffffffff")},
            {QStringLiteral("oversized-length.bin"),
             QByteArray(1, '\x00') + NativeRecoveryArchiveFormat::magic + QByteArray::fromHex("00200001")}};
}

// Reads one file by two roads, readNativeRecoveryArchive with callbacks and nativeRecoveryJson,
// and requires the same verdict from both: the same manifest on success, the same error text on
// refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString dir = folder();
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        QList<QJsonObject> records;
        // Blank lines are skipped and lines after the 64th record are ignored. A line that is not
        // a JSON object becomes an empty object and is still sealed, so the reader meets it as a
        // record with no kind.
        for (const QByteArray &line : contents.split('\n'))
            if (!line.isEmpty() && records.size() < 64)
                records.append(QJsonDocument::fromJson(line).object());
        try {
            contents = sealedRecords(records);
        } catch (const KestrilonNext::Error &) {
            return 0; // a record too large to seal: the writer refuses it
        }
    }
    const QString path = dir + QStringLiteral("/input.ksnnative");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, contents));
    // Taken after the input is written, so the file itself belongs to the state that reading must
    // preserve.
    const QStringList before = Fuzz::listing(dir);

    QJsonObject manifest;
    // Stays empty when the archive is accepted; the checks after both readings branch on that.
    QString failure;
    QHash<QString, QByteArray> members;
    QJsonObject announced;
    qint64 lastDone = 0;
    try {
        // A refusal may come after some chunks were delivered, so the collected members are
        // examined only if the whole reading succeeds.
        manifest = readNativeRecoveryArchive(
            path, RecoveryCancelFlag(), [&](const QJsonObject &m) { announced = m; },
            [&](const QString &member, const QByteArray &chunk) {
                // The manifest has to be announced before any content, since the member path is
                // checked against the session id it carries.
                FUZZ_REQUIRE(!announced.isEmpty());
                FUZZ_REQUIRE(isNativeRecoveryMemberPath(member, qint64(announced.value(QStringLiteral("session_id")).toDouble())));
                FUZZ_REQUIRE(!chunk.isEmpty() && chunk.size() <= NativeRecoveryArchiveFormat::chunkBytes);
                members[member] += chunk;
            },
            [&](qint64 done, qint64 total) {
                // Progress must rise strictly, starting above 0, and may reach the total but not
                // pass it.
                FUZZ_REQUIRE(done > lastDone && done <= total);
                lastDone = done;
            });
    } catch (const KestrilonNext::Error &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Reading changes nothing, accepted or not.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);

    QByteArray out;
    QByteArray error;
    const int code = nativeRecoveryJson(path, out, error);
    if (failure.isEmpty()) {
        FUZZ_REQUIRE(announced == manifest);
        for (const QJsonValue &v : manifest.value(QStringLiteral("files")).toArray()) {
            const QJsonObject e = v.toObject();
            // An empty member never reaches the chunk callback, so it has no entry here. value()
            // then returns an empty array, which still matches a size of 0 and the digest of no
            // bytes.
            const QByteArray bytes = members.value(e.value(QStringLiteral("path")).toString());
            FUZZ_REQUIRE(bytes.size() == qint64(e.value(QStringLiteral("size")).toDouble()));
            FUZZ_REQUIRE(Sha256Digest::hexOf(bytes) == e.value(QStringLiteral("sha256")).toString());
        }
        FUZZ_REQUIRE(code == 0 && error.isEmpty());
        // The printed text is compared as a parsed object, so spacing and key order do not matter.
        FUZZ_REQUIRE(QJsonDocument::fromJson(out).object() == manifest);
    } else {
        // On refusal nothing may have been printed to the output, not even a part, and the error
        // is the reader's text plus one newline.
        FUZZ_REQUIRE(code == 1 && out.isEmpty());
        FUZZ_REQUIRE(error == failure.toUtf8() + '\n');
    }
    QFile::remove(path);
    return 0;
}

// The manifest of a native recovery archive as the validator takes it after the manifest record
// is opened: any JSON. A manifest that passes must keep every promise the readers rely on (member
// paths of the closed set, no case duplicate, bounded sizes adding up to its total, the three
// required members, no activation); anything else is refused with one of the validator's texts.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/NativeRecoveryManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace KestrilonNext;

namespace {

QJsonObject verification()
{
    return QJsonObject{{QStringLiteral("logical_sha256"), QString(64, QLatin1Char('c'))},
                       {QStringLiteral("table_counts"), QJsonObject()},
                       {QStringLiteral("payloads_decrypted"), 3},
                       {QStringLiteral("integrity"), QStringLiteral("ok")},
                       {QStringLiteral("read_only"), true}};
}

// The size is only a claim, as no member bytes exist in this test, so a seed can name a file of 1
// GiB at no cost.
QJsonObject entry(const QString &path, double size)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("size"), size},
                       {QStringLiteral("sha256"), QString(64, QLatin1Char('a'))}};
}

// The total and the camera flag are taken as given and not derived from the files, which lets a
// seed make them disagree with the list.
QJsonObject manifest(const QJsonArray &files, double total, bool camera)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-recovery-manifest-1")},
        {QStringLiteral("session_id"), 7},
        {QStringLiteral("exam_id"), QStringLiteral("exam-1")},
        {QStringLiteral("session_digest"), QString(64, QLatin1Char('d'))},
        {QStringLiteral("original_identities"),
         QJsonObject{{QStringLiteral("next_database"), QStringLiteral("/a/Kestrilon.ksnext")},
                     {QStringLiteral("legacy_database"), QStringLiteral("/a/Kestrilon.db")},
                     {QStringLiteral("receipt"), QStringLiteral("/a/session-7.native-prepared")}}},
        {QStringLiteral("databases"), QJsonObject{{QStringLiteral("next"), verification()},
                                                  {QStringLiteral("legacy"), verification()}}},
        {QStringLiteral("files"), files},
        {QStringLiteral("total_bytes"), total},
        {QStringLiteral("protection"), QStringLiteral("original_windows_account_dpapi")},
        {QStringLiteral("full_databases_included"), true},
        {QStringLiteral("computer_camera_directory_present"), camera},
        {QStringLiteral("activation_allowed"), false},
        {QStringLiteral("professional_ready"), false}};
}

// The refusal texts the validator may use. Any other text fails the run, so a changed message must
// be changed here as well.
const QStringList &messages()
{
    static const QStringList texts{
        QStringLiteral("Unsupported native recovery contract"), QStringLiteral("Invalid recovery selection"),
        QStringLiteral("Invalid recovery database verification shape"), QStringLiteral("Invalid recovery inventory count"),
        QStringLiteral("Unsafe/duplicate/invalid native recovery file"), QStringLiteral("Camera media presence flag mismatch"),
        QStringLiteral("Native archive size bound exceeded"),
        QStringLiteral("Recovery inventory lacks database/identity or total"),
        QStringLiteral("Original recovery identity unavailable"), QStringLiteral("Invalid recovery session digest")};
    return texts;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // The base list adds up to 4096 + 8192 + 100 = 12388, and the totals given to the seeds below
    // are counted from it.
    const QJsonArray three{entry(QStringLiteral("next/database.ksnext"), 4096), entry(QStringLiteral("legacy/database.db"), 8192),
                           entry(QStringLiteral("native/session-7.native-prepared"), 100)};
    QJsonArray camera = three;
    // One more byte makes 12389. The list is used with the flag true and false, so the two seeds
    // differ in the flag alone.
    camera.append(entry(QStringLiteral("native/camera-media-7/session-7_face.mp4"), 1));
    // Sits exactly on both limits: two members of 2^30 bytes and a total of 2^31. The bounds are
    // inclusive, so one byte more in either would pass them.
    QJsonArray bounds{entry(QStringLiteral("next/database.ksnext"), 1073741824.0),
                      entry(QStringLiteral("legacy/database.db"), 1073741824.0),
                      entry(QStringLiteral("native/session-7.native-prepared"), 0)};
    // What an interrupted camera close leaves is carried; anything else under a pending name is not.
    QJsonArray interrupted = three;
    interrupted.append(entry(QStringLiteral("native/session-7.native-camera-host-attempt.partial"), 0));
    interrupted.append(entry(QStringLiteral("native/session-7.native-camera-host-result.partial"), 2));
    QJsonArray foreignPending = three;
    // The total given for this list, 12389, is correct, which leaves the pending name as the only
    // thing to refuse.
    foreignPending.append(entry(QStringLiteral("native/session-7.native-prepared.partial"), 1));
    QJsonArray duplicate = three;
    // Differs from the third member only in the case of its folder. Its size of 0 keeps the total
    // at 12388, so the sum cannot be the reason for a refusal.
    duplicate.append(entry(QStringLiteral("NATIVE/session-7.native-prepared"), 0));
    auto json = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    return {{QStringLiteral("valid.json"), json(manifest(three, 12388, false))},
            {QStringLiteral("camera.json"), json(manifest(camera, 12389, true))},
            {QStringLiteral("camera-flag-false.json"), json(manifest(camera, 12389, false))},
            {QStringLiteral("two-gib.json"), json(manifest(bounds, 2147483648.0, false))},
            {QStringLiteral("case-duplicate.json"), json(manifest(duplicate, 12388, false))},
            {QStringLiteral("wrong-total.json"), json(manifest(three, 12387, false))},
            {QStringLiteral("interrupted-camera-close.json"), json(manifest(interrupted, 12390, false))},
            {QStringLiteral("foreign-pending.json"), json(manifest(foreignPending, 12389, false))}};
}

// Once the validator accepts, each promise is worked out again from the JSON itself, without
// relying on anything the validator computed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Bytes that are not JSON, or whose top level is not an object, give an empty object, which
    // the validator still has to judge.
    const QJsonObject m = QJsonDocument::fromJson(Fuzz::bytes(data, size)).object();
    QString failure;
    try {
        validateNativeRecoveryManifest(m);
    } catch (const KestrilonNext::Error &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty()) {
        FUZZ_REQUIRE(messages().contains(failure));
        return 0;
    }
    // Comparing JSON values demands a real false. With toBool() a missing key, a null or a 0 would
    // read as false too.
    FUZZ_REQUIRE(m.value(QStringLiteral("activation_allowed")) == QJsonValue(false));
    FUZZ_REQUIRE(m.value(QStringLiteral("professional_ready")) == QJsonValue(false));
    const qint64 session = qint64(m.value(QStringLiteral("session_id")).toDouble());
    FUZZ_REQUIRE(session >= 1);
    const QJsonArray files = m.value(QStringLiteral("files")).toArray();
    FUZZ_REQUIRE(files.size() >= 3 && files.size() <= 32);
    QSet<QString> folded;
    qint64 total = 0;
    for (const QJsonValue &v : files) {
        const QString path = v.toObject().value(QStringLiteral("path")).toString();
        FUZZ_REQUIRE(isNativeRecoveryMemberPath(path, session));
        FUZZ_REQUIRE(!path.contains(QLatin1String("..")) && !path.startsWith(QLatin1Char('/')));
        // Paths are compared after case folding because two names that differ only in case would
        // be one file on a file system that ignores case.
        FUZZ_REQUIRE(!folded.contains(path.toCaseFolded()));
        folded.insert(path.toCaseFolded());
        const double bytes = v.toObject().value(QStringLiteral("size")).toDouble();
        // The range is checked while the value is still a double, since converting one that does
        // not fit into qint64 is undefined.
        FUZZ_REQUIRE(bytes >= 0 && bytes <= 1073741824.0);
        // With at most 32 files of at most 2^30 bytes the sum stays within 2^35, far from
        // overflowing.
        total += qint64(bytes);
    }
    FUZZ_REQUIRE(total <= 2147483648LL);
    // A total of up to 2^31 is exact as a double, so plain equality is enough. A fractional
    // total_bytes cannot match a whole number.
    FUZZ_REQUIRE(double(total) == m.value(QStringLiteral("total_bytes")).toDouble());
    // The set holds folded paths; these names are already lower case, so they can be looked up as
    // they are.
    FUZZ_REQUIRE(folded.contains(QStringLiteral("next/database.ksnext")) && folded.contains(QStringLiteral("legacy/database.db")));
    return 0;
}

/*
 * Checks which recovery manifests, member paths and file names are accepted for a session. The
 * helpers build one valid manifest as JSON, and the data rows hand altered copies of it to
 * validateNativeRecoveryManifest through validation(), which compares the complete failure text.
 * Because of that, a row that breaks two rules also pins which check comes first. The path rows
 * show that a member has to match a closed list character by character, and filesOf() builds file
 * lists from the same naming functions, so the count rows depend on those lists and their order.
 */
#include "NativeRecoveryTestSupport.h"

#include "next/recovery/native/NativeRecoveryManifest.h"

#include <QJsonArray>
#include <QTest>

using namespace KestrilonNext;
using namespace NativeTest;

namespace {

// What failureOf gives for a call that reports no failure. Accepted rows expect this text, so
// success and failure go through one comparison.
const QString noErrorNativeRecoveryManifest = QStringLiteral("<no error>");
// The texts below are compared in full, so rewording a message breaks the rows that name it.
// Several rules can share one text: this one covers a wrong contract, protection, flag or
// databases value.
const QString contractText = QStringLiteral("Unsupported native recovery contract");
const QString selection = QStringLiteral("Invalid recovery selection");
const QString shape = QStringLiteral("Invalid recovery database verification shape");
const QString count = QStringLiteral("Invalid recovery inventory count");
// Path, size, digest and repeat errors share this text, so a row expecting it should break just
// one of these rules to prove anything about that rule.
const QString unsafe = QStringLiteral("Unsafe/duplicate/invalid native recovery file");
const QString cameraFlag = QStringLiteral("Camera media presence flag mismatch");
const QString sizeBound = QStringLiteral("Native archive size bound exceeded");
const QString lacks = QStringLiteral("Recovery inventory lacks database/identity or total");
const QString identity = QStringLiteral("Original recovery identity unavailable");
const QString digestText = QStringLiteral("Invalid recovery session digest");

// The size is a QJsonValue so that rows can pass text, a fraction or a negative number. The
// default digest has the accepted form of 64 lower-case characters.
QJsonObject entry(const QString &path, const QJsonValue &size, const QString &sha = QString(64, QLatin1Char('a')))
{
    return QJsonObject{{"path", path}, {"size", size}, {"sha256", sha}};
}

// Serves for both the next and the legacy database; withDatabase() then spoils one field of one of
// them.
QJsonObject verificationNativeRecoveryManifest()
{
    return QJsonObject{{"logical_sha256", QString(64, QLatin1Char('c'))}, {"table_counts", QJsonObject{{"t", 1}}},
                       {"payloads_decrypted", 0}, {"integrity", "ok"}, {"read_only", true}};
}

// A valid manifest of session 7 with the three required members.
QJsonObject manifest(const QJsonArray &files = QJsonArray{entry("next/database.ksnext", 4096),
                                                          entry("legacy/database.db", 8192),
                                                          entry("native/session-7.native-prepared", 100)})
{
    // A size that is not a number counts as 0 here, so an entry of size "12" leaves the sum at
    // 12388. Doubles hold whole numbers of this magnitude exactly.
    double total = 0;
    for (const QJsonValue &v : files)
        total += v.toObject().value("size").toDouble();
    // The fields have to agree with each other: session_id 7 is the number inside the file paths,
    // and total_bytes is the sum taken above, 4096 + 8192 + 100 = 12388 for the default files.
    return QJsonObject{{"contract", "native-recovery-manifest-1"},
                       {"session_id", 7},
                       {"exam_id", "exam-1"},
                       {"session_digest", QString(64, QLatin1Char('d'))},
                       {"original_identities", QJsonObject{{"next_database", "/data/Kestrilon.ksnext"},
                                                           {"legacy_database", "/data/Kestrilon.db"},
                                                           {"receipt", "/data/sessions/session-7.native-prepared"}}},
                       {"databases", QJsonObject{{"next", verificationNativeRecoveryManifest()}, {"legacy", verificationNativeRecoveryManifest()}}},
                       {"files", files},
                       {"total_bytes", total},
                       {"protection", "original_windows_account_dpapi"},
                       {"full_databases_included", true},
                       {"computer_camera_directory_present", false},
                       {"activation_allowed", false},
                       {"professional_ready", false},
                       {"created_at", "2026-12-14T09:00:00.000Z"},
                       {"inspection", QJsonObject{{"contract", "native-isolated-recovery-inspection-1"}}}};
}

// Gives a list of n entries of 1 byte each, for n of 2 or more. The order is the two databases,
// the receipt, the other 17 session files, the two leftovers and the four camera files, so n
// decides how far into that order the list reaches: 3 ends at the receipt, 20 just before the
// leftovers, 26 at the last camera file.
QJsonArray filesOf(int n)
{
    QJsonArray files{entry("next/database.ksnext", 1), entry("legacy/database.db", 1)};
    const QStringList names = nativeSessionArtifactNames(7);
    const QStringList camera = nativeCameraMediaMemberPaths(7);
    // The receipt first: every valid manifest holds it.
    QStringList all{"native/" + names.at(2)};
    // The receipt already stands first in the list; adding it again here would make a repeated
    // path and spoil every list that reaches it.
    for (const QString &name : names)
        if (name != names.at(2))
            all << "native/" + name;
    for (const QString &name : nativeSessionLeftoverNames(7))
        all << "native/" + name;
    all << camera;
    for (int i = 0; files.size() < n && i < all.size(); ++i)
        files.append(entry(all.at(i), 1));
    // Beyond the closed set there are no more distinct members: 33 needs a repeat, which the count
    // refuses before the entries are looked at.
    while (files.size() < n)
        files.append(entry(all.at(0), 1));
    return files;
}

// Works on its own copy, so the manifest passed in stays as it was. Undefined stands for "remove
// this key", which lets the rows test a missing field with the same helper.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

QJsonObject withDatabase(const QString &which, const QString &key, const QJsonValue &value)
{
    QJsonObject m = manifest();
    // value() returns a copy of the nested object, so the changed copy has to be inserted back at
    // each level; without that the manifest would keep its valid databases.
    QJsonObject databases = m.value("databases").toObject();
    databases.insert(which, with(databases.value(which).toObject(), key, value));
    m.insert("databases", databases);
    return m;
}

// Adds an entry after the three required ones, so the manifest is complete and the outcome depends
// on the added entry alone.
QJsonObject withThird(const QJsonObject &third, double total = -1)
{
    QJsonObject m = manifest(QJsonArray{entry("next/database.ksnext", 4096), entry("legacy/database.db", 8192),
                                        entry("native/session-7.native-prepared", 100), third});
    // A negative total keeps the sum manifest() has worked out, for instance 12388 + 12 = 12400
    // for an added entry of size 12.
    if (total >= 0)
        m.insert("total_bytes", total);
    return m;
}

}

class tst_NativeRecoveryManifest : public QObject
{
    Q_OBJECT

private slots:
    void artifactNames()
    {
        // Positions matter as well as names: filesOf() takes the receipt from index 2. The size is
        // compared first, so the indexes below are in range.
        const QStringList names = nativeSessionArtifactNames(7);
        QCOMPARE(names.size(), 18);
        QCOMPARE(names.first(), QStringLiteral("7"));
        QCOMPARE(names.at(1), QStringLiteral("cam7"));
        QCOMPARE(names.at(2), QStringLiteral("session-7.native-prepared"));
        QCOMPARE(names.at(13), QStringLiteral("session-7.native-camera-host-attempt.outcome"));
        QCOMPARE(names.last(), QStringLiteral("camera-v1-7.jsonl"));
        // A two-digit session shows that the number is written into the name as it is, without
        // padding.
        QCOMPARE(nativeSessionArtifactNames(12).at(15), QStringLiteral("audio-12.native.wav"));
    }

    void memberPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("session");
        QTest::addColumn<bool>("member");
        QTest::newRow("edition database") << "next/database.ksnext" << qint64(7) << true;
        QTest::newRow("classic database") << "legacy/database.db" << qint64(7) << true;
        QTest::newRow("chart") << "native/7" << qint64(7) << true;
        QTest::newRow("receipt") << "native/session-7.native-prepared" << qint64(7) << true;
        QTest::newRow("camera face video") << "native/camera-media-7/session-7_face.mp4" << qint64(7) << true;
        QTest::newRow("camera receipt") << "native/camera-media-7/session-7_recording-receipt.json" << qint64(7) << true;
        // The path is valid for a real session and holds no number itself, so it is the session
        // number 0 that is refused.
        QTest::newRow("session 0") << "next/database.ksnext" << qint64(0) << false;
        QTest::newRow("another session's chart") << "native/8" << qint64(7) << false;
        // A test for a leading "native/7" would let this through.
        QTest::newRow("session 70 is not 7") << "native/70" << qint64(7) << false;
        QTest::newRow("capitalised receipt") << "native/Session-7.native-prepared" << qint64(7) << false;
        QTest::newRow("one folder deeper") << "native/sub/7" << qint64(7) << false;
        // Windows drops a trailing blank or dot when it opens a file, so this name and the next
        // could reach the same file as native/7 while being a different string.
        QTest::newRow("trailing blank") << "native/7 " << qint64(7) << false;
        QTest::newRow("trailing dot") << "native/7." << qint64(7) << false;
        // Cleaning this path would give native/7, a member. It is refused because the path is
        // judged as written.
        QTest::newRow("dot dot") << "native/../native/7" << qint64(7) << false;
        QTest::newRow("absolute") << "/native/7" << qint64(7) << false;
        QTest::newRow("backslash") << "native\\7" << qint64(7) << false;
        // On NTFS a colon names an alternate stream of the file.
        QTest::newRow("colon") << "native/7:stream" << qint64(7) << false;
        QTest::newRow("camera media folder itself") << "native/camera-media-7" << qint64(7) << false;
        QTest::newRow("another camera file") << "native/camera-media-7/extra.mp4" << qint64(7) << false;
        QTest::newRow("mp3 audio") << "native/audio-7.mp3" << qint64(7) << false;
        QTest::newRow("v2 camera journal") << "native/camera-v2-7.jsonl" << qint64(7) << false;
        QTest::newRow("backup of the receipt") << "native/session-7.native-prepared.bak" << qint64(7) << false;
        // What an interrupted camera close leaves, and nothing else under a pending name.
        QTest::newRow("close intent left pending") << "native/session-7.native-camera-host-attempt.partial" << qint64(7) << true;
        QTest::newRow("host result left pending") << "native/session-7.native-camera-host-result.partial" << qint64(7) << true;
        QTest::newRow("another session's leftover") << "native/session-8.native-camera-host-result.partial" << qint64(7) << false;
        // Just two pending names belong to the set; the ending .partial does not make a member out
        // of any other session file.
        QTest::newRow("receipt left pending") << "native/session-7.native-prepared.partial" << qint64(7) << false;
        QTest::newRow("outcome left pending") << "native/session-7.native-camera-host-attempt.outcome.partial" << qint64(7) << false;
        QTest::newRow("leftover in camera media") << "native/camera-media-7/session-7.native-camera-host-result.partial" << qint64(7) << false;
        QTest::newRow("leftover outside native") << "session-7.native-camera-host-result.partial" << qint64(7) << false;
    }
    void memberPaths()
    {
        QFETCH(QString, path);
        QFETCH(qint64, session);
        QFETCH(bool, member);
        QCOMPARE(isNativeRecoveryMemberPath(path, session), member);
    }

    void validation_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<QString>("expected");
        const QJsonObject m = manifest();
        QTest::newRow("valid") << m << noErrorNativeRecoveryManifest;
        // Unknown keys are tolerated and the inspection object is optional, so neither may turn
        // into a requirement.
        QTest::newRow("unknown members and no inspection") << with(with(m, "inspection", QJsonValue::Undefined), "extra", 1) << noErrorNativeRecoveryManifest;
        QTest::newRow("other contract") << with(m, "contract", "native-recovery-manifest-2") << contractText;
        QTest::newRow("other protection") << with(m, "protection", "none") << contractText;
        // QJsonValue::toBool() gives false for a number, so a check built on it would accept 0.
        // The flag has to be a real JSON boolean.
        QTest::newRow("activation_allowed 0") << with(m, "activation_allowed", 0) << contractText;
        QTest::newRow("activation_allowed true") << with(m, "activation_allowed", true) << contractText;
        QTest::newRow("activation_allowed missing") << with(m, "activation_allowed", QJsonValue::Undefined) << contractText;
        QTest::newRow("professional_ready true") << with(m, "professional_ready", true) << contractText;
        QTest::newRow("full databases 1") << with(m, "full_databases_included", 1) << contractText;
        QTest::newRow("databases an array") << with(m, "databases", QJsonArray()) << contractText;
        QTest::newRow("camera flag a string") << with(m, "computer_camera_directory_present", "false") << contractText;
        QTest::newRow("session 0") << with(m, "session_id", 0) << selection;
        QTest::newRow("session 3.5") << with(m, "session_id", 3.5) << selection;
        QTest::newRow("session as text") << with(m, "session_id", "7") << selection;
        // Far outside the range of a 64-bit integer, where converting the double is undefined in
        // C++; the range has to be checked before any conversion.
        QTest::newRow("session 1e300") << with(m, "session_id", 1e300) << selection;
        QTest::newRow("empty exam") << with(m, "exam_id", "") << selection;
        QTest::newRow("exam a number") << with(m, "exam_id", 5) << selection;
        QTest::newRow("next integrity") << withDatabase("next", "integrity", "bad") << shape;
        QTest::newRow("legacy read_only 1") << withDatabase("legacy", "read_only", 1) << shape;
        QTest::newRow("legacy counts array") << withDatabase("legacy", "table_counts", QJsonArray()) << shape;
        // The digest has the right length and valid hex digits, so the upper case alone is the
        // reason for the refusal.
        QTest::newRow("next digest upper case") << withDatabase("next", "logical_sha256", QString(64, 'C')) << shape;
        // Together with the next row and the rows for 32 and 33 files this fixes the accepted
        // count at 3 to 32.
        QTest::newRow("2 files") << manifest(filesOf(2)) << count;
        QTest::newRow("3 files") << manifest(filesOf(3)) << noErrorNativeRecoveryManifest;
        // A session has 26 distinct members (the 18 files, the two an interrupted camera close
        // leaves, four camera files and the two databases): 32 entries pass the count and fail on
        // the repeat.
        QTest::newRow("all 26 members") << with(manifest(filesOf(26)), "computer_camera_directory_present", true) << noErrorNativeRecoveryManifest;
        // This list stops after the second of the four camera files, so an incomplete set of
        // camera media is accepted.
        QTest::newRow("all 24 members") << with(manifest(filesOf(24)), "computer_camera_directory_present", true) << noErrorNativeRecoveryManifest;
        // The camera flag is true so that a flag mismatch cannot be what fails; the six repeated
        // receipts are.
        QTest::newRow("32 files") << with(manifest(filesOf(32)), "computer_camera_directory_present", true) << unsafe;
        // The flag stays false although the list holds camera members, and still the count text is
        // expected: the count comes before the flag.
        QTest::newRow("33 files") << manifest(filesOf(33)) << count;
        QTest::newRow("files an object") << with(m, "files", QJsonObject()) << count;
        // JSON has one number type, so 12.0 and 12 are the same size; what is refused in the next
        // row is a fractional part.
        QTest::newRow("size 12.0") << withThird(entry("native/7", 12.0)) << noErrorNativeRecoveryManifest;
        QTest::newRow("size 12.5") << withThird(entry("native/7", 12.5)) << unsafe;
        QTest::newRow("size -1") << withThird(entry("native/7", -1)) << unsafe;
        QTest::newRow("size as text") << withThird(entry("native/7", "12")) << unsafe;
        // Built by hand because entry() always writes a size.
        QTest::newRow("size missing") << withThird(QJsonObject{{"path", "native/7"}, {"sha256", QString(64, 'a')}}) << unsafe;
        // The limit for one file is inclusive: 1073741824 passes and 1073741825 does not. The
        // total grows with the entry and stays below the bound for the whole archive.
        QTest::newRow("size 1 GiB") << withThird(entry("native/7", 1073741824.0)) << noErrorNativeRecoveryManifest;
        QTest::newRow("size 1 GiB + 1") << withThird(entry("native/7", 1073741825.0)) << unsafe;
        QTest::newRow("digest short") << withThird(entry("native/7", 1, QString(63, 'a'))) << unsafe;
        QTest::newRow("digest upper case") << withThird(entry("native/7", 1, QString(64, 'A'))) << unsafe;
        QTest::newRow("dot dot") << withThird(entry("../x", 1)) << unsafe;
        QTest::newRow("absolute") << withThird(entry("/native/7", 1)) << unsafe;
        QTest::newRow("deeper") << withThird(entry("native/sub/7", 1)) << unsafe;
        QTest::newRow("trailing blank") << withThird(entry("native/7 ", 1)) << unsafe;
        QTest::newRow("path a number") << withThird(QJsonObject{{"path", 7}, {"size", 1}, {"sha256", QString(64, 'a')}}) << unsafe;
        QTest::newRow("repeated") << withThird(entry("native/session-7.native-prepared", 100)) << unsafe;
        // Differs from the receipt in case only, which on a file system that ignores case would be
        // the same file.
        QTest::newRow("case duplicate") << withThird(entry("NATIVE/session-7.native-prepared", 100)) << unsafe;
        QTest::newRow("camera member, flag false") << withThird(entry("native/camera-media-7/session-7_face.mp4", 1)) << cameraFlag;
        QTest::newRow("camera member, flag true")
            << with(withThird(entry("native/camera-media-7/session-7_face.mp4", 1)), "computer_camera_directory_present", true)
            << noErrorNativeRecoveryManifest;
        // The flag is checked in one direction: media without the flag is refused, the flag
        // without media is not, since the folder may be there and empty.
        QTest::newRow("camera flag true without media") << with(m, "computer_camera_directory_present", true) << noErrorNativeRecoveryManifest;
        // 1073741824 + 1073741823 + 1 = 2147483648, the largest total accepted. No single entry is
        // above 1 GiB, so this row and the next test the sum and not the size of a file.
        QTest::newRow("total exactly 2 GiB")
            << manifest(QJsonArray{entry("next/database.ksnext", 1073741824.0), entry("legacy/database.db", 1073741823.0),
                                   entry("native/session-7.native-prepared", 1)})
            << noErrorNativeRecoveryManifest;
        QTest::newRow("total a byte over 2 GiB")
            << manifest(QJsonArray{entry("next/database.ksnext", 1073741824.0), entry("legacy/database.db", 1073741824.0),
                                   entry("native/session-7.native-prepared", 1)})
            << sizeBound;
        // Three entries satisfy the count, so the missing receipt is what is found.
        QTest::newRow("no receipt")
            << manifest(QJsonArray{entry("next/database.ksnext", 1), entry("legacy/database.db", 1), entry("native/7", 1)})
            << lacks;
        QTest::newRow("no classic database")
            << manifest(QJsonArray{entry("next/database.ksnext", 1), entry("native/7", 1),
                                   entry("native/session-7.native-prepared", 1)})
            << lacks;
        // The files add up to 12388; the stated total has to equal that sum exactly.
        QTest::newRow("total one less") << with(m, "total_bytes", 12387) << lacks;
        QTest::newRow("total as text") << with(m, "total_bytes", "12388") << lacks;
        // The other two identities start with a slash, so the relative first one is the cause.
        QTest::newRow("relative identity")
            << with(m, "original_identities", QJsonObject{{"next_database", "Kestrilon.ksnext"}, {"legacy_database", "/a"}, {"receipt", "/b"}})
            << identity;
        QTest::newRow("missing identity")
            << with(m, "original_identities", QJsonObject{{"next_database", "/a"}, {"legacy_database", "/a"}})
            << identity;
        QTest::newRow("session digest short") << with(m, "session_digest", "abc") << digestText;
        QTest::newRow("session digest missing") << with(m, "session_digest", QJsonValue::Undefined) << digestText;
    }
    void validation()
    {
        // This local variable hides the manifest() helper of the same name inside the function,
        // and the lambda captures the variable.
        QFETCH(QJsonObject, manifest);
        QFETCH(QString, expected);
        QCOMPARE(failureOf([&] { validateNativeRecoveryManifest(manifest); }), expected);
    }
};

QTEST_GUILESS_MAIN(tst_NativeRecoveryManifest)
#include "tst_NativeRecoveryManifest.moc"

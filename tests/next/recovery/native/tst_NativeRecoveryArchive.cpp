/*
 * Checks the native recovery archive from both ends: what the writer produces, what the reader
 * accepts, and the exact message for each kind of damage. Most tests build a manifest and its
 * records from a small set of members, seal them in memory, write the bytes to a temporary folder
 * and read them back. Damage is done at two levels: by moving sealed records around, which breaks
 * the chain, or by changing a record before sealing, which leaves the chain whole and reaches the
 * later checks. Other tests drive the record reader directly or run the command-line tool.
 */
#include "NativeRecoveryTestSupport.h"
#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "next/recovery/native/NativeRecoveryArchive.h"
#include "next/recovery/native/NativeRecoveryManifest.h"
#include "tests/FifoCall.h"

#include <QDir>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace KestrilonNext;
using namespace NativeTest;

namespace {

// These texts are compared in full, so a change of wording in the reader or writer has to be
// repeated here.
const QString noErrorNativeRecoveryArchive = QStringLiteral("<no error>");
const QString invalidArchive = QStringLiteral("Invalid native recovery archive");
const QString truncated = QStringLiteral("Truncated recovery chunk");
const QString footerBound = QStringLiteral("Missing recovery footer or envelope bound");
const QString chain = QStringLiteral("Recovery envelope chain mismatch");
const QString chunkText = QStringLiteral("Invalid recovery chunk offset/path");
const QString checksum = QStringLiteral("Recovery file checksum mismatch");
const QString trailing = QStringLiteral("Incomplete recovery footer or trailing bytes");
const QString inspectionText = QStringLiteral("Missing recovery inspection summary");
const QString cancelledNativeRecoveryArchive = QStringLiteral("Cancelled; no completed archive/restore published");
const QString otherAccount = QStringLiteral("Cannot decrypt diagnostic with the user key of this user account");

using Members = QList<QPair<QString, QByteArray>>;

// The i / 251 term shifts the pattern as it goes, so blocks of 256 bytes do not simply repeat and
// a chunk put in the wrong place changes the content. With seed 1, byte 0 is 7 and byte 251 is
// 109.
QByteArray patternNativeRecoveryArchive(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

QJsonObject verificationNativeRecoveryArchive()
{
    return QJsonObject{{"logical_sha256", QString(64, QLatin1Char('c'))}, {"table_counts", QJsonObject()},
                       {"payloads_decrypted", 0}, {"integrity", "ok"}, {"read_only", true}};
}

// Sizes and digests come from the members given, in their order, which is also the order recordsOf
// uses for the data. For members() the total is 262145 + 262144 + 300 + 0 = 524589. Tests that
// need an invalid manifest change a copy of this one.
QJsonObject manifestOf(const Members &members)
{
    QJsonArray files;
    double total = 0;
    for (const auto &m : members) {
        files.append(QJsonObject{{"path", m.first}, {"size", double(m.second.size())}, {"sha256", hexOf(m.second)}});
        total += m.second.size();
    }
    return QJsonObject{{"contract", "native-recovery-manifest-1"},
                       {"session_id", 7},
                       {"exam_id", "exam-1"},
                       {"session_digest", QString(64, QLatin1Char('d'))},
                       {"original_identities", QJsonObject{{"next_database", "/d/a.ksnext"}, {"legacy_database", "/d/b.db"},
                                                           {"receipt", "/d/session-7.native-prepared"}}},
                       {"databases", QJsonObject{{"next", verificationNativeRecoveryArchive()}, {"legacy", verificationNativeRecoveryArchive()}}},
                       {"files", files},
                       {"total_bytes", total},
                       {"protection", "original_windows_account_dpapi"},
                       {"full_databases_included", true},
                       {"computer_camera_directory_present", false},
                       {"activation_allowed", false},
                       {"professional_ready", false},
                       {"created_at", "2026-12-14T09:00:00.000Z"},
                       {"inspection", QJsonObject{{"contract", "native-isolated-recovery-inspection-1"},
                                                  {"activation_allowed", false}}}};
}

// The sizes sit around the chunk size of 262144: one byte more gives two chunks, the exact size
// gives one, 300 bytes give one short chunk, and the empty member gives none.
Members members()
{
    return Members{{"next/database.ksnext", patternNativeRecoveryArchive(262145, 1)},
                   {"legacy/database.db", patternNativeRecoveryArchive(262144, 2)},
                   {"native/session-7.native-prepared", patternNativeRecoveryArchive(300, 3)},
                   {"native/7", QByteArray()}};
}

// The records an archive of these members holds, as the writer makes them: manifest, data, complete.
QList<QJsonObject> recordsOf(const Members &list, const QJsonObject &manifest, int chunk = 262144)
{
    // For members() at the default chunk size the indexes are: 0 manifest, 1 and 2 the next
    // database, 3 the legacy database, 4 the prepared file, 5 the footer. The bad archive rows
    // rely on these positions.
    QList<QJsonObject> records{QJsonObject{{"kind", "manifest"}, {"manifest", manifest}}};
    for (const auto &m : list)
        for (int offset = 0; offset < m.second.size(); offset += chunk)
            records.append(QJsonObject{{"kind", "data"}, {"path", m.first}, {"offset", offset},
                                       {"data", QString::fromLatin1(m.second.mid(offset, chunk).toBase64())}});
    records.append(QJsonObject{{"kind", "complete"}, {"manifest_digest", jsonDigest(manifest)}});
    return records;
}

// The writer adds "sequence" and "previous" to each record, so a single one has to seal the whole
// list. Any list passed here comes out with a valid chain, even when its contents make no sense.
QByteArray framed(const QList<QJsonObject> &records)
{
    QByteArray out = NativeRecoveryArchiveFormat::magic;
    NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
        out.append(data, int(size));
        return true;
    });
    for (const QJsonObject &r : records)
        writer.writeRecord(r);
    return out;
}

// The framed records (4-byte length and sealed bytes each) after the magic.
QList<QByteArray> frames(const QByteArray &archive)
{
    // Joining the returned parts again gives the same archive, since each keeps its length field.
    QList<QByteArray> out;
    int at = NativeRecoveryArchiveFormat::magic.size();
    while (at + 4 <= archive.size()) {
        const uchar *p = reinterpret_cast<const uchar *>(archive.constData() + at);
        const int length = int(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
        out.append(archive.mid(at, 4 + length));
        at += 4 + length;
    }
    return out;
}

// Puts already sealed records together without sealing them again. Their sequence numbers and
// links stay as they were, so a changed order is visible to the reader.
QByteArray join(const QList<QByteArray> &parts)
{
    QByteArray out = NativeRecoveryArchiveFormat::magic;
    for (const QByteArray &p : parts)
        out += p;
    return out;
}

// Takes a signed value so that a negative length can be written: -1 becomes ff ff ff ff, and
// 2097153 becomes 00 20 00 01.
QByteArray lengthField(qint32 value)
{
    QByteArray out(4, '\0');
    out[0] = char(quint32(value) >> 24);
    out[1] = char(quint32(value) >> 16);
    out[2] = char(quint32(value) >> 8);
    out[3] = char(value);
    return out;
}

}

// Holds one temporary folder for all tests and one set of key folders. Qt Test runs init before
// each test function and each data row, so every one starts with the same key selected.
class tst_NativeRecoveryArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created in initTestCase and deleted in cleanupTestCase, so it exists while tests run but not
    // yet when the test object is constructed.
    StoreTest::Folders *m_folders = nullptr;

    // Removing the old entry first means a reused name gets a new file, and a link under that name
    // is replaced instead of followed.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        writeFile(path, bytes);
        return path;
    }

private slots:
    void initTestCase() { m_folders = new StoreTest::Folders; }
    void cleanupTestCase() { delete m_folders; }
    // Selecting the key again here keeps a test that switched keys from affecting the next one.
    void init() { m_folders->useKey(QStringLiteral("keys")); }

    // The good path in full: the bytes written, the chunks handed out, the progress reported and
    // the manifest returned.
    void chunkingAndReadBack()
    {
        const Members list = members();
        const QJsonObject manifest = manifestOf(list);
        const QByteArray archive = framed(recordsOf(list, manifest));
        // Manifest, 2 + 1 + 1 + 0 data records, complete.
        QCOMPARE(frames(archive).size(), 6);
        // The magic is 20 bytes long, which is why 20 appears as the first record's offset
        // throughout these tests.
        QCOMPARE(archive.left(20), QByteArray("KSNATIVE-RECOVERY-1\n"));
        const QString path = write("good.ksnnative", archive);
        QStringList seen;
        qint64 lastDone = 0;
        // A failed check inside these callbacks marks the test as failed but returns from the
        // callback only, so reading goes on.
        const QJsonObject back = readNativeRecoveryArchive(
            path, RecoveryCancelFlag(), [&](const QJsonObject &m) { QCOMPARE(m, manifest); },
            [&](const QString &member, const QByteArray &bytes) { seen << QStringLiteral("%1:%2").arg(member).arg(bytes.size()); },
            [&](qint64 done, qint64 total) {
                // Progress must grow with each call, and as lastDone starts at 0 the first report
                // must already count some bytes. The total is that of the members' contents, not
                // of the archive file.
                QVERIFY(done > lastDone);
                QCOMPARE(total, qint64(262145 + 262144 + 300));
                lastDone = done;
            });
        QCOMPARE(back, manifest);
        // The empty member "native/7" causes no chunk call; it is known from the manifest alone.
        QCOMPARE(seen, (QStringList{"next/database.ksnext:262144", "next/database.ksnext:1", "legacy/database.db:262144",
                                    "native/session-7.native-prepared:300"}));
        QCOMPARE(verifyNativeRecoveryArchive(path, RecoveryCancelFlag()), manifest);
        // Nothing but the magic, the length fields and the envelopes' magic lines is in plain.
        QVERIFY(!archive.contains("session-7"));
        QVERIFY(!archive.contains("native-recovery-manifest-1"));
        // Offset 24 is the 20 bytes of magic plus the 4 bytes of length, where the first envelope
        // begins.
        QCOMPARE(archive.mid(24, 16), QByteArray("KSNEXT-DEVICE-1\n"));
    }

    // A command line the tool cannot take: exit 2, the usage line naming both kinds it reads, and
    // nothing read or printed.
    void toolUsageNamesBothKinds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no path") << QStringList();
        QTest::newRow("two paths") << QStringList{"a.ksnnative", "b.ksnbundle"};
        QTest::newRow("another kind") << QStringList{"notes.txt"};
        QTest::newRow("kind in capitals") << QStringList{"archive.KSNNATIVE"};
    }

    void toolUsageNamesBothKinds()
    {
        QFETCH(QStringList, arguments);
        // Starting from -1 shows whether the tool ran at all, since run leaves the code alone when
        // it did not. KESTRILON_BINARY_DIR has to be a string literal given by the build, because
        // it is joined to the path at compile time.
        int code = -1;
        QByteArray error;
        const QString out = run(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-recovery-json"), arguments, &code, &error);
        QCOMPARE(code, 2);
        QCOMPARE(out, QString());
        QCOMPARE(error, QByteArray("usage: kestrilon-recovery-json PATH.ksnbundle|PATH.ksnnative\n"));
    }

    // The tool a user runs verifies the archive and prints its manifest, digests equal to sha256sum's.
    void toolPrintsTheManifest()
    {
        const Members list = members();
        const QString path = write("tool.ksnnative", framed(recordsOf(list, manifestOf(list))));
        int code = -1;
        QByteArray error;
        const QString out = run(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-recovery-json"), {path}, &code, &error);
        QCOMPARE(code, 0);
        const QJsonObject printed = QJsonDocument::fromJson(out.toUtf8()).object();
        const QJsonArray files = printed.value("files").toArray();
        QCOMPARE(files.size(), list.size());
        for (int i = 0; i < list.size(); ++i) {
            // Each member is written out as a file of its own so that sha256sum computes the
            // digest independently of the helper that filled the manifest.
            const QString source = write(QStringLiteral("member-%1").arg(i), list.at(i).second);
            QCOMPARE(files.at(i).toObject().value("sha256").toString(), sha256sum(source));
        }
        // A damaged archive: exit 1 with the reason, nothing on standard output.
        QByteArray damaged = readFile(path);
        // The records before the extra byte are all intact, so the tool can only object once it
        // has passed the footer.
        damaged.append('\0');
        const QString bad = write("damaged.ksnnative", damaged);
        QCOMPARE(run(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-recovery-json"), {bad}, &code, &error), QString());
        QCOMPARE(code, 1);
        QCOMPARE(error.trimmed(), trailing.toUtf8());
    }

    // Each row pairs the bytes of an archive with the message expected for them. Rows made with
    // join, or by cutting and appending bytes, keep the original seals; rows made with framed are
    // sealed afresh, so the chain holds and the error comes from the contents.
    void badArchives_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("expected");
        const Members list = members();
        const QJsonObject manifest = manifestOf(list);
        const QList<QJsonObject> records = recordsOf(list, manifest);
        const QByteArray good = framed(records);
        const QList<QByteArray> parts = frames(good);
        QTest::newRow("good") << good << noErrorNativeRecoveryArchive;
        QTest::newRow("empty file") << QByteArray() << invalidArchive;
        QTest::newRow("wrong magic") << QByteArray("KSNATIVE-RECOVERY-2\n") + good.mid(20) << invalidArchive;
        QTest::newRow("bundle magic") << QByteArray("KSNEXT-SESSION-BUNDLE-1\n") + good.mid(20) << invalidArchive;
        QTest::newRow("magic only") << good.left(20) << footerBound;
        // Zero, a negative value and one byte above the bound of 2097152. Real sealed bytes follow
        // each time, so only the length field is wrong.
        for (qint32 length : {0, -1, 2097153}) {
            QTest::newRow(qPrintable(QStringLiteral("length %1").arg(length)))
                << good.left(20) + lengthField(length) + parts.at(0).mid(4) << truncated;
        }
        // One byte short of the first record's end: the length field is complete but the sealed
        // bytes are not.
        QTest::newRow("record cut") << good.left(20 + parts.at(0).size() - 1) << truncated;
        // Only two of the four length bytes remain. This counts as an archive without a footer,
        // not as a truncated chunk.
        QTest::newRow("length cut") << good.left(22) << footerBound;
        QTest::newRow("cut between records") << join(parts.mid(0, 3)) << footerBound;
        QTest::newRow("cut before the footer") << join(parts.mid(0, parts.size() - 1)) << footerBound;
        QList<QByteArray> swapped = parts;
        // The reader finds sequence 2 where it expects 1.
        swapped.swapItemsAt(1, 2);
        QTest::newRow("records swapped") << join(swapped) << chain;
        QList<QByteArray> removed = parts;
        removed.removeAt(2);
        QTest::newRow("record removed") << join(removed) << chain;
        QList<QByteArray> duplicated = parts;
        // The copy repeats sequence 1 where 2 is due.
        duplicated.insert(2, parts.at(1));
        QTest::newRow("record duplicated") << join(duplicated) << chain;
        QTest::newRow("one trailing byte") << good + QByteArray(1, '\0') << trailing;
        QTest::newRow("a second footer") << good + parts.last() << trailing;
        QByteArray flipped = good;
        // Byte 60 of the first sealed envelope, well behind its 16-byte magic line. The damage
        // gives the same message as an archive sealed with a different key.
        flipped[20 + 4 + 60] = char(flipped[20 + 4 + 60] ^ 1);
        QTest::newRow("one sealed bit flipped") << flipped << otherAccount;

        // Replaces one record in a copy of the list and seals everything again, so later rows
        // still start from the untouched records.
        auto withRecord = [&](int index, const QJsonObject &replacement) {
            QList<QJsonObject> changed = records;
            changed[index] = replacement;
            return framed(changed);
        };
        QJsonObject noInspection = manifest;
        noInspection.remove("inspection");
        QTest::newRow("no inspection") << withRecord(0, QJsonObject{{"kind", "manifest"}, {"manifest", noInspection}})
                                       << inspectionText;
        // The inspection summary is present with its contract, but its flag is true, which is
        // refused with the same text as a missing summary.
        QJsonObject activation = manifest;
        activation.insert("inspection", QJsonObject{{"contract", "native-isolated-recovery-inspection-1"},
                                                    {"activation_allowed", true}});
        QTest::newRow("inspection activation true")
            << withRecord(0, QJsonObject{{"kind", "manifest"}, {"manifest", activation}}) << inspectionText;
        QTest::newRow("manifest not first") << withRecord(0, QJsonObject{{"kind", "data"}, {"manifest", manifest}})
                                            << QStringLiteral("Missing recovery manifest");
        // The number 0 in place of false: the manifest check wants a real boolean.
        QJsonObject unsafe = manifest;
        unsafe.insert("activation_allowed", 0);
        QTest::newRow("manifest invalid") << withRecord(0, QJsonObject{{"kind", "manifest"}, {"manifest", unsafe}})
                                          << QStringLiteral("Unsupported native recovery contract");

        const QByteArray first = list.at(0).second;
        auto data = [](const QString &path, qint64 offset, const QString &text) {
            return QJsonObject{{"kind", "data"}, {"path", path}, {"offset", double(offset)}, {"data", text}};
        };
        // The whole first member as a single chunk, one byte over the limit. records.mid(3) leaves
        // out both of its regular chunks, so the size is the only thing wrong.
        QTest::newRow("chunk of 262,145 bytes")
            << framed(QList<QJsonObject>{records.at(0), data("next/database.ksnext", 0, first.toBase64())}
                      + records.mid(3))
            << chunkText;
        // The chunk for offset 262144 arrives while offset 0 is due.
        QTest::newRow("chunks out of order")
            << framed(QList<QJsonObject>{records.at(0), records.at(2), records.at(1)} + records.mid(3)) << chunkText;
        // The legacy database starts while the last byte of the first member is still outstanding.
        QTest::newRow("chunk of another member")
            << framed(QList<QJsonObject>{records.at(0), records.at(1), records.at(3), records.at(2)} + records.mid(4))
            << chunkText;
        // A lenient decoder would skip the line break and get the right bytes, so this row shows
        // that the text itself has to be strict Base64.
        QString broken = QString::fromLatin1(first.mid(0, 262144).toBase64());
        broken.insert(76, QLatin1Char('\n'));
        QTest::newRow("Base64 with a line break") << withRecord(1, data("next/database.ksnext", 0, broken)) << chunkText;
        // The one remaining byte is 27, which encodes as "Gw=="; the next row cuts this to "Gw".
        const QString last = QString::fromLatin1(first.mid(262144).toBase64());
        QVERIFY(last.endsWith("=="));
        QTest::newRow("Base64 without padding")
            << withRecord(2, data("next/database.ksnext", 262144, last.left(last.size() - 2))) << chunkText;
        QTest::newRow("empty chunk") << withRecord(2, data("next/database.ksnext", 262144, "")) << chunkText;
        QTest::newRow("offset as text")
            << withRecord(2, QJsonObject{{"kind", "data"}, {"path", "next/database.ksnext"}, {"offset", "262144"},
                                         {"data", last}})
            << chunkText;
        // The replacement has the right path, offset and length (one byte, 'Z' is 90 instead of
        // 27), so only the file digest can reveal it.
        QTest::newRow("chunk changed")
            << withRecord(2, data("next/database.ksnext", 262144, QString::fromLatin1(QByteArray("Z").toBase64())))
            << checksum;
        // A digest of the right length and form that does not belong to this manifest.
        QTest::newRow("footer digest of another manifest")
            << withRecord(records.size() - 1, QJsonObject{{"kind", "complete"}, {"manifest_digest", QString(64, 'a')}})
            << trailing;
        // Here the digest is right and only the record kind is wrong.
        QTest::newRow("footer of another kind")
            << withRecord(records.size() - 1, QJsonObject{{"kind", "data"}, {"manifest_digest", jsonDigest(manifest)}})
            << trailing;
    }
    void badArchives()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, expected);
        const QString path = write("bad.ksnnative", archive);
        // The "good" row goes through the same comparison with "<no error>", which proves that the
        // base archive of the other rows is accepted.
        QCOMPARE(failureOf([&] { verifyNativeRecoveryArchive(path, RecoveryCancelFlag()); }), expected);
        // Reading changes nothing.
        QCOMPARE(readFile(path), archive);
    }

    void sealedUnderAnotherKey()
    {
        const Members list = members();
        // Only the sealing happens under the other key. The usual one is selected again before
        // reading, so the reader meets an intact archive it cannot open.
        m_folders->useKey(QStringLiteral("another-account"));
        const QString path = write("other.ksnnative", framed(recordsOf(list, manifestOf(list))));
        m_folders->useKey(QStringLiteral("keys"));
        QCOMPARE(failureOf([&] { verifyNativeRecoveryArchive(path, RecoveryCancelFlag()); }), otherAccount);
    }

    void notAFile()
    {
        const QString path = write("target.ksnnative", framed(recordsOf(members(), manifestOf(members()))));
        // The link points to a valid archive, so the refusal is about the link and not about the
        // contents.
        QVERIFY(QFile::link(path, m_dir.filePath("link.ksnnative")));
        QCOMPARE(failureOf([&] { verifyNativeRecoveryArchive(m_dir.filePath("link.ksnnative"), RecoveryCancelFlag()); }),
                 QStringLiteral("A regular nonredirecting file is required"));
        // A FIFO nobody writes to is refused before any read could wait for a writer.
        const QString fifo = m_dir.filePath("pipe.ksnnative");
        QVERIFY(FifoCall::make(fifo));
        // The listing includes special files, so the pipe is in it and the comparison at the end
        // would show any file added or removed by the refused calls.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        QString read;
        QString verified;
        // Opening a FIFO for reading normally blocks until a writer appears, hence the time limit.
        // The messages are stored inside the call and compared after it has returned.
        QVERIFY(FifoCall::returnsWithin(fifo, [&] {
            read = failureOf([&] { readNativeRecoveryArchive(fifo, RecoveryCancelFlag()); });
            verified = failureOf([&] { verifyNativeRecoveryArchive(fifo, RecoveryCancelFlag()); });
        }));
        QCOMPARE(read, QStringLiteral("A regular nonredirecting file is required"));
        QCOMPARE(verified, QStringLiteral("A regular nonredirecting file is required"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    }

    // The first record has no predecessor, and this must be stated as an empty text. A missing
    // member or a null is not taken as the same thing.
    void firstRecordChain_data()
    {
        QTest::addColumn<QJsonValue>("previous");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty text") << QJsonValue("") << noErrorNativeRecoveryArchive;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << chain;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << chain;
        QTest::newRow("a digest") << QJsonValue(QString(64, 'a')) << chain;
    }
    void firstRecordChain()
    {
        QFETCH(QJsonValue, previous);
        QFETCH(QString, expected);
        QJsonObject record{{"kind", "manifest"}, {"sequence", 0}};
        if (!previous.isUndefined())
            record.insert("previous", previous);
        // Sealed by hand because the writer fills in "previous" itself and could not produce these
        // cases.
        const QByteArray sealed = SealedJsonEnvelope::seal(QJsonObject{
            {"contract", "next-device-diagnostic-1"}, {"kind", "native_recovery_envelope"}, {"record", record}});
        const QString path = write("first.ksnnative", NativeRecoveryArchiveFormat::magic + lengthField(sealed.size()) + sealed);
        LockedFile file(path, NativeRecoveryArchiveFormat::maximumArchiveBytes);
        NativeRecoveryRecordReader reader;
        reader.device = &file;
        // The record reader does not look at the magic here; the caller places it at the first
        // length field.
        reader.offset = 20;
        QCOMPARE(failureOf([&] { readNextRecoveryRecord(reader); }), expected);
    }

    void envelopeKindAndSequence()
    {
        auto archiveOf = [&](const QString &kind, const QJsonValue &sequence) {
            const QByteArray sealed = SealedJsonEnvelope::seal(QJsonObject{
                {"contract", "next-device-diagnostic-1"}, {"kind", kind},
                {"record", QJsonObject{{"kind", "manifest"}, {"sequence", sequence}, {"previous", ""}}}});
            return write("kind.ksnnative", NativeRecoveryArchiveFormat::magic + lengthField(sealed.size()) + sealed);
        };
        // Each case has one fault: an envelope of the bundle kind, a first sequence of 1 instead
        // of 0, and a sequence given as text. The files share one name, which works because the
        // LockedFile of one pass is gone before the next pass writes.
        for (const auto &c : QList<QPair<QString, QJsonValue>>{{"session_bundle_envelope", 0}, {"native_recovery_envelope", 1},
                                                               {"native_recovery_envelope", "0"}}) {
            LockedFile file(archiveOf(c.first, c.second), NativeRecoveryArchiveFormat::maximumArchiveBytes);
            NativeRecoveryRecordReader reader;
            reader.device = &file;
            reader.offset = 20;
            QCOMPARE(failureOf([&] { readNextRecoveryRecord(reader); }), chain);
        }
    }

    // Record 20,000 is read; a further one is refused before it is looked at.
    void recordCountBound()
    {
        QByteArray archive = NativeRecoveryArchiveFormat::magic;
        NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
            archive.append(data, int(size));
            return true;
        });
        // One record more than the limit, all properly chained, so the last one can be refused for
        // its count only.
        for (int i = 0; i < 20001; ++i)
            writer.writeRecord(QJsonObject{{"kind", "data"}});
        const QString path = write("many.ksnnative", archive);
        LockedFile file(path, NativeRecoveryArchiveFormat::maximumArchiveBytes);
        NativeRecoveryRecordReader reader;
        reader.device = &file;
        reader.offset = 20;
        for (int i = 0; i < 20000; ++i)
            QCOMPARE(readNextRecoveryRecord(reader).value("sequence").toInt(), i);
        QCOMPARE(failureOf([&] { readNextRecoveryRecord(reader); }), footerBound);
    }

    void cancelBetweenRecords()
    {
        const QString path = write("cancel.ksnnative", framed(recordsOf(members(), manifestOf(members()))));
        auto cancel = std::make_shared<std::atomic_bool>(false);
        LockedFile file(path, NativeRecoveryArchiveFormat::maximumArchiveBytes);
        NativeRecoveryRecordReader reader;
        reader.cancel = cancel;
        reader.device = &file;
        reader.offset = 20;
        // One record is read before the flag is set, which shows that the flag is looked at for
        // each record and not just at the start.
        readNextRecoveryRecord(reader);
        cancel->store(true);
        QCOMPARE(failureOf([&] { readNextRecoveryRecord(reader); }), cancelledNativeRecoveryArchive);
        int chunks = 0;
        // The same flag is cleared and used again for the complete read.
        cancel->store(false);
        QCOMPARE(failureOf([&] {
                     readNativeRecoveryArchive(path, cancel, {}, [&](const QString &, const QByteArray &) {
                         // The flag is set from within the second of four chunks. The count
                         // staying at 2 shows that the third is not delivered after the cancel.
                         if (++chunks == 2)
                             cancel->store(true);
                     });
                 }),
                 cancelledNativeRecoveryArchive);
        QCOMPARE(chunks, 2);
    }

    // The archive is rewritten by another program while it is read: the next record sees it.
    void archiveChangedWhileRead()
    {
        const QByteArray good = framed(recordsOf(members(), manifestOf(members())));
        const QString path = write("changing.ksnnative", good);
        int chunks = 0;
        QCOMPARE(failureOf([&] {
                     readNativeRecoveryArchive(path, RecoveryCancelFlag(), {}, [&](const QString &, const QByteArray &) {
                         // Changes the file once, during the first chunk. The ten bytes lie at the
                         // end of the footer, which has not been read yet, and the size stays the
                         // same. The QFile closes at the end of this block, so the change is
                         // written out before the next record is read. The expected message speaks
                         // of a failed read, not of a failed decryption.
                         if (++chunks == 1) {
                             QFile f(path);
                             QVERIFY(f.open(QIODevice::ReadWrite));
                             f.seek(good.size() - 10);
                             f.write("0123456789");
                         }
                     });
                 }),
                 QStringLiteral("Recovery file read failed"));
    }

    void writerBounds()
    {
        // Find the padding that makes the first sealed record exactly 2,097,152 bytes.
        auto sealedSize = [](int pad) {
            // The 4 bytes taken off are the length field, as the bound applies to the sealed
            // envelope alone.
            QByteArray out;
            NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
                out.append(data, int(size));
                return true;
            });
            writer.writeRecord(QJsonObject{{"kind", "data"}, {"pad", QString(pad, 'p')}});
            return out.size() - 4;
        };
        const int base = sealedSize(1000);
        // Assumes that one more padding character makes the envelope one byte longer; the next
        // check confirms it. If 1000 characters gave 1400 bytes, the exact padding would be 1000 +
        // 2095752 = 2096752.
        const int exact = 1000 + (2097152 - base);
        QCOMPARE(sealedSize(exact), 2097152);
        QCOMPARE(failureOf([&] { sealedSize(exact + 1); }), QStringLiteral("Recovery envelope bound exceeded"));
        // The record of exactly the bound reads back.
        QByteArray archive = NativeRecoveryArchiveFormat::magic;
        NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
            archive.append(data, int(size));
            return true;
        });
        writer.writeRecord(QJsonObject{{"kind", "data"}, {"pad", QString(exact, 'p')}});
        const QString path = write("exact.ksnnative", archive);
        LockedFile file(path, NativeRecoveryArchiveFormat::maximumArchiveBytes);
        NativeRecoveryRecordReader reader;
        reader.device = &file;
        reader.offset = 20;
        QCOMPARE(readNextRecoveryRecord(reader).value("pad").toString().size(), exact);

        // A short write of the length or of the sealed bytes.
        for (int failAt : {0, 1}) {
            int calls = 0;
            // The sink is called first for the length and then for the sealed bytes. With failAt 0
            // the first call returns false; with 1 the first succeeds and the second fails.
            NativeRecoveryArchiveWriter shortWriter([&](const char *, qint64) { return calls++ != failAt; });
            QCOMPARE(failureOf([&] { shortWriter.writeRecord(QJsonObject{{"kind", "manifest"}}); }),
                     QStringLiteral("Recovery chunk write failed"));
        }
    }

    // The direct data record is the record writeRecord would make.
    void dataRecordEqualsTheGeneralRecord()
    {
        QByteArray a = NativeRecoveryArchiveFormat::magic;
        NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
            a.append(data, int(size));
            return true;
        });
        // A record goes first so that the direct one gets sequence 1 and a real predecessor, which
        // tests its chain values as well.
        writer.writeRecord(QJsonObject{{"kind", "manifest"}});
        writer.writeDataRecord("native/7", 262144, patternNativeRecoveryArchive(1000, 9));
        const QString path = write("direct.ksnnative", a);
        LockedFile file(path, NativeRecoveryArchiveFormat::maximumArchiveBytes);
        NativeRecoveryRecordReader reader;
        reader.device = &file;
        reader.offset = 20;
        readNextRecoveryRecord(reader);
        // The expected "previous" is the SHA-256 of the first sealed envelope without its length
        // field, hence mid(4). The order of the members does not matter in the comparison.
        QCOMPARE(readNextRecoveryRecord(reader),
                 (QJsonObject{{"kind", "data"}, {"path", "native/7"}, {"offset", 262144}, {"sequence", 1},
                              {"previous", hexOf(frames(a).at(0).mid(4))},
                              {"data", QString::fromLatin1(patternNativeRecoveryArchive(1000, 9).toBase64())}}));
    }
};

// Runs the tests with a core application, without any display. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_NativeRecoveryArchive)
#include "tst_NativeRecoveryArchive.moc"

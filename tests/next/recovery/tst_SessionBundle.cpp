/*
 * Checks the session bundle format from both ends: what the record writer emits and what the
 * reader accepts or refuses. A bundle is a magic line followed by frames, each a four-byte length
 * and a sealed JSON envelope; the records run from manifest through data chunks to a footer and
 * are chained by sequence number and the digest of the preceding sealed bytes. Good bundles come
 * from a fixed set of members, and bad ones are made by cutting or rearranging frames, or by
 * sealing records with one wrong value so that a particular check is reached. Refusals are
 * compared by exact message. The key and data folders must be set through the environment before
 * the first envelope is sealed.
 */
#include "RecoveryTestSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/recovery/SessionBundle.h"
#include "platform/Sha256Digest.h"
#include "tests/FifoCall.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace KestrilonNext;
using namespace BundleTest;

namespace {

const QString noErrorSessionBundle = QStringLiteral("<no error>");

// Deterministic content; the seed shifts it so that two members do not share the same bytes. With
// seed 2 the sequence starts 2, 9, 16, and index 37 wraps from 261 to 5.
QByteArray bytesOf(int size, int seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed) & 0xff);
    return out;
}

// Chosen to cover three cases at once: 300000 bytes need two chunks (262144 + 37856), the empty
// member needs none, and 5000 bytes fit in one. The total is 305000. The journal comes first
// because the manifest rules demand it.
QList<QPair<QString, QByteArray>> members()
{
    return {{"journal.ksnsession", bytesOf(300000, 1)},
            {"media/audio-original.part.wav", QByteArray()},
            {"media/recording.mp4", bytesOf(5000, 2)}};
}

// The size is a QJsonValue so that callers can pass a string, a fraction or a negative number. The
// default digest is merely well formed, which is enough where a manifest is validated without any
// file content.
QJsonObject entry(const QString &path, const QJsonValue &size, const QString &sha = QString(64, QLatin1Char('0')))
{
    return QJsonObject{{"path", path}, {"size", size}, {"sha256", sha}};
}

// Puts the magic in front of complete frames, length prefix included, so frames can be dropped,
// swapped or shortened without sealing them again.
QByteArray joined(const QList<QByteArray> &frames)
{
    QByteArray out = SessionBundleFormat::magic;
    for (const QByteArray &f : frames)
        out += f;
    return out;
}

}

class tst_SessionBundle : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Removing first gives every call a new file, as data rows and loops use the same name
    // repeatedly.
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile::remove(path);
        writeFile(path, bytes);
        return path;
    }

private slots:
    // Runs once, before the data functions as well. Some of those already seal envelopes, so the
    // variables have to point into the temporary folder by then.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_dir.filePath("keys")));
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_dir.filePath("data")));
    }

    void memberNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("journal") << "journal.ksnsession" << true;
        QTest::newRow("recording") << "media/recording.mp4" << true;
        QTest::newRow("recording part") << "media/recording.part.mp4" << true;
        QTest::newRow("audio") << "media/audio-original.wav" << true;
        QTest::newRow("audio part") << "media/audio-original.part.wav" << true;
        QTest::newRow("intent") << "media/capture-intent.json" << true;
        QTest::newRow("receipt") << "media/receipt.json" << true;
        QTest::newRow("annotation") << "media/" + annotationName(1) << true;
        // Names are compared in one spelling only: the identifier has to be lower case and
        // hyphenated, so one annotation cannot appear under several names.
        QTest::newRow("annotation upper-case uuid") << "media/annotation-0000000A-1111-4222-8333-444455556666.json" << false;
        QTest::newRow("annotation without hyphens") << "media/annotation-00000001111422283334444555566661.json" << false;
        QTest::newRow("upper case") << "media/Recording.mp4" << false;
        QTest::newRow("upper case journal") << "Journal.ksnsession" << false;
        QTest::newRow("parent") << "../x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("sub-folder") << "media/sub/x" << false;
        // Resolved as a path this would lead to the permitted journal. The name is judged as
        // written, so it is refused.
        QTest::newRow("media parent") << "media/../journal.ksnsession" << false;
        // In Perl-style patterns $ also matches before a final newline, so a check anchored that
        // way would let this name through.
        QTest::newRow("trailing newline") << "media/receipt.json\n" << false;
        QTest::newRow("empty") << "" << false;
    }
    void memberNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedBundleMember(name), allowed);
    }

    // Reads one good bundle through all callbacks and compares each channel with its source: the
    // announced manifest, the journal bytes put together again, the order of chunks and the
    // progress figures.
    void roundTrip()
    {
        const QByteArray bundle = bundleOf(members(), true);
        QVERIFY(bundle.startsWith("KSNEXT-SESSION-BUNDLE-1\n"));
        const QString path = file("round.ksnbundle", bundle);
        QStringList seen;
        QByteArray journal;
        QList<QPair<qint64, qint64>> progress;
        QJsonObject announced;
        const QJsonObject manifest = readSessionBundle(
            path, BundleCancelFlag(), [&](qint64 d, qint64 t) { progress.append({d, t}); },
            [&](const QJsonObject &m) { announced = m; },
            [&](const QString &member, const QByteArray &chunk) {
                seen.append(member);
                if (member == "journal.ksnsession")
                    journal += chunk;
            });
        QCOMPARE(manifest, manifestFor(members(), true));
        QCOMPARE(announced, manifest);
        QCOMPARE(journal, members().at(0).second);
        // Two journal chunks, no record for the empty member, one for the recording.
        QCOMPARE(seen, QStringList({"journal.ksnsession", "journal.ksnsession", "media/recording.mp4"}));
        QCOMPARE(progress.last(), qMakePair(qint64(305000), qint64(305000)));
        // The first report comes after the first chunk, not at zero, and the total is already the
        // sum of all members: 262144 of 305000.
        QCOMPARE(progress.first(), qMakePair(qint64(262144), qint64(305000)));
        // Verification without a data callback has to accept the same file and return the same
        // manifest.
        QCOMPARE(verifySessionBundle(path, BundleCancelFlag()), manifest);
    }

    // The directly built data record opens to the record the general writer makes.
    void dataRecordSameAsGeneral()
    {
        QByteArray direct, general;
        // The sink appends, because a record may arrive in more than one call. Returning true
        // tells the writer that the bytes were taken.
        BundleRecordWriter a([&](const char *d, qint64 n) {
            direct.append(d, int(n));
            return true;
        });
        BundleRecordWriter b([&](const char *d, qint64 n) {
            general.append(d, int(n));
            return true;
        });
        const QByteArray chunk = bytesOf(1000, 3);
        for (int i = 0; i < 2; ++i) {
            // The offsets are 0 and 262144 although each chunk has only 1000 bytes. The writer
            // records the offset it is given; whether offsets follow on from each other is checked
            // when reading.
            a.writeDataRecord("media/recording.mp4", 262144 * i, chunk);
            b.writeRecord(QJsonObject{{"kind", "data"}, {"path", "media/recording.mp4"}, {"offset", 262144 * i},
                                      {"data", QString::fromLatin1(chunk.toBase64())}});
        }
        const QList<QByteArray> fa = frames(SessionBundleFormat::magic + direct);
        const QList<QByteArray> fb = frames(SessionBundleFormat::magic + general);
        QCOMPARE(fa.size(), 2);
        // Only the first records can be compared whole. They are compared after opening, as JSON,
        // and mid(4) strips the length prefix in front of the sealed bytes.
        QCOMPARE(SealedJsonEnvelope::open(fa.at(0).mid(4)), SealedJsonEnvelope::open(fb.at(0).mid(4)));
        // Chained by their own sealed bytes, hence different "previous" texts.
        const QJsonObject second = SealedJsonEnvelope::open(fa.at(1).mid(4)).value("record").toObject();
        QCOMPARE(second.value("previous").toString(), Sha256Digest::hexOf(fa.at(0).mid(4)));
        QCOMPARE(second.value("sequence"), QJsonValue(1));
        QCOMPARE(second.value("offset"), QJsonValue(262144));
    }

    void chainUsesSealedBytes()
    {
        const QList<QByteArray> f = frames(bundleOf(members(), true));
        const QJsonObject second = SealedJsonEnvelope::open(f.at(1).mid(4)).value("record").toObject();
        // The link is the digest of the sealed envelope as stored, without its four length bytes.
        // The first record has no predecessor and carries an empty text with sequence 0.
        QCOMPARE(second.value("previous").toString(), Sha256Digest::hexOf(f.at(0).mid(4)));
        QCOMPARE(second.value("sequence"), QJsonValue(1));
        const QJsonObject first = SealedJsonEnvelope::open(f.at(0).mid(4)).value("record").toObject();
        QCOMPARE(first.value("previous"), QJsonValue(""));
        QCOMPARE(first.value("sequence"), QJsonValue(0));
    }

    void badBundles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray good = bundleOf(members(), true);
        const QList<QByteArray> f = frames(good);
        // Manifest, two journal chunks, one recording chunk and the footer. The rows below pick
        // frames by index and depend on this layout.
        QCOMPARE(f.size(), 5);
        const QByteArray magic = SessionBundleFormat::magic;
        QTest::newRow("cut after the magic") << magic << "Truncated session bundle; no complete footer";
        // Ten bytes missing from the last frame break a record whose length was already announced,
        // which is a different message from ending between records or within a length field.
        QTest::newRow("cut inside a record") << good.left(good.size() - 10) << "Invalid/truncated/bounded bundle record";
        QTest::newRow("cut inside a length") << joined(f.mid(0, 4)) + f.at(4).left(2)
                                             << "Truncated session bundle; no complete footer";
        QTest::newRow("cut before the footer") << joined(f.mid(0, 4)) << "Truncated session bundle; no complete footer";
        QTest::newRow("one trailing byte") << good + "x" << "Missing/changed bundle footer or unexpected trailing bytes";
        // All frames are intact and properly sealed here; only the sequence numbers and links
        // reveal that their order has changed.
        QTest::newRow("two records swapped") << joined({f.at(0), f.at(2), f.at(1), f.at(3), f.at(4)})
                                             << "Bundle order/chain mismatch";
        QTest::newRow("record dropped") << joined({f.at(0), f.at(2), f.at(3), f.at(4)}) << "Bundle order/chain mismatch";
        QTest::newRow("length 0") << magic + lengthOf(0) + f.at(0).mid(4) << "Invalid/truncated/bounded bundle record";
        // One byte above 2 MiB, with all the announced bytes present, so only the size limit can
        // be the reason for refusal.
        QTest::newRow("length 2097153") << magic + lengthOf(2097153) + QByteArray(2097153, 'x')
                                        << "Invalid/truncated/bounded bundle record";
        // The announced length is within the limit, but only 999 of the 1000 bytes exist.
        QTest::newRow("length beyond the file") << magic + lengthOf(1000) + QByteArray(999, 'x')
                                                << "Invalid/truncated/bounded bundle record";
        // All 32 bits set: as a signed 32-bit number this would be -1 and pass a check that looks
        // only at the upper limit.
        QTest::newRow("length 4 GiB") << magic + lengthOf(0xffffffffu) << "Invalid/truncated/bounded bundle record";
        QTest::newRow("no magic") << QByteArray("KSNEXT-SESSION-BUNDLE-2\n") + f.at(0) << "Invalid/oversized protected bundle";
        QTest::newRow("shorter than the magic") << magic.left(10) << "Invalid/oversized protected bundle";
        QTest::newRow("empty") << QByteArray() << "Invalid/oversized protected bundle";
        QTest::newRow("not sealed") << magic + lengthOf(5) + "hello" << "Unsupported/oversized device diagnostic archive";

        const QJsonObject manifest = manifestFor(members(), true);
        const QString digest = jsonDigest(manifest);
        const QString journal64 = QString::fromLatin1(members().at(0).second.left(262144).toBase64());
        const QString rest64 = QString::fromLatin1(members().at(0).second.mid(262144).toBase64());
        const QString recording64 = QString::fromLatin1(members().at(2).second.toBase64());
        const QJsonObject man{{"kind", "manifest"}, {"manifest", manifest}};
        // Builds a data record from loose values. The offset is a QJsonValue so that a row can
        // supply it as a string.
        const auto data = [](const QString &path, const QJsonValue &offset, const QString &b64) {
            return QJsonObject{{"kind", "data"}, {"path", path}, {"offset", offset}, {"data", b64}};
        };
        const QJsonObject chunk1 = data("journal.ksnsession", 0, journal64);
        const QJsonObject chunk2 = data("journal.ksnsession", 262144, rest64);
        const QJsonObject chunk3 = data("media/recording.mp4", 0, recording64);
        const QJsonObject footer{{"kind", "complete"}, {"manifest_digest", digest}};
        // The control row: these same records, unaltered, form a valid bundle. A refusal in the
        // rows below therefore comes from the one value they change, not from the way craft seals
        // and chains the records.
        QTest::newRow("valid crafted") << craft({man, chunk1, chunk2, chunk3, footer}) << noErrorSessionBundle;
        QTest::newRow("first record not a manifest") << craft({chunk1, man}) << "Missing encrypted bundle manifest";
        QTest::newRow("offset as a string")
            << craft({man, data("journal.ksnsession", "0", journal64), chunk2, chunk3, footer})
            << "Invalid bundle chunk/path/offset";
        QTest::newRow("offset 1.0 off")
            << craft({man, chunk1, data("journal.ksnsession", 262145, rest64), chunk3, footer})
            << "Invalid bundle chunk/path/offset";
        QString broken = journal64;
        // Qt's Base64 decoder skips foreign characters by default, so this text would decode to
        // the right bytes. The reader has to insist on the strict form.
        broken.insert(76, QLatin1Char('\n'));
        QTest::newRow("Base64 with a line break")
            << craft({man, data("journal.ksnsession", 0, broken), chunk2, chunk3, footer}) << "Invalid bundle chunk/path/offset";
        QString unpadded = recording64;
        while (unpadded.endsWith(QLatin1Char('=')))
            unpadded.chop(1);
        // Guards the row itself: 5000 = 3 * 1666 + 2, so the encoding ends in one padding sign and
        // removing it does change the text.
        QVERIFY(unpadded != recording64);
        QTest::newRow("Base64 without padding")
            << craft({man, chunk1, chunk2, data("media/recording.mp4", 0, unpadded), footer})
            << "Invalid bundle chunk/path/offset";
        QTest::newRow("wrong path") << craft({man, chunk1, chunk2, data("media/receipt.json", 0, recording64), footer})
                                    << "Invalid bundle chunk/path/offset";
        // An empty chunk would move nothing forward, so it is refused even though its path and
        // offset are right.
        QTest::newRow("empty chunk") << craft({man, data("journal.ksnsession", 0, QString()), chunk1})
                                     << "Invalid bundle chunk/path/offset";
        // Two extra bytes make the second journal chunk 37858 long, which would end at 300002
        // where the manifest promises 300000.
        QTest::newRow("overrunning chunk")
            << craft({man, chunk1, data("journal.ksnsession", 262144, QString::fromLatin1(members().at(0).second.mid(262144).append("xx").toBase64())), footer})
            << "Invalid bundle chunk/path/offset";
        // With 262145 bytes the chunk still fits into the 300000-byte journal, so it is the limit
        // per chunk that refuses it.
        QTest::newRow("chunk above 256 KiB")
            << craft({man, data("journal.ksnsession", 0, QString::fromLatin1(members().at(0).second.left(262145).toBase64()))})
            << "Invalid bundle chunk/path/offset";
        // While member bytes are outstanding, the next record is judged as a chunk, so an early
        // footer gives the chunk message and not the footer one.
        QTest::newRow("footer early") << craft({man, chunk1, footer}) << "Invalid bundle chunk/path/offset";
        QByteArray altered = members().at(2).second;
        // A single flipped bit leaves path, offset, length and sealing correct. Only the member's
        // digest in the manifest can show the difference.
        altered[17] = char(altered[17] ^ 1);
        QTest::newRow("altered bytes")
            << craft({man, chunk1, chunk2, data("media/recording.mp4", 0, QString::fromLatin1(altered.toBase64())), footer})
            << "Restored file checksum mismatch";
        QTest::newRow("footer digest changed")
            << craft({man, chunk1, chunk2, chunk3, QJsonObject{{"kind", "complete"}, {"manifest_digest", QString(64, '0')}}})
            << "Missing/changed bundle footer or unexpected trailing bytes";
        // Once all members are complete, only a footer may follow; another chunk, however well
        // formed, is reported as a footer problem.
        QTest::newRow("footer of another kind") << craft({man, chunk1, chunk2, chunk3, chunk3})
                                                << "Missing/changed bundle footer or unexpected trailing bytes";
        QTest::newRow("record after the footer") << craft({man, chunk1, chunk2, chunk3, footer, footer})
                                                 << "Missing/changed bundle footer or unexpected trailing bytes";
        QJsonObject badManifest = manifest;
        // The number 0 instead of false: the manifest check has to compare the JSON type and not
        // just a value that counts as false.
        badManifest.insert("database_included", 0);
        QTest::newRow("manifest invalid") << craft({QJsonObject{{"kind", "manifest"}, {"manifest", badManifest}}})
                                          << "Unsupported session bundle contract";
        // Sealed by hand, because the altered field lies in the envelope around the record.
        // Sequence, link and manifest are right, so only the kind is left to refuse.
        const QByteArray wrongKind = SealedJsonEnvelope::seal(
            QJsonObject{{"contract", SealedJsonEnvelope::contract}, {"kind", "session_journal_envelope"},
                        {"record", QJsonObject{{"kind", "manifest"}, {"manifest", manifest}, {"sequence", 0}, {"previous", ""}}}});
        QTest::newRow("wrong envelope kind") << magic + lengthOf(quint32(wrongKind.size())) + wrongKind
                                             << "Bundle order/chain mismatch";
        // The sequence is the text "0" rather than the number 0, which must not count as equal.
        const QByteArray sequenceText = SealedJsonEnvelope::seal(
            QJsonObject{{"contract", SealedJsonEnvelope::contract}, {"kind", "session_bundle_envelope"},
                        {"record", QJsonObject{{"kind", "manifest"}, {"manifest", manifest}, {"sequence", "0"}, {"previous", ""}}}});
        QTest::newRow("sequence as a string") << magic + lengthOf(quint32(sequenceText.size())) + sequenceText
                                              << "Bundle order/chain mismatch";
    }
    void badBundles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString path = file("bad.ksnbundle", bytes);
        // The folder listing is taken after the bundle is written and compared after the read, so
        // a reader that leaves a file behind fails the row even if its message is right.
        const QStringList before = listing(m_dir.path());
        QStringList chunks;
        const QString got = failureOf([&] {
            readSessionBundle(path, BundleCancelFlag(), BundleProgress(), BundleManifestCallback(),
                              [&](const QString &m, const QByteArray &) { chunks << m; });
        });
        QCOMPARE(got, message);
        QCOMPARE(listing(m_dir.path()), before);
    }

    // The target is a valid bundle, so the refusal can only be due to the link. A missing file and
    // a folder must end in the same message.
    void symbolicLinkRefused()
    {
        const QString target = file("target.ksnbundle", bundleOf(members(), true));
        const QString link = m_dir.filePath("link.ksnbundle");
        QFile::remove(link);
        QVERIFY(QFile::link(target, link));
        QCOMPARE(failureOf([&] { verifySessionBundle(link, BundleCancelFlag()); }), "Invalid/oversized protected bundle");
        QCOMPARE(failureOf([&] { verifySessionBundle(m_dir.filePath("missing.ksnbundle"), BundleCancelFlag()); }),
                 "Invalid/oversized protected bundle");
        QCOMPARE(failureOf([&] { verifySessionBundle(m_dir.path(), BundleCancelFlag()); }),
                 "Invalid/oversized protected bundle");
    }

    void fifoRefusedAtOnce()
    {
        const QString path = m_dir.filePath("pipe.ksnbundle");
        QFile::remove(path);
        QVERIFY(FifoCall::make(path));
        const QStringList before = listing(m_dir.path());
        QString read;
        QString verified;
        // Opening a FIFO for reading normally blocks until a writer appears. Both calls have to
        // come back within the helper's time limit, and the messages are kept outside the lambda
        // to be compared afterwards.
        QVERIFY(FifoCall::returnsWithin(path, [&] {
            read = failureOf([&] { readSessionBundle(path, BundleCancelFlag()); });
            verified = failureOf([&] { verifySessionBundle(path, BundleCancelFlag()); });
        }));
        QCOMPARE(read, "Invalid/oversized protected bundle");
        QCOMPARE(verified, "Invalid/oversized protected bundle");
        QCOMPARE(listing(m_dir.path()), before);
    }

    void cancelBeforeEveryRecord()
    {
        const QString path = file("cancel.ksnbundle", bundleOf(members(), true));
        auto cancel = std::make_shared<std::atomic_bool>(true);
        // With the flag set from the start, nothing may be read. The second part sets it inside
        // the first progress report, when the bundle is already open and one chunk is done.
        QCOMPARE(failureOf([&] { verifySessionBundle(path, cancel); }),
                 "Operation cancelled; no completed backup/restore was published");
        cancel->store(false);
        int calls = 0;
        QCOMPARE(failureOf([&] {
                     verifySessionBundle(path, cancel, [&](qint64, qint64) {
                         if (++calls == 1)
                             cancel->store(true);
                     });
                 }),
                 "Operation cancelled; no completed backup/restore was published");
        // More chunks follow in this bundle, so a single call shows that reading stopped before
        // another chunk was reported.
        QCOMPARE(calls, 1);
    }

    // A bundle rewritten while it is read is not the bundle that was opened.
    void fileChangedDuringRead()
    {
        const QString path = file("changing.ksnbundle", bundleOf(members(), true));
        QCOMPARE(failureOf([&] {
                     verifySessionBundle(path, BundleCancelFlag(), [&](qint64, qint64) {
                         // The handle is closed at the end of each report, so the added byte is in
                         // the file before reading goes on. The refusal carries the same message
                         // as a file that cannot be opened as a bundle.
                         QFile f(path);
                         if (f.open(QIODevice::Append))
                             f.write("x");
                     });
                 }),
                 "Invalid/oversized protected bundle");
        const QString renamed = file("renamed.ksnbundle", bundleOf(members(), true));
        QCOMPARE(failureOf([&] {
                     verifySessionBundle(renamed, BundleCancelFlag(), [&](qint64, qint64) {
                         // The bytes stay exactly as they were and the open file is still
                         // readable. What has changed is that the name no longer leads to it.
                         QFile::rename(renamed, renamed + ".moved");
                     });
                 }),
                 "Invalid/oversized protected bundle");
    }

    // 20,000 records are read; the 20,001st is refused.
    void recordCountBound()
    {
        for (const int records : {20000, 20001}) {
            // With a chunk size of 1 every journal byte becomes a record, and manifest and footer
            // add two: 19998 bytes give 20000 records. The frame count below confirms this before
            // the limit is tested.
            const QByteArray journal(records - 2, 'j');
            const QString path = file("many.ksnbundle", bundleOf({{"journal.ksnsession", journal}}, false, 1));
            QCOMPARE(frames(readFile(path)).size(), records);
            QCOMPARE(failureOf([&] { verifySessionBundle(path, BundleCancelFlag()); }),
                     records == 20000 ? noErrorSessionBundle : QStringLiteral("Invalid/truncated/bounded bundle record"));
        }
    }

    // A sealed record of exactly 2 MiB is written and read; one byte more is refused by the writer.
    void recordSizeBound()
    {
        // A manifest with just an empty journal needs no data records, so the footer can directly
        // follow the one large record.
        const QJsonObject manifest = manifestFor({{"journal.ksnsession", QByteArray()}}, false);
        // Returns the sealed size for a given padding. The four length bytes are taken off because
        // the limit applies to the envelope alone.
        const auto sealedSize = [&](int pad) {
            QByteArray out;
            BundleRecordWriter writer([&](const char *d, qint64 n) {
                out.append(d, int(n));
                return true;
            });
            writer.writeRecord(QJsonObject{{"kind", "manifest"}, {"manifest", manifest}, {"pad", QString(pad, 'p')}});
            return out.size() - 4;
        };
        const int base = sealedSize(0);
        // Each padding character adds one byte to the envelope, so the missing amount can be
        // computed from the size at padding 0. The next line checks that this holds.
        const int pad = 2097152 - base;
        QCOMPARE(sealedSize(pad), 2097152);
        QCOMPARE(failureOf([&] { sealedSize(pad + 1); }), "Bundle record too large");
        const QByteArray bundle = craft({QJsonObject{{"kind", "manifest"}, {"manifest", manifest}, {"pad", QString(pad, 'p')}},
                                         QJsonObject{{"kind", "complete"}, {"manifest_digest", jsonDigest(manifest)}}});
        // The crafted record has to reach the exact size too, or the read below would not touch
        // the limit. The extra field lies beside the manifest, so it does not affect the digest in
        // the footer.
        QCOMPARE(frames(bundle).at(0).size(), 4 + 2097152);
        QCOMPARE(failureOf([&] { verifySessionBundle(file("big.ksnbundle", bundle), BundleCancelFlag()); }), noErrorSessionBundle);
    }

    void shortWriteFails()
    {
        int calls = 0;
        // The sink takes the first write and refuses the second. A record is thus expected to go
        // out in at least two writes, and a refusal of the later one must surface as an error.
        BundleRecordWriter writer([&](const char *, qint64) { return ++calls < 2; });
        QCOMPARE(failureOf([&] { writer.writeRecord(QJsonObject{{"kind", "complete"}}); }),
                 "Cannot persist protected session chunk");
    }

    void manifestRules_data()
    {
        QTest::addColumn<QJsonObject>("manifest");
        QTest::addColumn<QString>("message");
        const QJsonObject good = manifestFor(members(), true);
        // Copies the valid manifest and changes one field; an undefined value removes the field
        // instead of storing something.
        const auto with = [&](const QString &key, const QJsonValue &value) {
            QJsonObject m = good;
            if (value.isUndefined())
                m.remove(key);
            else
                m.insert(key, value);
            return m;
        };
        // Recomputes total_bytes for the new list, so a row about one entry does not fail on the
        // sum first. A size that is not a number counts as 0 in the sum.
        const auto withFiles = [&](const QJsonArray &files) {
            qint64 total = 0;
            for (const QJsonValue &f : files)
                total += qint64(f.toObject().value("size").toDouble());
            QJsonObject m = with("files", files);
            m.insert("total_bytes", double(total));
            return m;
        };
        const QJsonObject journal = entry("journal.ksnsession", 10);
        QTest::newRow("valid") << good << noErrorSessionBundle;
        QJsonObject unexamined = with("protection", QJsonValue::Undefined);
        // A number where a date text would be expected, together with a missing protection field,
        // still passes: the validator does not look at either.
        unexamined.insert("created_at", 17);
        QTest::newRow("created_at and protection not examined") << unexamined << noErrorSessionBundle;
        QTest::newRow("contract") << with("contract", "next-session-bundle-2") << "Unsupported session bundle contract";
        QTest::newRow("database_included 0") << with("database_included", 0) << "Unsupported session bundle contract";
        QTest::newRow("database_included true") << with("database_included", true) << "Unsupported session bundle contract";
        QTest::newRow("database_included missing") << with("database_included", QJsonValue::Undefined)
                                                   << "Unsupported session bundle contract";
        QTest::newRow("binding without session")
            << with("binding", QJsonObject{{"exam_id", "e"}, {"snapshot_digest", "s"}}) << "Missing frozen bundle binding";
        QTest::newRow("binding empty exam")
            << with("binding", QJsonObject{{"exam_id", ""}, {"snapshot_digest", "s"}, {"session_id", "x"}})
            << "Missing frozen bundle binding";
        QTest::newRow("binding number")
            << with("binding", QJsonObject{{"exam_id", 1}, {"snapshot_digest", "s"}, {"session_id", "x"}})
            << "Missing frozen bundle binding";
        QTest::newRow("no files") << withFiles({}) << "Invalid bundle file inventory";
        QTest::newRow("files not an array") << with("files", QJsonObject()) << "Invalid bundle file inventory";
        QTest::newRow("journal not first") << withFiles({entry("media/recording.mp4", 1), journal})
                                           << "Invalid bundle file inventory";
        QJsonArray many{journal};
        // The journal plus annotations 1 to 1024 make 1025 entries. Removing the last one leaves
        // 1024, the largest number accepted. The names differ, so the duplicate rule stays out of
        // the way.
        for (int i = 1; i < 1025; ++i)
            many.append(entry("media/" + annotationName(i), 0));
        QTest::newRow("1,025 entries") << withFiles(many) << "Invalid bundle file inventory";
        many.removeLast();
        QJsonObject m1024 = withFiles(many);
        QTest::newRow("1,024 entries") << m1024 << noErrorSessionBundle;
        for (const char *bad : {"../x", "/etc/passwd", "media/sub/x", "MEDIA/recording.mp4", "media/Recording.mp4"})
            QTest::newRow(qPrintable(QStringLiteral("member ") + QLatin1String(bad))) << withFiles({journal, entry(QLatin1String(bad), 1)})
                                                       << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("repeated member") << withFiles({journal, entry("media/recording.mp4", 1), entry("media/recording.mp4", 1)})
                                         << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("repeated journal") << withFiles({journal, journal}) << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("size 1.5") << withFiles({entry("journal.ksnsession", 1.5)})
                                  << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("size -1") << withFiles({entry("journal.ksnsession", -1)}) << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("size as a string") << withFiles({entry("journal.ksnsession", "10")})
                                          << "Unsafe/duplicate/invalid bundle file entry";
        // The limit per member is inclusive: 1073741824 bytes pass and one more is refused.
        QTest::newRow("size 1 GiB") << withFiles({entry("journal.ksnsession", 1073741824.0)}) << noErrorSessionBundle;
        QTest::newRow("size 1,073,741,825") << withFiles({entry("journal.ksnsession", 1073741825.0)})
                                            << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("digest upper case") << withFiles({entry("journal.ksnsession", 1, QString(64, 'A'))})
                                           << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("digest short") << withFiles({entry("journal.ksnsession", 1, QString(63, 'a'))})
                                      << "Unsafe/duplicate/invalid bundle file entry";
        QTest::newRow("total exactly 2 GiB")
            << withFiles({entry("journal.ksnsession", 1073741824.0), entry("media/recording.mp4", 1073741824.0)}) << noErrorSessionBundle;
        // Each member is within its own limit. The sum, 2 * 1073741824 + 1, is what goes over,
        // while exactly 2 GiB passes in the row above.
        QTest::newRow("total one byte over 2 GiB")
            << withFiles({entry("journal.ksnsession", 1073741824.0), entry("media/recording.mp4", 1073741824.0),
                          entry("media/receipt.json", 1)})
            << "Bundle exceeds total size limit";
        // One more than the 305000 bytes the members add up to.
        QTest::newRow("total_bytes off") << with("total_bytes", 305001) << "Bundle total/directory metadata mismatch";
        QTest::newRow("total_bytes missing") << with("total_bytes", QJsonValue::Undefined)
                                             << "Bundle total/directory metadata mismatch";
        QTest::newRow("media_present a string") << with("media_present", "true") << "Bundle total/directory metadata mismatch";
        QJsonObject noMedia = with("media_present", false);
        // The two media fields agree with each other here, so the refusal comes from the file
        // list, which still contains media members.
        noMedia.insert("media_state", "absent");
        QTest::newRow("media without folder") << noMedia << "Unexpected media without media directory";
        QTest::newRow("journal state case") << with("journal_state", "Stopped_partial") << "Unsupported saved session/media state";
        QTest::newRow("media state unknown") << with("media_state", "lost") << "Unsupported saved session/media state";
        QTest::newRow("present but absent") << with("media_state", "absent") << "Media presence/state mismatch";
        // The reverse of the row above: the list holds only the journal, so it fits the absent
        // media, and just the state contradicts it.
        QJsonObject absentVerified = withFiles({journal});
        absentVerified.insert("media_present", false);
        absentVerified.insert("media_state", "verified");
        QTest::newRow("absent but verified") << absentVerified << "Media presence/state mismatch";
    }
    void manifestRules()
    {
        QFETCH(QJsonObject, manifest);
        QFETCH(QString, message);
        // The validator is called directly on the JSON object, so these rows need no sealing and
        // no file.
        QCOMPARE(failureOf([&] { validateSessionBundleManifest(manifest); }), message);
    }
};

QTEST_GUILESS_MAIN(tst_SessionBundle)
#include "tst_SessionBundle.moc"

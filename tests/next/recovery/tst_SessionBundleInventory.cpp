/*
 * Builds session bundle manifests from real files in a temporary directory and checks both the
 * accepted results and the exact refusal texts. A test that needs a session gets its own folder
 * from fresh(), changes files or binding there, and then calls the inventory functions. Refusals
 * are read through failureOf(), which turns the outcome of a call into text that can be compared.
 * The environment set up in initTestCase() must be in place before the first session is made,
 * which Qt Test ensures by running that slot first.
 */
#include "RecoveryTestSupport.h"

#include "next/recovery/SessionBundleInventory.h"
#include "platform/Sha256Digest.h"
#include "tests/FifoCall.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace KestrilonNext;
using namespace BundleTest;

namespace {

// Must equal the text failureOf() gives when a call goes through. If the two drifted apart, the
// 1,023-entry row would fail, and receiptVerifiedIsProven() would pass even when a false claim was
// accepted.
const QString noErrorSessionBundleInventory = QStringLiteral("<no error>");

// Reduces a binding to the part stored in manifests and media JSON; withoutMediaFolder() pins its
// keys to exam_id, session_id and snapshot_digest.
QJsonObject core(const QJsonObject &binding)
{
    return sessionBindingProjection(binding);
}

}

class tst_SessionBundleInventory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first session lives in folder "1", the next in "2", and no session
    // sees files left by another.
    int m_count = 0;

    // With media false no media folder exists, so a test may create that path itself. With finish
    // false the journal stays unterminated, which the manifest reports in journal_state.
    Session fresh(bool media, bool finish = true)
    {
        const QString folder = m_dir.filePath(QString::number(++m_count));
        QDir().mkpath(folder);
        Session s = makeSession(folder + "/session.ksnsession", finish);
        if (media)
            addMedia(s);
        return s;
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so nothing runs against an
        // unusable directory.
        QVERIFY(m_dir.isValid());
        // Both variables point below the temporary directory, so they hold no path outside it
        // while sessions are made.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_dir.filePath("keys")));
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_dir.filePath("data")));
    }

    void withoutMediaFolder()
    {
        const Session s = fresh(false);
        const QJsonObject m = buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag());
        QCOMPARE(m.value("media_present"), QJsonValue(false));
        QCOMPARE(m.value("media_state"), QJsonValue("absent"));
        QCOMPARE(m.value("journal_state"), QJsonValue("stopped_partial"));
        QCOMPARE(m.value("binding").toObject(), core(s.binding));
        // QJsonObject returns its keys sorted, so this list is alphabetical whatever the insertion
        // order.
        QCOMPARE(m.value("binding").toObject().keys(), QStringList({"exam_id", "session_id", "snapshot_digest"}));
        QCOMPARE(m.value("contract"), QJsonValue("next-session-bundle-1"));
        QCOMPARE(m.value("database_included"), QJsonValue(false));
        QCOMPARE(m.value("protection"), QJsonValue("Windows DPAPI original account"));
        // A creation time would differ between two runs and break the equality that
        // mediaInNameOrder() requires of repeated inventories.
        QVERIFY(!m.contains("created_at"));
        const QJsonArray files = m.value("files").toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.at(0).toObject().value("path"), QJsonValue("journal.ksnsession"));
        QCOMPARE(files.at(0).toObject().value("sha256").toString(), sha256sum(s.journal));
        // JSON numbers are compared as doubles, which hold whole numbers exactly up to 2^53, far
        // above the 2 GiB bundle limit.
        QCOMPARE(files.at(0).toObject().value("size").toDouble(), double(QFileInfo(s.journal).size()));
        QCOMPARE(m.value("total_bytes").toDouble(), double(QFileInfo(s.journal).size()));
    }

    void emptyMediaFolder()
    {
        const Session s = fresh(false);
        // mkdir() fails if the folder already exists, so this also confirms that fresh(false) left
        // none behind.
        QVERIFY(QDir().mkdir(s.media()));
        const QJsonObject m = buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag());
        QCOMPARE(m.value("media_present"), QJsonValue(true));
        // An empty folder counts as present but partial, unlike a missing one, which is "absent";
        // it adds no member, so the journal stays the only file.
        QCOMPARE(m.value("media_state"), QJsonValue("unverified_partial"));
        QCOMPARE(m.value("files").toArray().size(), 1);
    }

    void mediaInNameOrder()
    {
        const Session s = fresh(true);
        const QJsonObject m = buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag());
        QStringList paths;
        qint64 total = 0;
        for (const QJsonValue &v : m.value("files").toArray()) {
            const QJsonObject e = v.toObject();
            paths << e.value("path").toString();
            total += qint64(e.value("size").toDouble());
            // Maps the manifest path back to the file on disk, so the digest is checked against
            // the real source of each member.
            const QString source = bundleMemberSourcePath(s.journal, e.value("path").toString());
            QCOMPARE(e.value("sha256").toString(), sha256sum(source));
        }
        // The journal comes first, then media by name: "audio-original.part.wav" precedes
        // "audio-original.wav" because 'p' sorts before 'w'. The check of the empty member below
        // relies on this order, as it picks index 2.
        QCOMPARE(paths, QStringList({"journal.ksnsession", "media/" + annotationName(1), "media/audio-original.part.wav",
                                     "media/audio-original.wav", "media/capture-intent.json", "media/recording.mp4"}));
        QCOMPARE(m.value("total_bytes").toDouble(), double(total));
        QCOMPARE(m.value("media_state"), QJsonValue("unverified_partial"));
        // Two inventories of an unchanged session are equal.
        QCOMPARE(buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag()), m);
        // The empty member's digest is the SHA-256 of no bytes.
        QCOMPARE(m.value("files").toArray().at(2).toObject().value("sha256").toString(), Sha256Digest::hexOf(QByteArray()));
    }

    void receiptNotVerified()
    {
        const Session s = fresh(true);
        // The receipt needs the session's own binding, as media JSON without one is refused. Its
        // state "failed" then turns the media state from "unverified_partial" into
        // "unverified_failed".
        QJsonObject receipt{{"state", "failed"}, {"binding", core(s.binding)}};
        QVERIFY(writeJson(s.media() + "/receipt.json", receipt));
        const QJsonObject m = buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag());
        QCOMPARE(m.value("media_state"), QJsonValue("unverified_failed"));
    }

    void receiptVerifiedIsProven()
    {
        // A receipt that claims "verified" is checked by the room media verification; a false claim fails.
        const Session s = fresh(true);
        // The binding is correct, so the receipt is not refused as belonging to another session.
        // The check below accepts any failure text, because only the refusal matters here.
        QVERIFY(writeJson(s.media() + "/receipt.json", QJsonObject{{"state", "verified"}, {"binding", core(s.binding)}}));
        const QString failure = failureOf([&] { buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag()); });
        QVERIFY2(failure != noErrorSessionBundleInventory, qPrintable(failure));
    }

    void tornJournalKeepsItsState()
    {
        const Session s = fresh(false, false);
        QFile f(s.journal);
        QVERIFY(f.open(QIODevice::Append));
        // The explicit length 8 keeps the zero bytes. Without it QByteArray would stop at the
        // first one and append nothing, and the state would stay "incomplete_unterminated", as for
        // the untouched session below.
        f.write(QByteArray("\x00\x00\x01\x00torn", 8));
        // Closing flushes the buffered bytes to disk before the manifest code reads the journal.
        f.close();
        const QJsonObject m = buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag());
        QCOMPARE(m.value("journal_state"), QJsonValue("incomplete_torn_tail"));
        const Session u = fresh(false, false);
        QCOMPARE(buildSessionBundleManifest(u.journal, u.binding, BundleCancelFlag()).value("journal_state"),
                 QJsonValue("incomplete_unterminated"));
    }

    // The setup text selects a branch in badSessions() and must match it exactly. A misspelt one
    // leaves the session intact, so the build succeeds and the row fails on its message. The 1,023
    // row is the one that expects success.
    void badSessions_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("journal missing") << "journal missing" << "Select an existing regular stopped session journal";
        QTest::newRow("journal a link") << "journal link" << "Select an existing regular stopped session journal";
        QTest::newRow("journal a folder") << "journal folder" << "Select an existing regular stopped session journal";
        QTest::newRow("journal a FIFO") << "journal fifo" << "Select an existing regular stopped session journal";
        QTest::newRow("binding without session") << "no session id" << "Exact frozen session binding required";
        QTest::newRow("binding empty snapshot") << "empty snapshot" << "Exact frozen session binding required";
        QTest::newRow("other session") << "other session" << "Journal belongs to a different session";
        QTest::newRow("other exam") << "other exam" << "Session belongs to another exam/frozen snapshot";
        QTest::newRow("media a file") << "media file" << "Media folder is not a regular directory";
        QTest::newRow("media a link") << "media link" << "Media folder is not a regular directory";
        QTest::newRow("sub-folder") << "sub-folder" << "Unexpected file/directory in media folder; nothing silently omitted";
        QTest::newRow("link inside") << "link inside" << "Unexpected file/directory in media folder; nothing silently omitted";
        QTest::newRow("recording a FIFO") << "media fifo" << "Unexpected file/directory in media folder; nothing silently omitted";
        QTest::newRow("hidden file") << "hidden" << "Unexpected file/directory in media folder; nothing silently omitted";
        QTest::newRow("upper case name") << "upper" << "Unexpected file/directory in media folder; nothing silently omitted";
        QTest::newRow("1,024 entries") << "1024" << "Too many media/annotation files";
        QTest::newRow("1,023 entries") << "1023" << noErrorSessionBundleInventory;
        QTest::newRow("JSON of another session") << "json other" << "Media/annotation belongs to another session";
        QTest::newRow("JSON without binding") << "json unbound" << "Media/annotation belongs to another session";
        QTest::newRow("JSON of 1 MiB") << "json big" << "Invalid/oversized media metadata";
        QTest::newRow("JSON not an object") << "json array" << "Malformed media metadata; originals left unchanged";
        QTest::newRow("JSON broken") << "json broken" << "Malformed media metadata; originals left unchanged";
        QTest::newRow("member above 1 GiB") << "huge" << "Session bundle size limit exceeded";
        QTest::newRow("total above 2 GiB") << "total" << "Session bundle size limit exceeded";
        QTest::newRow("cancelled") << "cancel" << "Operation cancelled; no completed backup/restore was published";
    }
    void badSessions()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        // These two setups put a file or a link at the media path itself, so that path must still
        // be free.
        Session s = fresh(setup != "media file" && setup != "media link");
        // Binding and journal path are copies, so a branch can falsify what the caller passes
        // while the session on disk keeps its true values.
        QJsonObject binding = s.binding;
        QString journal = s.journal;
        // A default flag holds no atomic and means the build cannot be cancelled; only the
        // "cancel" setup gives it one.
        BundleCancelFlag cancel;
        const QJsonObject bound{{"binding", core(s.binding)}};
        if (setup == "journal missing") {
            journal += ".missing";
        } else if (setup == "journal link") {
            // The link leads to a valid journal, so only its being a link can cause the refusal.
            QVERIFY(QFile::link(s.journal, s.journal + ".link"));
            journal += ".link";
        } else if (setup == "journal folder") {
            journal = s.media();
        } else if (setup == "journal fifo") {
            journal += ".fifo";
            QVERIFY(FifoCall::make(journal));
        } else if (setup == "media fifo") {
            // The FIFO takes over a name that is accepted for a regular file, so the refusal comes
            // from the file type and not the name.
            QVERIFY(QFile::remove(s.media() + "/recording.mp4"));
            QVERIFY(FifoCall::make(s.media() + "/recording.mp4"));
        } else if (setup == "no session id") {
            binding.remove("session_id");
        } else if (setup == "empty snapshot") {
            binding.insert("snapshot_digest", "");
        } else if (setup == "other session") {
            binding.insert("session_id", "another");
        } else if (setup == "other exam") {
            binding.insert("exam_id", "exam-2");
        } else if (setup == "media file") {
            QVERIFY(writeFile(s.media(), "x"));
        } else if (setup == "media link") {
            // The target is a real empty directory, which emptyMediaFolder() shows to be
            // acceptable, so the link alone is at fault.
            QVERIFY(QDir().mkdir(s.media() + ".real"));
            QVERIFY(QFile::link(s.media() + ".real", s.media()));
        } else if (setup == "sub-folder") {
            QVERIFY(QDir().mkdir(s.media() + "/sub"));
        } else if (setup == "link inside") {
            QVERIFY(QFile::link(s.media() + "/recording.mp4", s.media() + "/recording.part.mp4"));
        } else if (setup == "hidden") {
            // A plain directory listing leaves out dot files, so this row fails if the inventory
            // ever skips hidden entries instead of refusing them.
            QVERIFY(writeFile(s.media() + "/.directory", "[Desktop Entry]"));
        } else if (setup == "upper") {
            // The content has no binding either, so the expected message also shows that the name
            // is judged before the content.
            QVERIFY(writeFile(s.media() + "/Receipt.json", "{}"));
        } else if (setup == "1024" || setup == "1023") {
            const int existing = QDir(s.media()).entryList(QDir::Files).size();
            const int wanted = setup == "1024" ? 1024 : 1023;
            // Number 1 is already taken by addMedia(), so new annotations start at 2. With 5 files
            // present and 1,024 wanted, i runs from 2 to 1020 and adds 1,019 files.
            for (int i = 2; i < wanted - existing + 2; ++i)
                QVERIFY(writeJson(s.media() + "/" + annotationName(i), bound));
            // Confirms that the generated names did not collide, since a clash would leave the
            // count below the limit under test.
            QCOMPARE(QDir(s.media()).entryList(QDir::Files).size(), wanted);
        } else if (setup == "json other") {
            // Only session_id differs; exam and snapshot still match, so a check of those two
            // alone would let this file through.
            QJsonObject other = core(s.binding);
            other.insert("session_id", "another");
            QFile::remove(s.media() + "/capture-intent.json");
            QVERIFY(writeJson(s.media() + "/capture-intent.json", {{"binding", other}}));
        } else if (setup == "json unbound") {
            QVERIFY(writeJson(s.media() + "/" + annotationName(2), {{"note", "x"}}));
        } else if (setup == "json big") {
            // The wrapper adds 10 bytes to the 1,048,576 of padding, so the file is over 1 MiB
            // although its JSON is well formed.
            QVERIFY(writeFile(s.media() + "/" + annotationName(2), "{\"pad\":\"" + QByteArray(1048576, 'p') + "\"}"));
        } else if (setup == "json array") {
            QVERIFY(writeFile(s.media() + "/" + annotationName(2), "[1]"));
        } else if (setup == "json broken") {
            QVERIFY(writeFile(s.media() + "/" + annotationName(2), "{\"binding\":"));
        } else if (setup == "huge") {
            QFile f(s.media() + "/recording.mp4");
            // One byte above 1 GiB (1,073,741,824), the smallest size that breaks the member
            // limit.
            QVERIFY(f.resize(1073741825));
        } else if (setup == "total") {
            // Each file is exactly 1 GiB and passes the member limit. Together they make exactly 2
            // GiB, so the journal's bytes push the total over.
            QVERIFY(QFile(s.media() + "/recording.mp4").resize(1073741824));
            QVERIFY(QFile(s.media() + "/audio-original.wav").resize(1073741824));
        } else if (setup == "cancel") {
            cancel = std::make_shared<std::atomic_bool>(true);
        }
        // Taken after the setup has changed the files, so the comparison at the end covers only
        // what the build itself does: a refused build must leave the listing unchanged.
        const QStringList before = listing(m_dir.path());
        QString failure;
        // The failure text goes out through the captured variable, which leaves the return value
        // of returnsWithin() free to report whether the call came back.
        const auto build = [&] { failure = failureOf([&] { buildSessionBundleManifest(journal, binding, cancel); }); };
        // Opening a FIFO for reading can block until a writer appears, so a direct call could hang
        // the whole run if the file type were not checked first.
        if (setup.endsWith("fifo"))
            QVERIFY(FifoCall::returnsWithin(setup == "journal fifo" ? journal : s.media() + "/recording.mp4", build));
        else
            build();
        QCOMPARE(failure, message);
        QCOMPARE(listing(m_dir.path()), before);
    }

    void metadataBound()
    {
        const QString path = m_dir.filePath("meta.json");
        // Exactly 1 MiB is read; one byte more is refused.
        QByteArray text = "{\"pad\":\"" + QByteArray(1048576 - 11, 'p') + "\"}";
        QCOMPARE(text.size(), 1048576 - 1);
        // The 10 wrapper bytes and 1,048,565 of padding give 1,048,575; this space brings it to
        // 1,048,576. Trailing white space is valid JSON, so size alone decides between the two
        // cases.
        text.append(' ');
        QVERIFY(writeFile(path, text));
        QCOMPARE(failureOf([&] { readMediaMetadata(path); }), noErrorSessionBundleInventory);
        QFile::remove(path);
        QVERIFY(writeFile(path, text + " "));
        QCOMPARE(failureOf([&] { readMediaMetadata(path); }), "Invalid/oversized media metadata");
        // A missing file gives the same message as an oversized one.
        QCOMPARE(failureOf([&] { readMediaMetadata(m_dir.filePath("none.json")); }), "Invalid/oversized media metadata");
    }

    void projection()
    {
        // The projection drops "actor", keeps the number 3 without checking its type and does not
        // add the missing snapshot_digest, so completeness has to be checked separately.
        QCOMPARE(sessionBindingProjection({{"exam_id", "e"}, {"actor", "a"}, {"session_id", 3}}),
                 QJsonObject({{"exam_id", "e"}, {"session_id", 3}}));
        // The journal member has a fixed name in the bundle whatever its name on disk; a media
        // member resolves to the journal path with ".media" appended.
        QCOMPARE(bundleMemberSourcePath("/s/j.ksnsession", "journal.ksnsession"), QString("/s/j.ksnsession"));
        QCOMPARE(bundleMemberSourcePath("/s/j.ksnsession", "media/receipt.json"), QString("/s/j.ksnsession.media/receipt.json"));
    }

    void hashingCancels()
    {
        const Session s = fresh(true);
        auto cancel = std::make_shared<std::atomic_bool>(true);
        // The flag is already set when hashing starts, so a readable file must still end in the
        // cancel message and not in a digest.
        QCOMPARE(failureOf([&] { sessionFileSha256(s.media() + "/recording.mp4", cancel); }),
                 "Operation cancelled; no completed backup/restore was published");
        QCOMPARE(failureOf([&] { sessionFileSha256(s.media() + "/none", BundleCancelFlag()); }), "Cannot read session file");
        QCOMPARE(sessionFileSha256(s.media() + "/recording.mp4", BundleCancelFlag()), sha256sum(s.media() + "/recording.mp4"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_SessionBundleInventory)
#include "tst_SessionBundleInventory.moc"

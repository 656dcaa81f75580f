/*
 * Checks how a JSON object is sealed into one byte string and opened again. Helpers turn each
 * call's result or error into text, so a test can compare the exact message and so tell which
 * stage refused: the size and the leading magic first, then decryption with the user key, then the
 * plaintext and its contract. The key comes from the folder named in KESTRILON_KEY_DIR, which
 * belongs to the whole process; tests that need another key point it elsewhere, and it is set back
 * before the next test starts.
 */
#include "evidence/SealedJsonEnvelope.h"

#include "evidence/KestrilonNextError.h"
#include "platform/UserSeal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Expected for a wrong magic and for too many bytes alike, so a test that gets this text knows
// that decryption was not reached.
const QString unsupported = QStringLiteral("Unsupported/oversized device diagnostic archive");
// Expected once the magic is right but the sealed part does not open: altered, cut short, or
// sealed with another key.
const QString cannotDecrypt = QStringLiteral("Cannot decrypt diagnostic with the user key of this user account");
// Expected when decryption worked and the text inside is not a JSON object with the right
// contract.
const QString invalid = QStringLiteral("Invalid diagnostic archive");
const QString cannotEncrypt = QStringLiteral("Cannot encrypt device diagnostic");

// The magic as bytes on disk, written out apart from the code under test.
const QByteArray magicBytes("KSNEXT-DEVICE-1\n", 16);

// Gives the error's text, or a marker in brackets that equals none of the expected messages. Only
// the library's own error type is caught here; an exception of another type leaves the helper.
QString messageOfOpen(const QByteArray &envelope)
{
    try {
        SealedJsonEnvelope::open(envelope);
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(opened)");
}

// Opens without letting an exception escape the test function.
QJsonObject openedOrEmpty(const QByteArray &envelope, QString *message)
{
    try {
        return SealedJsonEnvelope::open(envelope);
    } catch (const KestrilonNext::Error &error) {
        *message = QString::fromUtf8(error.what());
    }
    // After a failure the caller gets an empty object as well as the message. The objects the
    // tests expect hold at least a contract member, so a failed opening cannot pass for a good
    // one.
    return QJsonObject();
}

// The counterpart for sealing: the envelope itself is dropped, only the message or the marker
// counts.
QString messageOfSeal(const QJsonObject &object)
{
    try {
        SealedJsonEnvelope::seal(object);
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(sealed)");
}

QJsonObject wrapper(const QString &kind, const QJsonObject &record)
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("record"), record}};
}

// Hidden and system entries are listed too, so a leftover temporary file or a dangling link would
// show. Sorting by name makes two listings of one folder comparable.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

}

class tst_SealedJsonEnvelope : public QObject
{
    Q_OBJECT

private:
    // Holds the folders of all tests and is removed with its contents when the test object is
    // destroyed.
    QTemporaryDir m_root;
    // The key folder shared by tests that do not choose their own; envelopes sealed under it open
    // again as long as the variable names it.
    QString m_keys;
    // Number of the last folder handed out; the first path ends in /f1.
    int m_count = 0;

    // Only makes up a path and creates nothing. One test relies on that when it checks that
    // opening leaves the folder absent.
    QString freshFolder() { return m_root.path() + QStringLiteral("/f") + QString::number(++m_count); }

    // Seals any bytes straight through UserSeal and puts the magic in front.
    // SealedJsonEnvelope::seal takes an object, so it could not produce an array or broken text. A
    // failed seal gives an empty result without the magic.
    static QByteArray sealedText(const QByteArray &plaintext)
    {
        const std::optional<QByteArray> blob = UserSeal::seal(plaintext);
        return blob ? magicBytes + *blob : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_keys = m_root.path() + QStringLiteral("/keys");
        // Both variables must be set before the first seal, as that is when a key is created.
        // encodeName gives the bytes in the file system's encoding, which is what qputenv takes.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_keys));
    }

    // Runs before each test and each data row. Several tests return with the variable naming their
    // own folder, and a failed comparison returns early, so the reset belongs here and not at
    // their ends.
    void init() { qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_keys)); }

    void roundTrip_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::newRow("diagnostic document with its own fields")
            << QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
                           {QStringLiteral("port"), QStringLiteral("/dev/ttyUSB0")},
                           {QStringLiteral("frames"), QJsonArray{1, 2.5, QStringLiteral("x"), QJsonValue()}},
                           {QStringLiteral("ok"), true}};
        // The ticks are 2^64 - 1, which a JSON number held as a double cannot keep exactly; as
        // text every digit comes back.
        QTest::newRow("wrapped record")
            << wrapper(QStringLiteral("native-session-event-1"),
                       QJsonObject{{QStringLiteral("contract"), QStringLiteral("event-1")},
                                   {QStringLiteral("ticks"), QStringLiteral("18446744073709551615")}});
        QTest::newRow("non-ASCII text")
            << wrapper(QStringLiteral("session_journal_envelope"),
                       QJsonObject{{QStringLiteral("note"), QStringLiteral(u"\u05e9\u05dc\u05d5\u05dd \u00e9 \U0001F3A5")}});
        QTest::newRow("contract alone") << QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}};
    }

    void roundTrip()
    {
        QFETCH(QJsonObject, object);
        const QByteArray envelope = SealedJsonEnvelope::seal(object);
        QString message;
        QCOMPARE(openedOrEmpty(envelope, &message), object);
        QCOMPARE(message, QString());
    }

    void layoutIsMagicThenSealedCompactText()
    {
        const QJsonObject object = wrapper(QStringLiteral("native-session-sidecar-1"),
                                           QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}});
        const QByteArray envelope = SealedJsonEnvelope::seal(object);
        QCOMPARE(envelope.left(16), magicBytes);
        QCOMPARE(SealedJsonEnvelope::magic, magicBytes);
        // The members were given as b, a but are expected as a, b: QJsonObject keeps its keys
        // sorted, so the compact text does not depend on the order of insertion.
        const QByteArray compact =
            "{\"contract\":\"next-device-diagnostic-1\",\"kind\":\"native-session-sidecar-1\",\"record\":{\"a\":2,\"b\":1}}";
        // Sealing adds a fixed number of bytes to the text, with no padding. The size bound test
        // computes its filling from this.
        QCOMPARE(envelope.size(), 16 + compact.size() + UserSeal::overhead);
        QCOMPARE(UserSeal::open(envelope.mid(16)).value_or(QByteArray()), compact);
        // A fresh nonce for every seal.
        QVERIFY(SealedJsonEnvelope::seal(object) != envelope);
    }

    void boundIsSixteenMebibytesMagicIncluded()
    {
        const QString contract = QStringLiteral("next-device-diagnostic-1");
        const int target = 16777216;
        QCOMPARE(SealedJsonEnvelope::maximumSize, target);
        QJsonObject object{{QStringLiteral("contract"), contract}, {QStringLiteral("pad"), QString()}};
        // Size of the document with an empty pad. Each 'p' then adds exactly one byte, as it needs
        // no escape, so target - 16 - overhead - base letters bring the envelope to 16777216
        // bytes, the largest size accepted.
        const int base = QJsonDocument(object).toJson(QJsonDocument::Compact).size();
        object.insert(QStringLiteral("pad"), QString(target - 16 - UserSeal::overhead - base, QLatin1Char('p')));
        const QByteArray envelope = SealedJsonEnvelope::seal(object);
        QCOMPARE(envelope.size(), target);
        QString message;
        QCOMPARE(openedOrEmpty(envelope, &message), object);
        QCOMPARE(message, QString());

        // One byte more is refused before any decryption: decrypting would have failed with
        // another message.
        QCOMPARE(messageOfOpen(envelope + 'x'), unsupported);
        QCOMPARE(messageOfOpen(QByteArray(target + 1, 'x')), unsupported);
    }

    void refusedMagic_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("nothing at all") << QByteArray();
        QTest::newRow("carriage return before the line feed") << QByteArray("KSNEXT-DEVICE-1\r\n");
        QTest::newRow("no line feed") << QByteArray("KSNEXT-DEVICE-1");
        QTest::newRow("lower case") << QByteArray("ksnext-device-1\n");
        QTest::newRow("another version") << QByteArray("KSNEXT-DEVICE-2\n");
        QTest::newRow("session journal magic") << QByteArray("KSNEXT-SESSION-1\n");
        QTest::newRow("leading space") << QByteArray(" KSNEXT-DEVICE-1\n");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfKSNEXT-DEVICE-1\n");
        // The length is given because the constructor would otherwise stop at the zero byte: one
        // zero and the 16 bytes of the magic make 17.
        QTest::newRow("leading zero byte") << QByteArray("\0KSNEXT-DEVICE-1\n", 17);
    }

    void refusedMagic()
    {
        QFETCH(QByteArray, head);
        const QByteArray envelope =
            SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}});
        // The sealed part is genuine and follows directly, so the altered head is the only cause
        // of the refusal. The next check gives the head with nothing after it.
        QCOMPARE(messageOfOpen(head + envelope.mid(16)), unsupported);
        QCOMPARE(messageOfOpen(head), unsupported);
    }

    void magicAloneFailsAtDecryption()
    {
        QCOMPARE(messageOfOpen(magicBytes), cannotDecrypt);
        // As many bytes as an empty text would take when sealed, so the length alone does not rule
        // it out; the content has to be refused.
        QCOMPARE(messageOfOpen(magicBytes + QByteArray(UserSeal::overhead, '\0')), cannotDecrypt);
    }

    void everyAlteredByteFails()
    {
        const QByteArray envelope =
            SealedJsonEnvelope::seal(wrapper(QStringLiteral("k"), QJsonObject{{QStringLiteral("n"), 1}}));
        for (int i = 0; i < envelope.size(); ++i) {
            QByteArray altered = envelope;
            // Flipping one bit always changes the byte: 'K' (0x4B) becomes 'k' (0x6B). The first
            // 16 positions damage the magic, all later ones the sealed part, where no byte may go
            // unnoticed.
            altered[i] = char(altered.at(i) ^ 0x20);
            QCOMPARE(messageOfOpen(altered), i < 16 ? unsupported : cannotDecrypt);
        }
    }

    void truncatedEnvelopeFails()
    {
        const QByteArray envelope =
            SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}});
        // At length 15 the magic is incomplete; at 16 it is whole with nothing sealed behind it,
        // so the message changes there.
        for (int length = 0; length < envelope.size(); ++length)
            QCOMPARE(messageOfOpen(envelope.left(length)), length < 16 ? unsupported : cannotDecrypt);
    }

    void anotherAccountCannotOpen()
    {
        const QByteArray envelope =
            SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}});

        // Another user: a key of their own.
        const QString other = freshFolder();
        // The change takes effect in the running process, so the key must be looked up again for
        // later calls and not be kept from the first one.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(other));
        // Sealing creates the key in the new folder. The opening below therefore fails with a key
        // present, not for want of one.
        SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}});
        QVERIFY(QFileInfo(other + QStringLiteral("/user-seal.key")).isFile());
        QCOMPARE(messageOfOpen(envelope), cannotDecrypt);

        // A user who never sealed anything: opening creates no key.
        const QString none = freshFolder();
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(none));
        QCOMPARE(messageOfOpen(envelope), cannotDecrypt);
        QVERIFY(!QFileInfo::exists(none));

        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_keys));
        // With the first folder named again the same envelope opens, so the failed attempts harmed
        // neither it nor its key.
        QCOMPARE(messageOfOpen(envelope), QStringLiteral("(opened)"));
    }

    void unprotectedKeyNamed()
    {
        const QJsonObject object{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}};
        const QString folder = freshFolder();
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder));
        const QByteArray envelope = SealedJsonEnvelope::seal(object);
        const QString key = folder + QStringLiteral("/user-seal.key");
        // Read permission for the group is enough to have the key refused, for sealing and for
        // opening, with a message that tells the user what to change.
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        const QString message = SealedJsonEnvelope::unprotectedKeyMessage();
        QCOMPARE(message, QStringLiteral("The user key file or its folder is open to other accounts: allow only "
                                         "this account (key file 0600, folder 0700)"));
        QCOMPARE(messageOfSeal(object), message);
        QCOMPARE(messageOfOpen(envelope), message);
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner));
        // The old envelope opens once the permissions are narrow again: the refused key was left
        // as it was, not replaced by a new one.
        QCOMPARE(messageOfOpen(envelope), QStringLiteral("(opened)"));
    }

    // Each text is sealed properly, so only its content can be at fault. The contract must be a
    // string member of the top object, equal to the last character and in the same case.
    void invalidPlaintext_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("array") << QByteArray("[{\"contract\":\"next-device-diagnostic-1\"}]");
        QTest::newRow("string") << QByteArray("\"next-device-diagnostic-1\"");
        QTest::newRow("not JSON") << QByteArray("contract=next-device-diagnostic-1");
        QTest::newRow("unterminated") << QByteArray("{\"contract\":\"next-device-diagnostic-1\"");
        QTest::newRow("trailing garbage") << QByteArray("{\"contract\":\"next-device-diagnostic-1\"}x");
        QTest::newRow("two objects") << QByteArray("{\"contract\":\"next-device-diagnostic-1\"}{}");
        QTest::newRow("no contract") << QByteArray("{\"kind\":\"k\",\"record\":{}}");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("contract in another case") << QByteArray("{\"Contract\":\"next-device-diagnostic-1\"}");
        QTest::newRow("contract null") << QByteArray("{\"contract\":null}");
        QTest::newRow("contract a number") << QByteArray("{\"contract\":1}");
        QTest::newRow("contract in an array") << QByteArray("{\"contract\":[\"next-device-diagnostic-1\"]}");
        QTest::newRow("another contract") << QByteArray("{\"contract\":\"next-device-diagnostic-2\"}");
        QTest::newRow("upper-case contract") << QByteArray("{\"contract\":\"NEXT-DEVICE-DIAGNOSTIC-1\"}");
        QTest::newRow("contract with a space") << QByteArray("{\"contract\":\"next-device-diagnostic-1 \"}");
        QTest::newRow("contract only in the record")
            << QByteArray("{\"kind\":\"k\",\"record\":{\"contract\":\"next-device-diagnostic-1\"}}");
    }

    void invalidPlaintext()
    {
        QFETCH(QByteArray, plaintext);
        const QByteArray envelope = sealedText(plaintext);
        // Stops here if sealing itself failed; otherwise the empty envelope would be reported as a
        // wrong message.
        QVERIFY(envelope.startsWith(magicBytes));
        QCOMPARE(messageOfOpen(envelope), invalid);
    }

    // Opening asks for the contract alone: kind and record may be missing, and blanks around the
    // tokens do no harm.
    void acceptedPlaintext_data()
    {
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QJsonObject>("expected");
        const QJsonObject contractOnly{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}};
        QTest::newRow("no kind, no record") << QByteArray("{\"contract\":\"next-device-diagnostic-1\"}") << contractOnly;
        QTest::newRow("kind without record")
            << QByteArray("{\"kind\":\"k\",\"contract\":\"next-device-diagnostic-1\"}")
            << QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
                           {QStringLiteral("kind"), QStringLiteral("k")}};
        QTest::newRow("indented, not compact")
            << QByteArray("{\n    \"contract\": \"next-device-diagnostic-1\"\n}\n") << contractOnly;
    }

    void acceptedPlaintext()
    {
        QFETCH(QByteArray, plaintext);
        QFETCH(QJsonObject, expected);
        QString message;
        QCOMPARE(openedOrEmpty(sealedText(plaintext), &message), expected);
        QCOMPARE(message, QString());
    }

    void sealFailsWhenTheKeyIsUnusable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("key folder is a file") << "file";
        QTest::newRow("key is a link") << "link";
        QTest::newRow("key of the wrong size") << "size";
    }

    void sealFailsWhenTheKeyIsUnusable()
    {
        QFETCH(QString, kind);
        const QString base = freshFolder();
        QVERIFY(QDir().mkpath(base));
        QString keys = base + QStringLiteral("/keys");
        if (kind == QLatin1String("file")) {
            QFile file(keys);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(keys));
            QFile target(base + QStringLiteral("/target"));
            QVERIFY(target.open(QIODevice::WriteOnly));
            // The link points to a file of the right size, so its being a link is what gets it
            // refused; the copied key has 7 bytes.
            target.write(QByteArray(kind == QLatin1String("link") ? UserSeal::keySize : 7, 'k'));
            target.close();
            if (kind == QLatin1String("link"))
                QVERIFY(QFile::link(target.fileName(), keys + QStringLiteral("/user-seal.key")));
            else
                QVERIFY(QFile::copy(target.fileName(), keys + QStringLiteral("/user-seal.key")));
        }
        // Names are noted before the attempt and compared after it, so a failed seal may leave no
        // new key or temporary file behind.
        const QStringList before = entriesOf(base);
        const QStringList keysBefore = entriesOf(keys);
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(keys));
        QCOMPARE(messageOfSeal(QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")}}),
                 cannotEncrypt);
        QCOMPARE(entriesOf(base), before);
        QCOMPARE(entriesOf(keys), keysBefore);
    }

    void worksFromManyThreads()
    {
        // No key exists in this folder yet, so the four threads may all try to create it at once.
        // If two of them kept different keys, some envelopes would not open.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(freshFolder()));
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&failures, t] {
                for (int i = 0; i < 25; ++i) {
                    const QJsonObject object = wrapper(QStringLiteral("native-session-event-1"),
                                                       QJsonObject{{QStringLiteral("t"), t}, {QStringLiteral("i"), i}});
                    try {
                        if (SealedJsonEnvelope::open(SealedJsonEnvelope::seal(object)) != object)
                            failures.fetch_add(1);
                    } catch (const std::exception &) {
                        // An exception leaving a thread's function would end the whole process, so
                        // it is counted like a wrong result. The comparison waits until all
                        // threads are joined.
                        failures.fetch_add(1);
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_SealedJsonEnvelope)
#include "tst_SealedJsonEnvelope.moc"

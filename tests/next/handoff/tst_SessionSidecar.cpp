/*
 * Tests how sealed session sidecars are written and read, using real files in one temporary
 * folder. A record passes through writeSessionSidecar into a hidden pending file, which is then
 * published under its final name, and readSessionSidecar opens it again; messageOf turns the
 * outcome of a call into text to compare. Failures come from faults injected into NewFile, from a
 * writer killed at a chosen step, or from unsuitable files placed at the path. The tests share the
 * folder, the key setting and the fault setting, so fresh numbers the names and cleanup resets the
 * other two.
 */
#include "next/handoff/SessionSidecar.h"

#include "app/InterfaceTextTable.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/NewFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ToolDigests.h"
#include "tests/KilledChild.h"

using ToolDigests::sha256sum;

namespace {

// Returns an empty string when the action throws nothing, which is how the tests state success. An
// exception of another type gets a prefix, so it cannot pass for an expected refusal even if its
// text is the same.
QString messageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KestrilonNext::Error &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QStringLiteral("other exception: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

// A file that cannot be opened gives an empty array, the same as an empty file, so callers compare
// the content with what they expect.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Puts plain bytes at a path without going through the sidecar writer. It truncates what is there,
// which the writer refuses to do, so tests can plant empty, oversized or altered files.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Mixes text, an integer, a fraction, a boolean, a nested object and an array, so comparing a
// record read back with this one also checks that types and nesting survive sealing.
QJsonObject sampleRecord()
{
    return QJsonObject{{"contract", "native-prepared-session-6"},
                       {"session_id", 42},
                       {"professional_ready", false},
                       {"nested", QJsonObject{{"b", 2.5}, {"a", QJsonArray{1, "x", true}}}}};
}

// Seals an envelope chosen by the test. This gives files that decrypt properly but carry a wrong
// kind or a record of the wrong type, which writeSessionSidecar is not asked to produce here.
QByteArray sealedEnvelope(const QJsonObject &envelope)
{
    return SealedJsonEnvelope::seal(envelope);
}

}

class tst_SessionSidecar : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts up over the whole run and is not reset between tests, so names do not repeat in the
    // shared folder.
    int m_serial = 0;

    // Returns a path not handed out before, such as side-1 and then target-2, without creating
    // anything there. The writer refuses a name in use, so a repeated name would make a later test
    // fail.
    QString fresh(const QString &name = QStringLiteral("side"))
    {
        return m_dir.filePath(QStringLiteral("%1-%2").arg(name).arg(++m_serial));
    }

private slots:
    // Both variables point into the temporary folder and must be set before a test seals its first
    // sidecar.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Runs after each test and each data row, also when a check failed and the test returned
    // early. Without it, a leftover fault would break later writes, and a leftover key folder
    // would make later tests use the wrong key.
    void cleanup()
    {
        NewFile::setFaultForTesting(nullptr);
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // An empty expected path means the ID must be refused. 2147483647 is the largest signed 32-bit
    // value, and the root folder row checks that no double slash appears.
    void receiptPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("42") << "/sessions" << qint64(42) << "/sessions/session-42.native-prepared";
        QTest::newRow("largest id") << "/s" << qint64(2147483647) << "/s/session-2147483647.native-prepared";
        QTest::newRow("root folder") << "/" << qint64(7) << "/session-7.native-prepared";
        QTest::newRow("zero") << "/sessions" << qint64(0) << QString();
        QTest::newRow("negative") << "/sessions" << qint64(-5) << QString();
    }

    void receiptPath()
    {
        QFETCH(QString, folder);
        QFETCH(qint64, id);
        QFETCH(QString, expected);
        QString path;
        const QString message = messageOf([&] { path = preparedReceiptPath(folder, id); });
        if (expected.isEmpty()) {
            QCOMPARE(message, QStringLiteral("Positive original session ID required"));
        } else {
            QCOMPARE(message, QString());
            QCOMPARE(path, expected);
        }
    }

    // Written once, new only, private to the user, and read back by an independent reader.
    void writeAndReadBack()
    {
        const QString path = fresh();
        writeSessionSidecar(path, sampleRecord());
        // This looks only at reading by group and others; the stat call below pins the full mode,
        // 0600.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const QByteArray bytes = readAll(path);
        QVERIFY(bytes.startsWith(SealedJsonEnvelope::magic));
        // Nothing precedes or follows the envelope: it opens whole to the sidecar envelope.
        const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
        // QJsonObject returns its keys sorted, so the list can be compared directly, and an extra
        // or absent field fails the test.
        QCOMPARE(envelope.keys(), QStringList({"contract", "kind", "record"}));
        QCOMPARE(envelope.value("kind").toString(), QStringLiteral("native-session-sidecar-1"));
        QCOMPARE(envelope.value("record").toObject(), sampleRecord());
        QCOMPARE(readSessionSidecar(path), sampleRecord());
        QCOMPARE(sha256sum(path),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }

    // The empty file matters: the refusal depends on the name being taken, not on the file having
    // content.
    void existingNameIsNeverOverwritten_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("other bytes") << QByteArray("earlier evidence");
    }

    void existingNameIsNeverOverwritten()
    {
        QFETCH(QByteArray, existing);
        const QString path = fresh();
        writeRaw(path, existing);
        QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }),
                 QStringLiteral("Existing evidence is never overwritten"));
        QCOMPARE(readAll(path), existing);
    }

    // The link points at a name that does not exist. A writer that followed it would create the
    // target, so the target's absence is checked as well as the refusal.
    void linkAtTheNameIsNeverFollowedByTheWriter()
    {
        const QString target = fresh(QStringLiteral("target"));
        const QString path = fresh();
        QVERIFY(QFile::link(target, path)); // dangling
        QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }),
                 QStringLiteral("Existing evidence is never overwritten"));
        QVERIFY(!QFile::exists(target));
    }

    // A write the system cuts short (a full disk) says so and keeps what was written under a pending
    // name only: the sidecar's own name stays free and the next attempt writes it.
    void failedWriteOrFlushLeavesThePartialFile_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("write") << int(NewFile::Operation::Write);
        QTest::newRow("flush") << int(NewFile::Operation::SyncFile);
        QTest::newRow("publish") << int(NewFile::Operation::Rename);
    }

    // Injects a full-disk error at one step, checks what remains in the folder, then clears the
    // fault and writes the same path again.
    void failedWriteOrFlushLeavesThePartialFile()
    {
        QFETCH(int, operation);
        const QString path = fresh();
        // The fault function is asked for each operation; 0 lets that step go on, and only the
        // row's own step gets ENOSPC.
        NewFile::setFaultForTesting([operation](NewFile::Operation op, const QByteArray &) {
            return int(op) == operation ? ENOSPC : 0;
        });
        QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }),
                 QStringLiteral("Evidence write failed; retain partial file"));
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!QFileInfo::exists(path));
        const QString leaf = QFileInfo(path).fileName();
        // Pending names start with a dot, so QDir::Hidden is needed to list them. The leaf holds
        // the serial number directly before ".pending-", so files of other rows do not match.
        QCOMPARE(QDir(m_dir.path()).entryList({QLatin1Char('.') + leaf + QStringLiteral(".pending-*")},
                                              QDir::Files | QDir::Hidden).size(),
                 1);
        // The fault is gone and the final name was never taken, so the same path can now be
        // written. This write also deals with the pending file left behind by the first one.
        QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }), QString());
        QCOMPARE(readSessionSidecar(path), sampleRecord());
        // The next write kept the partial file visibly (or dropped it when it held nothing).
        QCOMPARE(QDir(m_dir.path()).entryList({QLatin1Char('.') + leaf + QStringLiteral(".pending-*")},
                                              QDir::Files | QDir::Hidden).size(),
                 0);
        // In the write row the fault struck before any bytes were stored, so the pending file was
        // empty and is dropped. In the flush and publish rows it held the record, so one file is
        // expected in quarantine, without the leading dot.
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("quarantine"))).entryList({leaf + QStringLiteral(".pending-*")}, QDir::Files).size(),
                 operation == int(NewFile::Operation::Write) ? 0 : 1);
    }

    // A power cut (kill -9) at fixed points of the write: the sidecar's name holds nothing or the
    // whole record, and a later attempt succeeds or finds the complete one.
    void killedWriteLeavesNoTornSidecar_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("at the write") << int(NewFile::Operation::Write);
        QTest::newRow("at the flush") << int(NewFile::Operation::SyncFile);
        QTest::newRow("at the publish") << int(NewFile::Operation::Rename);
        QTest::newRow("at the folder sync") << int(NewFile::Operation::SyncFolder);
    }

    // Accepts either outcome of the kill and lets the presence of the final name decide which
    // follow-up applies. In both branches the name must end up holding the whole record.
    void killedWriteLeavesNoTornSidecar()
    {
        QFETCH(int, operation);
        const QString path = fresh();
        // The kill point has to be armed before the write starts, inside the action that is meant
        // to die. If the action survives, the row fails, because nothing was interrupted.
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation);
                     writeSessionSidecar(path, sampleRecord());
                 }),
                 "the write was not cut off");
        if (QFileInfo::exists(path)) {
            QCOMPARE(readSessionSidecar(path), sampleRecord());
            QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }),
                     QStringLiteral("Existing evidence is never overwritten"));
        } else {
            QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }), QString());
        }
        QCOMPARE(readSessionSidecar(path), sampleRecord());
    }

    // kill -9 at each step of a write; the next write into the same folder leaves no hidden name:
    // a record that reached its name stays whole there, an empty pending file goes, and a written
    // one is kept in the folder's quarantine under a visible name, still opening as the record.
    void nextWriteLeavesNoHiddenSidecar_data()
    {
        // The operation is where the first writer dies. The other two columns say where its record
        // ends up: under its own name, in quarantine, or, with both false, nowhere, because the
        // pending file was still empty.
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("quarantined");
        QTest::newRow("at the create") << int(NewFile::Operation::Create) << false << false;
        QTest::newRow("at the write") << int(NewFile::Operation::Write) << false << false;
        QTest::newRow("at the flush") << int(NewFile::Operation::SyncFile) << false << true;
        QTest::newRow("at the publish") << int(NewFile::Operation::Rename) << false << true;
        // At this step and the next the final name already holds the record, so nothing needs to
        // go to quarantine.
        QTest::newRow("at the folder sync") << int(NewFile::Operation::SyncFolder) << true << false;
        QTest::newRow("at the pending name removal") << int(NewFile::Operation::Remove) << true << false;
    }

    void nextWriteLeavesNoHiddenSidecar()
    {
        QFETCH(int, operation);
        QFETCH(bool, published);
        QFETCH(bool, quarantined);
        // Each row gets a folder of its own, because the test compares the folder's complete
        // listing.
        const QString folder = fresh(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        const QString killed = folder + QStringLiteral("/session-7.native-prepared");
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation);
                     writeSessionSidecar(killed, sampleRecord());
                 }),
                 "the write was not cut off");

        // The cleaning up is done by a write to a different name, so the leftovers of session 7 go
        // although nobody writes session 7 again.
        const QString next = folder + QStringLiteral("/session-8.native-prepared");
        QCOMPARE(messageOf([&] { writeSessionSidecar(next, sampleRecord()); }), QString());
        QStringList expected{QStringLiteral("session-8.native-prepared")};
        if (published)
            expected << QStringLiteral("session-7.native-prepared");
        if (quarantined)
            expected << QStringLiteral("quarantine");
        // Both lists are sorted before the comparison, since the expected names are added in
        // another order. For a kill at the flush they are "quarantine" and
        // "session-8.native-prepared".
        expected.sort();
        // Hidden entries are included on purpose: a pending file left behind would appear here as
        // an extra name and fail the comparison.
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        QCOMPARE(names, expected);
        if (published)
            QCOMPARE(readSessionSidecar(killed), sampleRecord());
        if (quarantined) {
            const QStringList kept = QDir(folder + QStringLiteral("/quarantine"))
                                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            QCOMPARE(kept.size(), 1);
            QVERIFY(kept.first().startsWith(QStringLiteral("session-7.native-prepared.pending-")));
            // The kept file opens through the normal reader under its new name, so a sidecar's
            // content is not bound to the name it was written for.
            QCOMPARE(readSessionSidecar(folder + QStringLiteral("/quarantine/") + kept.first()), sampleRecord());
        }
        // The killed sidecar's own name is still free or whole: writing it again says which.
        QCOMPARE(messageOf([&] { writeSessionSidecar(killed, sampleRecord()); }),
                 published ? QStringLiteral("Existing evidence is never overwritten") : QString());
        QCOMPARE(readSessionSidecar(killed), sampleRecord());
    }

    // A writer that is alive holds its pending file locked: another write into the folder leaves it.
    void liveWritersPendingSidecarIsLeftAlone()
    {
        const QString folder = fresh(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(folder));
        // The name has the shape of a real pending file, a dot, the final name, ".pending-" and 32
        // characters, so that it is one the next write would consider.
        const QString pending = folder + QStringLiteral("/.session-9.native-prepared.pending-")
            + QString(32, QLatin1Char('b'));
        NewFile::Status status = NewFile::Status::Ok;
        // The object stays open while the other write runs; that is what makes this writer count
        // as alive.
        NewFile file = NewFile::create(pending, 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(file.write(QByteArray("sealed bytes being written")), NewFile::Status::Ok);
        QCOMPARE(messageOf([&] { writeSessionSidecar(folder + QStringLiteral("/session-10.native-prepared"), sampleRecord()); }),
                 QString());
        QVERIFY(QFileInfo::exists(pending));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/quarantine")));
        // Publishing still works, so the other write neither moved nor removed the pending file.
        QCOMPARE(file.publishAs(QStringLiteral("session-9.native-prepared")), NewFile::Status::Ok);
    }

    // A missing parent folder is refused with the same text as a name already taken, and the
    // writer does not create the folder.
    void missingFolderWritesNothing()
    {
        const QString path = m_dir.filePath(QStringLiteral("no-such-folder/side"));
        QCOMPARE(messageOf([&] { writeSessionSidecar(path, sampleRecord()); }),
                 QStringLiteral("Existing evidence is never overwritten"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("no-such-folder"))));
    }

    // The kind selects what readRefusals places at the path. Several causes share a message:
    // whatever is not a regular file is reported as absent, and an unreadable file is reported
    // like an empty one.
    void readRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << 0 << "An existing local database/file is required";
        QTest::newRow("link to a valid sidecar") << 1 << "An existing local database/file is required";
        QTest::newRow("folder") << 2 << "An existing local database/file is required";
        QTest::newRow("fifo") << 3 << "An existing local database/file is required";
        QTest::newRow("empty file") << 4 << "Invalid/bounded encrypted evidence";
        QTest::newRow("16 MiB plus one byte") << 5 << "Invalid/bounded encrypted evidence";
        QTest::newRow("event envelope") << 6 << "Wrong evidence kind";
        QTest::newRow("not an envelope") << 7 << "Unsupported/oversized device diagnostic archive";
        QTest::newRow("one byte altered") << 8 << "Cannot decrypt diagnostic with the user key of this user account";
        QTest::newRow("unreadable") << 9 << "Invalid/bounded encrypted evidence";
        QTest::newRow("empty path") << 10 << "An existing local database/file is required";
    }

    void readRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QString path = fresh();
        switch (kind) {
        case 0:
            break;
        // The link leads to a sidecar that would open, so the refusal is for the link itself. The
        // braces give the local variable a scope, since later case labels may not jump past its
        // initialisation.
        case 1: {
            const QString real = fresh();
            writeSessionSidecar(real, sampleRecord());
            QVERIFY(QFile::link(real, path));
            break;
        }
        case 2:
            QVERIFY(QDir().mkdir(path));
            break;
        // Opening a FIFO for reading normally blocks until a writer appears, so the reader has to
        // refuse it by its type; otherwise this row could hang.
        case 3:
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        case 4:
            writeRaw(path, QByteArray());
            break;
        case 5:
            // One byte above 16 MiB is 16777217 bytes. The content is not an envelope either, but
            // the size message must come first.
            writeRaw(path, QByteArray(16 * 1024 * 1024 + 1, 'x'));
            break;
        // The envelope decrypts and holds a good record; only its kind differs from the sidecar
        // kind, so the refusal comes after decryption.
        case 6:
            writeRaw(path, sealedEnvelope(QJsonObject{{"contract", "next-device-diagnostic-1"},
                                                      {"kind", "native-session-event-1"},
                                                      {"record", sampleRecord()}}));
            break;
        case 7:
            writeRaw(path, "plain text");
            break;
        case 8: {
            writeSessionSidecar(path, sampleRecord());
            QByteArray bytes = readAll(path);
            // Flips the lowest bit of the third byte from the end. The length and the magic at the
            // start stay the same, so the damage shows only when the envelope is decrypted.
            bytes[bytes.size() - 3] = char(bytes.at(bytes.size() - 3) ^ 0x01);
            QFile::remove(path);
            writeRaw(path, bytes);
            break;
        }
        case 9:
            // The sidecar is valid and is written first; only then is the read permission taken
            // away.
            writeSessionSidecar(path, sampleRecord());
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            // File modes do not stop root, so the read would succeed there and the row is skipped.
            if (::geteuid() == 0)
                QSKIP("root reads files whatever their mode");
            break;
        case 10:
            path.clear();
            break;
        }
        QCOMPARE(messageOf([&] { readSessionSidecar(path); }), message);
    }

    // A sidecar sealed under another key folder fails in the envelope, not with a message of ours.
    void otherUsersSidecarFailsInTheEnvelope()
    {
        const QString path = fresh();
        // The key folder is changed only for the write and put back before the read, so the two
        // calls work with different keys. This relies on the variable taking effect at each call.
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("other-keys").toUtf8());
        writeSessionSidecar(path, sampleRecord());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        const QString message = messageOf([&] { readSessionSidecar(path); });
        QCOMPARE(message, QStringLiteral("Cannot decrypt diagnostic with the user key of this user account"));
        // The pages show it through the interface text helpers: in every language it names the
        // user key that stands in here, never a Windows account.
        for (const char *language : {"en", "he", "ar", "ru", "fr", "es"}) {
            const QString shown = translatedInterfaceText(QLatin1String(language), message);
            QVERIFY2(!shown.isEmpty(), language);
            QVERIFY2(!shown.contains(QLatin1String("Windows")), qPrintable(shown));
            if (qstrcmp(language, "en") != 0)
                QVERIFY2(shown != message, language);
        }
    }

    // The seal and the kind are right, but the record is an array. The reader returns an empty
    // object and does not throw, so a caller cannot take an empty result as proof of an empty
    // record.
    void recordThatIsNotAnObjectReadsEmpty()
    {
        const QString path = fresh();
        writeRaw(path, sealedEnvelope(QJsonObject{{"contract", "next-device-diagnostic-1"},
                                                  {"kind", "native-session-sidecar-1"},
                                                  {"record", QJsonArray{1, 2}}}));
        QCOMPARE(readSessionSidecar(path), QJsonObject());
    }

    // The dump tool shows a sidecar's record from a shell.
    void dumpToolPrintsTheRecord()
    {
        const QString path = fresh();
        writeSessionSidecar(path, sampleRecord());
        QProcess tool;
        // The folder macro is a string literal joined to the tool's path at compile time. The
        // sidecar path is passed as its own argument, without a shell.
        tool.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {path});
        // The value -1 waits without a time limit; a tool that cannot be started still makes this
        // return false.
        QVERIFY(tool.waitForFinished(-1));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(QJsonDocument::fromJson(tool.readAllStandardOutput()).object(), sampleRecord());

        // The reader's refusal, then what the tool found at the path.
        const QString missing = fresh();
        QProcess refused;
        refused.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {missing});
        QVERIFY(refused.waitForFinished(-1));
        QCOMPARE(refused.exitCode(), 1);
        // The expected text is the reader's message, the path and then the cause. Trimming takes
        // off the line end before the exact comparison.
        QCOMPARE(refused.readAllStandardError().trimmed(),
                 QByteArray("An existing local database/file is required: ") + QFile::encodeName(missing) + ": no such file");
    }
};

QTEST_GUILESS_MAIN(tst_SessionSidecar)
#include "tst_SessionSidecar.moc"

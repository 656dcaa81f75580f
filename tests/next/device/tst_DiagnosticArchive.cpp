/*
 * Exercises the encrypted diagnostic archives from saving to reading, then through the
 * command-line tool that prints them. Records come from a real DeviceCaptureParser, are sealed and
 * saved into a folder of the test's own, and are read back and compared as JSON. NewFile's fault
 * hook and a killed child process stop a save at a chosen file operation, after which the folder
 * listing shows what was left behind. The key and data folders are environment variables, so they
 * must be set before the first save, and the fault hook is process-wide, so it must be cleared
 * between tests.
 */
#include "DeviceTestSupport.h"

#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/DiagnosticArchive.h"
#include "platform/NewFile.h"
#include "tests/FifoCall.h"
#include "tests/KilledChild.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KestrilonNext;
using DeviceTest::failureOf;

class tst_DiagnosticArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set anew by init() for each test function and data row. Tests count files in it, so two rows
    // sharing a folder would see each other's archives.
    QString m_folder;

    // Builds a record as a capture ended by the operator would, by feeding generated frames to a
    // parser. The limit of 6000 stays above the largest count used here, 600; a capture that
    // passes its limit is recorded as failed instead.
    QJsonObject stoppedDiagnostic(int frames = 600)
    {
        DeviceCaptureParser parser(6000);
        parser.consume(DeviceTest::frames(frames), 20000);
        return parser.diagnostic("operator_stopped");
    }

    // Hidden is needed to see pending archives, whose names start with a dot, and System to see
    // the FIFO made by one of the tests. With both, comparing this list also proves that nothing
    // was left over. Sorting by name makes two listings comparable.
    QStringList archives() const
    {
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both folders lie inside the temporary directory, so keys and data made by the tests
        // disappear with it. Processes started later inherit these values, which lets the printing
        // tool find the same key.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void init()
    {
        NewFile::setFaultForTesting(nullptr);
        // The row "name taken at publication" gets the folder
        // "faultsLeaveNoFinalName-name-taken-at-publication". A test without data rows has no tag,
        // and its folder name simply ends in a dash.
        m_folder = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-"
                                  + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(m_folder));
    }

    // A failed QCOMPARE or QVERIFY returns from the test function at once and skips any reset
    // further down. Clearing the hook here keeps such a failure from breaking the tests that
    // follow.
    void cleanup() { NewFile::setFaultForTesting(nullptr); }

    void savesSealedArchiveAndReadsItBack()
    {
        const QJsonObject expected = stoppedDiagnostic();
        const QString path = saveDiagnosticArchive(m_folder, expected);
        QVERIFY(QRegularExpression("/device-diagnostic-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
                                   "\\.ksnprobe$")
                    .match(path)
                    .hasMatch());
        // The listing includes hidden names, so a single entry also means that the pending name is
        // gone.
        QCOMPARE(archives(), QStringList{QFileInfo(path).fileName()});
        const QByteArray bytes = DeviceTest::readFile(path);
        // The header is 15 characters and a newline, 16 bytes, and stands in plain text before the
        // sealed part.
        QCOMPARE(bytes.left(16), QByteArray("KSNEXT-DEVICE-1\n"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask 0777 drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(readDiagnosticArchive(path), expected);
        // Opening the bytes directly must give the same record as reading by path, so the path
        // reader adds checks but changes nothing.
        QCOMPARE(SealedJsonEnvelope::open(bytes), expected);
        // The raw frame comes back byte for byte.
        const QJsonObject first = readDiagnosticArchive(path).value("frames").toArray().at(0).toObject();
        QCOMPARE(QByteArray::fromBase64(first.value("raw_frame_base64").toString().toLatin1()),
                 DeviceTest::frame(5, 0, 0x1234, 7));
    }

    void twoSavesGiveTwoFiles()
    {
        const QJsonObject expected = stoppedDiagnostic(3);
        const QString a = saveDiagnosticArchive(m_folder, expected);
        const QString b = saveDiagnosticArchive(m_folder, expected);
        // The record is the same both times, so the difference must come from the generated name.
        // A second save never lands on the first.
        QVERIFY(a != b);
        QCOMPARE(archives().size(), 2);
        QCOMPARE(readDiagnosticArchive(a), readDiagnosticArchive(b));
    }

    void failedCaptureKeepsItsFrames()
    {
        DeviceCaptureParser parser(2);
        // With a limit of 2, the third frame makes consume() fail. The message is dropped because
        // only the parser's state afterwards matters: the two accepted frames stay, and the
        // outcome is "failed" although diagnostic() is asked for "operator_stopped".
        failureOf([&] { parser.consume(DeviceTest::frames(3), 1); });
        const QString path = saveDiagnosticArchive(m_folder, parser.diagnostic("operator_stopped"));
        const QJsonObject record = readDiagnosticArchive(path);
        QCOMPARE(record.value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(record.value("frame_count").toInt(), 2);
    }

    // Each row names the file operation that fails and the errno it fails with. Different causes
    // share one message, except EEXIST at the rename, which is reported as a taken destination.
    void faultsLeaveNoFinalName_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("create") << int(NewFile::Operation::Create) << EACCES << "Cannot save encrypted diagnostic";
        QTest::newRow("write") << int(NewFile::Operation::Write) << ENOSPC << "Cannot save encrypted diagnostic";
        QTest::newRow("sync") << int(NewFile::Operation::SyncFile) << EIO << "Cannot save encrypted diagnostic";
        QTest::newRow("rename") << int(NewFile::Operation::Rename) << EIO << "Cannot save encrypted diagnostic";
        // A name that appeared between the check and the publication is never replaced.
        QTest::newRow("name taken at publication")
            << int(NewFile::Operation::Rename) << EEXIST << "Diagnostic destination already exists";
    }

    void faultsLeaveNoFinalName()
    {
        QFETCH(int, operation);
        QFETCH(int, error);
        QFETCH(QString, message);
        // The hook is asked at each NewFile operation: a non-zero errno makes that operation fail,
        // 0 lets it run. It refers to local variables of this function, so it must not be called
        // after the function returns.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &) {
            return int(op) == operation ? error : 0;
        });
        QCOMPARE(failureOf([&] { saveDiagnosticArchive(m_folder, stoppedDiagnostic(3)); }), message);
        NewFile::setFaultForTesting(nullptr);
        // An empty listing that includes hidden files means that the failed save removed its
        // pending file as well.
        QCOMPARE(archives(), QStringList());
    }

    void killedSaveIsSettledByTheNext_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("torn");      // the power cut also took the second half of the bytes
        QTest::addColumn<bool>("recovered"); // the killed save's archive ends under its final name
        const int write = int(NewFile::Operation::Write);
        const int sync = int(NewFile::Operation::SyncFile);
        const int rename = int(NewFile::Operation::Rename);
        const int syncFolder = int(NewFile::Operation::SyncFolder);
        const int remove = int(NewFile::Operation::Remove);
        // The file exists but holds no bytes yet, so there is nothing to recover and the next save
        // removes it.
        QTest::newRow("killed before writing") << write << false << false;
        // Killing a process does not lose what it has already written, as the kernel still holds
        // those bytes. The archive is therefore complete even though it was never synced.
        QTest::newRow("killed before the sync") << sync << false << true;
        QTest::newRow("killed before publishing") << rename << false << true;
        QTest::newRow("killed before publishing, half on disk") << rename << true << false;
        // From here on the final name may already exist beside the pending one. The next save then
        // only has to clear the pending name, and must not take the existing final name for a
        // conflict.
        QTest::newRow("killed after publishing, before the folder sync") << syncFolder << false << true;
        QTest::newRow("killed before removing the pending name") << remove << false << true;
    }

    // A save killed at each step leaves at most its hidden pending archive. The next save into the
    // same folder publishes a complete one under its own final name (it is the only copy of what
    // was captured) and removes a torn one, which nobody could open.
    void killedSaveIsSettledByTheNext()
    {
        QFETCH(int, operation);
        QFETCH(bool, torn);
        QFETCH(bool, recovered);
        // The two records differ in length, 40 frames here and 3 in the next save, so reading an
        // archive back shows which save it came from.
        const QJsonObject killedRecord = stoppedDiagnostic(40);
        // The kill is armed inside the call that is meant to die, so the later save in this
        // process runs through undisturbed.
        QVERIFY(diedKilled([&] {
            killAtNewFileStep(operation);
            saveDiagnosticArchive(m_folder, killedRecord);
        }));
        const QStringList pending = archives().filter(QRegularExpression("^\\.device-diagnostic-.*\\.ksnprobe\\.pending$"));
        QCOMPARE(pending.size(), 1);
        if (torn) {
            const QString path = m_folder + '/' + pending.first();
            QVERIFY(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2) == 0);
        }

        const QJsonObject nextRecord = stoppedDiagnostic(3);
        const QString next = saveDiagnosticArchive(m_folder, nextRecord);
        const QStringList after = archives();
        for (const QString &name : after)
            QVERIFY2(!name.startsWith('.'), qPrintable(after.join(',')));
        // Two files are the recovered archive and the new one; one file is the new archive alone.
        QCOMPARE(after.size(), recovered ? 2 : 1);
        QCOMPARE(readDiagnosticArchive(next), nextRecord);
        if (recovered) {
            // Takes off the leading dot and the 8 characters of ".pending":
            // ".device-diagnostic-X.ksnprobe.pending" becomes "device-diagnostic-X.ksnprobe".
            const QString killedName = pending.first().mid(1).chopped(int(qstrlen(".pending")));
            QVERIFY2(after.contains(killedName), qPrintable(after.join(',')));
            QCOMPARE(readDiagnosticArchive(m_folder + '/' + killedName), killedRecord);
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(m_folder + '/' + killedName).constData(), &st), 0);
            // One link means that no second name for the same file remains, which matters for the
            // rows killed after publishing.
            QCOMPARE(int(st.st_nlink), 1);
            QCOMPARE(int(st.st_mode & 0777), 0600);
        }
    }

    // A pending archive its save still holds is not touched by another save into the folder.
    void liveSaveIsLeftAlone()
    {
        // The name has the form of a real pending archive, so the other save cannot pass it over
        // merely for its name.
        const QString name = QStringLiteral(".device-diagnostic-00000000-0000-4000-8000-000000000000.ksnprobe.pending");
        NewFile::Status status;
        NewFile live = NewFile::create(m_folder + '/' + name, 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        // The contents are a complete sealed record. Were the file not held, it would be ready for
        // another save to publish, so being held is what protects it here.
        QVERIFY(live.write(SealedJsonEnvelope::seal(stoppedDiagnostic(2))) == NewFile::Status::Ok);
        saveDiagnosticArchive(m_folder, stoppedDiagnostic(1));
        QVERIFY(archives().contains(name));
        QVERIFY(!archives().contains(name.mid(1).chopped(int(qstrlen(".pending")))));
        // The holder can still finish afterwards, which shows that its pending file was neither
        // renamed nor removed. publishAs() takes a bare file name, not a path.
        QVERIFY(live.publishAs(name.mid(1).chopped(int(qstrlen(".pending")))) == NewFile::Status::Ok);
    }

    void refusesMissingFolder()
    {
        QCOMPARE(failureOf([&] { saveDiagnosticArchive(m_folder + "/missing", stoppedDiagnostic(1)); }),
                 QStringLiteral("Cannot save encrypted diagnostic"));
    }

    void folderReachedThroughLinkSavesInItsTarget()
    {
        // The link lies beside the test folder, not in it, so it does not appear in archives().
        const QString link = m_dir.filePath("link-to-folder");
        QVERIFY(QFile::link(m_folder, link));
        const QString path = saveDiagnosticArchive(link, stoppedDiagnostic(1));
        // The returned path names the real folder. The expected side is made canonical too,
        // because the temporary directory may itself be reached through a link.
        QCOMPARE(QFileInfo(path).path(), QFileInfo(m_folder).canonicalFilePath());
        QCOMPARE(archives().size(), 1);
    }

    void archiveOfAnotherKeyFolderIsRefused()
    {
        const QString path = saveDiagnosticArchive(m_folder, stoppedDiagnostic(1));
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("other-keys").toUtf8());
        const QString message = failureOf([&] { readDiagnosticArchive(path); });
        // The usual key folder is restored before the comparison, since a failing QCOMPARE would
        // return and leave the wrong key folder to later tests.
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QCOMPARE(message, QStringLiteral("Cannot decrypt diagnostic with the user key of this user account"));
    }

    // The rows go from outside to inside: no header, a header with nothing to decrypt, then
    // envelopes that open correctly but hold the wrong record. Qt Test calls this before init(),
    // so m_folder must not be used here; sealing needs only the environment set by initTestCase().
    void readerRefusesOtherFiles_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << "Unsupported/oversized device diagnostic archive";
        QTest::newRow("magic only") << QByteArray("KSNEXT-DEVICE-1\n") << "Cannot decrypt diagnostic with the user key of this user account";
        const QJsonObject wrapped{{"contract", SealedJsonEnvelope::contract}, {"kind", "session_journal_envelope"},
                                  {"record", QJsonObject()}};
        QTest::newRow("journal envelope") << SealedJsonEnvelope::seal(wrapped) << "Not a device diagnostic archive";
        QJsonObject counted = stoppedDiagnostic(2);
        // The record holds 2 frames but claims 3. It decrypts without error, so only a comparison
        // of the count with the frames can refuse it.
        counted.insert("frame_count", 3);
        QTest::newRow("count differs") << SealedJsonEnvelope::seal(counted) << "Not a device diagnostic archive";
    }

    void readerRefusesOtherFiles()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        const QString path = m_folder + "/input.ksnprobe";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        QCOMPARE(failureOf([&] { readDiagnosticArchive(path); }), message);
    }

    void readerRefusesAFifoAtOnce()
    {
        const QString path = m_folder + "/pipe.ksnprobe";
        QVERIFY(FifoCall::make(path));
        const QStringList before = archives();
        QString message;
        // Opening a FIFO for reading normally waits for a writer, and none comes here. The time
        // limit turns such a wait into a failed check instead of a hung test.
        QVERIFY(FifoCall::returnsWithin(path, [&] { message = failureOf([&] { readDiagnosticArchive(path); }); }));
        QCOMPARE(message, QStringLiteral("evidence_handle_unavailable"));
        // The listing includes the pipe itself, so this also checks that the reader did not remove
        // it.
        QCOMPARE(archives(), before);
    }

    void printingToolShowsTheRecord()
    {
        const QString path = saveDiagnosticArchive(m_folder, stoppedDiagnostic(600));
        QProcess tool;
        tool.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-json"), {"archive", path});
        QVERIFY(tool.waitForFinished(-1));
        QCOMPARE(tool.exitCode(), 0);
        const QJsonObject printed = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
        QCOMPARE(printed.value("frame_count").toInt(), 600);
        QCOMPARE(printed.value("outcome").toString(), QStringLiteral("operator_stopped"));
    }

    // A file of another kind is a wrong command line, as for kestrilon-recovery-json: 2 and the
    // usage, whatever the bytes inside (here a readable archive under another name).
    void printingToolRefusesAnotherKindOfFile_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("name");
        QTest::newRow("archive named as a bundle") << QStringList{"archive"} << "copy.ksnbundle";
        QTest::newRow("archive named as a journal") << QStringList{"archive"} << "copy.ksnsession";
        QTest::newRow("archive named as JSON") << QStringList{"archive"} << "copy.json";
        // The extension is compared with its case, so an upper-case one counts as another kind of
        // file.
        QTest::newRow("archive in upper case") << QStringList{"archive"} << "copy.KSNPROBE";
        QTest::newRow("journal given an archive") << QStringList{"journal"} << "copy.ksnprobe";
        QTest::newRow("journal named as a bundle") << QStringList{"journal"} << "copy.ksnbundle";
    }
    void printingToolRefusesAnotherKindOfFile()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, name);
        const QString archive = saveDiagnosticArchive(m_folder, stoppedDiagnostic(60));
        const QString path = m_folder + "/" + name;
        QVERIFY(QFile::copy(archive, path));
        arguments << path;
        // The path was appended at the end, so first() is still the mode given by the row. The
        // journal form gets two more arguments after the path.
        if (arguments.first() == QLatin1String("journal"))
            arguments << "exam-1" << QString(64, QLatin1Char('0'));
        QProcess tool;
        tool.start(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-json"), arguments);
        QVERIFY(tool.waitForFinished(-1));
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 2);
        QCOMPARE(tool.readAllStandardOutput(), QByteArray());
        QVERIFY(tool.readAllStandardError().startsWith("usage: kestrilon-device-json archive PATH.ksnprobe\n"));
    }
};

QTEST_GUILESS_MAIN(tst_DiagnosticArchive)
#include "tst_DiagnosticArchive.moc"

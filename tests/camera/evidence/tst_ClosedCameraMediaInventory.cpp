// The closed media folder held, audited and hashed, on real files of a closed session.
#include "CameraCloseFixture.h"

#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/ClosedCameraMediaInventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace CameraCloseFixture;

namespace {

using FolderEdit = std::function<void(const Session &)>;

// The inventory does its work in the constructor and reports refusals by throwing, so both
// construction and later checks can be passed in as call. An empty result means that nothing was
// thrown.
QString codeOfClosedCameraMediaInventory(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Waits without a time limit and returns only the trimmed standard output. The exit status is not
// examined: a program that is absent or fails early gives empty text, which then fails the
// caller's comparison.
QString toolClosedCameraMediaInventory(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The result of remove() is ignored, so this also works when there is nothing at the path yet.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    writeFile(path, bytes);
}

}

// Lets QtTest store the function type in a table column. It has to stand at file scope, outside
// the unnamed namespace, and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(FolderEdit)

class tst_ClosedCameraMediaInventory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the session roots. Because a number is never used twice, damage done to one test's
    // folder cannot reach another's.
    int m_next = 1;

    // Writes a closed session with id 7 under a new root. The roots lie inside m_dir, which
    // removes them when the test object goes.
    Session fresh(int frames = 5)
    {
        const QString root = m_dir.filePath(QString::number(m_next++));
        QDir().mkpath(root);
        Options options;
        options.frames = frames;
        return write(root, 7, options);
    }

private slots:
    // QtTest calls this once before the other slots, so the variables point into the temporary
    // folder before the first session is written.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Checks the record against sha256sum, stat, wc and ffprobe, so that an error in the project's
    // own hashing or counting cannot confirm itself. These programs must be on the PATH.
    void recordMatchesIndependentTools()
    {
        const Session s = fresh();
        ClosedCameraMediaInventory inventory(s.root, s.context, originTicks + 50, CameraCancelCallback());
        const QJsonObject record = inventory.record();
        QCOMPARE(record.value("contract").toString(), QString("closed-camera-media-byte-consistency-1"));
        QCOMPARE(record.value("read_only"), QJsonValue(true));
        // Ticks are stored as decimal text, since a JSON number is read as a double and is exact
        // only up to 2^53-1.
        QCOMPARE(record.value("source_gate_ticks").toString(), QString::number(originTicks + 50));
        const QJsonArray entries = record.value("inventory").toArray();
        const QStringList paths = mediaPaths(s);
        QCOMPARE(entries.size(), 4);
        // The comparison goes by position, so the record must list the four files in the order of
        // mediaPaths(): the rows file is first, the video second and the receipt last.
        for (int i = 0; i < 4; ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            QCOMPARE(entry.value("file").toString(), QFileInfo(paths.at(i)).fileName());
            // sha256sum prints the digest and then the file name; the first 64 characters are the
            // digest.
            QCOMPARE(entry.value("sha256").toString(), toolClosedCameraMediaInventory("sha256sum", {paths.at(i)}).left(64));
            // The cast to qint64 matters: QString::number() on a double keeps six significant
            // digits, so 1234567.0 would print as 1.23457e+06 and not match stat.
            QCOMPARE(QString::number(qint64(entry.value("bytes").toDouble())), toolClosedCameraMediaInventory("stat", {"-c", "%s", paths.at(i)}));
        }
        // wc -l counts newline characters and prints the count before the path, so only the first
        // field is kept. The numbers agree as long as the last row also ends in a newline.
        QCOMPARE(QString::number(qint64(record.value("capture_audit").toObject().value("rows").toDouble())),
                 toolClosedCameraMediaInventory("wc", {"-l", paths.at(0)}).section(' ', 0, 0));
        QCOMPARE(record.value("closed_claims").toObject().value("rows").toDouble(), 5.0);
        // The video really is five frames.
        QCOMPARE(toolClosedCameraMediaInventory("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", paths.at(1)}),
                 QString("5"));
        // On an untouched folder this returns without throwing. An exception here would fail the
        // test before the extra file is added.
        inventory.verifyHeld();

        // A file added afterwards is seen by the next check.
        writeFile(s.mediaFolder + "/extra", "x");
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { inventory.verifyHeld(); }), QString("closed_camera_inventory_changed_or_unknown"));
    }

    // Zero means that no gate is known. It is recorded as such and not measured against the
    // origin, unlike a nonzero gate below the origin, which refusedInputs shows being refused.
    void gateZeroReadsNoOrigin()
    {
        const Session s = fresh();
        ClosedCameraMediaInventory inventory(s.root, s.context, 0, CameraCancelCallback());
        QCOMPARE(inventory.record().value("source_gate_known"), QJsonValue(false));
        // value() gives Undefined for an absent key, so comparing with Null also proves that the
        // key is present.
        QCOMPARE(inventory.record().value("source_gate_ticks"), QJsonValue(QJsonValue::Null));
    }

    // Two codes divide the folder faults. An ordinary file set with a wrong, extra or absent name
    // is "changed or unknown"; an entry of a kind that may not be there at all is "unsupported".
    void folderRefusals_data()
    {
        QTest::addColumn<FolderEdit>("edit");
        QTest::addColumn<QString>("code");
        QTest::newRow("fifth file") << FolderEdit([](const Session &s) { writeFile(s.mediaFolder + "/notes.txt", "x"); })
                                    << "closed_camera_inventory_changed_or_unknown";
        QTest::newRow("subfolder") << FolderEdit([](const Session &s) { QDir().mkdir(s.mediaFolder + "/sub"); })
                                   << "closed_camera_inventory_unsupported_entry";
        // The dot file is an ordinary file, yet it counts as an unsupported entry and not as an
        // unknown name.
        QTest::newRow("dot file") << FolderEdit([](const Session &s) { writeFile(s.mediaFolder + "/.hidden", "x"); })
                                  << "closed_camera_inventory_unsupported_entry";
        QTest::newRow("link") << FolderEdit([](const Session &s) {
            QFile::link(s.mediaFolder + "/session-7_face.mp4", s.mediaFolder + "/alias.mp4");
        }) << "closed_camera_inventory_unsupported_entry";
        // The link has the expected name and leads to the real video, so following it would find
        // nothing wrong. The entry itself has to be examined.
        QTest::newRow("video replaced by a link") << FolderEdit([](const Session &s) {
            const QString video = s.mediaFolder + "/session-7_face.mp4";
            QFile::rename(video, s.root + "/elsewhere.mp4");
            QFile::link(s.root + "/elsewhere.mp4", video);
        }) << "closed_camera_inventory_unsupported_entry";
        // Opening a fifo for reading normally blocks until a writer appears, so its type has to be
        // recognised without such an open.
        QTest::newRow("fifo") << FolderEdit([](const Session &s) { ::mkfifo(QFile::encodeName(s.mediaFolder + "/pipe").constData(), 0600); })
                              << "closed_camera_inventory_unsupported_entry";
        QTest::newRow("socket") << FolderEdit([](const Session &s) {
            // Bound by its name inside the folder: a socket's path holds 107 bytes, fewer than the
            // folder's whole path under a long TMPDIR.
            const QString here = QDir::currentPath();
            // The working directory belongs to the whole process, so it is put back before the
            // results are checked; a failed check leaves the lambda at once.
            QVERIFY(QDir::setCurrent(s.mediaFolder));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, "sock", sizeof(address.sun_path));
            // bind() creates the entry in the folder, and closing the descriptor does not remove
            // it, so the socket is still there for the inventory to find.
            const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
            ::close(fd);
            QVERIFY(QDir::setCurrent(here));
            QCOMPARE(bound, 0);
            QVERIFY(QFileInfo(s.mediaFolder + "/sock").exists());
        }) << "closed_camera_inventory_unsupported_entry";
        // There are still four ordinary files; only one letter differs, so names must match
        // exactly.
        QTest::newRow("other letter case") << FolderEdit([](const Session &s) {
            QFile::rename(s.mediaFolder + "/session-7_face.mp4", s.mediaFolder + "/session-7_Face.mp4");
        }) << "closed_camera_inventory_changed_or_unknown";
        QTest::newRow("missing receipt") << FolderEdit([](const Session &s) { QFile::remove(s.mediaFolder + "/session-7_recording-receipt.json"); })
                                         << "closed_camera_inventory_changed_or_unknown";
        QTest::newRow("no folder") << FolderEdit([](const Session &s) { QDir(s.mediaFolder).removeRecursively(); })
                                   << "closed_camera_directory_missing";
        // The set of names is correct here, so the refusal comes from the file's size of zero.
        QTest::newRow("empty metadata") << FolderEdit([](const Session &s) { replaceFile(s.mediaFolder + "/session-7_face_meta.json", QByteArray()); })
                                        << "closed_camera_empty_artifact";
        // One byte over the bound: 64 x 1024 x 1024 = 67108864 is still allowed, as
        // rowsOf64MiBAreHeld shows.
        QTest::newRow("rows 64 MiB + 1") << FolderEdit([](const Session &s) {
            replaceFile(s.mediaFolder + "/session-7_face.jsonl", QByteArray(64 * 1024 * 1024 + 1, '\n'));
        }) << "evidence_size_bound";
        // Four rows replace the five that the metadata was written for. The rows are well formed
        // by themselves, so only comparing the two files reveals the fault.
        QTest::newRow("rows and metadata disagree") << FolderEdit([](const Session &s) {
            replaceFile(s.mediaFolder + "/session-7_face.jsonl", rowsBytes(captureRows(s.context, 4)));
        }) << "camera_close_metadata_mismatch";
    }

    // The edit is made before the inventory exists, so the constructor must find the fault. Gate 0
    // keeps the gate rules out of it.
    void folderRefusals()
    {
        QFETCH(FolderEdit, edit);
        QFETCH(QString, code);
        const Session s = fresh();
        edit(s);
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { ClosedCameraMediaInventory(s.root, s.context, 0, CameraCancelCallback()); }), code);
    }

    void rowsOf64MiBAreHeld()
    {
        // A rows file of exactly the bound opens; its lines are then refused by the audit, not the bound.
        const Session s = fresh();
        replaceFile(s.mediaFolder + "/session-7_face.jsonl", QByteArray(64 * 1024 * 1024, '\n'));
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { ClosedCameraMediaInventory(s.root, s.context, 0, CameraCancelCallback()); }),
                 QString("evidence_json_invalid_syntax"));
    }

    // The folder is good in all three cases and one argument at a time is wrong: a root with a
    // trailing slash, a context with session 0, and a gate one tick before the origin.
    void refusedInputs()
    {
        const Session s = fresh();
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { ClosedCameraMediaInventory(s.root + "/", s.context, 0, CameraCancelCallback()); }),
                 QString("closed_camera_invalid_root"));
        QJsonObject bad = s.context;
        bad.insert("session_id", 0);
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { ClosedCameraMediaInventory(s.root, bad, 0, CameraCancelCallback()); }),
                 QString("closed_camera_invalid_context"));
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { ClosedCameraMediaInventory(s.root, s.context, originTicks - 1, CameraCancelCallback()); }),
                 QString("closed_camera_invalid_source_gate"));
    }

    void cancelAtEveryPoll()
    {
        const Session s = fresh();
        int total = 0;
        // A first run that never cancels counts how often the callback is polled. The loop then
        // cancels at poll 1, 2 and so on up to that total.
        ClosedCameraMediaInventory(s.root, s.context, 0, [&] { ++total; return false; });
        QVERIFY(total > 8);
        QSet<QString> codes;
        for (int stopAt = 1; stopAt <= total; ++stopAt) {
            int calls = 0;
            const QString code = codeOfClosedCameraMediaInventory([&] {
                // Returns true at a single poll and false afterwards. A cancel that was ignored
                // would let the run finish, give an empty code and fail the check below.
                ClosedCameraMediaInventory(s.root, s.context, 0, [&] { return ++calls == stopAt; });
            });
            QVERIFY2(code == "closed_camera_cancelled" || code == "camera_capture_cancelled" || code == "evidence_read_cancelled",
                     qPrintable(code));
            codes.insert(code);
        }
        // The three codes come from different stages of the work, and all of them must turn up,
        // which shows that each stage polls.
        QCOMPARE(codes.size(), 3);
        // The callback throws an int, which the helper's catch would not match. The inventory has
        // to turn it into its own error for any code to appear here.
        QCOMPARE(codeOfClosedCameraMediaInventory([&] { ClosedCameraMediaInventory(s.root, s.context, 0, []() -> bool { throw 1; }); }),
                 QString("closed_camera_cancel_callback_failed"));
        // The folder is as it was.
        ClosedCameraMediaInventory again(s.root, s.context, 0, CameraCancelCallback());
    }

    void heldFileRenamedIsSeen()
    {
        const Session s = fresh();
        ClosedCameraMediaInventory inventory(s.root, s.context, 0, CameraCancelCallback());
        const QString video = s.mediaFolder + "/session-7_face.mp4";
        QVERIFY(QFile::rename(video, video + ".moved"));
        // The copy has the same name and bytes as the held video but is a different file on disk.
        // Comparing names and content would miss the exchange.
        QVERIFY(QFile::copy(video + ".moved", video));
        QFile::remove(video + ".moved");
        // Only a refusal is required; which code it gives is left open.
        QVERIFY(!codeOfClosedCameraMediaInventory([&] { inventory.verifyHeld(); }).isEmpty());
    }
};

// No GUI is needed, as the work is done on files and in child processes; QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(tst_ClosedCameraMediaInventory)
#include "tst_ClosedCameraMediaInventory.moc"

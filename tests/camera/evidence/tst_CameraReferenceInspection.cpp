/*
 * Builds sealed session folders, runs the inspection over them and compares its document with what
 * sha256sum, wc and a separate count of sidecar rows report. Refusals are exceptions whose text is
 * a code, so the failing cases turn the exception into a string and compare that. Digests of the
 * whole folder, taken before and after, show that an inspection writes nothing, whether it
 * succeeds, refuses or is cancelled. The data and key folders must be redirected before a session
 * is sealed, which works because Qt Test runs initTestCase() ahead of the other slots.
 */
#include "CameraCloseFixture.h"
#include "CameraReferenceFixture.h"

#include "camera/evidence/CameraReferenceInspection.h"
#include "camera/evidence/HeldCameraReference.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace CameraCloseFixture;
namespace RF = CameraReferenceFixture;

class tst_CameraReferenceInspection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inspectionAgreesWithTools();
    void invalidSession_data();
    void invalidSession();
    void unusableInputs_data();
    void unusableInputs();
    void cancellation_data();
    void cancellation();
    void referenceRoot_data();
    void referenceRoot();

private:
    // A member, so the data and key folders outlive each single test and are removed with the test
    // object.
    QTemporaryDir m_folders;
};

namespace {

// An empty result means that work returned normally. Only std::exception is turned into text;
// another type would pass through to the caller.
QString codeOfCameraReferenceInspection(const std::function<void()> &work)
{
    try {
        work();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Returns standard output only, and waits without a limit. An empty folder keeps the test's own
// working directory. A program that can't be started gives an empty string, which the callers'
// checks on line counts then reject.
QString run(const QString &program, const QStringList &arguments, const QString &folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Every file under the root with its digest: what "nothing changed" means.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Hidden files and subfolders are included, and the full path is the key, so comparing two
    // maps reveals added, removed and altered files alike.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        files.insert(it.filePath(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

} // namespace

void tst_CameraReferenceInspection::initTestCase()
{
    QVERIFY(m_folders.isValid());
    // Sealing makes a key: in folders of the test's own, never the user's.
    qputenv("KESTRILON_DATA_DIR", m_folders.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", m_folders.filePath(QStringLiteral("keys")).toUtf8());
}

void tst_CameraReferenceInspection::inspectionAgreesWithTools()
{
    QTemporaryDir dir;
    // The canonical path is absolute, with links, dots and doubled slashes resolved, which is the
    // form referenceRoot() shows to be accepted.
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 6);
    const auto before = snapshot(root);

    QJsonObject document;
    // If the call throws, document stays empty and the code is printed by the next check, which
    // says more than a failed field comparison would.
    const QString thrown = codeOfCameraReferenceInspection([&]() { document = buildCameraHostClock(root, s.receipt, CameraCancelCallback()); });
    QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
    QCOMPARE(document.value("contract").toString(), QString("native-camera-reference-inspection-1"));
    QCOMPARE(document.value("status").toString(), QString("consistent_explicit_references"));
    // Compared as a JSON value and not through toBool(), which would also give false for a missing
    // key.
    QCOMPARE(document.value("professional_ready"), QJsonValue(false));
    QCOMPARE(document.value("activation_allowed"), QJsonValue(false));

    const QJsonArray inputs = document.value("inputs").toArray();
    QCOMPARE(inputs.size(), 8);
    QStringList files;
    for (const QJsonValue &entry : inputs)
        files << entry.toObject().value("file").toString();
    // Fixes the order of the inputs, since entry 4 is later picked by position for the line count.
    QCOMPARE(files.at(5), QString("camera-media-7/session-7_face.mp4"));
    // The names are relative to the root, so the tool runs there. It prints one line for each file
    // in argument order, which lets sums.at(i) be matched with inputs.at(i). The empty piece after
    // the last newline is dropped.
    const QStringList sums = run("sha256sum", files, root).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(sums.size(), 8);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(sums.at(i).section(' ', 0, 0), inputs.at(i).toObject().value("sha256").toString());
        QCOMPARE(inputs.at(i).toObject().value("bytes").toDouble(), double(QFileInfo(root + "/" + files.at(i)).size()));
    }

    const QJsonObject audit = document.value("reference_consistency").toObject().value("reference_audit").toObject();
    // wc prints the count, a space and the name, so the first field of "6 name" gives 6. It counts
    // newlines, so the last row must end in one to be included.
    const int lines = run("wc", {"-l", files.at(4)}, root).section(' ', 0, 0).toInt();
    QCOMPARE(audit.value("dense_rows").toDouble(), double(lines));
    QCOMPARE(lines, 6);
    // Frame rows of the sidecar that carry a reference and a capture payload.
    QFile sidecar(root + "/camera-v1-7.jsonl");
    QVERIFY(sidecar.open(QIODevice::ReadOnly));
    int anchored = 0;
    // The empty piece after a final newline parses to an empty object, fails the conditions and
    // isn't counted.
    for (const QByteArray &line : sidecar.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value("kind") == QJsonValue("frame") && row.value("recording").toObject().contains("frame_index")
            && row.value("harrowfield_payload").toObject().contains("capture_sequence"))
            ++anchored;
    }
    QCOMPARE(audit.value("anchored_rows").toDouble(), double(anchored));
    for (const char *key : {"anchored_rows", "unreferenced_capture_rows", "cached_unanchored_rows",
                            "unanchored_degraded_rows", "pre_context_rows", "unsupported_payload_rows"})
        QVERIFY(audit.value(QLatin1String(key)).toDouble() >= 0);

    // A second run must give an equal document, so nothing in it may depend on the time or on the
    // run. The snapshot that follows covers both runs.
    QJsonObject again = buildCameraHostClock(root, s.receipt, CameraCancelCallback());
    QCOMPARE(again, document);
    QCOMPARE(snapshot(root), before);
}

void tst_CameraReferenceInspection::invalidSession_data()
{
    // The column holds a JSON value so that one table can carry numbers, text and an absent key;
    // Undefined stands for the last.
    QTest::addColumn<QJsonValue>("sessionId");
    QTest::newRow("fraction") << QJsonValue(12.5);
    QTest::newRow("zero") << QJsonValue(0);
    QTest::newRow("negative") << QJsonValue(-3);
    QTest::newRow("text") << QJsonValue("7");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void tst_CameraReferenceInspection::invalidSession()
{
    QFETCH(QJsonValue, sessionId);
    QJsonObject receipt = preparedSession(7);
    if (sessionId.isUndefined())
        receipt.remove("session_id");
    else
        receipt.insert("session_id", sessionId);
    // The root doesn't exist, so getting the session code shows that the id is checked before the
    // folder matters. 12.5 must not be cut to 12, nor "7" read as a number.
    QCOMPARE(codeOfCameraReferenceInspection([&]() { buildCameraHostClock("/nonexistent-root", receipt, CameraCancelCallback()); }),
             QString("camera_reference_invalid_session"));
}

void tst_CameraReferenceInspection::unusableInputs_data()
{
    QTest::addColumn<QString>("change");
    // Compared as a prefix: "evidence_" accepts a whole family of codes, while the second header
    // must give its full code.
    QTest::addColumn<QString>("code");
    QTest::newRow("metadata missing") << "remove-meta" << "evidence_";
    QTest::newRow("helper receipt over 64 KiB") << "big-receipt" << "evidence_";
    QTest::newRow("sidecar with a second header") << "second-header" << "native_camera_reference_unsupported_row_kind";
    QTest::newRow("seal with another context") << "other-seal" << "camera_seal_";
}

void tst_CameraReferenceInspection::unusableInputs()
{
    QFETCH(QString, change);
    QFETCH(QString, code);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    QByteArray sidecarBytes;
    if (change == "second-header") {
        const QJsonObject c = context(preparedSession(7));
        QList<QJsonObject> rows = RF::rows(c, closeRequest(c), 3);
        // Goes in as the third row and before sealing, so the seal is made over the altered
        // sidecar and the refusal comes from the row itself. The other cases change things after
        // sealing.
        rows.insert(2, RF::header(c));
        sidecarBytes = RF::bytes(rows);
    }
    const Session s = RF::writeSealed(root, 7, 3, sidecarBytes);
    const QString media = s.mediaFolder + "/";
    if (change == "remove-meta")
        QVERIFY(QFile::remove(media + "session-7_face_meta.json"));
    if (change == "big-receipt") {
        QVERIFY(QFile::remove(media + "session-7_recording-receipt.json"));
        // 64 KiB is 65536 bytes, so this is one byte over the limit.
        writeFile(media + "session-7_recording-receipt.json", QByteArray(65537, ' '));
    }
    QJsonObject receipt = s.receipt;
    if (change == "other-seal") {
        // A receipt that differs from the one sealed: the stored host result no longer matches.
        receipt.insert("note", "changed");
    }
    // Taken after the change above, so a difference later can only come from the inspection.
    const auto before = snapshot(root);
    const QString thrown = codeOfCameraReferenceInspection([&]() { buildCameraHostClock(root, receipt, CameraCancelCallback()); });
    QVERIFY2(thrown.startsWith(code), qPrintable(thrown));
    QCOMPARE(snapshot(root), before);
}

void tst_CameraReferenceInspection::cancellation_data()
{
    QTest::addColumn<int>("answerTrueAt");
    QTest::addColumn<bool>("throwInstead");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("first check") << 1 << false << QStringList{"camera_capture_cancelled"};
    QTest::newRow("throwing") << 1 << true << QStringList{"camera_capture_cancel_callback_failed"};
    // The first 39 checks answer false and the 40th true. Which stage asks the 40th time isn't
    // fixed here, so the cancel code of several stages is accepted.
    QTest::newRow("deep inside") << 40 << false
                                 << QStringList{"camera_capture_cancelled", "evidence_read_cancelled",
                                                "native_camera_reference_cancelled", "closed_camera_cancelled",
                                                "camera_seal_cancelled"};
}

void tst_CameraReferenceInspection::cancellation()
{
    QFETCH(int, answerTrueAt);
    QFETCH(bool, throwInstead);
    QFETCH(QStringList, codes);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const Session s = RF::writeSealed(root, 7, 3);
    const auto before = snapshot(root);
    int calls = 0;
    const CameraCancelCallback cancel = [&]() -> bool {
        // Counts from 1 and stays cancelled once reached: with answerTrueAt 1, the first call
        // gives 1 < 1, which is false, and goes on to throw or return true.
        if (++calls < answerTrueAt)
            return false;
        if (throwInstead)
            throw std::runtime_error("gone");
        return true;
    };
    const QString thrown = codeOfCameraReferenceInspection([&]() { buildCameraHostClock(root, s.receipt, cancel); });
    // A run that ends before the chosen check returns an empty string, which isn't in the list, so
    // it fails as well.
    QVERIFY2(codes.contains(thrown), qPrintable(thrown));
    QCOMPARE(snapshot(root), before);
}

void tst_CameraReferenceInspection::referenceRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("accepted");
    // The one accepted path that ends in a slash.
    QTest::newRow("root") << "/" << true;
    QTest::newRow("absolute") << "/srv/sessions" << true;
    QTest::newRow("relative") << "srv/sessions" << false;
    QTest::newRow("trailing slash") << "/srv/sessions/" << false;
    QTest::newRow("doubled slash") << "/srv//sessions" << false;
    QTest::newRow("dot") << "/srv/./sessions" << false;
    QTest::newRow("dot dot") << "/srv/../sessions" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_CameraReferenceInspection::referenceRoot()
{
    QFETCH(QString, root);
    QFETCH(bool, accepted);
    // An accepted root is one that raises nothing, hence the empty string.
    QCOMPARE(codeOfCameraReferenceInspection([&]() { requireCameraReferenceRoot(root); }),
             accepted ? QString() : QString("camera_reference_invalid_root"));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_CameraReferenceInspection)
#include "tst_CameraReferenceInspection.moc"

// The seal of a closed camera session, its host result written once, and its re-derivation.
#include "CameraCloseFixture.h"

#include "camera/evidence/CameraArtifactSeal.h"
#include "evidence/EvidenceOutputFile.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>

using namespace CameraCloseFixture;

namespace {

QString codeOfCameraArtifactSeal(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QString toolCameraArtifactSeal(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QStringList shaOfAll(const QString &folder)
{
    QStringList sums;
    QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        sums << toolCameraArtifactSeal("sha256sum", {info.absoluteFilePath()});
    QDir media(folder + "/camera-media-7");
    for (const QFileInfo &info : media.entryInfoList(QDir::Files, QDir::Name))
        sums << toolCameraArtifactSeal("sha256sum", {info.absoluteFilePath()});
    return sums;
}

}

class tst_CameraArtifactSeal : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_next = 1;

    Session fresh(const Options &options = Options())
    {
        const QString root = m_dir.filePath(QString::number(m_next++));
        QDir().mkpath(root);
        return write(root, 7, options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void cleanup()
    {
        EvidenceOutputFile::setFaultForTesting(EvidenceOutputFile::FaultFunction());
    }

    void writtenOnceAndCheckedByTools()
    {
        const Session s = fresh();
        const QJsonObject written = writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback());
        const QString path = cameraHostResultPath(s.root, 7);
        QCOMPARE(path, s.root + "/session-7.native-camera-host-result");
        QVERIFY(!QFile::exists(path + ".partial"));
        QCOMPARE(toolCameraArtifactSeal("stat", {"-c", "%a", path}), QString("600"));
        QCOMPARE(written.size(), 26);
        QCOMPARE(written.value("contract").toString(), QString("native-camera-artifact-seal-1"));
        QCOMPARE(written.value("source_gate_ticks").toString(), QString::number(originTicks + 50));
        QCOMPARE(written.value("session_digest").toString(), jsonDigest(s.receipt));
        QCOMPARE(written.value("close_request").toObject(), s.closeRequest);

        // What an examiner sees with the sidecar toolCameraArtifactSeal equals what sha256sum and stat say.
        const QJsonObject shown = QJsonDocument::fromJson(
            toolCameraArtifactSeal(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {path}).toUtf8()).object();
        const QJsonObject record = shown.contains("record") ? shown.value("record").toObject() : shown;
        QCOMPARE(record.value("contract").toString(), QString("native-camera-artifact-seal-1"));
        const QJsonArray inputs = record.value("native_inputs").toArray();
        const QStringList nativePaths{s.receiptPath, s.receiptPath + ".save-result", s.root + "/camera-v1-7.jsonl"};
        QCOMPARE(inputs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(inputs.at(i).toObject().value("sha256").toString(), toolCameraArtifactSeal("sha256sum", {nativePaths.at(i)}).left(64));
            QCOMPARE(QString::number(qint64(inputs.at(i).toObject().value("bytes").toDouble())),
                     toolCameraArtifactSeal("stat", {"-c", "%s", nativePaths.at(i)}));
        }
        const QJsonArray media = record.value("media").toObject().value("inventory").toArray();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(media.at(i).toObject().value("sha256").toString(), toolCameraArtifactSeal("sha256sum", {mediaPaths(s).at(i)}).left(64));

        QCOMPARE(readCameraHostResult(s.root, s.receipt, CameraCancelCallback()), written);

        // Never a second time, whatever stands at the name.
        const QByteArray before = toolCameraArtifactSeal("sha256sum", {path}).toUtf8();
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback()); }),
                 QString("camera_seal_existing_result_never_overwritten"));
        QCOMPARE(toolCameraArtifactSeal("sha256sum", {path}).toUtf8(), before);
    }

    void leftoversBlockTheWrite_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("folder");
        QTest::newRow("folder at the name") << QString() << true;
        QTest::newRow("leftover partial") << QString(".partial") << false;
        QTest::newRow("partial folder") << QString(".partial") << true;
    }

    void leftoversBlockTheWrite()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, folder);
        const Session s = fresh();
        const QString name = cameraHostResultPath(s.root, 7) + suffix;
        if (folder)
            QDir().mkdir(name);
        else
            writeFile(name, "x");
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback()); }),
                 QString("camera_seal_existing_result_never_overwritten"));
        QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7)) || folder);
    }

    void changesAfterTheWriteAreFound()
    {
        const Session s = fresh();
        writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback());
        const QString sidecar = s.root + "/camera-v1-7.jsonl";
        QFile file(sidecar);
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
        file.close();
        const QStringList sums = shaOfAll(s.root);
        QCOMPARE(codeOfCameraArtifactSeal([&] { readCameraHostResult(s.root, s.receipt, CameraCancelCallback()); }),
                 QString("camera_seal_stored_bytes_or_claims_changed"));
        QCOMPARE(shaOfAll(s.root), sums);

        const Session t = fresh();
        writeCameraHostResult(t.root, t.receipt, t.closeRequest, CameraCancelCallback());
        writeFile(t.mediaFolder + "/extra", "");
        QCOMPARE(codeOfCameraArtifactSeal([&] { readCameraHostResult(t.root, t.receipt, CameraCancelCallback()); }),
                 QString("closed_camera_inventory_changed_or_unknown"));

        // Another user key cannot open it; nothing changes.
        QFile::remove(t.mediaFolder + "/extra");
        const QByteArray keys = qgetenv("KESTRILON_KEY_DIR");
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("other-keys").toUtf8());
        const QString code = codeOfCameraArtifactSeal([&] { readCameraHostResult(t.root, t.receipt, CameraCancelCallback()); });
        qputenv("KESTRILON_KEY_DIR", keys);
        QCOMPARE(code, QString("Cannot decrypt diagnostic with the user key of this user account"));
        readCameraHostResult(t.root, t.receipt, CameraCancelCallback());
    }

    void resultOfAnotherSession()
    {
        const Session a = fresh();
        writeCameraHostResult(a.root, a.receipt, a.closeRequest, CameraCancelCallback());
        const QString root = m_dir.filePath(QString::number(m_next++));
        QDir().mkpath(root);
        const Session b = write(root, 8);
        QVERIFY(QFile::copy(cameraHostResultPath(a.root, 7), cameraHostResultPath(b.root, 8)));
        QCOMPARE(codeOfCameraArtifactSeal([&] { readCameraHostResult(b.root, b.receipt, CameraCancelCallback()); }),
                 QString("camera_seal_stored_binding_mismatch"));
    }

    void gateAgainstStop()
    {
        const Session s = fresh();
        QJsonObject request = closeRequest(s.context, originTicks + 50);
        CameraArtifactSeal atStop(s.root, s.receipt, request, CameraCancelCallback());
        QCOMPARE(atStop.record().value("source_gate_ticks").toString(), QString::number(originTicks + 50));
        request = closeRequest(s.context, originTicks + 49);
        QCOMPARE(codeOfCameraArtifactSeal([&] { CameraArtifactSeal(s.root, s.receipt, request, CameraCancelCallback()); }),
                 QString("camera_seal_source_gate_after_stop_request"));
        QJsonObject failed = s.closeRequest;
        failed.insert("camera_clock_failed", true);
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, s.receipt, failed, CameraCancelCallback()); }),
                 QString("camera_seal_invalid_close_request"));
        QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7)));
    }

    void frozenReceiptMustHold()
    {
        const Session s = fresh();
        QJsonObject other = s.receipt;
        other.insert("session_time", 1);
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, other, closeRequest(context(other)), CameraCancelCallback()); }),
                 QString("camera_seal_frozen_receipt_changed"));
        const Session t = fresh(Options{6, 5, true, true});
        QFile::remove(t.root + "/camera-v1-7.jsonl");
        writeFile(t.root + "/camera-v1-7.jsonl", QByteArray());
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(t.root, t.receipt, t.closeRequest, CameraCancelCallback()); }),
                 QString("camera_seal_native_camera_sidecar_empty"));
    }

    void cancelWhileHashingTheVideo()
    {
        const Session s = fresh(Options{6, 40, true, true});
        // Count the polls of a full seal, then cancel at each one in turn.
        int total = 0;
        CameraArtifactSeal(s.root, s.receipt, s.closeRequest, [&] { ++total; return false; });
        QSet<QString> codes;
        for (int stopAt = 1; stopAt <= total; ++stopAt) {
            int calls = 0;
            codes.insert(codeOfCameraArtifactSeal([&] {
                writeCameraHostResult(s.root, s.receipt, s.closeRequest, [&] { return ++calls == stopAt; });
            }));
            QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7)));
            QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7) + ".partial"));
        }
        QVERIFY2(codes.contains("evidence_cancel_callback_failed"), qPrintable(QStringList(codes.values()).join(',')));
        QVERIFY(codes.contains("camera_seal_cancelled"));
        QVERIFY(codes.contains("camera_capture_cancel_callback_failed"));
        QVERIFY(codes.contains("closed_camera_cancel_callback_failed"));
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, s.receipt, s.closeRequest, []() -> bool { throw 1; }); }),
                 QString("camera_seal_cancel_callback_failed"));
        writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback());
    }

    void failedWriteKeepsThePartialFile_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("code");
        QTest::newRow("write") << int(EvidenceOutputFile::Operation::Write) << "camera_seal_write_failed_partial_retained";
        QTest::newRow("flush") << int(EvidenceOutputFile::Operation::Flush) << "camera_seal_flush_failed_partial_retained";
        QTest::newRow("rename") << int(EvidenceOutputFile::Operation::Rename) << "camera_seal_commit_failed_partial_retained";
    }

    void failedWriteKeepsThePartialFile()
    {
        QFETCH(int, operation);
        QFETCH(QString, code);
        const Session s = fresh();
        EvidenceOutputFile::setFaultForTesting([operation](EvidenceOutputFile::Operation op, const QByteArray &, qint64 *length) {
            if (int(op) != operation)
                return 0;
            if (length)
                *length = 10;
            return EIO;
        });
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback()); }), code);
        EvidenceOutputFile::setFaultForTesting(EvidenceOutputFile::FaultFunction());
        const QString path = cameraHostResultPath(s.root, 7);
        QVERIFY(QFile::exists(path + ".partial"));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(codeOfCameraArtifactSeal([&] { writeCameraHostResult(s.root, s.receipt, s.closeRequest, CameraCancelCallback()); }),
                 QString("camera_seal_existing_result_never_overwritten"));
    }
};

QTEST_GUILESS_MAIN(tst_CameraArtifactSeal)
#include "tst_CameraArtifactSeal.moc"

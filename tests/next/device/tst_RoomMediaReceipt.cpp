/*
 * Checks that a media receipt is accepted just when it fits its recording, its audio and the
 * session it is bound to, and that changed or unusual files are refused with a fixed message. One
 * real capture is made at the start; tests that damage something work on a numbered copy of its
 * folder, so the capture stays as it was for the tests that follow. The same damage is put to
 * verifyRoomMediaReceipt, which names the reason, and to openMediaReviewLease, which answers with
 * one general message. Further tests cover size limits, links, changes under an open lease,
 * hashing and binding comparison.
 */
#include "RoomMediaTestSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/RoomMediaTools.h"
#include "evidence/LockedEvidenceFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace KestrilonNext;
using namespace RoomMediaTest;

namespace {

// Turns an outcome into text so that success and failure fit in one table column. Just Error is
// caught; another exception type leaves the helper and fails the test.
QString failureOfRoomMediaReceipt(const std::function<void()> &action)
{
    try {
        action();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// Copies the visible files directly in the folder and does not go into subfolders. QFile::copy
// refuses to overwrite, so the target has to be new.
bool copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name)))
            return false;
    }
    return true;
}

// Reading with peek leaves the position where it was, so the write replaces the same byte and the
// file keeps its length. XOR with 0x20 undoes itself when done twice, which the lease test relies
// on. The offset must lie inside the file, as peek has no byte to give beyond its end.
bool flipByte(const QString &path, qint64 offset)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset))
        return false;
    const char c = f.peek(1).at(0);
    return f.write(QByteArray(1, char(c ^ 0x20))) == 1;
}

using Edit = std::function<bool(const QString &folder, QJsonObject &receipt)>;

}

// Lets a std::function be a test table column. The declaration specialises a Qt template, so it
// has to stand outside the unnamed namespace. An Edit may change the copied folder, the receipt
// object or both, and returns false if the damage could not be done.
Q_DECLARE_METATYPE(Edit)

class tst_RoomMediaReceipt : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_media;
    // The reference receipt from the one capture. Rows edit a copy of it.
    QJsonObject m_receipt;
    int m_copies = 0;

    // Gives a new folder on each call, "copy-1.media" first, and an empty string if a file could
    // not be copied.
    QString copy()
    {
        const QString folder = m_dir.filePath(QStringLiteral("copy-%1.media").arg(++m_copies));
        return copyFolder(m_media, folder) ? folder : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The variables are set before the capture, so code that reads them during it is pointed
        // into the temporary folder and not at the user's own data and keys.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
        QVERIFY(useToolCopies(m_dir.filePath("tools")));
        m_media = m_dir.filePath("session.ksnsession.media");
        m_receipt = capture(m_media, binding(), true, true);
        // If the capture did not end as verified, the failure message prints the stored receipt,
        // which is where the cause can be read.
        QVERIFY2(m_receipt.value("state").toString() == QLatin1String("verified"),
                 QJsonDocument(readJson(QDir(m_media).filePath("receipt.json"))).toJson().constData());
    }

    void receiptTable_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("message");
        const QString ok = QStringLiteral("<no error>");
        // The lambda holds the key and value by copy because the edit runs later, in receiptTable,
        // when this call has long returned. The key is kept as a pointer, so it must be a string
        // literal or live as long.
        auto set = [](const char *key, const QJsonValue &value) {
            return Edit([key, value](const QString &, QJsonObject &r) { r.insert(key, value); return true; });
        };
        auto remove = [](const char *key) {
            return Edit([key](const QString &, QJsonObject &r) { r.remove(key); return true; });
        };
        QTest::newRow("as written") << Edit([](const QString &, QJsonObject &) { return true; }) << ok;
        QTest::newRow("duration 185000") << set("duration_ms", 185000) << ok;
        // JSON numbers are read as doubles, so a fraction can be stored and has to be refused by
        // the check: 185000 passes and 185000.5 does not. Zero and a number written as text are
        // refused with the same message.
        QTest::newRow("duration 185000.5") << set("duration_ms", 185000.5) << "Invalid media clock/duration evidence";
        QTest::newRow("duration 0") << set("duration_ms", 0) << "Invalid media clock/duration evidence";
        QTest::newRow("duration text") << set("duration_ms", "5000") << "Invalid media clock/duration evidence";
        QTest::newRow("host 2.5") << set("host_start_request_us", 2.5) << "Invalid media clock/duration evidence";
        QTest::newRow("host -1") << set("host_start_request_us", -1) << "Invalid media clock/duration evidence";
        // The upper bound belongs to the allowed range: 180000000 passes in the next row, one more
        // is refused here.
        QTest::newRow("host 180000001") << set("host_start_request_us", 180000001) << "Invalid media clock/duration evidence";
        QTest::newRow("host 180000000") << set("host_start_request_us", 180000000) << ok;
        // The end reason may be absent, but a value that is present must be a known one, as the
        // "limit" row shows.
        QTest::newRow("no end reason") << remove("capture_end_reason") << ok;
        QTest::newRow("stop evidence inconsistent") << set("stop_requested", false) << "Inconsistent media stop evidence";
        QTest::newRow("end reason unknown") << set("capture_end_reason", "limit") << "Inconsistent media stop evidence";
        QTest::newRow("both stream flags false")
            << Edit([](const QString &, QJsonObject &r) { r.insert("has_video", false); r.insert("has_audio", false); return true; })
            << "Invalid media stream evidence";
        QTest::newRow("flag not boolean") << set("has_video", 1) << "Invalid media stream evidence";
        QTest::newRow("other file") << set("file", "other.mp4") << "Invalid media stream evidence";
        QTest::newRow("failed state") << set("state", "failed") << "Media receipt incomplete or belongs to another frozen session";
        QTest::newRow("other contract") << set("contract", "next-room-media-2") << "Media receipt incomplete or belongs to another frozen session";
        QTest::newRow("another session_id")
            << Edit([](const QString &, QJsonObject &r) {
                   // toObject gives a copy of the nested object, so the changed binding has to be
                   // inserted again or the receipt would stay as it was.
                   QJsonObject b = r.value("binding").toObject();
                   b.insert("session_id", "session-b");
                   r.insert("binding", b);
                   return true;
               })
            << "Media receipt incomplete or belongs to another frozen session";
        QTest::newRow("empty exam id")
            << Edit([](const QString &, QJsonObject &r) {
                   QJsonObject b = r.value("binding").toObject();
                   b.insert("exam_id", "");
                   r.insert("binding", b);
                   return true;
               })
            << "Media receipt incomplete or belongs to another frozen session";
        QTest::newRow("one byte of the MP4")
            << Edit([](const QString &f, QJsonObject &) { return flipByte(QDir(f).filePath("recording.mp4"), 5000); })
            << "Media bytes changed; review/export blocked";
        QTest::newRow("one byte of the WAV")
            << Edit([](const QString &f, QJsonObject &) { return flipByte(QDir(f).filePath("audio-original.wav"), 9000); })
            << "Original PCM audio changed or unavailable";
        QTest::newRow("MP4 missing")
            << Edit([](const QString &f, QJsonObject &) { return QFile::remove(QDir(f).filePath("recording.mp4")); })
            << "Media file missing, unsafe or exceeds 1 GiB";
        QTest::newRow("MP4 a link")
            << Edit([](const QString &f, QJsonObject &) {
                   // The bytes behind the name are unchanged and would give the right hash. The
                   // refusal is for the link itself.
                   return QFile::rename(QDir(f).filePath("recording.mp4"), QDir(f).filePath("elsewhere.mp4"))
                       && QFile::link(QDir(f).filePath("elsewhere.mp4"), QDir(f).filePath("recording.mp4"));
               })
            << "Media file missing, unsafe or exceeds 1 GiB";
        QTest::newRow("WAV missing")
            << Edit([](const QString &f, QJsonObject &) { return QFile::remove(QDir(f).filePath("audio-original.wav")); })
            << "Original PCM audio changed or unavailable";
        QTest::newRow("audio file renamed") << set("audio_file", "other.wav") << "Original PCM audio changed or unavailable";
        // Emptying the receipt object tells receiptTable not to write the file back after it has
        // been removed here.
        QTest::newRow("receipt missing")
            << Edit([](const QString &f, QJsonObject &r) { r = QJsonObject(); return QFile::remove(QDir(f).filePath("receipt.json")); })
            << "Media evidence unavailable/oversized";
    }

    void receiptTable()
    {
        QFETCH(Edit, edit);
        QFETCH(QString, message);
        const QString folder = copy();
        QJsonObject receipt = m_receipt;
        QVERIFY(edit(folder, receipt));
        // The receipt is written again even when an edit touched just the media files. The "as
        // written" row proves that this rewriting is accepted by itself, so a refusal in another
        // row comes from its edit.
        if (!receipt.isEmpty()) {
            QFile::remove(QDir(folder).filePath("receipt.json"));
            QVERIFY(writeJson(QDir(folder).filePath("receipt.json"), receipt));
        }
        QCOMPARE(failureOfRoomMediaReceipt([&] { verifyRoomMediaReceipt(folder, binding()); }), message);
        // The lease does not pass on the detailed reason. For a duration of 0, verification says
        // "Invalid media clock/duration evidence" while the lease says that the media bytes
        // changed.
        const QString leaseMessage =
            message == "<no error>" ? message : QStringLiteral("Media bytes changed; review/export blocked");
        QCOMPARE(failureOfRoomMediaReceipt([&] { openMediaReviewLease(folder, binding()); }), leaseMessage);
    }

    void receiptSizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("message");
        // The limit itself is already too much: 1 MiB is 1,048,576 bytes, and a receipt must be at
        // least one byte shorter.
        QTest::newRow("1,048,575 bytes") << 1048575 << "<no error>";
        QTest::newRow("1,048,576 bytes") << 1048576 << "Media evidence unavailable/oversized";
    }

    void receiptSizeLimit()
    {
        QFETCH(int, size);
        QFETCH(QString, message);
        const QString folder = copy();
        QByteArray bytes = QJsonDocument(m_receipt).toJson();
        // Spaces after the closing brace are allowed in JSON, so the padded receipt keeps its
        // meaning and size is the one thing that differs between the rows.
        bytes.append(QByteArray(size - bytes.size(), ' '));
        QFile f(QDir(folder).filePath("receipt.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(size));
        // Closing flushes what QFile still buffers; otherwise the check could read a shorter file
        // than the row asks for.
        f.close();
        QCOMPARE(failureOfRoomMediaReceipt([&] { verifyRoomMediaReceipt(folder, binding()); }), message);
    }

    void notJson_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // Valid JSON, but a receipt must be an object. It gets the same message as an empty or
        // cut-off file, and not the one for a missing or oversized receipt.
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("cut") << QByteArray("{\"contract\": \"next-room-media-1\"");
    }

    void notJson()
    {
        QFETCH(QByteArray, bytes);
        const QString folder = copy();
        QFile f(QDir(folder).filePath("receipt.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const QString expected = bytes.isEmpty() ? QStringLiteral("Invalid media evidence") : QStringLiteral("Invalid media evidence");
        QCOMPARE(failureOfRoomMediaReceipt([&] { verifyRoomMediaReceipt(folder, binding()); }), expected);
    }

    void linkedMediaFolder()
    {
        // The link leads to the good capture, so nothing but the link can be the reason for
        // refusal.
        const QString link = m_dir.filePath("linked.media");
        QVERIFY(QFile::link(m_media, link));
        QCOMPARE(failureOfRoomMediaReceipt([&] { verifyRoomMediaReceipt(link, binding()); }),
                 QStringLiteral("Symlink media folders are not admitted"));
        QCOMPARE(failureOfRoomMediaReceipt([&] { openMediaReviewLease(link, binding()); }),
                 QStringLiteral("Media bytes changed; review/export blocked"));
    }

    // While a review lease holds the media, a rewrite or a rename is seen by every later check.
    void reviewLeaseSeesChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("MP4 rewritten") << "rewrite";
        QTest::newRow("MP4 renamed away and back") << "rename";
    }

    void reviewLeaseSeesChanges()
    {
        QFETCH(QString, change);
        const QString folder = copy();
        // The lease has to be open before the change, since the test is about what it notices
        // while it holds the files.
        auto lease = openMediaReviewLease(folder, binding());
        QCOMPARE(lease->receipt, m_receipt);
        QCOMPARE(int(lease->sourceFiles.size()), 3);
        QCOMPARE(lease->folder, QDir::cleanPath(folder));
        const QString mp4 = QDir(folder).filePath("recording.mp4");
        if (change == "rewrite") {
            // Flipping the byte twice puts the old content back, so a new hash would match. The
            // lease has to notice that the file was written to, not just that its bytes differ.
            QVERIFY(flipByte(mp4, 4000));
            QVERIFY(flipByte(mp4, 4000));
        } else {
            // After both renames the path and the bytes are as before, and the change must still
            // be refused.
            QVERIFY(QFile::rename(mp4, mp4 + ".x"));
            QVERIFY(QFile::rename(mp4 + ".x", mp4));
        }
        bool refused = false;
        try {
            // Entry 1 of the three held files is the one asked, and it must answer for the MP4
            // changed above. Reordering sourceFiles would break this test.
            lease->sourceFiles.at(1)->verifyIdentity();
        } catch (const std::exception &) {
            refused = true;
        }
        QVERIFY(refused);
    }

    void sha256OfMediaFileRefusals()
    {
        // The expected digest comes from the test support's sha256sum, so the function is not
        // compared with itself.
        QCOMPARE(sha256OfMediaFile(QDir(m_media).filePath("recording.mp4")),
                 sha256sum(QDir(m_media).filePath("recording.mp4")));
        const QString empty = m_dir.filePath("empty.mp4");
        // The temporary QFile creates the file and closes it at the end of the statement, leaving
        // zero bytes.
        QFile(empty).open(QIODevice::WriteOnly);
        const QString unsafe = QStringLiteral("Media file missing, unsafe or exceeds 1 GiB");
        QCOMPARE(failureOfRoomMediaReceipt([&] { sha256OfMediaFile(empty); }), unsafe);
        QCOMPARE(failureOfRoomMediaReceipt([&] { sha256OfMediaFile(m_dir.filePath("none.mp4")); }), unsafe);
        const QString huge = m_dir.filePath("huge.mp4");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Growing the file with resize avoids writing its content. One byte over the limit is
            // refused; below, exactly the limit is accepted, so this bound is inclusive, unlike
            // the one for receipts.
            QVERIFY(f.resize(roomMediaFileLimit + 1));
        }
        QCOMPARE(failureOfRoomMediaReceipt([&] { sha256OfMediaFile(huge); }), unsafe);
        QVERIFY(QFile::resize(huge, roomMediaFileLimit));
        QCOMPARE(failureOfRoomMediaReceipt([&] { sha256OfMediaFile(m_dir.filePath("huge.mp4")); }), QStringLiteral("<no error>"));
        // Frees the space at once instead of when the temporary folder goes.
        QFile::remove(huge);
    }

    void bindingMatchesExactly()
    {
        const QJsonObject core = bindingCore(binding());
        QVERIFY(bindingMatches(core, binding()));
        QJsonObject number = core;
        // A number in place of the session text must not match, so values are not converted before
        // they are compared.
        number.insert("session_id", 12);
        QVERIFY(!bindingMatches(number, binding()));
        // Two empty bindings are equal as objects but still do not match; otherwise a receipt
        // without ids would fit a session without ids.
        QVERIFY(!bindingMatches(QJsonObject(), QJsonObject()));
        // QJsonObject returns its keys sorted, so the list does not depend on the order of
        // insertion. A further key in the core would fail here.
        QCOMPARE(core.keys(), QStringList({"exam_id", "session_id", "snapshot_digest"}));
    }
};

QTEST_GUILESS_MAIN(tst_RoomMediaReceipt)
#include "tst_RoomMediaReceipt.moc"

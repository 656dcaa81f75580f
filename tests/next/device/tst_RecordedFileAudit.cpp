/*
 * Checks the audit of recorded packet files and the reading of frame windows from them. An audit
 * validates a file, gives its packet count and SHA-256 digest, and can keep a copy of the checked
 * bytes, which a process-wide budget accounts for until the copy is released. A window is then
 * read from that copy or again from the path, and the audit's digest ties it to the bytes that
 * were audited. Results are told apart by status numbers, with 0 for success.
 */
#include "DeviceTestSupport.h"

#include "next/device/RecordedFileAudit.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace KestrilonNext;

namespace {

// Makes one valid 40-byte packet that depends on the seed. Only the low 8 bits of the seed go into
// the second argument, so seed 300 passes 44 there, while the last argument takes the seed whole.
QByteArray packetRecordedFileAudit(int kind, int seed)
{
    QByteArray p = DeviceTest::frame(kind, seed & 0xff, 0x1234, seed);
    p[6] = 0;
    return p;
}

// Builds a recording of count packets, 40 bytes each. One ready-made packet is repeated, and only
// every thousandth is built anew, with seed i / 1000: index 2000 gets seed 2. That keeps a million
// packets quick to make without all of them being alike.
QByteArray packetsRecordedFileAudit(int count, int kind = 5)
{
    QByteArray out;
    out.reserve(count * 40);
    const QByteArray one = packetRecordedFileAudit(kind, 1);
    for (int i = 0; i < count; ++i)
        out += i % 1000 ? one : packetRecordedFileAudit(kind, i / 1000);
    return out;
}

}

class tst_RecordedFileAudit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_counter = 0;

    // Writes the bytes to a new file with its own number, so files written earlier in the same
    // test stay as they were.
    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("recorded-%1.bin").arg(++m_counter));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private slots:
    void auditsAndKeepsTheCheckedCopy()
    {
        const QByteArray bytes = packetsRecordedFileAudit(500);
        const QString path = write(bytes);
        // Later values are compared with this starting figure, so the test measures only what its
        // own copy adds.
        const qint64 budget = recordedSnapshotBudget.load();
        RecordedFileAuditResult result = auditRecordedFile(path, maximumRecordedPackets, nullptr, true);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.packetCount, qint64(500));
        QCOMPARE(result.deviceType, 5);
        QVERIFY(result.snapshot);
        QCOMPARE(*result.snapshot, bytes);
        // 500 packets of 40 bytes are 20,000 bytes, charged for as long as the copy is held.
        QCOMPARE(recordedSnapshotBudget.load(), budget + 20000);
        // The digest is the one sha256sum gives for the file.
        QProcess sum;
        sum.start("sha256sum", {path});
        QVERIFY(sum.waitForFinished(-1));
        // sha256sum prints 64 hex digits and then the file name, so only the first 64 characters
        // are compared.
        QCOMPARE(result.digest.toHex(), sum.readAllStandardOutput().left(64));
        // The result held the last reference to the copy, so letting it go must give the 20,000
        // bytes back to the budget.
        result.snapshot.reset();
        QCOMPARE(recordedSnapshotBudget.load(), budget);
        // Without a copy nothing is held.
        result = auditRecordedFile(path, maximumRecordedPackets, nullptr, false);
        QCOMPARE(result.status, 0);
        QVERIFY(!result.snapshot);
    }

    void statuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("status");
        QTest::newRow("empty") << QByteArray() << maximumRecordedPackets << 2;
        // Ten packets less one byte are 399 bytes, which is not a whole number of packets.
        QTest::newRow("truncate -1") << packetsRecordedFileAudit(10).chopped(1) << maximumRecordedPackets << 3;
        // Here the length is right, 160 bytes for four packets, so the refusal must come from the
        // contents of the last one.
        QTest::newRow("bad packet") << packetsRecordedFileAudit(3) + QByteArray(40, 'x') << maximumRecordedPackets << 3;
        QTest::newRow("at the limit") << packetsRecordedFileAudit(10) << qint64(10) << 0;
        QTest::newRow("over the limit") << packetsRecordedFileAudit(11) << qint64(10) << 4;
        // A limit outside 1 to 1,000,000 is refused with the same status as too many packets, even
        // though this file holds just one.
        QTest::newRow("limit 0") << packetsRecordedFileAudit(1) << qint64(0) << 4;
        QTest::newRow("limit 1000001") << packetsRecordedFileAudit(1) << qint64(1000001) << 4;
    }

    void statuses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, limit);
        QFETCH(int, status);
        const qint64 budget = recordedSnapshotBudget.load();
        const RecordedFileAuditResult result = auditRecordedFile(write(bytes), limit, nullptr, true);
        QCOMPARE(result.status, status);
        // A refused file must leave no partial result: no count, no digest and no copy, and the
        // budget as it was before the call.
        if (status != 0) {
            QCOMPARE(result.packetCount, qint64(0));
            QVERIFY(result.digest.isEmpty());
            QVERIFY(!result.snapshot);
            QCOMPARE(recordedSnapshotBudget.load(), budget);
        }
    }

    void oneMillionPacketsAndOneMore()
    {
        QByteArray bytes = packetsRecordedFileAudit(1000000);
        QString path = write(bytes);
        RecordedFileAuditResult result = auditRecordedFile(path, maximumRecordedPackets, nullptr, false);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.packetCount, qint64(1000000));
        // One more packet makes 40,000,040 bytes and passes the limit. A copy is requested this
        // time, so the check below shows that the refusal leaves nothing charged.
        bytes += packetRecordedFileAudit(5, 1);
        path = write(bytes);
        const qint64 budget = recordedSnapshotBudget.load();
        result = auditRecordedFile(path, maximumRecordedPackets, nullptr, true);
        QCOMPARE(result.status, 4);
        QCOMPARE(recordedSnapshotBudget.load(), budget);
    }

    void fifoAndMissingAreUnreadableAtOnce()
    {
        const QString fifo = m_dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        // No writer ever opens this FIFO, so a plain blocking open would hang. It gets the same
        // status as a missing path or a directory.
        QCOMPARE(auditRecordedFile(fifo, maximumRecordedPackets, nullptr, true).status, 2);
        QVERIFY(timer.elapsed() < 30000); // a blocked open would never return
        QCOMPARE(auditRecordedFile(m_dir.filePath("missing"), maximumRecordedPackets, nullptr, true).status, 2);
        QCOMPARE(auditRecordedFile(m_dir.path(), maximumRecordedPackets, nullptr, true).status, 2);
    }

    void budgetBoundsTheCopies()
    {
        const QString big = write(packetsRecordedFileAudit(750000));   // 30,000,000 bytes
        const QString second = write(packetsRecordedFileAudit(500000)); // 20,000,000 bytes
        RecordedFileAuditResult first = auditRecordedFile(big, maximumRecordedPackets, nullptr, true);
        QCOMPARE(first.status, 0);
        // The first copy holds 30,000,000 bytes, and 20,000,000 more would pass the total of
        // 40,000,000. The file itself is fine, as the same call succeeds once the first copy is
        // released.
        QCOMPARE(auditRecordedFile(second, maximumRecordedPackets, nullptr, true).status, 6);
        first.snapshot.reset();
        QCOMPARE(auditRecordedFile(second, maximumRecordedPackets, nullptr, true).status, 0);
        // The result of the call above was a temporary, so its copy is already gone and the budget
        // is back at zero.
        QCOMPARE(recordedSnapshotBudget.load(), qint64(0));
        QVERIFY(!allocateRecordedSnapshot(0));
        QVERIFY(!allocateRecordedSnapshot(40000001));
        // The whole budget can go to a single copy, after which even one byte is refused. Sizes of
        // 0 and of one byte above the total are refused outright.
        auto whole = allocateRecordedSnapshot(40000000);
        QVERIFY(whole);
        QVERIFY(!allocateRecordedSnapshot(1));
        whole.reset();
        QCOMPARE(recordedSnapshotBudget.load(), qint64(0));
    }

    void cancelledBeforeStart()
    {
        std::atomic<bool> cancel{true};
        QCOMPARE(auditRecordedFile(write(packetsRecordedFileAudit(3)), maximumRecordedPackets, &cancel, true).status, 1);
        // The digest has a valid length but belongs to no file used here. Status 1 instead of 4
        // therefore shows that cancellation is noticed before a mismatch is reported.
        const QByteArray digest(32, 'x');
        QCOMPARE(inspectRecordedFrameWindow(std::make_shared<const QByteArray>(packetsRecordedFileAudit(3)), digest, 0, 1, &cancel).status, 1);
        QCOMPARE(inspectRecordedPathWindow(write(packetsRecordedFileAudit(3)), digest, 0, 1, &cancel).status, 1);
    }

    // The windows are taken from a recording of 1000 frames, so start + count may be at most 1000:
    // 999 + 1 fits, 991 + 10 does not. A bad range gives 2, and a good range with the wrong digest
    // gives 4.
    void windows_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<int>("status");
        QTest::newRow("middle") << qint64(100) << 300 << true << 0;
        QTest::newRow("last frame") << qint64(999) << 1 << true << 0;
        QTest::newRow("count 5001") << qint64(0) << 5001 << true << 2;
        QTest::newRow("count 0") << qint64(0) << 0 << true << 2;
        QTest::newRow("negative start") << qint64(-1) << 10 << true << 2;
        QTest::newRow("one beyond the total") << qint64(991) << 10 << true << 2;
        QTest::newRow("beyond a million") << qint64(1000000 - 10 + 1) << 10 << true << 2;
        QTest::newRow("another file's digest") << qint64(0) << 10 << false << 4;
    }

    void windows()
    {
        QFETCH(qint64, start);
        QFETCH(int, count);
        QFETCH(bool, rightDigest);
        QFETCH(int, status);
        QByteArray bytes;
        for (int i = 0; i < 1000; ++i)
            bytes += packetRecordedFileAudit(5, i);
        const QString path = write(bytes);
        const RecordedFileAuditResult audit = auditRecordedFile(path, maximumRecordedPackets, nullptr, true);
        QCOMPARE(audit.status, 0);
        const QByteArray digest = rightDigest ? audit.digest : QCryptographicHash::hash("other", QCryptographicHash::Sha256);
        // Each row runs twice, first on the copy held by the audit and then on the file read again
        // by path. Both ways must give the same answer.
        for (int road = 0; road < 2; ++road) {
            const RecordedFileWindowResult window =
                road == 0 ? inspectRecordedFrameWindow(audit.snapshot, digest, start, count, nullptr)
                          : inspectRecordedPathWindow(path, digest, start, count, nullptr);
            QCOMPARE(window.status, status);
            if (status == 0) {
                QCOMPARE(window.start, start);
                QCOMPARE(window.frames.size(), count);
                // receipt_index counts from the start of the recording, not of the window, so a
                // window starting at 100 begins with 100.
                QCOMPARE(window.frames.first().value("receipt_index").toInt(), int(start));
                QVERIFY(!window.frames.first().contains("raw_frame_base64"));
                QCOMPARE(window.frames.first().value("fields").toObject().size(), 10);
            } else {
                QVERIFY(window.frames.isEmpty());
            }
        }
        // A digest of 31 bytes cannot be a SHA-256 value, so it is refused like a bad range (2)
        // and not reported as a mismatch (4).
        QCOMPARE(inspectRecordedFrameWindow(audit.snapshot, QByteArray(31, 'x'), 0, 1, nullptr).status, 2);
    }

    void pathWindowOfAChangedFile()
    {
        const QByteArray bytes = packetsRecordedFileAudit(200);
        const QString path = write(bytes);
        const RecordedFileAuditResult audit = auditRecordedFile(path, maximumRecordedPackets, nullptr, false);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(f.size());
        f.write(packetRecordedFileAudit(5, 3));
        // Closing flushes the buffered packet to disk, so the next call, which opens the path
        // itself, sees it.
        f.close();
        // The file is still well formed, now with 201 packets, and frames 0 to 9 have not changed.
        // It is refused all the same, because the digest covers the whole file.
        QCOMPARE(inspectRecordedPathWindow(path, audit.digest, 0, 10, nullptr).status, 4);
        // Cuts the file to 7999 bytes, one short of 200 packets. The damaged form is then reported
        // (3) and not the digest, which differs as well.
        QVERIFY(f.resize(bytes.size() - 1));
        QCOMPARE(inspectRecordedPathWindow(path, audit.digest, 0, 10, nullptr).status, 3);
    }
};

QTEST_GUILESS_MAIN(tst_RecordedFileAudit)
#include "tst_RecordedFileAudit.moc"

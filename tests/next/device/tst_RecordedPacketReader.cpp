/*
 * Feeds a recorded packet reader with byte strings built in memory, either through files in a
 * temporary directory or through shared snapshots, and checks frames, digest and refusals. The
 * builders make valid 40-byte packets, a data table damages chosen bytes, and one loop reads until
 * the end or the first failure. The cases follow the reader's states: it must be opened before
 * reading, it can report the end more than once, and after a bad packet it answers as unavailable
 * until it is opened again.
 */
#include "DeviceTestSupport.h"

#include "next/device/RecordedPacketReader.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace KestrilonNext;

namespace {

// Differs from an empty string, so a read that fails without a message is not mistaken for one
// that did not fail.
const QString noErrorRecordedPacketReader = QStringLiteral("<none>");

// A recorded packetRecordedPacketReader: the device frame with the packetRecordedPacketReader key byte 6 at 0.
QByteArray packetRecordedPacketReader(int kind, int seed = 1, int serial = 0x1234)
{
    // Kind 2 borrows the frame built for kind 4, and byte 7 then declares it as 2. The seed also
    // serves as the counter, cut to one byte: seed 256 gives counter 0.
    QByteArray p = DeviceTest::frame(kind == 2 ? 4 : kind, seed & 0xff, serial, seed);
    p[6] = 0;
    p[7] = char(kind);
    return p;
}

// The index becomes the seed while kind and serial stay the same, so the packets pass as one
// recording and a row can append a packet that breaks it.
QByteArray packetsRecordedPacketReader(int count, int kind = 5)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += packetRecordedPacketReader(kind, i);
    return out;
}

struct ReadAll
{
    int frames = 0;
    bool end = false;
    QString error = noErrorRecordedPacketReader;
};

// A failure stops the loop but keeps the count reached so far, which shows the packet that was
// refused: 3 frames and an error point at the fourth packet.
ReadAll readAll(RecordedPacketReader &reader)
{
    ReadAll result;
    for (;;) {
        QJsonObject frame;
        // A successful readNext means either a frame or the end, and only this flag tells them
        // apart, so it has to be tested before the frame is counted.
        bool end = false;
        QString error;
        if (!reader.readNext(&frame, &end, &error)) {
            result.error = error;
            return result;
        }
        if (end) {
            result.end = true;
            return result;
        }
        ++result.frames;
    }
}

}

class tst_RecordedPacketReader : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_counter = 0;

    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("recorded-%1.bin").arg(++m_counter));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

private slots:
    void files_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("error");
        QTest::newRow("clean") << packetsRecordedPacketReader(80) << 80 << noErrorRecordedPacketReader;
        // The tail is one byte short of a packet. The 80 whole packets must still come out first,
        // so a bad file length is reported at the tail and not when the file is opened.
        QTest::newRow("80 packets and 39 bytes") << packetsRecordedPacketReader(80) + packetRecordedPacketReader(5).left(39) << 80
                                                 << "Incomplete or unreadable recorded packet";
        QByteArray key = packetsRecordedPacketReader(5);
        // Index 86 is byte 6 of the third packet, so two frames are read before the refusal.
        key[2 * 40 + 6] = 1;
        QTest::newRow("packet key 1") << key << 2 << "Unsupported recorded packet key";
        QByteArray sync = packetsRecordedPacketReader(5);
        // Index 122 is byte 2 of the fourth packet, so three good frames come first.
        sync[3 * 40 + 2] = 'Z';
        QTest::newRow("bad sync") << sync << 3 << "Invalid or unsupported recorded packet";
        QByteArray length = packetsRecordedPacketReader(5);
        // Index 45 is byte 5 of the second packet, which leaves one frame in front of it.
        length[40 + 5] = 39;
        QTest::newRow("length byte") << length << 1 << "Invalid or unsupported recorded packet";
        QTest::newRow("kind 3") << packetRecordedPacketReader(3) << 0 << "Invalid or unsupported recorded packet";
        // Both kinds are readable on their own rows. What is refused here is a change within one
        // recording, after three packets of the other kind.
        QTest::newRow("kind 4 then 5") << packetsRecordedPacketReader(3, 4) + packetRecordedPacketReader(5) << 3 << "Recorded packet identity or type changed";
        QTest::newRow("other serial") << packetsRecordedPacketReader(3) + packetRecordedPacketReader(5, 9, 0x9999) << 3 << "Recorded packet identity or type changed";
    }

    void files()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, frames);
        QFETCH(QString, error);
        const QString path = write(bytes);
        RecordedPacketReader reader;
        QString openError;
        QVERIFY(reader.openFile(path, &openError));
        const ReadAll result = readAll(reader);
        QCOMPARE(result.frames, frames);
        QCOMPARE(result.error, error);
        QCOMPARE(reader.framesRead(), qint64(frames));
        if (error == noErrorRecordedPacketReader) {
            // The digest covers the whole file as written and is available once the end was
            // reached. After a failure it stays empty, so a partly read file has no digest that
            // could be taken for a complete one.
            QCOMPARE(reader.digest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            // The end is reported again.
            QCOMPARE(readAll(reader).end, true);
        } else {
            QVERIFY(reader.digest().isEmpty());
            QJsonObject frame;
            bool end = false;
            QString again;
            QVERIFY(!reader.readNext(&frame, &end, &again));
            QCOMPARE(again, QStringLiteral("Recorded file reader is not available"));
            // A new open starts over.
            QVERIFY(reader.openFile(path));
            QCOMPARE(readAll(reader).frames, frames);
        }
    }

    void frameObject()
    {
        QByteArray p = packetRecordedPacketReader(2, 3);
        // The payload starts at byte 8, so these are payload bytes 24 and 25. They must come back
        // as MMHG 120 and SPO2 97.
        p[8 + 24] = char(120);
        p[8 + 25] = char(97);
        const QString path = write(p);
        RecordedPacketReader reader;
        QVERIFY(reader.openFile(path));
        QJsonObject frame;
        // Starts as true so that the check below proves readNext itself clears the flag.
        bool end = true;
        QVERIFY(reader.readNext(&frame, &end));
        QVERIFY(!end);
        QCOMPARE(frame.size(), 9);
        QCOMPARE(frame.value("device_type").toInt(), 2);
        QCOMPARE(frame.value("fields").toObject().size(), 14);
        QCOMPARE(frame.value("fields").toObject().value("MMHG").toInt(), 120);
        QCOMPARE(frame.value("fields").toObject().value("SPO2").toInt(), 97);
        QCOMPARE(frame.value("receipt_index").toInt(), 0);
        QCOMPARE(frame.value("source").toString(), QStringLiteral("recorded_file"));
        QCOMPARE(frame.value("time_basis").toString(), QStringLiteral("sample_index_assumed_60_hz"));
        QCOMPARE(QByteArray::fromBase64(frame.value("raw_frame_base64").toString().toLatin1()), p);
        QVERIFY(!frame.contains("packet_counter"));
    }

    void openRefusals()
    {
        RecordedPacketReader reader;
        QString error;
        // One reader takes every refusal in turn, so a refused open must not stop it from judging
        // the next path.
        QVERIFY(!reader.openFile(write(QByteArray()), &error));
        QCOMPARE(error, QStringLiteral("Recorded file is empty or not seekable"));
        QVERIFY(!reader.openFile(m_dir.filePath("missing"), &error));
        QCOMPARE(error, QStringLiteral("Cannot open recorded file read-only"));
        QVERIFY(!reader.openFile(m_dir.path(), &error));
        QCOMPARE(error, QStringLiteral("Recorded file is empty or not seekable"));
        // A FIFO with no writer is refused at once instead of blocking the open.
        const QString fifo = m_dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!reader.openFile(fifo, &error));
        QVERIFY(timer.elapsed() < 30000); // a blocked open would never return
        QCOMPARE(error, QStringLiteral("Recorded file is empty or not seekable"));
    }

    void snapshots_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        // 40,000,000 bytes are 1,000,000 packets and still accepted; the next row is one packet
        // longer and refused. 41 bytes would fit the limit but are not a whole number of packets.
        QTest::newRow("40000000") << 40000000 << true;
        QTest::newRow("40000040") << 40000040 << false;
        QTest::newRow("41") << 41 << false;
        QTest::newRow("0") << 0 << false;
    }

    void snapshots()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        QByteArray bytes;
        if (size % 40 == 0)
            bytes = packetsRecordedPacketReader(1).repeated(size / 40);
        else
            bytes = QByteArray(size, 'x');
        auto snapshot = std::make_shared<const QByteArray>(bytes);
        RecordedPacketReader reader;
        QString error;
        QCOMPARE(reader.openSnapshot(snapshot, &error), accepted);
        if (!accepted) {
            QCOMPARE(error, QStringLiteral("Invalid recorded memory snapshot"));
            return;
        }
        QCOMPARE(reader.memorySnapshot(), snapshot);
        QJsonObject frame;
        bool end = false;
        QVERIFY(reader.readNext(&frame, &end));
        QCOMPARE(frame.value("receipt_index").toInt(), 0);
        // Closing gives up the reader's hold on the snapshot, while the caller's shared pointer
        // keeps the bytes alive and at full size.
        reader.close();
        QVERIFY(!reader.memorySnapshot());
        QCOMPARE(snapshot->size(), size);
        QVERIFY(!reader.openSnapshot(nullptr, &error));
    }

    void snapshotDigestMatches()
    {
        // With 1000 packets the one-byte counter wraps several times, which must not end the
        // reading.
        const QByteArray bytes = packetsRecordedPacketReader(1000);
        auto snapshot = std::make_shared<const QByteArray>(bytes);
        // Two readers over one buffer must keep their own position and digest.
        RecordedPacketReader a, b;
        QVERIFY(a.openSnapshot(snapshot) && b.openSnapshot(snapshot));
        QCOMPARE(readAll(a).frames, 1000);
        QCOMPARE(readAll(b).frames, 1000);
        QCOMPARE(a.digest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        QCOMPARE(b.digest(), a.digest());
    }

    void sizeChangeWhileReading_data()
    {
        QTest::addColumn<bool>("grow");
        QTest::newRow("appended") << true;
        QTest::newRow("truncated") << false;
    }

    void sizeChangeWhileReading()
    {
        QFETCH(bool, grow);
        const QString path = write(packetsRecordedPacketReader(10));
        RecordedPacketReader reader;
        QVERIFY(reader.openFile(path));
        QJsonObject frame;
        bool end = false;
        QVERIFY(reader.readNext(&frame, &end));
        QFile other(path);
        QVERIFY(other.open(QIODevice::ReadWrite));
        if (grow) {
            other.seek(other.size());
            other.write(packetRecordedPacketReader(5));
        } else {
            // 200 bytes are five whole packets, and the next one to read, at byte 40, is still
            // there. So the error can come only from the changed size, not from a short read.
            QVERIFY(other.resize(200));
        }
        other.close();
        QString error;
        QVERIFY(!reader.readNext(&frame, &end, &error));
        QCOMPARE(error, QStringLiteral("Recorded file size changed during playback"));
        // The frame still held the first packet before this call, so a failed read has to clear
        // it.
        QVERIFY(frame.isEmpty());
    }

    void missingOutputs()
    {
        RecordedPacketReader reader;
        QString error;
        bool end = false;
        QJsonObject frame;
        QVERIFY(!reader.readNext(&frame, &end, &error));
        QCOMPARE(error, QStringLiteral("Recorded file reader is not available"));
        QVERIFY(reader.openFile(write(packetsRecordedPacketReader(2))));
        // The message is the same as for a reader that was not opened, but the state differs: no
        // packet is consumed, and both are still read below.
        QVERIFY(!reader.readNext(nullptr, &end, &error));
        QCOMPARE(error, QStringLiteral("Recorded file reader is not available"));
        // Not a failure: the reader goes on.
        QCOMPARE(readAll(reader).frames, 2);
    }
};

QTEST_GUILESS_MAIN(tst_RecordedPacketReader)
#include "tst_RecordedPacketReader.moc"

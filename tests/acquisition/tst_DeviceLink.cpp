/*
 * Runs DeviceLink against a serial line and against replay files, and checks how serial ports are
 * found. In the stream tests a FrameGenerator plays the device: the link opens the generator's
 * path, the generator writes bytes, and readPacket sorts a frame into the kind 5 or the kind 4
 * packet. Here readPacket answers 1 for a packet and -1 for a rejected frame as well as for a
 * silent or missing device, so the tests also look at isOpen or state to tell these cases apart.
 * Other tests read plain 16-bit values from files or check lists of paths.
 */
#include "acquisition/tools/FrameGenerator.h"

#include "acquisition/DeviceLink.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

class tst_DeviceLink : public QObject {
    Q_OBJECT

private slots:
    // Qt Test takes the rows for a test from the slot of the same name with _data appended, so the
    // two have to be renamed together.
    void readsFramesFromTheStream_data();
    void readsFramesFromTheStream();
    void rejectedFrameIsFollowedByTheNextValidOne_data();
    void rejectedFrameIsFollowedByTheNextValidOne();
    void unknownKindPayloadIsSearchedForTheNextMarker();
    void frameSplitAcrossReadsIsOnePacket();
    void silentLineClosesTheLinkAfterOneSecond();
    void lastByteAfterTheLimitStillFails();
    void silenceLimitIsTheOneSet();
    void portThatDoesNotExistStaysClosed();
    void unpluggedDeviceClosesTheLink();
    void writeBytesReachesTheDevice();
    void linkWithoutDeviceReadsNothing();
    void replayRawFile();
    void replayTextFile();
    void enumerationListsDevicePaths();
    void extraPortsKeepOnlyCharacterDevices_data();
    void extraPortsKeepOnlyCharacterDevices();
    void enumerationAddsTheVariablesPorts();
};

namespace {

// The counter goes into the payload twice, once as a byte and once widened to 16 bits, so a test
// can rebuild the expected packet from one number. The default serial number 0x1234 is the "4660"
// that the tests expect as text.
QByteArray validFrame(std::uint8_t kind, std::uint8_t counter, std::uint16_t serialDeviceLink = 0x1234, char marker = 'M')
{
    return FrameGenerator::frame(kind, serialDeviceLink, FrameGenerator::payload(kind, counter, counter), 40, marker);
}

DeviceDescriptor serialDeviceLink(const QString& path)
{
    DeviceDescriptor d;
    d.comPort = path;
    return d;
}

}

void tst_DeviceLink::readsFramesFromTheStream_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("counter");
    QTest::addColumn<int>("typeCode");
    QTest::addColumn<QString>("serialText");

    // The type code is derived from the kind and is not equal to it: kind 5 gives 1 and kind 4
    // gives 5.
    QTest::newRow("kind 5") << validFrame(5, 17) << 5 << 17 << 1 << "4660";
    QTest::newRow("kind 4") << validFrame(4, 200) << 4 << 200 << 5 << "4660";
    // The two bytes of 0x0102 differ, so the row also fixes the byte order: 258 is right, while
    // swapped bytes would give 513.
    QTest::newRow("QXR marker") << validFrame(5, 3, 0x0102, 'R') << 5 << 3 << 1 << "258";
    // Two stray bytes, then Q and X, then a whole marker: synchronised after the whole marker.
    QTest::newRow("false start") << QByteArray("\x01\x02QX", 4) + validFrame(5, 9) << 5 << 9 << 1 << "4660";
    // The largest 16-bit serial number has to stay unsigned; read as a signed value it would come
    // out as -1.
    QTest::newRow("serial 65535") << validFrame(4, 1, 0xFFFF) << 4 << 1 << 5 << "65535";
}

void tst_DeviceLink::readsFramesFromTheStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, kind);
    QFETCH(int, counter);
    QFETCH(int, typeCode);
    QFETCH(QString, serialText);

    FrameGenerator generator;
    QVERIFY(generator.isValid());
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    QCOMPARE(link.state(), int(DeviceLink::Open));
    // Before any frame has been accepted there is no counter, and counterRead is what tells that
    // state from a real counter of 0.
    QVERIFY(!link.counterRead());
    QVERIFY(generator.write(stream));

    DevicePacket kind5;
    DevicePacket kind4;
    // A default packet to compare with: a frame of one kind must leave the packet of the other
    // kind as the caller passed it.
    const DevicePacket untouched;
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    // Repeats the narrowing and widening done in validFrame, so the whole payload can be compared
    // and not just its counter.
    const DevicePacket expected = FrameGenerator::payload(static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(counter),
                                                          static_cast<std::uint16_t>(counter));
    QCOMPARE(kind == 5 ? kind5 : kind4, expected);
    QCOMPARE(kind == 5 ? kind4 : kind5, untouched);
    QCOMPARE(link.lastKind(), kind);
    QCOMPARE(link.deviceTypeCode(), typeCode);
    QCOMPARE(link.serialNumberText(), serialText);
    QVERIFY(link.counterRead());
    QCOMPARE(int(link.lastCounter()), counter);
    QVERIFY(link.deviceKindName() != QLatin1String("Unknown"));
}

void tst_DeviceLink::rejectedFrameIsFollowedByTheNextValidOne_data()
{
    QTest::addColumn<int>("length");
    // The rows sit one below and one above the accepted length of 40, so a check for only "too
    // short" or only "too long" would fail one of them.
    QTest::newRow("39") << 39;
    QTest::newRow("41") << 41;
}

void tst_DeviceLink::rejectedFrameIsFollowedByTheNextValidOne()
{
    QFETCH(int, length);
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    QVERIFY(link.isOpen());
    // Both frames are written at once, so the second is already on its way when the first is
    // rejected. The first differs from a valid kind 4 frame only in its length argument.
    generator.write(FrameGenerator::frame(4, 0x0101, FrameGenerator::payload(4, 1, 1), static_cast<std::uint8_t>(length))
                    + validFrame(5, 2));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    // The -1 here means a refused frame, not a lost device. A caller that stopped at the first -1
    // without asking isOpen would miss the valid frame behind it.
    QVERIFY(link.isOpen());
    QVERIFY(!link.counterRead());
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.counter()), 2);
    QCOMPARE(link.lastKind(), 5);
}

void tst_DeviceLink::unknownKindPayloadIsSearchedForTheNextMarker()
{
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    // A kind-3 frame whose payload ends with the first eight bytes of a valid frame.
    const QByteArray valid = validFrame(5, 77);
    DevicePacket hidden;
    // The payload is 32 bytes: 24 fillers of 0x20, which cannot be taken for the start of a
    // marker, and then the 8 bytes that begin the hidden frame.
    for (int i = 0; i < 24; ++i)
        hidden.bytes[static_cast<std::size_t>(i)] = 0x20;
    for (int i = 0; i < 8; ++i)
        hidden.bytes[static_cast<std::size_t>(24 + i)] = static_cast<std::uint8_t>(valid.at(i));
    // The remaining 32 bytes of the valid frame follow directly, so its 40 bytes lie unbroken in
    // the stream. A link that skipped the payload of an unknown kind would swallow the first 8 of
    // them and never find this frame.
    generator.write(FrameGenerator::frame(3, 0x0909, hidden) + valid.mid(8));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    // Kind and type code are taken from the header even though the frame yields no packet; the
    // counter, which lies in the payload, is not.
    QCOMPARE(link.lastKind(), 3);
    QCOMPARE(link.deviceTypeCode(), 4);
    QVERIFY(!link.counterRead());
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.counter()), 77);
    // The serial number now comes from the hidden frame's header and replaces 0x0909 of the kind 3
    // frame, which would read 2313.
    QCOMPARE(link.serialNumberText(), QStringLiteral("4660"));
}

void tst_DeviceLink::frameSplitAcrossReadsIsOnePacket()
{
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    const QByteArray frame = validFrame(4, 5);
    // The number beside each piece is the pause in milliseconds after it. The first cut falls
    // after 2 bytes, inside the marker, and the second after 11, which is 3 bytes into the
    // payload. Both pauses are well below the one-second limit, so the read has to keep waiting.
    generator.play({{frame.left(2), 150}, {frame.mid(2, 9), 150}, {frame.mid(11), 0}});
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    QCOMPARE(kind4, FrameGenerator::payload(4, 5, 5));
    generator.waitPlayed();
}

void tst_DeviceLink::silentLineClosesTheLinkAfterOneSecond()
{
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    QVERIFY(link.isOpen());
    QElapsedTimer timer;
    timer.start();
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    const qint64 elapsed = timer.elapsed();
    // A line that was never given up on would hold the read for ever; the upper bound only tells
    // that apart from a loaded machine.
    QVERIFY2(elapsed >= 1000 && elapsed < 30000, QByteArray::number(elapsed));
    QCOMPARE(link.state(), int(DeviceLink::Closed));
    // Once closed, the link stays closed, and later reads of packets or of single bytes fail as
    // well.
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    std::uint8_t byte = 0;
    QCOMPARE(link.readBytes(&byte, 1), -1);
}

void tst_DeviceLink::lastByteAfterTheLimitStillFails()
{
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    const QByteArray frame = validFrame(5, 1);
    // Marker and header arrive, the payload's last byte only 1500 ms later.
    generator.play({{frame.left(39), 1500}, {frame.right(1), 0}});
    DevicePacket kind5;
    DevicePacket kind4;
    // With 39 of 40 bytes received, the gap of 1500 ms still passes the limit of 1000 ms. The
    // bytes already read do not earn the frame extra time.
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    QCOMPARE(link.state(), int(DeviceLink::Closed));
    // The read gives up before the last byte is sent, so the playback has to finish before the
    // generator goes out of scope.
    generator.waitPlayed();
}

void tst_DeviceLink::silenceLimitIsTheOneSet()
{
    FrameGenerator generator;
    const QByteArray frame = validFrame(5, 1);
    {
        // Far past the default limit, well inside the one set: the frame is read.
        DeviceLink link(serialDeviceLink(generator.devicePath()));
        // Ten minutes against a gap of 1500 ms: the same playback that fails with the default
        // limit must now give a packet. The inner scopes end this link before the next one opens
        // the same device.
        link.setSilenceLimitMs(600000);
        generator.play({{frame.left(39), 1500}, {frame.right(1), 0}});
        DevicePacket kind5;
        DevicePacket kind4;
        QCOMPARE(link.readPacket(kind5, kind4), 1);
        QVERIFY(link.isOpen());
        generator.waitPlayed();
    }
    {
        // A shorter limit is kept to (never less than it).
        DeviceLink link(serialDeviceLink(generator.devicePath()));
        link.setSilenceLimitMs(300);
        QElapsedTimer timer;
        timer.start();
        DevicePacket kind5;
        DevicePacket kind4;
        // Nothing is written in this part, so only the limit of 300 ms can end the read.
        QCOMPARE(link.readPacket(kind5, kind4), -1);
        QVERIFY2(timer.elapsed() >= 300, QByteArray::number(timer.elapsed()));
        QCOMPARE(link.state(), int(DeviceLink::Closed));
    }
}

void tst_DeviceLink::portThatDoesNotExistStaysClosed()
{
    QTemporaryDir dir;
    // A path inside a new, empty temporary folder is sure not to exist, whatever devices the
    // machine has.
    DeviceLink link(serialDeviceLink(dir.filePath(QStringLiteral("ttyNONE0"))));
    QCOMPARE(link.state(), int(DeviceLink::Closed));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), -1);
}

void tst_DeviceLink::unpluggedDeviceClosesTheLink()
{
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    // Only a link that waited out its silence would take this long: the hang-up must end it.
    constexpr int silenceLimitMs = 240000;
    link.setSilenceLimitMs(silenceLimitMs);
    generator.write(validFrame(5, 1));
    DevicePacket kind5;
    DevicePacket kind4;
    // The waiting frame is read first, so the -1 after the hang-up cannot be confused with a
    // problem in reading that frame.
    QCOMPARE(link.readPacket(kind5, kind4), 1);
    generator.hangUp();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    QVERIFY2(timer.elapsed() < silenceLimitMs, QByteArray::number(timer.elapsed()));
    QVERIFY(!link.isOpen());
}

void tst_DeviceLink::writeBytesReachesTheDevice()
{
    FrameGenerator generator;
    DeviceLink link(serialDeviceLink(generator.devicePath()));
    // The length is given by hand: five letters and the byte 0x01, which has to arrive unchanged
    // although it is a control character.
    const QByteArray command("START\x01", 6);
    QVERIFY(link.writeBytes(reinterpret_cast<const std::uint8_t*>(command.constData()), command.size()));
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // The bytes may arrive in several pieces, so they are collected until all are there. The 30
    // seconds only keep a failed write from hanging the test.
    while (received.size() < command.size() && timer.elapsed() < 30000) {
        received += generator.readAvailable();
        QTest::qWait(10);
    }
    QCOMPARE(received, command);
}

void tst_DeviceLink::linkWithoutDeviceReadsNothing()
{
    // The braces matter: with round brackets the line would declare a function that returns a
    // DeviceLink.
    DeviceLink link{DeviceDescriptor()};
    QCOMPARE(link.state(), int(DeviceLink::Closed));
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link.readPacket(kind5, kind4), -1);
    QVERIFY(!link.writeBytes(reinterpret_cast<const std::uint8_t*>("x"), 1));
    std::uint8_t b = 0;
    QCOMPARE(link.readBytes(&b, 1), -1);
}

void tst_DeviceLink::replayRawFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.raw"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two little-endian values and one odd byte: 34 12 reads as 0x1234. The value 0xFFFF must come
    // back as data and not be taken for the end of the file.
    file.write(QByteArray("\x34\x12\xff\xff\x01", 5));
    file.close();
    std::unique_ptr<DeviceLink> link = DeviceLink::openReplayFile(path);
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link->readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.u16At(0)), 0x1234);
    QCOMPARE(link->readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.u16At(0)), 0xFFFF);
    QCOMPARE(link->readPacket(kind5, kind4), -1); // one byte left is no value
    // A missing file still gives a link object, whose first read fails; callers learn of the
    // problem from readPacket.
    QCOMPARE(DeviceLink::openReplayFile(dir.filePath(QStringLiteral("missing.raw")))->readPacket(kind5, kind4), -1);
}

void tst_DeviceLink::replayTextFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The letter is dropped and the digits around it are joined, so "12a34" gives 1234 and not 12.
    // The last line has no line break and still counts as a value.
    file.write("12a34\n5678\n9");
    file.close();
    std::unique_ptr<DeviceLink> link = DeviceLink::openReplayFile(path);
    DevicePacket kind5;
    DevicePacket kind4;
    QCOMPARE(link->readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.u16At(0)), 1234);
    QCOMPARE(link->readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.u16At(0)), 5678);
    QCOMPARE(link->readPacket(kind5, kind4), 1);
    QCOMPARE(int(kind5.u16At(0)), 9);
    QCOMPARE(link->readPacket(kind5, kind4), -1);
}

void tst_DeviceLink::enumerationListsDevicePaths()
{
    // The old entry shows that the list is replaced and not added to. The loop below also passes
    // on a machine with no ports at all.
    QStringList ports{QStringLiteral("stale")};
    QVERIFY(enumerateComPorts(ports));
    QVERIFY(!ports.contains(QStringLiteral("stale")));
    for (const QString& p : qAsConst(ports))
        QVERIFY2(p.startsWith(QLatin1Char('/')), qPrintable(p));
}

void tst_DeviceLink::extraPortsKeepOnlyCharacterDevices_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("only colons") << QStringLiteral(":::") << QStringList();
    QTest::newRow("one device") << QStringLiteral("/dev/null") << QStringList{"/dev/null"};
    QTest::newRow("twice") << QStringLiteral("/dev/null:/dev/null") << QStringList{"/dev/null"};
    // The empty entry between the two colons is skipped, and the order is that of the list:
    // sorting would put /dev/null first.
    QTest::newRow("order kept") << QStringLiteral("/dev/zero::/dev/null") << QStringList{"/dev/zero", "/dev/null"};
    QTest::newRow("relative") << QStringLiteral("dev/null:null") << QStringList();
    // An entry that is turned down does not end the search; the valid one after it is still kept.
    QTest::newRow("missing") << QStringLiteral("/dev/kestrilon-none:/dev/null") << QStringList{"/dev/null"};
    QTest::newRow("folder") << QStringLiteral("/dev") << QStringList();
    QTest::newRow("regular file") << QStringLiteral("/etc/hostname") << QStringList();
    QTest::newRow("not a path") << QStringLiteral("--help") << QStringList();
}

void tst_DeviceLink::extraPortsKeepOnlyCharacterDevices()
{
    QFETCH(QString, list);
    QFETCH(QStringList, expected);
    QCOMPARE(extraSerialPorts(list), expected);
}

void tst_DeviceLink::enumerationAddsTheVariablesPorts()
{
    FrameGenerator device;
    QVERIFY(device.isValid());
    // The variable holds a regular file and the same device twice. The file must be filtered out
    // and the device must appear once, which the count of 1 checks.
    qputenv("KESTRILON_SERIAL_PORTS", ("/etc/hostname:" + device.devicePath() + ":" + device.devicePath()).toLocal8Bit());
    QStringList ports;
    QVERIFY(enumerateComPorts(ports));
    qunsetenv("KESTRILON_SERIAL_PORTS");
    QCOMPARE(ports.count(device.devicePath()), 1);
    QVERIFY(!ports.contains(QStringLiteral("/etc/hostname")));
}

QTEST_GUILESS_MAIN(tst_DeviceLink)
#include "tst_DeviceLink.moc"

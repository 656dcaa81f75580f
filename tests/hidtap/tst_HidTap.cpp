// The HID reader library's search, reads and close on the fake device layer. StopRead is not
// called here: its flag is process-wide and never reset (tst_HidTapStop has its own process).
#include "StderrCapture.h"

#include "hidtap/HidTapLayer.h"
#include "hidtap/hidtap.h"
#include "platform/HidFakeDeviceLayer.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using Hid::HidFakeDeviceLayer;
using FakeDevice = HidFakeDeviceLayer::Device;
// Test data columns travel through QVariant, so Qt must know their types. Declaring the element
// type also covers the QVector<FakeDevice> column of the search table.
Q_DECLARE_METATYPE(FakeDevice)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace {

// The default flags describe a device the search accepts; setting one of them to false gives a
// device that matches by its numbers and is still passed over. Fields not set here, the report
// descriptor among them, keep FakeDevice's defaults.
FakeDevice device(const char* path, std::uint16_t vendor, std::uint16_t product, std::uint16_t version,
                  bool openable = true, bool hasDescriptor = true)
{
    FakeDevice d;
    d.entry.path = path;
    d.entry.vendorId = vendor;
    d.entry.productId = product;
    d.entry.releaseNumber = version;
    d.openable = openable;
    d.hasDescriptor = hasDescriptor;
    return d;
}

int count(const QByteArray& text, const char* what)
{
    return text.count(QByteArray(what));
}

// A record whose padding shows whether anything beyond its five bytes was written.
struct Guarded
{
    HidReadRecord record;
    // The fill covers the padding too, which assigning the members would not promise to do.
    // readErrorEndsTheRead relies on the same value to show that a failed read leaves the record
    // alone.
    Guarded() { std::memset(&record, 0xEE, sizeof record); }
    bool paddingUntouched() const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
        // Report bytes 1 to 4 lie at offsets 0 to 3 and byte 5 at offset 4, so padding starts at
        // 5. With a record of eight bytes, offsets 5, 6 and 7 are checked; without padding the
        // loop does not run.
        for (std::size_t i = 5; i < sizeof record; ++i) {
            if (bytes[i] != 0xEE)
                return false;
        }
        return true;
    }
};

}

// Qt Test runs init and cleanup around each test function and each data row, so the counts a test
// looks at, such as opens and reads, come from a fake layer of its own.
class tst_HidTap : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void search_data();
    void search();
    void failedEnumerationEndsWithoutEndText();
    void noDebugTextWithoutTheVariable();

    void reportForms_data();
    void reportForms();
    void completeReadDoesNotWait();
    void waitingReadPollsEveryMillisecond();
    void readErrorEndsTheRead_data();
    void readErrorEndsTheRead();
    void carelessCallers();
    void closeFromAnotherThreadEndsAWaitingRead();

private:
    // Owned here, while the library is handed the raw pointer. It has to stay alive as long as it
    // is installed.
    std::unique_ptr<HidFakeDeviceLayer> fake;
};

void tst_HidTap::init()
{
    // A value inherited from the shell would make noDebugTextWithoutTheVariable fail.
    qunsetenv("KESTRILON_HIDTAP_DEBUG");
    fake = std::make_unique<HidFakeDeviceLayer>();
    HidTap::useDeviceLayer(fake.get());
}

void tst_HidTap::cleanup()
{
    // Detached first because a failing QCOMPARE returns from the function at once: the library
    // then no longer points to the fake, which the next init replaces.
    HidTap::useDeviceLayer(nullptr);
    if (fake)
        QCOMPARE(fake->openDevices(), 0); // whatever a test opened is closed again
    fake.reset();
    qunsetenv("KESTRILON_HIDTAP_DEBUG");
}

// The entries of opens stand in the order of devices, and expected is an index into the same list.
// An attempt to open that fails is counted as well.
void tst_HidTap::search_data()
{
    QTest::addColumn<QVector<FakeDevice>>("devices");
    QTest::addColumn<quint32>("vendor");
    QTest::addColumn<quint32>("product");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<int>("expected"); // index of the device returned, -1 for null
    QTest::addColumn<QVector<int>>("opens"); // how often each device was opened

    const FakeDevice a = device("/dev/hidraw0", 0x1234, 0x5678, 0x0100);
    const FakeDevice otherVersion = device("/dev/hidraw1", 0x1234, 0x5678, 0x0200);
    const FakeDevice keyboard = device("/dev/hidraw2", 0x046D, 0xC31C, 0x6400);

    // Zero opens for both: the numbers are compared before opening, and a device that does not
    // match is left closed.
    QTest::newRow("no match") << QVector<FakeDevice>{keyboard, a} << 0x1111u << 0x2222u << 0x3333u
                              << -1 << QVector<int>{0, 0};
    QTest::newRow("no device at all") << QVector<FakeDevice>{} << 0x1234u << 0x5678u << 0x0100u << -1
                                      << QVector<int>{};
    // Two devices carry the wanted numbers. Index 1 is taken, and the 0 for index 2 shows that the
    // search stops there.
    QTest::newRow("first match in enumeration order")
        << QVector<FakeDevice>{keyboard, a, device("/dev/hidraw3", 0x1234, 0x5678, 0x0100)} << 0x1234u
        << 0x5678u << 0x0100u << 1 << QVector<int>{0, 1, 0};
    QTest::newRow("versions differ, first asked") << QVector<FakeDevice>{a, otherVersion} << 0x1234u
                                                  << 0x5678u << 0x0100u << 0 << QVector<int>{1, 0};
    QTest::newRow("versions differ, second asked") << QVector<FakeDevice>{a, otherVersion} << 0x1234u
                                                   << 0x5678u << 0x0200u << 1 << QVector<int>{0, 1};
    QTest::newRow("product differs") << QVector<FakeDevice>{device("/dev/hidraw4", 0x1234, 0x5679, 0x0100), a}
                                     << 0x1234u << 0x5678u << 0x0100u << 1 << QVector<int>{0, 1};
    QTest::newRow("vendor differs") << QVector<FakeDevice>{device("/dev/hidraw4", 0x1235, 0x5678, 0x0100), a}
                                    << 0x1234u << 0x5678u << 0x0100u << 1 << QVector<int>{0, 1};
    // The first device matches, is tried once and fails, and the search goes on to index 1: hence
    // one open each.
    QTest::newRow("cannot be opened, skipped")
        << QVector<FakeDevice>{device("/dev/hidraw5", 0x1234, 0x5678, 0x0100, false), a} << 0x1234u
        << 0x5678u << 0x0100u << 1 << QVector<int>{1, 1};
    QTest::newRow("only one that cannot be opened")
        << QVector<FakeDevice>{device("/dev/hidraw5", 0x1234, 0x5678, 0x0100, false)} << 0x1234u << 0x5678u
        << 0x0100u << -1 << QVector<int>{1};
    // Here opening succeeds and the missing descriptor rules the device out, so the search must
    // also close it again; search() checks that with openDevices.
    QTest::newRow("no descriptor before a match, not counted")
        << QVector<FakeDevice>{device("/dev/hidraw6", 0x1234, 0x5678, 0x0100, true, false), a} << 0x1234u
        << 0x5678u << 0x0100u << 1 << QVector<int>{1, 1};
    QTest::newRow("only one without descriptor")
        << QVector<FakeDevice>{device("/dev/hidraw6", 0x1234, 0x5678, 0x0100, true, false)} << 0x1234u
        << 0x5678u << 0x0100u << -1 << QVector<int>{1};
    // Only the low 16 bits count: 0xABCD1234 becomes 0x1234, 0xFFFF5678 becomes 0x5678 and
    // 0x00010100 becomes 0x0100, the numbers of device a.
    QTest::newRow("upper 16 bits set") << QVector<FakeDevice>{keyboard, a} << 0xABCD1234u << 0xFFFF5678u
                                       << 0x00010100u << 1 << QVector<int>{0, 1};
    // The counterpart: the low halves are 0, so device a is not matched although its numbers stand
    // in the upper halves.
    QTest::newRow("upper bits do not stand for the low ones")
        << QVector<FakeDevice>{a} << 0x12340000u << 0x56780000u << 0x01000000u << -1 << QVector<int>{0};
    // 0x10000 cut to 16 bits is 0. Zero is compared as a plain number and does not mean "any":
    // device a stays unopened and the device with zeros at index 1 is returned.
    QTest::newRow("all zero matches a zero device")
        << QVector<FakeDevice>{a, device("/dev/hidraw7", 0, 0, 0)} << 0x10000u << 0u << 0u << 1
        << QVector<int>{0, 1};
}

void tst_HidTap::search()
{
    QFETCH(QVector<FakeDevice>, devices);
    QFETCH(quint32, vendor);
    QFETCH(quint32, product);
    QFETCH(quint32, version);
    QFETCH(int, expected);
    QFETCH(QVector<int>, opens);

    // Devices are added in table order to an empty layer, so i serves as the fake's index too.
    for (int i = 0; i < devices.size(); ++i) {
        fake->addDevice(devices[i]);
        // Each device's report names it.
        fake->queueReport(std::size_t(i), {std::uint8_t(0xA0 + i), 0, 0, 0, std::uint8_t(0xB0 + i)});
    }
    qputenv("KESTRILON_HIDTAP_DEBUG", "1");
    StderrCapture capture;
    // Without a running capture, the empty text expected after a successful search would prove
    // nothing.
    QVERIFY(capture.active());
    void* handle = OpenHID(vendor, product, version);
    const QByteArray text = capture.finish();

    QCOMPARE(fake->enumerations(), 1);
    for (int i = 0; i < opens.size(); ++i)
        QCOMPARE(fake->opens(std::size_t(i)), opens[i]);
    if (expected < 0) {
        QVERIFY(!handle);
        // The whole text is compared, so a second end text or a message about a skipped device
        // would fail as well.
        QCOMPARE(text, QByteArray(HidTap::endOfEnumerationText));
        QCOMPARE(fake->openDevices(), 0);
        return;
    }
    QVERIFY(handle);
    QVERIFY(text.isEmpty());
    QCOMPARE(fake->openDevices(), 1); // the skipped ones are closed again
    Guarded g;
    QCOMPARE(ReadHID(handle, &g.record), 1);
    // The report tells which device is behind the handle, even where two share their numbers. For
    // expected 1 the bytes A1 00 00 00 B1 give 0x000000A1 here and 0xB1 below.
    QCOMPARE(g.record.reportBytes1To4, quint32(0xA0 + expected));
    QCOMPARE(g.record.reportByte5, quint8(0xB0 + expected));
    QCOMPARE(CloseHID(handle), 1);
}

void tst_HidTap::failedEnumerationEndsWithoutEndText()
{
    // This device would match, so the null handle below comes from the failed enumeration and not
    // from a search without a result.
    fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    fake->failEnumeration(true);
    qputenv("KESTRILON_HIDTAP_DEBUG", "1");
    StderrCapture capture;
    QVERIFY(!OpenHID(0x1234, 0x5678, 0x0100));
    // The enumeration never reported its end, so the end text is not written.
    QCOMPARE(capture.finish(), QByteArray());
    QCOMPARE(fake->opens(0), 0);
}

void tst_HidTap::noDebugTextWithoutTheVariable()
{
    const std::size_t d = fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    StderrCapture capture;
    // These numbers match nothing, so with the variable set this search would write the end text.
    QVERIFY(!OpenHID(0x1, 0x2, 0x3));
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    // The late report forces the read to wait, the case in which the pending text would appear if
    // the variable were set.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        fake->queueReport(d, {1, 2, 3, 4, 5});
    });
    HidReadRecord record{};
    const int read = ReadHID(handle, &record);
    // Joined before the next check: a failing QCOMPARE returns from the function, and destroying a
    // thread that can still be joined ends the program. The other tests with a thread keep this
    // order too.
    later.join();
    QCOMPARE(read, 1);
    QVERIFY(fake->reads() > 1); // it did wait
    QCOMPARE(CloseHID(handle), 1);
    QCOMPARE(capture.finish(), QByteArray());
}

void tst_HidTap::reportForms_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<std::vector<std::uint8_t>>("report"); // as hidraw hands it
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint8>("fifth");

    // The identifier 0x01 is dropped and the next four bytes are taken low byte first: 11 22 33 44
    // gives 0x44332211, and 0x55 is the fifth.
    QTest::newRow("numbered") << true << std::vector<std::uint8_t>{0x01, 0x11, 0x22, 0x33, 0x44, 0x55}
                              << 0x44332211u << quint8(0x55);
    QTest::newRow("numbered, identifier not passed on")
        << true << std::vector<std::uint8_t>{0x07, 0xFF, 0x00, 0x00, 0x80, 0x01} << 0x800000FFu << quint8(0x01);
    QTest::newRow("unnumbered (identifier 0 restored)")
        << false << std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55} << 0x44332211u << quint8(0x55);
    // Two data bytes arrive: 0x11 plus 0x22 shifted by 8 is 0x2211. Bytes the report does not
    // contain read as 0.
    QTest::newRow("numbered short") << true << std::vector<std::uint8_t>{0x01, 0x11, 0x22} << 0x00002211u
                                    << quint8(0);
    QTest::newRow("numbered identifier only") << true << std::vector<std::uint8_t>{0x01} << 0u << quint8(0);
    QTest::newRow("unnumbered short") << false << std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44} << 0x44332211u
                                      << quint8(0);
    QTest::newRow("unnumbered one byte") << false << std::vector<std::uint8_t>{0x9A} << 0x9Au << quint8(0);
    // Six bytes are one identifier and five data bytes, so 6 and 7 are dropped. The next row ends
    // with the same values after five bytes, since its report carries no identifier.
    QTest::newRow("numbered long, cut at six")
        << true << std::vector<std::uint8_t>{0x01, 1, 2, 3, 4, 5, 6, 7} << 0x04030201u << quint8(5);
    QTest::newRow("unnumbered long, cut at five")
        << false << std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7} << 0x04030201u << quint8(5);
}

void tst_HidTap::reportForms()
{
    QFETCH(bool, numbered);
    QFETCH(std::vector<std::uint8_t>, report);
    QFETCH(quint32, first);
    QFETCH(quint8, fifth);

    FakeDevice d = device("/dev/hidraw0", 0x1234, 0x5678, 0x0100);
    // The descriptor decides how the same bytes are read: 01 11 22 gives 0x00002211 if numbered
    // and 0x00221101 if not.
    d.descriptor = numbered ? HidFakeDeviceLayer::numberedDescriptor() : HidFakeDeviceLayer::unnumberedDescriptor();
    const std::size_t index = fake->addDevice(d);
    fake->queueReport(index, report);
    // A second report checks that nothing of the first is left over in the next record.
    fake->queueReport(index, numbered ? std::vector<std::uint8_t>{0x01} : std::vector<std::uint8_t>{0x00});
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    Guarded g;
    QCOMPARE(ReadHID(handle, &g.record), 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&g.record);
    // Little-endian at offset 0 whatever the host, one byte at offset 4.
    QCOMPARE(quint32(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | quint32(bytes[3]) << 24), first);
    QCOMPARE(quint8(bytes[4]), fifth);
    QCOMPARE(g.record.reportBytes1To4, first);
    QCOMPARE(g.record.reportByte5, fifth);
    QVERIFY(g.paddingUntouched());
    // The same record goes in again, so values of the first report that this read failed to
    // overwrite would show up below.
    QCOMPARE(ReadHID(handle, &g.record), 1);
    QCOMPARE(g.record.reportBytes1To4, 0u);
    QCOMPARE(g.record.reportByte5, quint8(0));
    QCOMPARE(CloseHID(handle), 1);
}

void tst_HidTap::completeReadDoesNotWait()
{
    const std::size_t d = fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    fake->queueReport(d, {1, 2, 3, 4, 5});
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    // Set after the open, so text captured here can come only from the read.
    qputenv("KESTRILON_HIDTAP_DEBUG", "1");
    StderrCapture capture;
    HidReadRecord record{};
    QCOMPARE(ReadHID(handle, &record), 1);
    QCOMPARE(capture.finish(), QByteArray());
    // The report was queued before the call, so a single read without a wait has to be enough.
    QCOMPARE(fake->reads(), 1);
    QCOMPARE(fake->immediateReads(), 1);
    QCOMPARE(record.reportBytes1To4, 0x04030201u);
    QCOMPARE(CloseHID(handle), 1);
}

void tst_HidTap::waitingReadPollsEveryMillisecond()
{
    const std::size_t d = fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    qputenv("KESTRILON_HIDTAP_DEBUG", "1");
    std::atomic<bool> queued{false};
    std::thread later([&] {
        // No report is there for about 50 ms, so the read goes through many short waits. How many
        // depends on scheduling, which is why the checks below compare with reads() and not with a
        // fixed number.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queued = true;
        fake->queueReport(d, {9, 8, 7, 6, 5});
    });
    StderrCapture capture;
    HidReadRecord record{};
    const int read = ReadHID(handle, &record);
    const QByteArray text = capture.finish();
    later.join();
    QCOMPARE(read, 1);
    QVERIFY(queued);
    QCOMPARE(record.reportBytes1To4, 0x06070809u);
    QCOMPARE(record.reportByte5, quint8(5));
    QCOMPARE(fake->immediateReads(), 1); // the first read did not wait
    QCOMPARE(fake->longestWaitMilliseconds(), 1);
    QCOMPARE(fake->readsInProgress(), 0); // nothing left pending
    // One pending text before each wait, nothing else.
    const int waits = fake->reads() - 1;
    QVERIFY(waits >= 1);
    QCOMPARE(count(text, HidTap::pendingReadText), waits);
    // The length rules out other text between the pending ones, which counting alone would miss.
    // With 41 reads there are 40 waits and exactly 40 texts.
    QCOMPARE(text.size(), waits * int(std::strlen(HidTap::pendingReadText)));
    QCOMPARE(CloseHID(handle), 1);
}

void tst_HidTap::readErrorEndsTheRead_data()
{
    QTest::addColumn<int>("waitFirst"); // milliseconds before the error

    QTest::newRow("error at once") << 0;
    QTest::newRow("error while waiting") << 20;
}

void tst_HidTap::readErrorEndsTheRead()
{
    QFETCH(int, waitFirst);
    const std::size_t d = fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    // In the first row the failure is in place before ReadHID starts; set from the thread, it
    // could come after the first read. The thread then has nothing to do but is still joined.
    if (!waitFirst)
        fake->failReads(d);
    std::thread later([&] {
        if (waitFirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitFirst));
            fake->failReads(d);
        }
    });
    Guarded g;
    const int read = ReadHID(handle, &g.record);
    later.join();
    QCOMPARE(read, 0);
    // Nothing written on failure.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&g.record);
    for (std::size_t i = 0; i < sizeof g.record; ++i)
        QCOMPARE(int(bytes[i]), 0xEE);
    // An error ends the read without another try. In the waiting row the number of reads depends
    // on timing, so it is not checked.
    if (!waitFirst)
        QCOMPARE(fake->reads(), 1);
    QCOMPARE(CloseHID(handle), 1);
}

void tst_HidTap::carelessCallers()
{
    const std::size_t d = fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    fake->queueReport(d, {1, 2, 3, 4, 5});
    HidReadRecord record{};
    QCOMPARE(CloseHID(nullptr), 0);
    QCOMPARE(ReadHID(nullptr, &record), 0);
    // A non-null address that OpenHID did not return is refused with 0, just like null.
    int notAHandle = 0;
    QCOMPARE(ReadHID(&notAHandle, &record), 0);
    QCOMPARE(CloseHID(&notAHandle), 0);

    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    // No record: nothing is read, so the report stays for the next read.
    QCOMPARE(ReadHID(handle, nullptr), 0);
    QCOMPARE(fake->reads(), 0);
    QCOMPARE(CloseHID(handle), 1);
    QCOMPARE(fake->openDevices(), 0);
    // A closed handle is refused, also when closed again.
    QCOMPARE(ReadHID(handle, &record), 0);
    QCOMPARE(CloseHID(handle), 0);

    // Two handles on one device are independent.
    void* first = OpenHID(0x1234, 0x5678, 0x0100);
    void* second = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(first && second && first != second);
    QCOMPARE(CloseHID(first), 1);
    // The report queued at the start is still there, as the call with a null record consumed
    // nothing, and closing the first handle left the second one usable. Bytes 1 2 3 4 give
    // 0x04030201.
    QCOMPARE(ReadHID(second, &record), 1);
    QCOMPARE(record.reportBytes1To4, 0x04030201u);
    QCOMPARE(CloseHID(second), 1);
}

void tst_HidTap::closeFromAnotherThreadEndsAWaitingRead()
{
    // No report is queued, so the read below would wait without end if closing the handle did not
    // stop it.
    fake->addDevice(device("/dev/hidraw0", 0x1234, 0x5678, 0x0100));
    void* handle = OpenHID(0x1234, 0x5678, 0x0100);
    QVERIFY(handle);
    std::atomic<int> closed{-1};
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        closed = CloseHID(handle);
    });
    HidReadRecord record{};
    const int read = ReadHID(handle, &record);
    closer.join();
    QCOMPARE(read, 0);
    QCOMPARE(closed.load(), 1);
    // The reader closed the device as it left.
    QCOMPARE(fake->openDevices(), 0);
    QCOMPARE(fake->readsInProgress(), 0);
    QCOMPARE(ReadHID(handle, &record), 0);
}

QTEST_GUILESS_MAIN(tst_HidTap)
#include "tst_HidTap.moc"

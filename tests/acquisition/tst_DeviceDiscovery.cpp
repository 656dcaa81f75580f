/*
 * Runs device discovery from port listing and BLE scan through probing to the final choice, with
 * pseudo-terminals for serial ports and a scripted adapter for the radio. Most tests follow one
 * path: install a platform, add ports, register a search log, shorten the timing, run the
 * discovery, then compare the selection and the exact log lines. The BLE platform and the
 * registered log are process-wide, so a test sets up its own before it calls the discovery. The
 * log lines show which branch was taken, even where two branches return the same selection.
 */
#include "BleTestSupport.h"
#include "acquisition/tools/FrameGenerator.h"

#include "acquisition/DeviceDiscovery.h"
#include "acquisition/DeviceEngine.h"
#include "app/ApplicationUiTranslator.h"
#include "app/DeviceSearchLog.h"
#include "app/LogFile.h"
#include "evidence/InterfaceLanguage.h"
#include "tests/QtWarnings.h"
#include "tests/StandardStreams.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class tst_DeviceDiscovery : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // Points the data and key folders into a temporary folder before any test runs, so that the
    // tests stay out of the user's own folders.
    void initTestCase();
    void init();
    void searchLogFileInTheDataFolder();
    void singleSerialPortIsNotProbed();
    void oneOfTwoPortsAnswers();
    void progressKeepsThePortWhole_data();
    void progressKeepsThePortWhole();
    void probingStopsAfterTheSecondConfirmation();
    void answeringPortAndBleDevice();
    void silentPortAndBleDevice();
    void twoSilentPortsGiveTheRawSelection();
    void portThatCannotOpenAndChatterWithoutFrames();
    void probingBudgetRunsOut();
    void portsAreSortedByPath();
    void bleScanMergesAndAccepts();
    void bleScanWithRecordsPastTheDeadline();
    void bleScanThatCannotStart();
    void bleScanWithoutTheBluetoothService();
    void probeOfABleCandidate();
    void selectionFromCandidates();
    void deviceChoice_data();
    void deviceChoice();
    void connectingNoticeWaitsForTheEngine();
};

namespace {

// A watcher that reports its advertisements as soon as it starts.
class ScriptedPlatform : public FakeBleAdapter {
public:
    struct Ad {
        QString name;
        std::uint64_t address;
        std::int16_t strength;
    };
    // Copied into each watcher when it is created, so a test must fill this, and failStart, before
    // the scan starts.
    QList<Ad> ads;
    bool failStart = false;

    std::shared_ptr<Watcher> createWatcher() override
    {
        auto w = std::make_shared<ScriptedWatcher>();
        w->ads = ads;
        if (failStart)
            w->startError = BlePlatformError{0x8007001Fu, QStringLiteral("The radio is off.")};
        return w;
    }

private:
    // Sends its advertisements from inside start(), on the caller's thread, so they are reported
    // before start() returns and a test needs no second thread to send them.
    struct ScriptedWatcher : FakeWatcher {
        QList<Ad> ads;
        void start() override
        {
            FakeWatcher::start();
            for (const Ad& ad : ads)
                advertise(ad.name, ad.address, ad.strength);
        }
    };
};

// Keeps each label in the order it was set. An empty list means that the discovery reported no
// progress at all.
class RecordingProgress : public DiscoveryProgress {
public:
    void setLabelText(const QString& text) override { labels << text; }
    QStringList labels;
};

// Answers with a fixed index, which may deliberately be out of range, and remembers the labels it
// was offered. An empty list afterwards means that it was not asked.
class FixedChooser : public DeviceChooser {
public:
    explicit FixedChooser(int answer) : m_answer(answer) {}
    int chooseDevice(const QStringList& labels) override
    {
        offered = labels;
        return m_answer;
    }
    QStringList offered;

private:
    int m_answer;
};

// Records both calls in one list, so that their order and number can be checked together.
class RecordingNotice : public ConnectingNotice {
public:
    void show() override { events << QStringLiteral("show"); }
    void hide() override { events << QStringLiteral("hide"); }
    QStringList events;
};

// Shortens the waits for tests; members not set here keep their defaults. The serial window stays
// at 2500 ms because an answering port ends its probe early, while a port that sends stray bytes
// uses the whole window.
DeviceDiscovery::Timing fastTimingDeviceDiscovery()
{
    DeviceDiscovery::Timing t;
    t.bleScanMs = 150;
    t.serialSettleMs = 100;
    t.serialProbeWindowMs = 2500;
    t.bleSettleMs = 50;
    t.bleProbeWindowMs = 700;
    return t;
}

// Resets the transport first and installs the scripted platform second, because freshTransport()
// puts a fake of its own in place. The caller may still fill in the advertisements afterwards:
// they are read only when a scan creates its watcher.
std::shared_ptr<ScriptedPlatform> platform()
{
    freshTransport();
    auto p = std::make_shared<ScriptedPlatform>();
    BleTransport::setPlatform(p);
    return p;
}

// DeviceSearch.log in a data folder of its own, registered as the process-wide device-search log
// for as long as it lives.
class SearchLog {
public:
    // Registering replaces the log registered before. With two of these alive, the newer one
    // receives the lines.
    SearchLog()
    {
        m_file.openInFolder(m_dir.path(), QStringLiteral("DeviceSearch.log"));
        registerDeviceSearchLog(&m_file);
    }
    // Runs before the members are destroyed, so the process-wide pointer is cleared while the file
    // still exists.
    ~SearchLog() { registerDeviceSearchLog(nullptr); }
    // The registered pointer refers to the m_file of this very object, so a copy would not be the
    // log that receives the lines.
    SearchLog(const SearchLog&) = delete;
    SearchLog& operator=(const SearchLog&) = delete;

    QString path() const { return m_dir.filePath(QStringLiteral("DeviceSearch.log")); }
    bool isOpen() const { return m_file.isOpen(); }

    // The texts of the lines. Every line must carry its time stamp and end in "\r\n"; one that
    // does not is returned marked, so that it cannot match an expected line.
    QStringList lines() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("[no file]")};
        QList<QByteArray> raw = file.readAll().split('\n');
        QStringList out;
        // Text that ends in "\n" splits into its lines and one empty last piece. Anything in that
        // piece is a line whose end was not written. An empty file gives just the empty piece,
        // hence no lines.
        if (!raw.takeLast().isEmpty())
            out << QStringLiteral("[unfinished last line]");
        // The split was at "\n" alone, so each line still ends in "\r". The pattern demands it
        // there and leaves it out of the captured text.
        static const QRegularExpression stamp(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d (.*)\r$"));
        for (const QByteArray& line : raw) {
            const QRegularExpressionMatch m = stamp.match(QString::fromUtf8(line));
            out << (m.hasMatch() ? m.captured(1) : QStringLiteral("[malformed] ") + QString::fromUtf8(line));
        }
        return out;
    }

private:
    // Declared before m_file and therefore destroyed after it: the log is closed before its folder
    // is removed.
    QTemporaryDir m_dir;
    LogFile m_file;
};

QStringList searchLines(const SearchLog& log)
{
    return log.lines();
}

// Pseudo-terminals named by links in one folder, so that their order by path is known.
struct Ports {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<FrameGenerator>> generators;
    QStringList paths;

    // Makes a pseudo-terminal and links it under a chosen name. A port that does not answer can
    // still be opened; it just sends nothing. The kind selects the stream, and the log names it by
    // another number: kind 4 is logged as device type 5, kind 5 as device type 1.
    QString add(const QString& name, bool answering, std::uint8_t kind = 4)
    {
        auto g = std::make_unique<FrameGenerator>();
        const QString path = dir.filePath(name);
        QFile::link(g->devicePath(), path);
        if (answering) {
            FrameGenerator::Stream s;
            s.kind = kind;
            g->startStream(s);
        }
        // The list owns the generators, so the terminals behind the links last as long as the
        // Ports object.
        generators.push_back(std::move(g));
        paths << path;
        return path;
    }
    DeviceDiscovery::PortLister lister() const
    {
        // The lister works on a copy of the paths, so it must be taken after the last port has
        // been added.
        const QStringList p = paths;
        return [p](QStringList& out) {
            out = p;
            return true;
        };
    }
};

}

void tst_DeviceDiscovery::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("KESTRILON_DATA_DIR", m_home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", m_home.filePath(QStringLiteral("keys")).toUtf8());
}

// Follows the log file through a whole start-up: an existing file is emptied, and each stage then
// adds its lines in a fixed order. The texts are cut out by position here instead of with
// SearchLog, which checks the stamp by pattern.
void tst_DeviceDiscovery::searchLogFileInTheDataFolder()
{
    platform();
    QTemporaryDir dataFolder;
    const QString path = dataFolder.filePath(QStringLiteral("DeviceSearch.log"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("a line of an earlier run that must go\r\n");
    }
    Ports ports;
    const QString only = ports.add(QStringLiteral("ttyA"), false);
    {
        // As the start-up does it: open, register, log its own first line, then discover and choose.
        LogFile file;
        QVERIFY(file.openInFolder(dataFolder.path(), QStringLiteral("DeviceSearch.log")));
        registerDeviceSearchLog(&file);
        deviceSearchLog("Application startup");
        DeviceDiscovery discovery;
        discovery.setTiming(fastTimingDeviceDiscovery());
        discovery.setPortLister(ports.lister());
        const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
        discovery.resolveDeviceChoice(selection, nullptr);
        // Unregistered before the block ends, because the registered pointer would otherwise
        // outlive the LogFile it points to.
        registerDeviceSearchLog(nullptr);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The second alternative accepts a run that passes midnight, when the date in the file is no
    // longer today's.
    QVERIFY(content.startsWith(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")).toLatin1())
            || content.mid(2, 1) == "/");
    QList<QByteArray> lines = content.split('\n');
    QVERIFY(lines.takeLast().isEmpty());
    QStringList texts;
    for (const QByteArray& line : lines) {
        QVERIFY2(line.size() > 20 && line.endsWith('\r'), line.constData());
        // The stamp "dd/MM/yyyy hh:mm:ss" and its space take 20 characters and the "\r" one more.
        // "Application startup" makes a line of 40, from which mid(20, 19) takes the text.
        texts << QString::fromUtf8(line.mid(20, line.size() - 21));
    }
    // The single port is resolved without a question, so the null chooser passed above makes no
    // difference.
    const QStringList expected{
        "Application startup",
        "CollectDeviceSelectionData entered",
        "COM enumeration found 1 ports",
        "BLE scan started",
        "BLE scan stopped by timeout",
        "BLE scan collected 0 raw devices",
        "BLE scan finished with 0 accepted devices",
        "Raw candidate list includes 0 BLE devices",
        "Total raw candidates: 1",
        "User/device selection resolved to " + only,
    };
    QCOMPARE(texts, expected);

    // Without a registered log the discovery writes nothing and does not fail.
    DeviceDiscovery unlogged;
    unlogged.setTiming(fastTimingDeviceDiscovery());
    unlogged.setPortLister(ports.lister());
    QCOMPARE(unlogged.CollectDeviceSelectionData(nullptr).comPorts, QStringList{only});
}

// Each test starts with a scripted platform that has no advertisements, so a test that adds none
// finds no BLE device.
void tst_DeviceDiscovery::init()
{
    platform();
}

// With one candidate in all there is nothing to tell apart, so the port is returned without a
// probe although it is silent. That shows in the missing progress labels and in a log that ends at
// the total. In silentPortAndBleDevice the same port is probed, because a second candidate stands
// beside it.
void tst_DeviceDiscovery::singleSerialPortIsNotProbed()
{
    platform();
    Ports ports;
    const QString only = ports.add(QStringLiteral("ttyA"), false);
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    RecordingProgress progress;
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(&progress);
    QCOMPARE(selection.comPorts, QStringList{only});
    QCOMPARE(selection.labels, QStringList{only});
    QVERIFY(selection.bleDeviceIds.isEmpty());
    QVERIFY(progress.labels.isEmpty());
    const QStringList expected{
        "CollectDeviceSelectionData entered",
        "COM enumeration found 1 ports",
        "BLE scan started",
        "BLE scan stopped by timeout",
        "BLE scan collected 0 raw devices",
        "BLE scan finished with 0 accepted devices",
        "Raw candidate list includes 0 BLE devices",
        "Total raw candidates: 1",
    };
    QCOMPARE(searchLines(log), expected);
}

// Two candidates make the discovery probe each port in turn, and only the one that sends frames is
// kept. The progress label is set once for each port, the silent one included.
void tst_DeviceDiscovery::oneOfTwoPortsAnswers()
{
    platform();
    Ports ports;
    const QString silent = ports.add(QStringLiteral("ttyA"), false);
    const QString answering = ports.add(QStringLiteral("ttyB"), true, 4);
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    RecordingProgress progress;
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(&progress);
    QCOMPARE(selection.comPorts, QStringList{answering});
    QCOMPARE(selection.labels, QStringList{answering});
    QCOMPARE(progress.labels,
             (QStringList{QStringLiteral("Searching for Tarnovelle Devices...\nChecking ") + silent,
                          QStringLiteral("Searching for Tarnovelle Devices...\nChecking ") + answering}));
    const QStringList lines = searchLines(log);
    // The comparison starts at the total, since the lines before it belong to the enumeration and
    // the BLE scan. If the total were missing, indexOf would give -1 and the comparison below
    // would fail.
    const QStringList tail = lines.mid(lines.indexOf(QStringLiteral("Total raw candidates: 2")));
    const QStringList expected{
        "Total raw candidates: 2",
        "Quick probe start for " + silent,
        "Quick probe aborted: device status invalid for kestrilon",
        "Quick probe start for " + answering,
        "Quick probe packet received, device type 5",
        "COM candidate confirmed",
        "Single confirmed COM candidate selected",
    };
    QCOMPARE(tail, expected);
}

// The port being checked is a path: inside a right-to-left sentence it keeps its own order
// ("/dev/ttyS0", never "dev/ttyS0/").
void tst_DeviceDiscovery::progressKeepsThePortWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("searching");
    QTest::addColumn<QString>("checking");
    // True for the right-to-left languages, where the port must be wrapped in direction marks. An
    // empty "searching" column means that the first line need only differ from the English text.
    QTest::addColumn<bool>("isolated");
    QTest::newRow("en") << "en" << "Searching for Tarnovelle Devices..." << "Checking" << false;
    QTest::newRow("he") << "he" << QString() << QStringLiteral("בודק") << true;
    QTest::newRow("ar") << "ar" << QString() << QStringLiteral("جارٍ الفحص") << true;
    QTest::newRow("fr") << "fr" << QString() << QStringLiteral("Vérification") << false;
}

void tst_DeviceDiscovery::progressKeepsThePortWhole()
{
    QFETCH(QString, language);
    QFETCH(QString, searching);
    QFETCH(QString, checking);
    QFETCH(bool, isolated);
    platform();
    Ports ports;
    const QString silent = ports.add(QStringLiteral("ttyA"), false);
    const QString answering = ports.add(QStringLiteral("ttyB"), true, 4);
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    RecordingProgress progress;
    {
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        setRunInterfaceLanguage(language);
        // Declared after the translator, so it runs first on the way out and removes the
        // translator before that object is destroyed. It also puts the language back to English
        // for the tests that follow, even when something returns early.
        const auto restore = qScopeGuard([&] {
            QCoreApplication::removeTranslator(&translator);
            setRunInterfaceLanguage(QStringLiteral("en"));
        });
        discovery.CollectDeviceSelectionData(&progress);
    }
    QCOMPARE(progress.labels.size(), 2);
    const QStringList shownPorts{silent, answering};
    for (int i = 0; i < 2; ++i) {
        const QStringList lines = progress.labels.at(i).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        if (!searching.isEmpty())
            QCOMPARE(lines.at(0), searching);
        else
            QVERIFY2(lines.at(0) != QLatin1String("Searching for Tarnovelle Devices..."), qPrintable(lines.at(0)));
        // U+2066 opens a left-to-right isolate and U+2069 closes it. The path between them keeps
        // its own order, and its slashes are not moved by the sentence around it.
        const QString port = isolated ? QChar(0x2066) + shownPorts.at(i) + QChar(0x2069) : shownPorts.at(i);
        QCOMPARE(lines.at(1), checking + QLatin1Char(' ') + port);
    }
}

// Two confirmed ports already mean that a choice is needed, so the third is not probed, although
// it would answer, and is missing from the selection. The log has two probe starts and ends at the
// second confirmation, without a closing line about the result.
void tst_DeviceDiscovery::probingStopsAfterTheSecondConfirmation()
{
    platform();
    Ports ports;
    const QString a = ports.add(QStringLiteral("ttyA"), true, 5);
    const QString b = ports.add(QStringLiteral("ttyB"), true, 4);
    ports.add(QStringLiteral("ttyC"), true, 5);
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
    QCOMPARE(selection.comPorts, (QStringList{a, b}));
    QCOMPARE(selection.labels, (QStringList{a, b}));
    const QStringList lines = searchLines(log);
    QCOMPARE(lines.filter(QStringLiteral("Quick probe start for ")).size(), 2);
    QCOMPARE(lines.count(QStringLiteral("Quick probe packet received, device type 1")), 1);
    QCOMPARE(lines.count(QStringLiteral("Quick probe packet received, device type 5")), 1);
    QCOMPARE(lines.last(), QStringLiteral("COM candidate confirmed"));
}

// One port and one BLE device make two candidates, so the port is probed. Once confirmed it comes
// first in the labels, with the BLE device after it; the choice by index relies on that order.
void tst_DeviceDiscovery::answeringPortAndBleDevice()
{
    auto p = platform();
    p->ads = {{QStringLiteral("Tarnovelle X"), 0xA4C138F00B12ULL, -60}};
    Ports ports;
    const QString a = ports.add(QStringLiteral("ttyA"), true, 5);
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
    QCOMPARE(selection.comPorts, QStringList{a});
    QCOMPARE(selection.labels, (QStringList{a, QStringLiteral("Tarnovelle X")}));
    QCOMPARE(selection.bleDeviceIds, QStringList{QStringLiteral("A4C138F00B12")});
    const QStringList lines = searchLines(log);
    QVERIFY(lines.contains(QStringLiteral("BLE candidate accepted")));
    QVERIFY(lines.contains(QStringLiteral("Raw candidate list includes 1 BLE devices")));
    QCOMPARE(lines.last(), QStringLiteral("Returning mixed candidate list of size 2"));
}

// A port that stays silent is dropped when a BLE device was found, which leaves the BLE device as
// the only candidate.
void tst_DeviceDiscovery::silentPortAndBleDevice()
{
    auto p = platform();
    // The address has ten hex digits and the id twelve, so the id expected below starts with two
    // zeros.
    p->ads = {{QStringLiteral("Tarnovelle Y"), 0x1122334455ULL, -70}};
    Ports ports;
    ports.add(QStringLiteral("ttyA"), false);
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
    QVERIFY(selection.comPorts.isEmpty());
    QCOMPARE(selection.labels, QStringList{QStringLiteral("Tarnovelle Y")});
    QCOMPARE(selection.bleDeviceIds, QStringList{QStringLiteral("001122334455")});
    QCOMPARE(searchLines(log).last(), QStringLiteral("No confirmed COM, returning BLE-only selection"));
}

// When no port is confirmed and no BLE device was found, the result is the unprobed list rather
// than nothing, so silent ports can still be chosen.
void tst_DeviceDiscovery::twoSilentPortsGiveTheRawSelection()
{
    platform();
    Ports ports;
    const QString a = ports.add(QStringLiteral("ttyA"), false);
    const QString b = ports.add(QStringLiteral("ttyB"), false);
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister(ports.lister());
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
    QCOMPARE(selection.comPorts, (QStringList{a, b}));
    QCOMPARE(selection.labels, (QStringList{a, b}));
    const QStringList lines = searchLines(log);
    QCOMPARE(lines.count(QStringLiteral("Quick probe aborted: device status invalid for kestrilon")), 2);
    QCOMPARE(lines.last(), QStringLiteral("No confirmed COM and no BLE candidates, returning raw selection"));
}

void tst_DeviceDiscovery::portThatCannotOpenAndChatterWithoutFrames()
{
    platform();
    Ports ports;
    const QString chatty = ports.add(QStringLiteral("ttyA"), false);
    // A path that was never linked to a terminal, so opening it fails. It is appended to the list
    // by hand because add() would create a working port.
    const QString missing = ports.dir.filePath(QStringLiteral("ttyB"));
    ports.paths << missing;
    std::atomic<bool> chatting{true};
    // Sends bytes that never form a frame. The probe then ends with "timed out", whereas a port
    // that sends nothing at all is logged as "device status invalid".
    std::thread chatter([&] {
        while (chatting) {
            ports.generators.front()->write(QByteArray(4, 'Z'));
            QThread::msleep(5);
        }
    });
    SearchLog log;
    DeviceDiscovery discovery;
    DeviceDiscovery::Timing timing = fastTimingDeviceDiscovery();
    // The chattering port uses its whole window, so the window is shortened here.
    timing.serialProbeWindowMs = 1500;
    discovery.setTiming(timing);
    discovery.setPortLister(ports.lister());
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
    // The thread is stopped and joined before the first check. A failing check returns from the
    // test, and destroying a joinable std::thread ends the process.
    chatting = false;
    chatter.join();
    QCOMPARE(selection.comPorts, (QStringList{chatty, missing}));
    const QStringList lines = searchLines(log);
    const QStringList tail = lines.mid(lines.indexOf(QStringLiteral("Total raw candidates: 2")) + 1);
    const QStringList expected{
        "Quick probe start for " + chatty,
        "Quick probe timed out",
        "Quick probe start for " + missing,
        "Quick probe failed: device open returned not okay",
        "No confirmed COM and no BLE candidates, returning raw selection",
    };
    QCOMPARE(tail, expected);
}

void tst_DeviceDiscovery::probingBudgetRunsOut()
{
    platform();
    Ports ports;
    // The silent port must be first by path, because it has to use up the budget before the two
    // answering ports get their turn.
    const QString a = ports.add(QStringLiteral("ttyA"), false);
    const QString b = ports.add(QStringLiteral("ttyB"), true);
    const QString c = ports.add(QStringLiteral("ttyC"), true);
    SearchLog log;
    DeviceDiscovery discovery;
    DeviceDiscovery::Timing timing = fastTimingDeviceDiscovery();
    // The budget is this value times the number of ports, but not less than the minimum set below.
    timing.probeBudgetPerPortMs = 100;
    timing.minProbeBudgetMs = 0; // 300 ms in all: spent by the first, silent, port
    discovery.setTiming(timing);
    discovery.setPortLister(ports.lister());
    const DeviceSelectionData selection = discovery.CollectDeviceSelectionData(nullptr);
    // The last two ports would have answered but were not probed, so the whole unprobed list comes
    // back. Unlike in twoSilentPortsGiveTheRawSelection, no closing line follows the last probe.
    QCOMPARE(selection.comPorts, (QStringList{a, b, c}));
    const QStringList lines = searchLines(log);
    QCOMPARE(lines.filter(QStringLiteral("Quick probe start for ")), QStringList{"Quick probe start for " + a});
    QCOMPARE(lines.last(), QStringLiteral("Quick probe aborted: device status invalid for kestrilon"));
}

void tst_DeviceDiscovery::portsAreSortedByPath()
{
    platform();
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    discovery.setPortLister([](QStringList& out) {
        // The order is by character, not by number: "ttyUSB10" comes before "ttyUSB2" because '1'
        // sorts before '2'. None of these paths exists, so listing them must not depend on opening
        // them.
        out = QStringList{"/nonexistent/ttyUSB2", "/nonexistent/ttyACM0", "/nonexistent/ttyUSB10"};
        return true;
    });
    const QList<DeviceCandidate> candidates = discovery.enumerateDeviceCandidates();
    QStringList labels;
    for (const DeviceCandidate& c : candidates) {
        labels << c.label;
        QCOMPARE(c.label, c.comPort);
        QVERIFY(c.bleDeviceId.isEmpty());
    }
    QCOMPARE(labels, (QStringList{"/nonexistent/ttyACM0", "/nonexistent/ttyUSB10", "/nonexistent/ttyUSB2"}));
    QCOMPARE(searchLines(log).first(), QStringLiteral("COM enumeration found 3 ports"));

    // Takes over as the registered log, so the lines of the second discovery go to a file of their
    // own.
    SearchLog failedLog;
    DeviceDiscovery failing;
    failing.setTiming(fastTimingDeviceDiscovery());
    // Fills the list and still reports failure: the result must be ignored, so "/stale" gives no
    // candidate and the count is 0.
    failing.setPortLister([](QStringList& out) {
        out = QStringList{"/stale"};
        return false;
    });
    QVERIFY(failing.enumerateDeviceCandidates().isEmpty());
    QCOMPARE(searchLines(failedLog).first(), QStringLiteral("COM enumeration found 0 ports"));
}

// Four advertisements give two raw devices. The two reports of 0xA1 become one device under the
// later name, "Tarnovelle new name". Neither 0xB2 nor 0xC3 reaches the result, yet the log has
// only one rejection.
void tst_DeviceDiscovery::bleScanMergesAndAccepts()
{
    auto p = platform();
    p->ads = {
        {QStringLiteral("Tarnovelle old name"), 0xA1, -80},
        {QStringLiteral("Tarnovelle silent"), 0xB2, 0}, // no signal strength reported
        {QStringLiteral("Tarnovelle new name"), 0xA1, -55}, // the same device again
        {QStringLiteral("Someone else"), 0xC3, -40},
    };
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    // Both lists already hold an entry, to show that the scan appends to them and does not clear
    // them.
    QStringList names{QStringLiteral("kept")};
    QStringList ids{QStringLiteral("kept")};
    discovery.scanBleDevices(names, ids);
    QCOMPARE(names, (QStringList{"kept", "Tarnovelle new name"}));
    QCOMPARE(ids, (QStringList{"kept", "0000000000A1"}));
    // The closing count is the length of the list passed in, so it is 2 here: the entry that was
    // already there and the one accepted device.
    const QStringList expected{
        "BLE scan started",
        "BLE scan stopped by timeout",
        "BLE scan collected 2 raw devices",
        "BLE candidate accepted",
        "BLE candidate rejected",
        "BLE scan finished with 2 accepted devices",
    };
    QCOMPARE(searchLines(log), expected);
}

// Both records are waiting when the scan is polled. The deadline is checked after a record has
// been merged, so the first is kept and still judged, while the second is left behind. The log
// names a forced stop in place of the normal timeout.
void tst_DeviceDiscovery::bleScanWithRecordsPastTheDeadline()
{
    auto p = platform();
    p->ads = {{QStringLiteral("Tarnovelle 1"), 1, -50}, {QStringLiteral("Tarnovelle 2"), 2, -50}};
    SearchLog log;
    DeviceDiscovery discovery;
    DeviceDiscovery::Timing timing = fastTimingDeviceDiscovery();
    timing.bleScanMs = -1; // the deadline has passed when the first record is merged
    discovery.setTiming(timing);
    QStringList names;
    QStringList ids;
    discovery.scanBleDevices(names, ids);
    const QStringList expected{
        "BLE scan started",
        "BLE scan forced stop after processing loop timeout",
        "BLE scan collected 1 raw devices",
        "BLE candidate accepted",
        "BLE scan finished with 1 accepted devices",
    };
    QCOMPARE(searchLines(log), expected);
    QCOMPARE(ids, QStringList{QStringLiteral("000000000001")});
}

// A watcher that fails to start leaves a scan that is already finished, so the loop ends long
// before its time. The transport's error text becomes a line of the search log between the start
// and the count, and no line speaks of a timeout.
void tst_DeviceDiscovery::bleScanThatCannotStart()
{
    auto p = platform();
    p->failStart = true;
    SearchLog log;
    DeviceDiscovery discovery;
    DeviceDiscovery::Timing timing = fastTimingDeviceDiscovery();
    timing.bleScanMs = kLongWaitMs; // the finished scan ends it at once
    discovery.setTiming(timing);
    QStringList names;
    QStringList ids;
    QElapsedTimer timer;
    timer.start();
    // Created just before the scan, so that it captures only what the scan itself writes to the
    // two streams.
    StandardStreams streams;
    QVERIFY(streams.isValid());
    discovery.scanBleDevices(names, ids);
    QVERIFY(timer.elapsed() < kPromptMs);
    // The failure is the search log's to keep: the examiner's terminal shows nothing.
    QCOMPARE(streams.out(), QByteArray());
    QCOMPARE(streams.err(), QByteArray());
    const QStringList lines = searchLines(log);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("BLE scan started"));
    // The source line number is matched as any digits, so that edits to BleScanning.cpp do not
    // break the test.
    QVERIFY2(QRegularExpression(QStringLiteral("^BleScanning\\.cpp:\\d+ StartDeviceScan catch: The radio is off\\. "
                                               "\\[HRESULT: 0x8007001f\\]$"))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    QCOMPARE(lines.mid(2), (QStringList{"BLE scan collected 0 raw devices", "BLE scan finished with 0 accepted devices"}));
    QVERIFY(transportError().contains(QStringLiteral("StartDeviceScan catch: The radio is off. [HRESULT: 0x8007001f]")));

    // With no search log (a tool, not the start-up) the failure goes to standard error, never to
    // standard output, which carries a tool's answer.
    registerDeviceSearchLog(nullptr);
    // A second capture, so that what is read from it comes from the scan without a log.
    StandardStreams unlogged;
    QVERIFY(unlogged.isValid());
    discovery.scanBleDevices(names, ids);
    QCOMPARE(unlogged.out(), QByteArray());
    // Only the end of the text is compared, which leaves open what stands before the message.
    const QByteArray err = unlogged.err();
    QVERIFY2(err.endsWith("StartDeviceScan catch: The radio is off. [HRESULT: 0x8007001f]\n"), err.constData());
}

// The search over Qt Bluetooth on a machine without BlueZ (here: no system bus at all) says the
// absence as a scan that cannot start, and Qt prints nothing on standard error.
void tst_DeviceDiscovery::bleScanWithoutTheBluetoothService()
{
    freshTransport();
    // The folder stays empty, so the socket path made from it leads nowhere and connecting to the
    // system bus fails.
    QTemporaryDir noBus;
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + noBus.filePath(QStringLiteral("system_bus_socket")).toUtf8());
    // Restores the variable on every way out, a failing check included. A null value means that it
    // was not set before, so it is removed rather than set to an empty string.
    const auto restore = qScopeGuard([&] {
        if (before.isNull())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
    });
    // Checks the precondition: with a Bluetooth service within reach, the scan below could start
    // and would test something else.
    QVERIFY(!bluetoothServiceRunning());
    // Collects Qt's own messages from here on, so that the last check can show that there were
    // none.
    QtWarnings messages;
    BleTransport::setPlatform(createQtBleAdapter());
    SearchLog log;
    DeviceDiscovery discovery;
    DeviceDiscovery::Timing timing = fastTimingDeviceDiscovery();
    timing.bleScanMs = kLongWaitMs; // the finished scan ends it at once
    discovery.setTiming(timing);
    QStringList names;
    QStringList ids;
    StandardStreams streams;
    QVERIFY(streams.isValid());
    discovery.scanBleDevices(names, ids);
    QCOMPARE(streams.out(), QByteArray());
    QCOMPARE(streams.err(), QByteArray());
    const QStringList lines = searchLines(log);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("BLE scan started"));
    // The code after HRESULT is matched as any hex number; only the wording of the message is
    // fixed.
    QVERIFY2(QRegularExpression(QStringLiteral("^BleScanning\\.cpp:\\d+ StartDeviceScan catch: No Bluetooth adapter is "
                                               "present \\[HRESULT: 0x[0-9a-f]+\\]$"))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    QCOMPARE(lines.mid(2), (QStringList{"BLE scan collected 0 raw devices", "BLE scan finished with 0 accepted devices"}));
    QVERIFY2(transportError().contains(QStringLiteral("StartDeviceScan catch: No Bluetooth adapter is present [HRESULT: 0x")),
             qPrintable(transportError()));
    QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join(QLatin1Char('|'))));
}

// Probes one BLE candidate twice: first with a device thread that sends frames, then with nobody
// sending. The first must confirm and leave no subscription behind; the second must run out its
// window of 700 ms and fail.
void tst_DeviceDiscovery::probeOfABleCandidate()
{
    auto p = platform();
    p->addDevice(0xA4C138F00B12ULL);
    auto characteristic = p->dataCharacteristic(0xA4C138F00B12ULL);
    std::atomic<bool> sending{true};
    std::thread device([&] {
        int counter = 0;
        while (sending) {
            // Sends only while somebody is subscribed, so the frames start when the probe has
            // opened its link and stop when it closes it. The counter goes into each payload, so
            // successive frames differ.
            if (characteristic->handlerCount() > 0)
                characteristic->notify(FrameGenerator::frame(5, 1, FrameGenerator::payload(5, static_cast<std::uint8_t>(counter++), 1)));
            QThread::msleep(16);
        }
    });
    SearchLog log;
    DeviceDiscovery discovery;
    discovery.setTiming(fastTimingDeviceDiscovery());
    const bool confirmed = discovery.quickProbeDevice(DeviceCandidate{QString(), QStringLiteral("A4C138F00B12"), QStringLiteral("Tarnovelle")});
    // The thread uses locals of this test by reference, so it is stopped and joined before any
    // check can return.
    sending = false;
    device.join();
    QVERIFY(confirmed);
    QCOMPARE(searchLines(log), (QStringList{"Quick probe start for BLE candidate", "Quick probe packet received, device type 1"}));
    QCOMPARE(characteristic->handlerCount(), 0); // the probe's link was closed

    // The device is still known to the platform, so the link can be opened again, but no frame
    // arrives. A silent BLE device is logged as "timed out", not as the invalid status that a
    // silent serial port gives.
    SearchLog quietLog;
    DeviceDiscovery quiet;
    quiet.setTiming(fastTimingDeviceDiscovery());
    QVERIFY(!quiet.quickProbeDevice(DeviceCandidate{QString(), QStringLiteral("A4C138F00B12"), QStringLiteral("Tarnovelle")}));
    QCOMPARE(searchLines(quietLog), (QStringList{"Quick probe start for BLE candidate", "Quick probe timed out"}));
}

// A candidate counts as a port or as a BLE device by which of its two ids is filled. The labels
// keep the order of the candidates, and an empty input gives an empty selection.
void tst_DeviceDiscovery::selectionFromCandidates()
{
    const QList<DeviceCandidate> candidates{
        {QStringLiteral("/dev/ttyUSB0"), QString(), QStringLiteral("/dev/ttyUSB0")},
        {QStringLiteral("/dev/ttyUSB1"), QString(), QStringLiteral("/dev/ttyUSB1")},
        {QString(), QStringLiteral("A4C138F00B12"), QStringLiteral("Tarnovelle")},
    };
    const DeviceSelectionData s = DeviceDiscovery::deviceSelectionFrom(candidates);
    QCOMPARE(s.comPorts, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    QCOMPARE(s.labels, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "Tarnovelle"}));
    QCOMPARE(s.bleDeviceIds, QStringList{"A4C138F00B12"});
    QVERIFY(DeviceDiscovery::deviceSelectionFrom({}).labels.isEmpty());
}

void tst_DeviceDiscovery::deviceChoice_data()
{
    QTest::addColumn<QStringList>("comPorts");
    QTest::addColumn<QStringList>("bleIds");
    QTest::addColumn<int>("answer"); // -2: no chooser
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<QString>("bleId");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("asked");
    QTest::newRow("nothing found") << QStringList() << QStringList() << 0 << "" << "" << "User/device selection returned no device" << false;
    // With one candidate the answer 5 would be out of range, so a resolved port shows that the
    // chooser was not asked.
    QTest::newRow("one port, no question") << QStringList{"/dev/ttyUSB0"} << QStringList() << 5 << "/dev/ttyUSB0" << ""
                                           << "User/device selection resolved to /dev/ttyUSB0" << false;
    QTest::newRow("one BLE device") << QStringList() << QStringList{"A4C138F00B12"} << 5 << "" << "A4C138F00B12"
                                    << "User/device selection resolved to BLE device" << false;
    // The answer is an index into the labels, ports first: with two ports, index 2 is the first
    // BLE id.
    QTest::newRow("third of three is BLE") << QStringList{"/dev/ttyS0", "/dev/ttyS1"} << QStringList{"A4C138F00B12"} << 2 << ""
                                           << "A4C138F00B12" << "User/device selection resolved to BLE device" << true;
    QTest::newRow("second port") << QStringList{"/dev/ttyS0", "/dev/ttyS1"} << QStringList() << 1 << "/dev/ttyS1" << ""
                                 << "User/device selection resolved to /dev/ttyS1" << true;
    // A chooser closed without a choice answers -1. That ends like an answer past the end of the
    // list: both ids stay empty.
    QTest::newRow("closed without choice") << QStringList{"/dev/ttyS0", "/dev/ttyS1"} << QStringList() << -1 << "" << ""
                                           << "User/device selection returned no device" << true;
    QTest::newRow("answer out of range") << QStringList{"/dev/ttyS0", "/dev/ttyS1"} << QStringList() << 7 << "" << ""
                                         << "User/device selection returned no device" << true;
    QTest::newRow("several without chooser") << QStringList{"/dev/ttyS0", "/dev/ttyS1"} << QStringList() << -2 << "" << ""
                                             << "User/device selection returned no device" << false;
}

void tst_DeviceDiscovery::deviceChoice()
{
    QFETCH(QStringList, comPorts);
    QFETCH(QStringList, bleIds);
    QFETCH(int, answer);
    QFETCH(QString, comPort);
    QFETCH(QString, bleId);
    QFETCH(QString, line);
    QFETCH(bool, asked);
    DeviceSelectionData selection;
    selection.comPorts = comPorts;
    selection.bleDeviceIds = bleIds;
    selection.labels = comPorts;
    // The BLE labels are added after the ports, the order in which the answer is translated back
    // into a port or a BLE id.
    for (const QString& id : bleIds)
        selection.labels << QStringLiteral("Tarnovelle ") + id;
    SearchLog log;
    DeviceDiscovery discovery;
    FixedChooser chooser(answer);
    const DeviceDescriptor d = discovery.resolveDeviceChoice(selection, answer == -2 ? nullptr : &chooser);
    QCOMPARE(d.comPort, comPort);
    QCOMPARE(d.bleDeviceId, bleId);
    QCOMPARE(searchLines(log), QStringList{line});
    // The chooser stores what it was offered, so a list that is not empty shows that it was asked.
    QCOMPARE(!chooser.offered.isEmpty(), asked);
    if (asked)
        QCOMPARE(chooser.offered, selection.labels);
}

// The notice stays up until the engine is connected or the passes are used up. The first half uses
// an engine that never connects, the second one that is connected already.
void tst_DeviceDiscovery::connectingNoticeWaitsForTheEngine()
{
    DeviceDiscovery::Timing timing;
    timing.connectingPasses = 4;
    timing.connectingSleepMs = 50;
    DeviceDiscovery discovery;
    discovery.setTiming(timing);
    {
        // An empty descriptor names no device, so all 4 passes of 50 ms are slept out: 200 ms,
        // checked with a tolerance of 10.
        DeviceEngine engine{DeviceDescriptor(), nullptr};
        RecordingNotice notice;
        QElapsedTimer timer;
        timer.start();
        discovery.showConnectingNotice(engine, &notice);
        QVERIFY(timer.elapsed() >= 4 * 50 - 10);
        QCOMPARE(notice.events, (QStringList{"show", "hide"}));
    }
    FrameGenerator generator;
    generator.startStream(FrameGenerator::Stream());
    DeviceEngine::Timing engineTiming;
    engineTiming.serialSettleMs = 20;
    DeviceDescriptor d;
    d.comPort = generator.devicePath();
    DeviceEngine engine(d, nullptr, engineTiming);
    // The engine must be connected before the notice is shown, otherwise the first pass would
    // sleep for kLongWaitMs and the time check would fail.
    QVERIFY(waitFor([&] { return engine.isConnected(); }));
    RecordingNotice notice;
    timing.connectingPasses = 20;
    timing.connectingSleepMs = kLongWaitMs;
    discovery.setTiming(timing);
    QElapsedTimer timer;
    timer.start();
    discovery.showConnectingNotice(engine, &notice);
    QVERIFY(timer.elapsed() < kPromptMs); // no pass was slept out
    // The notice is shown and hidden once even when there is nothing to wait for.
    QCOMPARE(notice.events, (QStringList{"show", "hide"}));
    // Stops the engine while the generator behind its port still exists.
    engine.stop();
}

QTEST_GUILESS_MAIN(tst_DeviceDiscovery)
#include "tst_DeviceDiscovery.moc"

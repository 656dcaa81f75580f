#include "classic/window/LiveIntake.h"

#include "acquisition/tools/PulseWave.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/LiveDataServer.h"
#include "acquisition/SaverEngine.h"
#include "app/HrvRecord.h"
#include "classic/window/ClassicWindowState.h"
#include "tests/acquisition/HoldingSaver.h"

#include "app/ClassicDatabase.h"
#include "tests/SqliteShell.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// A packet of a steady line: its counter one after the last.
HostReceipt steadyReceiptLiveIntake(std::uint64_t ticks, std::uint8_t counterDelta = 1)
{
    HostReceipt r;
    r.origin = HostReceipt::Decoded;
    r.runGeneration = 1;
    r.hostTicks = ticks;
    r.deltaAvailable = 1;
    r.counterDelta = counterDelta;
    r.continuitySeen = 1;
    return r;
}

HostReceipt receipt()
{
    HostReceipt r;
    r.hostTicks = 1;
    r.runGeneration = 1;
    r.origin = HostReceipt::Decoded;
    return r;
}

DevicePacket kind4Packet(std::uint16_t base)
{
    DevicePacket p;
    for (int s = 0; s < 12; ++s)
        p.setU16At(2 * s, std::uint16_t(base + s));
    return p;
}

DevicePacket kind5PacketLiveIntake(std::uint16_t bvp)
{
    DevicePacket p;
    const int offsets[] = {0, 4, 8, 12, 17, 22, 24, 29};
    for (int i = 0; i < 8; ++i)
        p.setU16At(offsets[i], std::uint16_t(i == 0 ? bvp : 100 * (i + 1)));
    return p;
}

// Delivers packets as the device engine does: through the notify operations.
void deliverLiveIntake(PackageNotify& listener, const DevicePacket& packet, bool kind4)
{
    const HostReceipt r = receipt();
    if (kind4)
        listener.notifyKind4Packet(packet, nullptr, &r);
    else
        listener.notifyKind5Packet(packet, nullptr, &r);
}

}

class tst_LiveIntake : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString sessions() const { return m_dir.path() + QStringLiteral("/sessions/"); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QVERIFY(QDir().mkpath(sessions()));
    }

    void routesBothKinds_data()
    {
        QTest::addColumn<bool>("kind4");
        QTest::addColumn<int>("filledSlots");
        QTest::newRow("kind 4") << true << 12;
        QTest::newRow("kind 5") << false << 8;
    }
    void routesBothKinds()
    {
        QFETCH(bool, kind4);
        QFETCH(int, filledSlots);
        ClassicWindowState state;
        LiveIntake intake(state, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(intake.channelMutex);
            intake.latestValues[3] = 42.5f;
        }
        deliverLiveIntake(intake, kind4 ? kind4Packet(1000) : kind5PacketLiveIntake(1000), kind4);
        deliverLiveIntake(intake, kind4 ? kind4Packet(2000) : kind5PacketLiveIntake(2000), kind4);
        QCOMPARE(intake.packetKindSeen(), kind4 ? 4 : 5);
        QVERIFY(intake.takeSamples(0));
        int filled = 0;
        for (const auto& slot : intake.channelData)
            filled += slot.size() == 2 ? 1 : 0;
        QCOMPARE(filled, filledSlots);
        QCOMPARE(intake.channelData[0], (QVector<float>{1000, 2000}));
        QCOMPARE(intake.channelData[11].size(), 2);
        QCOMPARE(intake.channelData[11][0], kind4 ? 1011.0f : 800.0f);
        if (!kind4)
            QVERIFY(intake.channelData[7].isEmpty() && intake.channelData[10].isEmpty());
        // One camera value per packet, from the latest camera row.
        QCOMPARE(intake.cameraChannelData[3], (QVector<float>{42.5f, 42.5f}));
        QCOMPARE(intake.sampleEvents.size(), std::size_t(2));
        // The kind of the first packet holds until cleared.
        deliverLiveIntake(intake, kind4Packet(1), true);
        deliverLiveIntake(intake, kind5PacketLiveIntake(1), false);
        QCOMPARE(intake.packetKindSeen(), kind4 ? 4 : 5);
    }

    void keyByteForEveryTakenSample()
    {
        ClassicWindowState state;
        LiveIntake intake(state, nullptr, nullptr);
        for (int i = 0; i < 3; ++i)
            deliverLiveIntake(intake, kind5PacketLiveIntake(10), false);
        QVERIFY(intake.takeSamples(0x41));
        QVERIFY(!intake.takeSamples(0x42));
        deliverLiveIntake(intake, kind5PacketLiveIntake(10), false);
        QVERIFY(intake.takeSamples(0));
        QCOMPARE(intake.sampleEvents, (std::vector<std::uint8_t>{0x41, 0x41, 0x41, 0}));
    }

    void pausedOutsideARecordingDropsEverything()
    {
        ClassicWindowState state;
        LiveDataServer server(QStringLiteral("127.0.0.1"), 0, 0);
        server.start();
        LiveIntake intake(state, nullptr, nullptr);
        intake.setLiveDataServer(&server);
        state.paused = true;
        deliverLiveIntake(intake, kind5PacketLiveIntake(5), false);
        QVERIFY(!intake.takeSamples(0));
        QVERIFY(intake.cameraChannelData[0].isEmpty());
        QCOMPARE(intake.packetKindSeen(), 0);
        QCOMPARE(server.statistics().messagesPosted, quint64(0));
        state.paused = false;
        deliverLiveIntake(intake, kind5PacketLiveIntake(5), false);
        QCOMPARE(server.statistics().messagesPosted, quint64(1));
        intake.setLiveDataServer(nullptr);
        server.stop();
    }

    // A packet that passed the pause check just before a review load paused the window must not
    // land in the series the load then fills: the loaded recording would gain a row.
    void packetCheckedBeforeAReviewPauseAddsNoRow_data()
    {
        QTest::addColumn<bool>("kind4");
        QTest::newRow("kind 4") << true;
        QTest::newRow("kind 5") << false;
    }

    void packetCheckedBeforeAReviewPauseAddsNoRow()
    {
        QFETCH(bool, kind4);
        ClassicWindowState state;
        LiveIntake intake(state, nullptr, nullptr);
        state.paused = false;
        std::unique_lock<std::mutex> held(intake.channelMutex);
        std::thread device([&] {
            deliverLiveIntake(intake, kind4 ? kind4Packet(7) : kind5PacketLiveIntake(7), kind4);
        });
        // The packet has passed the pause check once its kind is noted; it now waits for the lock.
        while (intake.packetKindSeen() == 0)
            std::this_thread::yield();
        // What the review load does: pause, empty the live series, put the recording's rows in.
        state.paused = true;
        intake.resetSeries();
        {
            std::lock_guard<std::mutex> lock(intake.drawMutex);
            intake.channelData[0].append(1.0f);
            intake.cameraChannelData[0].append(2.0f);
        }
        held.unlock();
        device.join();
        QCOMPARE(intake.cameraChannelData[0].size(), 1);
        QVERIFY(!intake.takeSamples(0));
        QCOMPARE(intake.channelData[0].size(), 1);
    }

    // While a session records, pausing must not cost a chart row, an HRV sample or a buffered
    // sample: it holds only the redraw and the live-data feed.
    void pausedWhileRecordingKeepsEveryRow_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("running") << false;
        QTest::newRow("paused") << true;
    }
    void pausedWhileRecordingKeepsEveryRow()
    {
        QFETCH(bool, paused);
        const int sessionId = paused ? 41 : 40;
        ClassicWindowState state;
        SaverEngine saver(sessions());
        QVERIFY(saver.openLegacySession(sessionId));
        HrvEngine hrv(nullptr);
        LiveDataServer server(QStringLiteral("127.0.0.1"), 0, 0);
        server.start();
        LiveIntake intake(state, &saver, &hrv);
        intake.setLiveDataServer(&server);
        hrv.setNotifier(&intake);
        hrv.setSessionId(sessionId);
        state.sessionActive = true;
        state.paused = paused;

        const PulseWave wave = PulseWave::regular(40);
        // The device thread delivers; the GUI thread takes samples meanwhile.
        std::thread device([&] {
            for (std::uint16_t v : wave.samples)
                deliverLiveIntake(intake, kind5PacketLiveIntake(v), false);
        });
        int taken = 0;
        while (taken < int(wave.samples.size())) {
            intake.takeSamples(0);
            taken = intake.channelData[0].size();
            QTest::qWait(2);
        }
        device.join();
        QCOMPARE(intake.channelData[0].size(), int(wave.samples.size()));
        QCOMPARE(intake.cameraChannelData[0].size(), int(wave.samples.size()));
        QTRY_VERIFY_WITH_TIMEOUT(intake.pulseRecords.size() >= 30, 10000);
        hrv.setNotifier(nullptr);
        saver.closeSession();
        // Every packet became a 26-byte chart row and an 80-byte camera row.
        QCOMPARE(QFileInfo(sessions() + QString::number(sessionId)).size(), qint64(26) * qint64(wave.samples.size()));
        QCOMPARE(QFileInfo(sessions() + QStringLiteral("cam") + QString::number(sessionId)).size(),
                 qint64(80) * qint64(wave.samples.size()));
        const quint64 posted = server.statistics().messagesPosted;
        if (paused)
            QCOMPARE(posted, quint64(0));
        else
            QVERIFY(posted >= quint64(wave.samples.size()));
        intake.setLiveDataServer(nullptr);
        server.stop();
    }

    // A mark takes its row from the recorder's count at the click. The recorder admits each
    // packet before it is published, so a mark clicked while publishing is slow (held here)
    // lands at the row of the packets received by then, this one included.
    void recorderAdmitsEachPacketBeforeItIsPublished()
    {
        ClassicWindowState state;
        SaverEngine saver(sessions());
        QVERIFY(saver.openLegacySession(47));
        LiveDataServer server(QStringLiteral("127.0.0.1"), 0, 0);
        constexpr int packets = 10;
        constexpr int heldAt = 5;
        std::vector<std::uint64_t> rowsAtPublish;
        std::mutex gate;
        std::condition_variable changed;
        bool inside = false;
        bool released = false;
        server.setSeamsForTest(nullptr, [&] {
            rowsAtPublish.push_back(saver.acceptedChartRows());
            if (rowsAtPublish.size() != std::size_t(heldAt))
                return;
            std::unique_lock<std::mutex> lock(gate);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
        server.start();
        LiveIntake intake(state, &saver, nullptr);
        intake.setLiveDataServer(&server);
        state.sessionActive = true;

        std::thread device([&] {
            for (int i = 0; i < packets; ++i)
                deliverLiveIntake(intake, kind4Packet(std::uint16_t(100 * i)), true);
        });
        std::uint64_t markRow = 0;
        {
            std::unique_lock<std::mutex> lock(gate);
            changed.wait(lock, [&] { return inside; });
            markRow = saver.acceptedChartRows(); // the click, while the packet is being published
            released = true;
            changed.notify_all();
        }
        device.join();
        QCOMPARE(markRow, std::uint64_t(heldAt));
        std::vector<std::uint64_t> expected;
        for (int i = 1; i <= packets; ++i)
            expected.push_back(std::uint64_t(i));
        QCOMPARE(rowsAtPublish, expected);
        intake.setLiveDataServer(nullptr);
        server.stop();
        saver.closeSession();
        QCOMPARE(QFileInfo(sessions() + QStringLiteral("47")).size(), qint64(26) * packets);
    }

    void notRecordingChartsButNeitherRecordsNorFeedsHrv()
    {
        ClassicWindowState state;
        SaverEngine saver(sessions());
        QVERIFY(saver.openLegacySession(50));
        HrvEngine hrv(nullptr);
        LiveIntake intake(state, &saver, &hrv);
        hrv.setNotifier(&intake);
        hrv.setSessionId(50);
        const PulseWave wave = PulseWave::regular(20);
        for (std::uint16_t v : wave.samples)
            deliverLiveIntake(intake, kind5PacketLiveIntake(v), false);
        QVERIFY(intake.takeSamples(0));
        QCOMPARE(intake.channelData[0].size(), int(wave.samples.size()));
        QTest::qWait(300);
        hrv.setNotifier(nullptr);
        QCOMPARE(intake.pulseRecords.size(), std::size_t(0));
        saver.closeSession();
        QCOMPARE(QFileInfo(sessions() + QStringLiteral("50")).size(), qint64(0));
    }

    void pulseRecordFields_data()
    {
        QTest::addColumn<int>("p1");
        QTest::addColumn<float>("fear");
        QTest::newRow("p1 0 gives Fear 0") << 0 << 0.0f;
        QTest::newRow("p1 4") << 4 << 5.0f;
        QTest::newRow("p1 400") << 400 << 0.05f;
    }
    void pulseRecordFields()
    {
        QFETCH(int, p1);
        QFETCH(float, fear);
        HrvRecord record;
        record.time = 1234;
        record.p1 = std::uint16_t(p1);
        record.hr = 72;
        record.fake = 3;
        record.v = 11;
        record.p2 = 12;
        record.spo2 = 97;
        record.stats.lfPowerEpoch = 2.5f;
        ClassicWindowState state;
        LiveIntake intake(state, nullptr, nullptr);
        intake.onHrvResult(333, 55, &record);
        QCOMPARE(intake.pulseRecords.size(), std::size_t(1));
        QVERIFY(intake.lastPulseTick.load() > 0);
        const QByteArray bytes = intake.pulseRecords[0].toBytes();
        QCOMPARE(bytes.size(), 179);
        auto i32 = [&](int at) { std::int32_t v; std::memcpy(&v, bytes.constData() + at, 4); return v; };
        auto u16 = [&](int at) { std::uint16_t v; std::memcpy(&v, bytes.constData() + at, 2); return v; };
        auto f32 = [&](int at) { float v; std::memcpy(&v, bytes.constData() + at, 4); return v; };
        QCOMPARE(i32(0), 1234);
        QCOMPARE(i32(4), 55);
        QCOMPARE(int(bytes[8]), 1);
        QCOMPARE(int(u16(9 + 2 * 5)), p1);
        QCOMPARE(int(u16(9 + 2 * 6)), 11); // v before p2
        QCOMPARE(int(u16(9 + 2 * 7)), 12);
        QCOMPARE(int(u16(25)), 72);
        QCOMPARE(int(u16(27)), 333);
        QCOMPARE(int(u16(33)), 97);
        QCOMPARE(f32(175), fear);
    }

    // Each packet: "run ms origin delta continuity" (delta - when none). Gaps: "row frames ms cause".
    void gapsOfARecording_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QStringList>("packets");
        QTest::addColumn<QStringList>("gaps");
        const QStringList steady{"1 0 d - 0", "1 17 d 1 0", "1 33 d 1 1"};
        QTest::newRow("steady") << true << steady + QStringList{"1 50 d 1 1"} << QStringList();
        QTest::newRow("step the engine filled")
            << true << steady + QStringList{"1 50 i 4 1", "1 50 i 4 1", "1 50 i 4 1", "1 100 d 4 1"} << QStringList();
        QTest::newRow("counter jump of five")
            << true << steady + QStringList{"1 100 d 5 1", "1 117 d 1 1"} << QStringList{"3 4 67 1"};
        QTest::newRow("counter jump of 200")
            << true << steady + QStringList{"1 3400 d 200 1"} << QStringList{"3 199 3317 1"};
        QTest::newRow("jump before a step of one was seen")
            << true << QStringList{"1 0 d - 0", "1 150 d 9 0", "1 167 d 1 0"} << QStringList();
        QTest::newRow("device back after ten seconds")
            << true << steady + QStringList{"2 10033 d - 0", "2 10050 d 1 0"} << QStringList{"3 599 9983 2"};
        QTest::newRow("device back, no host clock")
            << true << steady + QStringList{"2 -1 d - 0"} << QStringList{"3 0 -1 2"};
        QTest::newRow("not recording") << false << steady + QStringList{"1 100 d 5 1", "2 9000 d - 0"} << QStringList();
    }
    void gapsOfARecording()
    {
        QFETCH(bool, recording);
        QFETCH(QStringList, packets);
        QFETCH(QStringList, gaps);
        ClassicWindowState state;
        state.sessionActive = recording;
        LiveIntake intake(state, nullptr, nullptr);
        const std::uint64_t origin = 5000000000ULL;
        for (const QString& packet : packets) {
            const QStringList f = packet.split(QLatin1Char(' '));
            HostReceipt r;
            r.runGeneration = f[0].toULongLong();
            r.hostTicks = f[1] == QLatin1String("-1") ? 0 : origin + f[1].toULongLong() * 1000000ULL;
            r.origin = f[2] == QLatin1String("i") ? HostReceipt::Interpolated : HostReceipt::Decoded;
            r.deltaAvailable = f[3] != QLatin1String("-");
            r.counterDelta = std::uint8_t(r.deltaAvailable ? f[3].toInt() : 0);
            r.continuitySeen = std::uint8_t(f[4].toInt());
            intake.notifyKind5Packet(kind5PacketLiveIntake(500), nullptr, &r);
        }
        QStringList seen;
        for (const RecordingGap& gap : intake.takeGaps())
            seen << QStringLiteral("%1 %2 %3 %4").arg(gap.chartRow).arg(gap.framesLost).arg(gap.lostMs).arg(int(gap.cause));
        QCOMPARE(seen, gaps);
        QVERIFY(intake.takeGaps().empty());
        // A new recording starts without the last one's packet: its first run is no reconnection.
        intake.resetSeries();
        HostReceipt next = receipt();
        next.runGeneration = 9;
        intake.notifyKind5Packet(kind5PacketLiveIntake(500), nullptr, &next);
        QVERIFY(intake.takeGaps().empty());
    }

    // The device is away for a while, or its line drops many frames: the rows before and after
    // the gap follow each other, but no beat, rate or interval may be measured across them.
    void beatsAreNeverMeasuredAcrossAGap_data()
    {
        QTest::addColumn<bool>("reconnection");
        QTest::newRow("device back") << true;
        QTest::newRow("counter jump") << false;
    }
    void beatsAreNeverMeasuredAcrossAGap()
    {
        QFETCH(bool, reconnection);
        const QString database = m_dir.filePath(reconnection ? QStringLiteral("gap-back.db") : QStringLiteral("gap-jump.db"));
        ClassicDatabase db(database);
        QVERIFY(db.createTables());
        ClassicWindowState state;
        HrvEngine hrv(&db);
        LiveIntake intake(state, nullptr, &hrv);
        hrv.setNotifier(&intake);
        hrv.setSessionId(7);
        state.sessionActive = true;

        // Cut a steady wave after the falling edge of one beat and resume on the rising edge of a
        // much later one: read straight through, the joint looks like one beat of about 75 samples.
        const PulseWave wave = PulseWave::regular(70, 3);
        const int cutAt = wave.endOf(24) + 30;
        const int resumeAt = wave.endOf(40) + 5;
        std::uint8_t counter = 0;
        std::uint64_t ticks = 5000000000ULL;
        bool afterCut = false;
        const auto send = [&](int sample) {
            HostReceipt r;
            r.origin = HostReceipt::Decoded;
            r.runGeneration = afterCut && reconnection ? 2 : 1;
            r.hostTicks = ticks;
            r.counterAvailable = 1;
            r.counter = counter;
            r.deltaAvailable = sample > 0 ? 1 : 0;
            r.counterDelta = 1;
            r.continuitySeen = sample > 1 ? 1 : 0;
            if (sample == resumeAt) {
                // 31.7 s away, or the counter jumped past what the engine fills.
                r.hostTicks = ticks += 31700000000ULL;
                if (!reconnection) {
                    r.counterDelta = 30;
                    r.counter = counter = std::uint8_t(counter + 29);
                }
                if (reconnection)
                    r.deltaAvailable = 0;
            }
            intake.notifyKind5Packet(kind5PacketLiveIntake(wave.samples[std::size_t(sample)]), nullptr, &r);
            ++counter;
            ticks += 16666667ULL;
        };
        for (int s = 0; s < cutAt; ++s)
            send(s);
        afterCut = true;
        for (int s = resumeAt; s < int(wave.samples.size()); ++s)
            send(s);
        QCOMPARE(intake.takeGaps().size(), std::size_t(1));
        // Most beats after the gap have records (the detector locks again after a few).
        const int joint = cutAt;
        const int beatsAfter = 70 - 41 - 1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(intake.pulseMutex);
                int after = 0;
                for (const PulseRecord& p : intake.pulseRecords)
                    after += p.time > joint && p.fake == 0 ? 1 : 0;
                return after >= beatsAfter - 10;
            }(),
            20000);
        hrv.setNotifier(nullptr);
        int firstAfter = 0;
        std::unique_lock<std::mutex> lock(intake.pulseMutex);
        for (const PulseRecord& p : intake.pulseRecords) {
            const QString what = QStringLiteral("time %1 hr %2 raw %3 t1 %4 fake %5")
                                     .arg(p.time).arg(p.hr).arg(p.hrRaw).arg(p.t1).arg(p.fake);
            // Every beat of the wave lasts 45 to 55 samples: 65 to 80 a minute.
            QVERIFY2(p.hr == 0 || (p.hr >= 64 && p.hr <= 81), qPrintable(what));
            QVERIFY2(p.hrRaw == 0 || (p.hrRaw >= 64 && p.hrRaw <= 81), qPrintable(what));
            if (p.time > joint && firstAfter == 0) {
                firstAfter = 1;
                // The first entry after the gap has nothing before it, as a session's first.
                QVERIFY2(p.hrRaw == 0, qPrintable(what));
            }
        }
        lock.unlock();
        QCOMPARE(firstAfter, 1);
        // The pulse table, read by sqlite3: no stored rate comes from an interval across the gap.
        QTRY_COMPARE_WITH_TIMEOUT(hrv.unstoredRecords(), std::size_t(0), 20000);
        hrv.stop();
        const QStringList counts = sqliteshell::query(database, QStringLiteral("SELECT count(*), sum(time > %1), "
                                                                               "sum((hr > 0 AND hr < 64) OR (hr_raw > 0 AND hr_raw < 64)) "
                                                                               "FROM pulse WHERE sessionID=7;")
                                                                    .arg(joint))
                                       .split(QLatin1Char('|'));
        QCOMPARE(counts.size(), 3);
        QVERIFY2(counts[0].toInt() >= 40 && counts[1].toInt() >= 15, qPrintable(counts.join(QLatin1Char('|'))));
        QCOMPARE(counts[2], QStringLiteral("0"));
    }

    // Stop ends the recording while the device thread is still inside a packet that saw it
    // recording (held where a preemption would). Its gap belongs to the ended session, never to
    // the next recording or to a session opened for review after it; a packet the closed
    // recorder refused takes no row and shows no gap.
    void gapOfAPacketInFlightAcrossTheEnd_data()
    {
        QTest::addColumn<bool>("heldBeforeAdmission");
        QTest::addColumn<QStringList>("late");
        QTest::newRow("taken in, then held") << false << QStringList{"%1 10 20 333 1"};
        QTest::newRow("held, then refused") << true << QStringList();
    }
    void gapOfAPacketInFlightAcrossTheEnd()
    {
        QFETCH(bool, heldBeforeAdmission);
        QFETCH(QStringList, late);
        ClassicWindowState state;
        HoldingSaver saver(sessions());
        const int session = heldBeforeAdmission ? 7 : 8;
        QVERIFY(saver.openLegacySession(session));
        LiveIntake intake(state, &saver, nullptr);
        state.sessionId = session;
        state.sessionActive = true;
        std::uint64_t ticks = 5000000000ULL;
        for (int i = 0; i < 10; ++i, ticks += 16666667ULL) {
            const HostReceipt r = steadyReceiptLiveIntake(ticks);
            intake.notifyKind5Packet(kind5PacketLiveIntake(500), nullptr, &r);
        }
        QVERIFY(intake.takeGaps().empty());

        saver.arm(heldBeforeAdmission);
        const HostReceipt jump = steadyReceiptLiveIntake(ticks + 21 * 16666667ULL, 21);
        std::thread device([&] { intake.notifyKind5Packet(kind5PacketLiveIntake(500), nullptr, &jump); });
        const auto joined = qScopeGuard([&] {
            saver.release();
            if (device.joinable())
                device.join();
        });
        QVERIFY(saver.waitHeld());

        // The end, as Stop makes it; then the window moves on (a review, or a new recording).
        state.sessionActive = false;
        QVERIFY(intake.endRecording(session).empty());
        saver.closeSession();
        intake.resetSeries();
        state.sessionId = 1;
        state.sessionActive = true;
        saver.release();
        device.join();

        QVERIFY(intake.takeGaps().empty());
        QStringList seen;
        for (const auto& [owner, gap] : intake.takeLateGaps())
            seen << QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(owner)
                        .arg(gap.chartRow)
                        .arg(gap.framesLost)
                        .arg(gap.lostMs)
                        .arg(int(gap.cause));
        for (QString& expected : late)
            expected = expected.arg(session);
        QCOMPARE(seen, late);
        QVERIFY(intake.takeLateGaps().empty());
        // Taken once: a review's reset loses nothing kept for its session, and adds nothing.
        intake.resetSeries();
        QVERIFY(intake.takeGaps().empty());
        QCOMPARE(saver.acceptedChartRows(), std::uint64_t(heldBeforeAdmission ? 10 : 11));
        // A gap an end finds is handed to that end, once.
        QVERIFY(saver.openLegacySession(session + 10));
        state.sessionActive = true;
        const HostReceipt next = steadyReceiptLiveIntake(ticks);
        intake.notifyKind5Packet(kind5PacketLiveIntake(500), nullptr, &next);
        const HostReceipt jumpAgain = steadyReceiptLiveIntake(ticks + 10 * 16666667ULL, 10);
        intake.notifyKind5Packet(kind5PacketLiveIntake(500), nullptr, &jumpAgain);
        state.sessionActive = false;
        QCOMPARE(intake.endRecording(1).size(), std::size_t(1));
        QVERIFY(intake.takeGaps().empty() && intake.takeLateGaps().empty());
    }

    void resetEmptiesEverything()
    {
        ClassicWindowState state;
        LiveIntake intake(state, nullptr, nullptr);
        deliverLiveIntake(intake, kind4Packet(1), true);
        intake.takeSamples(1);
        deliverLiveIntake(intake, kind4Packet(1), true);
        HrvRecord record;
        intake.onHrvResult(1, 1, &record);
        intake.resetSeries();
        QVERIFY(!intake.takeSamples(0));
        QVERIFY(intake.channelData[0].isEmpty() && intake.sampleEvents.empty());
        QVERIFY(intake.cameraChannelData[0].isEmpty() && intake.pulseRecords.empty());
    }

    void cameraRowIsLittleEndianFloats()
    {
        std::array<float, LiveIntake::cameraMeasures> values{};
        values[0] = 1.0f;
        values[19] = -2.0f;
        const CameraRow row = LiveIntake::cameraRowFrom(values);
        QCOMPARE(int(row.bytes[3]), 0x3F);
        QCOMPARE(int(row.bytes[2]), 0x80);
        QCOMPARE(int(row.bytes[79]), 0xC0);
    }
};

QTEST_GUILESS_MAIN(tst_LiveIntake)
#include "tst_LiveIntake.moc"

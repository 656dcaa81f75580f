#include "classic/window/LiveIntake.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/LiveDataServer.h"
#include "acquisition/SaverEngine.h"
#include "app/HrvRecord.h"
#include "classic/window/ClassicWindowState.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LiveIntake::LiveIntake(const ClassicWindowState& state, SaverEngine* saver, HrvEngine* hrvEngine)
    : m_state(state), m_saver(saver), m_hrv(hrvEngine)
{
}

LiveIntake::~LiveIntake() = default;

void LiveIntake::onKind5Packet(const DevicePacket& payload, const CameraRow*)
{
    intake(payload, false);
}

void LiveIntake::onKind4Packet(const DevicePacket& payload, const CameraRow*)
{
    intake(payload, true);
}

int LiveIntake::sampleIndexLocked() const
{
    return channelData[0].size() + sampleBuffer.pendingSamples();
}

void LiveIntake::intake(const DevicePacket& payload, bool kind4)
{
    // The recording's number is read on both sides of the flag: a packet that meets an end in
    // between belongs to no recording for sure, and is kept out of both.
    const std::uint64_t number = m_recording.load();
    const bool active = m_state.sessionActive.load();
    const bool recording = active && m_recording.load() == number;
    const bool paused = m_state.paused.load();
    if (paused && !recording)
        return;

    int expected = 0;
    m_kindSeen.compare_exchange_strong(expected, kind4 ? 4 : 5);

    std::array<float, cameraMeasures> row;
    {
        std::lock_guard<std::mutex> lock(channelMutex);
        row = latestValues;
    }

    // The recorder takes the packet first, so that its row count (which a mark takes its row
    // from) never waits for the feed or anything else on this thread. The chart row this
    // packet takes is the recorder's count before it (the sample series may have started
    // before the recording did).
    qint64 chartRow = -1;
    bool admitted = recording;
    if (recording && m_saver) {
        chartRow = qint64(m_saver->acceptedChartRows());
        // Inside the notification, so that the recorder sees this packet's receipt.
        const CameraRow cameraRow = cameraRowFrom(row);
        if (kind4)
            m_saver->onKind4Packet(payload, &cameraRow);
        else
            m_saver->onKind5Packet(payload, &cameraRow);
        // A packet the recorder refused (its recording closed meanwhile) takes no row.
        admitted = qint64(m_saver->acceptedChartRows()) > chartRow;
    }

    // The gap this packet follows, and its index in the sample series for the feed.
    LiveDataServer* server = paused ? nullptr : m_server.load();
    bool afterGap = false;
    int n = 0;
    if (recording || server) {
        std::lock_guard<std::mutex> lock(drawMutex);
        if (admitted)
            afterGap = noteGapLocked(chartRow >= 0 ? chartRow : sampleIndexLocked(), number);
        n = sampleIndexLocked();
    }
    if (server) {
        if (kind4)
            server->publishKind4Packet(n, payload);
        else
            server->publishKind5Packet(n, payload);
    }

    if (recording && m_hrv) {
        // After the packet's own message, as before. A beat is never measured across the rows
        // that are missing.
        if (afterGap)
            m_hrv->restartAfterGap();
        m_hrv->pushSample(payload.u16At(0));
    }

    std::lock_guard<std::mutex> lock(drawMutex);
    // Asked again under the lock: a review load pauses, then fills the series under this lock,
    // and a packet checked before the pause must not add a row to the loaded recording.
    if (m_state.paused.load() && !m_state.sessionActive.load())
        return;
    for (int k = 0; k < cameraMeasures; ++k)
        cameraChannelData[std::size_t(k)].append(row[std::size_t(k)]);
    if (kind4)
        sampleBuffer.appendKind4(payload);
    else
        sampleBuffer.appendKind5(payload);
}

bool LiveIntake::noteGapLocked(qint64 row, std::uint64_t recording)
{
    const HostReceipt* receipt = PackageNotify::currentReceipt();
    if (!receipt)
        return false;
    const std::size_t gapsBefore = m_gaps.size();
    constexpr double rowMs = 1000.0 / 60.0;
    if (m_haveLastPacket && receipt->runGeneration != m_lastRun) {
        // The link was lost and made again: the time between the two rows is gone from the chart.
        RecordingGap gap;
        gap.chartRow = row;
        gap.cause = RecordingGap::Cause::Reconnection;
        if (receipt->hostTicks != 0 && m_lastHostTicks != 0 && receipt->hostTicks > m_lastHostTicks) {
            const double between = double(receipt->hostTicks - m_lastHostTicks) / 1e6;
            gap.lostMs = std::max<qint64>(0, std::llround(between - rowMs));
            gap.framesLost = std::llround(double(gap.lostMs) / rowMs);
        }
        m_gaps.emplace_back(recording, gap);
    } else if (receipt->origin == HostReceipt::Decoded && receipt->deltaAvailable && receipt->continuitySeen
               && receipt->counterDelta > DeviceEngine::longestFilledStep) {
        RecordingGap gap;
        gap.chartRow = row;
        gap.cause = RecordingGap::Cause::CounterJump;
        gap.framesLost = receipt->counterDelta - 1;
        gap.lostMs = std::llround(double(gap.framesLost) * rowMs);
        m_gaps.emplace_back(recording, gap);
    }
    m_haveLastPacket = true;
    m_lastRun = receipt->runGeneration;
    m_lastHostTicks = receipt->hostTicks;
    return m_gaps.size() != gapsBefore;
}

std::vector<RecordingGap> LiveIntake::takeGaps()
{
    std::lock_guard<std::mutex> lock(drawMutex);
    const std::uint64_t now = m_recording.load();
    std::vector<RecordingGap> taken;
    std::vector<std::pair<std::uint64_t, RecordingGap>> kept;
    for (const auto& noted : m_gaps) {
        if (noted.first == now)
            taken.push_back(noted.second);
        else
            kept.push_back(noted);
    }
    m_gaps.swap(kept);
    return taken;
}

std::vector<RecordingGap> LiveIntake::endRecording(int sessionId)
{
    std::vector<RecordingGap> taken = takeGaps();
    std::lock_guard<std::mutex> lock(drawMutex);
    m_endedSessions.push_back(sessionId);
    m_recording.store(m_endedSessions.size());
    return taken;
}

std::vector<std::pair<int, RecordingGap>> LiveIntake::takeLateGaps()
{
    std::lock_guard<std::mutex> lock(drawMutex);
    const std::uint64_t now = m_recording.load();
    std::vector<std::pair<int, RecordingGap>> late;
    std::vector<std::pair<std::uint64_t, RecordingGap>> kept;
    for (const auto& noted : m_gaps) {
        if (noted.first < now)
            late.emplace_back(m_endedSessions[std::size_t(noted.first)], noted.second);
        else
            kept.push_back(noted);
    }
    m_gaps.swap(kept);
    return late;
}

void LiveIntake::onHrvResult(int hrRaw, int interval, const HrvRecord* record)
{
    if (!record)
        return;
    lastPulseTick.store(MonotonicClock::ticks() / 1000000ULL);
    if (LiveDataServer* server = m_state.paused.load() ? nullptr : m_server.load()) {
        int n;
        {
            std::lock_guard<std::mutex> lock(drawMutex);
            n = sampleIndexLocked();
        }
        server->publishHrv(n, *record);
    }
    const PulseRecord pulse = pulseRecordFrom(hrRaw, interval, *record);
    std::lock_guard<std::mutex> lock(pulseMutex);
    pulseRecords.push_back(pulse);
}

bool LiveIntake::takeSamples(std::uint8_t pressedKey)
{
    std::lock_guard<std::mutex> lock(drawMutex);
    sampleEvents.insert(sampleEvents.end(), std::size_t(sampleBuffer.pendingSamples()), pressedKey);
    return sampleBuffer.drainInto(channelData);
}

void LiveIntake::resetSeries()
{
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        sampleBuffer.clear();
        for (auto& v : channelData)
            v.clear();
        sampleEvents.clear();
        for (auto& v : cameraChannelData)
            v.clear();
        m_haveLastPacket = false;
        m_lastRun = 0;
        m_lastHostTicks = 0;
        const std::uint64_t now = m_recording.load();
        m_gaps.erase(std::remove_if(m_gaps.begin(), m_gaps.end(), [now](const auto& noted) { return noted.first == now; }),
                     m_gaps.end());
    }
    std::lock_guard<std::mutex> lock(pulseMutex);
    pulseRecords.clear();
}

PulseRecord LiveIntake::pulseRecordFrom(int hrRaw, int interval, const HrvRecord& record)
{
    PulseRecord pulse;
    pulse.time = record.time;
    pulse.iterval = interval;
    pulse.fake = record.fake != 0 ? 1 : 0;
    pulse.t1 = record.t1;
    pulse.t2 = record.t2;
    pulse.t3 = record.t3;
    pulse.t4 = record.t4;
    pulse.s = record.s;
    pulse.p1 = record.p1;
    pulse.v = record.v;
    pulse.p2 = record.p2;
    pulse.hr = record.hr;
    pulse.hrRaw = static_cast<std::uint16_t>(hrRaw);
    pulse.spo2 = record.spo2;
    pulse.stats = record.stats;
    pulse.deriveInverseP1();
    return pulse;
}

CameraRow LiveIntake::cameraRowFrom(const std::array<float, cameraMeasures>& values)
{
    CameraRow row;
    for (int k = 0; k < cameraMeasures; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[std::size_t(k)], sizeof bits);
        for (int b = 0; b < 4; ++b)
            row.bytes[std::size_t(4 * k + b)] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return row;
}

#pragma once

#include "acquisition/HRVNotifier.h"
#include "acquisition/PackageNotify.h"
#include "app/PulseRecord.h"
#include "app/RecordingGap.h"
#include "classic/window/SampleBuffer.h"

#include <QVector>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class HrvEngine;
class LiveDataServer;
class SaverEngine;
struct ClassicWindowState;
struct HrvRecord;

// The examination window's one packet and HRV listener. Runs on the device and HRV threads,
// draws nothing: it routes each packet to the recording first, then the live-data feed and the HRV
// engine, and buffers its channel values for the window's tick.
//
// While a session records every packet reaches the recorder, the HRV engine and the sample
// buffer, paused or not, so that chart rows, HRV series and later marks stay aligned; pausing
// holds only the redraw and the live-data feed. Outside a recording a paused window drops
// packets.
//
// Locks: drawMutex (sample buffer, channelData, cameraChannelData, sampleEvents), channelMutex
// (latestValues), pulseMutex (pulseRecords); never nested here; code that needs several takes
// them in the order pulseMutex, drawMutex, channelMutex.
class LiveIntake : public PackageNotify, public HRVNotifier {
public:
    static constexpr int cameraMeasures = 20;

    LiveIntake(const ClassicWindowState& state, SaverEngine* saver, HrvEngine* hrvEngine);
    ~LiveIntake() override;

    void onKind5Packet(const DevicePacket& payload, const CameraRow* cameraRow) override;
    void onKind4Packet(const DevicePacket& payload, const CameraRow* cameraRow) override;
    void onHrvResult(int hrRaw, int interval, const HrvRecord* record) override;

    // Null to stop feeding; set before listening starts and cleared before the server goes.
    void setLiveDataServer(LiveDataServer* server) { m_server.store(server); }

    // Kind of the first packet since the last clearTableRequest (0 none, 4 or 5): the GUI
    // thread builds the chart channel table from it.
    int packetKindSeen() const { return m_kindSeen.load(); }
    void clearPacketKind() { m_kindSeen.store(0); }

    // Tick step: under drawMutex, one key byte per pending sample, then the drain. True when
    // samples were taken over.
    bool takeSamples(std::uint8_t pressedKey);
    // Empties the buffer and series (under drawMutex) and the pulse rows (under pulseMutex). Gaps
    // of recordings already ended stay for takeLateGaps.
    void resetSeries();
    // The gaps the recording's packets showed since the last call (drawMutex): a counter jump
    // longer than the engine fills, or a new acquisition run (the device came back). Only a
    // packet the recorder took shows one.
    std::vector<RecordingGap> takeGaps();
    // The recording being noted has ended as session 'sessionId' (call once sessionActive is
    // false): its gaps not taken yet are handed back, and those a packet still in flight notes
    // later are kept under that session, never under whatever the window shows next.
    std::vector<RecordingGap> endRecording(int sessionId);
    // Gaps noted after their recording ended, each with its session.
    std::vector<std::pair<int, RecordingGap>> takeLateGaps();


    static PulseRecord pulseRecordFrom(int hrRaw, int interval, const HrvRecord& record);
    static CameraRow cameraRowFrom(const std::array<float, cameraMeasures>& values);

    std::mutex drawMutex;
    std::mutex channelMutex;
    std::mutex pulseMutex;

    SampleBuffer sampleBuffer;                            // drawMutex
    SampleBuffer::Channels channelData;                   // drawMutex; changed on the GUI thread only
    std::array<QVector<float>, cameraMeasures> cameraChannelData; // drawMutex
    std::vector<std::uint8_t> sampleEvents;               // drawMutex; changed on the GUI thread only
    std::array<float, cameraMeasures> latestValues{};     // channelMutex
    std::vector<PulseRecord> pulseRecords;                // pulseMutex
    std::atomic<std::uint64_t> lastPulseTick{0};          // monotonic milliseconds, 0 for none

private:
    void intake(const DevicePacket& payload, bool kind4);
    int sampleIndexLocked() const;
    // True when the packet follows a gap (which is then kept for takeGaps). 'recording': the
    // number of the recording the packet was taken for.
    bool noteGapLocked(qint64 row, std::uint64_t recording);

    const ClassicWindowState& m_state;
    SaverEngine* m_saver;
    HrvEngine* m_hrv;
    std::atomic<LiveDataServer*> m_server{nullptr};
    std::atomic<int> m_kindSeen{0};
    // drawMutex: the last recorded packet's run and host clock, and the gaps not taken yet.
    bool m_haveLastPacket = false;
    std::uint64_t m_lastRun = 0;
    std::uint64_t m_lastHostTicks = 0;
    // The gaps not taken yet, each with the number of the recording it was noted for.
    std::vector<std::pair<std::uint64_t, RecordingGap>> m_gaps;
    // The session of each ended recording, by its number.
    std::vector<int> m_endedSessions;
    // The number of the recording packets are noted for now, counted up at each end: written
    // under drawMutex, read without it by the device thread.
    std::atomic<std::uint64_t> m_recording{0};
};

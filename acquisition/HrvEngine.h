#pragma once

#include "acquisition/HrvBeatSeries.h"
#include "acquisition/PulseDetector.h"
#include "acquisition/WakeSignal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ClassicDatabase;
class HRVNotifier;

// Turns the blood volume pulse of a running recording into one pulse/HRV record per heart
// beat: the pulse detector runs on the thread that pushes the samples (a few comparisons per
// sample); the worker thread, woken only for what the detector found (a beat or a restart),
// keeps the session's beat list and RR series, stores each record in the classic pulse table
// and hands it to the notifier. A record is made one beat late (see HrvBeatSeries).
//
// With a keeper set (the session's writer, which keeps each record durably until stored), every
// record goes to it instead, in order, and the engine stores none itself. Without one, a record
// the database refuses (another program's write lock outlasting the connection's retries, a full
// disk) is not dropped: it waits, with its session id, and is stored before any
// newer one once the database takes writes again. While records wait, the worker goes on making
// and handing over new ones and tries the database again whenever it is idle.
//
// Threads: the acquisition thread pushes samples; the GUI thread resets, sets the session id
// and the notifier, and stops. Resetting waits only for in-memory work (the sample being
// detected, the beat being computed), never for the database nor the notifier: the worker stores
// and hands records over with no lock the resetting thread takes, so a store meeting another
// program's lock (and its retries) or a notifier waiting for the thread that resets holds no
// reset up. A record keeps the session it was made in; one made before a reset is not handed
// over once the reset has begun, but one already being handed over may still arrive while the
// reset runs.
class HrvEngine
{
public:
    // Starts the worker; throws std::system_error when the thread cannot be started.
    explicit HrvEngine(ClassicDatabase *database);
    // Stops and joins the worker (never call it on the worker itself).
    ~HrvEngine();
    HrvEngine(const HrvEngine &) = delete;
    HrvEngine &operator=(const HrvEngine &) = delete;

    // Sets the stop flag for good and joins the worker; throws std::system_error when called
    // on the worker thread (resource deadlock) or when the join fails.
    void stop();
    // Takes one BVP sample unless stopped; samples wait while no session id is set. Never
    // waits for the worker's step or the notifier.
    void pushSample(std::uint16_t bvp);
    // Idle again: session id -1, beats, RR series and queued samples dropped, detector reset.
    // Records waiting for the database stay and are still stored under their own session.
    // Returns without waiting for a store under way.
    void reset();
    // The samples pushed from now on follow a gap in the signal (the device came back, frames
    // were lost): beat detection starts afresh there, as at the session's start, so that no beat,
    // rate or RR interval spans the gap. Never waits for the worker's step or the notifier.
    void restartAfterGap();
    // The session whose beats are stored from now on (set after reset when a recording starts).
    void setSessionId(std::int32_t sessionId);
    // Until the next reset, a record at chart row 'rows' or later is not stored (the recording's
    // writer stopped there); it still reaches the notifier for the live view. The worker then
    // removes the session's stored rows there and later (those of its step under way included)
    // and drops such records still waiting, before it stores any other; it tries the removal
    // again until the database takes it. Never waits for the worker's step or the database.
    void limitRows(std::int64_t rows);
    // Removals asked by limitRows that the database has not taken yet.
    std::size_t unfinishedRowLimits();
    // Records made but not yet taken by the database. After stop() these are the ones lost.
    std::size_t unstoredRecords();
    // Of those, the ones made in this session.
    std::size_t unstoredRecordsOf(std::int32_t sessionId);
    std::int32_t sessionId() const { return m_sessionId.load(); }
    // From any thread but the worker it returns only when no call to the previous notifier is under
    // way, so a notifier must not wait for the thread that replaces it; from the notifier itself
    // (the worker) it returns at once and takes effect with the next record.
    void setNotifier(HRVNotifier *notifier);
    // Takes each record to be stored (within the row limit) in place of the engine's database:
    // called on the worker, in order, with no lock of the engine's held but the keeper's own. From
    // any thread but the worker it returns only when no call to the previous keeper is under way.
    // Records made while none is set are stored by the engine itself, as before.
    using Keeper = std::function<void(std::int32_t sessionId, int hrRaw, std::int32_t time, const HrvRecord &record)>;
    void setKeeper(Keeper keeper);

    // Called on the worker before each try to store a record (its session and beat time); a test
    // holds the worker there. Empty for none.
    using StoreHook = std::function<void(std::int32_t sessionId, std::int32_t time)>;
    static void setStoreHookForTesting(StoreHook hook);

private:
    struct Result
    {
        int hrRaw;
        std::int32_t time;
        HrvRecord record;
    };
    struct Unstored
    {
        std::int32_t sessionId;
        Result result;
    };
    // What the detector found in one sample, for the worker.
    struct Finding
    {
        bool gap;                 // the signal had a gap ending at gapTime
        std::int32_t gapTime;
        std::int32_t restartTime; // 0 for none
        bool found;
        std::uint32_t beatTime;
        PulseBeat beat;
    };

    void workerLoop();
    // Runs the waiting samples through the detector (detector lock held); true when it found something.
    bool detectWaitingLocked();
    void applyFinding(const Finding &finding);
    void fillBeatGap(std::int32_t beatTime);
    void computeAndStore(const PulseBeat &beat);
    void notify(std::uint64_t resetGeneration);
    // Hands the records just made to the keeper, or to the list the engine stores. Worker only.
    void handOver();
    // Stores the waiting records oldest first, up to the first the database refuses; false when
    // one was refused. Worker only, with no lock held across a statement.
    bool storeWaiting();
    // From an idle worker: one more try for the records waiting, if any.
    void retryWaiting();
    // Carries out the row limits asked for; false while one is refused. Worker only.
    bool applyRowLimits();
    bool anythingToStore();

    std::atomic<bool> m_stop{false};
    ClassicDatabase *m_database;
    std::mutex m_engineLock;   // the beat series and the records being made; reset. Never held across a statement
    std::mutex m_sampleLock;   // the detector, the waiting samples and the findings; after m_engineLock
    WakeSignal m_wake;         // a finding queued, a session id set, or stop
    std::deque<std::uint16_t> m_samples; // waiting for a session id
    std::uint64_t m_samplesPushed = 0;   // m_sampleLock, since the last reset
    std::uint64_t m_samplesDetected = 0; // m_sampleLock, since the last reset
    std::deque<std::uint64_t> m_gaps;    // m_sampleLock: count of samples pushed before each gap
    std::deque<Finding> m_findings;
    std::atomic<std::int32_t> m_sessionId{-1};
    std::mutex m_notifierLock; // the notifier pointer and the call under way
    std::condition_variable m_notifierIdle;
    HRVNotifier *m_notifier = nullptr;
    bool m_notifying = false;
    std::atomic<std::uint64_t> m_resetGeneration{0};
    std::atomic<std::int64_t> m_rowLimit{-1}; // -1 for none
    struct RowLimit
    {
        std::int32_t sessionId;
        std::int64_t rows;
    };
    std::mutex m_limitLock;            // m_rowLimits; never held across a statement
    std::deque<RowLimit> m_rowLimits;  // asked by limitRows, carried out by the worker in order
    std::vector<Result> m_results; // made under the engine lock, handed over after it (worker only)
    std::vector<Unstored> m_made;  // to be stored, made under the engine lock (worker only)
    std::mutex m_keeperLock;       // the keeper and the call under way
    Keeper m_keeper;
    // Not yet taken by the database, oldest first: changed by the worker alone, under
    // m_unstoredLock (held for the change only) so that other threads may count them.
    std::mutex m_unstoredLock;
    std::deque<Unstored> m_unstored;
    bool m_storeRefused = false;     // worker only: the last try was refused; tried again when idle
    PulseDetector m_detector;  // m_sampleLock
    HrvBeatSeries m_series;    // m_engineLock
    std::thread m_worker;
};

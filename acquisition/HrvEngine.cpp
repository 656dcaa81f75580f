#include "acquisition/HrvEngine.h"

#include "acquisition/HRVNotifier.h"
#include "app/ClassicDatabase.h"

#include <pthread.h>
#include <algorithm>
#include <chrono>
#include <system_error>

namespace {
// Stop and a session id wake the worker; the limit only bounds how late a reset is noticed.
constexpr std::chrono::milliseconds idleSleep(250);
// With no record waiting to be stored nothing is due by time: the worker sleeps until woken
// (a sample, a session id or stop); the bound only guards against a missed wake-up.
constexpr std::chrono::milliseconds restingSleep(60000);

std::mutex storeHookLock;
HrvEngine::StoreHook storeHook;

void passStoreHook(std::int32_t sessionId, std::int32_t time)
{
    HrvEngine::StoreHook hook;
    {
        std::lock_guard<std::mutex> held(storeHookLock);
        hook = storeHook;
    }
    if (hook)
        hook(sessionId, time);
}
}

HrvEngine::HrvEngine(ClassicDatabase *database)
    : m_database(database)
{
    m_worker = std::thread([this] {
        pthread_setname_np(pthread_self(), "hrv-worker");
        workerLoop();
    });
}

HrvEngine::~HrvEngine()
{
    m_stop.store(true);
    m_wake.notify();
    if (m_worker.joinable())
        m_worker.join();
}

void HrvEngine::stop()
{
    m_stop.store(true);
    m_wake.notify();
    if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    if (!m_worker.joinable())
        return;
    m_worker.join();
}

void HrvEngine::pushSample(std::uint16_t bvp)
{
    if (m_stop.load())
        return;
    bool found;
    {
        std::lock_guard<std::mutex> locker(m_sampleLock);
        m_samples.push_back(bvp);
        ++m_samplesPushed;
        // Checked under the lock: a reset clears the detector after it has set the id to -1.
        if (m_sessionId.load() < 0)
            return;
        found = detectWaitingLocked();
    }
    // Waking the worker for every sample would cost a context switch per packet; most
    // samples only move the detector on.
    if (found)
        m_wake.notify();
}

void HrvEngine::restartAfterGap()
{
    if (m_stop.load())
        return;
    bool found;
    {
        std::lock_guard<std::mutex> locker(m_sampleLock);
        if (m_gaps.empty() || m_gaps.back() != m_samplesPushed)
            m_gaps.push_back(m_samplesPushed);
        if (m_sessionId.load() < 0)
            return;
        found = detectWaitingLocked();
    }
    if (found)
        m_wake.notify();
}

bool HrvEngine::detectWaitingLocked()
{
    bool any = false;
    for (;;) {
        while (!m_gaps.empty() && m_gaps.front() <= m_samplesDetected) {
            m_gaps.pop_front();
            m_detector.startAfresh();
            Finding gap{};
            gap.gap = true;
            gap.gapTime = m_detector.samplesTaken();
            m_findings.push_back(gap);
            any = true;
        }
        if (m_samples.empty())
            break;
        const std::uint16_t sample = m_samples.front();
        m_samples.pop_front();
        ++m_samplesDetected;
        Finding finding{};
        try {
            finding.found = m_detector.detectPulse(sample, &finding.beat, finding.beatTime, finding.restartTime);
        } catch (...) {
            continue; // nothing may leave the pushing thread; the sample is lost, the session goes on
        }
        if (finding.found || finding.restartTime != 0) {
            m_findings.push_back(finding);
            any = true;
        }
    }
    return any;
}

void HrvEngine::reset()
{
    // Before the lock: records of the old session still waiting to be handed over are dropped.
    ++m_resetGeneration;
    std::lock_guard<std::mutex> engine(m_engineLock);
    ++m_resetGeneration;
    m_sessionId.store(-1);
    m_rowLimit.store(-1);
    m_series.clear();
    {
        std::lock_guard<std::mutex> samples(m_sampleLock);
        std::deque<std::uint16_t>().swap(m_samples);
        std::deque<Finding>().swap(m_findings);
        std::deque<std::uint64_t>().swap(m_gaps);
        m_samplesPushed = 0;
        m_samplesDetected = 0;
        m_detector.resetPulseDetector();
    }
    m_wake.notify(); // the worker waits for another session now
}

void HrvEngine::setSessionId(std::int32_t sessionId)
{
    m_sessionId.store(sessionId);
    m_wake.notify();
}

void HrvEngine::limitRows(std::int64_t rows)
{
    const std::int64_t limit = std::max<std::int64_t>(rows, 0);
    const std::int32_t session = m_sessionId.load();
    // Set before the worker's next record: none made from now on is stored past it.
    m_rowLimit.store(limit);
    {
        std::lock_guard<std::mutex> limits(m_limitLock);
        m_rowLimits.push_back(RowLimit{session, limit});
    }
    m_wake.notify();
}

std::size_t HrvEngine::unfinishedRowLimits()
{
    std::lock_guard<std::mutex> limits(m_limitLock);
    return m_rowLimits.size();
}

bool HrvEngine::applyRowLimits()
{
    for (;;) {
        RowLimit limit{};
        {
            std::lock_guard<std::mutex> limits(m_limitLock);
            if (m_rowLimits.empty())
                return true;
            limit = m_rowLimits.front();
        }
        {
            std::lock_guard<std::mutex> unstored(m_unstoredLock);
            m_unstored.erase(std::remove_if(m_unstored.begin(), m_unstored.end(),
                                            [&](const Unstored &waiting) {
                                                return waiting.sessionId == limit.sessionId
                                                       && waiting.result.time >= limit.rows;
                                            }),
                             m_unstored.end());
        }
        if (m_database && limit.sessionId >= 0 && !m_database->deletePulseRowsFrom(limit.sessionId, limit.rows))
            return false;
        std::lock_guard<std::mutex> limits(m_limitLock);
        m_rowLimits.pop_front();
    }
}

std::size_t HrvEngine::unstoredRecords()
{
    std::lock_guard<std::mutex> unstored(m_unstoredLock);
    return m_unstored.size();
}

std::size_t HrvEngine::unstoredRecordsOf(std::int32_t sessionId)
{
    std::lock_guard<std::mutex> unstored(m_unstoredLock);
    return std::size_t(std::count_if(m_unstored.begin(), m_unstored.end(),
                                     [sessionId](const Unstored &waiting) { return waiting.sessionId == sessionId; }));
}

bool HrvEngine::anythingToStore()
{
    return unstoredRecords() > 0 || unfinishedRowLimits() > 0;
}

void HrvEngine::setStoreHookForTesting(StoreHook hook)
{
    std::lock_guard<std::mutex> held(storeHookLock);
    storeHook = std::move(hook);
}

bool HrvEngine::storeWaiting()
{
    // A limit asked for comes first: no row past it is stored meanwhile.
    if (!applyRowLimits()) {
        m_storeRefused = true;
        return false;
    }
    // Only this thread changes the list: the front copied here is still the front after the
    // statement, whatever a reset did meanwhile.
    for (;;) {
        Unstored waiting{};
        {
            std::lock_guard<std::mutex> unstored(m_unstoredLock);
            if (m_unstored.empty())
                break;
            waiting = m_unstored.front();
        }
        passStoreHook(waiting.sessionId, waiting.result.time);
        const Result &r = waiting.result;
        if (!m_database->insertPulse(waiting.sessionId, r.time, r.hrRaw, r.time, r.record)) {
            m_storeRefused = true;
            return false;
        }
        std::lock_guard<std::mutex> unstored(m_unstoredLock);
        m_unstored.pop_front();
    }
    m_storeRefused = false;
    return true;
}

void HrvEngine::retryWaiting()
{
    if (!anythingToStore())
        return;
    try {
        storeWaiting();
    } catch (...) {
        // Nothing may leave the thread; the records wait for the next try.
    }
}

void HrvEngine::setNotifier(HRVNotifier *notifier)
{
    std::unique_lock<std::mutex> locker(m_notifierLock);
    m_notifier = notifier;
    if (std::this_thread::get_id() == m_worker.get_id())
        return;
    m_notifierIdle.wait(locker, [this] { return !m_notifying; });
}

void HrvEngine::setKeeper(Keeper keeper)
{
    std::lock_guard<std::mutex> locker(m_keeperLock);
    m_keeper = std::move(keeper);
}

void HrvEngine::handOver()
{
    if (m_made.empty())
        return;
    {
        std::lock_guard<std::mutex> locker(m_keeperLock);
        if (m_keeper) {
            for (const Unstored &made : m_made) {
                try {
                    m_keeper(made.sessionId, made.result.hrRaw, made.result.time, made.result.record);
                } catch (...) {
                    // Nothing may leave the worker; the keeper says what it could not keep.
                }
            }
            m_made.clear();
            return;
        }
    }
    if (m_database) {
        std::lock_guard<std::mutex> unstored(m_unstoredLock);
        m_unstored.insert(m_unstored.end(), m_made.begin(), m_made.end());
    }
    m_made.clear();
}

void HrvEngine::notify(std::uint64_t resetGeneration)
{
    for (const Result &result : m_results) {
        HRVNotifier *notifier;
        {
            std::lock_guard<std::mutex> locker(m_notifierLock);
            notifier = m_notifier;
            if (!notifier || m_resetGeneration.load() != resetGeneration)
                break;
            m_notifying = true;
        }
        try {
            notifier->onHrvResult(result.hrRaw, result.time, &result.record);
        } catch (...) {
            // Nothing may leave the worker; the record is stored all the same.
        }
        {
            std::lock_guard<std::mutex> locker(m_notifierLock);
            m_notifying = false;
        }
        m_notifierIdle.notify_all();
    }
    m_results.clear();
}

void HrvEngine::workerLoop()
{
    while (!m_stop.load()) {
        if (m_sessionId.load() < 0) {
            retryWaiting();
            const bool retryDue = anythingToStore();
            m_wake.waitFor(retryDue ? idleSleep : restingSleep, [this, retryDue] {
                return m_stop.load() || m_sessionId.load() >= 0 || (!retryDue && unfinishedRowLimits() > 0);
            });
            continue;
        }
        std::unique_lock<std::mutex> engine(m_engineLock);
        std::unique_lock<std::mutex> samples(m_sampleLock);
        // Samples pushed before the session id was set are detected here, unless a push came first.
        if (m_sessionId.load() >= 0)
            detectWaitingLocked();
        if (m_findings.empty()) {
            samples.unlock();
            engine.unlock();
            retryWaiting();
            const bool retryDue = anythingToStore();
            m_wake.waitFor(retryDue ? idleSleep : restingSleep, [this, retryDue] {
                if (m_stop.load() || m_sessionId.load() < 0)
                    return true;
                // A limit asked for meanwhile is carried out at once.
                if (!retryDue && unfinishedRowLimits() > 0)
                    return true;
                std::lock_guard<std::mutex> queued(m_sampleLock);
                return !m_findings.empty() || !m_samples.empty();
            });
            continue;
        }
        // A reset between the session check and the locks leaves nothing queued, so a finding
        // taken here always belongs to the current session.
        const Finding finding = m_findings.front();
        m_findings.pop_front();
        samples.unlock();
        const std::uint64_t generation = m_resetGeneration.load();
        try {
            applyFinding(finding);
        } catch (...) {
            // Nothing may leave the thread; the finding is lost, the session goes on.
        }
        // The records are made and carry their session: they are stored and handed over without
        // the engine's lock, so that a reset never waits for the database nor the notifier.
        engine.unlock();
        handOver();
        // While the database refuses records, the next try waits for an idle moment: each refusal
        // costs the connection's retries, and the live view must not fall behind for them.
        if (!m_storeRefused) {
            try {
                storeWaiting();
            } catch (...) {
                // Nothing may leave the thread; the records wait for the next try.
            }
        }
        if (!m_results.empty())
            notify(generation);
    }
    // A last try before the thread ends; what stays is what unstoredRecords() counts.
    retryWaiting();
}

void HrvEngine::applyFinding(const Finding &finding)
{
    if (finding.gap)
        m_series.addBreak(finding.gapTime);
    if (finding.restartTime != 0)
        m_series.addRestart(finding.restartTime);
    if (finding.found) {
        fillBeatGap(static_cast<std::int32_t>(finding.beatTime));
        PulseBeat beat = finding.beat;
        beat.time = static_cast<std::int32_t>(finding.beatTime);
        computeAndStore(beat);
    }
}

void HrvEngine::fillBeatGap(std::int32_t beatTime)
{
    m_series.fillBeatGap(beatTime);
}

void HrvEngine::computeAndStore(const PulseBeat &beat)
{
    const std::int32_t sessionId = m_sessionId.load();
    const std::int64_t limit = m_rowLimit.load();
    m_series.computeAndStore(beat, [&](int hrRaw, std::int32_t time, const HrvRecord &record) {
        // Past the rows the recording kept, a record is shown live but not stored.
        if (limit < 0 || time < limit)
            m_made.push_back(Unstored{sessionId, Result{hrRaw, time, record}});
        m_results.push_back(Result{hrRaw, time, record});
    });
}

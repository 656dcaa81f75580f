#include "evidence/NativeAudioFileWork.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Never destroyed: a worker may still end while the process runs its exit handlers.
struct Workers
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Workers& workers()
{
    static Workers* const instance = new Workers;
    return *instance;
}

void workerStarting()
{
    std::lock_guard<std::mutex> lock(workers().mutex);
    ++workers().running;
}

void workerEnded()
{
    Workers& w = workers();
    std::lock_guard<std::mutex> lock(w.mutex);
    --w.running;
    w.ended.notify_all();
}

}

// Shared by the GUI thread and the worker; freed by whichever lets go last, which is the worker
// when the examiner left the work pending.
struct NativeAudioFileWork::State
{
    explicit State(const Work& work) : work(work) {}

    const Work work;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finished{false};
    // Written by the worker before it sets `finished`; read by the GUI thread only after that.
    Result result;
};

QString NativeAudioFileWork::defaultText()
{
    // The marker is what makes the interface translator serve this context.
    return QCoreApplication::translate(
        "NativeAudioFileWork",
        "Room audio verification is running in the background. Leaving it pending does not "
        "complete the recording.",
        "kestrilon-interface-1");
}

void NativeAudioFileWork::workerMain(std::shared_ptr<State> state)
{
    // Weak, so a query kept beyond the work (in its result, say) neither keeps the state alive
    // nor sees a freed one; once nobody holds the state, nobody wants the result.
    const std::weak_ptr<State> weak = state;
    const CancelQuery cancelled = [weak] {
        const std::shared_ptr<State> s = weak.lock();
        return !s || s->cancelRequested.load();
    };
    try {
        if (!state->cancelRequested.load())
            state->result = state->work(cancelled);
    } catch (...) {
        state->result = Result();
    }
    if (state->cancelRequested.load())
        state->result = Result();
    state->finished.store(true);
    state.reset();
    workerEnded();
}

bool NativeAudioFileWork::waitForWorkers(int timeoutMs)
{
    Workers& w = workers();
    std::unique_lock<std::mutex> lock(w.mutex);
    return w.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                            [&w] { return w.running == 0; });
}

bool NativeAudioFileWork::run(BusyWait& busyWait, const Work& work, Result& out, const QString& text)
{
    out = Result();
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;

    const auto state = std::make_shared<State>(work);
    workerStarting();
    try {
        // Nobody ever joins the worker: it ends on its own, even after the caller has gone.
        std::thread(&NativeAudioFileWork::workerMain, state).detach();
    } catch (const std::system_error&) {
        workerEnded();
        return false;
    }

    bool completed = false;
    try {
        completed = busyWait.wait(
            text.isEmpty() ? defaultText() : text,
            [state] { return state->finished.load(); },
            [state] { state->cancelRequested.store(true); });
    } catch (...) {
        completed = false;
    }
    if (!completed)
        state->cancelRequested.store(true);

    if (state->cancelRequested.load())
        return false;
    if (!state->finished.load()) {
        state->cancelRequested.store(true);
        return false;
    }
    if (!state->result.success)
        return false;
    out = std::move(state->result);
    return true;
}

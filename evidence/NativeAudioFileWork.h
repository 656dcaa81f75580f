#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

// Runs one long file operation on a worker thread of its own while the GUI thread waits in
// a local event loop, so the examiner never faces a frozen window. The examiner may leave the
// work pending: the call then returns false at once, the worker goes on until the work function
// returns, and its result is thrown away.
class NativeAudioFileWork
{
public:
    struct Result
    {
        QJsonObject payload;
        // Objects that must live as long as the result, such as held evidence files or leases.
        std::vector<std::shared_ptr<void>> keptObjects;
        // True only when the work completed its task.
        bool success = false;
    };

    // Answers true once the examiner has left the work or nobody waits for it any more.
    // A well-behaved work function asks it between steps and stops early.
    using CancelQuery = std::function<bool()>;
    // May throw: an exception counts as a failure and never leaves the worker thread.
    using Work = std::function<Result(const CancelQuery& cancelled)>;

    // How the GUI thread waits: the modal busy dialog in the program, a scripted waiter in tests.
    class BusyWait
    {
    public:
        virtual ~BusyWait() = default;
        // Shows `label` and runs a local event loop that asks `finished` every 40 ms. Returns
        // true once `finished` answered true; false when the examiner left the work or the
        // display went away, and then calls `leave` as soon as that happens, so the worker
        // sees it while the loop is still unwinding.
        virtual bool wait(const QString& label, const std::function<bool()>& finished,
                          const std::function<void()>& leave) = 0;
    };

    // Must be called on the application's thread; elsewhere, or without an application object,
    // it returns false and the work does not run. `out` is reset first and filled only when the
    // work finished with success and nobody left it; only then is the answer true. Never throws.
    static bool run(BusyWait& busyWait, const Work& work, Result& out, const QString& text);

    // The same behind the modal busy dialog "nativeAudioFileWorkProgress" over `parent`.
    // Defined in kestrilon_evidence_ui (evidence/ui/NativeAudioFileWorkDialog.cpp).
    static bool run(QWidget* parent, const Work& work, Result& out, const QString& text);

    // The label shown when the caller's text is empty, translated in context "NativeAudioFileWork".
    static QString defaultText();

    // Waits up to `timeoutMs` for every worker started by run() to end, left-pending ones
    // included; answers true when none is running any more. The program calls it before it
    // exits, so that no worker is still running while the process takes itself apart.
    static bool waitForWorkers(int timeoutMs);

private:
    struct State;
    static void workerMain(std::shared_ptr<State> state);
};

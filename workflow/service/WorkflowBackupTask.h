#pragma once

#include "workflow/service/WorkflowResult.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// A backup, a backup validation or a restore staging, cut where it may change threads: made on the
// service's thread (rights, settings, folders and the log folder are settled there), then run on
// any thread, where it touches none of the service's connections. The long part can be cancelled
// and says how far it is; a step that needs a person's yes leaves its question, and the next run
// goes on or stops as answered.
class WorkflowBackupTask
{
public:
    using Step = std::function<WorkflowResult(WorkflowBackupTask &)>;

    // A task that only answers `result` (refused before any work).
    static WorkflowBackupTask answered(const WorkflowResult &result);
    // A task made only when it first runs, on the running thread, where the checks `make` does
    // then run; it goes on as the task made, whose steps run on this one (its cancel, progress and
    // questions). Progress 0 is set before `make` runs.
    static WorkflowBackupTask madeOnRun(std::function<WorkflowBackupTask()> make);
    explicit WorkflowBackupTask(Step step);
    WorkflowBackupTask(const WorkflowBackupTask &) = delete;
    WorkflowBackupTask &operator=(const WorkflowBackupTask &) = delete;
    WorkflowBackupTask(WorkflowBackupTask &&other) noexcept;

    // Runs the next step and answers its result; a cancelled task stops with the cancel text.
    [[nodiscard]] WorkflowResult run();
    bool hasNextStep() const { return bool(m_step); }

    // Within a step: the question to ask, the step after a yes, and the result after a no.
    void ask(const QString &question, Step afterYes, const WorkflowResult &afterNo);
    QString question() const { return m_question; }
    bool hasQuestion() const { return !m_question.isEmpty(); }
    void answer(bool yes);

    // The published backup or the staged candidate; empty until the task succeeded.
    QString output() const { return m_output; }
    void setOutput(const QString &path) { m_output = path; }

    // From any thread.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    // How far the task is, in thousandths.
    int progress() const { return m_progress; }
    void setProgress(int permille);
    // Called on the running thread with each progress set (a seam for tests to act at a stage).
    void setProgressObserver(std::function<void(int permille)> observer) { m_observer = std::move(observer); }

    // What a cancelled task answers: nothing of it was published.
    static const char *cancelledText();

private:
    Step m_step;
    QString m_question;
    Step m_afterYes;
    WorkflowResult m_afterNo;
    QString m_output;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int> m_progress{0};
    std::function<void(int)> m_observer;
};

/*
 * Carries a long job as a chain of steps, each taken out of the task before it is called. run()
 * passes the task itself to the step, which can then report progress, poll for cancellation or
 * leave a question through ask(). answer() turns that question into the next step, and a further
 * run() executes it.
 */
#include "workflow/service/WorkflowBackupTask.h"

WorkflowBackupTask WorkflowBackupTask::answered(const WorkflowResult &result)
{
    return WorkflowBackupTask([result](WorkflowBackupTask &) { return result; });
}

WorkflowBackupTask WorkflowBackupTask::madeOnRun(std::function<WorkflowBackupTask()> make)
{
    return WorkflowBackupTask([make](WorkflowBackupTask &task) {
        task.setProgress(0);
        // A task cancelled before its checks makes nothing.
        if (task.isCancelled())
            return WorkflowResult::failure(QString::fromLatin1(cancelledText()));
        WorkflowBackupTask made = make();
        const Step step = std::move(made.m_step);
        if (!step)
            return WorkflowResult::failure(QString());
        // A cancel that arrives while make() is working is caught here, before the long step
        // starts.
        if (task.isCancelled())
            return WorkflowResult::failure(QString::fromLatin1(cancelledText()));
        return step(task);
    });
}

WorkflowBackupTask::WorkflowBackupTask(Step step) : m_step(std::move(step)) {}

WorkflowBackupTask::WorkflowBackupTask(WorkflowBackupTask &&other) noexcept
    : m_step(std::move(other.m_step)),
      m_question(std::move(other.m_question)),
      m_afterYes(std::move(other.m_afterYes)),
      m_afterNo(std::move(other.m_afterNo)),
      m_output(std::move(other.m_output)),
      m_cancelled(other.m_cancelled.load()),
      m_progress(other.m_progress.load()),
      m_observer(std::move(other.m_observer))
{
}

void WorkflowBackupTask::setProgress(int permille)
{
    // Out-of-range values are clamped, so 1200 is stored as 1000 and -5 as 0.
    m_progress = permille < 0 ? 0 : permille > 1000 ? 1000 : permille;
    if (m_observer)
        m_observer(m_progress);
}

const char *WorkflowBackupTask::cancelledText()
{
    return "Cancelled: nothing was published.";
}

WorkflowResult WorkflowBackupTask::run()
{
    Step step = std::move(m_step);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly;
    // hasNextStep() then stays false unless an answer supplies another step.
    m_step = Step();
    if (!step)
        return WorkflowResult::failure(QString());
    if (m_cancelled)
        return WorkflowResult::failure(QString::fromLatin1(cancelledText()));
    // Nothing thrown leaves a worker's thread.
    try {
        return step(*this);
    } catch (...) {
        // A step may throw after ask(); clearing the question keeps a failed task from still
        // appearing to wait for an answer.
        m_question.clear();
        return WorkflowResult::failure(QStringLiteral("The operation failed unexpectedly."));
    }
}

void WorkflowBackupTask::ask(const QString &question, Step afterYes, const WorkflowResult &afterNo)
{
    m_question = question;
    m_afterYes = std::move(afterYes);
    m_afterNo = afterNo;
}

void WorkflowBackupTask::answer(bool yes)
{
    const WorkflowResult afterNo = m_afterNo;
    // A no also becomes a step, so the caller calls run() either way and gets the prepared result
    // from it.
    m_step = yes ? std::move(m_afterYes) : Step([afterNo](WorkflowBackupTask &) { return afterNo; });
    m_afterYes = Step();
    m_question.clear();
}

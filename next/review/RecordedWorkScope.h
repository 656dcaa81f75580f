#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace KestrilonNext {

// Counts the recorded-source background operations running for one owner (the workspace, the
// playback page and the review dialog share one by shared pointer) and in the whole process. An
// operation is counted for as long as its handle lives; it is released on whatever thread the job
// drops it.
class RecordedWorkScope
{
public:
    struct State
    {
        std::atomic<std::uint64_t> runningOperations{0};
        QString language = QStringLiteral("en"); // written on the GUI thread only
    };

    class Operation
    {
    public:
        explicit Operation(std::shared_ptr<State> state);
        ~Operation();
        Operation(const Operation &) = delete;
        Operation &operator=(const Operation &) = delete;

    private:
        friend class RecordedWorkScope;
        std::shared_ptr<State> m_state;
        bool m_counted = false;
    };

    RecordedWorkScope();
    RecordedWorkScope(const RecordedWorkScope &) = delete;
    RecordedWorkScope &operator=(const RecordedWorkScope &) = delete;

    // Empty when not admitted: off the GUI thread, a language that does not resolve to one of the
    // six, or a count at its maximum.
    std::shared_ptr<Operation> begin(const QString &language);

    const std::shared_ptr<State> &state() const { return m_state; }

    static std::uint64_t processRunningOperations();

private:
    std::shared_ptr<State> m_state;
};

// Admits one recorded-source background job at a time in the whole process: set from false to
// true by compare-and-exchange on the GUI thread, cleared when the job's work function returns.
extern std::atomic<bool> recordedJobRunning;
void clearRecordedJobRunning();

}

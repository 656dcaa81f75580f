/*
 * Admits background operations and counts them per scope and for the process. A handle from begin
 * holds one unit of both counts, and its destructor returns them. The counters are atomic because
 * that may happen off the GUI thread, to which begin itself is bound.
 */
#include "next/review/RecordedWorkScope.h"

#include "evidence/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QThread>

#include <limits>

namespace KestrilonNext {

std::atomic<bool> recordedJobRunning{false};

namespace {

std::atomic<std::uint64_t> processCount{0};

bool saturatingIncrement(std::atomic<std::uint64_t> &count)
{
    std::uint64_t value = count.load();
    // A failed exchange reloads value, so the limit is tested again on the current count; at the
    // maximum the function refuses instead of wrapping to 0.
    while (value != std::numeric_limits<std::uint64_t>::max()) {
        if (count.compare_exchange_weak(value, value + 1))
            return true;
    }
    return false;
}

}

void clearRecordedJobRunning()
{
    recordedJobRunning.store(false);
}

RecordedWorkScope::Operation::Operation(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

RecordedWorkScope::Operation::~Operation()
{
    if (m_counted) {
        m_state->runningOperations.fetch_sub(1);
        processCount.fetch_sub(1);
    }
}

RecordedWorkScope::RecordedWorkScope()
    : m_state(std::make_shared<State>())
{
}

std::uint64_t RecordedWorkScope::processRunningOperations()
{
    return processCount.load();
}

std::shared_ptr<RecordedWorkScope::Operation> RecordedWorkScope::begin(const QString &language)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return {};
    InterfaceLanguage resolved;
    if (!resolveInterfaceLanguage(language, &resolved))
        return {};
    auto operation = std::make_shared<Operation>(m_state);
    if (!saturatingIncrement(processCount))
        return {};
    if (!saturatingIncrement(m_state->runningOperations)) {
        processCount.fetch_sub(1);
        return {};
    }
    // Set after both increments: a handle dropped by an earlier return must not give back counts
    // it did not take.
    operation->m_counted = true;
    m_state->language = resolved.code;
    return operation;
}

}

/*
 * Turns a rehearsal summary into what the operator sees: which buttons are enabled and the
 * translated status, prompt and elapsed texts. These functions work only on their arguments, so
 * they can be called again after every read of the state. RehearsalClock is the one piece with
 * memory; its validity is passed in as clockValid and decides whether marking and resuming are
 * offered.
 */
#include "next/workspace/GuidedRehearsalView.h"

#include "evidence/InterfaceText.h"
#include "platform/MonotonicClock.h"

#include <QLocale>

namespace KestrilonNext {

namespace {

QString textGuidedRehearsalView(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

}

QStringList guidedMarkerCodes()
{
    return {QStringLiteral("question_onset"), QStringLiteral("question_offset"), QStringLiteral("answer_onset"),
            QStringLiteral("answer_offset")};
}

// A second call begins again from zero and also makes an invalidated clock valid.
void RehearsalClock::start()
{
    m_startTicks = MonotonicClock::ticks();
    m_valid = true;
}

qint64 RehearsalClock::elapsedMs() const
{
    if (!m_valid)
        return 0;
    // The ticks are unsigned, so subtracting a later start from an earlier reading would wrap to a
    // huge number; hence the comparison first. Division drops the remainder: 2,500,000 ticks give
    // 2 ms.
    const std::uint64_t now = MonotonicClock::ticks();
    // A clock that went backwards reads as no time passed; the Store refuses a reversed mark.
    return now < m_startTicks ? 0 : static_cast<qint64>((now - m_startTicks) / 1000000ULL);
}

RehearsalButtons rehearsalButtons(const QString &examState, const QJsonObject &state, bool clockValid)
{
    RehearsalButtons buttons;
    // Set before the early return, so a rehearsal whose state cannot be read can still be stopped.
    buttons.stop = examState != QLatin1String("aborted") && examState != QLatin1String("completed");
    if (state.isEmpty())
        return buttons;
    const bool rehearsal = examState == QLatin1String("rehearsal");
    const bool allComplete = state.value(QStringLiteral("all_events_complete")).toBool();
    // Start does not ask for a valid clock, while resume and mark do, because they continue a time
    // already running.
    buttons.start = examState == QLatin1String("ready") && state.value(QStringLiteral("event_count")).toInt() == 0;
    buttons.pause = rehearsal;
    buttons.resume = examState == QLatin1String("paused") && clockValid;
    buttons.complete = rehearsal && allComplete;
    if (rehearsal && clockValid && !allComplete)
        buttons.mark = textGuidedRehearsalView(state, "next_marker");
    return buttons;
}

QString rehearsalStatusText(const QString &examState, const QJsonObject &state, bool clockValid)
{
    QString status = interfaceTextArgs(
        "State: %1 | %2 / %3 questions have all four marks | %4 saved events\nFrozen snapshot: %5\n%6",
        {trInterfaceText(examState), QString::number(state.value(QStringLiteral("completed_questions")).toInt()),
         QString::number(state.value(QStringLiteral("question_count")).toInt()),
         QString::number(state.value(QStringLiteral("event_count")).toInt()), textGuidedRehearsalView(state, "snapshot_id"),
         trInterfaceText(textGuidedRehearsalView(state, "notice"))});
    // Only a running or paused rehearsal depends on earlier timestamps, so a "ready" exam without
    // a valid clock gets no warning.
    if ((examState == QLatin1String("rehearsal") || examState == QLatin1String("paused")) && !clockValid)
        status += interfaceText("\nCLOCK Unverified: no timestamp continuation allowed; stop this rehearsal.");
    return status;
}

QString rehearsalPromptText(const QJsonObject &state)
{
    // Tested first because a complete state has an empty current question and no next marker to
    // show.
    if (state.value(QStringLiteral("all_events_complete")).toBool())
        return interfaceText("All frozen questions have four saved marks. Inspect the ledger, then explicitly complete "
                             "the rehearsal. This is not a professional test result.");
    return interfaceTextArgs("Exact Frozen Wording:\n%1\n\nNext operator mark: %2",
                             {textGuidedRehearsalView(state.value(QStringLiteral("current_question")).toObject(), "text"),
                              trInterfaceText(textGuidedRehearsalView(state, "next_marker"))});
}

QString rehearsalElapsedText(qint64 elapsedMs)
{
    // The C locale keeps a decimal point whatever the user's language: 12345 ms reads 12.3.
    return interfaceTextArgs("Local elapsed: %1 s (includes pauses; not mapped to device time)",
                             {QLocale::c().toString(elapsedMs / 1000.0, 'f', 1)});
}

}

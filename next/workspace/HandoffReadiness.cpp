/*
 * Answers whether an examination could be handed off now, and guards the building of the actual
 * offer. handoffReadinessDocument collects one row per requirement, first from the context and
 * then from the stored examination, and attempts an offer only when all of those pass. The attempt
 * goes through preparedOfferFor, so it meets the same refusals as a real request. Failures while
 * reading or building become a blocked row in the document, whereas the other two public functions
 * let them reach the caller.
 */
#include "next/workspace/HandoffReadiness.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"

#include <QJsonArray>

namespace KestrilonNext {

namespace {

// Step and detail texts of the document are part of its contract: never translated.
QJsonObject check(const char *step, bool passed, const QString &detail)
{
    return QJsonObject{{QStringLiteral("step"), QString::fromUtf8(step)},
                       {QStringLiteral("status"), passed ? QStringLiteral("passed") : QStringLiteral("blocked")},
                       {QStringLiteral("detail"), detail}};
}

// Takes the literal details; the QString overload above serves text known only at run time, such
// as an exception's message.
QJsonObject check(const char *step, bool passed, const char *detail)
{
    return check(step, passed, QString::fromUtf8(detail));
}

// Shared by the passed and the blocked row, so the step has the same name whichever way it ends.
const char frozenReviewsStep[] = "Current frozen preparation and question reviews";

}

// Attribution and the examination's state are not tested here; the readiness document checks those
// itself.
void requirePreparedOfferAllowed(const HandoffContext &context)
{
    if (!context.preparationMode || context.analysisRunning)
        throw Error(QStringLiteral("Stop background work before preparing an original-session handoff"));
    if (context.officeHasUnsavedText)
        throw Error(QStringLiteral("Save or explicitly clear unsaved Office work before preparing an original-session handoff"));
}

QJsonObject preparedOfferFor(const HandoffContext &context, const PreparedOfferBuilder &buildOffer)
{
    requirePreparedOfferAllowed(context);
    // Calling an empty std::function would throw std::bad_function_call; this gives the same
    // message as an offer without questions.
    if (!buildOffer)
        throw Error(QStringLiteral("No nonempty reviewed frozen question binding is available"));
    return buildOffer(context);
}

QJsonObject handoffReadinessDocument(Store &store, const HandoffContext &context,
                                     const PreparedOfferBuilder &buildOffer)
{
    // A name made only of spaces counts as missing.
    const bool attributed = !context.attribution.trimmed().isEmpty();
    QJsonArray checks;
    // The context rows are added whatever their result, so the reader sees all the blockers at
    // once and not just the first.
    checks.append(check("Native preparation workspace", context.preparationMode,
                        "The standalone Hardware Lab is not the original-session handoff path."));
    checks.append(check("No background analysis", !context.analysisRunning,
                        "Wait for running analysis; checking never cancels or discards it."));
    checks.append(check("Examiner attribution", attributed,
                        "A typed name is attribution, not authentication or a signature."));
    checks.append(check("Office pending text", !context.officeHasUnsavedText,
                        "Save or explicitly clear pending Office fields; this check never saves or discards them."));

    // The document starts out blocked, and only the fully checked path below raises it.
    QJsonObject document{{QStringLiteral("contract"), QStringLiteral("native-prepared-readiness-1")},
                         {QStringLiteral("can_prepare_offer"), false},
                         {QStringLiteral("professional_ready"), false},
                         {QStringLiteral("read_only"), true},
                         {QStringLiteral("status"), QStringLiteral("blocked")}};
    try {
        const QJsonObject exam = store.loadRecord(QStringLiteral("exams"), context.examId);
        const QString state = exam.value(QStringLiteral("state")).toString();
        const bool ready = state == QLatin1String("ready");
        checks.append(check("Selected examination", true,
                            "The selected saved examination was read under the current workspace access check."));
        checks.append(check("Frozen READY examination", ready,
                            "Drafts and active/interrupted rehearsals are not current handoff offers."));
        // Stored before the offer is tried, so the state stays in the document even when building
        // fails.
        document.insert(QStringLiteral("exam_state"), state);

        // With an unmet requirement the builder is not called at all, and the row reads "Not
        // verified" instead of carrying a refusal from requirePreparedOfferAllowed.
        if (context.preparationMode && !context.analysisRunning && attributed && !context.officeHasUnsavedText && ready) {
            const QJsonObject offer = preparedOfferFor(context, buildOffer);
            const QJsonObject binding = offer.value(QStringLiteral("binding")).toObject();
            const int count = binding.value(QStringLiteral("questions")).toArray().size();
            // Both contracts must match and at least one question must be bound; a missing
            // "questions" array has size 0 and fails as well. The throw is caught below and turned
            // into a row.
            if (offer.value(QStringLiteral("contract")).toString() != QLatin1String("native-prepared-offer-1")
                || binding.value(QStringLiteral("contract")).toString() != QLatin1String("next-session-binding-1")
                || count < 1)
                throw Error(QStringLiteral("No nonempty reviewed frozen question binding is available"));
            checks.append(check(frozenReviewsStep, true,
                                "Existing transfer guards accepted the current source binding. No original examinee "
                                "has been mapped and no questions have been copied."));
            document.insert(QStringLiteral("can_prepare_offer"), true);
            document.insert(QStringLiteral("status"), QStringLiteral("offer_available_development_only"));
            document.insert(QStringLiteral("question_count"), count);
        } else {
            checks.append(check(frozenReviewsStep, false,
                                "Not verified while earlier handoff requirements remain blocked."));
        }
    } catch (const std::exception &error) {
        // Rows already added stay. A failed examination read gives the four context rows plus this
        // one; a failed offer gives those, the two examination rows and this one.
        checks.append(check("Current saved handoff evidence", false, QString::fromUtf8(error.what())));
        document.insert(QStringLiteral("can_prepare_offer"), false);
        document.insert(QStringLiteral("status"), QStringLiteral("blocked"));
        document.remove(QStringLiteral("question_count"));
    }
    // Inserted last because the document takes the array by value: rows appended afterwards would
    // not show up in it.
    document.insert(QStringLiteral("checks"), checks);
    return document;
}

}

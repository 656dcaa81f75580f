#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

class Store;

// What the workspace knows at the moment the hand-off readiness or the offer is asked for.
struct HandoffContext
{
    bool preparationMode = false;      // the workspace is embedded in the preparation window
    bool analysisRunning = false;      // a background import runs
    QString attribution;               // the examiner attribution field's text, as typed
    bool officeHasUnsavedText = false; // the Office page exists and holds unsaved editor text
    QString examId;                    // the current examination; empty when none
};

// Builds the prepared offer for the context: buildPreparedOffer(store, examId, attribution) in
// the workspace. Passed in because the offer builder lives in the hand-off library, which links
// this one.
using PreparedOfferBuilder = std::function<QJsonObject(const HandoffContext &context)>;

// The refusals that come before the offer is built: "Stop background work before preparing an
// original-session handoff" outside the preparation mode or while an import runs, then "Save or
// explicitly clear unsaved Office work before preparing an original-session handoff". Throws
// KestrilonNext::Error; returns when the offer may be built.
void requirePreparedOfferAllowed(const HandoffContext &context);

// Workspace::preparedOffer: the refusals above, then the builder's offer (its failures pass
// through unchanged).
QJsonObject preparedOfferFor(const HandoffContext &context, const PreparedOfferBuilder &buildOffer);

// The read-only readiness document "native-prepared-readiness-1": the check rows of the hand-off
// requirements in order, "exam_state" when the examination record was read, and
// "question_count" when an offer with a non-empty frozen binding was built. It reads the
// examination through the store and builds the offer exactly as preparedOfferFor does, then
// throws the offer away; it writes nothing and never throws.
QJsonObject handoffReadinessDocument(Store &store, const HandoffContext &context,
                                     const PreparedOfferBuilder &buildOffer);

}

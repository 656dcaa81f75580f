/*
 * Maps the typed form onto the entry object that validateCaseDossierEntry() checks, copying the
 * choice codes and the confirmation unchanged and trimming the typed texts.
 */
#include "next/intake/DossierForm.h"

#include "next/intake/IssuePlanForm.h"

namespace KestrilonNext {

// Outer spaces are removed before the Store computes its digest, so retyping a claim with an extra
// trailing space still counts as the same entry.
QJsonObject dossierEntryFromForm(const DossierForm &form)
{
    // An examinee may be selected while the scope is shared. The id is dropped then, because
    // saving refuses a shared entry that has a subject.
    const bool shared = form.scope == QLatin1String("case_shared");
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("case-dossier-entry-1")},
                       {QStringLiteral("kind"), form.kind},
                       {QStringLiteral("status"), form.status},
                       {QStringLiteral("scope"), form.scope},
                       {QStringLiteral("source_id"), form.sourceId},
                       {QStringLiteral("time_precision"), form.timePrecision},
                       {QStringLiteral("subject_id"), shared ? QString() : form.examineeId},
                       {QStringLiteral("event_time"), form.eventTime.trimmed()},
                       {QStringLiteral("reported_time"), form.reportedTime.trimmed()},
                       {QStringLiteral("location"), form.location.trimmed()},
                       {QStringLiteral("revision_reason"), form.revisionReason.trimmed()},
                       {QStringLiteral("text"), form.text.trimmed()},
                       {QStringLiteral("related_ids"), parseEntryIdList(form.related)},
                       {QStringLiteral("supersedes"), form.supersedes},
                       {QStringLiteral("use_confirmed"), form.confirmed}};
}

}

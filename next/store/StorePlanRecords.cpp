/*
 * Saves a case plan or a participant context as a new version beside the earlier ones. Both
 * methods validate the input, require an actor and a confirmation, and check the source before
 * opening a PlanTransaction. Inside it they number and insert the version, then withdraw question
 * approvals and preparations from the draft exams it affects and raise their revision. A plan
 * affects every draft of the case, a context just the drafts of that person in the case.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/intake/PrivateWorkflowRecords.h"
#include "next/workspace/CasePlan.h"
#include "next/workspace/PlanTransaction.h"

#include <QDateTime>
#include <QSet>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseStorePlanRecords(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Absent keys read as empty text; the source checks rely on this, as a source without subject_id
// counts as shared by the case.
QString textOfStorePlanRecords(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Needs a real JSON true: a missing field, the string "true" or the number 1 does not count as
// confirmation.
bool confirmedForUse(const QJsonObject &document)
{
    const QJsonValue confirmed = document.value(QStringLiteral("use_confirmed"));
    return confirmed.isBool() && confirmed.toBool();
}

QString nowUtcStorePlanRecords()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

}

QString Store::saveCasePlan(const QString &caseId, const QJsonObject &plan, const QString &actor)
{
    loadRecord(QStringLiteral("cases"), caseId);
    validateCasePlan(plan);
    if (actor.trimmed().isEmpty() || !confirmedForUse(plan))
        refuseStorePlanRecords("Actor and explicit planning/disclosure confirmation required");

    const QJsonArray versions = listRecords(QStringLiteral("case_plans"), caseId);
    const QString issuesKey = QStringLiteral("issues");
    // Once a version has issues, later ones must keep every key. After keys a and b, a plan with
    // a, b and c passes, while a and c is refused for lacking b. If the latest version has no
    // issues, the new plan may bring them or not.
    if (!versions.isEmpty() && versions.last().toObject().contains(issuesKey)) {
        if (!plan.contains(issuesKey))
            refuseStorePlanRecords("Existing issue planning cannot be silently removed; preserve its issues and explicit exclusions");
        QSet<QString> keys;
        for (const QJsonValue &issue : plan.value(issuesKey).toArray())
            keys.insert(textOfStorePlanRecords(issue.toObject(), "key"));
        for (const QJsonValue &issue : versions.last().toObject().value(issuesKey).toArray()) {
            if (!keys.contains(textOfStorePlanRecords(issue.toObject(), "key")))
                refuseStorePlanRecords("Retain existing issue keys; exclude an issue explicitly with a rationale instead of deleting "
                       "its scope history");
        }
    }
    checkIssueSourcesCurrent(caseId, plan);
    // The query is not limited to this case: one exam in rehearsal or paused anywhere in the
    // database blocks a plan with issues. LIMIT 1 is enough, as only existence matters.
    if (plan.contains(issuesKey)
        && !queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') LIMIT 1")).isEmpty())
        refuseStorePlanRecords("Stop active rehearsal before changing issue planning");

    const QString sourceId = plan.value(QStringLiteral("source_id")).toString();
    const QJsonObject source = loadRecord(QStringLiteral("sources"), sourceId);
    // A plan serves every examinee of the case, so its source must not be tied to one person.
    // saveParticipantContext demands the opposite.
    if (textOfStorePlanRecords(source, "case_id") != caseId || !textOfStorePlanRecords(source, "subject_id").isEmpty())
        refuseStorePlanRecords("Plan requires a shared source in this case");
    if (isPrivateWorkflowRecord(source))
        refuseStorePlanRecords("Private workflow notes are not plan-generation sources");

    PlanTransaction transaction(*this);
    // Numbered inside the transaction, together with the insert that uses it. With no earlier plan
    // MAX gives NULL, COALESCE makes it 0 and the version is 1; after versions 1 to 3 it is 4.
    const qlonglong version =
        queryRow(QStringLiteral("SELECT COALESCE(MAX(version),0)+1 FROM case_plans WHERE case_id=?"), {caseId})
            .value(0)
            .toLongLong();
    // Works on a copy, and insert replaces equal keys, so an actor or created_at inside the given
    // plan does not survive.
    QJsonObject stored = plan;
    stored.insert(QStringLiteral("actor"), actor);
    stored.insert(QStringLiteral("created_at"), nowUtcStorePlanRecords());
    const QString id = insertRecord(QStringLiteral("case_plans"), stored,
                                    {QStringLiteral("case_id"), QStringLiteral("version"), QStringLiteral("source_id")},
                                    {caseId, version, sourceId});
    // Draft examinations of the case were reviewed and prepared against the previous version.
    execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE exam_id IN "
                           "(SELECT id FROM exams WHERE case_id=? AND state='draft')"),
            {caseId});
    // Approvals are cleared on questions that stay, but preparations are removed entirely and must
    // be done again. Exams past draft keep theirs, since they no longer follow plan changes.
    execute(QStringLiteral("DELETE FROM preparations WHERE exam_id IN "
                           "(SELECT id FROM exams WHERE case_id=? AND state='draft')"),
            {caseId});
    // Counts as a change to the exam although its own content is the same: revision 4 becomes 5.
    execute(QStringLiteral("UPDATE exams SET revision=revision+1 WHERE case_id=? AND state='draft'"), {caseId});
    // Plan and withdrawals are committed together, so a new version does not stand beside
    // approvals given for the old one.
    transaction.commit();
    return id;
}

QString Store::saveParticipantContext(const QString &caseId, const QString &personId, const QJsonObject &context,
                                      const QString &actor)
{
    validateParticipantContext(context);
    // The link between person and case is tested by itself, because the source check below says
    // nothing about the participants table.
    if (queryRow(QStringLiteral("SELECT person_id FROM participants WHERE case_id=? AND person_id=?"),
                 {caseId, personId})
            .isEmpty())
        refuseStorePlanRecords("Person is not linked to this case");
    if (actor.trimmed().isEmpty() || !confirmedForUse(context))
        refuseStorePlanRecords("Actor and explicit planning/disclosure confirmation required");
    const QString sourceId = context.value(QStringLiteral("source_id")).toString();
    const QJsonObject source = loadRecord(QStringLiteral("sources"), sourceId);
    if (textOfStorePlanRecords(source, "case_id") != caseId || textOfStorePlanRecords(source, "subject_id") != personId)
        refuseStorePlanRecords("Context source must belong to this exact examinee and case");
    if (isPrivateWorkflowRecord(source))
        refuseStorePlanRecords("Private workflow notes are not question-context sources");

    PlanTransaction transaction(*this);
    // Versions run separately for each pair of case and person, so two examinees in one case both
    // start at 1.
    const qlonglong version =
        queryRow(QStringLiteral("SELECT COALESCE(MAX(version),0)+1 FROM participant_contexts "
                                "WHERE case_id=? AND person_id=?"),
                 {caseId, personId})
            .value(0)
            .toLongLong();
    QJsonObject stored = context;
    stored.insert(QStringLiteral("actor"), actor);
    stored.insert(QStringLiteral("created_at"), nowUtcStorePlanRecords());
    const QString id = insertRecord(QStringLiteral("participant_contexts"), stored,
                                    {QStringLiteral("case_id"), QStringLiteral("person_id"), QStringLiteral("version"),
                                     QStringLiteral("source_id")},
                                    {caseId, personId, version, sourceId});
    // Narrower than for a plan: the person_id condition leaves the approvals and preparations of
    // other examinees in the case as they are.
    execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE exam_id IN "
                           "(SELECT id FROM exams WHERE case_id=? AND person_id=? AND state='draft')"),
            {caseId, personId});
    execute(QStringLiteral("DELETE FROM preparations WHERE exam_id IN "
                           "(SELECT id FROM exams WHERE case_id=? AND person_id=? AND state='draft')"),
            {caseId, personId});
    execute(QStringLiteral("UPDATE exams SET revision=revision+1 WHERE case_id=? AND person_id=? AND state='draft'"),
            {caseId, personId});
    transaction.commit();
    return id;
}

}

/*
 * Compares the plan inputs and decisions of an earlier run with those an exam would get now, and
 * reports the differences as one JSON object. Store::casePlanChangeReview picks the baseline run,
 * builds the candidate and passes both through the three free functions, which make manifests
 * comparable and list differing values by path. Manifests yield the dependency changes, while
 * decisions yield one entry per question key. Staleness is judged separately, by input digest
 * against the newest run, whichever run serves as baseline.
 */
#include "next/workspace/CasePlanChangeReview.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace KestrilonNext {

// diffJsonByPath compares arrays whole, so one edited element would report the entire list; an
// object keyed by element lets the walk reach the single member. The stored position keeps a pure
// reordering visible: elements with keys "b", "a" become entries "a" with sequence 2 and "b" with
// sequence 1.
QJsonObject indexByKey(const QJsonArray &elements, const QString &keyName)
{
    QJsonObject index;
    int sequence = 0;
    for (const QJsonValue &value : elements) {
        QJsonObject element = value.toObject();
        // Replaces any "sequence" the element had. It also leaves no indexed entry empty, so an
        // empty lookup result later means that the key is absent.
        element.insert(QStringLiteral("sequence"), ++sequence);
        index.insert(element.value(keyName).toString(), element);
    }
    return index;
}

// An empty manifest is accepted: its missing plan becomes an object with empty blueprints. Without
// a baseline, candidate blueprints are therefore listed one by one under their own paths.
QJsonObject normalizeManifestForDiff(const QJsonObject &manifest)
{
    QJsonObject normalized = manifest;
    normalized.remove(QStringLiteral("evaluation"));
    QJsonObject plan = normalized.value(QStringLiteral("plan")).toObject();
    plan.insert(QStringLiteral("blueprints"),
                indexByKey(plan.value(QStringLiteral("blueprints")).toArray(), QStringLiteral("key")));
    normalized.insert(QStringLiteral("plan"), plan);
    return normalized;
}

// Comparing {"a":1,"b":{"c":2}} with {"b":{"c":3},"d":4} appends "a" (absent after), "b / c" (2 to
// 3) and "d" (absent before).
void diffJsonByPath(const QString &path, const QJsonValue &before, const QJsonValue &after, QJsonArray &out)
{
    if (before == after)
        return;
    if (before.isObject() && after.isObject()) {
        const QJsonObject b = before.toObject();
        const QJsonObject a = after.toObject();
        QStringList names = b.keys();
        for (const QString &name : a.keys())
            if (!b.contains(name))
                names.append(name);
        std::sort(names.begin(), names.end()); // by UTF-16 code unit, case-sensitive
        for (const QString &name : names)
            diffJsonByPath(path.isEmpty() ? name : path + QStringLiteral(" / ") + name, b.value(name), a.value(name),
                           out);
        return;
    }
    // Reached by scalars, arrays and an object facing something else or nothing. QJsonObject does
    // not store Undefined, so an absent side is written as null and the presence flags tell it
    // from a real JSON null.
    out.append(QJsonObject{{QStringLiteral("path"), path},
                           {QStringLiteral("before_present"), !before.isUndefined()},
                           {QStringLiteral("after_present"), !after.isUndefined()},
                           {QStringLiteral("before"), before.isUndefined() ? QJsonValue(QJsonValue::Null) : before},
                           {QStringLiteral("after"), after.isUndefined() ? QJsonValue(QJsonValue::Null) : after}});
}

// An empty baselineRunId selects the last run. An exam without runs still gets a review: the
// baseline stays empty, so every candidate decision counts as changed.
QJsonObject Store::casePlanChangeReview(const QString &examId, const QString &baselineRunId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QJsonArray runs = listRecords(QStringLiteral("plan_runs"), examId);
    QJsonObject baseline;
    bool baselinePresent = false;
    if (!baselineRunId.isEmpty()) {
        for (const QJsonValue &run : runs)
            if (run.toObject().value(QStringLiteral("id")).toString() == baselineRunId) {
                baseline = run.toObject();
                baselinePresent = true;
            }
        if (!baselinePresent)
            throw Error(QStringLiteral("Baseline must belong to the selected exam"));
    } else if (!runs.isEmpty()) {
        baseline = runs.last().toObject();
        baselinePresent = true;
    }

    const QJsonObject candidate = buildPlanGenerationManifest(examId);
    const QString candidateDigest = candidate.value(QStringLiteral("input_digest")).toString();
    // Measured against the last run even when the baseline is an older one, since the impact texts
    // below speak about the current draft. Having no run counts as stale.
    const bool stale = runs.isEmpty()
                       || runs.last().toObject().value(QStringLiteral("input_digest")).toString() != candidateDigest;
    const bool frozen = exam.value(QStringLiteral("state")).toString() != QLatin1String("draft");

    QJsonArray dependencyChanges;
    diffJsonByPath(QString(), normalizeManifestForDiff(baseline.value(QStringLiteral("manifest")).toObject()),
                   normalizeManifestForDiff(candidate.value(QStringLiteral("manifest")).toObject()), dependencyChanges);

    const QJsonArray baselineDecisions = baseline.value(QStringLiteral("decisions")).toArray();
    const QJsonArray candidateDecisions = candidate.value(QStringLiteral("decisions")).toArray();
    // With the position stored in each entry, a decision that merely moved differs too: a new
    // first decision shifts the old 1 and 2 to 2 and 3, and all three are reported as changed.
    const QJsonObject baselineByKey = indexByKey(baselineDecisions, QStringLiteral("key"));
    const QJsonObject candidateByKey = indexByKey(candidateDecisions, QStringLiteral("key"));

    // "basis" is matched against the decision keys. Of two planned questions with the same basis,
    // the later one is kept.
    QMap<QString, QJsonObject> active; // sorted by basis
    QJsonArray unplanned;
    for (const QJsonValue &value : listRecords(QStringLiteral("questions"), examId)) {
        const QJsonObject question = value.toObject();
        if (!question.value(QStringLiteral("plan_run_id")).toString().isEmpty())
            active.insert(question.value(QStringLiteral("basis")).toString(), question);
        else
            unplanned.append(question);
    }

    // The first mention of a key decides its place: candidate order, then keys from the baseline
    // alone, then those from active questions alone. Candidate q2, q1 and baseline q1, q3 give q2,
    // q1, q3.
    QStringList keys;
    QSet<QString> listed;
    auto list = [&](const QString &key) {
        if (!listed.contains(key)) {
            listed.insert(key);
            keys.append(key);
        }
    };
    for (const QJsonValue &d : candidateDecisions)
        list(d.toObject().value(QStringLiteral("key")).toString());
    for (const QJsonValue &d : baselineDecisions)
        list(d.toObject().value(QStringLiteral("key")).toString());
    for (auto it = active.constBegin(); it != active.constEnd(); ++it)
        list(it.key());

    QJsonArray questions;
    int changed = 0;
    for (const QString &key : keys) {
        const QJsonObject before = baselineByKey.value(key).toObject();
        const QJsonObject after = candidateByKey.value(key).toObject();
        const QJsonObject question = active.value(key);
        // A key known only from an active question is empty on both sides, so it is listed without
        // raising the count.
        const bool differs = before != after;
        if (differs)
            ++changed;
        const bool overridden = !question.value(QStringLiteral("override_of")).toString().isEmpty();
        QString impact;
        // The first matching case wins. Absence comes before the state test, which would otherwise
        // print "Not included: " with no state; staleness comes before approval, so an approved
        // question is not shown as current once the inputs have changed.
        if (after.isEmpty())
            impact = QStringLiteral("Removed from candidate plan; retained history is not deleted");
        else if (after.value(QStringLiteral("state")).toString() != QLatin1String("include"))
            impact = QStringLiteral("Not included: ") + after.value(QStringLiteral("state")).toString();
        else if (stale)
            impact = frozen ? QStringLiteral("Frozen exam preserved; create a new exam for updated inputs")
                            : QStringLiteral("Regenerate, then review ALL questions and preparation again");
        else if (question.isEmpty())
            impact = QStringLiteral("No materialized question; generate and review first");
        else if (question.value(QStringLiteral("approved")).toBool())
            impact = QStringLiteral("Current wording approved; comparison grants no new approval");
        else
            impact = QStringLiteral("Current wording needs individual review");
        // translatePlanText recognises this sentence and the "Not included: " prefix by their
        // exact text, so the wording has to change in both places.
        if (overridden)
            impact += QStringLiteral(". Manual override retained; a NEW draft run replaces it, preserving its history");
        questions.append(QJsonObject{{QStringLiteral("key"), key},
                                     {QStringLiteral("baseline"), before},
                                     {QStringLiteral("candidate"), after},
                                     {QStringLiteral("active_question"), question},
                                     {QStringLiteral("changed"), differs},
                                     {QStringLiteral("manual_override"), overridden},
                                     {QStringLiteral("impact"), impact}});
    }

    QJsonObject review{
        {QStringLiteral("contract"), QStringLiteral("case-plan-change-review-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("baseline_present"), baselinePresent},
        {QStringLiteral("candidate_digest"), candidateDigest},
        {QStringLiteral("current_run_stale"), stale},
        {QStringLiteral("frozen"), frozen},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("candidate_state"), candidate.value(QStringLiteral("state"))},
        {QStringLiteral("dependency_changes"), dependencyChanges},
        {QStringLiteral("questions"), questions},
        {QStringLiteral("changed_decisions"), changed},
        {QStringLiteral("unplanned_questions"), unplanned},
        {QStringLiteral("policy"),
         QStringLiteral("Read-only. Saved inputs only; unsaved editor changes are excluded. No approvals transfer. "
                        "Dependency changes invalidate the whole draft review, even if wording is unchanged. Frozen "
                        "snapshots are never rewritten.")}};
    if (baselinePresent)
        review.insert(QStringLiteral("baseline_run_id"), baseline.value(QStringLiteral("id")));
    return review;
}

}

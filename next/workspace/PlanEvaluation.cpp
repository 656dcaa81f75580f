/*
 * Decides, blueprint by blueprint, which questions of a case plan can be asked of one participant,
 * and explains what is lacking for the rest. evaluateCasePlan validates both inputs, merges their
 * fields, applies the role selector, fills the placeholders and records one decision per
 * blueprint. planInputGaps runs that evaluation and turns its unresolved decisions around, from
 * questions with missing fields into fields with affected questions. Values are never filled in by
 * assumption: a slot that is not "known" either blocks the draft or leaves an optional question
 * out. builtInExamplePlan supplies a plan of the shape these functions read.
 */
#include "next/workspace/PlanEvaluation.h"

#include "evidence/NextConstants.h"
#include "next/workspace/CasePlan.h"

#include <QMap>

namespace KestrilonNext {

namespace {

// The role is an ordinary slot of the merged fields, so when it is missing it is reported as a gap
// under this key like any other field.
const char roleKey[] = "context.role";

QString textOfPlanEvaluation(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// An absent slot arrives as an empty object and has no state, so it counts as not known, just like
// one stated as unknown or declined.
bool isKnown(const QJsonObject &slot)
{
    return textOfPlanEvaluation(slot, "state") == QLatin1String("known");
}

// The plan's fields, then the context's in ascending key order, a context entry replacing one
// of the same key.
QJsonObject mergedFields(const QJsonObject &plan, const QJsonObject &context)
{
    // Replacement is by whole slot, not by value: a context entry that is not known also hides a
    // known entry of the plan.
    QJsonObject merged = plan.value(QStringLiteral("fields")).toObject();
    const QJsonObject contextFields = context.value(QStringLiteral("fields")).toObject();
    for (auto it = contextFields.constBegin(); it != contextFields.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// Empty when the blueprint names no role; such a blueprint applies to every participant.
QString roleOf(const QJsonObject &blueprint)
{
    return blueprint.value(QStringLiteral("role")).toString();
}

}

QJsonObject evaluateCasePlan(const QJsonObject &plan, const QJsonObject &context)
{
    // Both inputs are validated before anything is read, because the code below takes the types of
    // fields and blueprints as given.
    validateCasePlan(plan);
    validateParticipantContext(context);
    const QJsonObject merged = mergedFields(plan, context);
    const QJsonObject roleSlot = merged.value(QLatin1String(roleKey)).toObject();

    QJsonArray decisions;
    QJsonArray questions;
    // Gathers over all blueprints and, later, over the issues; one blocking finding is enough to
    // hold the whole plan back.
    bool blocking = false;
    const QJsonArray blueprints = plan.value(QStringLiteral("blueprints")).toArray();
    // Each pass appends exactly one decision, in blueprint order, on every path including the
    // early continues. planInputGaps pairs the two lists by index and depends on this.
    for (const QJsonValue &value : blueprints) {
        const QJsonObject blueprint = value.toObject();
        QJsonObject decision{
            {QStringLiteral("key"), blueprint.value(QStringLiteral("key"))},
            {QStringLiteral("type"), blueprint.value(QStringLiteral("type"))},
            {QStringLiteral("meaning"), blueprint.value(QStringLiteral("meaning"))},
        };
        // Source ids are copied only when present, so a decision does not gain an empty entry for
        // a source that was never given.
        if (plan.contains(QStringLiteral("source_id")))
            decision.insert(QStringLiteral("source_id"), plan.value(QStringLiteral("source_id")));
        if (context.contains(QStringLiteral("source_id")))
            decision.insert(QStringLiteral("context_source_id"), context.value(QStringLiteral("source_id")));
        if (blueprint.contains(QStringLiteral("issue_key")))
            decision.insert(QStringLiteral("issue_key"), blueprint.value(QStringLiteral("issue_key")));

        const QString role = roleOf(blueprint);
        if (!role.isEmpty()) {
            // A role stated as unknown, declined or not applicable is not a known mismatch.
            if (!isKnown(roleSlot)) {
                // Blocks even if the blueprint is optional, because without the role it cannot be
                // said whether the question applies at all.
                decision.insert(QStringLiteral("state"), QStringLiteral("clarification_required"));
                decision.insert(QStringLiteral("reason"),
                                QStringLiteral("Role is not known; do not treat unknown as not applicable"));
                blocking = true;
                decisions.append(decision);
                continue;
            }
            // A known but different role settles the matter without blocking. The template is not
            // looked at, so values missing from a question meant for someone else do not hold up
            // the plan.
            if (roleSlot.value(QStringLiteral("value")) != QJsonValue(role)) {
                decision.insert(QStringLiteral("state"), QStringLiteral("not_applicable"));
                decision.insert(QStringLiteral("reason"), QStringLiteral("Known role does not match selector"));
                decisions.append(decision);
                continue;
            }
        }

        const QString templateText = blueprint.value(QStringLiteral("template")).toString();
        QString text;
        QStringList missing;
        QJsonObject bindings;
        // End of the template text handled so far. In "Is your name {{person.name}}?", with the
        // braces part of the match, the first 13 characters are copied, the value is added, this
        // moves to 28, and the closing "?" is left for the tail.
        int copiedUpTo = 0;
        auto matches = placeholderPattern.globalMatch(templateText);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            text += templateText.midRef(copiedUpTo, match.capturedStart() - copiedUpTo);
            copiedUpTo = match.capturedEnd();
            const QString key = match.captured(1);
            const QJsonObject slot = merged.value(key).toObject();
            // A missing value does not end the scan, so the reason can name all the unavailable
            // inputs. The half-filled text is then dropped.
            if (isKnown(slot))
                text += slot.value(QStringLiteral("value")).toString();
            else
                missing.append(key);
            // The whole slot is kept, not just its value, so an included question shows what its
            // wording was built from.
            bindings.insert(key, slot);
        }
        // Adds what follows the last placeholder, or the entire template when it has none.
        text += templateText.midRef(copiedUpTo);

        if (missing.isEmpty()) {
            decision.insert(QStringLiteral("state"), QStringLiteral("include"));
            decision.insert(QStringLiteral("reason"), role.isEmpty()
                                                          ? QStringLiteral("Shared blueprint; explicit slot values")
                                                          : QStringLiteral("Role-specific blueprint selected"));
            decision.insert(QStringLiteral("text"), text);
            decision.insert(QStringLiteral("bindings"), bindings);
            // The array takes a copy, so the text and bindings must be in the decision before
            // this. The same content is appended to the decisions further down.
            questions.append(decision);
        } else {
            // A missing or non-boolean "required" reads as false, which makes the question
            // optional.
            const bool required = blueprint.value(QStringLiteral("required")).toBool();
            decision.insert(QStringLiteral("state"), required ? QStringLiteral("clarification_required")
                                                              : QStringLiteral("optional_unavailable"));
            decision.insert(QStringLiteral("reason"),
                            QStringLiteral("Unavailable input: ") + missing.join(QStringLiteral(", ")));
            if (required)
                blocking = true;
        }
        decisions.append(decision);
    }

    QJsonObject evaluation{
        {QStringLiteral("engine"), QStringLiteral("case-plan-draft-1")},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("questions"), questions},
        {QStringLiteral("decisions"), decisions},
    };
    // The key "issue_mapping_gaps" exists only for a plan that lists issues. An empty array means
    // they were checked and all in-scope ones are mapped; no key means there was nothing to check.
    if (plan.contains(QStringLiteral("issues"))) {
        QJsonArray gaps;
        for (const QJsonValue &issueValue : plan.value(QStringLiteral("issues")).toArray()) {
            const QJsonObject issue = issueValue.toObject();
            if (textOfPlanEvaluation(issue, "scope_state") != QLatin1String("in_scope"))
                continue;
            bool bound = false;
            // Mapping looks at the blueprints and not at their decisions, so an issue counts as
            // mapped even if its only question is not applicable to this participant.
            for (const QJsonValue &blueprint : blueprints) {
                const QJsonObject object = blueprint.toObject();
                // Without the contains test, a blueprint lacking the key would yield an undefined
                // value, which equals the undefined key of an issue that has none.
                if (object.contains(QStringLiteral("issue_key"))
                    && object.value(QStringLiteral("issue_key")) == issue.value(QStringLiteral("key"))) {
                    bound = true;
                    break;
                }
            }
            if (!bound) {
                gaps.append(issue.value(QStringLiteral("key")));
                blocking = true;
            }
        }
        evaluation.insert(QStringLiteral("issue_mapping_gaps"), gaps);
    }
    // Comes after the issue pass because an unmapped issue can still turn a draft into one that
    // needs clarification.
    evaluation.insert(QStringLiteral("state"),
                      blocking ? QStringLiteral("clarification_required") : QStringLiteral("draft"));
    return evaluation;
}

// Returns one row per missing field, the blocking ones first. Validation errors from the
// evaluation pass through to the caller.
QJsonArray planInputGaps(const QJsonObject &plan, const QJsonObject &context)
{
    const QJsonArray decisions = evaluateCasePlan(plan, context).value(QStringLiteral("decisions")).toArray();
    const QJsonObject merged = mergedFields(plan, context);
    const QJsonArray blueprints = plan.value(QStringLiteral("blueprints")).toArray();

    // The map joins all questions that lack the same field into one row and keeps the rows in
    // ascending key order.
    QMap<QString, QJsonObject> rows;
    for (int j = 0; j < blueprints.size() && j < decisions.size(); ++j) {
        const QJsonObject blueprint = blueprints.at(j).toObject();
        const QJsonObject decision = decisions.at(j).toObject();
        const QString state = textOfPlanEvaluation(decision, "state");
        // Included and not applicable questions have nothing to clarify.
        if (state != QLatin1String("clarification_required") && state != QLatin1String("optional_unavailable"))
            continue;

        QStringList missing;
        // With the role unknown, evaluation stopped before the template, so only the role is
        // reported. In the built-in plan, "courier-handover" then lists context.role, and
        // context.collection_point appears only once the role is known to be courier.
        if (!roleOf(blueprint).isEmpty() && !isKnown(merged.value(QLatin1String(roleKey)).toObject())) {
            missing.append(QString::fromLatin1(roleKey));
        } else {
            auto matches = placeholderPattern.globalMatch(blueprint.value(QStringLiteral("template")).toString());
            while (matches.hasNext()) {
                const QString key = matches.next().captured(1);
                // A key used twice in one template is taken once, so the question is not listed
                // twice under the same field.
                if (!isKnown(merged.value(key).toObject()) && !missing.contains(key))
                    missing.append(key);
            }
        }

        for (const QString &key : qAsConst(missing)) {
            QJsonObject row = rows.value(key);
            // An empty row means this field is met for the first time. Its fixed parts are set
            // once, and later questions only add to the blocking flag and the list.
            if (row.isEmpty()) {
                const bool caseField = caseFieldKeys.contains(key);
                row.insert(QStringLiteral("field"), key);
                row.insert(QStringLiteral("scope"),
                           caseField ? QStringLiteral("shared_case") : QStringLiteral("examinee_context"));
                // Tells a field nobody entered ("absent") from one entered with a state such as
                // unknown.
                row.insert(QStringLiteral("information_state"),
                           merged.contains(key) ? merged.value(key).toObject().value(QStringLiteral("state"))
                                                : QJsonValue(QStringLiteral("absent")));
                // A shared case field points to the plan's source and other fields to the
                // context's. When that source id is missing, inserting the undefined value leaves
                // the key out of the row.
                row.insert(QStringLiteral("source_id"), caseField ? plan.value(QStringLiteral("source_id"))
                                                                  : context.value(QStringLiteral("source_id")));
                row.insert(QStringLiteral("blocking"), false);
                row.insert(QStringLiteral("affected_questions"), QJsonArray());
            }
            // Once true it stays true. A field needed first by an optional question and then by a
            // required one ends up blocking, and a later optional question does not undo that.
            const bool rowBlocking = row.value(QStringLiteral("blocking")).toBool()
                                     || state == QLatin1String("clarification_required");
            row.insert(QStringLiteral("blocking"), rowBlocking);
            QJsonArray affected = row.value(QStringLiteral("affected_questions")).toArray();
            affected.append(QJsonObject{
                {QStringLiteral("key"), decision.value(QStringLiteral("key"))},
                {QStringLiteral("decision"), state},
                {QStringLiteral("reason"), decision.value(QStringLiteral("reason"))},
                {QStringLiteral("required"), blueprint.value(QStringLiteral("required"))},
            });
            row.insert(QStringLiteral("affected_questions"), affected);
            // Written again for each question, so the advice follows the flag as it changes.
            row.insert(QStringLiteral("next_action"),
                       rowBlocking ? QStringLiteral("Clarify with an attributable source, or obtain a reviewed plan "
                                                    "change. Never guess a value. Save a NEW version; then compare, "
                                                    "regenerate and review.")
                                   : QStringLiteral("Optional question omitted. No disclosure is required to continue "
                                                    "this draft; retain the recorded refusal or missing-information "
                                                    "state."));
            // The row is a copy, so without this the additions would be lost.
            rows.insert(key, row);
        }
    }

    QJsonArray result;
    // Two passes over the same map put the blocking rows ahead of the others while each group
    // keeps its key order.
    for (const bool wanted : {true, false}) {
        for (const QJsonObject &row : qAsConst(rows)) {
            if (row.value(QStringLiteral("blocking")).toBool() == wanted)
                result.append(row);
        }
    }
    return result;
}

// The case fields are given as known, whereas the person's details, the collection point and the
// role are left for the participant context. With the role known as courier, "custodian-unlock"
// and "reception-entry" come out not applicable, and "courier-handover" still needs
// context.collection_point.
QJsonObject builtInExamplePlan()
{
    const QString known = QStringLiteral("known");
    const QJsonObject fields{
        {QStringLiteral("case.time_window"), makePlanField(QStringLiteral("09:00 and 11:00 on 15 October 2026"), known)},
        {QStringLiteral("case.item"), makePlanField(QStringLiteral("the demonstration tablet marked DEMO-17"), known)},
        {QStringLiteral("case.location"), makePlanField(QStringLiteral("the equipment room"), known)},
    };
    QJsonArray blueprints;
    appendPlanBlueprint(blueprints, QStringLiteral("identity-name"), QStringLiteral("identity_confirmation"),
                        QStringLiteral("Is your name {{person.name}}?"), QString(), true,
                        QStringLiteral("Identity confirmation only; not a professional comparison question"));
    // The only optional question here: an unknown residence leaves it out and does not block the
    // draft.
    appendPlanBlueprint(blueprints, QStringLiteral("identity-residence"), QStringLiteral("identity_confirmation"),
                        QStringLiteral("Do you currently live in {{person.residence}}?"), QString(), false,
                        QStringLiteral("Optional justified identity detail; not scored"));
    // Uses nothing but the case fields set above, so it can be included for any role as long as
    // the context does not replace one of them.
    appendPlanBlueprint(blueprints, QStringLiteral("shared-removal"), QStringLiteral("relevant"),
                        QStringLiteral("Between {{case.time_window}}, did you remove {{case.item}} from "
                                       "{{case.location}}?"),
                        QString(), true, QStringLiteral("Direct personal removal, not a presumption of theft"));
    appendPlanBlueprint(blueprints, QStringLiteral("custodian-unlock"), QStringLiteral("relevant"),
                        QStringLiteral("Between {{case.time_window}}, did you unlock {{case.location}} for another "
                                       "person?"),
                        QStringLiteral("key_custodian"), true,
                        QStringLiteral("Personal unlocking only; no allegation of guilt"));
    appendPlanBlueprint(blueprints, QStringLiteral("reception-entry"), QStringLiteral("relevant"),
                        QStringLiteral("Between {{case.time_window}}, did you let another person enter "
                                       "{{case.location}}?"),
                        QStringLiteral("reception_staff"), true, QStringLiteral("Personal admission of another person"));
    appendPlanBlueprint(blueprints, QStringLiteral("courier-handover"), QStringLiteral("relevant"),
                        QStringLiteral("Between {{case.time_window}}, did you receive {{case.item}} at "
                                       "{{context.collection_point}}?"),
                        QStringLiteral("courier"), true,
                        QStringLiteral("Receipt at a clarified collection point; no other person's allegation is "
                                       "inserted"));
    // Has neither "source_id" nor "issues", so its decisions carry no plan source and its
    // evaluation has no "issue_mapping_gaps".
    return QJsonObject{
        {QStringLiteral("title"), QStringLiteral("Shared equipment inquiry \u2014 synthetic draft")},
        {QStringLiteral("language"), QStringLiteral("en")},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("blueprints"), blueprints},
    };
}

}

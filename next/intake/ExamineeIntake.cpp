/*
 * Keeps a person's intake answers within one case as a chain of immutable versions stored among
 * the case's source records. A save validates the whole payload, rebuilds the chain through
 * examineeIntakeState, compares its newest id with the one the caller worked from, and then
 * appends a version that points back to it. Reading walks the same chain and reports the newest
 * version, the history and a count per information state. Saving also clears preparation rows of
 * the person's draft and ready exams in that case, because those confirmations were made against
 * the earlier intake.
 */
#include "next/intake/ExamineeIntake.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"

#include <QDateTime>
#include <QJsonArray>

namespace KestrilonNext {

namespace {

// Tags intake versions inside the shared "sources" records. A payload must carry it to be saved,
// and reading skips sources without it, so a changed value would hide versions already stored.
const char intakeContract[] = "examinee-intake-1";

// A missing key or a non-string value yields an empty string. The chain check relies on this: the
// absent id of an empty "latest" equals an empty previous_id.
QString textOfExamineeIntake(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Splits the six states in two: these need a value, a source and a purpose, while the other four
// must keep a null value.
bool carriesValue(const QString &state)
{
    return state == QLatin1String("reported") || state == QLatin1String("disputed");
}

}

// Saving accepts exactly this set of keys, so adding or removing a code changes which payloads
// pass. Versions already stored are not checked against it when read.
QStringList intakeFieldCodes()
{
    return {QStringLiteral("preferred_name"),
            QStringLiteral("aliases"),
            QStringLiteral("birth_information_and_precision"),
            QStringLiteral("identity_verification_reference"),
            QStringLiteral("spoken_languages"),
            QStringLiteral("reading_comprehension"),
            QStringLiteral("interpreter_and_accessibility"),
            QStringLiteral("occupation"),
            QStringLiteral("relevant_education"),
            QStringLiteral("relevant_functional_background"),
            QStringLiteral("prior_examination_reference"),
            QStringLiteral("contact_purpose_and_restrictions")};
}

QStringList intakeInformationStates()
{
    return {QStringLiteral("not_asked"), QStringLiteral("reported"),       QStringLiteral("unknown"),
            QStringLiteral("declined"),  QStringLiteral("not_applicable"), QStringLiteral("disputed")};
}

// The result passes the fact checks of saveExamineeIntake unchanged, since not_asked allows an
// empty source and purpose and demands a null value.
QJsonObject defaultIntakeFields()
{
    QJsonObject fields;
    for (const QString &code : intakeFieldCodes()) {
        fields.insert(code, QJsonObject{{QStringLiteral("state"), QStringLiteral("not_asked")},
                                        {QStringLiteral("value"), QJsonValue::Null},
                                        {QStringLiteral("source_reference"), QString()},
                                        {QStringLiteral("purpose"), QString()}});
    }
    return fields;
}

void checkIntakeText(const QJsonValue &value, int maximumLength, bool required)
{
    // An absent key arrives as an undefined value and fails here even when the text is not
    // required; optional text must still be sent, as "".
    if (!value.isString())
        throw Error(QStringLiteral("Intake text is missing, invalid or too long"));
    const QString text = value.toString();
    // Length is measured before trimming, so surrounding blanks count towards the limit.
    if (text.size() > maximumLength || (required && text.trimmed().isEmpty()))
        throw Error(QStringLiteral("Intake text is missing, invalid or too long"));
    // Carriage return (0x0D) is rejected too, so text with CRLF line ends must be normalised by
    // the caller first.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 && u != 0x09 && u != 0x0A)
            throw Error(QStringLiteral("Unsupported control character in intake text"));
    }
}

// Rebuilds the chain on each call instead of storing a pointer to the newest version. With no
// matching source, "latest" and the counts are empty objects and the status is not_recorded.
QJsonObject Store::examineeIntakeState(const QString &caseId, const QString &personId)
{
    loadRecord(QStringLiteral("cases"), caseId);
    loadRecord(QStringLiteral("persons"), personId);
    QJsonArray versions;
    QJsonObject latest;
    const QJsonArray sources = listRecords(QStringLiteral("sources"), caseId);
    for (const QJsonValue &value : sources) {
        const QJsonObject source = value.toObject();
        if (textOfExamineeIntake(source, "contract") != QLatin1String(intakeContract) || textOfExamineeIntake(source, "subject_id") != personId)
            continue;
        // Each version must name the one accepted just before it, so the check depends on the
        // order in which listRecords returns them. For A with previous_id "" and B with
        // previous_id A, the walk ends with B as latest; a third version naming A again would
        // throw instead of forking the history.
        if (textOfExamineeIntake(source, "previous_id") != textOfExamineeIntake(latest, "id"))
            throw Error(QStringLiteral("Intake version chain is inconsistent"));
        versions.append(source);
        latest = source;
    }
    QJsonObject counts;
    const QJsonObject fields = latest.value(QStringLiteral("fields")).toObject();
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const QString state = it.value().toObject().value(QStringLiteral("state")).toString();
        // A state not yet counted reads as 0. Twelve facts with three reported and nine not_asked
        // give {"not_asked": 9, "reported": 3}; states that do not occur have no entry.
        counts.insert(state, counts.value(state).toInt() + 1);
    }
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("examinee-intake-state-1")},
        {QStringLiteral("case_id"), caseId},
        {QStringLiteral("person_id"), personId},
        {QStringLiteral("status"), versions.isEmpty() ? QStringLiteral("not_recorded")
                                                      : QStringLiteral("operator_declared_private_intake")},
        {QStringLiteral("latest"), latest},
        {QStringLiteral("versions"), versions},
        {QStringLiteral("field_state_counts"), counts},
        {QStringLiteral("notice"),
         QStringLiteral("Case-scoped reported intake, not verified core identity, clinical suitability, credibility or "
                        "employment ranking. Unknown/refused values are not adverse evidence. No automatic question "
                        "bindings or disclosure.")},
    };
}

QString Store::saveExamineeIntake(const QString &caseId, const QString &personId, const QJsonObject &payload,
                                  const QString &actor, const QString &expectedLatestId)
{
    // The query has no case or person filter, so one exam in rehearsal or paused blocks intake
    // changes for everybody in the store.
    if (!queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') LIMIT 1")).isEmpty())
        throw Error(QStringLiteral("Stop active rehearsal before changing examinee intake"));
    if (queryRow(QStringLiteral("SELECT person_id FROM participants WHERE case_id=? AND person_id=?"), {caseId, personId})
            .isEmpty())
        throw Error(QStringLiteral("Link the examinee to this case first"));
    static const QStringList topKeys = {QStringLiteral("contract"), QStringLiteral("reference"),
                                        QStringLiteral("fields"), QStringLiteral("revision_reason"),
                                        QStringLiteral("use_confirmed")};
    // The payload is later copied whole into the stored record, so this list also keeps callers
    // from adding keys of their own, such as "id" or "case_id".
    for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
        if (!topKeys.contains(it.key()))
            throw Error(QStringLiteral("Unsupported intake field"));
    }
    const QJsonValue confirmed = payload.value(QStringLiteral("use_confirmed"));
    if (textOfExamineeIntake(payload, "contract") != QLatin1String(intakeContract) || !confirmed.isBool() || !confirmed.toBool())
        throw Error(QStringLiteral("Explicit synthetic private-intake confirmation required"));
    checkIntakeText(actor, 512, true);
    checkIntakeText(payload.value(QStringLiteral("reference")), 1024, true);
    // Blank is accepted at this point because a first version has nothing to revise; the stricter
    // check follows once the latest version is known.
    checkIntakeText(payload.value(QStringLiteral("revision_reason")), 2048, false);

    const QJsonValue fieldsValue = payload.value(QStringLiteral("fields"));
    const QStringList codes = intakeFieldCodes();
    // Object keys are unique, so an equal size here plus the membership test in the loop proves
    // that the payload holds exactly the known codes, with none left out.
    if (!fieldsValue.isObject() || fieldsValue.toObject().size() != codes.size())
        throw Error(QStringLiteral("Every intake field requires an explicit state; no silent defaults"));
    const QJsonObject fields = fieldsValue.toObject();
    // Must stay in alphabetical order: QJsonObject::keys() returns sorted keys and the two lists
    // are compared element by element.
    static const QStringList factKeys = {QStringLiteral("purpose"), QStringLiteral("source_reference"),
                                         QStringLiteral("state"), QStringLiteral("value")};
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!codes.contains(it.key()) || !it.value().isObject())
            throw Error(QStringLiteral("Unsupported intake fact"));
        const QJsonObject fact = it.value().toObject();
        if (fact.keys() != factKeys)
            throw Error(QStringLiteral("Intake fact requires state/value/source/purpose only"));
        const QJsonValue stateValue = fact.value(QStringLiteral("state"));
        if (!stateValue.isString() || !intakeInformationStates().contains(stateValue.toString()))
            throw Error(QStringLiteral("Explicit intake information state required"));
        const bool withValue = carriesValue(stateValue.toString());
        // Source and purpose must be strings in all states, but may be blank when the fact carries
        // no value.
        checkIntakeText(fact.value(QStringLiteral("source_reference")), 1024, withValue);
        checkIntakeText(fact.value(QStringLiteral("purpose")), 1024, withValue);
        if (withValue)
            checkIntakeText(fact.value(QStringLiteral("value")), 2048, true);
        else if (!fact.value(QStringLiteral("value")).isNull())
            throw Error(QStringLiteral("Unknown/not-asked/declined/not-applicable intake values must remain null"));
    }

    const QJsonObject current = examineeIntakeState(caseId, personId);
    const QJsonObject latest = current.value(QStringLiteral("latest")).toObject();
    // Guards against overwriting a newer version. If the caller loaded version A and B was saved
    // meanwhile, A no longer matches and the save is refused; for a first intake the expected id
    // is empty.
    if (expectedLatestId != textOfExamineeIntake(latest, "id"))
        throw Error(QStringLiteral("Intake changed; load the current version before saving. Existing data was not "
                                   "overwritten"));
    if (!latest.isEmpty())
        checkIntakeText(payload.value(QStringLiteral("revision_reason")), 2048, true);

    QJsonObject version = payload;
    // These fields are set after the copy so that they come from the store and the arguments. The
    // previous_id written here is what the chain check compares on the next read.
    version.insert(QStringLiteral("subject_id"), personId);
    version.insert(QStringLiteral("previous_id"), expectedLatestId);
    version.insert(QStringLiteral("actor"), actor.trimmed());
    version.insert(QStringLiteral("entered_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // An empty latest yields 0, so numbering starts at 1.
    version.insert(QStringLiteral("version"), latest.value(QStringLiteral("version")).toInt() + 1);

    // The new version, the removed preparation rows and the raised revisions are committed
    // together, so confirmations do not outlive the intake they were based on.
    StoreTransaction transaction(*this, QStringLiteral("Cannot start intake transaction"),
                                 QStringLiteral("Cannot commit intake"));
    const QString id = insertRecord(QStringLiteral("sources"), version, {QStringLiteral("case_id")}, {caseId});
    // Only draft and ready exams lose their rows; exams in other states keep theirs. Guided
    // reviews kept in "sources" are untouched and still appear as history.
    execute(QStringLiteral("DELETE FROM preparations WHERE exam_id IN (SELECT id FROM exams WHERE case_id=? AND "
                           "person_id=? AND state IN ('draft','ready'))"),
            {caseId, personId});
    execute(QStringLiteral("UPDATE exams SET revision=revision+1 WHERE case_id=? AND person_id=? AND state IN "
                           "('draft','ready')"),
            {caseId, personId});
    transaction.commit();
    return id;
}

}


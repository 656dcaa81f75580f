/*
 * Validates, stores and reads back the sourced claims of a case's dossier, each shared with the
 * case or private to one examinee. Entries live among the "assertions" records and are not edited
 * in place: a revision is a new record that names the old one in "supersedes", and reading works
 * out which entries are history. Saving runs validateCaseDossierEntry() first, then checks against
 * the Store, using caseDossierProjection() to find the entries the new one may refer to. Only then
 * does one transaction insert the record and reset the preparation work of the examinations
 * concerned.
 */
#include "next/intake/CaseDossier.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/intake/PrivateWorkflowRecords.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>

namespace KestrilonNext {

namespace {

const char entryContract[] = "case-dossier-entry-1";
constexpr int maximumDossierText = 8000;
constexpr int maximumRelated = 20;
constexpr int maximumActor = 512;

// Below 0x20 only tab and line feed pass. A carriage return is refused, so text with "\r\n" line
// ends fails validation.
bool hasUnsupportedControl(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 && u != 0x09 && u != 0x0A)
            return true;
    }
    return false;
}

// A missing key and a value that is not a string both come back as an empty string, so the checks
// built on this treat them as empty.
QString textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// The contract value tells dossier entries from other records in the same "assertions" collection.
bool isDossierEntry(const QJsonObject &record)
{
    return textOf(record, "contract") == QLatin1String(entryContract);
}

}

// Holds submitted fields only. Keys that saveCaseDossierEntry() adds itself, such as case_id,
// actor and submission_digest, are left out, so an entry that brings its own is rejected.
QStringList caseDossierEntryKeys()
{
    return {QStringLiteral("contract"),       QStringLiteral("kind"),          QStringLiteral("status"),
            QStringLiteral("scope"),          QStringLiteral("subject_id"),    QStringLiteral("source_id"),
            QStringLiteral("text"),           QStringLiteral("time_precision"), QStringLiteral("event_time"),
            QStringLiteral("reported_time"),  QStringLiteral("location"),      QStringLiteral("related_ids"),
            QStringLiteral("supersedes"),     QStringLiteral("revision_reason"), QStringLiteral("use_confirmed")};
}

// Runs from shape to meaning. Once the two loops have passed, each field read through textOf() is
// either absent or a bounded string, and the later checks build on that.
void validateCaseDossierEntry(const QJsonObject &entry)
{
    const QStringList keys = caseDossierEntryKeys();
    // A full pass of its own, so an unknown key is reported before a bad value in another field.
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
        if (!keys.contains(it.key()))
            throw Error(QStringLiteral("Unsupported dossier field"));
    }
    // QJsonObject iterates in ascending key order.
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
        // These two hold an array and a boolean and are checked separately further down.
        if (it.key() == QLatin1String("related_ids") || it.key() == QLatin1String("use_confirmed"))
            continue;
        // The length counts UTF-16 units and the limit is inclusive: 8000 passes, 8001 throws.
        if (!it.value().isString() || it.value().toString().size() > maximumDossierText)
            throw Error(QStringLiteral("Dossier values require bounded plain text"));
        if (hasUnsupportedControl(it.value().toString()))
            throw Error(QStringLiteral("Unsupported control character in dossier text"));
    }
    // Confirmation has to be the JSON value true; the string "true", false and a missing key all
    // throw.
    const QJsonValue confirmed = entry.value(QStringLiteral("use_confirmed"));
    if (textOf(entry, "contract") != QLatin1String(entryContract) || !confirmed.isBool() || !confirmed.toBool())
        throw Error(QStringLiteral("Explicit synthetic use and disclosure confirmation required"));
    static const QStringList kinds = {QStringLiteral("event"), QStringLiteral("allegation"),
                                      QStringLiteral("exculpatory"), QStringLiteral("alternative_explanation"),
                                      QStringLiteral("contradiction"), QStringLiteral("context")};
    if (!kinds.contains(textOf(entry, "kind")))
        throw Error(QStringLiteral("Choose an explicit dossier entry kind"));
    static const QStringList statuses = {QStringLiteral("reported"), QStringLiteral("corroborated"),
                                         QStringLiteral("disputed"), QStringLiteral("refuted"),
                                         QStringLiteral("unknown")};
    if (!statuses.contains(textOf(entry, "status")))
        throw Error(QStringLiteral("Explicit source/assertion status required"));
    const QString scope = textOf(entry, "scope");
    if (scope != QLatin1String("case_shared") && scope != QLatin1String("participant_private"))
        throw Error(QStringLiteral("Explicit disclosure scope required"));
    if (textOf(entry, "text").trimmed().isEmpty() || textOf(entry, "source_id").isEmpty())
        throw Error(QStringLiteral("One sourced claim is required"));
    static const QStringList precisions = {QStringLiteral("exact_declared"), QStringLiteral("approximate"),
                                           QStringLiteral("range_declared"), QStringLiteral("unknown")};
    const QString precision = textOf(entry, "time_precision");
    if (!precisions.contains(precision))
        throw Error(QStringLiteral("Declare event-time precision"));
    // Throws when the two sides disagree. "unknown" with "in May" gives true != false, and
    // "approximate" with an empty time gives false != true; both are refused.
    if ((precision == QLatin1String("unknown")) != textOf(entry, "event_time").trimmed().isEmpty())
        throw Error(QStringLiteral("Unknown event time must stay empty; otherwise enter the declared time/range"));
    const QJsonValue related = entry.value(QStringLiteral("related_ids"));
    // An empty array is accepted but a missing key is not, because an undefined value is no array.
    // 20 ids pass, 21 throw.
    if (!related.isArray() || related.toArray().size() > maximumRelated)
        throw Error(QStringLiteral("At most 20 explicit related entries allowed"));
    QSet<QString> seen;
    for (const QJsonValue &id : related.toArray()) {
        if (!id.isString() || id.toString().isEmpty() || seen.contains(id.toString()))
            throw Error(QStringLiteral("Related entries must be distinct IDs"));
        seen.insert(id.toString());
    }
    if (textOf(entry, "kind") == QLatin1String("contradiction") && related.toArray().isEmpty())
        throw Error(QStringLiteral("A contradiction must identify at least one scoped dossier entry"));
    // Trimming stops a reason made only of spaces. Whether the superseded entry exists is left to
    // saveCaseDossierEntry(), which has the Store.
    if (!textOf(entry, "supersedes").isEmpty() && textOf(entry, "revision_reason").trimmed().isEmpty())
        throw Error(QStringLiteral("Revision reason required; the original entry will be retained"));
}

// An empty subjectId selects shared entries only. Without the isEmpty() test, a private entry
// lacking a subject_id would match it, both being empty strings.
bool isDossierEntryInScope(const QJsonObject &entry, const QString &subjectId)
{
    const QString scope = textOf(entry, "scope");
    if (scope == QLatin1String("case_shared"))
        return true;
    return scope == QLatin1String("participant_private") && !subjectId.isEmpty()
           && textOf(entry, "subject_id") == subjectId;
}

// Builds the view for one examinee, or the shared view when subjectId is empty. An inconsistent
// entry within that view throws and fails the whole projection instead of being skipped.
QJsonObject Store::caseDossierProjection(const QString &caseId, const QString &subjectId, bool includeHistory)
{
    loadRecord(QStringLiteral("cases"), caseId);
    if (!subjectId.isEmpty())
        loadRecord(QStringLiteral("persons"), subjectId);

    const QJsonArray assertions = listRecords(QStringLiteral("assertions"), caseId);
    QHash<QString, QJsonObject> byId;
    QSet<QString> superseded;
    // This pass has to finish before the next one, because an entry may be superseded by, or
    // related to, one that comes later in the list. It covers entries of every scope.
    for (const QJsonValue &value : assertions) {
        const QJsonObject record = value.toObject();
        if (!isDossierEntry(record))
            continue;
        if (textOf(record, "case_id") != caseId)
            throw Error(QStringLiteral("Dossier case attribution mismatch"));
        byId.insert(textOf(record, "id"), record);
        const QString supersedes = textOf(record, "supersedes");
        if (!supersedes.isEmpty())
            superseded.insert(supersedes);
    }

    QJsonArray entries;
    for (const QJsonValue &value : assertions) {
        QJsonObject record = value.toObject();
        if (!isDossierEntry(record) || !isDossierEntryInScope(record, subjectId))
            continue;
        // If B supersedes A, A's id is in the set: without history only B is returned, with
        // history both are, and A is marked as superseded.
        const bool historical = superseded.contains(textOf(record, "id"));
        if (historical && !includeHistory)
            continue;
        const QJsonObject source = loadRecord(QStringLiteral("sources"), textOf(record, "source_id"));
        if (textOf(source, "case_id") != caseId)
            throw Error(QStringLiteral("Dossier source case mismatch"));
        // A source tied to an examinee may back only a private entry about that same examinee; a
        // source without a subject may back either scope.
        const QString sourceSubject = textOf(source, "subject_id");
        if (!sourceSubject.isEmpty()
            && (textOf(record, "scope") != QLatin1String("participant_private")
                || textOf(record, "subject_id") != sourceSubject))
            throw Error(QStringLiteral("Dossier source disclosure mismatch"));
        // The record is a copy, so this and the fields added below appear in the result without
        // being stored.
        record.insert(QStringLiteral("source_reference"), source.value(QStringLiteral("reference")));
        if (source.contains(QStringLiteral("information_status")))
            record.insert(QStringLiteral("source_information_status"),
                          source.value(QStringLiteral("information_status")));
        record.insert(QStringLiteral("historical_superseded"), historical);
        // Relations are judged by the entry's own scope, not the viewer's. Otherwise a shared
        // entry pointing to a private entry of examinee P would pass whenever P's view is built,
        // and reveal that id in the shared claim.
        const QString ownScopeSubject = textOf(record, "scope") == QLatin1String("case_shared")
                                            ? QString()
                                            : textOf(record, "subject_id");
        for (const QJsonValue &related : record.value(QStringLiteral("related_ids")).toArray()) {
            const auto target = byId.constFind(related.toString());
            if (target == byId.constEnd() || !isDossierEntryInScope(*target, ownScopeSubject))
                throw Error(QStringLiteral("Dossier related-entry disclosure mismatch"));
        }
        entries.append(record);
    }
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("case-dossier-projection-1")},
        {QStringLiteral("case_id"), caseId},
        {QStringLiteral("subject_id"), subjectId},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("history_included"), includeHistory},
        {QStringLiteral("interpretation"),
         QStringLiteral("Operator-declared claims, not established facts. Declared times are not normalized or "
                        "chronologically sorted. No automatic question construction or contradiction resolution.")},
    };
}

// Returns the id of the new record, or of an identical current one. All checks come before the
// transaction, so a refused entry changes nothing.
QString Store::saveCaseDossierEntry(const QString &caseId, const QJsonObject &entry, const QString &actor)
{
    validateCaseDossierEntry(entry);
    if (actor.trimmed().isEmpty() || actor.size() > maximumActor)
        throw Error(QStringLiteral("Attributed operator required (maximum 512 characters)"));
    loadRecord(QStringLiteral("cases"), caseId);
    // The query has no case condition, so a running or paused rehearsal in another case blocks the
    // save as well.
    if (!queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') LIMIT 1")).isEmpty())
        throw Error(QStringLiteral("Stop active rehearsal before editing dossier context"));

    const bool shared = textOf(entry, "scope") == QLatin1String("case_shared");
    const QString subject = textOf(entry, "subject_id");
    // Shared with subject "P1" gives true != false and private without a subject gives false !=
    // true; both throw. Past this line, shared means an empty subject and private a filled one.
    if (shared != subject.isEmpty())
        throw Error(QStringLiteral("Shared entries must not carry a private subject; private entries require one"));
    if (!shared
        && queryRow(QStringLiteral("SELECT person_id FROM participants WHERE case_id=? AND person_id=?"),
                    {caseId, subject})
               .isEmpty())
        throw Error(QStringLiteral("Link this examinee to the case before entering private context"));

    const QJsonObject source = loadRecord(QStringLiteral("sources"), textOf(entry, "source_id"));
    if (isPrivateWorkflowRecord(source))
        throw Error(QStringLiteral("Private workflow evidence cannot be reused as a dossier/question source"));
    if (textOf(source, "case_id") != caseId)
        throw Error(QStringLiteral("Source must belong to this case"));
    // The same rule is checked again by caseDossierProjection(). An entry stored against it would
    // make each later projection that includes the entry throw.
    const QString sourceSubject = textOf(source, "subject_id");
    if (!sourceSubject.isEmpty() && (shared || subject != sourceSubject))
        throw Error(QStringLiteral("Private source cannot be disclosed to the case or another examinee"));

    // History is included so that superseded entries can still be related to, and so that the
    // revision and duplicate checks below can recognise them. A private entry sees the shared
    // entries and its own examinee's.
    const QJsonArray visible =
        caseDossierProjection(caseId, shared ? QString() : subject, true).value(QStringLiteral("entries")).toArray();
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue &value : visible)
        byId.insert(textOf(value.toObject(), "id"), value.toObject());
    for (const QJsonValue &related : entry.value(QStringLiteral("related_ids")).toArray()) {
        if (!byId.contains(related.toString()))
            throw Error(QStringLiteral("Related entry is outside this case/disclosure scope"));
    }
    const QString supersedes = textOf(entry, "supersedes");
    if (!supersedes.isEmpty()) {
        const auto target = byId.constFind(supersedes);
        // Only the newest entry of a chain can be revised, so a chain does not fork: once B
        // supersedes A, the next revision has to name B.
        if (target == byId.constEnd() || target->value(QStringLiteral("historical_superseded")).toBool())
            throw Error(QStringLiteral("Only a current entry in this scope can be revised"));
        // Needed because a private entry's visible set also holds shared entries, which it could
        // otherwise supersede.
        if (textOf(*target, "scope") != textOf(entry, "scope") || textOf(*target, "subject_id") != subject)
            throw Error(QStringLiteral("Revision cannot change disclosure scope or examinee"));
    }

    QJsonObject record = entry;
    record.insert(QStringLiteral("case_id"), caseId);
    record.insert(QStringLiteral("actor"), actor.trimmed());
    // Taken before the digest itself and the time are added; with entered_at inside, a repeated
    // submission would not match. The actor is included, so the same claim from another operator
    // is a separate entry.
    const QString digest = jsonDigest(record);
    for (const QJsonValue &value : visible) {
        const QJsonObject existing = value.toObject();
        if (textOf(existing, "submission_digest") != digest)
            continue;
        // If A was revised into B and A is submitted again, returning A's id would present history
        // as current, so this throws. For a current match the existing id is returned and no
        // examination is touched.
        if (existing.value(QStringLiteral("historical_superseded")).toBool())
            throw Error(QStringLiteral("An identical historical entry exists; revise the current entry explicitly"));
        return textOf(existing, "id");
    }
    record.insert(QStringLiteral("submission_digest"), digest);
    record.insert(QStringLiteral("entered_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));

    // The new entry and the resets below belong together: new context must not be stored while
    // preparation made without it still counts as done.
    StoreTransaction transaction(*this, QStringLiteral("Cannot start dossier transaction"),
                                 QStringLiteral("Cannot commit dossier transaction"));
    const QString id = insertRecord(QStringLiteral("assertions"), record,
                                    {QStringLiteral("case_id"), QStringLiteral("source_id")},
                                    {caseId, textOf(entry, "source_id")});
    // A shared entry affects each draft or ready examination of the case, a private one only those
    // of its examinee. Values are bound by position, so their order has to follow the
    // placeholders.
    QString condition = QStringLiteral("case_id=? AND state IN ('draft','ready')");
    QVariantList values = {caseId};
    if (!shared) {
        condition += QStringLiteral(" AND person_id=?");
        values.append(subject);
    }
    execute(QStringLiteral("DELETE FROM preparations WHERE exam_id IN (SELECT id FROM exams WHERE ") + condition
                + QLatin1Char(')'),
            values);
    execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE exam_id IN (SELECT id FROM exams WHERE ")
                + condition + QLatin1Char(')'),
            values);
    // Changes only the revision, not the state, so all three statements select the same
    // examinations.
    execute(QStringLiteral("UPDATE exams SET revision=revision+1 WHERE ") + condition, values);
    transaction.commit();
    return id;
}

}

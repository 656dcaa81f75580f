/*
 * Keeps person records as sealed, numbered revisions and ties one revision of a person to a case
 * person. Facts pass validatePersonFacts() before they are sealed and again after each opening.
 * Each public store operation starts with authorize(), which presets the failure text, and only
 * the success paths clear it. The two writes do their sealing or opening before BEGIN IMMEDIATE,
 * authorize again inside the transaction, insert under a revision condition in the SQL itself, add
 * an audit row and then commit. Lists are built aside and handed out only when complete.
 */
#include "next/handoff/identity/PersonMasterStore.h"

#include "platform/StoredId.h"

#include "next/handoff/identity/OfficeStoreAccess.h"
#include "next/handoff/identity/RollbackGuard.h"
#include "next/handoff/identity/StoreStatement.h"
#include "platform/UserSeal.h"
#include "workflow/service/WorkflowService.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUuid>

#include <sqlite3.h>

#include <cstring>

namespace {

// Stamped into each record by savePerson() and demanded by readPersonRow(), so changing the text
// makes the revisions already stored unreadable.
const QString kPersonMasterStoreContract = QStringLiteral("native-person-1");
const QString kAction = QStringLiteral("person master");

// The same two roles gate the reads as well, because authorize() is the one gate for listing,
// loading, linking and saving.
QStringList writingRoles()
{
    return {QStringLiteral("admin"), QStringLiteral("examiner")};
}

// A page holds up to 100 x 17 x 3500 units: four at a time, a lane below 0x20 is one whose
// subtraction borrows while its own top bit was clear.
bool hasControlCharacter(const QString &text)
{
    // Example for one lane: 0x000A - 0x0020 wraps to 0xFFEA, whose top bit is set while that of
    // 0x000A was clear, so it hits. 0x0020 gives 0 and does not. 0x9000 keeps its top bit after
    // the subtraction, but ~lanes masks it out. A borrow into the next lane can only come from a
    // lane that is itself a hit, so it cannot turn a clean text into a match.
    const ushort *units = text.utf16();
    const int n = text.size();
    constexpr quint64 ones = 0x0001000100010001ULL;
    constexpr quint64 tops = 0x8000800080008000ULL;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 lanes;
        // memcpy reads the four units without asking for 8-byte alignment, which a UTF-16 buffer
        // need not have at this offset.
        std::memcpy(&lanes, units + i, sizeof lanes);
        if ((lanes - ones * 0x20) & ~lanes & tops)
            return true;
    }
    // The last one to three units do not fill a group of four and are tested singly.
    for (; i < n; ++i) {
        if (units[i] < 0x20)
            return true;
    }
    return false;
}

// JSON numbers are compared as doubles, so 3.5 does not pass as 3, and the string "3" is refused
// by the type test.
bool isIntegerValuePersonMasterStore(const QJsonValue &value, int expected)
{
    return value.isDouble() && value.toDouble() == double(expected);
}

// Stands in for trimmed().isEmpty() without building a copy; an empty text gives false.
bool hasNonSpace(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return true;
    }
    return false;
}

// The status and untrimmed value of one fact that passed its own rules.
struct FactView
{
    QString status;
    QString value;
};

// A fact object: exactly four string members within their limits, no control character, a
// known status and the status rule for the other members (tested trimmed).
bool readFact(const QJsonValue &value, FactView &view)
{
    if (!value.isObject())
        return false;
    const QJsonObject fact = value.toObject();
    if (fact.size() != 4)
        return false;
    // The two arrays run in parallel: value may hold 2000 UTF-16 units, the other three members
    // 500 each. With the size test above, finding these four names also proves that there is no
    // further member.
    static const QLatin1String members[] = {QLatin1String("status"), QLatin1String("value"),
                                            QLatin1String("source"), QLatin1String("purpose")};
    static const int limits[] = {500, 2000, 500, 500};
    QString texts[4];
    for (int i = 0; i < 4; ++i) {
        const QJsonValue member = fact.value(members[i]);
        if (!member.isString())
            return false;
        texts[i] = member.toString();
        if (texts[i].size() > limits[i] || hasControlCharacter(texts[i]))
            return false;
    }
    static const QStringList statuses = personFactStatuses();
    if (!statuses.contains(texts[0]))
        return false;
    // A reported or disputed fact needs a value, a source and a purpose. Under the other statuses
    // the value must be blank, while source and purpose may still be filled in.
    if (texts[0] == QLatin1String("reported") || texts[0] == QLatin1String("disputed")) {
        if (!hasNonSpace(texts[1]) || !hasNonSpace(texts[2]) || !hasNonSpace(texts[3]))
            return false;
    } else if (hasNonSpace(texts[1])) {
        return false;
    }
    // The value is passed on untrimmed, so the later format rules see surrounding spaces: " 1980"
    // fails as a year although it counts as non-blank here.
    view.status = texts[0];
    view.value = texts[1];
    return true;
}

// Whole-string matches: "$" alone would also accept a trailing line feed.
bool isYearText(const QString &text)
{
    static const QRegularExpression year(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}")));
    return year.match(text).hasMatch();
}

bool isEmailText(const QString &text)
{
    static const QRegularExpression email(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+")));
    return email.match(text).hasMatch();
}

// The precision picks the format: "day" wants a real calendar date such as 1980-02-29, "year" four
// digits such as 1980. Any other precision is refused, and so is a date or year that lies in the
// future by the local clock.
bool validBirthDate(const QString &value, const QString &precision)
{
    const QDate today = QDate::currentDate();
    if (precision == QLatin1String("day")) {
        const QDate date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
        // Formatting the date back and comparing it admits only the exact zero-padded spelling, so
        // one date has one stored form.
        return date.isValid() && date.toString(QStringLiteral("yyyy-MM-dd")) == value
            && date <= today;
    }
    if (precision == QLatin1String("year")) {
        if (!isYearText(value))
            return false;
        const int year = value.toInt();
        // Four digits still allow "0000", which the lower bound refuses.
        return year >= 1 && year <= today.year();
    }
    return false;
}

// A missing key or a member of the wrong type falls through the chained conversions to an empty
// string, so no separate check is needed.
QString factValue(const QJsonObject &facts, const char *key)
{
    return facts.value(QLatin1String(key)).toObject().value(QLatin1String("value")).toString();
}

}

// The order matters: validatePersonFacts() addresses facts by their position here, and its array
// has room for exactly these 17. Adding, removing or moving a key means changing that array and
// its index constants too, and stored records with the former key set no longer validate.
QStringList personFactKeys()
{
    return {QStringLiteral("preferred_name"),       QStringLiteral("legal_name"),
            QStringLiteral("birth_date"),           QStringLiteral("birth_precision"),
            QStringLiteral("gender_self_description"), QStringLiteral("pronouns"),
            QStringLiteral("preferred_language"),   QStringLiteral("other_languages"),
            QStringLiteral("comprehension_needs"),  QStringLiteral("interpreter_needs"),
            QStringLiteral("accessibility_needs"),  QStringLiteral("phone"),
            QStringLiteral("email"),                QStringLiteral("residence"),
            QStringLiteral("occupation"),           QStringLiteral("education"),
            QStringLiteral("relevant_background")};
}

QStringList personFactStatuses()
{
    return {QStringLiteral("not_asked"), QStringLiteral("reported"), QStringLiteral("unknown"),
            QStringLiteral("declined"),  QStringLiteral("not_applicable"),
            QStringLiteral("disputed")};
}

// A starting point for input, not a record that can be saved: validatePersonFacts() refuses it
// because the preferred name is "not_asked" instead of "reported".
QJsonObject emptyPersonFacts()
{
    QJsonObject facts;
    const QJsonObject fact{{QStringLiteral("status"), QStringLiteral("not_asked")},
                           {QStringLiteral("value"), QString()},
                           {QStringLiteral("source"), QString()},
                           {QStringLiteral("purpose"), QString()}};
    for (const QString &key : personFactKeys())
        facts.insert(key, fact);
    return facts;
}

bool validatePersonFacts(const QJsonObject &facts)
{
    static const QStringList keys = personFactKeys();
    // Equal size plus the presence of each expected key means that the object holds exactly these
    // keys, with no unknown one beside them.
    if (facts.size() != keys.size())
        return false;
    FactView views[17];
    for (int i = 0; i < keys.size(); ++i) {
        const QJsonValue fact = facts.value(keys.at(i));
        if (fact.isUndefined() || !readFact(fact, views[i]))
            return false;
    }
    // Positions in personFactKeys(): for example, email is the thirteenth key and so has index 12.
    enum { preferredName = 0, birthDate = 2, birthPrecision = 3, email = 12 };
    const auto reported = [&](int index) { return views[index].status == QLatin1String("reported"); };
    if (!reported(preferredName))
        return false;
    // Birth date and precision are reported together or not at all. A disputed date skips the
    // format check, but a reported precision beside it is refused.
    if (reported(birthDate)) {
        if (!reported(birthPrecision)
            || !validBirthDate(views[birthDate].value, views[birthPrecision].value))
            return false;
    } else if (reported(birthPrecision)) {
        return false;
    }
    // The format binds a reported address only; a disputed one may hold any text within the
    // general limits.
    if (reported(email) && !isEmailText(views[email].value))
        return false;
    return true;
}

// The round trip through QUuid accepts one spelling only, lower case with hyphens and without
// braces. Other spellings of the same id would otherwise miss in the SQL text comparisons. The
// null UUID is refused.
bool isCanonicalPersonUuid(const QString &text)
{
    const QUuid uuid = QUuid::fromString(text);
    return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces) == text;
}

QByteArray protectPersonProfile(const QByteArray &data, bool protect)
{
    return OfficeStoreAccess::protectProfile(data, protect);
}

// A null service gives an empty path here and is refused by each later authorize(), so
// construction itself needs no check. The negative cache size counts KiB: 32768 KiB is 32 MiB,
// which covers the 100 x 256 KiB = 25 MiB of a full page.
PersonMasterStore::PersonMasterStore(WorkflowService *service)
    : service(service),
      connection(service ? service->databasePath() : QString())
{
    OfficeStoreAccess::enforceForeignKeys(connection);
    // A directory page re-read holds up to 100 profiles of up to 256 KiB: kept in the
    // connection's cache (filled only as read), paging back and forth reads no file again.
    if (connection.handle())
        sqlite3_exec(connection.handle(), "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
}

PersonMasterStore::~PersonMasterStore()
{
    connection.close();
}

// Leaves the failure text in error even when it succeeds. Callers rely on this: their bare "return
// false" already carries the message, and they must clear it themselves on success. The optional
// userId is 0 unless the check passed.
bool PersonMasterStore::authorize(QString &error, int *userId)
{
    error = failureText();
    if (userId)
        *userId = 0;
    const int id = OfficeStoreAccess::authorizedUserId(service, kAction, writingRoles());
    if (id <= 0 || !connection.handle())
        return false;
    if (userId)
        *userId = id;
    return true;
}

// The statement must stand on a row whose first three columns are person_uuid, revision and
// protected_profile, in that order. On failure person stays empty and error holds the failure
// text; on success error is cleared, so a caller with more steps to go has to set it again.
bool PersonMasterStore::readPersonRow(const StoreStatement &statement, QJsonObject &person,
                                      QString &error)
{
    person = QJsonObject();
    error = failureText();
    // The size is tested before anything is opened, so a NULL, empty or oversized blob is refused
    // without that work.
    const int size = statement.columnBytes(2);
    if (size < 1 || size > maximumProfileBytes)
        return false;
    QByteArray plaintext = protectPersonProfile(statement.columnBlobView(2), false);
    if (plaintext.isEmpty())
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(plaintext);
    // The plaintext is wiped as soon as it is parsed, ahead of the checks that may return early.
    UserSeal::wipe(plaintext);
    if (!document.isObject())
        return false;
    const QJsonObject record = document.object();
    // The sealed record must name the same person and revision as the plain columns beside it. A
    // blob copied to another row, say revision 2 placed under revision 3, opens but is refused
    // here.
    if (record.size() != 4
        || record.value(QLatin1String("contract")) != QJsonValue(kPersonMasterStoreContract)
        || record.value(QLatin1String("person_uuid")) != QJsonValue(statement.columnText(0))
        || !statement.isInteger(1)
        || !isIntegerValuePersonMasterStore(record.value(QLatin1String("revision")), statement.columnInt(1))
        || !record.value(QLatin1String("facts")).isObject()
        || !validatePersonFacts(record.value(QLatin1String("facts")).toObject()))
        return false;
    person = record;
    error.clear();
    return true;
}

// The audit row carries the revision as its entity id and the person's UUID as its note, since a
// revision number alone does not identify a person. Success clears error, so the callers set it
// again if the commit then fails.
bool PersonMasterStore::writeAudit(const QString &action, const QString &note, int entityId,
                                   int userId, QString &error)
{
    error = failureText();
    if (!OfficeStoreAccess::writeAudit(connection, "office_person_versions", entityId, action, userId, note))
        return false;
    error.clear();
    return true;
}

bool PersonMasterStore::listUnlinkedCasePersons(QJsonArray &persons, QString &error, int incidentId)
{
    persons = QJsonArray();
    if (!authorize(error) || incidentId <= 0)
        return false;
    StoreStatement query(connection.handle(),
                         "SELECT c.case_person_id,c.first_name,c.last_name FROM case_persons c "
                         "WHERE c.incident_id=?1 AND NOT EXISTS(SELECT 1 FROM office_person_case_links l "
                         "WHERE l.case_person_id=c.case_person_id) ORDER BY c.case_person_id;");
    query.bindInt(1, incidentId);
    // Rows are gathered locally, so a step that fails halfway leaves the caller with an empty list
    // rather than a short one that looks complete.
    QJsonArray rows;
    int code;
    while ((code = query.step()) == StoreStatement::rowCode()) {
        rows.append(QJsonObject{
            {QStringLiteral("case_person_id"), query.columnInt(0)},
            {QStringLiteral("name"), query.columnText(1) + QLatin1Char(' ') + query.columnText(2)}});
    }
    if (code != StoreStatement::doneCode())
        return false;
    persons = rows;
    error.clear();
    return true;
}

bool PersonMasterStore::loadCasePersonLink(int incidentId, int casePersonId, QJsonObject &link,
                                           QString &error)
{
    link = QJsonObject();
    if (!authorize(error) || incidentId <= 0 || casePersonId <= 0)
        return false;
    // The left joins keep three cases apart: no row means that the case person does not belong to
    // this incident, a row with a null link means that it is not linked, and a full row carries
    // the linked revision. The first three columns are placed as readPersonRow() expects them.
    StoreStatement query(
        connection.handle(),
        "SELECT p.person_uuid,p.revision,p.protected_profile,l.incident_id,l.person_uuid,"
        "p.saved_by_account_uuid,p.saved_at,(SELECT MAX(v.revision) FROM office_person_versions v "
        "WHERE v.person_uuid=l.person_uuid) FROM case_persons c LEFT JOIN office_person_case_links l "
        "ON l.case_person_id=c.case_person_id LEFT JOIN office_person_versions p ON "
        "p.person_uuid=l.person_uuid AND p.revision=l.person_revision WHERE c.case_person_id=?1 AND "
        "c.incident_id=?2;");
    query.bindInt(1, casePersonId);
    query.bindInt(2, incidentId);
    if (!query.stepRow())
        return false;
    // An unlinked case person is a success with an empty object; callers tell it from a failure by
    // the return value.
    if (query.isNull(4)) {
        error.clear();
        return true;
    }
    if (query.isNull(3) || query.columnInt(3) != incidentId)
        return false;
    QJsonObject record;
    if (!readPersonRow(query, record, error)) {
        error = failureText();
        return false;
    }
    record.insert(QStringLiteral("incident_id"), incidentId);
    record.insert(QStringLiteral("case_person_id"), casePersonId);
    record.insert(QStringLiteral("saved_by_account_uuid"), query.columnText(5));
    record.insert(QStringLiteral("saved_at"), query.columnText(6));
    // The facts are those of the revision that was linked, not of the newest one. If revision 2
    // was linked and 5 is the latest, the record shows revision 2 and latest_revision 5.
    record.insert(QStringLiteral("latest_revision"), query.columnInt(7));
    link = record;
    error.clear();
    return true;
}

bool PersonMasterStore::linkPersonToCase(const QString &personUuid, int personRevision,
                                         int incidentId, int casePersonId, QString &error)
{
    if (!authorize(error) || !isCanonicalPersonUuid(personUuid))
        return false;
    {
        // Proves before the write lock is taken that the newest revision can be opened and is the
        // one the caller chose. Binding 0 as ?2 switches the revision filter off, so the
        // descending order yields the latest. The block ends this statement before the transaction
        // begins.
        StoreStatement latest(connection.handle(),
                              "SELECT person_uuid,revision,protected_profile FROM "
                              "office_person_versions WHERE person_uuid=?1 AND (?2=0 OR "
                              "revision=?2) ORDER BY revision DESC LIMIT 1;");
        latest.bindText(1, personUuid);
        latest.bindInt(2, 0);
        if (!latest.stepRow())
            return false;
        QJsonObject record;
        const bool readable = readPersonRow(latest, record, error);
        error = failureText();
        if (!readable)
            return false;
        if (latest.columnInt(1) != personRevision || incidentId <= 0 || casePersonId <= 0)
            return false;
    }

    // IMMEDIATE takes the write lock at once, so no other connection can add a revision between
    // the check in the insert and the commit.
    if (!connection.execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
        // Another program's lock is said as such; it names no check of the record.
        if (connection.lastFailureWasBusy())
            error = QString::fromLatin1(SqliteConnection::busyWriteText());
        return false;
    }
    RollbackGuard guard(&connection);
    int userId = 0;
    // Asked again because the session or role may have changed since the first check; this call
    // also supplies the user id for the insert and the audit row.
    if (!authorize(error, &userId))
        return false;

    // The revision is compared again inside the insert. If the caller chose 3 and another
    // connection saved 4 before the lock, the SELECT yields no row. The same happens when the user
    // has no account identity. Neither is an SQL error, so changes() has to be tested as well.
    StoreStatement insert(connection.handle(),
                          "INSERT INTO office_person_case_links(case_person_id,incident_id,"
                          "person_uuid,person_revision,linked_by_user_id,linked_by_account_uuid) "
                          "SELECT ?1,?2,?3,?4,?5,account_uuid FROM workflow_account_identities "
                          "WHERE workflow_user_id=?5 AND (SELECT MAX(revision) FROM "
                          "office_person_versions WHERE person_uuid=?3)=?4;");
    insert.bindInt(1, casePersonId);
    insert.bindInt(2, incidentId);
    insert.bindText(3, personUuid);
    insert.bindInt(4, personRevision);
    insert.bindInt(5, userId);
    if (!insert.stepDone() || insert.changes() != 1) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
        return false;
    }
    if (!writeAudit(QStringLiteral("explicit_case_link"), personUuid, personRevision, userId, error)) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : failureText();
        return false;
    }
    if (!connection.execute(QStringLiteral("COMMIT;"))) {
        error = failureText();
        return false;
    }
    // Set only after COMMIT succeeded, so each earlier return leaves the guard with an uncommitted
    // transaction.
    guard.committed = true;
    error.clear();
    return true;
}

bool PersonMasterStore::listCaseLinks(const QString &personUuid, QJsonArray &links, QString &error)
{
    links = QJsonArray();
    if (!authorize(error) || !isCanonicalPersonUuid(personUuid))
        return false;
    StoreStatement query(connection.handle(),
                         "SELECT l.incident_id,l.case_person_id,l.person_revision,CASE WHEN "
                         "c.incident_id=l.incident_id THEN 1 ELSE 0 END FROM "
                         "office_person_case_links l LEFT JOIN case_persons c ON "
                         "c.case_person_id=l.case_person_id WHERE l.person_uuid=?1 ORDER BY "
                         "l.incident_id,l.case_person_id;");
    query.bindText(1, personUuid);
    QJsonArray rows;
    int code;
    while ((code = query.step()) == StoreStatement::rowCode()) {
        // A link whose case person is gone or now belongs to another incident fails the whole
        // list. For a missing case person the comparison with NULL is not true, so CASE gives 0.
        if (query.columnInt(3) != 1)
            return false;
        rows.append(QJsonObject{{QStringLiteral("incident_id"), query.columnInt(0)},
                                {QStringLiteral("case_person_id"), query.columnInt(1)},
                                {QStringLiteral("person_revision"), query.columnInt(2)}});
    }
    if (code != StoreStatement::doneCode())
        return false;
    links = rows;
    error.clear();
    return true;
}

// Pages of up to 100 people, each at the latest revision and ordered by UUID: offset 0 gives the
// first page, 100 the second. The name is sealed inside the profile, so each row has to be opened,
// and one unreadable record fails the page.
bool PersonMasterStore::listPeople(QJsonArray &people, QString &error, int offset)
{
    people = QJsonArray();
    if (!authorize(error) || offset < 0)
        return false;
    StoreStatement query(connection.handle(),
                         "SELECT p.person_uuid,p.revision,p.protected_profile FROM "
                         "office_person_versions p WHERE revision=(SELECT MAX(q.revision) FROM "
                         "office_person_versions q WHERE q.person_uuid=p.person_uuid) ORDER BY "
                         "p.person_uuid LIMIT 100 OFFSET ?1;");
    query.bindInt(1, offset);
    QJsonArray rows;
    int code;
    while ((code = query.step()) == StoreStatement::rowCode()) {
        QJsonObject record;
        const bool readable = readPersonRow(query, record, error);
        error = failureText();
        if (!readable)
            return false;
        rows.append(QJsonObject{
            {QStringLiteral("person_uuid"), record.value(QLatin1String("person_uuid"))},
            {QStringLiteral("revision"), record.value(QLatin1String("revision"))},
            {QStringLiteral("name"),
             factValue(record.value(QLatin1String("facts")).toObject(), "preferred_name")}});
    }
    if (code != StoreStatement::doneCode())
        return false;
    people = rows;
    error.clear();
    return true;
}

// Revision 0 asks for the latest, any higher number for exactly that revision. A person or
// revision that does not exist is a failure, not an empty success.
bool PersonMasterStore::loadPerson(const QString &personUuid, QJsonObject &person, QString &error,
                                   int revision)
{
    person = QJsonObject();
    if (!authorize(error) || !isCanonicalPersonUuid(personUuid) || revision < 0)
        return false;
    StoreStatement query(connection.handle(),
                         "SELECT person_uuid,revision,protected_profile FROM office_person_versions "
                         "WHERE person_uuid=?1 AND (?2=0 OR revision=?2) ORDER BY revision DESC "
                         "LIMIT 1;");
    query.bindText(1, personUuid);
    query.bindInt(2, revision);
    if (!query.stepRow())
        return false;
    QJsonObject record;
    if (!readPersonRow(query, record, error)) {
        error = failureText();
        return false;
    }
    person = record;
    error.clear();
    return true;
}

bool PersonMasterStore::savePerson(const QJsonObject &facts, const QString &personUuid,
                                   unsigned int baseRevision, QString &savedUuid, QString &error)
{
    savedUuid.clear();
    // A new person has no UUID and base 0; a further revision has both a UUID and a base above 0.
    // A UUID with base 0, or base 3 without a UUID, is refused. The upper bound is tested before
    // baseRevision is converted to int.
    if (!authorize(error) || !validatePersonFacts(facts) || baseRevision > maximumBaseRevision
        || personUuid.isEmpty() != (baseRevision == 0)
        || (!personUuid.isEmpty() && !isCanonicalPersonUuid(personUuid)))
        return false;

    const QString uuid = personUuid.isEmpty()
        ? QUuid::createUuid().toString(QUuid::WithoutBraces)
        : personUuid;
    // Revisions count up by one from the base the caller had loaded: base 0 creates revision 1,
    // base 4 creates revision 5.
    const int revision = int(baseRevision) + 1;
    const QJsonObject record{{QStringLiteral("contract"), kPersonMasterStoreContract},
                             {QStringLiteral("person_uuid"), uuid},
                             {QStringLiteral("revision"), revision},
                             {QStringLiteral("facts"), facts}};
    // Serialising and sealing come before BEGIN, so the write lock is not held during that work.
    QByteArray plaintext = QJsonDocument(record).toJson(QJsonDocument::Compact);
    const QByteArray profile = protectPersonProfile(plaintext, true);
    UserSeal::wipe(plaintext);
    // A revision that its own reads would refuse is never stored.
    if (profile.isEmpty() || profile.size() > maximumProfileBytes)
        return false;

    if (!connection.execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
        // Another program's lock is said as such; it names no check of the record.
        if (connection.lastFailureWasBusy())
            error = QString::fromLatin1(SqliteConnection::busyWriteText());
        return false;
    }
    RollbackGuard guard(&connection);
    int userId = 0;
    if (!authorize(error, &userId))
        return false;

    // COALESCE turns "no revision yet" into 0, which matches the base of a new person. If two
    // editors both start from revision 3, the first stores 4; the second then finds 4 instead of
    // 3, inserts nothing and fails on changes().
    StoreStatement insert(connection.handle(),
                          "INSERT INTO office_person_versions(person_uuid,revision,protected_profile,"
                          "saved_by_user_id,saved_by_account_uuid) SELECT ?1,?2,?3,?4,account_uuid "
                          "FROM workflow_account_identities WHERE workflow_user_id=?4 AND (SELECT "
                          "COALESCE(MAX(revision),0) FROM office_person_versions WHERE "
                          "person_uuid=?1)=?5;");
    insert.bindText(1, uuid);
    insert.bindInt(2, revision);
    insert.bindBlob(3, profile);
    insert.bindInt(4, userId);
    insert.bindInt(5, int(baseRevision));
    if (!insert.stepDone() || insert.changes() != 1) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
        return false;
    }
    if (!writeAudit(QStringLiteral("person_revision"), uuid, revision, userId, error)) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : failureText();
        return false;
    }
    if (!connection.execute(QStringLiteral("COMMIT;"))) {
        error = failureText();
        return false;
    }
    guard.committed = true;
    // The UUID is handed out only after the commit, so a failed save leaves savedUuid empty and
    // never names a person that was not stored.
    savedUuid = uuid;
    error.clear();
    return true;
}

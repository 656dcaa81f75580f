// The opened plaintext of a stored person or examiner profile, as the office stores test it
// after opening a row: strict shape checks over whatever JSON the row held.
#include "FuzzSupport.h"

#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/PersonMasterStore.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Since the object must hold exactly four members and each of the four names must give a string,
// no unknown member can slip in. A missing name reads as undefined, which is not a string, so it
// is refused too.
bool cleanFact(const QJsonObject& fact)
{
    if (fact.size() != 4)
        return false;
    for (const char* member : {"status", "value", "source", "purpose"}) {
        const QJsonValue value = fact.value(QLatin1String(member));
        if (!value.isString())
            return false;
        const QString text = value.toString();
        if (text.size() > 2000)
            return false;
        // All control characters below 0x20 are refused here, tab and newline included; 0x7f
        // passes. The bound above counts UTF-16 units, so a value of 2000 passes and one of 2001
        // does not.
        for (const QChar c : text) {
            if (c.unicode() < 0x20)
                return false;
        }
    }
    return true;
}

// Looser than cleanFact: tab and newline may stand in a field, while carriage return and 0x7f may
// not. The names of the fields are not looked at, just their number.
bool cleanFields(const QJsonObject& fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!it.value().isString() || it.value().toString().size() > 2000)
            return false;
        for (const QChar c : it.value().toString()) {
            if (c == QLatin1Char('\r') || c.unicode() == 0x7f)
                return false;
        }
    }
    return fields.size() == 11;
}

}

// Both seeds are whole records, so a replay reaches the validators through the nested "facts" and
// "fields" objects and also gives the two uuid checks something to work on.
Fuzz::Seeds Fuzz::seeds()
{
    QJsonObject facts = emptyPersonFacts();
    facts.insert(QStringLiteral("preferred_name"),
                 QJsonObject{{"status", "reported"}, {"value", "Dana"}, {"source", "examinee"},
                             {"purpose", "address"}});
    // 1980 is a leap year, so 29 February is a real date at the edge of what a date check has to
    // take.
    facts.insert(QStringLiteral("birth_date"),
                 QJsonObject{{"status", "reported"}, {"value", "1980-02-29"}, {"source", "card"},
                             {"purpose", "identity"}});
    facts.insert(QStringLiteral("birth_precision"),
                 QJsonObject{{"status", "reported"}, {"value", "day"}, {"source", "card"},
                             {"purpose", "identity"}});
    const QJsonObject person{{"contract", "native-person-1"},
                             {"person_uuid", "aaaaaaaa-0000-4000-8000-000000000001"},
                             {"revision", 1},
                             {"facts", facts}};
    QJsonObject fields = emptyExaminerProfileFields();
    // The tab in the name is deliberate input: cleanFields lets it through, whereas cleanFact
    // would refuse the same text.
    fields.insert(QStringLiteral("professional_name"), QStringLiteral("Jo\tExaminer"));
    fields.insert(QStringLiteral("valid_until"), QStringLiteral("2030-04-30"));
    const QJsonObject profile{{"contract", "native-examiner-profile-1"},
                              {"account_uuid", "0123456789abcdef0123456789abcdef"},
                              {"revision", 2},
                              {"fields", fields}};
    return {{QStringLiteral("person.json"), QJsonDocument(person).toJson(QJsonDocument::Compact)},
            {QStringLiteral("profile.json"), QJsonDocument(profile).toJson(QJsonDocument::Compact)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // Broken JSON gives a null document, so it leaves here along with top-level arrays.
    if (!document.isObject())
        return 0;
    const QJsonObject record = document.object();
    // The input is tried both as a bare facts object and as a record holding one, so mutated input
    // can reach the validator in either shape. A missing or non-object "facts" becomes an empty
    // object.
    for (const QJsonObject& candidate : {record, record.value(QLatin1String("facts")).toObject()}) {
        if (validatePersonFacts(candidate)) {
            FUZZ_REQUIRE(candidate.size() == 17);
            // A key that is absent gives an empty object, which cleanFact refuses for its size; so
            // this also proves that every listed key is there.
            for (const QString& key : personFactKeys())
                FUZZ_REQUIRE(cleanFact(candidate.value(key).toObject()));
            // A record that passes reads back the same after a save's serialisation.
            const QJsonDocument again = QJsonDocument::fromJson(
                QJsonDocument(candidate).toJson(QJsonDocument::Compact));
            FUZZ_REQUIRE(validatePersonFacts(again.object()));
        }
    }
    for (const QJsonObject& candidate : {record, record.value(QLatin1String("fields")).toObject()}) {
        if (validateExaminerProfileFields(candidate)) {
            FUZZ_REQUIRE(cleanFields(candidate));
            // A name of spaces or tabs alone trims to nothing, so a profile accepted with one
            // fails here.
            FUZZ_REQUIRE(!candidate.value(QLatin1String("professional_name")).toString().trimmed().isEmpty());
        }
    }
    const QString uuid = record.value(QLatin1String("person_uuid")).toString();
    // The check runs one way: what is accepted must be 36 characters with no capitals, but a
    // refusal is never questioned. A record without the member passes an empty string in.
    if (isCanonicalPersonUuid(uuid))
        FUZZ_REQUIRE(uuid.size() == 36 && uuid == uuid.toLower());
    const QString account = record.value(QLatin1String("account_uuid")).toString();
    if (isAccountUuid(account))
        FUZZ_REQUIRE(account.size() == 32);
    return 0;
}

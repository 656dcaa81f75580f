/*
 * Builds edition databases, opens stores on them under a scripted account policy, and fills them
 * with examiners, assignments and opinions. A Host turns its public fields into the JSON that the
 * store's policy call gets back, so a test changes a field to change the next answer. The record
 * helpers build on each other: registerExaminer yields an examiner_id, assign ties it to an
 * examination, and writeOpinion writes under the latest assignment. The helpers keep no state;
 * toggle, assign and writeOpinion read the latest record id from the store just before they write.
 */
#pragma once

// Shared by the Office tests: a host that answers the Office policy the way an authenticating
// workflow host does, edition databases of each schema, and the records most Office tests need.

#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/store/OfficeRecords.h"

#include <QStringList>
#include <QVector>

namespace OfficeTest {

using KestrilonNext::Store;

struct Account
{
    qlonglong id;
    QString uuid;
    QString login;
    QString display;
};

// Pads with zeros on the left to 32 digits: 0xa41 becomes 29 zeros followed by "a41".
inline QString hex32(int seed)
{
    return QString::number(seed, 16).rightJustified(32, QLatin1Char('0'));
}

// The key is a digest over the account's uuid and the authority alone. A changed login, display
// name or id therefore keeps the key, while the same account under another authority gets a
// different one. The id travels as a decimal string, not as a JSON number.
inline QJsonObject reference(const QString &authority, const Account &account)
{
    return QJsonObject{{"contract", "workflow-account-reference-2"},
                       {"authority", authority},
                       {"account_uuid", account.uuid},
                       {"account_id", QString::number(account.id)},
                       {"display_name", account.display},
                       {"login_name", account.login},
                       {"key", jsonDigest(QJsonObject{{"account_uuid", account.uuid}, {"authority", authority}})}};
}

// An authenticating host: one directory of accounts, one signed-in account, and a call log.
class Host
{
public:
    Host()
    {
        // Logins are chosen to collide with the lookup rules in answer(): the login of account 43
        // reads like the id of account 42, and that of account 44 resembles the "login:" prefix in
        // another letter case.
        accounts = {{41, hex32(0xa41), QStringLiteral("admin"), QStringLiteral("Admin One")},
                    {42, hex32(0xa42), QStringLiteral("rivka"), QStringLiteral("Rivka Adler")},
                    {43, hex32(0xa43), QStringLiteral("42"), QStringLiteral("Login Forty-Two")},
                    {44, hex32(0xa44), QStringLiteral("Login:x"), QStringLiteral("Odd Login")},
                    {45, hex32(0xa45), QStringLiteral("yoav"), QStringLiteral("Yoav Ben")}};
    }

    KestrilonNext::StoreOfficePolicy policy()
    {
        // The callback holds a pointer to this Host, so the Host must outlive every store that was
        // given the policy and must stay at the same address. Fields changed later take effect on
        // the next call.
        return [this](const QString &action, const QString &argument) { return answer(action, argument); };
    }

    QJsonObject answer(const QString &action, const QString &argument)
    {
        // Logged before the refusal is raised, so refused calls appear in the log too.
        calls.append(action + QLatin1Char('|') + argument);
        if (!refusal.isEmpty())
            throw KestrilonNext::Error(refusal);
        // Every action gets the signed-in account as principal. With brokenPrincipal set, an
        // object without any account fields takes its place.
        QJsonObject result{{"principal", brokenPrincipal ? QJsonObject{{"contract", "x"}} : reference(authority, signedIn())}};
        if (action == QLatin1String("office_bind")) {
            bool isId = false;
            // A fully numeric argument is read as an id and is not compared with logins: "42"
            // finds account 42, and "login:42" finds account 43, whose login is "42".
            const qlonglong id = argument.toLongLong(&isId);
            // The prefix match is case-sensitive, so "Login:x" is kept whole and finds account 44.
            // When no account matches, the loop leaves the answer without a "target".
            const QString login = argument.startsWith(QLatin1String("login:")) ? argument.mid(6) : argument;
            for (const Account &account : accounts) {
                if ((isId && account.id == id) || (!isId && account.login == login))
                    result.insert("target", reference(targetAuthority.isEmpty() ? authority : targetAuthority, account));
            }
        }
        return result;
    }

    const Account &signedIn() const { return accounts.at(signedInIndex); }
    QString keyOf(int index) const { return reference(authority, accounts.at(index)).value("key").toString(); }

    QVector<Account> accounts;
    QString authority = hex32(0xbeef);
    // While empty, bound accounts carry the host's own authority; a value here makes the target
    // come from a different authority than the principal.
    QString targetAuthority;
    // Position in `accounts`, not an account id: 1 is account 42.
    int signedInIndex = 1;
    // Any text here makes answer() throw it as an Error for every action until it is cleared.
    QString refusal;
    bool brokenPrincipal = false;
    QStringList calls;
};

// A new edition database at `path` of the given schema ("2" has no Office tables, "3" no peer
// reviews), closed again.
inline void createEdition(const QString &path, const QString &schema)
{
    {
        // The inner scope destroys the Store before sqlite3 changes the same file from outside.
        // Schema "5" is left as created. A value other than "2", "3" and "5" rewrites only the
        // version number and keeps all tables.
        Store created;
        created.open(path, true);
    }
    if (schema == QLatin1String("2"))
        StoreTest::sqlite(path, "DROP TABLE office_peer_reviews; DROP TABLE office_opinions; DROP TABLE office_assignments; "
                                "DROP TABLE office_examiners; UPDATE metadata SET value='2' WHERE key='schema_version';");
    else if (schema == QLatin1String("3"))
        StoreTest::sqlite(path, "DROP TABLE office_peer_reviews; UPDATE metadata SET value='3' WHERE key='schema_version';");
    else if (schema != QLatin1String("5"))
        StoreTest::sqlite(path, QStringLiteral("UPDATE metadata SET value='%1' WHERE key='schema_version';").arg(schema));
}

// The policy defaults to an empty one. A policy made by Host::policy() still points at its Host
// after the move.
inline std::unique_ptr<Store> openEdition(const QString &path, KestrilonNext::StoreOfficePolicy policy = {})
{
    auto store = std::make_unique<Store>(KestrilonNext::StoreAccessGuard(), std::move(policy));
    store->open(path, false);
    return store;
}

// `active` is a QJsonValue so that a test can also send something other than a boolean. The
// examiner_id is left out when empty, as for a new examiner; toggle() passes it to add a version
// to an existing one.
inline QJsonObject profile(const QString &name, const QString &staff, const QJsonValue &active = true,
                           const QString &examinerId = QString())
{
    QJsonObject input{{"name", name}, {"staff_reference", staff}, {"active", active}};
    if (!examinerId.isEmpty())
        input.insert("examiner_id", examinerId);
    return input;
}

// Registers an examiner; answers its examiner_id.
inline QString registerExaminer(Store &store, const QString &name, const QString &staff)
{
    // The save answers the id of the stored row, which is one version of the profile. The
    // examiner_id shared by all versions is read back from that row. The last argument is empty
    // because no earlier version exists.
    const QString rowId = store.saveOfficeExaminerProfile(profile(name, staff), QStringLiteral("Clerk C"), QString());
    return store.loadRecord("office_examiners", rowId).value("examiner_id").toString();
}

inline QJsonObject latestProfile(Store &store, const QString &examinerId)
{
    // Later matches overwrite earlier ones, so the last version in the store's list order wins. An
    // unknown examiner gives an empty object.
    QJsonObject found;
    for (const QJsonValue &value : store.listOfficeExaminers(false))
        if (value.toObject().value("examiner_id").toString() == examinerId)
            found = value.toObject();
    return found;
}

// Flips `active` on the examiner's latest version.
inline QString toggle(Store &store, const QString &examinerId)
{
    // Name and staff reference are carried over unchanged, and the row id of the version just read
    // is handed over as the one being followed.
    const QJsonObject latest = latestProfile(store, examinerId);
    return store.saveOfficeExaminerProfile(profile(latest.value("name").toString(), latest.value("staff_reference").toString(),
                                                   !latest.value("active").toBool(), examinerId),
                                           QStringLiteral("Clerk C"), latest.value("id").toString());
}

inline QString latestAssignmentId(Store &store, const QString &examId)
{
    return KestrilonNext::lastRecordId(store.officeExamState(examId).value("assignments").toArray());
}

inline QString latestOpinionId(Store &store, const QString &examId)
{
    return KestrilonNext::lastRecordId(store.officeExamState(examId).value("opinions").toArray());
}

// Hands over the newest assignment id at the time of the call, so repeated calls follow one
// another. A test that needs an outdated id has to call the store directly.
inline QString assign(Store &store, const QString &examId, const QString &examinerId)
{
    return store.assignOfficeExaminer(examId, examinerId, QStringLiteral("Rota"), QStringLiteral("Clerk C"),
                                      latestAssignmentId(store, examId));
}

// Describes an opinion without an analysis: its id and digest are empty and the binding is
// unconfirmed. All fields are present even when empty, including amends_opinion_id for an opinion
// that amends nothing.
inline QJsonObject opinionRequest(const QString &author, const QString &summary = QStringLiteral("No significant findings"),
                                  const QString &amends = QString())
{
    return QJsonObject{{"summary", summary},
                       {"basis", "Charts of the rehearsal"},
                       {"limitations", "Development data only"},
                       {"author_examiner_id", author},
                       {"author_confirmed", true},
                       {"amends_opinion_id", amends},
                       {"analysis_id", ""},
                       {"expected_analysis_digest", ""},
                       {"analysis_binding_confirmed", false}};
}

// Needs an earlier assign() to have an assignment to write under. `author` is an examiner_id and
// goes into the request, while the acting name stays "Examiner E" whoever the author is.
inline QString writeOpinion(Store &store, const QString &examId, const QString &author,
                            const QString &summary = QStringLiteral("No significant findings"),
                            const QString &amends = QString())
{
    return store.appendOfficeOpinion(examId, latestAssignmentId(store, examId), opinionRequest(author, summary, amends),
                                     QStringLiteral("Examiner E"), latestOpinionId(store, examId));
}

}


/*
 * Gives each test its own workflow database, key folder and service, and helpers to fill and
 * inspect them. The add helpers write through the repositories and return ids that feed one
 * another: an incident id goes into a case person, and both go into an exam. The query helpers
 * open a short-lived SQLite connection of their own for each call, so they see what is committed
 * in the file rather than any state held by the service. The last functions build complete JSON
 * inputs that a test can then alter.
 */
#include "IdentityFixture.h"

#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/WorkflowUserRepository.h"
#include "tests/SqliteShell.h"

#include <QDir>
#include <QProcess>

#include <sodium.h>
#include <sqlite3.h>

namespace {

// One Argon2id hash serves every account of the test program. It has libsodium's lowest limits:
// sign-in verifies it through the same code as a hash with the interactive limits, and these
// tests sign in in nearly every function without being about the hash's cost.
const QString &sharedHash()
{
    // The lambda runs once, on first use, and its result is kept for the rest of the program,
    // including the empty string it gives on failure. sodium_init returns 1 when the library is
    // already initialised, so only a negative value is an error.
    static const QString hash = [] {
        if (sodium_init() < 0)
            return QString();
        const QByteArray bytes = IdentityFixture::password().toUtf8();
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str_alg(out, bytes.constData(), static_cast<unsigned long long>(bytes.size()),
                                  crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN,
                                  crypto_pwhash_ALG_ARGON2ID13)
            != 0)
            return QString();
        // The output is a NUL-terminated ASCII string that already holds the salt and the cost
        // limits, so nothing else is needed to verify it.
        return QString::fromLatin1(out);
    }();
    return hash;
}

// Owns one connection for the length of a scope. Without the create flag a missing file is an
// error and not a new empty database. db is null after a failed open, and callers test it before
// use.
struct Handle
{
    sqlite3 *db = nullptr;
    explicit Handle(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK) {
            // SQLite can hand back a handle even when opening fails, and it still has to be
            // closed. Setting it to null makes the close in the destructor do nothing.
            sqlite3_close(db);
            db = nullptr;
        } else {
            // Waits up to five seconds for a lock held by another connection instead of failing at
            // once.
            sqlite3_busy_timeout(db, 5000);
        }
    }
    ~Handle() { sqlite3_close(db); }
};

// List position 0 binds to ?1, since SQLite counts parameters from 1. Null is tested first because
// a null variant can still have an integer type. Anything other than Int and LongLong is bound as
// text, so a bool true arrives as "true".
void bindAll(sqlite3_stmt *s, const QVariantList &params)
{
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params.at(i);
        if (v.isNull())
            sqlite3_bind_null(s, i + 1);
        else if (v.type() == QVariant::Int || v.type() == QVariant::LongLong)
            sqlite3_bind_int64(s, i + 1, v.toLongLong());
        else {
            const QByteArray text = v.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is
            // destroyed at the end of this block, before the statement runs.
            sqlite3_bind_text(s, i + 1, text.constData(), text.size(), SQLITE_TRANSIENT);
        }
    }
}

}

// The old key folder is remembered before anything is changed. With an invalid database the
// constructor stops early and m_service stays null, so signIn must not be called then. The
// variable is set before the service is created, so the service starts with this fixture's folder.
IdentityFixture::IdentityFixture()
{
    m_previousKeyDir = qgetenv("KESTRILON_KEY_DIR");
    if (!m_db.isValid())
        return;
    QDir(m_db.folder()).mkpath(QStringLiteral("keys"));
    QFile::setPermissions(keyFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("KESTRILON_KEY_DIR", keyFolder().toUtf8());
    m_service = std::make_unique<WorkflowService>(m_db.path());
}

IdentityFixture::~IdentityFixture()
{
    // The service goes first, while the variable still names its own key folder.
    m_service.reset();
    qputenv("KESTRILON_KEY_DIR", m_previousKeyDir);
}

QString IdentityFixture::keyFolder() const
{
    return QDir(m_db.folder()).filePath(QStringLiteral("keys"));
}

// Returns the new id, or 0 with a warning when saving fails. Without a display name, login "anna"
// becomes "anna Name". Accounts with a password all share one password and hash, and only the salt
// text differs by login.
int IdentityFixture::addUser(const QString &login, const QStringList &roles, bool active,
                             bool withPassword, const QString &displayName)
{
    WorkflowUserRepository users(m_db.path());
    WorkflowUserRecord record;
    record.login_name = login;
    record.display_name = displayName.isEmpty() ? login + QStringLiteral(" Name") : displayName;
    record.active_flag = active;
    if (withPassword) {
        record.password = password();
        record.password_hash = sharedHash();
        record.password_salt = QStringLiteral("salt-") + login;
    }
    QString error;
    if (!users.save(record, roles, error)) {
        qWarning("addUser: %s", qPrintable(error));
        return 0;
    }
    return record.workflow_user_id;
}

// An empty string means success; otherwise it is the service's message, so a test can compare the
// result with the refusal it expects.
QString IdentityFixture::signIn(const QString &login)
{
    const WorkflowResult result = m_service->login(login, password());
    return result.ok ? QString() : result.message;
}

// The id is read from the record after the insert, and 0 stands for failure. addCasePerson and
// addExam keep the same convention, so a test should check an id before passing it on.
int IdentityFixture::addIncident(const QString &caseNumber)
{
    IncidentRepository incidents(m_db.path());
    IncidentRecord record;
    record.case_number = caseNumber;
    record.incident_title = QStringLiteral("Incident ") + caseNumber;
    record.incident_type = QStringLiteral("theft");
    record.allegation_summary = QStringLiteral("Missing cash");
    record.case_status = QStringLiteral("open");
    QString error;
    if (!incidents.insert(record, error)) {
        qWarning("addIncident: %s", qPrintable(error));
        return 0;
    }
    return record.incident_id;
}

int IdentityFixture::addCasePerson(int incidentId, const QString &first, const QString &last)
{
    CasePersonRepository persons(m_db.path());
    CasePersonRecord record;
    record.incident_id = incidentId;
    record.first_name = first;
    record.last_name = last;
    record.person_role = QStringLiteral("examinee");
    QString error;
    if (!persons.insert(record, error)) {
        qWarning("addCasePerson: %s", qPrintable(error));
        return 0;
    }
    return record.case_person_id;
}

int IdentityFixture::addExam(int incidentId, int casePersonId, const QString &status,
                             int legacySessionId)
{
    ExamRepository exams(m_db.path());
    ExamRecord record;
    record.incident_id = incidentId;
    record.case_person_id = casePersonId;
    record.legacy_session_id = legacySessionId;
    record.examiner_name = QStringLiteral("Free text examiner");
    record.exam_status = status;
    QString error;
    if (!exams.insert(record, error)) {
        qWarning("addExam: %s", qPrintable(error));
        return 0;
    }
    return record.exam_id;
}

// Returns an empty string on success and SQLite's message otherwise. The text may hold several
// statements; they run in order up to the first error, and those before it stay in effect unless
// the text opened a transaction.
QString IdentityFixture::exec(const QString &sql) const
{
    Handle h(m_db.path());
    if (!h.db)
        return QStringLiteral("cannot open");
    char *message = nullptr;
    if (sqlite3_exec(h.db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed, because SQLite allocated it.
        const QString text = QString::fromUtf8(message ? message : "failed");
        sqlite3_free(message);
        return text;
    }
    return QString();
}

// Takes the first column of the first row: "3|open" followed by "4|closed" gives "3". No row, a
// NULL and an empty text all give an empty string, and a value containing '|' or a line break is
// cut there. "<error>" passes through unchanged.
QString IdentityFixture::scalar(const QString &sql, const QVariantList &params) const
{
    const QString all = rows(sql, params);
    return all.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('|'), 0, 0);
}

// Columns are joined by '|' and rows by line breaks, with NULL shown as empty text. Only the first
// statement in the SQL is prepared and run.
QString IdentityFixture::rows(const QString &sql, const QVariantList &params) const
{
    Handle h(m_db.path());
    sqlite3_stmt *s = nullptr;
    if (!h.db || sqlite3_prepare_v2(h.db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        return QStringLiteral("<error>");
    bindAll(s, params);
    QStringList lines;
    while (sqlite3_step(s) == SQLITE_ROW) {
        QStringList columns;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            const unsigned char *text = sqlite3_column_text(s, c);
            columns.append(text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString());
        }
        lines.append(columns.join(QLatin1Char('|')));
    }
    // The statement must be finalized before the Handle goes out of scope, because sqlite3_close
    // refuses to close a connection that still has one.
    sqlite3_finalize(s);
    return lines.join(QLatin1Char('\n'));
}

QString IdentityFixture::accountOf(int userId) const
{
    return scalar(QStringLiteral("SELECT account_uuid FROM workflow_account_identities WHERE "
                                 "workflow_user_id=?1"),
                  {userId});
}

// Gives the contents as SQL text, for comparing data before and after an action. fileDigest is
// stricter, as any changed byte in the main database file alters it, but it does not cover a
// journal or WAL file beside it.
QString IdentityFixture::dump() const
{
    return QString::fromUtf8(sqliteshell::run(m_db.path(), QStringLiteral(".dump")).printed());
}

QString IdentityFixture::fileDigest() const
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {m_db.path()});
    // There is no time limit, and a tool that cannot be started also lands here. On success the
    // output is the digest, spaces and the path, so the part before the first space is kept.
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
        return QStringLiteral("<sha256sum failed>");
    return QString::fromUtf8(tool.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QJsonObject IdentityFixture::fact(const QString &status, const QString &value,
                                  const QString &source, const QString &purpose)
{
    return QJsonObject{{QStringLiteral("status"), status},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("purpose"), purpose}};
}

QJsonObject IdentityFixture::validFacts(const QString &preferredName)
{
    QJsonObject facts;
    for (const char *key :
         {"preferred_name", "legal_name", "birth_date", "birth_precision",
          "gender_self_description", "pronouns", "preferred_language", "other_languages",
          "comprehension_needs", "interpreter_needs", "accessibility_needs", "phone", "email",
          "residence", "occupation", "education", "relevant_background"})
        facts.insert(QLatin1String(key), fact(QStringLiteral("not_asked")));
    // Inserting an existing key replaces its value, so the object still has its 17 keys, with this
    // one reported and the others not asked.
    facts.insert(QStringLiteral("preferred_name"),
                 fact(QStringLiteral("reported"), preferredName, QStringLiteral("examinee"),
                      QStringLiteral("address the examinee")));
    return facts;
}

// Every key is present, empty apart from the name, so a test can change one field and leave the
// rest of the shape alone.
QJsonObject IdentityFixture::validProfileFields(const QString &name)
{
    QJsonObject fields;
    for (const char *key : {"professional_name", "professional_title", "organization",
                            "training_summary", "credential_claims", "credential_sources",
                            "practice_scope", "languages", "experience_summary",
                            "contact_details", "valid_until"})
        fields.insert(QLatin1String(key), QString());
    fields.insert(QStringLiteral("professional_name"), name);
    return fields;
}

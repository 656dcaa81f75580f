/*
 * Checks that the store for the company's details loads the newest revision, appends new ones and
 * refuses everything else without leaving a trace. The tests work on a temporary workflow
 * database, nearly always one filled with four users, signing in through a WorkflowService and
 * handing that service to the store. Saves carry the revision the caller last saw, with 0 for
 * none, and the store compares it with the table. Refusals are proved by an exact message and,
 * where a save was tried, mostly by an equal database fingerprint before and after. Rows are also
 * written and read outside the store, so its own reading is not the only witness.
 */
#include "CompanySetupTestSupport.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "app/SqliteConnection.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/CompanySetupStore.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;

namespace {
// One password serves all four seeded users; initTestCase hashes it once, and every named sign-in
// below uses it.
const QString kPassword = QStringLiteral("correct horse 7");
// Loading and saving must both give exactly this text for a lack of rights, whether nobody is
// signed in, the role is wrong or the account changed after sign-in.
const QString kRefused = QStringLiteral("Sign in with an active administrator account.");
}

using namespace CompanySetupTestSupport;

// The password hash is the only state the tests share. It is set once before the first test and
// only read afterwards, so the tests can run singly or in any order.
class tst_CompanySetupStore : public QObject
{
    Q_OBJECT

    QString m_hash;

    // admin (admin), exam (examiner), rev (reviewer, supervisor), both (admin, examiner).
    std::unique_ptr<WorkflowTestDatabase> seeded()
    {
        // Each call makes a separate database, so rows, triggers and dropped tables of one test
        // cannot reach the next. Two users hold the admin role, which lets a test use different
        // accounts as manager and as saver.
        auto db = std::make_unique<WorkflowTestDatabase>();
        addUser(db->path(), "admin", "Ada Admin", m_hash, "s1", true, {"admin"});
        addUser(db->path(), "exam", "Eli Examiner", m_hash, "s2", true, {"examiner"});
        addUser(db->path(), "rev", "Rae Reviewer", m_hash, "s3", true, {"reviewer", "supervisor"});
        addUser(db->path(), "both", "Bo Both", m_hash, "s4", true, {"admin", "examiner"});
        return db;
    }

    // Gives the id as text, ready to be bound or pasted into SQL; callers that need a number use
    // toInt(). Tests look ids up by login name rather than rely on the order of seeding.
    static QString userId(const QString &path, const QString &login)
    {
        return scalar(path, "SELECT workflow_user_id FROM workflow_users WHERE login_name=?1", {login});
    }

    // Writes a revision straight into the table, past the store and its checks, with the same user
    // as manager and saver. The result is empty on success, else the error.
    static QString addRevision(const QString &path, int revision, const QString &name, const QString &login)
    {
        const QString id = userId(path, login);
        const QString account =
            scalar(path, "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1", {id});
        // The revision also forms the reference and the day: 3 gives REG-3 and 2026-12-13. It must
        // therefore stay a single digit, as 10 would give the day 110. The name is pasted between
        // quotes, so it must not contain a single quote or a placeholder such as %3, which the
        // last arg() would fill in.
        return exec(path, QStringLiteral("INSERT INTO office_company_versions(revision,company_name,"
                                         "registration_reference,email,phone,address,timezone,"
                                         "interface_language,manager_user_id,manager_account_uuid,"
                                         "saved_by_user_id,saved_by_account_uuid,saved_at) VALUES(%1,'%2',"
                                         "'REG-%1','office@office.test','+972 3 555','1 Main St','Asia/Jerusalem',"
                                         "'he',%3,'%4',%3,'%4','2026-12-1%1 10:00:00');")
                              .arg(revision)
                              .arg(name)
                              .arg(id, account));
    }

    // Inside the class this member hides the support function of the same name, so the call must
    // be qualified; without the namespace it would call itself without end.
    static QJsonObject companyValues(int managerId) { return CompanySetupTestSupport::companyValues(managerId); }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the test functions, so a broken template
        // database is reported once, with its own message.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        // Every function signs in at least once: the hash's cost is not what these tests are about.
        m_hash = quickHash(kPassword);
        // An empty hash is stopped here, where the cause is plain, rather than in the sign-ins
        // that depend on it.
        QVERIFY(!m_hash.isEmpty());
    }

    // These rows serve both the loading test and saveChecksRightsEachTime, so a changed column
    // must suit both. An empty login means no sign-in at all; afterSignIn is SQL run once the
    // session exists, which shows that rights are read anew and not remembered from sign-in.
    void rights_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("afterSignIn");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("administrator") << "admin" << "" << true;
        QTest::newRow("administrator and examiner") << "both" << "" << true;
        QTest::newRow("nobody signed in") << "" << "" << false;
        QTest::newRow("examiner") << "exam" << "" << false;
        QTest::newRow("reviewer and supervisor") << "rev" << "" << false;
        QTest::newRow("administrator deactivated after sign-in")
            << "admin" << "UPDATE workflow_users SET active_flag=0 WHERE login_name='admin';" << false;
        QTest::newRow("administrator role withdrawn after sign-in")
            << "admin" << "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin';" << false;
        // Only the stored hash changes here, by a leading x; the account stays active and keeps
        // its role. The refusal must therefore come from the changed password, not from the role
        // check.
        QTest::newRow("password changed elsewhere after sign-in")
            << "admin" << "UPDATE workflow_users SET password_hash='x' || password_hash WHERE login_name='admin';"
            << false;
    }

    void rights()
    {
        QFETCH(QString, login);
        QFETCH(QString, afterSignIn);
        QFETCH(bool, allowed);
        // The database is declared before the service and the store, so it is destroyed after them
        // and outlives their use of it.
        auto db = seeded();
        QVERIFY(db->isValid());
        // A stored company gives the allowed rows something to return, and gives the refused rows
        // something that must not come through.
        QVERIFY(addRevision(db->path(), 1, "Harbour Office", "admin").isEmpty());
        WorkflowService service(db->path());
        if (!login.isEmpty())
            QVERIFY(service.login(login, kPassword).ok);
        // This has to follow the sign-in: run earlier, it would make the login itself fail, or
        // give a session that never had the right.
        if (!afterSignIn.isEmpty())
            QVERIFY(exec(db->path(), afterSignIn).isEmpty());

        CompanySetupStore store(&service);
        QString error;
        QCOMPARE(store.authorizeCompanyAdministration(error), allowed);
        QCOMPARE(error, allowed ? QString() : kRefused);
        // The object starts with a foreign key to show that loading replaces what the caller
        // passed in, on refusal as well as on success, instead of merging into it.
        QJsonObject setup{{"stale", 1}};
        // The first call has already filled the error in the refused rows; clearing it makes the
        // load prove that it sets the message itself.
        error.clear();
        QCOMPARE(store.loadCompanySetup(setup, error), allowed);
        QCOMPARE(error, allowed ? QString() : kRefused);
        QCOMPARE(setup.value("company_name").toString(), allowed ? QString("Harbour Office") : QString());
        QVERIFY(!setup.contains("stale"));
    }

    // The setup session of an empty database would pass any role check; the store refuses it.
    void developerBypassIsRefused()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        QVERIFY(service.login(QString(), QString(), true).ok);
        // The service's own role check passes for this session. Asserting that first shows that
        // the refusal below is the store's own decision and not a failed sign-in.
        QVERIFY(service.authorize("company administration", {"admin"}).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(!store.loadCompanySetup(setup, error));
        QCOMPARE(error, kRefused);
        QVERIFY(setup.isEmpty());
    }

    void emptyTableIsNoCompanyYet()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        // Having no company is a success with an empty object and no error. Callers can tell it
        // from a failure only by the return value, since a failed load leaves the object empty
        // too.
        QVERIFY(store.loadCompanySetup(setup, error));
        QVERIFY(setup.isEmpty());
        QVERIFY(error.isEmpty());
    }

    void newestRevisionWithItsTwelveKeys()
    {
        auto db = seeded();
        // Revision 2 is saved by another user than 1 and 3, and the reader signs in as that other
        // user. The admin's id expected below can thus come neither from the middle row nor from
        // the session.
        for (int revision = 1; revision <= 3; ++revision)
            QVERIFY(addRevision(db->path(), revision, QStringLiteral("Office r%1 \u05de\u05e9\u05e8\u05d3").arg(revision),
                                revision == 2 ? "both" : "admin")
                        .isEmpty());
        WorkflowService service(db->path());
        QVERIFY(service.login("both", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(store.loadCompanySetup(setup, error));
        const QString adminId = userId(db->path(), "admin");
        // The table row has thirteen columns filled, but the loaded object has twelve keys: the
        // saver's account uuid is not handed out, while the manager's is.
        QCOMPARE(setup.keys().size(), 12);
        QCOMPARE(setup.value("revision").toInt(), 3);
        // QJsonValue calls any JSON number a double, so this pins the revision as a number rather
        // than text.
        QVERIFY(setup.value("revision").isDouble());
        QCOMPARE(setup.value("company_name").toString(), QString::fromUtf8("Office r3 משרד"));
        QCOMPARE(setup.value("registration_reference").toString(), QString("REG-3"));
        QCOMPARE(setup.value("email").toString(), QString("office@office.test"));
        QCOMPARE(setup.value("phone").toString(), QString("+972 3 555"));
        QCOMPARE(setup.value("address").toString(), QString("1 Main St"));
        QCOMPARE(setup.value("timezone").toString(), QString("Asia/Jerusalem"));
        QCOMPARE(setup.value("interface_language").toString(), QString("he"));
        QCOMPARE(setup.value("manager_user_id").toInt(), adminId.toInt());
        QVERIFY(setup.value("manager_user_id").isDouble());
        QCOMPARE(setup.value("manager_account_uuid").toString().size(), 32);
        QCOMPARE(setup.value("saved_by_user_id").toInt(), adminId.toInt());
        // The time comes from the row itself: addRevision puts the revision into the day, so
        // revision 3 was saved on the 13th.
        QCOMPARE(setup.value("saved_at").toString(), QString("2026-12-13 10:00:00"));
        // Reading appends nothing and changes nothing.
        QCOMPARE(scalar(db->path(), "SELECT COUNT(*) FROM office_company_versions"), QString("3"));
    }

    // A revision another program adds between two reads is seen by the second: the store keeps
    // no copy.
    void secondWriterIsSeen()
    {
        auto db = seeded();
        QVERIFY(addRevision(db->path(), 1, "First", "admin").isEmpty());
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject setup;
        QString error;
        QVERIFY(store.loadCompanySetup(setup, error));
        QCOMPARE(setup.value("revision").toInt(), 1);
        QVERIFY(addRevision(db->path(), 2, "Second", "admin").isEmpty());
        QVERIFY(store.loadCompanySetup(setup, error));
        QCOMPARE(setup.value("company_name").toString(), QString("Second"));
    }

    void storageFailures_data()
    {
        // The two rows separate the two stages of a read. Without the table the statement cannot
        // be compiled. The view offers all twelve columns, so compiling works, but abs() of the
        // smallest 64-bit integer has no positive counterpart and SQLite raises an overflow error
        // when the row is fetched.
        QTest::addColumn<QString>("sabotage");
        QTest::addColumn<QString>("message");
        QTest::newRow("table missing") << "DROP TABLE office_company_versions;"
                                       << "Company setup storage is unavailable.";
        // A view that compiles but fails while it is read.
        QTest::newRow("read fails")
            << "DROP TABLE office_company_versions; CREATE VIEW office_company_versions AS SELECT "
               "abs(-9223372036854775808) AS revision,'' AS company_name,'' AS registration_reference,"
               "'' AS email,'' AS phone,'' AS address,'' AS timezone,'' AS interface_language,"
               "0 AS manager_user_id,'' AS manager_account_uuid,0 AS saved_by_user_id,'' AS saved_at;"
            << "Cannot load company setup.";
    }

    void storageFailures()
    {
        QFETCH(QString, sabotage);
        QFETCH(QString, message);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        // The damage is done after sign-in, so the session is valid and the message can only be
        // about storage, not about rights.
        QVERIFY(exec(db->path(), sabotage).isEmpty());
        CompanySetupStore store(&service);
        QJsonObject setup{{"stale", true}};
        QString error;
        QVERIFY(!store.loadCompanySetup(setup, error));
        QCOMPARE(error, message);
        QVERIFY(setup.isEmpty());
    }

    void prepareGivesAnOwningHandleOrNull()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        // Nobody signs in here: prepare() only compiles SQL, and the rights are checked by the
        // methods that load and save.
        CompanySetupStore store(&service);
        QVERIFY(store.prepare("SELECT COUNT(*) FROM office_company_versions;") != nullptr);
        QVERIFY(store.prepare("SELECT nonsense FROM nowhere;") == nullptr);
        // SQLite compiles empty text without an error but yields no statement, so this case must
        // end in null by another way than the faulty SQL above.
        QVERIFY(store.prepare(QByteArray()) == nullptr);
    }

    // The first save appends revision 1 with trimmed values, both accounts bound, and its audit row.
    void firstSaveAppendsRevisionOne()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("both", kPassword).ok);
        CompanySetupStore store(&service);
        // The manager is admin and the saver is both. With two different accounts, a mix-up of the
        // two bound ids or uuids would show in the query below.
        QJsonObject values = companyValues(userId(db->path(), "admin").toInt());
        values["company_name"] = "  Harbour Office ";
        values["email"] = "   ";
        QString error;
        QVERIFY2(store.saveCompanySetup(values, 0, error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(sqliteTool(db->path(), "SELECT revision FROM office_company_versions;"), QString("1"));
        // The columns are joined with bars: the doubled bar is the email, blank in the input and
        // stored as empty, and each closing 1 is a comparison that found the right account uuid.
        QCOMPARE(sqliteTool(db->path(),
                            "SELECT company_name||'|'||email||'|'||timezone||'|'||interface_language||'|'||"
                            "(manager_account_uuid=(SELECT account_uuid FROM workflow_account_identities i "
                            "JOIN workflow_users u USING(workflow_user_id) WHERE u.login_name='admin'))||'|'||"
                            "(saved_by_account_uuid=(SELECT account_uuid FROM workflow_account_identities i "
                            "JOIN workflow_users u USING(workflow_user_id) WHERE u.login_name='both')) "
                            "FROM office_company_versions;"),
                 QString("Harbour Office||Europe/Paris|fr|1|1"));
        // The audit row names the revision as its entity id, here 1, and the signed-in saver as
        // the performer, not the manager.
        QCOMPARE(sqliteTool(db->path(),
                            "SELECT entity_id||'|'||action_type||'|'||performed_by FROM audit_log "
                            "WHERE entity_name='office_company_versions';"),
                 QString("1|append|%1").arg(userId(db->path(), "both")));
        QJsonObject loaded;
        QVERIFY(store.loadCompanySetup(loaded, error));
        QCOMPARE(loaded.value("revision").toInt(), 1);
        // The same values are saved again with the revision just loaded. Unchanged content is no
        // reason for refusal: expecting 1 appends 2, and row 1 stays.
        QVERIFY(store.saveCompanySetup(values, 1, error));
        QCOMPARE(sqliteTool(db->path(), "SELECT group_concat(revision) FROM office_company_versions;"),
                 QString("1,2"));
    }

    // Two pages loaded at revision 4: the first save makes 5, the second still expects 4 and
    // is refused, leaving five rows. Revisions cannot be rewritten behind the store's back.
    void staleRevisionIsRefusedAndRowsAreAppendOnly()
    {
        auto db = seeded();
        for (int revision = 1; revision <= 4; ++revision)
            QVERIFY(addRevision(db->path(), revision, QStringLiteral("Office %1").arg(revision), "admin").isEmpty());
        WorkflowService first(db->path());
        WorkflowService second(db->path());
        QVERIFY(first.login("admin", kPassword).ok);
        QVERIFY(second.login("both", kPassword).ok);
        CompanySetupStore storeA(&first);
        CompanySetupStore storeB(&second);
        const QJsonObject values = companyValues(userId(db->path(), "admin").toInt());
        QString error;
        QVERIFY2(storeA.saveCompanySetup(values, 4, error), qPrintable(error));
        // Taken after the first store's save, so it already contains revision 5; any difference
        // later would come from the refused save or the refused statements.
        const QByteArray before = fingerprint(db->path());
        QVERIFY(!storeB.saveCompanySetup(values, 4, error));
        QCOMPARE(error, kChanged);
        QCOMPARE(sqliteTool(db->path(), "SELECT COUNT(*) FROM office_company_versions;"), QString("5"));
        QCOMPARE(fingerprint(db->path()), before);

        // These statements go round the store, so it is the database itself that must refuse them.
        // The exit code tells a refused update from one that simply printed something.
        int code = 0;
        const QString output =
            sqliteTool(db->path(), "UPDATE office_company_versions SET company_name='x';", &code);
        QVERIFY(code != 0);
        QVERIFY2(output.contains("Company revisions cannot be overwritten"), qPrintable(output));
        QVERIFY(sqliteTool(db->path(), "DELETE FROM office_company_versions;", &code)
                    .contains("Company revisions cannot be deleted through ordinary editing"));
        QCOMPARE(fingerprint(db->path()), before);
        // The store's connection is not left inside a transaction by the refusal.
        QVERIFY2(storeB.saveCompanySetup(values, 5, error), qPrintable(error));
    }

    void badInputChangesNothing_data()
    {
        // Each row spoils one thing in otherwise good values. An undefined value removes the key,
        // and an empty key leaves the values alone so that only the expected revision is wrong.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("message");
        const QString tooLong = QStringLiteral("Company details are missing, invalid or too long.");
        const QString control = QStringLiteral("Company details contain unsupported control characters.");
        QTest::newRow("blank name") << "company_name" << QJsonValue("   ") << qint64(0) << kInvalid;
        // Unlike the company name, which is trimmed before saving, a time zone must match as it
        // stands.
        QTest::newRow("time zone with a leading blank") << "timezone" << QJsonValue(" Europe/Paris") << qint64(0)
                                                        << kInvalid;
        QTest::newRow("unknown time zone") << "timezone" << QJsonValue("Europe/Atlantis") << qint64(0) << kInvalid;
        QTest::newRow("upper-case language") << "interface_language" << QJsonValue("EN") << qint64(0) << kInvalid;
        QTest::newRow("language with a region") << "interface_language" << QJsonValue("fr_FR") << qint64(0)
                                                << kInvalid;
        // The length is judged before the list of languages: the seven letters here are too long,
        // while the five of fr_FR pass that check and fail as an unknown language.
        QTest::newRow("language name") << "interface_language" << QJsonValue("english") << qint64(0) << tooLong;
        QTest::newRow("email without a dot after @") << "email" << QJsonValue("a@b") << qint64(0) << kInvalid;
        QTest::newRow("email with a space") << "email" << QJsonValue("a b@c.de") << qint64(0) << kInvalid;
        QTest::newRow("name of 201 characters") << "company_name" << QJsonValue(QString(201, 'n')) << qint64(0)
                                                << tooLong;
        QTest::newRow("address of 1001 characters") << "address" << QJsonValue(QString(1001, 'a')) << qint64(0)
                                                    << tooLong;
        QTest::newRow("control character in the name") << "company_name" << QJsonValue("Harbour\nOffice")
                                                       << qint64(0) << control;
        QTest::newRow("tab in the phone") << "phone" << QJsonValue("+33\t1") << qint64(0) << control;
        // A number under a text key and an absent key get the same message as a text that is too
        // long.
        QTest::newRow("name is a number") << "company_name" << QJsonValue(7) << qint64(0) << tooLong;
        QTest::newRow("name missing") << "company_name" << QJsonValue(QJsonValue::Undefined) << qint64(0) << tooLong;
        QTest::newRow("unknown key") << "saved_by_user_id" << QJsonValue(1) << qint64(0)
                                     << "Unsupported company field.";
        QTest::newRow("administrator placeholder") << "manager_user_id" << QJsonValue(0) << qint64(0) << kInvalid;
        QTest::newRow("administrator as text") << "manager_user_id" << QJsonValue("1") << qint64(0) << kInvalid;
        QTest::newRow("administrator not whole") << "manager_user_id" << QJsonValue(1.5) << qint64(0) << kInvalid;
        // User ids are not known while the rows are built, so this login name is a marker that the
        // test swaps for the user's real id. A well-formed id without the admin role counts as
        // changed data, not as invalid input.
        QTest::newRow("administrator without the admin role") << "manager_user_id" << QJsonValue("exam")
                                                              << qint64(0) << kChanged;
        // The table is empty, so the current revision is 0 and both 3 and -1 merely differ from
        // it. The next but one row gets the other message because its number is refused as out of
        // range.
        QTest::newRow("stale revision") << "" << QJsonValue() << qint64(3) << kChanged;
        QTest::newRow("negative revision") << "" << QJsonValue() << qint64(-1) << kChanged;
        QTest::newRow("revision out of range") << "" << QJsonValue() << qint64(1000000000) << kInvalid;
    }

    void badInputChangesNothing()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(qint64, expected);
        QFETCH(QString, message);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject values = companyValues(userId(db->path(), "admin").toInt());
        if (value.isString() && value.toString() == QLatin1String("exam") && key == "manager_user_id")
            value = userId(db->path(), "exam").toInt();
        // The revision rows carry a null value, which is not undefined, and an empty key, so they
        // pass through both branches with the good values untouched.
        if (value.isUndefined())
            values.remove(key);
        else if (!key.isEmpty())
            values[key] = value;
        const QByteArray before = fingerprint(db->path());
        QString error;
        QVERIFY(!store.saveCompanySetup(values, expected, error));
        QCOMPARE(error, message);
        QCOMPARE(fingerprint(db->path()), before);
        // Nothing is held open: the same store saves the good values next.
        QVERIFY2(store.saveCompanySetup(companyValues(userId(db->path(), "admin").toInt()), 0, error),
                 qPrintable(error));
        QVERIFY(fingerprint(db->path()) != before);
    }

    // The page pre-fills the system zone: that id and every listed one save, even where the
    // zone database's own check misses an alias such as "Etc/UTC".
    void everyOfferedTimeZoneSaves_data()
    {
        QTest::addColumn<QByteArray>("systemZone");
        QTest::addColumn<QString>("zone");
        const QList<QByteArray> listed = QTimeZone::availableTimeZoneIds();
        // first() and last() below need a list that is not empty.
        QVERIFY(!listed.isEmpty());
        QTest::newRow("system zone Etc/UTC") << QByteArray("Etc/UTC") << "Etc/UTC";
        QTest::newRow("system zone Etc/GMT+5") << QByteArray("Etc/GMT+5") << "Etc/GMT+5";
        QTest::newRow("UTC") << QByteArray("Europe/Paris") << "UTC";
        QTest::newRow("first listed") << QByteArray("Europe/Paris") << QString::fromUtf8(listed.first());
        QTest::newRow("last listed") << QByteArray("Europe/Paris") << QString::fromUtf8(listed.last());
    }

    void everyOfferedTimeZoneSaves()
    {
        QFETCH(QByteArray, systemZone);
        QFETCH(QString, zone);
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", systemZone);
        // The guard runs on every way out, including the early return of a failed check, so the
        // zone cannot leak into later rows. A null old value means the variable was not set at
        // all, which differs from being set to nothing.
        const auto restore = qScopeGuard([&] {
            if (oldTz.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", oldTz);
        });
        // Makes sure Qt has taken up the new zone; otherwise the row would quietly test the zone
        // of the machine.
        QCOMPARE(QTimeZone::systemTimeZoneId(), systemZone);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QJsonObject values = companyValues(userId(db->path(), "admin").toInt());
        values["timezone"] = zone;
        QString error;
        QVERIFY2(store.saveCompanySetup(values, 0, error), qPrintable(error));
        QCOMPARE(sqliteTool(db->path(), "SELECT timezone FROM office_company_versions;"), zone);
    }

    // Every save checks the signed-in user itself, whatever the page showed.
    void saveChecksRightsEachTime_data() { rights_data(); }

    void saveChecksRightsEachTime()
    {
        QFETCH(QString, login);
        QFETCH(QString, afterSignIn);
        QFETCH(bool, allowed);
        auto db = seeded();
        WorkflowService service(db->path());
        if (!login.isEmpty())
            QVERIFY(service.login(login, kPassword).ok);
        if (!afterSignIn.isEmpty())
            QVERIFY(exec(db->path(), afterSignIn).isEmpty());
        CompanySetupStore store(&service);
        // "both" stays an eligible manager in every row.
        const QByteArray before = fingerprint(db->path());
        QString error;
        QCOMPARE(store.saveCompanySetup(companyValues(userId(db->path(), "both").toInt()), 0, error), allowed);
        // Allowed rows do write a revision, so only the refused ones can be held to an unchanged
        // fingerprint.
        if (!allowed) {
            QCOMPARE(error, kRefused);
            QCOMPARE(fingerprint(db->path()), before);
        }
    }

    // A manager demoted after the page listed it is refused by the database, inside the transaction.
    void managerDemotedMeanwhileIsRefused()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        // Only the manager loses the role; the signed-in admin keeps it. That is why the save ends
        // with the message for changed data and not with the one for lacking rights.
        QVERIFY(exec(db->path(), "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin' AND "
                                 "workflow_user_id=(SELECT workflow_user_id FROM workflow_users WHERE login_name='both');")
                    .isEmpty());
        const QByteArray before = fingerprint(db->path());
        QString error;
        QVERIFY(!store.saveCompanySetup(companyValues(userId(db->path(), "both").toInt()), 0, error));
        QCOMPARE(error, kChanged);
        QCOMPARE(fingerprint(db->path()), before);
    }

    // A failure after the revision row went in rolls it back with the transaction.
    void auditFailureRollsTheRevisionBack()
    {
        auto db = seeded();
        // The trigger aborts only audit rows about company revisions, so other audit entries are
        // still accepted and the save gets as far as its last step.
        QVERIFY(exec(db->path(), "CREATE TRIGGER refuse_company_audit BEFORE INSERT ON audit_log WHEN "
                                 "NEW.entity_name='office_company_versions' BEGIN SELECT RAISE(ABORT,'no'); END;")
                    .isEmpty());
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        const QByteArray before = fingerprint(db->path());
        QString error;
        QVERIFY(!store.saveCompanySetup(companyValues(userId(db->path(), "admin").toInt()), 0, error));
        QCOMPARE(error, QString("Cannot record company setup audit."));
        QCOMPARE(fingerprint(db->path()), before);
        QVERIFY(exec(db->path(), "DROP TRIGGER refuse_company_audit;").isEmpty());
        QVERIFY2(store.saveCompanySetup(companyValues(userId(db->path(), "admin").toInt()), 0, error),
                 qPrintable(error));
        // The second try still expected 0 and got revision 1, so the rolled-back save used up no
        // number.
        QCOMPARE(sqliteTool(db->path(), "SELECT revision FROM office_company_versions;"), QString("1"));
    }

    // Another program holds the write lock past the store's retries: said as busy, nothing written.
    void writeLockHeldElsewhereIsBusy()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        const QByteArray before = fingerprint(db->path());
        QProcess holder;
        // Needs the sqlite3 command-line tool on the path. A separate process holds a real lock of
        // its own, as another program would.
        holder.start("sqlite3", {"-batch", "-bail", "-cmd", ".timeout 10000", db->path()});
        QVERIFY(holder.waitForStarted());
        holder.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
        QByteArray held;
        // The word is printed only after BEGIN IMMEDIATE has succeeded, so reading it proves the
        // lock is held. The wait has no time limit but returns false when the process ends, so a
        // tool that fails cannot hang the loop.
        while (!held.contains("locked") && holder.waitForReadyRead(-1))
            held += holder.readAllStandardOutput();
        QVERIFY2(held.contains("locked"), holder.readAllStandardError().constData());
        QString error;
        QVERIFY(!store.saveCompanySetup(companyValues(userId(db->path(), "admin").toInt()), 0, error));
        QCOMPARE(error, QString::fromLatin1(SqliteConnection::busyWriteText()));
        // The lock is given up and the process ended before the fingerprint is taken, so the
        // comparison sees the database at rest.
        holder.write("ROLLBACK;\n.quit\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(-1));
        QCOMPARE(fingerprint(db->path()), before);
    }

    // Another program appends revision 1 while this store waits for the lock: the store, still
    // expecting none, is refused rather than writing over it.
    void raceWithAnotherProcessIsRefused()
    {
        auto db = seeded();
        const QString admin = userId(db->path(), "admin");
        const QString account =
            scalar(db->path(), "SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=?1", {admin});
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPassword).ok);
        CompanySetupStore store(&service);
        QProcess other;
        other.start("sqlite3", {"-batch", "-bail", "-cmd", ".timeout 10000", db->path()});
        QVERIFY(other.waitForStarted());
        // The printed word says that the row is in but not yet committed. The tool then keeps the
        // lock for 0.4 seconds, in which the store starts its save and has to wait; after the
        // commit it finds revision 1 where it expected 0.
        other.write(QStringLiteral("BEGIN IMMEDIATE;\nINSERT INTO office_company_versions(revision,company_name,"
                                   "timezone,interface_language,manager_user_id,manager_account_uuid,"
                                   "saved_by_user_id,saved_by_account_uuid) VALUES(1,'Other','UTC','en',%1,'%2',%1,'%2');\n"
                                   "SELECT 'inserted';\n.shell sleep 0.4\nCOMMIT;\n.quit\n")
                        .arg(admin, account)
                        .toUtf8());
        other.closeWriteChannel();
        QByteArray inserted;
        while (!inserted.contains("inserted") && other.waitForReadyRead(-1))
            inserted += other.readAllStandardOutput();
        QVERIFY2(inserted.contains("inserted"), other.readAllStandardError().constData());
        QString error;
        QVERIFY(!store.saveCompanySetup(companyValues(admin.toInt()), 0, error));
        // The message for changed data, not the busy one, shows that the store's retries outlasted
        // the short lock and that it compared revisions only after getting it.
        QCOMPARE(error, kChanged);
        QVERIFY(other.waitForFinished(-1));
        QCOMPARE(sqliteTool(db->path(), "SELECT group_concat(company_name) FROM office_company_versions;"),
                 QString("Other"));
    }
};

// The store needs no windows, so the test runs on a QCoreApplication without a display. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_CompanySetupStore)
#include "tst_CompanySetupStore.moc"

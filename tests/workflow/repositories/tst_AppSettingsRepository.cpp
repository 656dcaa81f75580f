/*
 * Saves and loads application settings through AppSettingsRepository on a scratch SQLite database
 * and checks what ends up in the tables. Test functions that need a schema create their own
 * WorkflowTestDatabase, so no rows pass from one to the next. Results are checked two ways: by
 * loading them back through the repository, and by reading the file with sqliteCli, cliDump or a
 * RawConnection, which bypass it. The settings_id carried in the struct decides between insert and
 * update, so several tests depend on whether a struct has already been saved. The organization
 * name has a second source, the company revisions, which some tests add, drop or break before
 * loading.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/AppSettingsRepository.h"

#include <QtTest>

namespace {

// Leaves settings_id unset, so the first save of the result inserts a row. The text values differ
// from one another, so two swapped columns would show up in a comparison.
WorkflowAppSettings sampleSettings()
{
    WorkflowAppSettings s;
    s.examiner_display_name = QStringLiteral("R. Examiner");
    s.organization_name = QStringLiteral("Stored Org");
    s.online_help_base_url = QStringLiteral("https://help.example/");
    s.default_language = QStringLiteral("fr");
    s.report_signature_block = QStringLiteral("Signed,\nR. Examiner");
    s.local_storage_path = QStringLiteral("/srv/exports");
    s.attachment_root_path = QStringLiteral("/srv/attachments");
    s.backup_path = QStringLiteral("/srv/backups");
    s.ui_theme = QStringLiteral("dark");
    return s;
}

// A credentialed administrator and its account identity, as the company revision guard wants.
bool addCompanyRevisions(const QString &path, const QStringList &names)
{
    // The revision rows below look this user up by login name, so the user and its role must be
    // inserted first.
    RawConnection raw(path);
    if (!raw.exec(QStringLiteral(
            "INSERT INTO workflow_users (display_name, login_name, password_hash, active_flag) "
            "VALUES ('Admin', 'admin', 'stored-hash', 1);"
            "INSERT INTO workflow_user_roles (workflow_user_id, role_code) "
            "SELECT workflow_user_id, 'admin' FROM workflow_users WHERE login_name='admin';")))
        return false;
    // Revisions are numbered from 1 in list order, so the last name passed is the newest: {Old,
    // New} gives Old revision 1 and New revision 2.
    int revision = 0;
    for (const QString &name : names) {
        ++revision;
        // The INSERT takes its row from a join. If the admin has no row in
        // workflow_account_identities it inserts nothing and still reports success. The name goes
        // into the SQL text as it is, so it must not contain a single quote.
        if (!raw.exec(QStringLiteral(
                "INSERT INTO office_company_versions (revision, company_name, timezone, "
                "interface_language, manager_user_id, manager_account_uuid, saved_by_user_id, "
                "saved_by_account_uuid) SELECT %1, '%2', 'Europe/Paris', 'fr', u.workflow_user_id, "
                "a.account_uuid, u.workflow_user_id, a.account_uuid FROM workflow_users u "
                "JOIN workflow_account_identities a ON a.workflow_user_id=u.workflow_user_id "
                "WHERE u.login_name='admin';").arg(revision).arg(name)))
            return false;
    }
    return true;
}

}

// Qt Test runs the private slots as test functions and feeds refusedSaves once for each row of
// refusedSaves_data.
class tst_AppSettingsRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the remaining test functions, so a broken schema setup
        // is reported once, with its own message.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void emptyTableLoadsDefaultsThenFirstSaveInserts()
    {
        WorkflowTestDatabase db;
        AppSettingsRepository repo(db.path());
        // The target starts filled and with id 9, so the checks below prove that loading from an
        // empty table resets the struct instead of leaving it alone.
        WorkflowAppSettings loaded = sampleSettings();
        loaded.settings_id = 9;
        // The marker text shows that a successful load does not write to the error string.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.load(loaded, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(loaded.settings_id, 0);
        QVERIFY(loaded.organization_name.isEmpty());
        QVERIFY(loaded.examiner_display_name.isEmpty());

        WorkflowAppSettings s = sampleSettings();
        QVERIFY2(repo.save(s, error), qPrintable(error));
        // Save puts the new row id into the caller's struct, and that id makes a later save an
        // update.
        QCOMPARE(s.settings_id, 1);
        // The timestamps are not copied back by save; they become visible only after the load
        // below.
        QVERIFY(s.created_at.isEmpty());
        QVERIFY(repo.load(loaded, error));
        QCOMPARE(loaded.settings_id, 1);
        QCOMPARE(loaded.examiner_display_name, s.examiner_display_name);
        QCOMPARE(loaded.organization_name, s.organization_name);
        QCOMPARE(loaded.online_help_base_url, s.online_help_base_url);
        QCOMPARE(loaded.report_signature_block, s.report_signature_block);
        QCOMPARE(loaded.backup_path, s.backup_path);
        QCOMPARE(loaded.ui_theme, s.ui_theme);
        QVERIFY(!loaded.created_at.isEmpty());
        QVERIFY(!loaded.updated_at.isEmpty());

        // An update keeps one row.
        loaded.ui_theme = QStringLiteral("light");
        // The loaded struct carries id 1, so this save must change row 1 and not add a second one.
        QVERIFY(repo.save(loaded, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*)||'|'||ui_theme FROM app_settings;")),
                 QStringLiteral("1|light"));
    }

    void newestRowIsInForce()
    {
        WorkflowTestDatabase db;
        AppSettingsRepository repo(db.path());
        WorkflowAppSettings first = sampleSettings();
        WorkflowAppSettings second = sampleSettings();
        second.examiner_display_name = QStringLiteral("Second");
        QString error;
        // Both structs still have id 0, so the two saves insert rows 1 and 2, and load must return
        // row 2.
        QVERIFY(repo.save(first, error));
        QVERIFY(repo.save(second, error));
        QCOMPARE(second.settings_id, 2);
        WorkflowAppSettings loaded;
        QVERIFY(repo.load(loaded, error));
        QCOMPARE(loaded.settings_id, 2);
        QCOMPARE(loaded.examiner_display_name, QStringLiteral("Second"));
    }

    void noUserIsStoredAsNullAndNullsReadEmpty()
    {
        WorkflowTestDatabase db;
        AppSettingsRepository repo(db.path());
        WorkflowAppSettings s = sampleSettings();
        // User id 0 means no user and must become NULL, while a cleared theme must become empty
        // text. Hence the expected 1|0|0: the user is NULL, the theme is not NULL, and its length
        // is 0.
        s.current_workflow_user_id = 0;
        s.ui_theme.clear();
        QString error;
        QVERIFY(repo.save(s, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (current_workflow_user_id IS NULL)||'|'||(ui_theme IS NULL)||'|'||length(ui_theme) "
                     "FROM app_settings;")),
                 QStringLiteral("1|0|0"));
        // The struct got its id from the first save, so this is an update and the query still
        // returns a single value.
        s.current_workflow_user_id = 4;
        QVERIFY(repo.save(s, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT current_workflow_user_id FROM app_settings;")),
                 QStringLiteral("4"));

        RawConnection raw(db.path());
        // This row bypasses the repository and names one column only. It is the newest row, so
        // load picks it and has to turn the missing user into 0 and the missing texts into empty
        // strings.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO app_settings (examiner_display_name) VALUES ('Raw');")));
        WorkflowAppSettings loaded;
        QVERIFY(repo.load(loaded, error));
        QCOMPARE(loaded.examiner_display_name, QStringLiteral("Raw"));
        QCOMPARE(loaded.current_workflow_user_id, 0);
        QVERIFY(loaded.online_help_base_url.isEmpty());
        QVERIFY(loaded.organization_name.isEmpty());
    }

    void newestCompanyRevisionNamesTheOrganization()
    {
        WorkflowTestDatabase db;
        AppSettingsRepository repo(db.path());
        WorkflowAppSettings s = sampleSettings();
        QString error;
        QVERIFY(repo.save(s, error));
        // Load must prefer the company name of the highest revision, here 2, over the stored
        // "Stored Org", and take the other fields from the settings row.
        QVERIFY(addCompanyRevisions(db.path(), {QStringLiteral("Old Name Ltd"), QStringLiteral("New Name Ltd")}));
        WorkflowAppSettings loaded;
        QVERIFY2(repo.load(loaded, error), qPrintable(error));
        QCOMPARE(loaded.organization_name, QStringLiteral("New Name Ltd"));
        QCOMPARE(loaded.examiner_display_name, s.examiner_display_name);
        // A later save writes the shown name into the settings row.
        QVERIFY(repo.save(loaded, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT organization_name FROM app_settings;")),
                 QStringLiteral("New Name Ltd"));
    }

    void withoutCompanyTableTheStoredNameStays()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // A missing company table counts as having no company name, so load succeeds and keeps the
        // name from the settings row.
        QVERIFY(raw.exec(QStringLiteral("DROP TABLE office_company_versions;")));
        AppSettingsRepository repo(db.path());
        WorkflowAppSettings s = sampleSettings();
        QString error;
        QVERIFY(repo.save(s, error));
        WorkflowAppSettings loaded;
        QVERIFY2(repo.load(loaded, error), qPrintable(error));
        QCOMPARE(loaded.organization_name, QStringLiteral("Stored Org"));
    }

    void unreadableCompanyTableFailsAfterTheSettingsAreRead()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // The replacement table exists but lacks the company name column. Unlike a missing table,
        // this must be reported as an error.
        QVERIFY(raw.exec(QStringLiteral(
            "DROP TABLE office_company_versions; CREATE TABLE office_company_versions (revision INTEGER);")));
        AppSettingsRepository repo(db.path());
        WorkflowAppSettings s = sampleSettings();
        QString error;
        QVERIFY(repo.save(s, error));
        WorkflowAppSettings loaded;
        QVERIFY(!repo.load(loaded, error));
        QCOMPARE(error, QStringLiteral("Cannot load company settings."));
        // The settings row is read before the company name, so the struct is already filled when
        // load returns false. A caller cannot take a failed load to mean an unchanged struct.
        QCOMPARE(loaded.settings_id, s.settings_id);
        QCOMPARE(loaded.organization_name, QStringLiteral("Stored Org"));
    }

    void refusedSaves_data()
    {
        // The number picks the field that refusedSaves spoils; the text is the SQLite message
        // expected after the repository's own prefix. Numbers and messages must stay paired with
        // the switch there.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("display name") << 0 << "CHECK constraint failed: length(examiner_display_name) <= 150";
        QTest::newRow("organization") << 1 << "CHECK constraint failed: length(organization_name) <= 200";
        QTest::newRow("language") << 2 << "CHECK constraint failed: length(default_language) <= 20";
        QTest::newRow("storage path") << 3 << "CHECK constraint failed: length(local_storage_path) <= 500";
        QTest::newRow("backup path") << 4 << "CHECK constraint failed: length(backup_path) <= 500";
        QTest::newRow("theme") << 5 << "CHECK constraint failed: length(ui_theme) <= 50";
    }

    void refusedSaves()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        AppSettingsRepository repo(db.path());
        WorkflowAppSettings stored = sampleSettings();
        QString error;
        QVERIFY(repo.save(stored, error));
        // Taken after the one good save, so the comparison at the end covers both the refused
        // insert and the refused update.
        const QString before = cliDump(db.path());
        // Makes one field a single character longer than its column allows, for example 151
        // characters against a limit of 150, which tests the exact boundary.
        auto spoil = [which](WorkflowAppSettings &s) {
            switch (which) {
            case 0: s.examiner_display_name = QString(151, QLatin1Char('x')); break;
            case 1: s.organization_name = QString(201, QLatin1Char('x')); break;
            case 2: s.default_language = QString(21, QLatin1Char('x')); break;
            case 3: s.local_storage_path = QString(501, QLatin1Char('x')); break;
            case 4: s.backup_path = QString(501, QLatin1Char('x')); break;
            default: s.ui_theme = QString(51, QLatin1Char('x')); break;
            }
        };
        // Id 0 sends this struct down the insert path, and the refused insert must leave the id at
        // 0.
        WorkflowAppSettings fresh = sampleSettings();
        spoil(fresh);
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to save app settings: ") + engine);
        QCOMPARE(fresh.settings_id, 0);
        // The copy keeps the id of the stored row, so the same bad value now goes through the
        // update path.
        WorkflowAppSettings changed = stored;
        spoil(changed);
        QVERIFY(!repo.save(changed, error));
        QCOMPARE(error, QStringLiteral("Failed to save app settings: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    void failuresWithoutHandleOrTable()
    {
        // SQLite cannot open a directory as a database file, so this repository has no usable
        // handle. The messages then end without any engine text.
        QTemporaryDir dir;
        AppSettingsRepository none(dir.path());
        WorkflowAppSettings s = sampleSettings();
        QString error;
        QVERIFY(!none.load(s, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare app settings load"));
        // When the load cannot even be prepared, the caller's struct keeps its earlier values.
        QCOMPARE(s.examiner_display_name, QStringLiteral("R. Examiner"));
        QVERIFY(!none.save(s, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare app settings save"));

        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Here the connection works but the table is gone, so the engine's reason follows the
        // prefix after a colon.
        QVERIFY(raw.exec(QStringLiteral("DROP TABLE app_settings;")));
        AppSettingsRepository repo(db.path());
        QVERIFY(!repo.load(s, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare app settings load: no such table: app_settings"));
    }

    void readerNeedsTwelveColumns()
    {
        // Eleven columns are too few and give a default struct with id 0. The twelfth, created_at,
        // makes the row readable, and the thirteenth, updated_at, is optional and reads as empty
        // when absent.
        SqliteRow row;
        for (int i = 0; i < 11; ++i)
            row << QStringLiteral("3");
        QCOMPARE(AppSettingsRepository::readRow(row).settings_id, 0);
        row << QStringLiteral("created");
        QCOMPARE(AppSettingsRepository::readRow(row).settings_id, 3);
        QCOMPARE(AppSettingsRepository::readRow(row).current_workflow_user_id, 3);
        QCOMPARE(AppSettingsRepository::readRow(row).created_at, QStringLiteral("created"));
        QVERIFY(AppSettingsRepository::readRow(row).updated_at.isEmpty());
        row << QStringLiteral("updated");
        QCOMPARE(AppSettingsRepository::readRow(row).updated_at, QStringLiteral("updated"));
    }
};

// Provides a main function without a GUI. The moc include below is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_AppSettingsRepository)
#include "tst_AppSettingsRepository.moc"

/*
 * Checks how the company setup form loads, saves and refuses, reading the outcome from its status
 * label and from the rows in the database. initTestCase makes the shared password hash, seeded()
 * builds a new database with five users around it, and the tests then log in through a
 * WorkflowService and open one or more pages on it. A page has to be reloaded before it can save,
 * and each save names the revision loaded last. Most of the refusal tests therefore compare a
 * database fingerprint from before and after the click, and check that the typed form is still
 * there.
 */
#include "CompanySetupTestSupport.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/admin/ui/CompanySetupPage.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;

namespace {
// initTestCase hashes this text into m_hash and the tests log in with it, so the stored hash and
// the typed password come from one constant.
const QString kPasswordCompanySetupPage = QStringLiteral("correct horse 7");
// The page shows this same text whether a save or a load is refused for lack of rights.
const QString kSignIn = QStringLiteral("Sign in with an active administrator account.");
}

using namespace CompanySetupTestSupport;

// The company page on real migrated databases, driven through its widgets.
class tst_CompanySetupPage : public QObject
{
    Q_OBJECT

    QString m_hash;

    // admin and both may manage; exam may not; nopass has no password and gone is deactivated,
    // so neither is offered although both hold the admin role.
    std::unique_ptr<WorkflowTestDatabase> seeded()
    {
        // Every call gives a new database, so revision numbers start at 1 in each test. Tests keep
        // the result in a local declared before the service and the pages, which makes it the last
        // of them to be destroyed.
        auto db = std::make_unique<WorkflowTestDatabase>();
        addUser(db->path(), "admin", "Ada Admin", m_hash, "s1", true, {"admin"});
        addUser(db->path(), "exam", "Eli Examiner", m_hash, "s2", true, {"examiner"});
        addUser(db->path(), "both", "Bo Both", m_hash, "s4", true, {"admin", "examiner"});
        addUser(db->path(), "nopass", "Nina Nopass", QString(), QString(), true, {"admin"});
        addUser(db->path(), "gone", "Gus Gone", m_hash, "s5", false, {"admin"});
        return db;
    }

    // Ids are looked up by login because the database assigns them; no test depends on the order
    // in which seeded() adds its users.
    static int userId(const QString &path, const QString &login)
    {
        return scalar(path, "SELECT workflow_user_id FROM workflow_users WHERE login_name=?1", {login}).toInt();
    }

    // The key is appended to a fixed prefix, so "phone" finds company_phone and "company_name"
    // finds company_company_name. The result is null when no line edit has that name, and callers
    // use it unchecked, so a renamed widget has to be renamed here too.
    static QLineEdit *field(QWidget *page, const QString &key)
    {
        return page->findChild<QLineEdit *>(QStringLiteral("company_") + key);
    }
    static QComboBox *administrator(QWidget *page)
    {
        return page->findChild<QComboBox *>(QStringLiteral("companyAdministrator"));
    }
    static QComboBox *language(QWidget *page)
    {
        return page->findChild<QComboBox *>(QStringLiteral("companyLanguage"));
    }
    // Tests compare this text exactly, so a reworded message in the page needs the same change in
    // the expectations.
    static QString status(QWidget *page)
    {
        return page->findChild<QLabel *>(QStringLiteral("companySetupStatus"))->text();
    }
    // A simulated click goes through the button itself, so the wiring from button to save is
    // tested as well.
    static void save(QWidget *page)
    {
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("companySave")), Qt::LeftButton);
    }

    // Fills a valid form and saves it; the revision the page then shows.
    static void fillAndSave(CompanySetupPage &page, const QString &name, int managerId)
    {
        // Only the name, time zone and administrator are set; the other fields keep what they
        // hold. The outcome is not checked here, which lets tests use this helper for saves that
        // must be refused as well as for those that succeed.
        field(&page, "company_name")->setText(name);
        // A fixed zone replaces the prefilled system zone, so the saved data do not vary with the
        // machine running the test.
        field(&page, "timezone")->setText("Asia/Jerusalem");
        // The entry is found by the user id stored as item data, not by its label. An id that is
        // not offered gives index -1, which leaves the box with no selection.
        administrator(&page)->setCurrentIndex(administrator(&page)->findData(managerId));
        save(&page);
    }

private slots:
    void initTestCase()
    {
        // QtTest runs none of the test functions when initTestCase fails, so a broken database
        // setup is reported once, with its own message.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        // Has to be done before the first seeded() call, which stores this hash for the users that
        // have a password.
        m_hash = WorkflowPasswordHash::hash(kPasswordCompanySetupPage);
    }

    void firstLoadOffersOnlyEligibleAdministrators()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        // Constructing the page does not load it; reload() is a separate step that every loading
        // test performs itself.
        QVERIFY(!page.isLoaded());
        page.reload();
        QVERIFY(page.isLoaded());
        // An office with no saved revision still counts as a successful load: the page is loaded
        // and merely reports that setup is not completed.
        QCOMPARE(status(&page), QString("Company setup has not been completed."));
        // The expected defaults are computed from the running system and interface, so the test
        // holds in any zone and language setting.
        QCOMPARE(field(&page, "timezone")->text(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        QCOMPARE(language(&page)->currentData().toString(), uiLanguageCode());
        QCOMPARE(language(&page)->count(), 6);
        QStringList offered;
        for (int i = 0; i < administrator(&page)->count(); ++i)
            offered << administrator(&page)->itemText(i);
        // Comparing the whole list checks the order and the exclusions together: exam lacks the
        // role, nopass has no password and gone is inactive, so two names remain behind the
        // placeholder.
        QCOMPARE(offered, QStringList({"Choose an active administrator", "Ada Admin [admin]", "Bo Both [both]"}));
        QCOMPARE(administrator(&page)->currentIndex(), 0);
        QCOMPARE(field(&page, "company_name")->maxLength(), 200);
        QCOMPARE(field(&page, "address")->maxLength(), 1000);
        QCOMPARE(field(&page, "email")->layoutDirection(), Qt::LeftToRight);
        // The prefilled time zone and language belong to the baseline, so an untouched first form
        // is not reported as unsaved.
        QVERIFY(!page.hasUnsavedCompanyChanges());
    }

    void saveThroughThePageAppendsAndReloads()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("both", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        page.reload();
        // The user signed in is both while the administrator chosen is admin, which shows that the
        // two need not be the same. The blanks around the name are there to be trimmed.
        fillAndSave(page, "  Harbour Office ", userId(db->path(), "admin"));
        QCOMPARE(status(&page), QString("Company revision saved. Examination data were not changed."));
        QCOMPARE(sqliteTool(db->path(), "SELECT revision FROM office_company_versions;"), QString("1"));
        QCOMPARE(sqliteTool(db->path(), "SELECT company_name FROM office_company_versions;"),
                 QString("Harbour Office"));
        QCOMPARE(page.loadedRevision(), qint64(1));
        // The form shows the trimmed name after the save, not the text as typed, so form and
        // stored row agree and the page is clean.
        QCOMPARE(field(&page, "company_name")->text(), QString("Harbour Office"));
        QCOMPARE(administrator(&page)->currentData().toInt(), userId(db->path(), "admin"));
        QVERIFY(!page.hasUnsavedCompanyChanges());

        // A second save builds on the revision just loaded.
        field(&page, "phone")->setText("+972 3 555 0101");
        save(&page);
        // The list "1,2" shows that the second save added a row and left revision 1 in place.
        QCOMPARE(sqliteTool(db->path(), "SELECT group_concat(revision) FROM office_company_versions;"),
                 QString("1,2"));
        page.reload();
        QCOMPARE(status(&page), QString("Company revision 2 loaded."));
    }

    // Dirtiness compares values: an edit makes the page dirty, undoing it by hand clean again;
    // a reload keeps the edits and the old baseline.
    void editsSurviveReloadAndRevertingCleans()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        page.reload();
        fillAndSave(page, "Harbour Office", userId(db->path(), "admin"));
        QVERIFY(!page.hasUnsavedCompanyChanges());
        // The address was empty when revision 1 was saved, so this single edit is the whole
        // difference from the baseline.
        field(&page, "address")->setText("2 Quay Road");
        QVERIFY(page.hasUnsavedCompanyChanges());
        // Another program saves meanwhile; the reload must not wipe the typed address.
        WorkflowService other(db->path());
        // A separate service with its own login stands in for the other program; it shares nothing
        // with the first but the database path.
        QVERIFY(other.login("both", kPasswordCompanySetupPage).ok);
        CompanySetupPage second(&other, {});
        second.reload();
        // This creates revision 2 while the first page still rests on revision 1.
        fillAndSave(second, "Harbour Office West", userId(db->path(), "both"));
        page.reload();
        QCOMPARE(status(&page), QString("Unsaved company changes are retained. Save them before leaving."));
        QCOMPARE(field(&page, "address")->text(), QString("2 Quay Road"));
        // The name stays at the old value too: with unsaved edits the reload takes over none of
        // the newer revision, so the form never mixes two revisions.
        QCOMPARE(field(&page, "company_name")->text(), QString("Harbour Office"));
        QVERIFY(page.hasUnsavedCompanyChanges());
        // Save still expects the revision loaded last, so it is refused rather than overwriting.
        save(&page);
        QCOMPARE(status(&page), kChanged);
        // The two rows are the first page's original save and the other program's; the refused
        // save added none.
        QCOMPARE(sqliteTool(db->path(), "SELECT COUNT(*) FROM office_company_versions;"), QString("2"));
        // Emptying the address restores its baseline value. The page is clean again, and the next
        // reload may replace the form with revision 2.
        field(&page, "address")->clear();
        QVERIFY(!page.hasUnsavedCompanyChanges());
        page.reload();
        QCOMPARE(field(&page, "company_name")->text(), QString("Harbour Office West"));
    }

    // Two pages loaded at revision 4: the first makes 5, the second is refused and keeps its form.
    void secondPageOnAStaleRevisionIsRefused()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage first(&service, {});
        first.reload();
        // Each save works only because the page moves on to the revision it has just made: 1, 2,
        // 3, then 4. If one were refused, the check on the second page's revision below would
        // fail.
        for (int revision = 1; revision <= 4; ++revision)
            fillAndSave(first, QStringLiteral("Office %1").arg(revision), userId(db->path(), "admin"));
        // Both pages use the same service and login, so the later refusal can only come from the
        // revision, not from rights.
        CompanySetupPage second(&service, {});
        second.reload();
        QCOMPARE(second.loadedRevision(), qint64(4));
        fillAndSave(first, "Office by first", userId(db->path(), "admin"));
        // Taken after the first page has made revision 5, so any difference found below would come
        // from the second page's refused save.
        const QByteArray before = fingerprint(db->path());
        fillAndSave(second, "Office by second", userId(db->path(), "both"));
        QCOMPARE(status(&second), kChanged);
        QCOMPARE(field(&second, "company_name")->text(), QString("Office by second"));
        QCOMPARE(sqliteTool(db->path(), "SELECT COUNT(*) FROM office_company_versions;"), QString("5"));
        QCOMPARE(sqliteTool(db->path(), "SELECT company_name FROM office_company_versions WHERE revision=5;"),
                 QString("Office by first"));
        QCOMPARE(fingerprint(db->path()), before);
    }

    void badInputKeepsFormAndDatabase_data()
    {
        // The key names the field that receives the text. Two keys are special: "administrator"
        // selects the placeholder in the combo box, and an empty key leaves the fields alone and
        // makes the revision stale instead.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank name") << "company_name" << "   " << kInvalid;
        // Unlike the name, the time zone is not trimmed: one leading blank is enough to have it
        // refused.
        QTest::newRow("time zone with a leading blank") << "timezone" << " Europe/Paris" << kInvalid;
        QTest::newRow("email without a dot") << "email" << "a@b" << kInvalid;
        // The escape ends at 01 because R is not a hexadecimal digit, so the text is Quay, one
        // control character, Road. This case has its own message.
        QTest::newRow("control character") << "address" << "Quay\x01Road"
                                           << "Company details contain unsupported control characters.";
        QTest::newRow("no administrator chosen") << "administrator" << "" << kInvalid;
        QTest::newRow("stale revision") << "" << "" << kChanged;
    }

    void badInputKeepsFormAndDatabase()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        page.reload();
        // A valid revision 1 comes first, so each row adds just one thing that can cause the
        // refusal.
        fillAndSave(page, "Harbour Office", userId(db->path(), "admin"));
        QCOMPARE(page.loadedRevision(), qint64(1));
        if (key.isEmpty()) {
            // The other page saves revision 2 while the page under test stays at revision 1.
            CompanySetupPage other(&service, {});
            other.reload();
            fillAndSave(other, "Harbour Office North", userId(db->path(), "admin"));
        } else if (key == QLatin1String("administrator")) {
            administrator(&page)->setCurrentIndex(0);
        } else {
            field(&page, key)->setText(text);
            // Confirms that the widget kept the raw text, so the refusal below is caused by this
            // value and not by one the line edit altered.
            QCOMPARE(field(&page, key)->text(), text);
        }
        // A valid edit in every row. The stale revision row changes nothing else in this form, so
        // without it the final check for unsaved changes would have nothing to find.
        field(&page, "phone")->setText("+33 1 555");
        const QJsonObject typed = page.collectValues();
        // Taken after all preparation, including the other page's save, so only the refused click
        // lies between the two fingerprints.
        const QByteArray before = fingerprint(db->path());
        save(&page);
        QCOMPARE(status(&page), message);
        QCOMPARE(fingerprint(db->path()), before);
        QCOMPARE(page.collectValues(), typed);
        QVERIFY(page.hasUnsavedCompanyChanges());
    }

    // The 201st character never reaches the form, so the page cannot send an over-long name.
    void nameIsCappedAtItsLimit()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        page.reload();
        field(&page, "company_name")->setFocus();
        // The text is one character over the limit; the line edit cuts it to its maximum length,
        // so 201 becomes 200 without any message.
        field(&page, "company_name")->setText(QString(201, QLatin1Char('n')));
        QCOMPARE(field(&page, "company_name")->text().size(), 200);
    }

    // Rights are the store's on every call: a role withdrawn after the load refuses the save,
    // and a non-administrator never sees the company.
    void rightsAreCheckedOnEachCall()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        page.reload();
        fillAndSave(page, "Harbour Office", userId(db->path(), "admin"));
        // The role is switched off directly in the database while the session stays logged in, so
        // the refusal cannot come from a new login. An empty result from exec means the statement
        // succeeded.
        QVERIFY(exec(db->path(), "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin' AND "
                                 "workflow_user_id=(SELECT workflow_user_id FROM workflow_users WHERE login_name='admin');")
                    .isEmpty());
        field(&page, "phone")->setText("+33 1 555");
        const QByteArray before = fingerprint(db->path());
        save(&page);
        QCOMPARE(status(&page), kSignIn);
        QCOMPARE(fingerprint(db->path()), before);
        QCOMPARE(field(&page, "phone")->text(), QString("+33 1 555"));
        // The phone edit is still unsaved here, yet this reload does not retain it as it would for
        // an administrator: losing the right empties the form and the administrator list.
        page.reload();
        QVERIFY(!page.isLoaded());
        QCOMPARE(status(&page), kSignIn);
        QVERIFY(field(&page, "company_name")->text().isEmpty());
        QCOMPARE(administrator(&page)->count(), 0);
        // With nothing loaded the save stops at an earlier condition, so the message asks for a
        // reload instead of a sign-in.
        save(&page);
        QCOMPARE(status(&page), QString("Reload company setup before saving."));

        WorkflowService examiner(db->path());
        // The examiner's login succeeds; the refusal comes only when the page tries to load the
        // company.
        QVERIFY(examiner.login("exam", kPasswordCompanySetupPage).ok);
        CompanySetupPage refused(&examiner, {});
        refused.reload();
        QCOMPARE(status(&refused), kSignIn);
        QVERIFY(field(&refused, "company_name")->text().isEmpty());
    }

    // An administrator demoted after the page listed it stays offered until the next load; the
    // database refuses it.
    void administratorDemotedAfterLoadIsRefused()
    {
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        CompanySetupPage page(&service, {});
        page.reload();
        // Runs after reload(), so the page's list still contains the user whose role is withdrawn
        // here.
        QVERIFY(exec(db->path(), "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin' AND "
                                 "workflow_user_id=(SELECT workflow_user_id FROM workflow_users WHERE login_name='both');")
                    .isEmpty());
        const QByteArray before = fingerprint(db->path());
        fillAndSave(page, "Harbour Office", userId(db->path(), "both"));
        QCOMPARE(administrator(&page)->currentData().toInt(), userId(db->path(), "both"));
        // The refusal uses the same message as a stale revision, although no other revision was
        // saved.
        QCOMPARE(status(&page), kChanged);
        QCOMPARE(fingerprint(db->path()), before);
    }

    void manageUsersRunsTheCallback()
    {
        // No login and no reload: the button has to work on a page that is not loaded.
        auto db = seeded();
        WorkflowService service(db->path());
        int opened = 0;
        CompanySetupPage page(&service, [&opened] { ++opened; });
        QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("companyManageUsers")), Qt::LeftButton);
        QCOMPARE(opened, 1);
        // Built without a callback. The click has to do nothing, and the test passes by reaching
        // its end.
        CompanySetupPage withoutCallback(&service, {});
        QTest::mouseClick(withoutCallback.findChild<QPushButton *>(QStringLiteral("companyManageUsers")),
                          Qt::LeftButton);
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void screenshots()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        // Set before the page is built and kept until after it is gone, so all its texts are made
        // in the requested language.
        const ScopedInterfaceLanguage shownLanguage(language);
        auto db = seeded();
        WorkflowService service(db->path());
        QVERIFY(service.login("admin", kPasswordCompanySetupPage).ok);
        {
            CompanySetupPage page(&service, {});
            page.reload();
            // Latin and Hebrew letters in one name put both writing directions into a single field
            // of the picture.
            fillAndSave(page, QString::fromUtf8("Harbour Office \u05de\u05e9\u05e8\u05d3 \u05d4\u05e0\u05de\u05dc"),
                        userId(db->path(), "admin"));
            field(&page, "email")->setText("office@harbour.test");
            field(&page, "address")->setText("2 Quay Road, Haifa");
            save(&page);
            QCOMPARE(page.layoutDirection(), direction);
            QCOMPARE(field(&page, "timezone")->layoutDirection(), Qt::LeftToRight);
            // Only checks that the Hebrew status is not the English sentence, so a missing
            // translation fails while its wording stays free.
            if (language == QLatin1String("he"))
                QVERIFY(status(&page) != QString("Company revision saved. Examination data were not changed."));
            page.resize(900, 560);
            page.show();
            // Waits until the window is really on screen, so the picture is not taken before the
            // page has been shown.
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            saveScreenshot(&page, QStringLiteral("company-setup-%1").arg(language));
        }
    }
};

// Supplies main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_CompanySetupPage)
#include "tst_CompanySetupPage.moc"

/*
 * Drives a WorkflowUsersPage through its own widgets, against a WorkflowService on a temporary
 * SQLite database. A test usually reloads the page, selects a row or fills the form, clicks a
 * button, then checks the result in the widgets, in the messages gathered by RecordingAskUser and
 * in the database. The fixture starts with three accounts, ada, rita and eve, and a service signed
 * in as ada, an administrator. The page starts with an empty table, so a test must call reload()
 * before it looks up a row. A save that sets a new password finishes later than the click, so such
 * tests wait until isSaving() turns false.
 */
#include "QueuePagesFixture.h"
#include "RecordingAskUser.h"
#include "HeldPasswordHash.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/WorkflowUsersPage.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include "workflow/service/WorkflowPasswordHash.h"

#include <atomic>
#include <future>
#include <thread>
#include <QLabel>
#include <QtTest>

#include <memory>

using ServiceTestSupport::scalar;

namespace {

// The fixture's one password as a QString. The tests sign in as ada, rita and eve with it, so it
// must stay the password that addUser() gives them.
const QString kPasswordWorkflowUsersPage = QString::fromLatin1(QueuePagesFixture::password);
// Compared word for word with the refusal the page shows, so a change to that English text has to
// be made here too.
const QString kLastAdmin = QStringLiteral("The last active administrator cannot be deactivated or lose the admin role.");

}

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, and again
// for each row of a matching _data slot. No account or draft therefore carries over from one test
// or row to the next.
class tst_WorkflowUsersPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The page receives plain pointers to this service and to m_ask, so both must outlive it. The
    // members are declared in dependency order, which makes the implicit destruction order right
    // as well.
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<RecordingAskUser> m_ask;
    std::unique_ptr<WorkflowUsersPage> m_page;

    QString path() const { return m_db->path(); }
    // Text dump of the accounts and their roles, read by the sqlite shell and not through the
    // service. Equal dumps before and after a refused save show that neither table changed.
    QString dump() const
    {
        return QString::fromUtf8(
            sqliteshell::run(path(), QStringList{".dump workflow_users", ".dump workflow_user_roles"}).printed());
    }
    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(); }
    // Finds the page's first combo box by type, so a second one placed ahead of it would be picked
    // up here. The filter test shows its entries: 0 lists active accounts, 1 all, 2 inactive.
    QComboBox *filter() const { return m_page->findChild<QComboBox *>(); }
    // Looks up by object name, which stays the same in every interface language; box() and
    // button() go by the visible text and need the page to be in English.
    QLineEdit *edit(const char *name) const { return m_page->findChild<QLineEdit *>(name); }
    QCheckBox *box(const QString &text) const
    {
        for (QCheckBox *b : m_page->findChildren<QCheckBox *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Column 1 holds the login. The result is -1 when the current filter hides the account or it
    // does not exist, and item(-1, n) is null, so callers that read a cell directly need the
    // account listed.
    int rowOfLogin(const QString &login) const
    {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (table()->item(row, 1)->text() == login)
                return row;
        return -1;
    }
    // Joins the ticked boxes in the fixed order of the list below, not in the order ticked: Rita's
    // account gives "Active,Reviewer,Admin".
    QString checkedBoxes() const
    {
        QStringList on;
        for (const QString t : {"Active", "Examiner", "Reviewer", "Supervisor", "Admin"})
            if (box(t)->isChecked())
                on << t;
        return on.join(',');
    }
    // Save User, then the page's answer: a new password is hashed on a thread of its own first.
    void saveAndWait()
    {
        button("Save User")->click();
        // 120000 ms is only the upper limit. The macro keeps the event loop running while it
        // waits, so the hashing thread's result can be delivered, and it ends as soon as
        // isSaving() is false.
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isSaving(), 120000);
    }
    void fill(const QString &display, const QString &login, const QString &password)
    {
        edit("staffDisplayName")->setText(display);
        edit("staffLoginName")->setText(login);
        edit("staffPassword")->setText(password);
    }

private slots:
    void init()
    {
        // The order matters: the accounts must exist before ada can sign in, and the page needs a
        // service and an ask object to point to.
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::addUser(path(), "ada", "Ada Admin", {"admin"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "rita", "Rita Reviewer", {"reviewer", "admin"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
        m_service = std::make_unique<WorkflowService>(path());
        // Ada's session belongs to this service object. Tests that need another person signed in
        // at the same time create a second WorkflowService on the same path.
        QVERIFY(m_service->login("ada", kPasswordWorkflowUsersPage).ok);
        m_ask = std::make_unique<RecordingAskUser>();
        m_page = std::make_unique<WorkflowUsersPage>(m_service.get(), nullptr, m_ask.get());
    }

    void cleanup()
    {
        // Reverse of the order in init(): the page goes before the objects it points to, and the
        // service before its database. In destroyedWhileHashing the page is already gone, and
        // resetting an empty pointer does nothing.
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void startsAsANewActiveExaminer()
    {
        // There are three accounts in the database, but nothing is listed until reload() is
        // called.
        QCOMPARE(table()->rowCount(), 0);
        QCOMPARE(checkedBoxes(), QStringLiteral("Active,Examiner"));
        QCOMPARE(edit("staffPassword")->placeholderText(), QStringLiteral("Set an initial password"));
        QCOMPARE(edit("staffPassword")->echoMode(), QLineEdit::Password);
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(edit("staffLoginName")->layoutDirection(), Qt::LeftToRight);
    }

    void reloadListsAccountsThroughTheFilter()
    {
        QCOMPARE(QueuePagesFixture::addUser(path(), "olga", "Olga Old", {"examiner"}), QString());
        // The fixture adds active accounts, so the flag is cleared directly in the database before
        // the page loads.
        ServiceTestSupport::exec(path(), "UPDATE workflow_users SET active_flag=0 WHERE login_name='olga'");
        m_page->reload();
        // Four accounts exist; the starting filter leaves out olga, the inactive one.
        QCOMPARE(table()->rowCount(), 3);
        QCOMPARE(rowOfLogin("olga"), -1);
        const int rita = rowOfLogin("rita");
        // Rita was added with reviewer before admin, so the cell does not simply repeat the order
        // of creation.
        QCOMPARE(table()->item(rita, 2)->text(), QStringLiteral("Admin, Reviewer"));
        QCOMPARE(table()->item(rita, 3)->text(), QStringLiteral("Configured"));
        QCOMPARE(table()->item(rita, 5)->text(), QStringLiteral("Yes"));
        QCOMPARE(table()->item(rowOfLogin("eve"), 4)->text(), QStringLiteral("Never"));
        // A half-typed new account must survive a change of filter without a question, since the
        // filter replaces the list and not the form.
        edit("staffDisplayName")->setText("typed");
        filter()->setCurrentIndex(2);
        QCOMPARE(table()->rowCount(), 1);
        QCOMPARE(table()->item(0, 1)->text(), QStringLiteral("olga"));
        filter()->setCurrentIndex(1);
        QCOMPARE(table()->rowCount(), 4);
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(edit("staffDisplayName")->text(), QStringLiteral("typed"));
    }

    void aNewAccountIsSavedHashedAndShownClean()
    {
        m_page->reload();
        // Blanks around the display name and login are to be trimmed, those in the password kept;
        // the checks below cover both sides.
        fill("  Anna Adams  ", "  anna ", " pass word ");
        // Examiner is already ticked on a new account, so this makes two roles.
        box("Reviewer")->setChecked(true);
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"inform|Workflow Users|Workflow user saved."});
        // The first ten characters are exactly the prefix "$argon2id$", which shows the stored
        // value is an Argon2id hash and not the typed text.
        QCOMPARE(scalar(path(), "SELECT display_name||'|'||login_name||'|'||substr(password_hash,1,10) FROM workflow_users WHERE login_name='anna'"),
                 QStringLiteral("Anna Adams|anna|$argon2id$"));
        // The inner query sorts the roles first, so that the joined text can be compared with a
        // fixed string.
        QCOMPARE(scalar(path(), "SELECT group_concat(role_code) FROM (SELECT role_code FROM workflow_user_roles r JOIN workflow_users u "
                                "USING (workflow_user_id) WHERE login_name='anna' AND r.active_flag=1 ORDER BY role_code)"),
                 QStringLiteral("examiner,reviewer"));
        // The password was kept exactly as typed, spaces included.
        WorkflowService other(path());
        QVERIFY(other.login("anna", " pass word ").ok);
        QVERIFY(!other.login("anna", "pass word").ok);
        const int row = rowOfLogin("anna");
        QVERIFY(row >= 0);
        // After the save the new account is the selected row and the form edits it, hence the
        // changed placeholder and the emptied password field.
        QCOMPARE(table()->currentRow(), row);
        QCOMPARE(edit("staffPassword")->text(), QString());
        QCOMPARE(edit("staffPassword")->placeholderText(), QStringLiteral("Leave blank to keep the current password"));
        QCOMPARE(edit("staffDisplayName")->text(), QStringLiteral("Anna Adams"));
        // Clean: New asks nothing.
        m_ask->asked.clear();
        button("New User")->click();
        QVERIFY(m_ask->asked.isEmpty());
    }

    void badInputIsRefusedAndTheDraftKept_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Two blanks count as an empty name, the counterpart of the trimming in the successful
        // save.
        QTest::newRow("empty display") << "  " << "zoe" << "secret6" << "";
        QTest::newRow("empty login") << "Zoe" << " " << "secret6" << "";
        // One character short; sixCharactersAreEnough() checks the other side of this limit.
        QTest::newRow("5-character password") << "Zoe" << "zoe" << "abcde" << "";
        // Differs from the existing login only in case and must still count as taken.
        QTest::newRow("Anna beside anna") << "Other Anna" << "Anna" << "secret6" << "";
        QTest::newRow("151-character display") << QString(151, 'd') << "zoe" << "secret6" << "";
        QTest::newRow("101-character login") << "Zoe" << QString(101, 'l') << "secret6" << "";
    }
    void badInputIsRefusedAndTheDraftKept()
    {
        QFETCH(QString, display);
        QFETCH(QString, login);
        QFETCH(QString, password);
        // Present for every row, but only the "Anna beside anna" row collides with it.
        QCOMPARE(QueuePagesFixture::addUser(path(), "anna", "Anna", {"examiner"}), QString());
        m_page->reload();
        fill(display, login, password);
        const QString before = dump();
        saveAndWait();
        QCOMPARE(m_ask->asked.size(), 1);
        // Only the kind and title are compared, because the wording depends on which rule was
        // broken.
        QVERIFY2(m_ask->asked.first().startsWith("warn|Workflow Users|"), qPrintable(m_ask->asked.first()));
        QCOMPARE(dump(), before);
        // The fields must hold the raw input, blanks included, so that the person can correct it
        // without typing it again.
        QCOMPARE(edit("staffDisplayName")->text(), display);
        QCOMPARE(edit("staffLoginName")->text(), login);
        QCOMPARE(edit("staffPassword")->text(), password);
    }

    void sixCharactersAreEnough()
    {
        m_page->reload();
        fill("Zoe", "zoe", "abcdef");
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"inform|Workflow Users|Workflow user saved."});
    }

    void anEmptyPasswordIsTheServicesChoice()
    {
        m_page->reload();
        fill("Nora", "nora", "");
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"inform|Workflow Users|Workflow user saved."});
        // An account may be created without a password; column 3 then reads "Not set" where the
        // fixture's accounts read "Configured".
        QCOMPARE(table()->item(rowOfLogin("nora"), 3)->text(), QStringLiteral("Not set"));
    }

    void aTypedPasswordAsksBeforeAnotherAccount()
    {
        m_page->reload();
        table()->selectRow(rowOfLogin("eve"));
        QCOMPARE(edit("staffLoginName")->text(), QStringLiteral("eve"));
        // One character in the password field is enough to make the form unsaved. It is too short
        // to be saved, but nothing is saved here.
        edit("staffPassword")->setText("x");
        m_ask->discardAnswer = false;
        table()->selectRow(rowOfLogin("rita"));
        // Exactly one question: putting the selection back on eve after the refusal must not ask a
        // second time.
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY(m_ask->asked.first().startsWith("discard|Workflow Users|Discard unsaved staff changes?"));
        QCOMPARE(table()->currentRow(), rowOfLogin("eve"));
        QCOMPARE(edit("staffLoginName")->text(), QStringLiteral("eve"));
        QCOMPARE(edit("staffPassword")->text(), QStringLiteral("x"));
        m_ask->discardAnswer = true;
        table()->selectRow(rowOfLogin("rita"));
        QCOMPARE(edit("staffLoginName")->text(), QStringLiteral("rita"));
        QCOMPARE(edit("staffPassword")->text(), QString());
    }

    void cancelWhileEditingANewAccountLeavesNoRow()
    {
        m_page->reload();
        edit("staffDisplayName")->setText("Half typed");
        m_ask->discardAnswer = false;
        table()->selectRow(rowOfLogin("rita"));
        // A new account has no row of its own, so refusing to discard must clear the selection
        // instead of leaving rita highlighted beside someone else's draft.
        QCOMPARE(table()->currentRow(), -1);
        QCOMPARE(edit("staffDisplayName")->text(), QStringLiteral("Half typed"));
    }

    void duplicateStartsAsAnUnsavedExaminer()
    {
        m_page->reload();
        table()->selectRow(rowOfLogin("rita"));
        QCOMPARE(checkedBoxes(), QStringLiteral("Active,Reviewer,Admin"));
        button("Duplicate User")->click();
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(edit("staffLoginName")->text(), QStringLiteral("rita_copy"));
        QCOMPARE(edit("staffDisplayName")->text(), QStringLiteral("Rita Reviewer Copy"));
        // Rita's roles are not copied: the duplicate gets the defaults of a new account, so it
        // does not gain her admin role unnoticed.
        QCOMPARE(checkedBoxes(), QStringLiteral("Active,Examiner"));
        QCOMPARE(edit("staffPassword")->placeholderText(), QStringLiteral("Set an initial password"));
        QCOMPARE(table()->currentRow(), rowOfLogin("rita"));
        // Unsaved from the start.
        button("New User")->click();
        QCOMPARE(m_ask->asked.size(), 1);
        // discardAnswer is left at its initial value here, and the draft is expected to stay.
        QCOMPARE(edit("staffLoginName")->text(), QStringLiteral("rita_copy"));
    }

    void savedInactiveLeavesTheActiveList()
    {
        m_page->reload();
        table()->selectRow(rowOfLogin("eve"));
        box("Active")->setChecked(false);
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"inform|Workflow Users|Workflow user saved."});
        // The saved account no longer passes the filter, so it has no row to select, yet the form
        // goes on showing it. New User then asks nothing, because the form counts as saved.
        QCOMPARE(rowOfLogin("eve"), -1);
        QCOMPARE(table()->currentRow(), -1);
        QCOMPARE(edit("staffLoginName")->text(), QStringLiteral("eve"));
        m_ask->asked.clear();
        button("New User")->click();
        QVERIFY(m_ask->asked.isEmpty());
    }

    void theLastAdministratorStays_data()
    {
        // Two ways to lose the last administrator: taking the role from the account, or
        // deactivating the account that holds it.
        QTest::addColumn<QString>("untick");
        QTest::newRow("admin role") << "Admin";
        QTest::newRow("active") << "Active";
    }
    void theLastAdministratorStays()
    {
        QFETCH(QString, untick);
        // Ada, signed in, is the only administrator left and edits her own account.
        ServiceTestSupport::exec(path(), "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin' AND "
                                         "workflow_user_id=(SELECT workflow_user_id FROM workflow_users WHERE login_name='rita')");
        m_page->reload();
        table()->selectRow(rowOfLogin("ada"));
        box(untick)->setChecked(false);
        const QString before = dump();
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"warn|Workflow Users|" + kLastAdmin});
        QCOMPARE(dump(), before);
        // Joins one flag per active administrator, so "1" means exactly one is left; two would
        // give "1,1".
        QCOMPARE(scalar(path(), "SELECT group_concat(r.active_flag) FROM workflow_user_roles r JOIN workflow_users u USING (workflow_user_id) "
                                "WHERE role_code='admin' AND u.active_flag=1 AND r.active_flag=1"),
                 QStringLiteral("1"));
        // The refused change stays in the form, as with other refused input; only the database
        // keeps the old state.
        QVERIFY(!box(untick)->isChecked());
    }

    void twoAdministratorsDemotingEachOther()
    {
        WorkflowService ritaService(path());
        QVERIFY(ritaService.login("rita", kPasswordWorkflowUsersPage).ok);
        RecordingAskUser ritaAsk;
        WorkflowUsersPage ritaPage(&ritaService, nullptr, &ritaAsk);
        // Both pages load before either saves, so Rita's page still shows the state from before
        // her own demotion when she clicks Save.
        m_page->reload();
        ritaPage.reload();
        table()->selectRow(rowOfLogin("rita"));
        auto *ritaTable = ritaPage.findChild<QTableWidget *>();
        for (int row = 0; row < ritaTable->rowCount(); ++row)
            if (ritaTable->item(row, 1)->text() == "ada")
                ritaTable->selectRow(row);
        QCOMPARE(ritaPage.findChild<QLineEdit *>("staffLoginName")->text(), QStringLiteral("ada"));
        box("Admin")->setChecked(false);
        for (QCheckBox *b : ritaPage.findChildren<QCheckBox *>())
            if (b->text() == "Admin")
                b->setChecked(false);
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"inform|Workflow Users|Workflow user saved."});
        // No wait is needed after this click: no password was typed, so there is nothing to hash
        // and the answer comes within the click.
        for (QPushButton *b : ritaPage.findChildren<QPushButton *>())
            if (b->text() == "Save User")
                b->click();
        // Rita is no administrator any more, and Ada is the last one.
        QCOMPARE(ritaAsk.asked.size(), 1);
        // Either reason would justify the refusal, so only the kind of message is checked, not its
        // wording.
        QVERIFY2(ritaAsk.asked.first().startsWith("warn|Workflow Users|"), qPrintable(ritaAsk.asked.first()));
        QCOMPARE(scalar(path(), "SELECT group_concat(login_name) FROM workflow_users u JOIN workflow_user_roles r USING (workflow_user_id) "
                                "WHERE role_code='admin' AND r.active_flag=1"),
                 QStringLiteral("ada"));
    }

    // A new password is hashed off the window's thread: the hash is held where it runs until the
    // page has been seen busy (Save disabled, the notice shown); then the save completes.
    void newPasswordIsHashedOffTheWindowThread()
    {
        HeldPasswordHash held;
        m_page->reload();
        fill("Zed Zimmer", "zed", "secret66");
        button("Save User")->click();
        const std::thread::id hashedOn = held.waitForHashing();
        // A default-constructed id stands for no thread, so this checks that hashing was really
        // reached.
        QVERIFY(hashedOn != std::thread::id());
        // Collected into a bool while the hash is held and verified only after the save has ended,
        // because a failing QVERIFY leaves the function at once. The page is never shown, so
        // isHidden() is used: isVisible() would be false in either state.
        const bool busy = m_page->isSaving() && !button("Save User")->isEnabled()
            && !m_page->findChild<QLabel *>("staffProtectingPassword")->isHidden();
        held.open();
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->isSaving(), 120000);
        // Detached once the save is over, before matches() below goes back into
        // WorkflowPasswordHash.
        WorkflowPasswordHash::setHashObserverForTesting(nullptr);
        QVERIFY(hashedOn != std::this_thread::get_id());
        QVERIFY(busy);
        QCOMPARE(m_ask->asked, QStringList{"inform|Workflow Users|Workflow user saved."});
        QVERIFY(button("Save User")->isEnabled());
        QVERIFY(m_page->findChild<QLabel *>("staffProtectingPassword")->isHidden());
        const QString hash = scalar(path(), "SELECT password_hash FROM workflow_users WHERE login_name='zed'");
        const QString salt = scalar(path(), "SELECT password_salt FROM workflow_users WHERE login_name='zed'");
        // Checks the stored hash and salt directly; the login after it checks the same password
        // through the service.
        QVERIFY(WorkflowPasswordHash::matches(hash, salt, QStringLiteral("secret66")));
        WorkflowService zed(path());
        QVERIFY(zed.login("zed", "secret66").ok);
    }

    // The page goes while its password is hashed (the shell closes): nothing is saved, nothing hangs.
    void destroyedWhileHashing()
    {
        m_page->reload();
        fill("Zed Zimmer", "zed", "secret66");
        const QString before = scalar(path(), "SELECT COUNT(*) FROM workflow_users");
        button("Save User")->click();
        // Confirms that the save is still under way, otherwise destroying the page would test
        // nothing.
        QVERIFY(m_page->isSaving());
        m_page.reset();
        // Delivers whatever is still queued for this thread, so that a late result would show up
        // before the count and the messages are checked.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM workflow_users"), before);
        QVERIFY(m_ask->asked.isEmpty());
    }

    void onlyAnAdministratorSaves()
    {
        // Signs eve in on the service the page already uses, replacing ada. The page still lets
        // her fill in the form; the refusal comes on saving.
        QVERIFY(m_service->login("eve", kPasswordWorkflowUsersPage).ok);
        m_page->reload();
        fill("Zed", "zed", "secret6");
        const QString before = dump();
        saveAndWait();
        QCOMPARE(m_ask->asked, QStringList{"warn|Workflow Users|Current workflow user is not allowed to perform workflow "
                                           "user administration. Required role: Admin."});
        QCOMPARE(dump(), before);
    }

    // The service's refusal reaches the person in the interface language.
    void refusalsAreShownTranslated_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en") << "en" << kLastAdmin;
        QTest::newRow("he") << "he" << QStringLiteral("לא ניתן להשבית את המנהל הפעיל האחרון או להסיר ממנו את תפקיד המנהל.");
    }
    void refusalsAreShownTranslated()
    {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        // Set before the page is built, which is why this test creates its own page instead of
        // using the one from init().
        const ScopedInterfaceLanguage shownLanguage(language);
        // Leaves ada as the only administrator, so deactivating her triggers the refusal.
        ServiceTestSupport::exec(path(), "UPDATE workflow_user_roles SET active_flag=0 WHERE role_code='admin' AND "
                                         "workflow_user_id=(SELECT workflow_user_id FROM workflow_users WHERE login_name='rita')");
        WorkflowUsersPage page(m_service.get(), nullptr, m_ask.get());
        page.reload();
        auto *users = page.findChild<QTableWidget *>();
        for (int row = 0; row < users->rowCount(); ++row)
            if (users->item(row, 1)->text() == QLatin1String("ada"))
                users->setCurrentCell(row, 0);
        // The box and the button are found by their translated text; the box() and button()
        // helpers search m_page and cannot be used here.
        for (QCheckBox *b : page.findChildren<QCheckBox *>())
            if (b->text() == trInterface("Active"))
                b->setChecked(false);
        QPushButton *save = nullptr;
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == trInterface("Save User"))
                save = b;
        QVERIFY(save);
        save->click();
        QCOMPARE(m_ask->asked.size(), 1);
        // Records have the form kind|title|message. Section 2 to the end is the message alone, so
        // the comparison does not depend on the title.
        QCOMPARE(m_ask->asked.first().section('|', 2), shown);
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }
    void screenshots()
    {
        QFETCH(QString, language);
        const ScopedInterfaceLanguage shownLanguage(language);
        WorkflowUsersPage page(m_service.get(), nullptr, m_ask.get());
        // The page itself must mirror for Hebrew, before any content is loaded.
        QCOMPARE(page.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
        page.reload();
        // Fills the form from the second of the three listed accounts, so the picture shows an
        // account being edited.
        page.findChild<QTableWidget *>()->selectRow(1);
        page.resize(1000, 700);
        page.show();
        // Waits until the window is on screen, so that the picture is not taken before the page is
        // laid out and painted.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        saveScreenshot(&page, "workflow-users-" + language);
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_WorkflowUsersPage)
#include "tst_WorkflowUsersPage.moc"

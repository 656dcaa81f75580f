#include "IdentityFixture.h"
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/ExaminerProfileDialog.h"
#include "workflow/admin/ui/ExaminerSettingsPage.h"
#include "workflow/shell/OnlineHelp.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Answers folder choosers from a queue: an empty entry (or none left) cancels.
class SettingsAskUser : public RecordingAskUser
{
public:
    // Each chooser call takes one entry from the front, so a test can line up the answers to
    // several clicks.
    QStringList folders;
    bool chooseFolderOver(QWidget *, const QString &title, const QString &current, QString &chosen) override
    {
        // Recorded before the answer is decided, so cancelled choosers count as well. The third
        // part is the start folder the page passed in.
        asked << QStringLiteral("folder|") + title + QLatin1Char('|') + current;
        if (folders.isEmpty())
            return false;
        // An empty entry overwrites `chosen` and returns false, so the page has to go by the
        // return value and not by the text.
        chosen = folders.takeFirst();
        return !chosen.isEmpty();
    }
};

// Finds a widget by object name and type. When there is none, the warning names it, which helps
// because many callers use the result directly without a null check.
template <typename T>
T *child(QWidget *page, const char *name)
{
    T *found = page->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("missing child %s", name);
    return found;
}

// Gives the visible texts in item order, so a comparison covers the count, the wording and the
// order together.
QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Nine columns in a fixed order, matched against text joined with bars. ifnull makes NULL and
// empty read the same, and the trailing space lets a test append an ORDER BY clause.
const char *kSettingsColumns =
    "SELECT examiner_display_name, ifnull(organization_name,''), ifnull(online_help_base_url,''), "
    "ifnull(default_language,''), ifnull(report_signature_block,''), ifnull(local_storage_path,''), "
    "ifnull(attachment_root_path,''), ifnull(backup_path,''), ifnull(ui_theme,'') FROM app_settings ";

}

class tst_ExaminerSettingsPage : public QObject
{
    Q_OBJECT

private:
    // Administrator "ada" (admin and examiner roles), examiner "eve"; ada signed in.
    struct Scene
    {
        std::unique_ptr<IdentityFixture> f;
        SettingsAskUser ask;
        // Held by pointer so that a test can destroy the page early or give up its ownership.
        std::unique_ptr<ExaminerSettingsPage> page;
        int ada = 0, eve = 0;
    };

    // The page is created whether or not anyone signs in, and is not loaded yet. If the fixture is
    // invalid the page stays null, which the callers' first check keeps them from reaching.
    static std::unique_ptr<Scene> scene(bool signIn = true)
    {
        auto s = std::make_unique<Scene>();
        s->f = std::make_unique<IdentityFixture>();
        if (!s->f->isValid())
            return s;
        s->ada = s->f->addUser(QStringLiteral("ada"), {QStringLiteral("admin"), QStringLiteral("examiner")},
                               true, true, QStringLiteral("Ada Admin"));
        s->eve = s->f->addUser(QStringLiteral("eve"), {QStringLiteral("examiner")}, true, true,
                               QStringLiteral("Eve Examiner"));
        // signIn returns an empty text on success; a failure is passed on by setting ada to 0.
        if (signIn && !s->f->signIn(QStringLiteral("ada")).isEmpty())
            s->ada = 0;
        s->page = std::make_unique<ExaminerSettingsPage>(s->f->service(), nullptr, &s->ask);
        return s;
    }

    static void click(QWidget *page, const char *name)
    {
        // A failed check here leaves only this helper: the test is marked as failed, but its next
        // lines still run.
        QPushButton *button = child<QPushButton>(page, name);
        QVERIFY(button);
        button->click();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void builtEmptyThenLoaded()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        // Two rows with different values in each column, so the checks below show that the page
        // loads the newer one.
        QVERIFY(s->f->exec(QStringLiteral(
            "INSERT INTO app_settings(examiner_display_name, online_help_base_url, default_language, "
            "report_signature_block, local_storage_path, attachment_root_path, backup_path, ui_theme) "
            "VALUES('Old', 'https://old.example/', 'fr', 'old sig', '/o1', '/o2', '/o3', 'light'), "
            "('Dana Examiner', 'https://help.example/', 'he', 'Line 1\nLine 2', '/store', '/att', '/bak', 'system')"))
                    .isEmpty());
        QWidget *page = s->page.get();
        QLineEdit *name = child<QLineEdit>(page, "settingsExaminerName");
        QComboBox *language = child<QComboBox>(page, "settingsLanguage");
        QComboBox *theme = child<QComboBox>(page, "settingsTheme");
        QComboBox *session = child<QComboBox>(page, "settingsSession");
        QVERIFY(name && language && theme && session);
        // Before reload() the page has read nothing: texts are empty, the session list has no
        // entry, and language and theme stand on English and Classic.
        QCOMPARE(name->text(), QString());
        QCOMPARE(session->count(), 0);
        QCOMPARE(language->currentData().toString(), QStringLiteral("en"));
        QCOMPARE(theme->currentData().toString(), QStringLiteral("classic"));
        QCOMPARE(comboTexts(language), QStringList({"English", "Hebrew", "Arabic", "Russian", "French", "Spanish"}));
        QCOMPARE(comboTexts(theme), QStringList({"Classic", "Light", "System"}));

        s->page->reload();
        // A load that works shows no message.
        QCOMPARE(s->ask.asked, QStringList());
        QCOMPARE(name->text(), QStringLiteral("Dana Examiner"));
        QCOMPARE(child<QLineEdit>(page, "settingsHelpUrl")->text(), QStringLiteral("https://help.example/"));
        // The signature keeps its line break, which is why it sits in a multi-line editor.
        QCOMPARE(child<QPlainTextEdit>(page, "settingsSignature")->toPlainText(), QStringLiteral("Line 1\nLine 2"));
        QCOMPARE(child<QLineEdit>(page, "settingsLocalStorage")->text(), QStringLiteral("/store"));
        QCOMPARE(child<QLineEdit>(page, "settingsAttachmentRoot")->text(), QStringLiteral("/att"));
        QCOMPARE(child<QLineEdit>(page, "settingsBackupPath")->text(), QStringLiteral("/bak"));
        QCOMPARE(language->currentData().toString(), QStringLiteral("he"));
        QCOMPARE(theme->currentData().toString(), QStringLiteral("system"));
        QCOMPARE(comboTexts(session), QStringList{QStringLiteral("Ada Admin (ada)")});
        // The session entry is for display only: it names the signed-in user and cannot be changed
        // here.
        QVERIFY(!session->isEnabled());
        const QString roles = child<QLabel>(page, "settingsSessionRoles")->text();
        // The order in which the roles arrive is not fixed, so both orders are accepted.
        QVERIFY2(roles == QLatin1String("Admin, Examiner") || roles == QLatin1String("Examiner, Admin"),
                 qPrintable(roles));
        QVERIFY(child<QLineEdit>(page, "settingsOrganization")->isReadOnly());
        // The built-in help address appears as placeholder text, visible while the field is empty
        // but not part of its value.
        QCOMPARE(child<QLineEdit>(page, "settingsHelpUrl")->placeholderText(), defaultHelpBaseUrl());
        QVERIFY(child<QLineEdit>(page, "settingsHelpUrl")->toolTip().contains(defaultHelpBaseUrl()));
    }

    void signedOutShowsHintAndSaveIsRefused()
    {
        auto s = scene(false);
        QVERIFY(s->f->isValid());
        s->page->reload();
        QWidget *page = s->page.get();
        QCOMPARE(comboTexts(child<QComboBox>(page, "settingsSession")),
                 QStringList{QStringLiteral("No active workflow session")});
        QCOMPARE(child<QLabel>(page, "settingsSessionRoles")->text(),
                 QStringLiteral("Sign in through the workflow shell to establish actor attribution."));
        // Loading while signed out is not an error: the hint goes into the labels and no message
        // box appears.
        QVERIFY(s->ask.asked.isEmpty());
        child<QLineEdit>(page, "settingsExaminerName")->setText(QStringLiteral("Mallory"));
        // Taken after the name was typed, which shows that editing alone stores nothing and that
        // the refused save does not either.
        const QString before = s->f->dump();
        click(page, "settingsSave");
        QCOMPARE(s->ask.asked.size(), 1);
        // Only the kind and title are fixed here; the rest of the message is the service's own
        // text.
        QVERIFY2(s->ask.asked.first().startsWith(QStringLiteral("warn|Settings|")), qPrintable(s->ask.asked.first()));
        QVERIFY(!s->ask.asked.first().contains(QStringLiteral("Settings saved.")));
        QCOMPARE(s->f->dump(), before);
    }

    // Rights are the service's: a non-administrator is refused just like nobody, and the
    // service itself refuses a direct call.
    void examinerSaveIsRefused()
    {
        // The scene is built signed out and eve signs in afterwards, so the page exists before the
        // session does. reload() has to pick the session up.
        auto s = scene(false);
        QVERIFY(s->f->signIn(QStringLiteral("eve")).isEmpty());
        s->page->reload();
        QCOMPARE(child<QLabel>(s->page.get(), "settingsSessionRoles")->text(), QStringLiteral("Examiner"));
        const QString before = s->f->dump();
        click(s->page.get(), "settingsSave");
        QCOMPARE(s->ask.asked.size(), 1);
        QVERIFY2(s->ask.asked.first().startsWith(QStringLiteral("warn|Settings|")), qPrintable(s->ask.asked.first()));
        WorkflowAppSettings direct;
        direct.examiner_display_name = QStringLiteral("Direct");
        // Calls the service without the page, so a refusal here cannot be a check made by the user
        // interface.
        QVERIFY(!s->f->service()->saveAppSettings(direct).ok);
        // One dump taken before both attempts covers the click and the direct call.
        QCOMPARE(s->f->dump(), before);
    }

    void saveTrimsAndShowsFirstWarningOnly()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        s->page->reload();
        QWidget *page = s->page.get();
        child<QLineEdit>(page, "settingsExaminerName")->setText(QStringLiteral("  Dana  "));
        child<QPlainTextEdit>(page, "settingsSignature")->setPlainText(QStringLiteral("\n Signed \n"));
        // Index 4 is French, stored as "fr", and index 1 in the theme list is Light, stored as
        // "light".
        child<QComboBox>(page, "settingsLanguage")->setCurrentIndex(4);
        child<QComboBox>(page, "settingsTheme")->setCurrentIndex(1);
        click(page, "settingsSave");
        // All three folder paths are empty, yet only the first one is mentioned in the message.
        QCOMPARE(s->ask.asked,
                 QStringList{QStringLiteral("inform|Settings|Settings saved.\nLocal storage path is empty.")});
        // Read along the column list: the name, an empty organisation and help address, "fr", the
        // trimmed signature, three empty paths, then "light".
        QCOMPARE(s->f->rows(QString::fromLatin1(kSettingsColumns)),
                 QStringLiteral("Dana|||fr|Signed||||light"));
        // The controls keep what was typed.
        QCOMPARE(child<QLineEdit>(page, "settingsExaminerName")->text(), QStringLiteral("  Dana  "));

        // A second save updates the same row: the working record kept its id.
        s->ask.asked.clear();
        // The surrounding spaces are trimmed on saving, so the row below holds "/data/store".
        child<QLineEdit>(page, "settingsLocalStorage")->setText(QStringLiteral(" /data/store "));
        child<QLineEdit>(page, "settingsAttachmentRoot")->setText(QStringLiteral("/data/att"));
        child<QLineEdit>(page, "settingsBackupPath")->setText(QStringLiteral("/data/bak"));
        child<QLineEdit>(page, "settingsHelpUrl")->setText(QStringLiteral("https://help.example/"));
        click(page, "settingsSave");
        // With all three paths filled in, no warning follows the confirmation.
        QCOMPARE(s->ask.asked, QStringList{QStringLiteral("inform|Settings|Settings saved.")});
        // Still one row, so the second save updated the record that the first one created.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*) FROM app_settings")), QStringLiteral("1"));
        QCOMPARE(s->f->rows(QString::fromLatin1(kSettingsColumns)),
                 QStringLiteral("Dana||https://help.example/|fr|Signed|/data/store|/data/att|/data/bak|light"));
    }

    void unknownStoredCodesAreKept()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        // Neither "de" nor "dark" is among the codes the two lists offer.
        QVERIFY(s->f->exec(QStringLiteral("INSERT INTO app_settings(examiner_display_name, default_language, ui_theme) "
                                          "VALUES('Dana', 'de', 'dark')"))
                    .isEmpty());
        s->page->reload();
        QComboBox *language = child<QComboBox>(s->page.get(), "settingsLanguage");
        QComboBox *theme = child<QComboBox>(s->page.get(), "settingsTheme");
        // An unknown code gets an item of its own and is selected. Falling back to a default would
        // make the next save overwrite the stored value unnoticed.
        QCOMPARE(language->currentText(), QStringLiteral("Unrecognized stored code: de (review required)"));
        QCOMPARE(theme->currentText(), QStringLiteral("Unrecognized stored code: dark (review required)"));
        click(s->page.get(), "settingsSave");
        // The save came straight after the load, so the extra items must carry the raw codes and
        // not their display texts.
        QCOMPARE(s->f->rows(QStringLiteral("SELECT default_language, ui_theme FROM app_settings")),
                 QStringLiteral("de|dark"));
        // A later load of a known code drops the extra item.
        QVERIFY(s->f->exec(QStringLiteral("UPDATE app_settings SET default_language='ru', ui_theme=''")).isEmpty());
        s->page->reload();
        // Back to the six languages and three themes, so the extra items do not pile up over
        // repeated loads.
        QCOMPARE(language->count(), 6);
        QCOMPARE(language->currentData().toString(), QStringLiteral("ru"));
        QCOMPARE(theme->count(), 3);
        // An empty stored theme selects Classic and does not count as an unknown code.
        QCOMPARE(theme->currentData().toString(), QStringLiteral("classic"));
    }

    // The page read no settings; another administrator's program stored some since. Saving the
    // form is refused with the reload message and keeps what the other stored.
    void firstSaveAfterAnotherAdministratorsIsRefused()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        // The test depends on an empty table, since the page must have loaded the state "no
        // settings yet".
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*) FROM app_settings")), QStringLiteral("0"));
        s->page->reload();
        // Direct SQL stands in for the other program; the page is not told about the new row.
        QVERIFY(s->f->exec(QStringLiteral("INSERT INTO app_settings(examiner_display_name, default_language) "
                                          "VALUES('Other', 'he')"))
                    .isEmpty());
        QWidget *page = s->page.get();
        child<QLineEdit>(page, "settingsExaminerName")->setText(QStringLiteral("Mine"));
        click(page, "settingsSave");
        QCOMPARE(s->ask.asked,
                 QStringList{QStringLiteral("warn|Settings|Entry was changed by someone else. Reload before saving.")});
        // One value checks two things: a second row would change the count, and an overwritten row
        // would change the name.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*)||':'||max(examiner_display_name) FROM app_settings")),
                 QStringLiteral("1:Other"));
        // The refused save leaves the typed text in place, so the work is not lost.
        QCOMPARE(child<QLineEdit>(page, "settingsExaminerName")->text(), QStringLiteral("Mine"));

        // Read again, the save goes through over the stored row.
        s->ask.asked.clear();
        s->page->reload();
        // reload() replaced the typed name with the stored "Other", so it has to be entered again
        // before saving.
        child<QLineEdit>(page, "settingsExaminerName")->setText(QStringLiteral("Mine"));
        click(page, "settingsSave");
        // Now that the page knows the row, the save updates it; the count stays at 1.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*)||':'||max(examiner_display_name) FROM app_settings")),
                 QStringLiteral("1:Mine"));
    }

    void clearThenSaveAddsARow()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(s->f->exec(QStringLiteral("INSERT INTO app_settings(examiner_display_name, default_language, "
                                          "local_storage_path) VALUES('First', 'he', '/first')"))
                    .isEmpty());
        // A copy of the whole first row, used later to show that the save after Clear did not
        // touch it.
        const QString firstRow = s->f->rows(QString::fromLatin1(kSettingsColumns) + "ORDER BY settings_id");
        s->page->reload();
        click(s->page.get(), "settingsClear");
        QWidget *page = s->page.get();
        QCOMPARE(child<QLineEdit>(page, "settingsExaminerName")->text(), QString());
        QCOMPARE(child<QLineEdit>(page, "settingsLocalStorage")->text(), QString());
        QCOMPARE(child<QComboBox>(page, "settingsLanguage")->currentText(), QStringLiteral("English"));
        QCOMPARE(child<QComboBox>(page, "settingsTheme")->currentText(), QStringLiteral("Classic"));
        // Clear resets the form but not the session, which belongs to the sign-in and not to the
        // settings.
        QCOMPARE(comboTexts(child<QComboBox>(page, "settingsSession")), QStringList{QStringLiteral("Ada Admin (ada)")});
        QVERIFY(s->ask.asked.isEmpty());
        // Clear by itself changes nothing in the database and asks nothing.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*) FROM app_settings")), QStringLiteral("1"));

        child<QLineEdit>(page, "settingsExaminerName")->setText(QStringLiteral("Second"));
        click(page, "settingsSave");
        // Clear makes the page forget which row it had loaded, so this save inserts a row where it
        // would otherwise have updated the first.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*) FROM app_settings")), QStringLiteral("2"));
        QCOMPARE(s->f->rows(QString::fromLatin1(kSettingsColumns) + "ORDER BY settings_id LIMIT 1"), firstRow);
        // A new page without any earlier state loads the later of the two rows.
        ExaminerSettingsPage second(s->f->service(), nullptr, &s->ask);
        second.reload();
        QCOMPARE(child<QLineEdit>(&second, "settingsExaminerName")->text(), QStringLiteral("Second"));
        // The first row had "he". The "en" comes from Clear resetting the list, and it was stored
        // with the second row.
        QCOMPARE(child<QComboBox>(&second, "settingsLanguage")->currentData().toString(), QStringLiteral("en"));
    }

    // The organisation comes from the newest company revision; it cannot be typed into, and a
    // save copies it into the settings row.
    void companyNameIsShownAndCopied()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(s->f->exec(QStringLiteral("INSERT INTO app_settings(examiner_display_name, organization_name) "
                                          "VALUES('Dana', 'Old Name Ltd')"))
                    .isEmpty());
        const QString account = s->f->accountOf(s->ada);
        // Both placeholders occur twice, and arg() replaces each occurrence, so ada is entered as
        // the manager and as the one who saved.
        QVERIFY(s->f->exec(QStringLiteral(
                               "INSERT INTO office_company_versions(revision, company_name, timezone, interface_language, "
                               "manager_user_id, manager_account_uuid, saved_by_user_id, saved_by_account_uuid) "
                               "VALUES(1, 'Northwind Polygraph', 'Europe/Paris', 'en', %1, '%2', %1, '%2')")
                               .arg(s->ada)
                               .arg(account))
                    .isEmpty());
        s->page->reload();
        QLineEdit *organization = child<QLineEdit>(s->page.get(), "settingsOrganization");
        // The company name wins over the "Old Name Ltd" stored in the settings row.
        QCOMPARE(organization->text(), QStringLiteral("Northwind Polygraph"));
        s->page->show();
        organization->setFocus();
        // Real key events are needed for this check: a read-only line edit ignores typing, but
        // setText() would still change it.
        QTest::keyClicks(organization, QStringLiteral("xyz"));
        QCOMPARE(organization->text(), QStringLiteral("Northwind Polygraph"));
        click(s->page.get(), "settingsSave");
        // The saved row now has the company name in place of the old one, although nothing was
        // edited.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT organization_name FROM app_settings")),
                 QStringLiteral("Northwind Polygraph"));
    }

    void browse_data()
    {
        // The names are passed as text and turned into object names by the test, so one body
        // covers the three folder fields.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("title");
        QTest::newRow("local storage") << "settingsBrowseLocalStorage" << "settingsLocalStorage"
                                       << "Select Local Storage Path";
        QTest::newRow("attachment root") << "settingsBrowseAttachmentRoot" << "settingsAttachmentRoot"
                                         << "Select Attachment Root Path";
        QTest::newRow("backup") << "settingsBrowseBackupPath" << "settingsBackupPath" << "Select Backup Path";
    }

    void browse()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, title);
        auto s = scene();
        QVERIFY(s->ada > 0);
        QLineEdit *edit = child<QLineEdit>(s->page.get(), field.toLatin1().constData());
        QVERIFY(edit);
        edit->setText(QStringLiteral("/old/path"));
        // One empty entry makes the chooser report a cancel, after which the field must keep its
        // old path.
        s->ask.folders = QStringList{QString()};
        click(s->page.get(), button.toLatin1().constData());
        QCOMPARE(edit->text(), QStringLiteral("/old/path"));
        s->ask.folders = QStringList{QStringLiteral("/chosen/folder")};
        click(s->page.get(), button.toLatin1().constData());
        // The chosen folder goes into the field only; saving remains a separate step.
        QCOMPARE(edit->text(), QStringLiteral("/chosen/folder"));
        // Folder-only choosers without a start folder, titled after the field.
        QCOMPARE(s->ask.asked, QStringList({"folder|" + title + "|", "folder|" + title + "|"}));
        // Paths read from left to right whatever the language of the interface.
        QCOMPARE(edit->layoutDirection(), Qt::LeftToRight);
    }

    void overLongTexts_data()
    {
        QTest::addColumn<QString>("field");
        // The shortest length that is refused. The test then tries one character less, so each row
        // pins the limit from both sides, for example 151 refused and 150 stored.
        QTest::addColumn<int>("length");
        QTest::newRow("display name 151") << "settingsExaminerName" << 151;
        QTest::newRow("organisation 201") << "settingsOrganization" << 201;
        QTest::newRow("local storage 501") << "settingsLocalStorage" << 501;
        QTest::newRow("attachment root 501") << "settingsAttachmentRoot" << 501;
        QTest::newRow("backup 501") << "settingsBackupPath" << 501;
    }

    void overLongTexts()
    {
        QFETCH(QString, field);
        QFETCH(int, length);
        auto s = scene();
        QVERIFY(s->ada > 0);
        // An existing row means the refused save would be an update, and the dump shows that this
        // row keeps its values.
        QVERIFY(s->f->exec(QStringLiteral("INSERT INTO app_settings(examiner_display_name) VALUES('Kept')")).isEmpty());
        s->page->reload();
        QLineEdit *edit = child<QLineEdit>(s->page.get(), field.toLatin1().constData());
        QVERIFY(edit);
        // setText() works on the organisation field too, because read-only only stops the user
        // from typing.
        edit->setText(QString(length, QLatin1Char('x')));
        const QString before = s->f->dump();
        click(s->page.get(), "settingsSave");
        QCOMPARE(s->ask.asked.size(), 1);
        QVERIFY2(s->ask.asked.first().startsWith(QStringLiteral("warn|Settings|")), qPrintable(s->ask.asked.first()));
        // There must be some text after the prefix, so an empty warning box would fail here.
        QVERIFY(s->ask.asked.first().size() > QStringLiteral("warn|Settings|").size());
        QCOMPARE(s->f->dump(), before);
        // One character less is stored.
        s->ask.asked.clear();
        edit->setText(QString(length - 1, QLatin1Char('x')));
        click(s->page.get(), "settingsSave");
        // Only the beginning is compared, because each row fills at most one of the three paths
        // and a warning about an empty one may follow. value(0) gives an empty string if nothing
        // was recorded, so the check fails in the normal way.
        QVERIFY2(s->ask.asked.value(0).startsWith(QStringLiteral("inform|Settings|Settings saved.")),
                 qPrintable(s->ask.asked.value(0)));
    }

    void loadFailureKeepsControls()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(s->f->exec(QStringLiteral("INSERT INTO app_settings(examiner_display_name) VALUES('Kept')")).isEmpty());
        s->page->reload();
        // With the table renamed the next read fails, while the page still shows what it loaded
        // before.
        QVERIFY(s->f->exec(QStringLiteral("ALTER TABLE app_settings RENAME TO app_settings_gone")).isEmpty());
        s->page->reload();
        // The only message comes from the second reload, since the first one succeeded silently.
        QCOMPARE(s->ask.asked.size(), 1);
        QVERIFY2(s->ask.asked.first().startsWith(QStringLiteral("warn|Settings|")), qPrintable(s->ask.asked.first()));
        // The values are kept when a load fails, so the form is not emptied by an error.
        QCOMPARE(child<QLineEdit>(s->page.get(), "settingsExaminerName")->text(), QStringLiteral("Kept"));
    }

    void opensProfileDialogOverThePage()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        // A QPointer becomes null when the dialog is destroyed, so it can be tested safely after
        // the click.
        QPointer<QDialog> seen;
        QWidget *parentSeen = nullptr;
        s->ask.dialogAnswer = [&](QDialog &dialog) {
            seen = &dialog;
            parentSeen = dialog.parentWidget();
            return int(QDialog::Rejected);
        };
        click(s->page.get(), "openExaminerProfiles");
        QCOMPARE(s->ask.asked, QStringList{QStringLiteral("dialog||")});
        QCOMPARE(parentSeen, static_cast<QWidget *>(s->page.get()));
        // The dialog does not outlive its run. Together with the next check this shows that
        // repeated clicks leave no old dialogs behind as children of the page.
        QVERIFY(seen.isNull());
        QVERIFY(s->page->findChildren<ExaminerProfileDialog *>().isEmpty());
    }

    // The page closed from inside the dialog's run (a shell going away) must not crash.
    void pageDestroyedWhileDialogRuns()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        // Ownership is released because the hook deletes the page; otherwise the scene would
        // delete it a second time.
        ExaminerSettingsPage *page = s->page.release();
        s->ask.dialogAnswer = [&](QDialog &) {
            // The dialog has the page as its parent, and the clicked button belongs to the page
            // too, so both go while the click is still being handled.
            delete page;
            return int(QDialog::Rejected);
        };
        child<QPushButton>(page, "openExaminerProfiles")->click();
        // Only the scene is read after the click, since the page pointer is no longer valid.
        QCOMPARE(s->ask.asked, QStringList{QStringLiteral("dialog||")});
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("column");
        QTest::newRow("en") << "en" << 0;
        QTest::newRow("he") << "he" << 1;
    }

    void screenshots()
    {
        QFETCH(QString, language);
        QFETCH(int, column);
        RowsTranslator translator(column);
        if (column > 0)
            QCoreApplication::installTranslator(&translator);
        // Must be set before scene(), because the page is built there and takes its language and
        // direction at that point.
        qApp->setProperty("kestrilonUiLocale", language);
        auto s = scene();
        QVERIFY(s->ada > 0);
        // The stored language is "he" in both rows. It is a setting shown on the page and does not
        // decide the page's own direction, which follows the interface language checked below.
        QVERIFY(s->f->exec(QStringLiteral(
            "INSERT INTO app_settings(examiner_display_name, online_help_base_url, default_language, "
            "report_signature_block, local_storage_path, attachment_root_path, backup_path, ui_theme) "
            "VALUES('Dana Examiner', '', 'he', 'Dana Examiner\nCertified examiner', '/srv/kestrilon/store', "
            "'/srv/kestrilon/attachments', '/srv/kestrilon/backups', 'classic')"))
                    .isEmpty());
        s->page->reload();
        QCOMPARE(s->page->layoutDirection(), column > 0 ? Qt::RightToLeft : Qt::LeftToRight);
        s->page->resize(900, 620);
        s->page->show();
        // Waits until the window is really on screen, so the picture is not taken too early.
        QVERIFY(QTest::qWaitForWindowExposed(s->page.get()));
        saveScreenshot(s->page.get(), QStringLiteral("examiner-settings-page-") + language);
        // The page is destroyed before the translator is removed, because removing it sends a
        // language change to the widgets that still exist.
        s->page.reset();
        QCoreApplication::removeTranslator(&translator);
        // An invalid QVariant deletes the dynamic property, so nothing of this run remains on the
        // application object.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
};

// A separate test program with its own application object; the moc include below it is needed for
// the Q_OBJECT class defined in this source.
QTEST_MAIN(tst_ExaminerSettingsPage)
#include "tst_ExaminerSettingsPage.moc"

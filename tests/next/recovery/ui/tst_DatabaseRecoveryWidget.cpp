// The Database Recovery page over a real edition database: each button's folder questions, its
// outcome in the status label (plain text), failure frames, cancelled pickers and the layout
// direction of the interface language.
#include "tests/app/ui/UiTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/PlanTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "next/recovery/ui/DatabaseRecoveryWidget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace StoreTest;
using KestrilonNext::DatabaseRecoveryWidget;

namespace {

// Answers the folder questions in order and records their captions.
struct Chooser
{
    // Taken from the front, one per question. Once the list is empty each further question gets an
    // empty string, which is how these tests cancel a picker.
    QStringList answers;
    QStringList captions;
    // Runs after the caption is recorded and before the answer is taken, so a test can act on the
    // page while its question is still open.
    std::function<void()> during;

    // The returned function keeps a pointer to this Chooser, so the Chooser must stay at its
    // address and outlive the page that calls it.
    KestrilonNext::RecoveryFolderChooser function()
    {
        return [this](QWidget *, const QString &caption) {
            captions << caption;
            if (during)
                during();
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }
};

// A page over its own store, with the scene's exam frozen. Members are destroyed in reverse order,
// so the widget goes before the chooser and the store it points to; keep it declared last.
struct PageDatabaseRecoveryWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<KestrilonNext::Store> store;
    Scene scene;
    Chooser chooser;
    std::unique_ptr<DatabaseRecoveryWidget> widget;

    // The backups folder is made here and starts with no entries, which lets the tests tell what
    // an action left behind by listing it.
    PageDatabaseRecoveryWidget()
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = std::make_unique<KestrilonNext::Store>();
        store->open(path, true);
        scene = makeScene(*store);
        PlanTest::freezeManual(*store, scene, 2);
        QDir().mkpath(parent());
        widget = std::make_unique<DatabaseRecoveryWidget>(store.get(), nullptr, chooser.function());
    }
    QString parent() const { return folders.path(QStringLiteral("backups")); }
    QLabel *status() const { return widget->findChild<QLabel *>(QStringLiteral("databaseRecoveryStatus")); }
    // Finds the button by its visible English text, so it is of no use once a translator has
    // changed the captions. QFAIL leaves only this helper: the failure is recorded, but the
    // calling test runs on.
    void click(const QString &caption)
    {
        for (QPushButton *button : widget->findChildren<QPushButton *>())
            if (button->text() == caption) {
                button->click();
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no button ") + caption));
    }
};

// These are the untranslated captions. They serve both as keys for click() and as source texts for
// the translator lookup in the Hebrew test.
const QString backupButton = QStringLiteral("Create and verify New database backup");
const QString verifyButton = QStringLiteral("Verify existing backup (read-only)");
const QString restoreButton = QStringLiteral("Stage and verify New isolated restore (never overwrite current)");

}

class tst_DatabaseRecoveryWidget : public QObject
{
    Q_OBJECT

private slots:
    void layoutAndInitialText();
    void backupThenVerifyThenRestore();
    void failuresShowTheirFrame();
    void cancelledPickersChangeNothing();
    void pathsAreShownLiterally();
    void upgradeButtonsRefuseOtherSchemas();
    void rightToLeftInHebrew();
};

void tst_DatabaseRecoveryWidget::layoutAndInitialText()
{
    PageDatabaseRecoveryWidget p;
    QCOMPARE(p.widget->objectName(), QStringLiteral("databaseRecoveryWorkspace"));
    QCOMPARE(p.status()->text(), QStringLiteral("No backup verification has been run. Pending directories from "
                                                "interrupted operations are not completed backups."));
    QCOMPARE(p.status()->textFormat(), Qt::PlainText);
    const QList<QPushButton *> buttons = p.widget->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 5);
    // The order matters beyond this test: with the two upgrade buttons at 0 and 1, the backup
    // button is at index 2, where the Hebrew test looks for it.
    QCOMPARE(buttons[0]->objectName(), QStringLiteral("officeAccountUpgradeCopy"));
    QCOMPARE(buttons[1]->objectName(), QStringLiteral("officeUpgradeCopy"));
    for (QPushButton *button : buttons)
        QVERIFY(button->isEnabled());
    p.widget->resize(900, 420);
    saveScreenshot(p.widget.get(), QStringLiteral("database-recovery-en"));
}

void tst_DatabaseRecoveryWidget::backupThenVerifyThenRestore()
{
    PageDatabaseRecoveryWidget p;
    p.chooser.answers = QStringList{p.parent()};
    p.click(backupButton);
    QCOMPARE(p.chooser.captions, QStringList{QStringLiteral("Secure parent for New database backup")});
    const QStringList folders = QDir(p.parent()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    // The status shows the resolved path, so the expected one is made canonical too; a temporary
    // folder reached through a symbolic link would otherwise not match.
    const QString backup = QDir(p.parent()).canonicalPath() + QLatin1Char('/') + folders.first();
    QCOMPARE(p.status()->text(), QStringLiteral("Verified database backup: %1\nExternal media excluded. The user key "
                                                "of this user account is required for decryption.").arg(backup));

    p.chooser.answers = QStringList{backup};
    p.click(verifyButton);
    // The count is taken from the store itself instead of being written into the test, so it
    // follows the scene's contents. The lower bound below keeps a backup with hardly any sealed
    // payloads from passing.
    const qlonglong sealed = p.store->verifyBackupFolder(backup).value(QStringLiteral("payloads_decrypted")).toDouble();
    QVERIFY(sealed > 5);
    QCOMPARE(p.status()->text(),
             QStringLiteral("Database integrity, relationships, schema, checksum and %1 encrypted payloads verified "
                            "with the user key of this user account. Not a professional readiness certificate or full media backup.")
                 .arg(sealed));

    // Captions pile up over the clicks, so the earlier ones are dropped to leave just the two
    // restore questions, backup folder first and parent second.
    p.chooser.captions.clear();
    p.chooser.answers = QStringList{backup, p.parent()};
    p.click(restoreButton);
    QCOMPARE(p.chooser.captions, (QStringList{QStringLiteral("Verified backup folder"),
                                              QStringLiteral("Secure parent for New isolated restore")}));
    // Only the start is compared, because the rest of the restore folder's name is chosen during
    // the run.
    QVERIFY(p.status()->text().startsWith(QStringLiteral("Isolated restore verified: %1/next-restore-")
                                              .arg(QDir(p.parent()).canonicalPath())));
    p.widget->resize(900, 420);
    saveScreenshot(p.widget.get(), QStringLiteral("database-recovery-restored-en"));
}

void tst_DatabaseRecoveryWidget::failuresShowTheirFrame()
{
    PageDatabaseRecoveryWidget p;
    // Puts the exam into the state that a backup refuses, before the button is clicked.
    forceState(*p.store, p.scene.examId, QStringLiteral("rehearsal"));
    p.chooser.answers = QStringList{p.parent()};
    p.click(backupButton);
    QCOMPARE(p.status()->text(), QStringLiteral("Backup Not certified — Stop active rehearsal before creating a backup"));
    QVERIFY(QDir(p.parent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // A folder holding "<b>" markup shows it as plain text inside the verification frame.
    const QString odd = p.folders.path(QStringLiteral("<b>not a backup</b>"));
    QDir().mkpath(odd);
    p.chooser.answers = QStringList{odd};
    p.click(verifyButton);
    QCOMPARE(p.status()->text(), QStringLiteral("Recovery Unverified — Missing or oversized recovery manifest"));
    QCOMPARE(p.status()->textFormat(), Qt::PlainText);
    // Any exception, also the access guard's, ends in the frame and never leaves the handler.
    auto guarded = std::make_unique<KestrilonNext::Store>([] { throw std::runtime_error("Sign in again"); });
    // This page is built without the fixture, so it needs its own chooser, declared before the
    // page so that it is destroyed after it.
    Chooser chooser;
    chooser.answers = QStringList{p.parent()};
    DatabaseRecoveryWidget page(guarded.get(), nullptr, chooser.function());
    for (QPushButton *button : page.findChildren<QPushButton *>())
        if (button->text() == backupButton)
            button->click();
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("databaseRecoveryStatus"))->text(),
             QStringLiteral("Backup Not certified — Sign in again"));
}

void tst_DatabaseRecoveryWidget::cancelledPickersChangeNothing()
{
    PageDatabaseRecoveryWidget p;
    const QString initial = p.status()->text();
    // With no answers the first restore question is already cancelled, so one caption is recorded
    // and the second question is not reached.
    p.chooser.answers.clear();
    p.click(restoreButton);
    QCOMPARE(p.chooser.captions.size(), 1);
    QCOMPARE(p.status()->text(), initial);
    // The backup asks one question and takes the first answer; the empty second one is left over
    // and replaced before the restore.
    p.chooser.answers = QStringList{p.parent(), QString()};
    p.click(backupButton);
    p.chooser.captions.clear();
    const QString afterBackup = p.status()->text();
    p.chooser.answers = QStringList{p.parent()}; // the second question is cancelled
    p.click(restoreButton);
    QCOMPARE(p.chooser.captions.size(), 2);
    // The text compared is the success message of the backup just made, so a cancelled restore
    // does not wipe an earlier result either.
    QCOMPARE(p.status()->text(), afterBackup);
    // Destroying the page from inside a question ends the action without touching it.
    p.chooser.during = [&] { p.widget.release()->deleteLater(); };
    // release() gives up the fixture's ownership, so the deferred delete is the one that destroys
    // the page. From the click on, p.widget is null and p.status() must not be called.
    p.chooser.answers.clear();
    p.click(backupButton);
    // No event loop runs here to carry out the deferred delete, so it is forced now, while the
    // store and chooser the page points to still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_DatabaseRecoveryWidget::pathsAreShownLiterally()
{
    PageDatabaseRecoveryWidget p;
    // The markers in the folder name would be filled in by a second arg() call on a text already
    // holding the path. The expected text below uses a single arg(), which does not scan what it
    // inserts.
    const QString parent = p.folders.path(QStringLiteral("with %2 and %1"));
    QDir().mkpath(parent);
    p.chooser.answers = QStringList{parent};
    p.click(backupButton);
    QVERIFY2(p.status()->text().startsWith(QStringLiteral("Verified database backup: %1/next-backup-")
                                               .arg(QDir(parent).canonicalPath())),
             qPrintable(p.status()->text()));
}

void tst_DatabaseRecoveryWidget::upgradeButtonsRefuseOtherSchemas()
{
    // The fixture's database has neither of the schemas these two upgrades accept, so both clicks
    // must end in a refusal.
    PageDatabaseRecoveryWidget p;
    p.chooser.answers = QStringList{p.parent()};
    p.widget->findChild<QPushButton *>(QStringLiteral("officeUpgradeCopy"))->click();
    QCOMPARE(p.status()->text(), QStringLiteral("Upgrade not published - Only an explicit schema-3 COPY upgrade is "
                                                "supported; schema2 and legacy files are not migrated"));
    // The answer is supplied again so the second button has one whether or not the first click
    // used its own.
    p.chooser.answers = QStringList{p.parent()};
    p.widget->findChild<QPushButton *>(QStringLiteral("officeAccountUpgradeCopy"))->click();
    QVERIFY(p.status()->text().startsWith(QStringLiteral("Account upgrade not published - Only an explicit schema-4")));
    // Checked once after both clicks: neither refused upgrade may leave a copy in the parent.
    QVERIFY(QDir(p.parent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void tst_DatabaseRecoveryWidget::rightToLeftInHebrew()
{
    // Translator and locale are set before the page is built, so that its texts and its direction
    // are already Hebrew when it is constructed.
    RowsTranslator translator(1);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
    PageDatabaseRecoveryWidget p;
    QCOMPARE(p.widget->layoutDirection(), Qt::RightToLeft);
    // Shows that the table has a row for this caption, so the difference checked next can come
    // from a translation.
    QVERIFY(translator.has(backupButton));
    QVERIFY(p.widget->findChildren<QPushButton *>()[2]->text() != backupButton);
    p.chooser.answers = QStringList{p.parent()};
    // Clicked by position, since click() looks for the English caption.
    p.widget->findChildren<QPushButton *>()[2]->click();
    QVERIFY(p.status()->text().contains(QDir(p.parent()).canonicalPath()));
    p.widget->resize(900, 420);
    saveScreenshot(p.widget.get(), QStringLiteral("database-recovery-he"));
    // The translator and the locale property belong to the whole application, so both are taken
    // back before the test ends.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_DatabaseRecoveryWidget)
#include "tst_DatabaseRecoveryWidget.moc"

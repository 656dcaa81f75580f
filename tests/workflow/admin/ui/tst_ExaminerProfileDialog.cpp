#include "IdentityFixture.h"
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/handoff/identity/ExaminerProfileStore.h"
#include "workflow/admin/ui/ExaminerProfileDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace {

// Shown in the status label once an account is selected, and again when an older revision is on
// screen.
const QString kNotice = QStringLiteral("Declared background only. Credentials are not verified; saving does not "
                                       "grant permissions or professional approval.");
// Taken from the store rather than typed out, so the dialog is held to the store's own wording for
// a refused load.
const QString kUnavailable = ExaminerProfileStore::failureText();
const QString kSaved = QStringLiteral("Examiner profile revision saved. Historical exams and findings were not changed.");
const QString kRefused = QStringLiteral("Profile save refused. Enter a professional name, sources for credential "
                                        "claims and a valid date. Reload after account or revision changes.");
// Three parts joined by a bar: the kind of question, the window title and the text. Comparing the
// whole record list with this one entry also proves that the question was asked exactly once.
const QString kQuestion = QStringLiteral("discard|Examiner professional profiles|Discard unsaved examiner profile "
                                         "changes? Cancel keeps the draft.");

// Answers the discard question and can act once while it is open.
class ProfileAskUser : public RecordingAskUser
{
public:
    // Runs after the question has been recorded and its answer fixed, but before the dialog gets
    // that answer back, so the code under test is still in the middle of its call.
    std::function<void()> whileAsked;
    bool confirmDiscardOver(QWidget *parent, const QString &title, const QString &text) override
    {
        // The answer is read before the hook runs, so nothing the hook does can alter what this
        // question returns.
        const bool answer = RecordingAskUser::confirmDiscardOver(parent, title, text);
        // The hook is moved to a local and the member cleared before the call. If the hook
        // provokes a second question, that one finds no hook and cannot recurse. The explicit null
        // is needed because a moved-from std::function has an unspecified value.
        const std::function<void()> act = std::move(whileAsked);
        whileAsked = nullptr;
        if (act)
            act();
        return answer;
    }
};

// Looks up the dialog's controls once by object name. The pointers are borrowed from the dialog
// and dangle as soon as it is destroyed.
struct Ui
{
    QComboBox *account = nullptr;
    QComboBox *revision = nullptr;
    QPushButton *save = nullptr;
    QPushButton *refresh = nullptr;
    QLabel *status = nullptr;

    // A name that is not found leaves a null pointer here without any message; complete() is the
    // check for that.
    explicit Ui(QDialog &d)
        : account(d.findChild<QComboBox *>(QStringLiteral("examinerProfileAccount"))),
          revision(d.findChild<QComboBox *>(QStringLiteral("examinerProfileRevision"))),
          save(d.findChild<QPushButton *>(QStringLiteral("examinerProfileSave"))),
          refresh(d.findChild<QPushButton *>(QStringLiteral("examinerProfileRefresh"))),
          status(d.findChild<QLabel *>(QStringLiteral("examinerProfileStatus")))
    {
    }
    bool complete() const { return account && revision && save && refresh && status; }
};

// Editors are named by prefix plus field key, so "languages" is found as
// "examinerProfile_languages". The result is null for an unknown key, and builtAndListed checks
// that each key the dialog declares has an editor.
QPlainTextEdit *editor(QDialog &d, const QString &key)
{
    return d.findChild<QPlainTextEdit *>(QStringLiteral("examinerProfile_") + key);
}

// Each key must have an editor, because the result is used unchecked. Editors whose key is absent
// from the object keep their text, and a value that is not a string becomes empty text.
void fill(QDialog &d, const QJsonObject &fields)
{
    for (auto it = fields.begin(); it != fields.end(); ++it)
        editor(d, it.key())->setPlainText(it.value().toString());
}

// Matches the account id stored as item data, not the visible label. An account that is not listed
// gives -1, while 0 is the "Select examiner" placeholder, so a real hit is above 0.
int indexOfAccount(QComboBox *combo, const QString &account)
{
    return combo->findData(account);
}

}

class tst_ExaminerProfileDialog : public QObject
{
    Q_OBJECT

private:
    // Administrator "ada", examiners "eve" and "ivan", reviewer "rex"; ada signed in.
    struct Scene
    {
        // Owns the database and the service. Tests declare the dialog after the scene, so the
        // dialog is destroyed first and never outlives the service it points to.
        std::unique_ptr<IdentityFixture> f;
        ProfileAskUser ask;
        // An id of 0 for ada is the signal that the setup or the sign-in failed; tests check it
        // before doing anything else.
        int ada = 0, eve = 0, ivan = 0, rex = 0;
        QString eveAccount, ivanAccount;
    };

    // Returns a scene in all cases and reports trouble through ada being 0, because QVERIFY
    // returns without a value and so cannot be used in a function that returns something. An empty
    // login leaves nobody signed in.
    static std::unique_ptr<Scene> scene(const QString &signedIn = QStringLiteral("ada"))
    {
        auto s = std::make_unique<Scene>();
        s->f = std::make_unique<IdentityFixture>();
        if (!s->f->isValid())
            return s;
        s->ada = s->f->addUser(QStringLiteral("ada"), {QStringLiteral("admin")}, true, true, QStringLiteral("Ada Admin"));
        s->eve = s->f->addUser(QStringLiteral("eve"), {QStringLiteral("examiner")}, true, true,
                               QStringLiteral("Eve Examiner"));
        s->ivan = s->f->addUser(QStringLiteral("ivan"), {QStringLiteral("examiner")}, true, true,
                                QStringLiteral("Ivan Examiner"));
        s->rex = s->f->addUser(QStringLiteral("rex"), {QStringLiteral("reviewer")});
        s->eveAccount = s->f->accountOf(s->eve);
        s->ivanAccount = s->f->accountOf(s->ivan);
        // signIn returns an error text that is empty on success. Whichever user failed to sign in,
        // it is ada that is zeroed, so one check serves all callers.
        if (!signedIn.isEmpty() && !s->f->signIn(signedIn).isEmpty())
            s->ada = 0;
        return s;
    }

    // Saves `count` revisions for an account straight through the store.
    static bool seedRevisions(Scene &s, const QString &account, int count)
    {
        // Works with the rights of the user signed in to the scene, so seeding fails if that user
        // may not edit the account.
        ExaminerProfileStore store(s.f->service());
        QString error;
        // The second argument is the revision the save builds on, starting from 0 for an account
        // without a profile. With count 3 the saves build on 0, 1 and 2 and leave revisions 1 to
        // 3, named "Name r1" to "Name r3". The account must therefore have no revisions
        // beforehand.
        for (int r = 0; r < count; ++r) {
            if (!store.saveExaminerProfile(account, unsigned(r),
                                           IdentityFixture::validProfileFields(QStringLiteral("Name r%1").arg(r + 1)),
                                           error))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip the remaining tests, so a broken database
        // setup is reported once instead of in each test.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void builtAndListed()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        QVERIFY(ui.complete());
        QCOMPARE(d.objectName(), QStringLiteral("examinerProfileDialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Examiner professional profiles"));
        QCOMPARE(d.size(), QSize(1000, 760));
        // The placeholder plus eve and ivan. Ada and rex are not listed because neither holds the
        // examiner role.
        QCOMPARE(ui.account->count(), 3);
        QCOMPARE(ui.account->itemText(0), QStringLiteral("Select examiner"));
        QCOMPARE(ui.account->itemData(0).toString(), QString());
        QCOMPARE(ui.account->itemText(1), QStringLiteral("Eve Examiner | ") + s->eveAccount);
        QCOMPARE(ui.account->itemData(1).toString(), s->eveAccount);
        QCOMPARE(ui.account->itemText(2), QStringLiteral("Ivan Examiner | ") + s->ivanAccount);
        QCOMPARE(ui.account->currentIndex(), 0);
        QCOMPARE(ui.revision->count(), 1);
        QCOMPARE(ui.revision->itemText(0), QStringLiteral("Latest profile (editable when authorized)"));
        // Until an account is chosen there is nothing to edit, so the editors exist but are locked
        // and empty, and Save is off.
        for (const QString &key : examinerProfileFieldKeys()) {
            QVERIFY2(editor(d, key), qPrintable(key));
            QVERIFY(editor(d, key)->isReadOnly());
            QVERIFY(editor(d, key)->toPlainText().isEmpty());
        }
        QVERIFY(!ui.save->isEnabled());
        // Push buttons in a QDialog are auto-default unless told otherwise, which would let the
        // Enter key trigger Save.
        QVERIFY(!ui.save->autoDefault());
        QVERIFY(s->ask.asked.isEmpty());
    }

    // A first save makes revision 1, sealed in the file; the stored row cannot be rewritten.
    void firstSaveIsRevisionOneAndSealed()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
        QCOMPARE(ui.status->text(), kNotice);
        QVERIFY(ui.save->isEnabled());
        QVERIFY(!editor(d, QStringLiteral("professional_name"))->isReadOnly());
        // An unusual name, so that finding it in the raw database bytes points to the stored
        // profile and not to some unrelated text.
        const QString secret = QStringLiteral("Zephyrine Quillfeather");
        QJsonObject fields = IdentityFixture::validProfileFields(secret);
        fields.insert(QStringLiteral("valid_until"), QStringLiteral("2025-02-03"));
        fill(d, fields);
        ui.save->click();
        QCOMPARE(ui.status->text(), kSaved);
        // group_concat checks the number of rows and their revision numbers in one value: a second
        // row would give something like "1,2".
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT group_concat(revision) FROM office_examiner_profiles")),
                 QStringLiteral("1"));
        // The saved revision is the one on screen now, still editable, and listed.
        QCOMPARE(ui.account->currentData().toString(), s->eveAccount);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), secret);
        // The "latest" entry plus the new revision 1, which shows that the list was read again
        // after the save.
        QCOMPARE(ui.revision->count(), 2);
        // U+2066 opens a left-to-right isolate and U+2069 closes it, so the text between them
        // keeps its order when the interface runs right to left.
        QVERIFY2(ui.revision->itemText(1).startsWith(QStringLiteral("Revision 1 | \u2066")),
                 qPrintable(ui.revision->itemText(1)));
        QVERIFY(ui.revision->itemText(1).endsWith(QChar(0x2069)));
        QCOMPARE(ui.revision->itemData(1).toInt(), 1);
        QVERIFY(ui.save->isEnabled());
        QVERIFY(s->ask.asked.isEmpty());

        // `strings Kestrilon.db | grep <name>` over the database and any journal beside it.
        const QStringList files = QDir(s->f->folder()).entryList(QDir::Files);
        QVERIFY(!files.isEmpty());
        for (const QString &file : files) {
            // Scans the whole file (-a) for runs of 8-bit characters (-e S), which also covers
            // UTF-8 text. The test needs the strings tool on the path; if it cannot be started,
            // the wait below returns false and the test fails.
            QProcess strings;
            strings.start(QStringLiteral("strings"), {QStringLiteral("-a"), QStringLiteral("-e"), QStringLiteral("S"),
                                                      QDir(s->f->folder()).filePath(file)});
            QVERIFY(strings.waitForFinished(-1));
            QCOMPARE(strings.exitCode(), 0);
            QVERIFY2(!strings.readAllStandardOutput().contains(secret.toUtf8()), qPrintable(file));
        }
        // Direct SQL goes round the store, so this shows that the database itself refuses the
        // change. exec returns the error text, which would be empty had the update worked.
        QCOMPARE(s->f->exec(QStringLiteral("UPDATE office_examiner_profiles SET revision=7")).contains(
                     QStringLiteral("Examiner profile revisions cannot be overwritten")),
                 true);
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT group_concat(revision) FROM office_examiner_profiles")),
                 QStringLiteral("1"));
    }

    // A row gives one field to spoil in an otherwise valid draft. The last row has an empty key,
    // which makes the test create a competing revision instead.
    void refusedSaves_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Spaces, a line break and a tab only: whitespace does not count as a name.
        QTest::newRow("blank professional name") << "professional_name" << " \n\t ";
        QTest::newRow("credentials without sources") << "credential_claims" << "Licensed examiner";
        // The same day as the accepted "2025-02-03" in acceptedDates, so the missing zero padding
        // is the only difference.
        QTest::newRow("one-digit month and day") << "valid_until" << "2025-2-3";
        QTest::newRow("2001 characters") << "experience_summary" << QString(2001, QLatin1Char('e'));
        QTest::newRow("superseded revision") << QString() << QString();
    }

    // Each row loads revision 1 and attempts a save that must be refused. A refusal has to leave
    // the database as it was, keep the draft in the editors and ask nothing.
    void refusedSaves()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(seedRevisions(*s, s->eveAccount, 1));
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
        QVERIFY(ui.save->isEnabled());
        QJsonObject draft = IdentityFixture::validProfileFields(QStringLiteral("Draft Name"));
        // In the superseded case the dialog was loaded on revision 1, and this stores revision 2
        // behind its back. The draft itself is valid, so the refusal can only come from the
        // outdated base revision.
        if (key.isEmpty())
            QVERIFY(seedRevisionsFrom(*s, s->eveAccount, 1)); // another save since the one on screen
        else
            draft.insert(key, value);
        fill(d, draft);
        // Taken after the competing save, so that save is part of the expected state and only a
        // write by the dialog would show up.
        const QString before = s->f->dump();
        ui.save->click();
        QCOMPARE(ui.status->text(), kRefused);
        QCOMPARE(s->f->dump(), before);
        // A key the draft does not contain yields an empty string, so its editor must be empty as
        // well.
        for (const QString &k : examinerProfileFieldKeys())
            QCOMPARE(editor(d, k)->toPlainText(), draft.value(k).toString());
        QVERIFY(s->ask.asked.isEmpty());
    }

    // Valid fields while another program holds the write lock: Save says the database is busy
    // (not that the fields are wrong), in the dialog's language, changes nothing and keeps the
    // draft; Save after the lock stores it once.
    void busyDatabaseKeepsTheDraft_data()
    {
        // The column picks the translator's language: 0 runs with no translator installed, 1
        // expects the Hebrew text.
        QTest::addColumn<int>("column");
        QTest::newRow("en") << 0;
        QTest::newRow("he") << 1;
    }

    void busyDatabaseKeepsTheDraft()
    {
        QFETCH(int, column);
        RowsTranslator translator(column);
        if (column > 0)
            QCoreApplication::installTranslator(&translator);
        // Declared after the translator and before the scene, so on any exit, including a failed
        // check, the dialog goes first, then the translator is removed, and only then is it
        // destroyed. Removing one that was never installed does nothing.
        const auto untranslate = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        const QString busy = QString::fromLatin1(SqliteConnection::busyWriteText());
        // Checked in the English run too, so a busy message without a translation is noticed in
        // both rows.
        QVERIFY(translator.has(busy));
        const QString said = column > 0 ? translator.value(busy) : busy;
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(seedRevisions(*s, s->eveAccount, 1));
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
        QVERIFY(ui.save->isEnabled());
        const QJsonObject draft = IdentityFixture::validProfileFields(QStringLiteral("Typed Under Lock"));
        fill(d, draft);
        // Shown so that the visibility check after the refused save means something; a dialog that
        // was never shown is not visible anyway.
        d.show();

        sqlite3 *other = nullptr;
        // A separate raw connection plays the other program, because a lock taken through the
        // scene's own service would not stand in its own way.
        QCOMPARE(sqlite3_open(s->f->path().toUtf8().constData(), &other), SQLITE_OK);
        // Closing also rolls back a transaction that is still open, so a check that fails while
        // the lock is held does not leave the file locked.
        const auto closeOther = qScopeGuard([&other] { sqlite3_close(other); });
        // IMMEDIATE takes the write lock at once instead of at the first write. Other connections
        // can still read, which is why the dumps work while the save does not.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        const QString before = s->f->dump();
        ui.save->click();
        QCOMPARE(ui.status->text(), said);
        QCOMPARE(s->f->dump(), before);
        QVERIFY(d.isVisible());
        QVERIFY(ui.save->isEnabled());
        QCOMPARE(ui.account->currentData().toString(), s->eveAccount);
        for (const QString &k : examinerProfileFieldKeys())
            QCOMPARE(editor(d, k)->toPlainText(), draft.value(k).toString());
        // The other connection wrote nothing, so this only releases the lock.
        QCOMPARE(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);

        // The same draft is saved without retyping, so the failed attempt must have left both the
        // fields and the base revision usable.
        ui.save->click();
        QCOMPARE(ui.status->text(), column > 0 ? translator.value(kSaved) : kSaved);
        // Revision 1 was seeded and revision 2 is this save. Had the busy attempt been stored as
        // well, a third number would appear.
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT group_concat(revision) FROM office_examiner_profiles "
                                             "WHERE account_uuid=?1"),
                              {s->eveAccount}),
                 QStringLiteral("1,2"));
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Typed Under Lock"));
        QVERIFY(s->ask.asked.isEmpty());
    }

    void acceptedDates_data()
    {
        // An empty date is accepted, so the field is optional; a value that is given must be
        // zero-padded.
        QTest::addColumn<QString>("date");
        QTest::newRow("two-digit month and day") << "2025-02-03";
        QTest::newRow("empty") << "";
    }

    // Ivan has no profile here, so each row is a first save. The date must come back unchanged,
    // with no reformatting.
    void acceptedDates()
    {
        QFETCH(QString, date);
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->ivanAccount));
        QJsonObject fields = IdentityFixture::validProfileFields();
        fields.insert(QStringLiteral("valid_until"), date);
        fill(d, fields);
        ui.save->click();
        QCOMPARE(ui.status->text(), kSaved);
        QCOMPARE(editor(d, QStringLiteral("valid_until"))->toPlainText(), date);
    }

    void historicalRevisionIsReadOnly()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(seedRevisions(*s, s->eveAccount, 3));
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
        // One "latest" entry plus three revisions, newest first: index 1 is revision 3, index 2 is
        // revision 2 and index 3 is revision 1.
        QCOMPARE(ui.revision->count(), 4);
        QCOMPARE(ui.revision->itemData(1).toInt(), 3);
        QCOMPARE(ui.revision->itemData(3).toInt(), 1);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Name r3"));
        // Index 2 is revision 2. An older revision can be read, but its editors are locked and
        // Save is off.
        ui.revision->setCurrentIndex(2);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Name r2"));
        QVERIFY(editor(d, QStringLiteral("professional_name"))->isReadOnly());
        QVERIFY(!ui.save->isEnabled());
        QCOMPARE(ui.status->text(), kNotice);
        // Going back to the "latest" entry restores both the newest text and the right to edit it.
        ui.revision->setCurrentIndex(0);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Name r3"));
        QVERIFY(!editor(d, QStringLiteral("professional_name"))->isReadOnly());
        QVERIFY(ui.save->isEnabled());
        // Switching between revisions without typing leaves nothing to lose, so no question
        // appears.
        QVERIFY(s->ask.asked.isEmpty());
    }

    // Both dialogs load the account while it has no profile, so both drafts build on revision 0.
    // The first save creates revision 1, which makes the second dialog's base outdated.
    void twoDialogsOnOneAccount()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog first(s->f->service(), nullptr, &s->ask);
        ExaminerProfileDialog second(s->f->service(), nullptr, &s->ask);
        Ui a(first), b(second);
        a.account->setCurrentIndex(indexOfAccount(a.account, s->eveAccount));
        b.account->setCurrentIndex(indexOfAccount(b.account, s->eveAccount));
        fill(first, IdentityFixture::validProfileFields(QStringLiteral("From first")));
        fill(second, IdentityFixture::validProfileFields(QStringLiteral("From second")));
        a.save->click();
        QCOMPARE(a.status->text(), kSaved);
        b.save->click();
        QCOMPARE(b.status->text(), kRefused);
        QCOMPARE(s->f->scalar(QStringLiteral("SELECT count(*) FROM office_examiner_profiles")), QStringLiteral("1"));
        // Refresh asks before the draft goes; after Discard it shows the new latest revision.
        s->ask.discardAnswer = false;
        b.refresh->click();
        // Exactly one entry: neither choosing the accounts nor the two saves asked anything, only
        // the Refresh did.
        QCOMPARE(s->ask.asked, QStringList{kQuestion});
        QCOMPARE(editor(second, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("From second"));
        s->ask.discardAnswer = true;
        b.refresh->click();
        QCOMPARE(editor(second, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("From first"));
        QCOMPARE(b.account->currentData().toString(), s->eveAccount);
        // The "latest" entry and revision 1; the list was refreshed together with the fields.
        QCOMPARE(b.revision->count(), 2);
    }

    void discardQuestionGuardsTheDraft()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        const int eve = indexOfAccount(ui.account, s->eveAccount);
        const int ivan = indexOfAccount(ui.account, s->ivanAccount);
        ui.account->setCurrentIndex(eve);
        // Editing a single field is enough to make the draft count as unsaved.
        editor(d, QStringLiteral("languages"))->setPlainText(QStringLiteral("Hebrew, English"));

        s->ask.discardAnswer = false;
        // Setting the index from code goes through the same change signal as a user's choice. The
        // dialog asks and, on Cancel, has to put the combo back to eve by itself.
        ui.account->setCurrentIndex(ivan);
        QCOMPARE(s->ask.asked, QStringList{kQuestion});
        QCOMPARE(ui.account->currentIndex(), eve);
        QCOMPARE(editor(d, QStringLiteral("languages"))->toPlainText(), QStringLiteral("Hebrew, English"));

        // Closing asks as well; Cancel keeps the window.
        d.show();
        // reject() is also what Escape leads to in a QDialog.
        d.reject();
        QVERIFY(d.isVisible());
        QCOMPARE(s->ask.asked.size(), 2);

        s->ask.discardAnswer = true;
        ui.account->setCurrentIndex(ivan);
        QCOMPARE(ui.account->currentIndex(), ivan);
        // Ivan has no profile, so the empty field shows that eve's discarded draft was not carried
        // over.
        QCOMPARE(editor(d, QStringLiteral("languages"))->toPlainText(), QString());
        // Nothing edited: no question.
        d.reject();
        QVERIFY(!d.isVisible());
        // The three questions are the cancelled switch, the cancelled close and the confirmed
        // switch. The final close added none.
        QCOMPARE(s->ask.asked.size(), 3);
    }

    // While the question is on screen every other action is refused: no second question, no
    // combo change, no save.
    void questionOpenRefusesEverything()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        const int eve = indexOfAccount(ui.account, s->eveAccount);
        ui.account->setCurrentIndex(eve);
        fill(d, IdentityFixture::validProfileFields(QStringLiteral("Draft")));
        const QString before = s->f->dump();
        s->ask.discardAnswer = false;
        // Runs inside the question raised by the reject() further down and tries each action in
        // turn.
        s->ask.whileAsked = [&] {
            ui.account->setCurrentIndex(0);
            // The revision combo has only the "latest" entry here, so index 1 must be created
            // before the attempt to select it can mean anything.
            ui.revision->addItem(QStringLiteral("extra"), 5);
            ui.revision->setCurrentIndex(1);
            ui.refresh->click();
            ui.save->click();
            d.reject();
        };
        d.reject();
        // A nested question would have been recorded as a second entry.
        QCOMPARE(s->ask.asked, QStringList{kQuestion});
        QCOMPARE(ui.account->currentIndex(), eve);
        QCOMPARE(ui.revision->currentIndex(), 0);
        // The draft is valid and would have been stored by the nested Save click, so an equal dump
        // shows that the click was refused.
        QCOMPARE(s->f->dump(), before);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Draft"));
    }

    // Destroyed by whoever answers the question (its window going away): nothing may touch it
    // afterwards.
    void destroyedWhileAsking_data()
    {
        QTest::addColumn<bool>("byClose");
        QTest::newRow("Refresh") << false;
        QTest::newRow("Close") << true;
    }

    void destroyedWhileAsking()
    {
        QFETCH(bool, byClose);
        auto s = scene();
        QVERIFY(s->ada > 0);
        // Allocated on the heap because the hook deletes it. The guard turns null on destruction,
        // which lets the test confirm it without touching the dead object.
        auto *d = new ExaminerProfileDialog(s->f->service(), nullptr, &s->ask);
        QPointer<ExaminerProfileDialog> guard = d;
        Ui ui(*d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
        editor(*d, QStringLiteral("languages"))->setPlainText(QStringLiteral("x"));
        // With Discard as the answer the dialog would normally go on to reload or close, which is
        // just the work that must not happen on a destroyed object.
        s->ask.discardAnswer = true;
        s->ask.whileAsked = [&] { delete d; };
        if (byClose)
            d->reject();
        else
            ui.refresh->click();
        // From here on only the scene and the guard are used, since the pointers in ui are no
        // longer valid.
        QCOMPARE(s->ask.asked.size(), 1);
        QVERIFY(guard.isNull());
    }

    void access_data()
    {
        QTest::addColumn<QString>("login");
        // Counts listed examiners without the placeholder, so the combo holds one entry more than
        // this number.
        QTest::addColumn<int>("accounts");
        QTest::addColumn<bool>("available");
        // An empty login makes scene() skip the sign-in altogether.
        QTest::newRow("nobody signed in") << "" << 0 << false;
        QTest::newRow("reviewer") << "rex" << 0 << false;
        QTest::newRow("examiner sees only own") << "eve" << 1 << true;
        QTest::newRow("administrator sees all") << "ada" << 2 << true;
    }

    void access()
    {
        QFETCH(QString, login);
        QFETCH(int, accounts);
        QFETCH(bool, available);
        auto s = scene(login);
        QVERIFY(s->f->isValid());
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        QCOMPARE(ui.account->count(), 1 + accounts);
        // When profiles are available the status stays empty until an account is selected; the
        // notice only appears then.
        QCOMPARE(ui.status->text(), available ? QString() : kUnavailable);
        QVERIFY(!ui.save->isEnabled());
        // Only the examiner row has one account. It goes on to show that an examiner may save
        // their own profile, not just see it.
        if (accounts == 1) {
            QCOMPARE(ui.account->itemData(1).toString(), s->eveAccount);
            ui.account->setCurrentIndex(1);
            QVERIFY(ui.save->isEnabled());
            fill(d, IdentityFixture::validProfileFields(QStringLiteral("Own profile")));
            ui.save->click();
            QCOMPARE(ui.status->text(), kSaved);
        }
    }

    // The store checks again on save: a sign-out after loading refuses and stores nothing.
    void rightsWithdrawnBeforeSave()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
        fill(d, IdentityFixture::validProfileFields(QStringLiteral("Late save")));
        QVERIFY(s->f->service()->signOut().ok);
        // Taken after the sign-out, so anything the sign-out itself records is not mistaken for a
        // write by Save.
        const QString before = s->f->dump();
        ui.save->click();
        // The dialog was loaded with full rights and still offers Save, so the refusal comes at
        // the moment of saving and not from a disabled button.
        QCOMPARE(ui.status->text(), kRefused);
        QCOMPARE(s->f->dump(), before);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Late save"));
    }

    void lapsedExaminerIsReadOnly()
    {
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(seedRevisions(*s, s->ivanAccount, 1));
        // Switches off all of ivan's roles after his profile was stored. Ada is still an
        // administrator, so the lock checked below depends on ivan's state and not on her rights.
        QVERIFY(s->f->exec(QStringLiteral("UPDATE workflow_user_roles SET active_flag=0 WHERE workflow_user_id=%1")
                               .arg(s->ivan))
                    .isEmpty());
        ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
        Ui ui(d);
        const int ivan = indexOfAccount(ui.account, s->ivanAccount);
        // He is still listed, so an existing profile stays readable after the role has lapsed.
        QVERIFY(ivan > 0);
        ui.account->setCurrentIndex(ivan);
        QCOMPARE(editor(d, QStringLiteral("professional_name"))->toPlainText(), QStringLiteral("Name r1"));
        QVERIFY(editor(d, QStringLiteral("professional_name"))->isReadOnly());
        QVERIFY(!ui.save->isEnabled());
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
        // Set before the dialog is built, because its layout direction is checked right after
        // construction.
        qApp->setProperty("kestrilonUiLocale", language);
        auto s = scene();
        QVERIFY(s->ada > 0);
        QVERIFY(seedRevisions(*s, s->eveAccount, 2));
        {
            // The dialog lives in its own block, so it is gone before the translator and the
            // locale property are taken away.
            ExaminerProfileDialog d(s->f->service(), nullptr, &s->ask);
            Ui ui(d);
            QCOMPARE(d.layoutDirection(), column > 0 ? Qt::RightToLeft : Qt::LeftToRight);
            // The date keeps its left-to-right direction even when the dialog around it is
            // mirrored.
            QCOMPARE(editor(d, QStringLiteral("valid_until"))->layoutDirection(), Qt::LeftToRight);
            ui.account->setCurrentIndex(indexOfAccount(ui.account, s->eveAccount));
            QVERIFY(ui.revision->itemText(1).contains(QChar(0x2066)));
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            saveScreenshot(&d, QStringLiteral("examiner-profile-dialog-") + language);
            // With two seeded revisions, index 1 is revision 2 and index 2 is revision 1, so this
            // picture shows the read-only state.
            ui.revision->setCurrentIndex(2);
            QVERIFY(!ui.save->isEnabled());
            saveScreenshot(&d, QStringLiteral("examiner-profile-dialog-revision-") + language);
        }
        QCoreApplication::removeTranslator(&translator);
        // Setting an invalid QVariant removes the dynamic property, so later tests start without
        // it.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

private:
    // Stores one more revision on top of `latest`, making it latest + 1, as another user's save
    // would. It sits under plain private, not private slots, because Qt Test runs private slots as
    // tests.
    static bool seedRevisionsFrom(Scene &s, const QString &account, int latest)
    {
        ExaminerProfileStore store(s.f->service());
        QString error;
        return store.saveExaminerProfile(account, unsigned(latest),
                                         IdentityFixture::validProfileFields(QStringLiteral("Meanwhile")), error);
    }
};

// Creates the application object and runs the slots. The moc include after it is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_ExaminerProfileDialog)
#include "tst_ExaminerProfileDialog.moc"

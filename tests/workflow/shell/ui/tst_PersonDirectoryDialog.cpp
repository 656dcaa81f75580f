/*
 * Drives the People dialog the way a user would, through widgets looked up by object name, on a
 * database that an IdentityFixture prepares for the test. A typical test builds a Scene, opens the
 * dialog with a RecordingAskUser in place of real message boxes, waits for the case list, then
 * types, clicks and reads the status, header and link labels. Database dumps taken before and
 * after an action show whether it wrote anything. Changes made elsewhere are played by a second
 * PersonMasterStore, or by a raw SQLite connection holding the write lock.
 */
#include "IdentityFixture.h"
#include "UiTestSupport.h"
#include "evidence/InterfaceLanguage.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/workflow/shell/RecordingAskUser.h"

#include "app/ApplicationUiTranslator.h"
#include "app/SqliteConnection.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/shell/ui/PersonDirectoryDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QScopeGuard>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

namespace {

// One sentence covers several causes: a missing name, source or purpose, an impossible date, a
// stale revision, and a user without rights. A match therefore proves a refusal but not its cause,
// so tests leave a single thing wrong at a time.
const QString kRefusal = QStringLiteral(
    "Save refused. A reported name and a source and purpose for each reported or disputed fact are "
    "required. Check dates, account and revision.");
// Shown by the dialog itself before it asks for confirmation, unlike
// PersonMasterStore::failureText(), which reports that the store turned the link down.
const QString kLinkFirst = QStringLiteral("Save the person and select an unlinked case participant first.");
// The page size in this text is what paging() depends on when it saves 101 people.
const QString kListed = QStringLiteral("Showing up to 100 people per page. Names are never merged automatically.");

// Both the object name and the widget type must match. findChild gives null otherwise, and the
// helpers below dereference the result at once, so renaming a widget in the dialog means renaming
// it here.
template <typename T>
T *childPersonDirectoryDialog(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

QTableWidget *facts(QWidget *dialog) { return childPersonDirectoryDialog<QTableWidget>(dialog, "personFacts"); }
QString status(QWidget *dialog) { return childPersonDirectoryDialog<QLabel>(dialog, "personStatus")->text(); }
QString header(QWidget *dialog) { return childPersonDirectoryDialog<QLabel>(dialog, "personHeader")->text(); }
QString links(QWidget *dialog) { return childPersonDirectoryDialog<QLabel>(dialog, "personLinks")->text(); }
// click() emits the signal before it returns, so callers read the status label on the next line
// without waiting. On a disabled button it does nothing.
void click(QWidget *dialog, const char *name) { childPersonDirectoryDialog<QPushButton>(dialog, name)->click(); }

// Types one fact row: value, status code, source, purpose.
void typeFact(QWidget *dialog, int row, const QString &value, const QString &code,
              const QString &source, const QString &purpose)
{
    QTableWidget *table = facts(dialog);
    table->item(row, 0)->setText(value);
    // The status column holds a combo box set as a cell widget, not a table item, so it has to be
    // fetched with cellWidget().
    auto *combo = qobject_cast<QComboBox *>(table->cellWidget(row, 1));
    // The entry is found by its code, which keeps this working under any translation of the
    // labels. An unknown code gives -1 from findData and would leave the combo with nothing
    // selected.
    combo->setCurrentIndex(combo->findData(code));
    table->item(row, 2)->setText(source);
    table->item(row, 3)->setText(purpose);
}

// Fills the preferred name in row 0 with a source and a purpose as well, because the store refuses
// a reported fact that lacks either. This is the least a new person needs to be saved.
void typeName(QWidget *dialog, const QString &name)
{
    typeFact(dialog, 0, name, "reported", "examinee", "address the examinee");
}

// Reads the page now shown, not the whole directory, so the result has at most 100 entries however
// many people are stored.
QStringList listed(QWidget *dialog)
{
    QStringList texts;
    auto *list = childPersonDirectoryDialog<QListWidget>(dialog, "personDirectory");
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Waits for the dialog's case list, which is read on a worker.
void casesIn(PersonDirectoryDialog &dialog)
{
    // qWait keeps the event loop running, which a plain sleep would not, so the worker's result
    // can reach the dialog. For a user without rights no read is started and the loop ends at
    // once.
    while (dialog.isReadingCases())
        QTest::qWait(5);
}

QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

}

// Test functions share no data of their own. Each makes a fresh Scene before its dialogs, so the
// dialogs are destroyed first and the service they were given outlives them. What could leak
// between tests is application-wide: the locale property and installed translators.
class tst_PersonDirectoryDialog : public QObject
{
    Q_OBJECT

    // ada (admin), eli (examiner), rae (reviewer); one incident with two participants.
    struct Scene
    {
        // Held by pointer so that a Scene can be returned by value while the fixture, and the
        // service handed out from it, stays where it is.
        std::unique_ptr<IdentityFixture> f;
        int incident = 0;
        // Also serves as the setup's success mark: 0 means the sign-in failed, which is why tests
        // begin by checking first > 0.
        int first = 0;
        int second = 0;
    };

    // Users, incident and participants are added before anyone signs in. An empty login skips the
    // sign-in.
    static Scene scene(const QString &signIn = QStringLiteral("ada"))
    {
        Scene s;
        s.f = std::make_unique<IdentityFixture>();
        s.f->addUser("ada", {"admin"});
        s.f->addUser("eli", {"examiner"});
        s.f->addUser("rae", {"reviewer", "supervisor"});
        s.incident = s.f->addIncident("C-17");
        s.first = s.f->addCasePerson(s.incident, "Dana", "Example");
        s.second = s.f->addCasePerson(s.incident, "Eli", "Other");
        // signIn() returns an empty string on success and a message otherwise. A failure is passed
        // on by clearing first, since QVERIFY cannot be used in a function that returns a value.
        if (!signIn.isEmpty() && !s.f->signIn(signIn).isEmpty())
            s.first = 0;
        return s;
    }

    // Saves directly through the store, as whoever is signed in, without touching an open dialog.
    // An empty uuid with base 0 creates a person at revision 1; an existing uuid with base 1 adds
    // revision 2. Returns the uuid, or an empty string when the store refuses.
    static QString savePerson(IdentityFixture &f, const QString &name, const QString &uuid = QString(),
                              unsigned base = 0)
    {
        PersonMasterStore store(f.service());
        QString saved;
        QString error;
        if (!store.savePerson(IdentityFixture::validFacts(name), uuid, base, saved, error))
            return QString();
        return saved;
    }

private slots:
    // Runs after each data row, including one that failed part way. Setting an invalid QVariant
    // removes the dynamic property, so the locale set by screenshots() does not reach later tests.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    void rights_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("administrator") << "ada" << true;
        QTest::newRow("examiner") << "eli" << true;
        QTest::newRow("reviewer and supervisor") << "rae" << false;
        QTest::newRow("nobody signed in") << "" << false;
    }

    // A person is saved as the administrator before the login under test takes over. For the
    // refused logins an empty list then means that existing data was withheld, not that there was
    // none.
    void rights()
    {
        QFETCH(QString, login);
        QFETCH(bool, allowed);
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        const QString uuid = savePersonAs(*s.f, "Dana Example");
        QVERIFY(!uuid.isEmpty());
        if (login.isEmpty())
            QVERIFY(s.f->service()->signOut().ok);
        else
            QVERIFY(s.f->signIn(login).isEmpty());
        // Taken after the sign-in or sign-out, so that anything those write is not mistaken for a
        // change made by the dialog.
        const QString before = s.f->dump();

        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        auto *cases = childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase");
        // The cases are read on a worker, the combo waiting meanwhile, saying so.
        QCOMPARE(dialog.isReadingCases(), allowed);
        QCOMPARE(cases->isEnabled(), !allowed);
        QCOMPARE(cases->placeholderText(), allowed ? QStringLiteral("Reading the cases…") : QString());
        casesIn(dialog);
        QVERIFY(cases->isEnabled());
        QVERIFY(cases->placeholderText().isEmpty());
        QCOMPARE(dialog.windowTitle(), QString("People"));
        QCOMPARE(facts(&dialog)->isEnabled(), allowed);
        QCOMPARE(status(&dialog), allowed ? kListed : PersonMasterStore::failureText());
        QCOMPARE(listed(&dialog), allowed ? QStringList{"Dana Example [" + uuid + "]"} : QStringList{});
        QCOMPARE(comboTexts(childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase")),
                 allowed ? QStringList{"Incident C-17 [" + QString::number(s.incident) + "]"} : QStringList{});
        // No case is preselected even when there is just one, so a link needs a deliberate choice.
        QCOMPARE(childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase")->currentIndex(), -1);
        if (!allowed) {
            // Nothing can be saved past the store's gate either.
            typeName(&dialog, "Mallory");
            click(&dialog, "personSave");
            // The status read failureText() before the click, so the change to the refusal text
            // shows that a save was really attempted.
            QCOMPARE(status(&dialog), kRefusal);
        }
        QCOMPARE(s.f->dump(), before);
        QVERIFY(ask.asked.isEmpty());
    }

    // A dialog closed while its cases are read is not answered: nothing is shown on it, nothing
    // fails.
    void closedWhileTheCasesAreRead()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        RecordingAskUser ask;
        {
            // The inner scope destroys the dialog while its read is still pending.
            PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
            QVERIFY(dialog.isReadingCases());
        }
        // Delivers whatever the abandoned read has already posted, so a late answer to the
        // destroyed dialog would show up here.
        QCoreApplication::processEvents();
        // A second dialog on the same service must still get its case list after the first read
        // was given up.
        PersonDirectoryDialog again(s.f->service(), nullptr, &ask);
        casesIn(again);
        QCOMPARE(comboTexts(childPersonDirectoryDialog<QComboBox>(&again, "personLinkCase")),
                 QStringList{"Incident C-17 [" + QString::number(s.incident) + "]"});
        QVERIFY(ask.asked.isEmpty());
    }

    void newPersonForm()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        QCOMPARE(header(&dialog), QString("New person"));
        QTableWidget *table = facts(&dialog);
        // Other tests address facts by row number (2, 3 and 11 to 15), so adding or moving a fact
        // here means checking those numbers too.
        QCOMPARE(table->rowCount(), 17);
        QCOMPARE(table->verticalHeaderItem(0)->text(), QString("Preferred name"));
        QCOMPARE(table->verticalHeaderItem(16)->text(), QString("Relevant background"));
        for (int row = 0; row < 17; ++row) {
            QCOMPARE(qobject_cast<QComboBox *>(table->cellWidget(row, 1))->currentText(), QString("Not asked"));
            QCOMPARE(qobject_cast<QComboBox *>(table->cellWidget(row, 1))->count(), 6);
            // Column 1 is left out because it holds the combo checked above.
            for (int column : {0, 2, 3})
                QVERIFY(table->item(row, column)->text().isEmpty());
        }
        QVERIFY(links(&dialog).isEmpty());
        // Nothing typed: closing asks nothing.
        dialog.reject();
        QVERIFY(ask.asked.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Saves the store refuses show the fixed text and write nothing.
    void saveRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("purpose");
        // -1 means that no fact besides the name is entered.
        QTest::addColumn<int>("extraRow");
        QTest::addColumn<QString>("extraValue");
        QTest::newRow("no reported name") << "" << "" << "" << -1 << "";
        QTest::newRow("name without source") << "Dana" << "" << "address" << -1 << "";
        QTest::newRow("name without purpose") << "Dana" << "examinee" << "" << -1 << "";
        QTest::newRow("impossible birth date") << "Dana" << "examinee" << "address" << 2 << "2026-02-30";
        QTest::newRow("mail without at sign") << "Dana" << "examinee" << "address" << 12 << "dana.example.test";
    }

    void saveRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QFETCH(QString, purpose);
        QFETCH(int, extraRow);
        QFETCH(QString, extraValue);
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        const QString before = s.f->dump();
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        // With no name the form stays untouched, so the first row tests saving an empty form.
        if (!name.isEmpty())
            typeFact(&dialog, 0, name, "reported", source, purpose);
        if (extraRow >= 0) {
            typeFact(&dialog, extraRow, extraValue, "reported", "form", "contact");
            // The birth date in row 2 goes with "day" in row 3, so the impossible 30 February is
            // tested in an otherwise filled-in pair.
            if (extraRow == 2)
                typeFact(&dialog, 3, "day", "reported", "form", "contact");
        }
        click(&dialog, "personSave");
        QCOMPARE(status(&dialog), kRefusal);
        // Still unnamed in the header: the refused save gave the draft no uuid.
        QCOMPARE(header(&dialog), QString("New person"));
        QCOMPARE(s.f->dump(), before);
    }

    // Valid facts while another program holds the write lock: Save says the database is busy (not
    // that the facts are wrong), in the dialog's language, changes nothing and keeps the draft;
    // Save after the lock stores it once.
    void busyDatabaseKeepsTheDraft_data()
    {
        // Picks the translator's language column. 0 stands for English and installs no translator.
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("revision");
        QTest::newRow("new person, en") << 0 << false;
        QTest::newRow("new person, he") << 1 << false;
        QTest::newRow("second revision, ru") << 3 << true;
    }

    void busyDatabaseKeepsTheDraft()
    {
        QFETCH(int, column);
        QFETCH(bool, revision);
        RowsTranslator translator(column);
        if (column > 0)
            QCoreApplication::installTranslator(&translator);
        // A failing check returns from the function early, so the removal is left to a guard.
        // Being declared after the translator, it runs before the translator is destroyed. When
        // nothing was installed the removal has no effect.
        const auto untranslate = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        const auto said = [&](const QString &english) {
            return column > 0 ? translator.value(english) : english;
        };
        const QString busy = QString::fromLatin1(SqliteConnection::anotherProgramBusyWriteText());
        // Makes sure the busy text is among the translator's rows before the comparisons below
        // rely on its translation.
        QVERIFY(translator.has(busy));
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        QString uuid;
        if (revision) {
            uuid = savePerson(*s.f, QStringLiteral("Dana Example"));
            QVERIFY(!uuid.isEmpty());
        }
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        if (revision) {
            auto *list = childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory");
            QCOMPARE(list->count(), 1);
            list->setCurrentRow(0);
            // A saved person's header is the uuid, " / " and the revision shown. It holds no
            // words, so it reads the same in every language.
            QCOMPARE(header(&dialog), uuid + " / 1");
        }
        typeName(&dialog, QStringLiteral("Typed Under Lock"));
        typeFact(&dialog, 14, "Teacher", "reported", "examinee", "background");

        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(s.f->path().toUtf8().constData(), &other), SQLITE_OK);
        // Closes the connection on an early return too. Closing also rolls back a transaction
        // still open, which frees the lock.
        const auto closeOther = qScopeGuard([&other] { sqlite3_close(other); });
        // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. Reading
        // stays possible, so dump() still works while the dialog's save is held off.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        const QString before = s.f->dump();
        click(&dialog, "personSave");
        QCOMPARE(status(&dialog), said(busy));
        QCOMPARE(s.f->dump(), before);
        // The failed save must not move the header on: revision 1 stays at 1, and a new person
        // still has no uuid.
        QCOMPARE(header(&dialog), revision ? uuid + " / 1" : said(QStringLiteral("New person")));
        QCOMPARE(facts(&dialog)->item(0, 0)->text(), QStringLiteral("Typed Under Lock"));
        QCOMPARE(facts(&dialog)->item(14, 0)->text(), QStringLiteral("Teacher"));
        // Releases the lock without having changed anything, so the next Save meets the same data
        // with the same draft.
        QCOMPARE(sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);

        click(&dialog, "personSave");
        QCOMPARE(status(&dialog), said(QStringLiteral("Person revision saved. Historical examinations were not changed.")));
        // A new person ends with 1 version, and the revised one with 2: the one saved before the
        // dialog opened and this one. A higher count would mean that the busy attempt had also
        // been stored.
        QCOMPARE(s.f->scalar("SELECT COUNT(*) FROM office_person_versions"), QString(revision ? "2" : "1"));
        // section() takes what follows the separator, so "uuid / 2" gives "2".
        QCOMPARE(header(&dialog).section(" / ", 1), QString(revision ? "2" : "1"));
        QCOMPARE(facts(&dialog)->item(0, 0)->text(), QStringLiteral("Typed Under Lock"));
        QVERIFY(ask.asked.isEmpty());
    }

    // Runs as the examiner. A link records the revision that was current when it was made, and
    // later revisions must leave it there.
    void saveTwiceKeepsTheLinkOnTheFrozenRevision()
    {
        Scene s = scene("eli");
        QVERIFY(s.f->isValid() && s.first > 0);
        RecordingAskUser ask;
        ask.yesAnswer = true;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        typeName(&dialog, QString::fromUtf8("דנה Example"));
        click(&dialog, "personSave");
        QCOMPARE(status(&dialog), QString("Person revision saved. Historical examinations were not changed."));
        const QString uuid = header(&dialog).section(" / ", 0, 0);
        // A uuid written without braces has 32 hex digits and 4 hyphens, 36 characters in total;
        // with braces it would be 38.
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(header(&dialog), uuid + " / 1");
        QCOMPARE(listed(&dialog), QStringList{QString::fromUtf8("דנה Example [") + uuid + "]"});
        // Saving a new person also selects it in the refreshed list.
        QCOMPARE(childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory")->currentRow(), 0);

        // Link revision 1 to the first participant.
        auto *cases = childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase");
        auto *participants = childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkParticipant");
        // Choosing the case fills the participant combo straight away, so this has to come before
        // a participant is picked.
        cases->setCurrentIndex(0);
        QCOMPARE(comboTexts(participants), (QStringList{"Dana Example [" + QString::number(s.first) + "]",
                                                        "Eli Other [" + QString::number(s.second) + "]"}));
        QCOMPARE(participants->currentIndex(), -1);
        participants->setCurrentIndex(0);
        click(&dialog, "personLink");
        QCOMPARE(ask.asked.size(), 1);
        // RecordingAskUser notes a question as kind, title and text joined by "|". The text names
        // the person, case and participant, so the user confirms the exact records to be linked.
        QCOMPARE(ask.asked.first(), "yes|People|Confirm this identity link. Existing case details and historical "
                                    "examinations will not be rewritten.\n"
                                        + uuid + "\nIncident C-17 [" + QString::number(s.incident) + "]\nDana Example ["
                                        + QString::number(s.first) + "]");
        QCOMPARE(status(&dialog), QString("Explicit case link saved. No historical data was rewritten."));
        // The linked participant drops out of the choices and cannot be picked here a second time.
        QCOMPARE(comboTexts(participants), QStringList{"Eli Other [" + QString::number(s.second) + "]"});
        // Expected in the order incident, participant, revision; the final 1 is the part that must
        // survive the next save.
        const QString frozen = "Linked case / participant / frozen profile revision: " + QString::number(s.incident)
            + " / " + QString::number(s.first) + " / 1";
        QCOMPARE(links(&dialog), frozen);

        // Revision 2 leaves the link on revision 1.
        typeFact(&dialog, 14, "Teacher", "reported", "examinee", "background");
        click(&dialog, "personSave");
        QCOMPARE(header(&dialog), uuid + " / 2");
        QCOMPARE(links(&dialog), frozen);
        QCOMPARE(s.f->scalar("SELECT COUNT(*) FROM office_person_versions"), QString("2"));
    }

    void linkNeedsASavedPersonAndAParticipant_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("new unsaved person") << "new";
        QTest::newRow("unsaved edits") << "edited";
        QTest::newRow("no participant selected") << "noParticipant";
        QTest::newRow("no case selected") << "noCase";
    }

    // Each situation leaves one requirement unmet. "new" has a case, a participant and a typed
    // name but no saved person; "edited" has a saved person whose draft differs from what is
    // stored; the other two stop short in the combos.
    void linkNeedsASavedPersonAndAParticipant()
    {
        QFETCH(QString, situation);
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        const QString uuid = savePersonAs(*s.f, "Dana Example");
        RecordingAskUser ask;
        // The question would be answered yes, so a missing check in the dialog would go on to
        // write a link and show up in the dump.
        ask.yesAnswer = true;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        if (situation != "new")
            childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory")->setCurrentRow(0);
        if (situation != "noCase")
            childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase")->setCurrentIndex(0);
        if (situation == "new" || situation == "edited")
            childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkParticipant")->setCurrentIndex(0);
        if (situation == "new")
            typeName(&dialog, "Someone New");
        if (situation == "edited")
            typeFact(&dialog, 11, "+972 50 000", "reported", "examinee", "contact");
        const QString before = s.f->dump();
        click(&dialog, "personLink");
        QCOMPARE(status(&dialog), kLinkFirst);
        // The refusal comes before the question, so the user is not asked to confirm something
        // that cannot be done.
        QVERIFY(ask.asked.isEmpty());
        QCOMPARE(s.f->dump(), before);
        Q_UNUSED(uuid);
    }

    void linkCancelledAtTheQuestion()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        savePersonAs(*s.f, "Dana Example");
        RecordingAskUser ask;
        ask.yesAnswer = false;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory")->setCurrentRow(0);
        childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase")->setCurrentIndex(0);
        childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkParticipant")->setCurrentIndex(1);
        const QString before = s.f->dump();
        // Answering no must leave even the status line alone, with neither a success nor an error
        // message.
        const QString statusBefore = status(&dialog);
        click(&dialog, "personLink");
        QCOMPARE(ask.asked.size(), 1);
        QCOMPARE(status(&dialog), statusBefore);
        QCOMPARE(s.f->dump(), before);
    }

    // Another program links the participant between the list and the click: the store refuses
    // and the dialog shows the store's message.
    void participantLinkedElsewhereMeanwhile()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        const QString uuid = savePersonAs(*s.f, "Dana Example");
        RecordingAskUser ask;
        ask.yesAnswer = true;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory")->setCurrentRow(0);
        childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase")->setCurrentIndex(0);
        // The combo was filled while this participant was still free. The link made below does not
        // refresh it, so the dialog goes on offering a choice that is out of date.
        childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkParticipant")->setCurrentIndex(0);
        {
            PersonMasterStore other(s.f->service());
            QString error;
            QVERIFY2(other.linkPersonToCase(uuid, 1, s.incident, s.first, error), qPrintable(error));
        }
        // Taken after the other link, so the comparison covers just what the dialog's own attempt
        // does.
        const QString before = s.f->dump();
        click(&dialog, "personLink");
        // The dialog's own checks pass here, so the message is the store's and not kLinkFirst.
        QCOMPARE(status(&dialog), PersonMasterStore::failureText());
        QCOMPARE(s.f->dump(), before);
    }

    // A second program saves revision 2 while this dialog shows revision 1: saving here is
    // refused, nothing is overwritten.
    void staleRevisionIsRefused()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        const QString uuid = savePersonAs(*s.f, "Dana Example");
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory")->setCurrentRow(0);
        QCOMPARE(header(&dialog), uuid + " / 1");
        // The stored person moves on to revision 2 while the dialog's draft is still based on 1,
        // and that mismatch is what the save below is refused for.
        QVERIFY(!savePerson(*s.f, "Dana Elsewhere", uuid, 1).isEmpty());
        const QString before = s.f->dump();
        typeFact(&dialog, 15, "MSc", "reported", "examinee", "background");
        click(&dialog, "personSave");
        QCOMPARE(status(&dialog), kRefusal);
        // The dialog stays on revision 1 and does not silently take over the newer one, which
        // would let the next Save overwrite it.
        QCOMPARE(header(&dialog), uuid + " / 1");
        QCOMPARE(s.f->dump(), before);
    }

    void unsavedEditsAskBeforeTheyAreLost()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        const QString a = savePersonAs(*s.f, "Anna First");
        const QString b = savePersonAs(*s.f, "Bert Second");
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        auto *list = childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory");
        list->setCurrentRow(0);
        // Read from the list and not taken from the uuids above, so the test does not depend on
        // the order in which people are listed.
        const QString firstUuid = list->item(0)->data(Qt::UserRole).toString();
        typeFact(&dialog, 13, "Haifa", "reported", "examinee", "contact");

        // Cancel: the edits stay, and so does the selection.
        ask.discardAnswer = false;
        list->setCurrentRow(1);
        // Exactly one question: putting the selection back on row 0 after the cancel must not ask
        // again.
        QCOMPARE(ask.asked, QStringList{"discard|People|Discard unsaved person changes?"});
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(facts(&dialog)->item(13, 0)->text(), QString("Haifa"));
        QCOMPARE(header(&dialog), firstUuid + " / 1");
        click(&dialog, "personNew");
        QCOMPARE(facts(&dialog)->item(13, 0)->text(), QString("Haifa"));
        dialog.reject();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // One question each for changing the row, pressing New and closing.
        QCOMPARE(ask.asked.size(), 3);

        // Reverting by hand counts as unchanged.
        typeFact(&dialog, 13, "", "not_asked", "", "");
        // The draft is compared with the stored facts, so typing the old values back leaves
        // nothing to lose and the count stays at 3.
        list->setCurrentRow(1);
        QCOMPARE(ask.asked.size(), 3);
        QCOMPARE(list->currentRow(), 1);

        // Discard: the other person is shown.
        typeFact(&dialog, 13, "Eilat", "reported", "examinee", "contact");
        ask.discardAnswer = true;
        list->setCurrentRow(0);
        QCOMPARE(ask.asked.size(), 4);
        QCOMPARE(header(&dialog), firstUuid + " / 1");
        // Neither "Haifa" nor "Eilat" was saved, so the first person comes back with this fact
        // empty.
        QVERIFY(facts(&dialog)->item(13, 0)->text().isEmpty());
        Q_UNUSED(a);
        Q_UNUSED(b);
    }

    void paging()
    {
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        // Names run from "Person 000" to "Person 100", one more than a page holds, which leaves a
        // second page with a single entry.
        for (int i = 0; i < 101; ++i)
            QVERIFY(!savePersonAs(*s.f, QStringLiteral("Person %1").arg(i, 3, 10, QLatin1Char('0'))).isEmpty());
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        QCOMPARE(listed(&dialog).size(), 100);
        // There is nothing before the first page, so the list stays as it is.
        click(&dialog, "personPrevious");
        QCOMPARE(listed(&dialog).size(), 100);
        click(&dialog, "personNext");
        QCOMPARE(listed(&dialog).size(), 1);
        const QStringList last = listed(&dialog);
        click(&dialog, "personNext"); // fewer than 100: nothing
        QCOMPARE(listed(&dialog), last);
        click(&dialog, "personPrevious");
        QCOMPARE(listed(&dialog).size(), 100);
        // Shows that Previous really went back to other people and did not just add to the list.
        QVERIFY(!listed(&dialog).contains(last.first()));
        QVERIFY(ask.asked.isEmpty());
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
        // The locale property and the translator are both in place before the dialog is built, so
        // its texts and layout direction start out in the language under test.
        qApp->setProperty("kestrilonUiLocale", language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);
        Scene s = scene();
        QVERIFY(s.f->isValid() && s.first > 0);
        savePersonAs(*s.f, QString::fromUtf8("דנה כהן"));
        savePersonAs(*s.f, "Eli Other");
        RecordingAskUser ask;
        PersonDirectoryDialog dialog(s.f->service(), nullptr, &ask);
        casesIn(dialog);
        QCOMPARE(dialog.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
        QCOMPARE(facts(&dialog)->layoutDirection(), uiLayoutDirection());
        // Selecting a person and a case makes the picture show filled facts and participants.
        childPersonDirectoryDialog<QListWidget>(&dialog, "personDirectory")->setCurrentRow(0);
        childPersonDirectoryDialog<QComboBox>(&dialog, "personLinkCase")->setCurrentIndex(0);
        dialog.show();
        QApplication::processEvents();
        saveScreenshot(&dialog, "people-" + language);
        if (language == "he")
            QVERIFY(dialog.windowTitle() != QLatin1String("People"));
        // The status column is wide enough for its longest label.
        auto *combo = qobject_cast<QComboBox *>(facts(&dialog)->cellWidget(0, 1));
        // Measured with the combo's own font, so the check follows whatever font the platform
        // supplies.
        QVERIFY(facts(&dialog)->columnWidth(1) >= combo->fontMetrics().horizontalAdvance(combo->itemText(1)) + 60);
        dialog.hide();
        qApp->removeTranslator(&translator);
    }

private:
    // The person is saved as whoever is signed in, since no user is passed. It creates a new
    // person at revision 1 on each call, even for a name already stored.
    static QString savePersonAs(IdentityFixture &f, const QString &name) { return savePerson(f, name); }
};

// Supplies a main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_PersonDirectoryDialog)
#include "tst_PersonDirectoryDialog.moc"

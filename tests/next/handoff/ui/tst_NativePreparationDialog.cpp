// The preparation window over real edition databases in a temporary folder: its start page and
// path checks, the embedded workspace, the read-only readiness report, the prepared offer, the
// access watch, and callers that switch the exam or destroy the window from inside a question.

#include "WorkspaceTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "tests/next/OfficeTestSupport.h"
#include "tests/next/PlanTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "evidence/InterfaceText.h"
#include "evidence/ui/ScreenFit.h"
#include "next/handoff/ui/NativePreparationDialog.h"
#include "next/handoff/ui/OfficeAskUser.h"
#include "next/review/RecordedWorkScope.h"
#include "next/workspace/ui/Workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <memory>

using KestrilonNext::NativePreparationDialog;
using KestrilonNext::Workspace;
using WorkspaceTest::ScriptedAsk;

namespace {

// The readiness report's resting text. The tests expect it on a fresh window, right after a
// database is embedded, and again once the attribution or the exam changes after a report. It is
// compared as a whole, so a change of wording in the window has to be repeated here.
const QString resetNotice = QStringLiteral(
    "Handoff readiness has not been checked, or workspace content/selection changed. Check again. This does not "
    "authorize recording; actual transfer always rechecks saved evidence.");
// Refusal by the path rules, before the store is tried. The tests keep it apart from cannotOpen,
// so a failure shows which stage turned the file down.
const QString badChoice = QStringLiteral(
    "Choose a New .ksnext file, or an existing independent schema-2, schema-3, schema-4 or schema-5 file. No file "
    "was imported or replaced.");
// Refusal after the path rules have passed: the store itself could not open or create the file.
// One text covers a held lock, a foreign file, another key and a missing folder, so the tests
// cannot tell these causes apart by the message.
const QString cannotOpen = QStringLiteral(
    "Cannot open this workspace. It must be an unlocked schema-2, schema-3, schema-4 or schema-5 Next database for "
    "the user key of this user account. Legacy databases are not migrated. Keep any failed New file for inspection; nothing is "
    "overwritten.");
// Replaces whatever the report said once access lapses, so an earlier "offer available" does not
// stay on the screen while the window is paused.
const QString pausedReadiness = QStringLiteral("Access paused. No current handoff readiness is asserted.");

// A switchable access guard: throws while `lapsed` is set; counts its calls.
struct Access
{
    // Held through shared pointers because the window keeps a copy of the guard: flipping the flag
    // in the test reaches that copy, and the copy stays valid even if it outlives this struct. The
    // atomics allow the guard to be called from another thread without a data race.
    std::shared_ptr<std::atomic<bool>> lapsed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    // The closure captures copies of the two pointers, not this struct. It counts before it looks
    // at the flag, so a refused call is counted like a passed one.
    NativePreparationDialog::AccessGuard guard() const
    {
        auto flag = lapsed;
        auto count = calls;
        return [flag, count]() {
            ++*count;
            if (flag->load())
                throw KestrilonNext::Error(QStringLiteral("Original account sign-in required"));
        };
    }
};

// Hidden and System are asked for so that dot files and dangling links are listed too; a stray
// file left by a refused open would otherwise go unseen. Sorting by name makes two listings of an
// unchanged folder equal. Only names are compared, so tests that care about contents also take a
// digest.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// A closed edition database holding one frozen READY examination of `questions` questions.
QString readyDatabase(const QString &path, int questions = 2)
{
    // A local store, gone when the function returns. That matters because a store that is still
    // alive keeps the file from being opened elsewhere, as the "held by another workspace" row
    // shows, and callers open this path in the window next.
    KestrilonNext::Store store;
    store.open(path, true);
    const StoreTest::Scene scene = StoreTest::makeScene(store);
    PlanTest::freezeManual(store, scene, questions);
    return scene.examId;
}

// Searches the whole tree below the parent, so from the window it also reaches widgets inside the
// embedded workspace. The result is null when the name or the type does not match, and most
// callers dereference it at once: only ask for widgets that exist in the state under test.
template <typename T>
T *named(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

QString readiness(NativePreparationDialog &dialog)
{
    return named<QTextEdit>(&dialog, "originalHandoffReadinessStatus")->toPlainText();
}

// Works before and after a database is opened, because the start page that holds this label is
// hidden, not removed, when the workspace comes in.
QString statusNativePreparationDialog(NativePreparationDialog &dialog)
{
    return named<QLabel>(&dialog, "nativePreparationStatus")->text();
}

// Null until an open has succeeded, which is how the tests tell an embedded workspace from a
// refused file.
Workspace *workspaceOf(NativePreparationDialog &dialog)
{
    return dialog.findChild<Workspace *>(QStringLiteral("nativePreparationWorkspace"));
}

// Uses isHidden, not isVisible: in a window that was never shown every child counts as not
// visible, while isHidden tells whether the label itself was hidden. Many tests here never show
// the window.
bool paused(NativePreparationDialog &dialog)
{
    return !named<QLabel>(&dialog, "preparationAccessStatus")->isHidden();
}

// A draft examination beside `examId` (same case and examinee), listed in the workspace.
QString draftBeside(Workspace *workspace, const QString &examId)
{
    // The case and the examinee are copied from the ready exam's record, so the new draft differs
    // from it by exam only. The exam is created straight in the store, behind the workspace's
    // back, so the selectors are refreshed before a caller looks for the draft in them.
    const QJsonObject exam = workspace->store().loadRecord(QStringLiteral("exams"), examId);
    const QString draft = workspace->store().createExam(exam.value(QStringLiteral("case_id")).toString(),
                                                       exam.value(QStringLiteral("person_id")).toString(), QJsonObject{});
    workspace->refreshSelectors();
    return draft;
}

// Answers the Office page's binding confirmation; may act from inside the question.
// The interface texts in one language column of the table (0 keeps English) while it lives;
// afterwards no translator and no locale.
class NativePreparationDialogLanguage
{
public:
    // With column 0 no translator is installed but the locale code is still set, so (0, "en")
    // changes only the property while (1, "he") changes both. Create it before the window, so that
    // the window is built in the language and, by reverse order of destruction, is gone before the
    // language is taken away.
    NativePreparationDialogLanguage(int column, const QString &code) : m_translator(column)
    {
        if (column > 0)
            qApp->installTranslator(&m_translator);
        qApp->setProperty("kestrilonUiLocale", code);
    }
    // Runs also when a failed check leaves the test early, so the next row does not inherit the
    // language. Removing a translator that was not installed does nothing, which covers column 0.
    // Setting an invalid QVariant removes the dynamic property altogether.
    ~NativePreparationDialogLanguage()
    {
        qApp->removeTranslator(&m_translator);
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
    // A copy would clear the application's locale when it died, while the first object still
    // counted on it.
    NativePreparationDialogLanguage(const NativePreparationDialogLanguage &) = delete;
    NativePreparationDialogLanguage &operator=(const NativePreparationDialogLanguage &) = delete;

private:
    // A member, so it lives as long as it is installed: the destructor's body uninstalls it before
    // the member itself is destroyed.
    RowsTranslator m_translator;
};

class ScriptedOfficeAsk : public KestrilonNext::OfficeAskUser
{
public:
    bool confirmWarning(QWidget *, const QString &title, const QString &) override
    {
        // The title is noted before the callback runs, so the question is on record whatever the
        // callback does. The answer is read only afterwards, so a callback may still change it.
        asked << title;
        if (during)
            during();
        return answer;
    }
    QStringList asked;
    // Stands for every question until a test changes it; unlike the answers given to ScriptedAsk
    // it is not tied to a single question. The default refuses.
    bool answer = false;
    std::function<void()> during;
};

}

// Qt Test calls init and cleanup around each data row, not just each test function, so every row
// works in its own folder and may reuse file names such as ready.ksnext. Within a test the order
// of declarations matters: the question object, and any guard or language, come before the window
// that uses them, so the window is destroyed first.
class tst_NativePreparationDialog : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that init can make a fresh set for each row and cleanup can destroy it at
    // a known moment.
    std::unique_ptr<StoreTest::Folders> m_folders;
    QString m_root;

    // The window receives only the address of the question object, so ask must outlive it. Without
    // an access argument an empty guard is passed, which means the window does not pause; an empty
    // re-authentication callback means no resume button is offered.
    std::unique_ptr<NativePreparationDialog> makeDialog(ScriptedAsk &ask, bool transfer = true,
                                                        const Access *access = nullptr,
                                                        NativePreparationDialog::Reauthenticate reauth = {})
    {
        return std::make_unique<NativePreparationDialog>(nullptr, transfer,
                                                         access ? access->guard() : NativePreparationDialog::AccessGuard(),
                                                         std::move(reauth), NativePreparationDialog::OfficePolicy(),
                                                         &ask);
    }

    // A window over a database with a ready exam, the exam selected and the attribution typed.
    std::unique_ptr<NativePreparationDialog> readyDialog(ScriptedAsk &ask, QString *examId,
                                                         const Access *access = nullptr, int questions = 2)
    {
        // Returns null when the open fails, so callers check the pointer before anything else. The
        // exam id is filled in before that, from the database built here.
        const QString path = m_root + QStringLiteral("/ready.ksnext");
        *examId = readyDatabase(path, questions);
        auto dialog = makeDialog(ask, true, access);
        if (!dialog->openPreparationDatabase(path, false))
            return nullptr;
        Workspace *workspace = workspaceOf(*dialog);
        workspace->refreshSelectors();
        WorkspaceTest::selectById(workspace, QStringLiteral("examSelector"), *examId);
        // The padding is deliberate. The offer is expected to carry "Examiner A", which proves the
        // trimming, while the field keeps the raw text: typing an x at its end gives "  Examiner A
        // x".
        workspace->attributionField()->setText(QStringLiteral("  Examiner A "));
        return dialog;
    }

private slots:
    void init()
    {
        m_folders = std::make_unique<StoreTest::Folders>();
        m_root = m_folders->path(QStringLiteral("work"));
        // A failed check in init makes Qt Test skip the test body, so no test runs without its
        // folder.
        QVERIFY(QDir().mkpath(m_root));
    }

    // Runs after the test's local objects are gone, also when a check failed, so windows owned by
    // a local pointer have closed their files before the folders are dropped.
    void cleanup() { m_folders.reset(); }

    void startPage_data()
    {
        // Decides one thing in the layout: with transfer there is a prepare button and seven
        // items, without it no such button and six items.
        QTest::addColumn<bool>("transfer");
        QTest::newRow("classic window, with transfer") << true;
        QTest::newRow("preview, without transfer") << false;
    }

    void startPage()
    {
        QFETCH(bool, transfer);
        ScriptedAsk ask;
        auto dialog = makeDialog(ask, transfer);
        QCOMPARE(dialog->objectName(), QStringLiteral("nativePreparationDialog"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Kestrilon - Examinees, Cases & Preparation (Development)"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // Read before the window is shown, so this is the size the constructor sets and does not
        // depend on the screen.
        QCOMPARE(dialog->size(), QSize(1280, 860));
        QCOMPARE(readiness(*dialog), resetNotice);
        QCOMPARE(statusNativePreparationDialog(*dialog), QString());
        QVERIFY(paused(*dialog) == false);
        QVERIFY(named<QPushButton>(dialog.get(), "preparationResumeAccess")->isHidden());
        // findChild gives null for a missing button, so this asks that the button does not exist
        // at all in the preview, not merely that it is hidden or disabled.
        QCOMPARE(named<QPushButton>(dialog.get(), "prepareOriginalTransfer") != nullptr, transfer);
        QVERIFY(named<QTextEdit>(dialog.get(), "originalHandoffReadinessStatus")->isReadOnly());

        // The top-level order is part of the interface: the preview modes insert above it.
        auto *layout = qobject_cast<QVBoxLayout *>(dialog->layout());
        QVERIFY(layout);
        QCOMPARE(layout->itemAt(0)->widget()->objectName(), QStringLiteral("preparationAccessStatus"));
        QCOMPARE(layout->itemAt(1)->widget()->objectName(), QStringLiteral("preparationResumeAccess"));
        // Item 2 is the start page. It is recognised by containing the status label, since its own
        // name is not what the other tests rely on.
        QVERIFY(layout->itemAt(2)->widget()->isAncestorOf(named<QLabel>(dialog.get(), "nativePreparationStatus")));
        QCOMPARE(layout->itemAt(3)->widget()->objectName(), QStringLiteral("checkOriginalHandoffReadiness"));
        QCOMPARE(layout->itemAt(4)->widget()->objectName(), QStringLiteral("originalHandoffReadinessStatus"));
        QCOMPARE(qobject_cast<QPushButton *>(layout->itemAt(5)->widget())->text(),
                 QStringLiteral("Return to original graphs"));
        // Six fixed items: the pause label, the resume button, the start page, the check button,
        // the report and the return button. Transfer adds the seventh. These positions hold before
        // an open; afterwards the workspace stands at index 0 and pushes the rest down by one.
        QCOMPARE(layout->count(), transfer ? 7 : 6);
        // Qt makes push buttons in a dialog auto-default, so Enter in a text field could press one
        // of them. Each button has to have that switched off, and the text is printed to show
        // which one does not.
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            QVERIFY2(!button->autoDefault(), qPrintable(button->text()));

        // Without an access guard nothing ever pauses.
        QVERIFY(dialog->ensureAccess(false));
        // The argument separates a plain check (false) from an explicit resume (true). Only the
        // second lifts a pause once the guard passes again; here, with no guard, both simply
        // succeed.
        QVERIFY(dialog->ensureAccess(true));
        QVERIFY(!paused(*dialog));
    }

    void refusedPaths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("createNew");
        QTest::addColumn<QString>("prepare"); // none, file, dir, link-missing, link-db
        QTest::newRow("empty") << "" << true << "none";
        // Passed on as it stands, without the folder in front: refusedPaths joins only names that
        // are not blank.
        QTest::newRow("only spaces") << "   " << true << "none";
        QTest::newRow("another suffix") << "new.txt" << true << "none";
        QTest::newRow("no suffix") << "ksnext" << true << "none";
        QTest::newRow("suffix inside the name") << "new.ksnext.txt" << true << "none";
        // The suffix has to end the name. A window that trimmed the path first would accept this
        // row and create a file the user did not name.
        QTest::newRow("blank after the suffix") << "new.ksnext " << true << "none";
        // Create mode must not replace a file, whatever is in it; the same path with open mode
        // would get past this rule and be judged by the store.
        QTest::newRow("existing file, create mode") << "taken.ksnext" << true << "file";
        QTest::newRow("missing file, open mode") << "missing.ksnext" << false << "none";
        QTest::newRow("folder, open mode") << "folder.ksnext" << false << "dir";
        QTest::newRow("folder, create mode") << "folder.ksnext" << true << "dir";
        QTest::newRow("dangling link, create mode") << "link.ksnext" << true << "link-missing";
        QTest::newRow("link to a database, open mode") << "link.ksnext" << false << "link-db";
    }

    void refusedPaths()
    {
        QFETCH(QString, name);
        QFETCH(bool, createNew);
        QFETCH(QString, prepare);
        // A blank name is used raw, so "   " reaches the window as three spaces, while "new.txt"
        // becomes a path inside the work folder. Joined to the folder, a blank name would test a
        // different case.
        const QString path = name.trimmed().isEmpty() ? name : m_root + QLatin1Char('/') + name;
        if (prepare == QLatin1String("file")) {
            // The file object lives only inside this branch, so the text is flushed and the file
            // closed before the listing is taken and the window looks at it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a database");
        } else if (prepare == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(path));
        } else if (prepare == QLatin1String("link-missing")) {
            // The target is not created. QFile::exists follows links and says false here, so a
            // create check built on existence alone would take the path as free and write through
            // the link.
            QVERIFY(QFile::link(m_root + QStringLiteral("/target.ksnext"), path));
        } else if (prepare == QLatin1String("link-db")) {
            // The target is a database the window would accept under its own name, so the link is
            // the only reason left for refusing this row.
            readyDatabase(m_root + QStringLiteral("/target.ksnext"));
            QVERIFY(QFile::link(m_root + QStringLiteral("/target.ksnext"), path));
        }
        // Taken after the row's files are in place and before the window exists, so any difference
        // later comes from the refused open.
        const QStringList before = listing(m_root);
        // Most rows have no target. The digest is compared only with a second one taken the same
        // way, so those rows ask merely that the result stays the same; the link-db row asks that
        // the database behind the link was not written to.
        const QByteArray targetDigest = StoreTest::fileSha256(m_root + QStringLiteral("/target.ksnext"));
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        QVERIFY(!dialog->openPreparationDatabase(path, createNew));
        QCOMPARE(statusNativePreparationDialog(*dialog), badChoice);
        QVERIFY(!workspaceOf(*dialog));
        QCOMPARE(listing(m_root), before);
        QCOMPARE(StoreTest::fileSha256(m_root + QStringLiteral("/target.ksnext")), targetDigest);
        // A refused path is reported on the start page only; no message box or question may come
        // up.
        QVERIFY(ask.asked.empty());
    }

    void createsANewDatabaseAndEmbedsTheWorkspace_data()
    {
        // The rows show that the suffix is compared without regard to case and that blanks inside
        // the name are allowed, in contrast to the blank after the suffix in refusedPaths.
        QTest::addColumn<QString>("name");
        QTest::newRow("lower-case suffix") << "new.ksnext";
        QTest::newRow("capital suffix") << "NEW.KSNEXT";
        QTest::newRow("mixed suffix and blanks inside") << "case file.KsNext";
    }

    void createsANewDatabaseAndEmbedsTheWorkspace()
    {
        QFETCH(QString, name);
        const QString path = m_root + QLatin1Char('/') + name;
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        QVERIFY(dialog->openPreparationDatabase(path, true));
        Workspace *workspace = workspaceOf(*dialog);
        QVERIFY(workspace);
        QVERIFY(!workspace->isWindow());
        QCOMPARE(workspace->hostingMode(), 1);
        // The workspace goes in above everything else, the pause label included. Code that
        // addresses the layout by index has to allow for this shift after an open.
        QCOMPARE(qobject_cast<QVBoxLayout *>(dialog->layout())->itemAt(0)->widget(), workspace);
        QVERIFY(named<QLabel>(dialog.get(), "nativePreparationStatus")->parentWidget()->isHidden());
        QVERIFY(!workspace->isHidden());
        QCOMPARE(readiness(*dialog), resetNotice);
        // The workspace brings in buttons that become children of a dialog, so the check made on
        // the start page is repeated for them.
        for (QPushButton *button : workspace->findChildren<QPushButton *>())
            QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
        // Read from the file while the window still has it open, so the new database must already
        // be complete on disk and not only after closing. A new file is made with schema 5,
        // although schemas 2 to 5 can be opened.
        QCOMPARE(StoreTest::sqlite(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(StoreTest::sqlite(path, "SELECT value FROM metadata WHERE key='schema_version'"), QStringLiteral("5"));

        // Once embedded, no second database: nothing said, nothing created.
        QVERIFY(!dialog->openPreparationDatabase(m_root + QStringLiteral("/second.ksnext"), true));
        QCOMPARE(statusNativePreparationDialog(*dialog), QString());
        QVERIFY(!QFile::exists(m_root + QStringLiteral("/second.ksnext")));

        // Destroying the window closes the store and releases the lock: the file opens again.
        dialog.reset();
        // A second window on the same path would be refused while the first store lived, so
        // success here proves that destruction gave the file back.
        auto again = makeDialog(ask);
        QVERIFY(again->openPreparationDatabase(path, false));
    }

    // The window fits the screen as it shows; the workspace a new database brings in is larger
    // than the screen, and the window is fitted again: its frame stays within the screen and
    // its own buttons within it, in either direction of writing.
    void staysOnTheScreenOnceTheWorkspaceIsIn_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("code");
        QTest::newRow("English") << 0 << "en";
        QTest::newRow("Hebrew") << 1 << "he";
    }

    void staysOnTheScreenOnceTheWorkspaceIsIn()
    {
        QFETCH(int, column);
        QFETCH(QString, code);
        // Comes before the window, so its texts and its writing direction are set up in the row's
        // language.
        const NativePreparationDialogLanguage language(column, code);
        // This test needs the application-wide watcher that fits windows to the screen.
        // selectorRowWholeOnASmallScreen deletes such watchers, so it is started here and does not
        // depend on the order of the tests.
        ScreenFit::watchApplication();
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        const QRect free = dialog->screen()->availableGeometry();
        // Retried, since the position and the frame of a window may settle only some events after
        // it is exposed.
        QTRY_VERIFY(free.contains(dialog->frameGeometry()));
        QVERIFY(dialog->openPreparationDatabase(m_root + QStringLiteral("/fit.ksnext"), true));
        QCOMPARE(dialog->layoutDirection(), column > 0 ? Qt::RightToLeft : Qt::LeftToRight);
        // What the layout's pending request does from the event loop, done now: the window
        // takes the workspace's size.
        dialog->layout()->activate();
        // The layout has just enlarged the window; fitting it again follows through the event
        // loop, so the condition is polled. On failure the message gives the window's size and
        // position beside the free area.
        QTRY_VERIFY2(free.contains(dialog->frameGeometry()),
                     qPrintable(QStringLiteral("%1x%2 at %3,%4 on %5x%6")
                                    .arg(dialog->width()).arg(dialog->height()).arg(dialog->x()).arg(dialog->y())
                                    .arg(free.width()).arg(free.height())));
        // One more pass through the event loop, so that layout work left over from the last resize
        // is done before the buttons are measured.
        QTest::qWait(0);
        const QRect inside = dialog->rect();
        // The window's own buttons (readiness, return, prepare): whole, and inside the window.
        int shown = 0;
        // Direct children only: this leaves out the buttons of the start page and of the
        // workspace, which have other parents and may lie inside scrolled areas.
        for (QPushButton *button : dialog->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
            // The resume button is also a direct child but stays hidden without a lapse, so it has
            // no place to be checked.
            if (button->isHidden())
                continue;
            ++shown;
            // Button positions are relative to their parent; mapTo turns them into the window's
            // coordinates, in which the window itself begins at 0,0.
            const QRect at(button->mapTo(dialog.get(), QPoint(0, 0)), button->size());
            // Being inside is not enough: a layout short of space can squash a button to a sliver
            // that is still inside, so its height is held against its minimum as well.
            QVERIFY2(inside.contains(at) && button->height() >= button->minimumSizeHint().height(),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in %6x%7")
                                    .arg(button->text()).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                    .arg(inside.width()).arg(inside.height())));
        }
        // Keeps the loop from passing without having checked anything: the check, return and
        // prepare buttons must all have been seen.
        QCOMPARE(shown, 3);
        Workspace *workspace = workspaceOf(*dialog);
        QVERIFY(workspace && workspace->isVisible());
    }

    // On a 1024 x 768 screen the window with a new database is about 1000 pixels wide: every
    // control of the workspace's selector row is whole there and none lies over another, in
    // either direction of writing.
    void selectorRowWholeOnASmallScreen_data() { staysOnTheScreenOnceTheWorkspaceIsIn_data(); }

    void selectorRowWholeOnASmallScreen()
    {
        QFETCH(int, column);
        QFETCH(QString, code);
        const NativePreparationDialogLanguage language(column, code);
        // The test's screen is 800 x 600: the watcher that fits windows to it would undo the
        // 1024 x 768 fit below.
        qDeleteAll(qApp->findChildren<ScreenFit *>(QString(), Qt::FindDirectChildrenOnly));
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QVERIFY(dialog->openPreparationDatabase(m_root + QStringLiteral("/row.ksnext"), true));
        dialog->layout()->activate();
        const QRect screen(0, 0, 1024, 768);
        // The screen is passed in as a rectangle, so the result does not depend on the display the
        // test happens to run on.
        ScreenFit::fitInto(*dialog, screen);
        // The lower bound keeps the case meaningful: the row has to be judged at about the width
        // of the small screen, not at some narrower or leftover size.
        QVERIFY(dialog->width() <= screen.width() && dialog->width() >= 900);
        // The layout follows a resize with a delay. Measured before the two widths agree, the
        // controls would still have the places of the larger window.
        QTRY_COMPARE(dialog->layout()->geometry().width(), dialog->width());
        QTest::qWait(0);
        // Checked again because the event pass in between could have resized the window once more.
        QVERIFY2(dialog->width() >= 900, qPrintable(QString::number(dialog->width())));
        Workspace *workspace = workspaceOf(*dialog);
        QVERIFY(workspace && workspace->isVisible());
        QList<QWidget *> controls;
        // The selector row's controls with object names. The order matters for the first and the
        // last, whose parents decide below where labels are looked for.
        for (const char *name : {"examineeSelector", "caseSelector", "examSelector", "examinerAttribution", "createExam",
                                 "openWorkflow", "nativePreparationSections"})
            controls << named<QWidget>(workspace, name);
        // Asked for through interfaceText, so that the words match what the labels show in the
        // row's language.
        const QStringList labels{interfaceText("Examinee"), interfaceText("Case"),
                                 interfaceText("Page")};
        // The labels are found by their text, and the same word may stand elsewhere in the
        // workspace. Only labels that share a parent with the first or the last control are
        // therefore taken.
        const QWidget *first = controls.first()->parentWidget();
        const QWidget *last = controls.last()->parentWidget();
        for (QLabel *label : workspace->findChildren<QLabel *>())
            if ((label->parentWidget() == first || label->parentWidget() == last) && labels.contains(label->text()))
                controls << label;
        // Seven named controls and three labels. A label that was not found, or one found twice,
        // changes the sum and fails here, not silently in the loop below.
        QCOMPARE(controls.size(), 10);
        const QRect inside = dialog->rect();
        QVector<QRect> at;
        for (QWidget *control : qAsConst(controls)) {
            // A name for the failure message; labels without an object name are told apart by
            // their text.
            const QString what = control->objectName().isEmpty() ? control->property("text").toString()
                                                                 : control->objectName();
            const QRect rect(control->mapTo(dialog.get(), QPoint(0, 0)), control->size());
            QVERIFY2(control->isVisible(), qPrintable(what));
            // A control narrower than its minimum hint cuts off its contents even when it lies
            // wholly inside the window.
            QVERIFY2(inside.contains(rect) && control->width() >= control->minimumSizeHint().width(),
                     qPrintable(QStringLiteral("%1: %2 px wide (needs %3) at %4,%5 in %6 px")
                                    .arg(what).arg(control->width()).arg(control->minimumSizeHint().width())
                                    .arg(rect.x()).arg(rect.y()).arg(inside.width())));
            // Each control is compared with those before it, so every pair is tested once: 45
            // pairs for ten controls. Rectangles that only touch do not intersect: one covering x
            // 0 to 9 and one starting at x 10 pass.
            for (int i = 0; i < at.size(); ++i)
                QVERIFY2(!at.at(i).intersects(rect),
                         qPrintable(QStringLiteral("%1 lies over the control at %2,%3 %4x%5")
                                        .arg(what).arg(at.at(i).x()).arg(at.at(i).y()).arg(at.at(i).width())
                                        .arg(at.at(i).height())));
            at << rect;
        }
    }

    void refusesWhatTheStoreCannotOpen_data()
    {
        // Each row has a valid suffix and passes the path rules, so the refusal has to come from
        // the store and bring the cannotOpen text.
        QTest::addColumn<QString>("which");
        QTest::newRow("held by another workspace") << "locked";
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("sealed for another account") << "otherKey";
        QTest::newRow("new file in a missing folder") << "missingFolder";
    }

    void refusesWhatTheStoreCannotOpen()
    {
        QFETCH(QString, which);
        QString path = m_root + QStringLiteral("/held.ksnext");
        bool createNew = false;
        // Declared outside the branch so that the store, and with it the lock, is held until the
        // test ends. Inside the branch it would be released before the window tried to open the
        // file.
        std::unique_ptr<KestrilonNext::Store> holder;
        if (which == QLatin1String("locked")) {
            readyDatabase(path);
            holder = StoreTest::openStore(path);
        } else if (which == QLatin1String("garbage")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Bytes without SQLite's file header: the file exists and has the right suffix, but
            // its contents cannot be read as a database.
            file.write(QByteArray(8192, 'x'));
        } else if (which == QLatin1String("otherKey")) {
            readyDatabase(path);
            // The order counts: the database is made under the first key and only then is the key
            // changed, so the window meets a file it has no key for.
            m_folders->useKey(QStringLiteral("other-user"));
        } else {
            // The folder is not created. The listing taken below would show it if the failed open
            // had made it on the way.
            path = m_root + QStringLiteral("/absent/new.ksnext");
            createNew = true;
        }
        const QStringList before = listing(m_root);
        const QByteArray digest = StoreTest::fileSha256(path);
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        QVERIFY(!dialog->openPreparationDatabase(path, createNew));
        QCOMPARE(statusNativePreparationDialog(*dialog), cannotOpen);
        QVERIFY(!workspaceOf(*dialog));
        // The start page stays usable after a failed open, so another file can be chosen in the
        // same window.
        QVERIFY(!named<QLabel>(dialog.get(), "nativePreparationStatus")->parentWidget()->isHidden());
        // A failed open must leave the file as it was, byte for byte. The listing after it also
        // catches companion files, such as a lock, that the attempt left behind.
        QCOMPARE(StoreTest::fileSha256(path), digest);
        QCOMPARE(listing(m_root), before);
    }

    void choosersOpenWhatWasChosen()
    {
        const QString path = m_root + QStringLiteral("/chosen.ksnext");
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        // Cancelled: nothing happens.
        named<QPushButton>(dialog.get(), "createPreparationDatabase")->click();
        // The cast is needed because QCOMPARE wants both sides to have the same type, and this
        // container counts in size_t.
        QCOMPARE(ask.asked.size(), size_t(1));
        QCOMPARE(ask.asked[0].kind, QStringLiteral("save"));
        QCOMPARE(ask.asked[0].title, QStringLiteral("NEW independent preparation database"));
        QCOMPARE(ask.asked[0].text, QStringLiteral("Kestrilon Next (*.ksnext)"));
        QVERIFY(!workspaceOf(*dialog));
        // An existing file offered to the open chooser's counterpart is refused by the path rules.
        ask.answer(true, path);
        // No file exists at this path yet, so open mode refuses it just like the "missing file,
        // open mode" row. The same path is accepted a moment later in create mode, which shows
        // that the mode decides and that a refusal does not block the next attempt.
        named<QPushButton>(dialog.get(), "openPreparationDatabase")->click();
        QCOMPARE(ask.asked.back().kind, QStringLiteral("open"));
        QCOMPARE(ask.asked.back().title, QStringLiteral("Existing independent Next database (schema 2, 3, 4 or 5)"));
        QCOMPARE(statusNativePreparationDialog(*dialog), badChoice);
        ask.answer(true, path);
        named<QPushButton>(dialog.get(), "createPreparationDatabase")->click();
        QVERIFY(workspaceOf(*dialog));
        QCOMPARE(StoreTest::sqlite(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
    }

    void destroyedInsideAChooser_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("create") << "createPreparationDatabase";
        QTest::newRow("open") << "openPreparationDatabase";
    }

    void destroyedInsideAChooser()
    {
        QFETCH(QString, button);
        const QString path = m_root + QStringLiteral("/late.ksnext");
        ScriptedAsk ask;
        // Taken out of the smart pointer because the answer deletes the window itself; a second
        // owner would delete it twice. The QPointer turns null when that happens, which is what
        // the test looks at.
        auto *dialog = makeDialog(ask).release();
        QPointer<NativePreparationDialog> watch(dialog);
        // The window dies while its own button handler waits for the chooser, and the chooser then
        // still returns a good path. The handler must notice that its object is gone and stop,
        // without touching a member.
        ask.answer(true, path, [dialog]() { delete dialog; });
        dialog->findChild<QPushButton *>(button)->click();
        QVERIFY(!watch);
        // With the create button, a handler that carried on after the deletion would leave this
        // file or its lock behind, even if it did not crash.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
    }

    void readinessReport_data()
    {
        QTest::addColumn<QString>("attribution");
        QTest::addColumn<bool>("available");
        QTest::newRow("attributed") << "Examiner A" << true;
        QTest::newRow("no attribution") << "  " << false;
    }

    void readinessReport()
    {
        QFETCH(QString, attribution);
        QFETCH(bool, available);
        ScriptedAsk ask;
        QString examId;
        // Three questions instead of the usual two, so the number in the report has to come from
        // this exam.
        auto dialog = readyDialog(ask, &examId, nullptr, 3);
        QVERIFY(dialog);
        const QString path = m_root + QStringLiteral("/ready.ksnext");
        // Typed over the value from readyDialog. The blank row shows that spaces alone count as no
        // attribution.
        workspaceOf(*dialog)->attributionField()->setText(attribution);
        // The audit count before the check; equal counts afterwards show that looking at readiness
        // records nothing in the database.
        const QString audit = StoreTest::sqlite(path, "SELECT count(*) FROM audit");
        named<QPushButton>(dialog.get(), "checkOriginalHandoffReadiness")->click();
        const QStringList lines = readiness(*dialog).split(QLatin1Char('\n'));
        if (available) {
            QCOMPARE(lines.value(0), QStringLiteral("Source handoff offer available - Frozen question count: 3. No "
                                                    "transfer or recording occurred."));
            QCOMPARE(lines.value(lines.size() - 2),
                     QStringLiteral("Frozen question count: 3. Source handoff offer is available; no original examinee "
                                    "mapping, copy, hardware check or recording has occurred."));
            // The explanation after the dash is the same in both rows; only the word between the
            // colon and the dash changes from passed to blocked.
            QVERIFY(lines.contains(QStringLiteral("Examiner attribution: passed - A typed name is attribution, not "
                                                  "authentication or a signature.")));
        } else {
            QCOMPARE(lines.value(0), QStringLiteral("Handoff remains blocked or unverified. Correct the requirements "
                                                    "below; no transfer or recording occurred."));
            QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("Handoff remains blocked or unverified. Correct the "
                                                                   "listed requirements and check again."));
            QVERIFY(lines.contains(QStringLiteral("Examiner attribution: blocked - A typed name is attribution, not "
                                                  "authentication or a signature.")));
        }
        QCOMPARE(lines.value(1), QStringLiteral("Saved-state preflight snapshot - development only, not professional "
                                                "approval."));
        // Eleven lines: the headline at index 0, the snapshot note at 1, seven lines at 2 to 8
        // among which the attribution stands, the conclusion at 9 and the closing disclaimer at
        // 10. Adding a requirement changes this sum, while the checks that count from the end go
        // on working.
        QCOMPARE(lines.size(), 3 + 7 + 1);
        QCOMPARE(lines.last(), QStringLiteral("This snapshot is not an authorization token. Original examinee mapping, "
                                              "expected-answer settings, backup and start confirmation remain separate "
                                              "explicit actions."));
        QCOMPARE(StoreTest::sqlite(path, "SELECT count(*) FROM audit"), audit);
        // The check stores no offer.
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
        // Any tracked change resets the report.
        workspaceOf(*dialog)->attributionField()->setText(QStringLiteral("Examiner B"));
        QCOMPARE(readiness(*dialog), resetNotice);
    }

    void readinessWithoutWorkspace()
    {
        ScriptedAsk ask;
        auto dialog = makeDialog(ask);
        // The button can be pressed before a database is open; it then answers with an instruction
        // in the report and does not open a message box.
        named<QPushButton>(dialog.get(), "checkOriginalHandoffReadiness")->click();
        QCOMPARE(readiness(*dialog), QStringLiteral("Open a preparation database and select an examination first. "
                                                    "Nothing was transferred or started."));
    }

    void readinessInHebrew()
    {
        RowsTranslator hebrew(1);
        // Stops early when the table could not be loaded; without rows the comparisons below would
        // say nothing about the translations.
        QVERIFY(!hebrew.isEmpty());
        qApp->installTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        ScriptedAsk ask;
        QString examId;
        auto dialog = readyDialog(ask, &examId);
        QVERIFY(dialog);
        named<QPushButton>(dialog.get(), "checkOriginalHandoffReadiness")->click();
        // Text and direction are copied out first, so that the language can be taken back before
        // the checks. A failing check leaves the function at once and would otherwise hand Hebrew
        // on to the tests that follow.
        const QString text = readiness(*dialog);
        const bool rightToLeft = dialog->layoutDirection() == Qt::RightToLeft;
        qApp->removeTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QVERIFY(rightToLeft);
        // The lookup still works after the translator is uninstalled, since it reads the object's
        // own rows. The placeholder is filled by hand with 2, the question count that readyDialog
        // uses here.
        QVERIFY2(text.startsWith(hebrew.value(QStringLiteral("Source handoff offer available - Frozen question count: "
                                                             "%1. No transfer or recording occurred."))
                                     .replace(QStringLiteral("%1"), QStringLiteral("2"))
                                 + QLatin1Char('\n')),
                 qPrintable(text));
        // Every step, statusNativePreparationDialog and detail of the document has a translation.
        QVERIFY2(text.contains(hebrew.value(QStringLiteral("Examiner attribution")) + QStringLiteral(": ")
                               + hebrew.value(QStringLiteral("passed")) + QStringLiteral(" - ")
                               + hebrew.value(QStringLiteral("A typed name is attribution, not authentication or a "
                                                             "signature."))),
                 qPrintable(text));
        // The English report uses this word in several lines, so finding it here points to a line
        // that slipped through untranslated.
        QVERIFY2(!text.contains(QStringLiteral("handoff")), qPrintable(text));
    }

    void preparedOfferClosesTheWindow()
    {
        ScriptedAsk ask;
        QString examId;
        auto dialog = readyDialog(ask, &examId);
        QVERIFY(dialog);
        // The window was not started with exec, so nothing blocks: the press builds the offer,
        // stores it, closes the workspace and accepts, and the result can be read right after the
        // click.
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const QJsonObject offer = dialog->preparedOffer();
        QCOMPARE(offer.value("contract").toString(), QStringLiteral("native-prepared-offer-1"));
        // The field holds "  Examiner A " with blanks on both sides; the offer carries the trimmed
        // name.
        QCOMPARE(offer.value("actor").toString(), QStringLiteral("Examiner A"));
        QCOMPARE(offer.value("binding").toObject().value("exam_id").toString(), examId);
        // The offer names the file by its canonical path, with links resolved. Comparing against
        // the plain path would fail wherever the temporary folder itself lies behind a link.
        QCOMPARE(offer.value("database").toString(),
                 QFileInfo(m_root + QStringLiteral("/ready.ksnext")).canonicalFilePath());
        QVERIFY(ask.asked.empty());
    }

    void offerRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no workspace") << "none" << "Open a preparation workspace first";
        QTest::newRow("no attribution") << "blank" << "Enter examiner attribution before preparing a transfer";
        QTest::newRow("draft exam") << "draft" << "Use a frozen READY exam, not an active rehearsal or mutable draft";
    }

    void offerRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        ScriptedAsk ask;
        std::unique_ptr<NativePreparationDialog> dialog;
        if (setup == QLatin1String("none")) {
            dialog = makeDialog(ask);
        } else {
            QString examId;
            dialog = readyDialog(ask, &examId);
            QVERIFY(dialog);
            Workspace *workspace = workspaceOf(*dialog);
            if (setup == QLatin1String("blank")) {
                // Spaces and a tab, so trimming has to cover all white space and not only blanks.
                workspace->attributionField()->setText(QStringLiteral(" \t "));
            } else {
                WorkspaceTest::selectById(workspace, QStringLiteral("examSelector"), draftBeside(workspace, examId));
            }
        }
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(ask.asked.size(), size_t(1));
        QCOMPARE(ask.asked[0].kind, QStringLiteral("warn"));
        QCOMPARE(ask.asked[0].objectName, QStringLiteral("transferNotPrepared"));
        QCOMPARE(ask.asked[0].title, QStringLiteral("Transfer Not Prepared"));
        QCOMPARE(ask.asked[0].text, message);
        // A new QDialog already has this result, since Rejected is 0. The check therefore says
        // that the window was not accepted, not that it was closed.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
    }

    // The careless caller: the warning's answer switches the exam, or destroys the window.
    void warningAnswerSwitchesTheExam()
    {
        ScriptedAsk ask;
        QString examId;
        auto dialog = readyDialog(ask, &examId);
        QVERIFY(dialog);
        Workspace *workspace = workspaceOf(*dialog);
        WorkspaceTest::selectById(workspace, QStringLiteral("examSelector"), draftBeside(workspace, examId));
        // Runs while the warning about the draft is still open, and selects the ready exam. The
        // refused press must not go on with that exam: it ends without an offer, and only a new
        // press may prepare one.
        ask.answer(true, QString(), [workspace, examId]() {
            WorkspaceTest::selectById(workspace, QStringLiteral("examSelector"), examId);
        });
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(ask.texts("warn"), QStringList{"Use a frozen READY exam, not an active rehearsal or mutable draft"});
        QCOMPARE(workspace->currentExamId(), examId);
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(readiness(*dialog), resetNotice);
        // The next press prepares the exam now selected.
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(dialog->preparedOffer().value("binding").toObject().value("exam_id").toString(), examId);
    }

    void warningAnswerDestroysTheWindow()
    {
        ScriptedAsk ask;
        auto *dialog = makeDialog(ask).release();
        QPointer<NativePreparationDialog> watch(dialog);
        ask.answer(true, QString(), [dialog]() { delete dialog; });
        // Called directly and without a workspace, which is the shortest way to the warning. The
        // window is deleted inside it, so nothing after the question may use the object.
        dialog->acceptPreparedOffer();
        QVERIFY(!watch);
    }

    void workspaceThatRefusesToCloseKeepsTheWindowOpen()
    {
        ScriptedAsk ask;
        QString examId;
        auto dialog = readyDialog(ask, &examId);
        QVERIFY(dialog);
        Workspace *workspace = workspaceOf(*dialog);
        // While this handle lives the workspace counts as having recorded work under way and
        // refuses to close. Resetting the handle ends that work.
        auto running = workspace->recordedWorkScope()->begin(QStringLiteral("en"));
        QVERIFY(running);
        // The offer is built and stored before the workspace is asked to close. When the close is
        // refused the window stays open with the offer kept, and the user sees the workspace's
        // notice, not a failed preparation.
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(ask.asked.size(), size_t(1));
        QCOMPARE(ask.asked[0].objectName, QStringLiteral("recordedWorkCloseNotice"));
        // The offer stays stored until the next tracked change.
        QCOMPARE(dialog->preparedOffer().value("contract").toString(), QStringLiteral("native-prepared-offer-1"));
        // Returning is held up by the same refusal. Only a return that succeeds withdraws the
        // offer, so this one must leave it in place.
        dialog->reject();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(dialog->preparedOffer().value("contract").toString(), QStringLiteral("native-prepared-offer-1"));
        // A tracked change makes the stored offer outdated, since it was built with the earlier
        // name, so it is dropped at once.
        workspace->attributionField()->setText(QStringLiteral("Examiner B"));
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
        running.reset();
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(dialog->preparedOffer().value("actor").toString(), QStringLiteral("Examiner B"));
    }

    void returnLeavesNoOffer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("return button") << "button";
        QTest::newRow("window close") << "close";
        QTest::newRow("escape") << "escape";
    }

    void returnLeavesNoOffer()
    {
        QFETCH(QString, how);
        ScriptedAsk ask;
        QString examId;
        auto dialog = readyDialog(ask, &examId);
        QVERIFY(dialog);
        // Running work is the means to a stored offer in an open window: without it the press
        // below would accept and close. It is released again before the return, which would
        // otherwise be refused as well.
        auto running = workspaceOf(*dialog)->recordedWorkScope()->begin(QStringLiteral("en"));
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QVERIFY(!dialog->preparedOffer().isEmpty());
        running.reset();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        if (how == QLatin1String("button")) {
            // The return button is looked up by its English text, which is right only because this
            // test installs no translator.
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Return to original graphs"))
                    button->click();
        } else if (how == QLatin1String("close")) {
            dialog->close();
        } else {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        }
        QVERIFY(dialog->isHidden());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // All three ways out have to withdraw the offer. A caller that reads it after a return
        // must not find one the user has walked away from.
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
    }

    // Unsaved Office text: the workspace asks; Cancel keeps the window, an answer that destroys
    // the window leaves nothing behind.
    void unsavedOfficeTextOnReturn_data()
    {
        QTest::addColumn<QString>("answer"); // cancel, discard, destroy
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("discard") << "discard";
        QTest::newRow("destroy inside the question") << "destroy";
    }

    void unsavedOfficeTextOnReturn()
    {
        QFETCH(QString, answer);
        ScriptedAsk ask;
        QString examId;
        auto owned = readyDialog(ask, &examId);
        QVERIFY(owned);
        // Released because one row deletes the window inside the question. The other rows delete
        // it by hand at the end.
        auto *dialog = owned.release();
        QPointer<NativePreparationDialog> watch(dialog);
        workspaceOf(*dialog)->page(17); // the Office page
        auto *notes = dialog->findChild<QTextEdit *>(QStringLiteral("officeReviewNotes"));
        QVERIFY(notes);
        // Text that was typed but not saved; this is what makes the workspace ask before it
        // closes.
        notes->setPlainText(QStringLiteral("pending review note"));
        dialog->show();
        if (answer == QLatin1String("destroy"))
            ask.answer(true, QString(), [dialog]() { delete dialog; });
        else
            ask.answer(answer == QLatin1String("discard"));
        dialog->reject();
        QCOMPARE(ask.asked.size(), size_t(1));
        QCOMPARE(ask.asked[0].kind, QStringLiteral("discard"));
        if (answer == QLatin1String("destroy")) {
            // Checked before anything else is read: in this row the window and its notes field are
            // gone, so the test has to end here.
            QVERIFY(!watch);
            return;
        }
        QVERIFY(watch);
        QCOMPARE(dialog->isVisible(), answer == QLatin1String("cancel"));
        // Discard empties the field, while Cancel leaves the typed note as it was.
        QCOMPARE(notes->toPlainText().isEmpty(), answer == QLatin1String("discard"));
        delete dialog;
    }

    void accessLapseWithinASecond()
    {
        ScriptedAsk ask;
        Access access;
        QString examId;
        auto dialog = readyDialog(ask, &examId, &access);
        QVERIFY(dialog);
        Workspace *workspace = workspaceOf(*dialog);
        auto running = workspace->recordedWorkScope()->begin(QStringLiteral("en"));
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QVERIFY(!dialog->preparedOffer().isEmpty());
        running.reset();
        // The field still holds the padded name, so setting the bare one counts as a change and
        // clears the stored offer. The next press then has to build a new one, and with no work
        // running it is accepted.
        workspace->attributionField()->setText(QStringLiteral("Examiner A"));
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // Puts the result back to 0 so that a later acceptance could be told from this one.
        dialog->setResult(0);

        // The window is shown again (as the classic window would) with a stored offer.
        auto again = workspace->recordedWorkScope()->begin(QStringLiteral("en"));
        named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->click();
        QVERIFY(!dialog->preparedOffer().isEmpty());
        again.reset();
        access.lapsed->store(true);
        // Even before the watch notices, the offer is withheld while the guard throws.
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
        // The window's own watch has to notice the lapse, as the test calls nothing that would
        // pause it. The long limit only leaves room for slow machines; the wait ends as soon as
        // the pause shows.
        QTRY_VERIFY_WITH_TIMEOUT(paused(*dialog), 30000);
        QVERIFY(workspace->isHidden());
        QVERIFY(!workspace->isEnabled());
        QCOMPARE(readiness(*dialog), pausedReadiness);
        QVERIFY(!named<QPushButton>(dialog.get(), "checkOriginalHandoffReadiness")->isEnabled());
        QVERIFY(!named<QPushButton>(dialog.get(), "prepareOriginalTransfer")->isEnabled());
        // No re-authentication callback: no resume button.
        QVERIFY(named<QPushButton>(dialog.get(), "preparationResumeAccess")->isHidden());
        // Unsaved text stays in memory.
        QCOMPARE(workspace->attributionField()->text(), QStringLiteral("Examiner A"));

        // The guard passes again: the window stays paused without an explicit resume.
        access.lapsed->store(false);
        // Read after the guard passes again. Waiting for more than one further call, for example
        // from 10 to at least 12, makes sure the watch has met the passing guard before the window
        // is expected to be still paused.
        const int calls = access.calls->load();
        QTRY_VERIFY_WITH_TIMEOUT(access.calls->load() > calls + 1, 30000);
        QVERIFY(paused(*dialog));
        QCOMPARE(dialog->preparedOffer(), QJsonObject());
        // Nothing may be prepared, opened or accepted while paused.
        QVERIFY(!dialog->openPreparationDatabase(m_root + QStringLiteral("/x.ksnext"), true));
        // While paused this returns quietly: the result stays 0 and no warning appears, although
        // the guard would pass now. The pause itself blocks the way, not the guard's latest
        // answer.
        dialog->acceptPreparedOffer();
        QCOMPARE(dialog->result(), 0);
        QVERIFY(ask.texts("warn").isEmpty());
        // The explicit resume: the guard is asked again and, since it passes, the workspace is
        // shown and enabled with its unsaved text as it was.
        QVERIFY(dialog->ensureAccess(true));
        QVERIFY(!paused(*dialog));
        QVERIFY(!workspace->isHidden());
        QVERIFY(workspace->isEnabled());
        QCOMPARE(workspace->attributionField()->text(), QStringLiteral("Examiner A"));
    }

    void inputIntoThePausedWorkspaceIsSwallowed()
    {
        ScriptedAsk ask;
        Access access;
        QString examId;
        auto dialog = readyDialog(ask, &examId, &access);
        QVERIFY(dialog);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        Workspace *workspace = workspaceOf(*dialog);
        QLineEdit *field = workspace->attributionField();
        // Focus is set so that the keys arrive as they would from a user; the first one, typed
        // with access intact, proves that the field takes input at all.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_X);
        QCOMPARE(field->text(), QStringLiteral("  Examiner A x"));
        // The next key follows without waiting for the periodic watch. It has to be checked as it
        // arrives: the y is dropped and the window is paused by that key.
        access.lapsed->store(true);
        QTest::keyClick(field, Qt::Key_Y);
        QCOMPARE(field->text(), QStringLiteral("  Examiner A x"));
        QVERIFY(paused(*dialog));
        QVERIFY(workspace->isHidden());
        QCOMPARE(readiness(*dialog), pausedReadiness);
    }

    void resumeAccess_data()
    {
        QTest::addColumn<QString>("reauth"); // yes, no, throws
        QTest::addColumn<bool>("guardPassesAgain");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("signed in, access current") << "yes" << true << true;
        QTest::newRow("signed in, guard still refuses") << "yes" << false << false;
        QTest::newRow("sign-in cancelled") << "no" << true << false;
        QTest::newRow("sign-in failed") << "throws" << true << false;
    }

    void resumeAccess()
    {
        QFETCH(QString, reauth);
        QFETCH(bool, guardPassesAgain);
        QFETCH(bool, resumed);
        ScriptedAsk ask;
        Access access;
        int asked = 0;
        // The callback captures the test's variables by reference. They are declared before the
        // window, so they are still there whenever it calls.
        auto dialog = std::make_unique<NativePreparationDialog>(
            nullptr, true, access.guard(),
            [&]() -> bool {
                ++asked;
                if (reauth == QLatin1String("throws"))
                    throw KestrilonNext::Error(QStringLiteral("Authenticated account required"));
                return reauth == QLatin1String("yes");
            },
            NativePreparationDialog::OfficePolicy(), &ask);
        QVERIFY(dialog->openPreparationDatabase(m_root + QStringLiteral("/resume.ksnext"), true));
        access.lapsed->store(true);
        // The plain check notices the lapse and pauses the window at once, so the test need not
        // wait for the watch.
        QVERIFY(!dialog->ensureAccess(false));
        auto *resume = named<QPushButton>(dialog.get(), "preparationResumeAccess");
        // With a re-authentication callback the paused window offers the resume button;
        // accessLapseWithinASecond shows the opposite without one.
        QVERIFY(!resume->isHidden());
        // Set before the click because resuming asks the guard again after the sign-in. In the
        // second row the sign-in succeeds and the guard still throws, so the window stays paused.
        access.lapsed->store(!guardPassesAgain);
        resume->click();
        // One click asks for one sign-in, whatever its outcome. A callback that throws must count
        // as a refusal and not leave the button's handler as an exception.
        QCOMPARE(asked, 1);
        QCOMPARE(!paused(*dialog), resumed);
        QCOMPARE(resume->isHidden(), resumed);
        QCOMPARE(workspaceOf(*dialog)->isHidden(), !resumed);
    }

    void lapsedAccessRefusesTheOpen()
    {
        ScriptedAsk ask;
        Access access;
        access.lapsed->store(true);
        auto dialog = makeDialog(ask, true, &access);
        const QString path = m_root + QStringLiteral("/refused.ksnext");
        QVERIFY(!dialog->openPreparationDatabase(path, true));
        // The guard is asked before the disk is touched, so a refused create leaves no empty
        // database behind.
        QVERIFY(!QFile::exists(path));
        QVERIFY(paused(*dialog));
        // The whole start page is disabled, so the choosers cannot be reached while access is
        // paused.
        QVERIFY(!named<QLabel>(dialog.get(), "nativePreparationStatus")->parentWidget()->isEnabled());
        QCOMPARE(readiness(*dialog), pausedReadiness);
    }

    // The store asks the same guard: a guard that lapses during the open leaves the start page.
    void accessLapsingDuringTheOpen()
    {
        ScriptedAsk ask;
        auto calls = std::make_shared<int>(0);
        auto dialog = std::make_unique<NativePreparationDialog>(
            nullptr, true,
            [calls]() {
                // Call 1 passes, which lets the window begin the open; call 2 and later ones
                // throw, so the refusal falls in the middle of it. The counter is shared, so each
                // copy of the guard adds to the same count.
                if (++*calls > 1)
                    throw KestrilonNext::Error(QStringLiteral("Workflow role required"));
            },
            NativePreparationDialog::Reauthenticate(), NativePreparationDialog::OfficePolicy(), &ask);
        const QString path = m_root + QStringLiteral("/lapse.ksnext");
        QVERIFY(!dialog->openPreparationDatabase(path, true));
        QVERIFY(!workspaceOf(*dialog));
        // The refusal shows as a failed open, because it came from the store. The start page
        // stays, and the half-made database and its lock are cleaned away.
        QCOMPARE(statusNativePreparationDialog(*dialog), cannotOpen);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
    }

    // The embedded Office page asks its binding confirmation through the window's Office
    // question; the answer switches the exam in the workspace before it says yes.
    void bindingConfirmationGoesThroughTheOfficeQuestion()
    {
        const QString path = m_root + QStringLiteral("/office.ksnext");
        // Its policy is given both to the store that prepares the data and to the window, so both
        // work against the same Office host.
        OfficeTest::Host host;
        QString examinerId;
        QString otherExam;
        {
            // The store lives only in this block. It has to be gone before the window opens the
            // same file, which it would otherwise hold locked.
            KestrilonNext::Store store(KestrilonNext::StoreAccessGuard(), host.policy());
            store.open(path, true);
            const StoreTest::Scene scene = StoreTest::makeScene(store);
            otherExam = store.createExam(scene.caseId, scene.personId, QJsonObject{});
            examinerId = OfficeTest::registerExaminer(store, QStringLiteral("Avi Cohen"), QStringLiteral("ST-A"));
        }
        ScriptedAsk ask;
        ScriptedOfficeAsk officeAsk;
        // Two question objects, so the test can tell who asked: the binding confirmation must
        // reach officeAsk, while the workspace's question about unsaved text goes to ask.
        NativePreparationDialog dialog(nullptr, true, NativePreparationDialog::AccessGuard(),
                                       NativePreparationDialog::Reauthenticate(), host.policy(), &ask, &officeAsk);
        QVERIFY(dialog.openPreparationDatabase(path, false));
        Workspace *workspace = workspaceOf(dialog);
        workspace->attributionField()->setText(QStringLiteral("Admin A"));
        workspace->page(17); // the Office page
        auto *examiners = dialog.findChild<QComboBox *>(QStringLiteral("officeExaminers"));
        QVERIFY(examiners);
        examiners->setCurrentIndex(examiners->findData(examinerId));
        // Stays unsaved as long as the binding is refused, which is why a switch of the exam later
        // makes the workspace ask.
        dialog.findChild<QLineEdit *>(QStringLiteral("officeWorkflowAccountId"))->setText(QStringLiteral("rivka"));
        // The whole database as SQL text. Comparing two dumps shows that answering no changed
        // nothing anywhere, not only in the examiner's record.
        const QString dump = StoreTest::sqlite(path, ".dump");
        dialog.findChild<QPushButton *>(QStringLiteral("officeBindAccount"))->click();
        QCOMPARE(officeAsk.asked, QStringList{"Confirm explicit account binding"});
        QCOMPARE(StoreTest::sqlite(path, ".dump"), dump);
        QVERIFY(ask.asked.empty());

        // Yes, after trying to switch the exam from inside the answer: the workspace asks (through
        // the window's question) before dropping the pending account text, is told Cancel, and
        // keeps its exam; the binding shown when asked is saved.
        const QString shownExam = workspace->currentExamId();
        officeAsk.answer = true;
        // Runs inside the confirmation. Selecting the other exam makes the workspace ask about the
        // pending text, so a second question is answered while the first is still open.
        officeAsk.during = [workspace, otherExam]() {
            WorkspaceTest::selectById(workspace, QStringLiteral("examSelector"), otherExam);
        };
        ask.answer(false);
        dialog.findChild<QPushButton *>(QStringLiteral("officeBindAccount"))->click();
        QCOMPARE(officeAsk.asked.size(), 2);
        QCOMPARE(ask.asked.size(), size_t(1));
        QCOMPARE(ask.asked[0].objectName, QStringLiteral("unsavedOfficePrompt"));
        QCOMPARE(workspace->currentExamId(), shownExam);
        const QJsonObject latest = OfficeTest::latestProfile(workspace->store(), examinerId);
        // The saved binding carries the account id "42", not the typed "rivka". It is read from
        // the store's latest profile, so it was really saved and is not just shown on the page.
        QCOMPARE(latest.value("workflow_account_binding").toObject().value("account").toObject().value("account_id").toString(),
                 QStringLiteral("42"));
        QCOMPARE(readiness(dialog), resetNotice);
    }

    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("code");
        QTest::newRow("English") << 0 << "en";
        QTest::newRow("Hebrew") << 1 << "he";
    }

    // Pictures for a person to look at when KESTRILON_SCREENSHOT_DIR is set.
    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, code);
        const QString folder = qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR");
        // Checked before any translator or locale is set, so a skipped row leaves nothing to undo.
        if (folder.isEmpty())
            QSKIP("KESTRILON_SCREENSHOT_DIR is not set");
        std::unique_ptr<RowsTranslator> translator;
        if (column > 0) {
            translator = std::make_unique<RowsTranslator>(column);
            qApp->installTranslator(translator.get());
        }
        qApp->setProperty("kestrilonUiLocale", code);
        {
            ScriptedAsk ask;
            auto start = makeDialog(ask);
            start->show();
            QVERIFY(QTest::qWaitForWindowExposed(start.get()));
            // QPixmap::save does not create folders, so the named folder has to exist. The
            // language code in the file name keeps the second row from overwriting the first.
            start->grab().save(QDir(folder).filePath(QStringLiteral("preparation-start-%1.png").arg(code)));
            QString examId;
            auto ready = readyDialog(ask, &examId);
            QVERIFY(ready);
            ready->show();
            QVERIFY(QTest::qWaitForWindowExposed(ready.get()));
            named<QPushButton>(ready.get(), "checkOriginalHandoffReadiness")->click();
            // Gives the window a moment to lay out and paint the new report before the picture is
            // taken.
            QTest::qWait(50);
            ready->grab().save(QDir(folder).filePath(QStringLiteral("preparation-readiness-%1.png").arg(code)));
        }
        if (translator)
            qApp->removeTranslator(translator.get());
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }
};

// Supplies main with an application object, which the widgets need. The class with Q_OBJECT is
// defined in this source file, so the generated moc code has to be included after it.
QTEST_MAIN(tst_NativePreparationDialog)
#include "tst_NativePreparationDialog.moc"

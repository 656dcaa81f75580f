// The launcher's start-up called in-process as main calls it: the language list, the interface
// language (given, chosen or refused), the database path (given, chosen or cancelled), the
// synthetic demonstration and the workspace run, with every question answered by a script or,
// for the chooser and the save dialog themselves, by driving the real dialogs.

#include "LauncherTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "launcher/SyntheticDemo.h"
#include "launcher/ui/DevelopmentLauncher.h"
#include "next/workspace/ui/Workspace.h"

#include <QTemporaryDir>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using KestrilonNext::developmentLauncherNeedsWindows;
using KestrilonNext::runDevelopmentLauncher;
using KestrilonNext::Workspace;
using LauncherTest::ScriptedAsk;

namespace {

// The English source text of the save dialog's title is also the key for tableText, which compares
// it whole with the first entry of a row. A changed character, the em dash included, makes the
// lookup return "<no row>".
const QString caption = QStringLiteral("New development database — do not select an existing kestrilon database");
// Compared as one string, so the order of the rows and the final newline count as well as the
// words. The codes stand in the order of the table's columns: en is 0, he is 1, es is 5.
const QString languageListDevelopmentLauncher = QStringLiteral("en | English\nhe | Hebrew\nar | Arabic\nru | Russian\nfr | French\nes | Spanish\n");

// Element 0 stands for the program name, as in argv, so the options under test begin at index 1.
QStringList argumentsOf(const QStringList &options)
{
    return QStringList{QStringLiteral("kestrilon-next-lab")} + options;
}

// Blocks until the launcher returns, so whatever has to happen during the run (a WorkspaceWatcher,
// scripted answers) must be set up before the call. The buffer is always passed, which lets a test
// ask for the printed text without touching the real standard output.
int launch(const QStringList &options, ScriptedAsk *ask, QByteArray *output = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const int code = runDevelopmentLauncher(argumentsOf(options), ask, &buffer);
    if (output)
        *output = buffer.data();
    return code;
}

// Hidden and system entries are included so that a leftover dot file also breaks the tests that
// expect an empty folder. "." and ".." are left out because no folder would be empty with them.
QStringList folderEntriesDevelopmentLauncher(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The interface text table's translation of `english` in column `column` (0 English), read from
// the source file rather than through the translator under test.
QString tableText(const QString &english, int column)
{
    // Both failures return a text starting with "<" instead of an empty string, so a failed lookup
    // shows up as a mismatch with a readable value. A row without the wanted column gives an empty
    // string.
    QFile file(QStringLiteral(KESTRILON_SOURCE_DIR "/next/interface-text.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no table>");
    for (const QJsonValue &row : QJsonDocument::fromJson(file.readAll()).array())
        if (row.toArray().at(0).toString() == english)
            return row.toArray().at(column).toString();
    return QStringLiteral("<no row>");
}

// Only a visible window counts, so the result is null before the workspace is shown and again
// after it has closed. The watcher relies on the first, the smoke test on the second.
Workspace *shownWorkspace()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *workspace = dynamic_cast<Workspace *>(widget))
            if (workspace->isVisible())
                return workspace;
    return nullptr;
}

// Runs `look` once the workspace window is shown during a launcher run; a run that never shows
// it, or hangs, ends its loop with 99 so the test fails instead of waiting.
class WorkspaceWatcher
{
public:
    // Construct it before launch(), which blocks: the timer is started here, but its ticks arrive
    // only once the launcher runs an event loop. `look` is then called from inside that loop,
    // while the workspace and its store still exist.
    explicit WorkspaceWatcher(std::function<void(Workspace *)> look) : m_look(std::move(look))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Time is counted in ticks of 20 ms, not read from a clock, so ticks lost while the
            // loop is busy make the real limit longer. The count also goes on after the window was
            // seen, so it limits a run whose window stays open.
            m_elapsed += 20;
            if (!m_seen) {
                if (Workspace *workspace = shownWorkspace()) {
                    // Set before the call because `look` may itself run the event loop, for
                    // example through QTest::qWait. A tick arriving in there would otherwise find
                    // the window again and start `look` a second time.
                    m_seen = true;
                    m_look(workspace);
                    return;
                }
            }
            // The limit is passed on tick 1501: 1500 ticks make exactly 30000, which is not yet
            // greater.
            if (m_elapsed > 30000) {
                m_timer.stop();
                QCoreApplication::exit(99);
            }
        });
        m_timer.start(20);
    }
    bool seen() const { return m_seen; }

private:
    std::function<void(Workspace *)> m_look;
    QTimer m_timer;
    int m_elapsed = 0;
    bool m_seen = false;
};

}

// A function ending in _data fills the rows for the test of the same name, and the test runs once
// per row. Tests make their files in a StoreTest::Folders of their own. What they share is the
// application object with its language property and translators, which cleanup() resets or checks
// after each row.
class tst_DevelopmentLauncher : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    // Qt's file dialog keeps its state in QtProject.conf of the config folder: the test's own.
    void initTestCase()
    {
        // A failure here makes Qt Test skip the tests, so none of them runs with the user's own
        // dialog settings.
        QVERIFY(m_config.isValid());
        // Must happen before the first QFileDialog is made. The folder is a member, so it lasts
        // through all tests and is removed with the test object.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    void cleanup();
    void languageListWinsOverEverything_data();
    void languageListWinsOverEverything();
    void givenInterfaceLanguage_data();
    void givenInterfaceLanguage();
    void refusedInterfaceLanguage_data();
    void refusedInterfaceLanguage();
    void chooserPicksLanguageOfSaveCaption_data();
    void chooserPicksLanguageOfSaveCaption();
    void chooserCancelledCreatesNothing();
    void chooserAnswerOutsideItemsRefused();
    void smokeWithoutDatabaseEndsWithTwo();
    void windowsOnlyWhereTheRunMayShowOne_data();
    void windowsOnlyWhereTheRunMayShowOne();
    void smokeOnNewDatabaseClosesAfterDelay();
    void demoThroughChosenFileUntilWindowClosed();
    void demoRefusedOnTakenNames_data();
    void demoRefusedOnTakenNames();
    void fileTakenWhileDialogOpen();
    void workspaceFailureAnsweredByCriticalBox();
    void realLanguageChooser();
    void realSaveDialogIsTranslated();
    void demoWorkspaceScreens_data();
    void demoWorkspaceScreens();
    void workspaceWithinTheScreen_data();
    void workspaceWithinTheScreen();
};

void tst_DevelopmentLauncher::cleanup()
{
    // Setting an invalid QVariant removes the dynamic property. Without this the language of one
    // row would still be there in the next, and the tests that expect no language after a refused
    // or cancelled start would fail.
    qApp->setProperty("kestrilonUiLocale", QVariant());
    // No translator may outlive a run: an English source comes back unchanged.
    QCOMPARE(QCoreApplication::translate("KestrilonInterface", "Cancel"), QStringLiteral("Cancel"));
}

void tst_DevelopmentLauncher::languageListWinsOverEverything_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("alone") << QStringList();
    // The "@" in the rows is a placeholder: the folder is made anew for each row, so its path is
    // not known when the table is filled.
    QTest::newRow("with smoke test") << QStringList{"--smoke-test"};
    QTest::newRow("with unsupported language") << QStringList{"--ui-language", "xx"};
    QTest::newRow("with demo") << QStringList{"--create-synthetic-demo", "--database", "@/demo.ksnext"};
    QTest::newRow("after the others") << QStringList{"--smoke-test", "--ui-language", "he", "--database", "@/x.ksnext"};
}

void tst_DevelopmentLauncher::languageListWinsOverEverything()
{
    QFETCH(QStringList, extra);
    StoreTest::Folders folders;
    const QString folder = folders.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    // Replaces "@" inside each option, so "@/demo.ksnext" becomes the work folder's path followed
    // by "/demo.ksnext". Options without "@" stay as they are.
    extra.replaceInStrings(QStringLiteral("@"), folder);
    ScriptedAsk ask;
    QByteArray output;
    // The extra options would lead elsewhere on their own: an unsupported language ends with 4 and
    // a smoke test without a database with 2. Exit code 0 here shows that the list is printed
    // before any of them is judged.
    QCOMPARE(launch(QStringList{"--list-interface-languages"} + extra, &ask, &output), 0);
    QCOMPARE(QString::fromUtf8(output), languageListDevelopmentLauncher);
    QVERIFY(ask.asked.empty());
    QVERIFY(folderEntriesDevelopmentLauncher(folder).isEmpty());
    // The property stays unset because printing the list does not choose an interface language,
    // even when --ui-language he is given beside it.
    QVERIFY(!qApp->property("kestrilonUiLocale").isValid());
}

void tst_DevelopmentLauncher::givenInterfaceLanguage_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("rightToLeft");
    // An empty value means that the option is left out altogether. A smoke test then falls back to
    // English instead of opening the chooser.
    QTest::newRow("none in a smoke test") << QString() << "en" << false;
    QTest::newRow("Hebrew") << "Hebrew" << "he" << true;
    QTest::newRow("he") << "he" << "he" << true;
    // A region is dropped: "ar_EG" must end up as the plain code "ar". The rows around it show
    // that English names are accepted too, in either case of the first letter.
    QTest::newRow("region form") << "ar_EG" << "ar" << true;
    QTest::newRow("French name") << "french" << "fr" << false;
}

void tst_DevelopmentLauncher::givenInterfaceLanguage()
{
    QFETCH(QString, given);
    QFETCH(QString, code);
    QFETCH(bool, rightToLeft);
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("new.ksnext"));
    ScriptedAsk ask;
    QStringList options{"--smoke-test", "--database", path};
    if (!given.isEmpty())
        options << "--ui-language" << given;
    QString locale;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    QString caseTab;
    // The values are copied into locals while the window is open, because the workspace is no
    // longer there to ask once launch() has returned. The comparisons follow after the run.
    WorkspaceWatcher watcher([&](Workspace *workspace) {
        locale = qApp->property("kestrilonUiLocale").toString();
        direction = workspace->layoutDirection();
        caseTab = workspace->tabs()->tabText(1);
    });
    QCOMPARE(launch(options, &ask), 0);
    QVERIFY(watcher.seen());
    QVERIFY(ask.asked.empty()); // no chooser, no file dialog
    QCOMPARE(locale, code);
    QCOMPARE(direction, rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // The position in this list is the column in the text table: "ar" gives 2, so the expected tab
    // text comes from the Arabic column.
    const int column = QStringList({"en", "he", "ar", "ru", "fr", "es"}).indexOf(code);
    // A single "&" in a tab's text marks a keyboard shortcut, so a literal one has to be doubled.
    // The English tab therefore reads "Case, Sources && Assertions" when asked for its text.
    QCOMPARE(caseTab, tableText(QStringLiteral("Case, Sources & Assertions"), column).replace("&", "&&"));
    QVERIFY(QFileInfo::exists(path));
    // The lock file beside the database must be gone once the run is over, or the next start would
    // find the database still owned.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".next-lock")));
}

void tst_DevelopmentLauncher::refusedInterfaceLanguage_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("xx in a smoke test") << QStringList{"--ui-language", "xx", "--smoke-test", "--database", "@/a.ksnext"};
    // With neither language nor database usable, a launcher that judged the language late would
    // ask for a file first. The empty list of questions in the test rules that out.
    QTest::newRow("xx before any dialog") << QStringList{"--ui-language", "xx"};
    QTest::newRow("xx with demo") << QStringList{"--ui-language", "xx", "--create-synthetic-demo", "--database", "@/a.ksnext"};
    QTest::newRow("German") << QStringList{"--ui-language", "German", "--database", "@/a.ksnext"};
}

void tst_DevelopmentLauncher::refusedInterfaceLanguage()
{
    QFETCH(QStringList, options);
    StoreTest::Folders folders;
    const QString folder = folders.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    options.replaceInStrings(QStringLiteral("@"), folder);
    ScriptedAsk ask;
    // The language is judged before anything is created: the rows with a database path, one of
    // them with the demonstration too, leave the folder empty.
    QCOMPARE(launch(options, &ask), 4);
    QVERIFY(ask.asked.empty());
    QVERIFY(folderEntriesDevelopmentLauncher(folder).isEmpty());
}

void tst_DevelopmentLauncher::chooserPicksLanguageOfSaveCaption_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("column");
    QTest::newRow("English") << "English" << 0;
    // The chooser offers each language under its own name, so the scripted answer has to be that
    // name. The column serves both for the text table and for the position in the code list.
    QTest::newRow("Hebrew") << "עברית" << 1;
    QTest::newRow("Arabic") << "العربية" << 2;
    QTest::newRow("Russian") << "Русский" << 3;
    QTest::newRow("French") << "Français" << 4;
    QTest::newRow("Spanish") << "Español" << 5;
}

void tst_DevelopmentLauncher::chooserPicksLanguageOfSaveCaption()
{
    QFETCH(QString, item);
    QFETCH(int, column);
    StoreTest::Folders folders;
    ScriptedAsk ask;
    // Answers are used up in the order of the questions: the first goes to the chooser, the second
    // to the save dialog.
    ask.answer(true, item);
    ask.answer(false); // the save dialog cancelled
    // Cancelling the save dialog is an ordinary end with 0, not an error. The run gets far enough
    // to translate the dialog's title, which is what the following lines look at.
    QCOMPARE(launch({}, &ask), 0);
    QCOMPARE(ask.kinds(), QStringList({"choice", "save"}));
    const LauncherTest::Question &chooser = ask.asked.at(0);
    QCOMPARE(chooser.title, QStringLiteral("Kestrilon — Interface language"));
    QCOMPARE(chooser.text, QStringLiteral("Choose the interface language"));
    QCOMPARE(chooser.items, QStringList({"English", "עברית", "العربية", "Русский", "Français", "Español"}));
    QCOMPARE(chooser.current, 0);
    const LauncherTest::Question &save = ask.asked.at(1);
    QCOMPARE(save.title, tableText(caption, column));
    // Rules out that the two sides agreed only on one of tableText's failure texts.
    QVERIFY(!save.title.startsWith(QLatin1Char('<')));
    // A table row left in English would make both sides of the comparison above equal without any
    // translation. For every column but 0 the title must therefore also differ from its source.
    if (column > 0)
        QVERIFY(save.title != caption);
    QCOMPARE(save.text, QStringLiteral("Kestrilon Next (*.ksnext)"));
    QCOMPARE(save.folder, QString());
    // The property outlives the run, which is why it can be read here, and cleanup() has to remove
    // it.
    QCOMPARE(qApp->property("kestrilonUiLocale").toString(),
             QStringList({"en", "he", "ar", "ru", "fr", "es"}).at(column));
}

void tst_DevelopmentLauncher::chooserCancelledCreatesNothing()
{
    StoreTest::Folders folders;
    const QString folder = folders.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    ScriptedAsk ask; // cancels
    // The database is given on the command line, yet the language comes first: cancelling the
    // chooser ends the run with 0 before the demonstration writes anything.
    QCOMPARE(launch({"--create-synthetic-demo", "--database", folder + "/demo.ksnext"}, &ask), 0);
    QCOMPARE(ask.kinds(), QStringList({"choice"}));
    QVERIFY(folderEntriesDevelopmentLauncher(folder).isEmpty());
    QVERIFY(!qApp->property("kestrilonUiLocale").isValid());
}

void tst_DevelopmentLauncher::chooserAnswerOutsideItemsRefused()
{
    StoreTest::Folders folders;
    ScriptedAsk ask;
    // The answer is accepted but names no item of the list. It ends with 4, the same code as an
    // unsupported --ui-language, and not with the 0 of a cancelled chooser.
    ask.answer(true, QStringLiteral("Deutsch"));
    QCOMPARE(launch({"--database", folders.path("a.ksnext")}, &ask), 4);
    QCOMPARE(ask.kinds(), QStringList({"choice"}));
    QVERIFY(!QFileInfo::exists(folders.path("a.ksnext")));
}

void tst_DevelopmentLauncher::smokeWithoutDatabaseEndsWithTwo()
{
    StoreTest::Folders folders;
    // A smoke test asks nothing, so without a path there is no database to open. Neither a
    // language nor the demonstration changes that: all three runs end with 2.
    for (const QStringList &options :
         {QStringList{"--smoke-test"}, QStringList{"--smoke-test", "--ui-language", "he"},
          QStringList{"--smoke-test", "--create-synthetic-demo"}}) {
        ScriptedAsk ask;
        QCOMPARE(launch(options, &ask), 2);
        QVERIFY(ask.asked.empty());
    }
}

void tst_DevelopmentLauncher::windowsOnlyWhereTheRunMayShowOne_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("displayNamed");
    QTest::addColumn<bool>("windows");
    // The second value tells whether a display was named. This row and the next three need windows
    // although none was, so for them the command line alone decides.
    QTest::newRow("plain start asks for the language") << QStringList() << false << true;
    QTest::newRow("language given, database asked") << QStringList{"--ui-language", "he"} << false << true;
    QTest::newRow("smoke test") << QStringList{"--smoke-test", "--database", "/tmp/x.ksnext"} << false << true;
    QTest::newRow("demo") << QStringList{"--ui-language", "en", "--database", "/tmp/x.ksnext", "--create-synthetic-demo"}
                          << false << true;
    QTest::newRow("help") << QStringList{"--help"} << false << false;
    QTest::newRow("short help") << QStringList{"-h"} << false << false;
    QTest::newRow("help of everything") << QStringList{"--help-all"} << false << false;
    // Help wins over a smoke test that could otherwise open its window, even with a display named.
    QTest::newRow("help beside a smoke test") << QStringList{"--smoke-test", "--database", "/tmp/x", "--help"} << true
                                              << false;
    QTest::newRow("list") << QStringList{"--list-interface-languages", "--smoke-test"} << true << false;
    // A run that will be refused needs no window either, whether for its language or, in the next
    // rows, for a missing database.
    QTest::newRow("unknown language") << QStringList{"--ui-language", "xx", "--database", "/tmp/x"} << true << false;
    QTest::newRow("smoke test without a database") << QStringList{"--smoke-test"} << true << false;
    QTest::newRow("smoke test in a language without a database")
        << QStringList{"--ui-language", "he", "--smoke-test", "--create-synthetic-demo"} << true << false;
    // For a command line the parser rejects, the named display decides. Without one the error can
    // simply be printed, so no windows are needed. With one, as in the last row, the answer is
    // yes, because "-platform" is unknown to the parser but may be meant for Qt.
    QTest::newRow("unknown option without a display") << QStringList{"--bogus"} << false << false;
    QTest::newRow("missing value without a display") << QStringList{"--database"} << false << false;
    // Qt's own options reach the parser unless the GUI application takes them first.
    QTest::newRow("unknown option on a display") << QStringList{"-platform", "offscreen", "--help"} << true << true;
}

void tst_DevelopmentLauncher::windowsOnlyWhereTheRunMayShowOne()
{
    QFETCH(QStringList, options);
    QFETCH(bool, displayNamed);
    QFETCH(bool, windows);
    options.prepend(QStringLiteral("kestrilon-next-lab"));
    QCOMPARE(developmentLauncherNeedsWindows(options, displayNamed), windows);
}

void tst_DevelopmentLauncher::smokeOnNewDatabaseClosesAfterDelay()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("new.ksnext"));
    ScriptedAsk ask;
    // Nothing has to be looked at here. The watcher only records that the window was shown and
    // stops a run that hangs.
    WorkspaceWatcher watcher([](Workspace *) {});
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(launch({"--smoke-test", "--database", path}, &ask), 0);
    // Only a lower bound: the window has to stay open for a moment, and a slow machine may take
    // longer without failing the test.
    QVERIFY(clock.elapsed() >= 500);
    QVERIFY(watcher.seen());
    QVERIFY(shownWorkspace() == nullptr);
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".next-lock")));
    QVERIFY(ask.asked.empty());
}

void tst_DevelopmentLauncher::demoThroughChosenFileUntilWindowClosed()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("chosen.ksnext"));
    ScriptedAsk ask;
    ask.answer(true, QStringLiteral("English"));
    ask.answer(true, path);
    // Starts at -1 so that a run in which the watcher never looked differs from a store that holds
    // no persons.
    int examinees = -1;
    // Without a smoke test the window stays until the examiner closes it.
    WorkspaceWatcher watcher([&](Workspace *workspace) {
        examinees = workspace->store().listRecords(QStringLiteral("persons")).size();
        // The close is delayed so that `look` returns first and the launcher's loop goes on. With
        // the workspace as context object the call is dropped if the window is destroyed earlier.
        QTimer::singleShot(700, workspace, [workspace] { workspace->close(); });
    });
    QCOMPARE(launch({"--create-synthetic-demo"}, &ask), 0);
    QVERIFY(watcher.seen());
    QCOMPARE(examinees, 3);
    QCOMPARE(ask.kinds(), QStringList({"choice", "save"}));
    // Read from the file after the run has ended, so it shows what was really written and not what
    // the open store held.
    QCOMPARE(LauncherTest::sqlite(path, "SELECT count(*) FROM analyses"), QStringLiteral("1"));
    QVERIFY(QFileInfo::exists(KestrilonNext::syntheticRecordingPath(path)));
}

void tst_DevelopmentLauncher::demoRefusedOnTakenNames_data()
{
    QTest::addColumn<QString>("taken");
    // The demonstration writes two files, and the second name is derived from the first. Either
    // one being taken must stop the run.
    QTest::newRow("database") << "demo.ksnext";
    QTest::newRow("recording") << "demo.ksnext.synthetic-recording.json";
}

void tst_DevelopmentLauncher::demoRefusedOnTakenNames()
{
    QFETCH(QString, taken);
    StoreTest::Folders folders;
    const QString folder = folders.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/demo.ksnext");
    {
        // The inner block closes the file before its digest is taken, so the text has been flushed
        // to disk by then.
        QFile file(folder + QLatin1Char('/') + taken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    const QString digest = LauncherTest::sha256sum(folder + QLatin1Char('/') + taken);
    ScriptedAsk ask;
    QCOMPARE(launch({"--create-synthetic-demo", "--smoke-test", "--database", path}, &ask), 3);
    QVERIFY(ask.asked.empty()); // nothing shown, no workspace
    // The taken file has to be the only entry. With the recording's name taken, this shows that no
    // database was begun and left behind.
    QCOMPARE(folderEntriesDevelopmentLauncher(folder), QStringList{taken});
    QCOMPARE(LauncherTest::sha256sum(folder + QLatin1Char('/') + taken), digest);
}

void tst_DevelopmentLauncher::fileTakenWhileDialogOpen()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("late.ksnext"));
    ScriptedAsk ask;
    ask.answer(true, QStringLiteral("English"));
    // Another program creates the chosen name while the save dialog is still open.
    ask.answer(true, path, [&] {
        QFile file(path);
        // NewOnly makes the open fail if the file already exists, so it also proves that the
        // launcher had not created the chosen name before the dialog was answered.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write("someone else's database\n");
    });
    // The name was free when the dialog opened and taken when it closed. Code 3 shows that the
    // check comes after the answer, or with the creation itself.
    QCOMPARE(launch({"--create-synthetic-demo"}, &ask), 3);
    QCOMPARE(ask.kinds(), QStringList({"choice", "save"}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("someone else's database\n"));
    QVERIFY(!QFileInfo::exists(KestrilonNext::syntheticRecordingPath(path)));
}

void tst_DevelopmentLauncher::workspaceFailureAnsweredByCriticalBox()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("notes.ksnext"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a database\n");
    }
    const QString digest = LauncherTest::sha256sum(path);
    ScriptedAsk ask;
    QCOMPARE(launch({"--smoke-test", "--database", path}, &ask), 2);
    // The language falls back to English in a smoke test and the path is given, so the box
    // reporting the failure is the only question of the run. The exit code is 2.
    QCOMPARE(ask.kinds(), QStringList({"critical"}));
    QCOMPARE(ask.asked.at(0).title, QStringLiteral("Kestrilon Next"));
    QVERIFY(!ask.asked.at(0).text.isEmpty());
    // The refused file must be left byte for byte as it was, and no lock file may stay beside it.
    QCOMPARE(LauncherTest::sha256sum(path), digest);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".next-lock")));
}

void tst_DevelopmentLauncher::realLanguageChooser()
{
    StoreTest::Folders folders;
    QString title, label, value;
    QStringList items;
    bool editable = true;
    // A marker that is neither null nor ever dereferenced. The later check for a null parent can
    // then succeed only if the dialog was really examined. `editable` starts as true for the same
    // reason.
    QWidget *parent = reinterpret_cast<QWidget *>(1);
    ModalDriver driver([&](QWidget *modal) {
        auto *dialog = qobject_cast<QInputDialog *>(modal);
        if (!dialog) {
            // Any other modal window is closed, or the launcher would wait in it. The class name
            // check after the run then reports what was shown instead.
            modal->close();
            return;
        }
        title = dialog->windowTitle();
        label = dialog->labelText();
        items = dialog->comboBoxItems();
        value = dialog->textValue();
        editable = dialog->isComboBoxEditable();
        parent = dialog->parentWidget();
        dialog->reject();
    });
    // Called without an asker, so the launcher opens its real dialogs. Rejecting the chooser ends
    // the run with 0, as the scripted cancel does.
    QCOMPARE(runDevelopmentLauncher(argumentsOf({"--database", folders.path("a.ksnext")})), 0);
    QCOMPARE(driver.seenClass(), QStringLiteral("QInputDialog"));
    QCOMPARE(title, QStringLiteral("Kestrilon — Interface language"));
    QCOMPARE(label, QStringLiteral("Choose the interface language"));
    QCOMPARE(items, QStringList({"English", "עברית", "العربية", "Русский", "Français", "Español"}));
    QCOMPARE(value, QStringLiteral("English"));
    QVERIFY(!editable);
    QVERIFY(parent == nullptr);
    QVERIFY(!QFileInfo::exists(folders.path("a.ksnext")));
}

void tst_DevelopmentLauncher::realSaveDialogIsTranslated()
{
    StoreTest::Folders folders;
    QString title;
    QStringList filters;
    ModalDriver driver([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            dialog->reject();
        } else {
            modal->close();
        }
    });
    // The language is given, so the chooser is skipped and the file dialog is the first modal
    // window the driver meets.
    QCOMPARE(runDevelopmentLauncher(argumentsOf({"--ui-language", "he", "--create-synthetic-demo"})), 0);
    QCOMPARE(driver.seenClass(), QStringLiteral("QFileDialog"));
    QCOMPARE(title, tableText(caption, 1));
    QCOMPARE(filters, QStringList{"Kestrilon Next (*.ksnext)"});
}

void tst_DevelopmentLauncher::demoWorkspaceScreens_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Hebrew") << "he";
}

void tst_DevelopmentLauncher::demoWorkspaceScreens()
{
    QFETCH(QString, language);
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("demo.ksnext"));
    ScriptedAsk ask;
    QString examTitle;
    WorkspaceWatcher watcher([&](Workspace *workspace) {
        // QVERIFY inside the lambda leaves only the lambda. The failure is recorded, while the
        // launcher's run goes on to its normal end.
        QVERIFY(QTest::qWaitForWindowExposed(workspace));
        // A fixed size keeps the saved pictures alike from run to run. The short wait lets the
        // layout and painting catch up before the grab.
        workspace->resize(1400, 900);
        QTest::qWait(100);
        // If the selector is not found, the title stays empty and the last check of the test
        // fails.
        if (auto *exams = workspace->findChild<QComboBox *>(QStringLiteral("examSelector")))
            examTitle = exams->currentText();
        saveScreenGrab(workspace, QStringLiteral("launcher_demo_workspace_") + language);
    });
    QCOMPARE(launch({"--ui-language", language, "--create-synthetic-demo", "--smoke-test", "--database", path}, &ask),
             0);
    QVERIFY(watcher.seen());
    QVERIFY(ask.asked.empty());
    QVERIFY2(examTitle.contains(QStringLiteral("(synthetic)")), qPrintable(examTitle));
}

void tst_DevelopmentLauncher::workspaceWithinTheScreen_data()
{
    // The same two languages serve here, one written from left to right and one from right to
    // left.
    demoWorkspaceScreens_data();
}

// The workspace the launcher opens lies on the free area of its screen, as the main program's
// windows do, in either direction of writing.
void tst_DevelopmentLauncher::workspaceWithinTheScreen()
{
    QFETCH(QString, language);
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("fit.ksnext"));
    ScriptedAsk ask;
    bool within = false;
    QString seen;
    WorkspaceWatcher watcher([&](Workspace *workspace) {
        // The waits below run the event loop, in which the smoke test may close and destroy the
        // window. The QPointer then turns null, where the plain pointer would dangle.
        QPointer<Workspace> shown(workspace);
        QVERIFY(QTest::qWaitForWindowExposed(workspace));
        const QRect free = workspace->screen()->availableGeometry();
        // Retries until the window with its frame lies inside the free area, since the window
        // system may place it late. The test for a vanished window comes first, so it is not
        // dereferenced and the wait ends at once.
        QTRY_VERIFY(!shown || free.contains(shown->frameGeometry()));
        // Leaving here keeps `within` false, so a window that closed before it was found to fit
        // fails the test.
        if (!shown)
            return;
        within = true;
        seen = QStringLiteral("%1x%2 at %3,%4 on %5x%6")
                   .arg(shown->width()).arg(shown->height()).arg(shown->x()).arg(shown->y())
                   .arg(free.width()).arg(free.height());
    });
    QCOMPARE(launch({"--ui-language", language, "--create-synthetic-demo", "--smoke-test", "--database", path}, &ask),
             0);
    QVERIFY(watcher.seen());
    QVERIFY2(within, qPrintable(seen));
}

QTEST_MAIN(tst_DevelopmentLauncher)
#include "tst_DevelopmentLauncher.moc"

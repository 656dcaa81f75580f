/*
 * Checks how a run ends by starting the program again in a newly chosen interface language.
 * restartForInterfaceLanguageWith gets the pending choice, the exit code, a callback that starts
 * the command and one that shows a notice; the tests pass lambdas and record what arrives. The new
 * process is started first and the choice saved after it, so a failed start leaves the saved
 * language alone. The command must carry the run's folder, its resolved data and key folders and
 * its arguments with the language replaced. One test starts a real detached process.
 */
#include "app/InterfaceLanguagePreference.h"
#include "app/InterfaceLanguageRestart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray contentsInterfaceLanguageRestart(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Changes the current folder for the life of the object.
class CurrentFolder
{
public:
    // The old folder is read in the initialiser, before the body changes it.
    explicit CurrentFolder(const QString& folder) : m_previous(QDir::currentPath())
    {
        m_changed = QDir::setCurrent(folder);
    }
    // Also runs when a failed check leaves the test early, so later tests do not inherit the
    // folder.
    ~CurrentFolder() { QDir::setCurrent(m_previous); }
    // A constructor cannot return failure, so the test has to ask before relying on the folder.
    bool changed() const { return m_changed; }

private:
    QString m_previous;
    bool m_changed = false;
};

}

class tst_InterfaceLanguageRestart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    // The folder run1, run2 and so on is not created here; a successful save has to make it.
    QString freshSettings() { return m_dir.filePath(QStringLiteral("run%1/interface-language.ini").arg(++m_counter)); }

    // Built from the arguments this test program really got, less the program name, so the
    // comparison also holds when the runner is given options.
    static QStringList ownArgumentsWith(const QString& code)
    {
        QStringList expected = QCoreApplication::arguments().mid(1);
        expected << QStringLiteral("--ui-language") << code;
        return expected;
    }

    // Both variables are set again before and after the tests, because the folder test changes one
    // and may remove the other.
    void useOwnFolders()
    {
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useOwnFolders();
    }

    void cleanup()
    {
        useOwnFolders();
    }

    // The restarted program is started from the folder this one was started from and finds the
    // data and key folders this run used, whatever folder the program itself lies in.
    void restartKeepsTheFoldersOfTheRun_data()
    {
        // In these rows "@" stands for the temporary root; other values are relative to the start
        // folder, which becomes the current one.
        QTest::addColumn<QString>("dataVariable");
        QTest::addColumn<QString>("keyVariable");
        QTest::addColumn<QString>("expectedData"); // below the run's real working folder
        QTest::addColumn<QString>("expectedKey");  // "" when the variable stays unset
        QTest::newRow("relative") << "rel" << "relkeys" << "rel" << "relkeys";
        // From the start folder, "./a/../rel/" comes down to "rel", and "../start/k" goes up and
        // back in to "k".
        QTest::newRow("relative with dots") << "./a/../rel/" << "../start/k" << "rel" << "k";
        // "linked" is a link to "target", so the path must come out as target/data although the
        // test creates no "data" there.
        QTest::newRow("through a link") << "linked/data" << "" << "target/data" << "";
        QTest::newRow("absolute") << "@/elsewhere" << "@/keys" << "@/elsewhere" << "@/keys";
    }

    void restartKeepsTheFoldersOfTheRun()
    {
        QFETCH(QString, dataVariable);
        QFETCH(QString, keyVariable);
        QFETCH(QString, expectedData);
        QFETCH(QString, expectedKey);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString start = root.filePath(QStringLiteral("start"));
        QVERIFY(QDir().mkpath(start + QStringLiteral("/target")));
        QVERIFY(QFile::link(start + QStringLiteral("/target"), start + QStringLiteral("/linked")));
        // The temporary folder may itself be reached through a link, so expected paths are built
        // from the resolved ones.
        const QString realStart = QFileInfo(start).canonicalFilePath();
        const QString realRoot = QFileInfo(root.path()).canonicalFilePath();
        // Takes its text by value because replace changes the string in place.
        const auto place = [&](QString text) {
            return text.replace(QLatin1Char('@'), root.path());
        };
        qputenv("KESTRILON_DATA_DIR", place(dataVariable).toUtf8());
        if (keyVariable.isEmpty())
            qunsetenv("KESTRILON_KEY_DIR");
        else
            qputenv("KESTRILON_KEY_DIR", place(keyVariable).toUtf8());
        // "@/keys" becomes the real root plus "/keys", while "rel" becomes the real start folder
        // plus "/rel".
        const auto expected = [&](const QString& text) {
            return text.startsWith(QLatin1Char('@')) ? realRoot + text.mid(1) : realStart + QLatin1Char('/') + text;
        };

        // Declared after root and so destroyed before it: the process leaves the folder before the
        // tree is removed.
        CurrentFolder current(start);
        QVERIFY(current.changed());
        // If both were the same folder, the test could not tell which of them the paths were
        // resolved from.
        QVERIFY(realStart != QCoreApplication::applicationDirPath());
        InterfaceLanguageRestart restart;
        restart.pendingLanguage = QStringLiteral("he");
        restart.settingsPath = freshSettings();
        RestartCommand seen;
        int starts = 0;
        // The start callback counts the call and, through the comma operator, returns true for
        // success. QFAIL inside the notice lambda leaves only the lambda, but still marks the test
        // as failed.
        const int code = restartForInterfaceLanguageWith(
            restart, 0,
            [&](const RestartCommand& command) {
                seen = command;
                return ++starts, true;
            },
            [](int) { QFAIL("no notice expected"); });
        QCOMPARE(code, 0);
        QCOMPARE(starts, 1);
        QCOMPARE(seen.program, QCoreApplication::applicationFilePath());
        QCOMPARE(seen.arguments, ownArgumentsWith(QStringLiteral("he")));
        // Compared after resolving, since the command may spell the same folder differently.
        QCOMPARE(QFileInfo(seen.workingFolder).canonicalFilePath(), realStart);
        QCOMPARE(seen.environment.value(QStringLiteral("KESTRILON_DATA_DIR")), expected(expectedData));
        // A variable that was unset has to stay absent; an empty entry would not do.
        if (expectedKey.isEmpty())
            QVERIFY(!seen.environment.contains(QStringLiteral("KESTRILON_KEY_DIR")));
        else
            QCOMPARE(seen.environment.value(QStringLiteral("KESTRILON_KEY_DIR")), expected(expectedKey));
        // Everything else of the environment is passed on as it is.
        QCOMPARE(seen.environment.value(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));
        QVERIFY(QDir::isAbsolutePath(seen.environment.value(QStringLiteral("KESTRILON_DATA_DIR"))));
    }

    // The detached start itself honours the command's folder and environment.
    void detachedStartUsesTheCommandsFolderAndEnvironment()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The resolved path is used because the report compares the text printed by pwd.
        const QString folder = QFileInfo(root.path()).canonicalFilePath();
        const QString report = folder + QStringLiteral("/report");
        RestartCommand command;
        command.program = QStringLiteral("/bin/sh");
        // Written beside, then renamed: the report appears whole or not at all.
        command.arguments = QStringList{QStringLiteral("-c"),
                                        QStringLiteral("{ pwd; printf '%s\\n' \"$KESTRILON_DATA_DIR\"; } > report.part"
                                                       " && mv report.part report")};
        command.workingFolder = folder;
        command.environment = QProcessEnvironment::systemEnvironment();
        // The blank and the apostrophe show that the value arrives unchanged, without being taken
        // apart as shell text.
        command.environment.insert(QStringLiteral("KESTRILON_DATA_DIR"), QStringLiteral("/the/run's data"));
        QVERIFY(startProgramDetached(command));
        // A successful start says nothing about when the shell finishes, so the test polls for the
        // file. The limit is 600000 ms, ten minutes, but the wait ends as soon as the report is
        // there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 600000);
        QCOMPARE(contentsInterfaceLanguageRestart(report), (folder + QStringLiteral("\n/the/run's data\n")).toUtf8());
    }

    void restartArgumentsReplaceTheLanguage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        // The program name, the old language with its value and the chooser option all go; the
        // rest keeps its order and the new language comes last.
        QTest::newRow("preview with chooser")
            << QStringList{"prog", "--preparation-preview", "--ui-language", "he", "--choose-interface-language"}
            << "fr" << QStringList{"--preparation-preview", "--ui-language", "fr"};
        // The option has no value after it, so removing the pair must not reach past the end of
        // the list.
        QTest::newRow("last argument is the option")
            << QStringList{"prog", "--preparation-preview", "--ui-language"} << "ar"
            << QStringList{"--preparation-preview", "--ui-language", "ar"};
        // This form is a single argument, so the "x" after it has to survive.
        QTest::newRow("equals form dropped") << QStringList{"prog", "--ui-language=ar", "x"} << "es"
                                             << QStringList{"x", "--ui-language", "es"};
        // Matched by exact case: the capital form is an unrelated argument, and its "he" stays
        // too.
        QTest::newRow("capitals stay") << QStringList{"prog", "--UI-LANGUAGE", "he"} << "ru"
                                       << QStringList{"--UI-LANGUAGE", "he", "--ui-language", "ru"};
        QTest::newRow("code is resolved") << QStringList{"prog"} << "HEBREW"
                                          << QStringList{"--ui-language", "he"};
        QTest::newRow("every occurrence dropped")
            << QStringList{"prog", "--ui-language", "he", "a", "--ui-language", "ar", "b"} << "en"
            << QStringList{"a", "b", "--ui-language", "en"};
        // An unknown or empty code gives an empty list, not the old arguments without a language.
        QTest::newRow("unknown code") << QStringList{"prog", "a"} << "xx" << QStringList();
        QTest::newRow("empty code") << QStringList{"prog", "a"} << "" << QStringList();
    }

    void restartArgumentsReplaceTheLanguage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        QCOMPARE(restartArguments(arguments, code), expected);
    }

    // With no pending language the given exit code, here 3, comes back unchanged, and nothing is
    // started, shown or written.
    void nothingPendingKeepsTheExitCode()
    {
        InterfaceLanguageRestart restart;
        restart.settingsPath = freshSettings();
        int starts = 0;
        int notices = 0;
        const int code = restartForInterfaceLanguageWith(
            restart, 3, [&](const RestartCommand&) { return ++starts, true; }, [&](int) { ++notices; });
        QCOMPARE(code, 3);
        QCOMPARE(starts, 0);
        QCOMPARE(notices, 0);
        QVERIFY(!QFile::exists(restart.settingsPath));
    }

    void relaunchesWithTheChosenLanguageThenSavesIt()
    {
        InterfaceLanguageRestart restart;
        restart.pendingLanguage = QStringLiteral("fr");
        restart.settingsPath = freshSettings();
        QStringList seen;
        // Starts as true, so the check below also fails if the callback never runs.
        bool savedBeforeStart = true;
        const int code = restartForInterfaceLanguageWith(
            restart, 0,
            [&](const RestartCommand& command) {
                seen = command.arguments;
                // Looked up inside the callback, the only moment that shows whether saving came
                // before the start.
                savedBeforeStart = QFile::exists(restart.settingsPath);
                return true;
            },
            [](int) { QFAIL("no notice expected"); });
        QCOMPARE(code, 0);
        QCOMPARE(seen, ownArgumentsWith(QStringLiteral("fr")));
        QVERIFY2(!savedBeforeStart, "the choice is saved only after the new process started");
        // The call clears the pending choice, and an empty one starts nothing, so a repeated call
        // would not launch a second copy.
        QVERIFY(restart.pendingLanguage.isEmpty());
        QCOMPARE(contentsInterfaceLanguageRestart(restart.settingsPath), QByteArray("[Interface]\nlanguage=fr\n"));
    }

    void failedStartGivesNineAndSavesNothing()
    {
        InterfaceLanguageRestart restart;
        restart.pendingLanguage = QStringLiteral("he");
        restart.settingsPath = freshSettings();
        // An earlier choice is saved first, so the test can show that a failed start leaves "ru"
        // in place.
        QVERIFY(saveInterfaceLanguage(QStringLiteral("ru"), restart.settingsPath));
        QList<int> notices;
        const int code = restartForInterfaceLanguageWith(
            restart, 0, [](const RestartCommand&) { return false; }, [&](int n) { notices << n; });
        QCOMPARE(code, 9);
        // Notice 1 is the number of the message that the program could not restart.
        QCOMPARE(notices, QList<int>{1});
        QCOMPARE(readSavedInterfaceLanguage(restart.settingsPath), QStringLiteral("ru"));
        QVERIFY(restart.pendingLanguage.isEmpty());
    }

    void unsavedChoiceGivesTen()
    {
        InterfaceLanguageRestart restart;
        restart.pendingLanguage = QStringLiteral("ar");
        restart.settingsPath = freshSettings();
        // A folder in the file's place makes the save fail after the start has succeeded, hence
        // one start, notice 2 and exit code 10 instead of 9.
        QVERIFY(QDir().mkpath(restart.settingsPath));
        QList<int> notices;
        int starts = 0;
        const int code = restartForInterfaceLanguageWith(
            restart, 0, [&](const RestartCommand&) { return ++starts, true; }, [&](int n) { notices << n; });
        QCOMPARE(code, 10);
        QCOMPARE(starts, 1);
        QCOMPARE(notices, QList<int>{2});
    }
};

QTEST_GUILESS_MAIN(tst_InterfaceLanguageRestart)
#include "tst_InterfaceLanguageRestart.moc"

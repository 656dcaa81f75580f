/*
 * Feeds hand-built argument lists to ProgramOptions::parse and compares the resulting flags,
 * language, application kind and smoke path with expected values. For the table-driven tests, Qt
 * Test calls the function ending in _data first and then runs the test of the same name once for
 * each row, which fetches its columns by name. The remaining tests need no table and pin fixed
 * output: the language list and the exit codes. The setup points two environment variables into a
 * temporary folder before the first test runs.
 */
#include "app/ProgramOptions.h"

#include <QTemporaryDir>
#include <QTest>

class tst_ProgramOptions : public QObject
{
    Q_OBJECT

private:
    // A member rather than a local in initTestCase, because the folder is deleted with this object
    // and the environment variables name paths in it until the last test is over.
    QTemporaryDir m_dir;

    // Puts a program path in front, since parse does not treat element 0 as an option.
    // args({"--ui-language", "he"}) gives three elements, and args({}) gives the path alone.
    static QStringList args(std::initializer_list<const char*> rest)
    {
        QStringList list{QStringLiteral("/opt/Kestrilon-camera-preview")};
        for (const char* a : rest)
            list << QString::fromUtf8(a);
        return list;
    }

private slots:
    void initTestCase()
    {
        // A failure here leaves the function before the variables are set, and Qt Test then skips
        // the test functions.
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // Values are streamed in the order in which the columns were added, and their types must
    // match. A row with given true and valid false is a refused option; with both false the option
    // was not seen at all, so valid alone does not tell the two apart.
    void uiLanguage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("given");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("code");
        QTest::newRow("absent") << args({}) << false << false << QString();
        QTest::newRow("code") << args({"--ui-language", "he"}) << true << true << "he";
        QTest::newRow("name in capitals") << args({"--ui-language", "HEBREW"}) << true << true << "he";
        QTest::newRow("locale name") << args({"--ui-language", "es-419"}) << true << true << "es";
        // Repeating the option is refused even when both values agree, and no code is kept.
        QTest::newRow("twice with the same value")
            << args({"--ui-language", "he", "--ui-language", "he"}) << true << false << QString();
        QTest::newRow("last argument") << args({"--preparation-preview", "--ui-language"}) << true
                                       << false << QString();
        QTest::newRow("unknown value") << args({"--ui-language", "xx"}) << true << false << QString();
        QTest::newRow("equals form is ignored") << args({"--ui-language=he"}) << false << false << QString();
        QTest::newRow("option is case-sensitive") << args({"--UI-LANGUAGE", "he"}) << false << false
                                                  << QString();
        // Built without args() so that the option itself stands at index 0, where it must not
        // count.
        QTest::newRow("program path is no option") << QStringList{"--ui-language"} << false << false
                                                   << QString();
    }

    void uiLanguage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, given);
        QFETCH(bool, valid);
        QFETCH(QString, code);
        const ProgramOptions options = ProgramOptions::parse(arguments);
        QCOMPARE(options.uiLanguageGiven, given);
        QCOMPARE(options.uiLanguageValid, valid);
        QCOMPARE(options.uiLanguage.code, code);
    }

    void modes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("smoke");
        QTest::addColumn<bool>("testMode");
        QTest::newRow("plain") << args({}) << false << false << false << false << false;
        // A refused language does not stop the list option from being recognised.
        QTest::newRow("list beside a bad language")
            << args({"--ui-language", "xx", "--list-interface-languages"}) << true << false << false
            << false << false;
        // testMode() is true for the media check and the smoke run, but stays false for the
        // preview and the list.
        QTest::newRow("media check") << args({"--legacy-media-runtime-check"}) << false << true << false
                                     << false << true;
        QTest::newRow("preview") << args({"--preparation-preview"}) << false << false << true << false
                                 << false;
        QTest::newRow("smoke") << args({"--preparation-smoke-new", "/tmp/a.ksnext"}) << false << false
                               << false << true << true;
        QTest::newRow("unknown arguments ignored") << args({"-x", "--other", "file"}) << false << false
                                                   << false << false << false;
    }

    void modes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, list);
        QFETCH(bool, check);
        QFETCH(bool, preview);
        QFETCH(bool, smoke);
        QFETCH(bool, testMode);
        const ProgramOptions options = ProgramOptions::parse(arguments);
        QCOMPARE(options.listLanguages, list);
        QCOMPARE(options.mediaRuntimeCheck, check);
        QCOMPARE(options.preparationPreview, preview);
        QCOMPARE(options.preparationSmoke, smoke);
        QCOMPARE(options.testMode(), testMode);
    }

    // Only what ends before any window may run without a GUI application: a road that shows a
    // window would abort there.
    void applicationOfTheRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("application");
        // The enum values travel as int, a type that the test table and QCOMPARE handle without
        // further declarations.
        const int core = int(ProgramOptions::Application::Core);
        const int hidden = int(ProgramOptions::Application::HiddenWidgets);
        const int windows = int(ProgramOptions::Application::Windows);
        QTest::newRow("plain") << args({}) << windows;
        QTest::newRow("list") << args({"--list-interface-languages"}) << core;
        // The rows fix a precedence: the list or a refused language gives Core, then the media
        // check gives HiddenWidgets, then a smoke option without its path gives Core, and the rest
        // gives Windows. Position does not matter, as the list comes last here and still wins.
        QTest::newRow("list beside the media check")
            << args({"--legacy-media-runtime-check", "--list-interface-languages"}) << core;
        QTest::newRow("list beside a preview") << args({"--preparation-preview", "--list-interface-languages"}) << core;
        QTest::newRow("unknown language") << args({"--ui-language", "xx"}) << core;
        QTest::newRow("language twice") << args({"--ui-language", "he", "--ui-language", "he"}) << core;
        QTest::newRow("language last") << args({"--preparation-preview", "--ui-language"}) << core;
        QTest::newRow("bad language beside the media check")
            << args({"--legacy-media-runtime-check", "--ui-language", "xx"}) << core;
        QTest::newRow("media check") << args({"--legacy-media-runtime-check"}) << hidden;
        // A valid language leaves the choice alone, and the media check outranks the preview.
        QTest::newRow("media check in a language")
            << args({"--ui-language", "he", "--legacy-media-runtime-check", "--preparation-preview"}) << hidden;
        QTest::newRow("valid language") << args({"--ui-language", "he"}) << windows;
        QTest::newRow("preview") << args({"--preparation-preview"}) << windows;
        QTest::newRow("smoke") << args({"--preparation-smoke-new", "/tmp/a.ksnext"}) << windows;
        // Core although a preview is asked for as well. In the next row the media check is there
        // too and decides first, so the result is HiddenWidgets.
        QTest::newRow("smoke without its path") << args({"--preparation-preview", "--preparation-smoke-new"}) << core;
        QTest::newRow("smoke without its path beside the media check")
            << args({"--legacy-media-runtime-check", "--preparation-smoke-new"}) << hidden;
        // Options match only as whole arguments: neither an added "=1" nor a single dash counts.
        QTest::newRow("list written otherwise") << args({"--list-interface-languages=1", "-list-interface-languages"})
                                                << windows;
    }

    void applicationOfTheRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, application);
        QCOMPARE(int(ProgramOptions::parse(arguments).application()), application);
    }

    void smokePathIsTheArgumentAfterTheFirstOption()
    {
        const ProgramOptions first = ProgramOptions::parse(
            args({"--preparation-smoke-new", "/tmp/a.ksnext", "--preparation-smoke-new", "/tmp/b.ksnext"}));
        QVERIFY(first.preparationSmokeHasPath);
        QCOMPARE(first.preparationSmokePath, QStringLiteral("/tmp/a.ksnext"));
        // The missing path leaves preparationSmoke set, so a caller has to look at
        // preparationSmokeHasPath before using the path.
        const ProgramOptions missing = ProgramOptions::parse(args({"--preparation-smoke-new"}));
        QVERIFY(missing.preparationSmoke);
        QVERIFY(!missing.preparationSmokeHasPath);
    }

    void chooserOption()
    {
        QVERIFY(ProgramOptions::parse(args({"--choose-interface-language"})).chooseLanguage);
        QVERIFY(!ProgramOptions::parse(args({"--choose-interface-language=1"})).chooseLanguage);
    }

    // Order, separator and the newline after the last entry are all compared, so adding or moving
    // a language means changing this text too.
    void languageListIsSixLines()
    {
        QCOMPARE(ProgramOptions::interfaceLanguageList(),
                 QByteArray("en | English\nhe | Hebrew\nar | Arabic\nru | Russian\nfr | French\n"
                            "es | Spanish\n"));
    }

    // Pins the numbers themselves, so renumbering a constant fails here. On POSIX systems a parent
    // process sees only the low eight bits of an exit status, so -1 would arrive there as 255.
    void exitCodes()
    {
        QCOMPARE(ProgramExit::preparationFailed, 2);
        QCOMPARE(ProgramExit::invalidUiLanguage, 4);
        QCOMPARE(ProgramExit::mediaRuntimeUnavailable, 8);
        QCOMPARE(ProgramExit::restartFailed, 9);
        QCOMPARE(ProgramExit::languageNotSaved, 10);
        QCOMPARE(ProgramExit::classicFailed, -1);
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc file has to be included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ProgramOptions)
#include "tst_ProgramOptions.moc"

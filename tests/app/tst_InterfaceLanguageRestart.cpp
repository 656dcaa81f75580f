#include "app/InterfaceLanguagePreference.h"
#include "app/InterfaceLanguageRestart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray contentsInterfaceLanguageRestart(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}

class tst_InterfaceLanguageRestart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    QString freshSettings() { return m_dir.filePath(QStringLiteral("run%1/interface-language.ini").arg(++m_counter)); }

    static QStringList ownArgumentsWith(const QString& code)
    {
        QStringList expected = QCoreApplication::arguments().mid(1);
        expected << QStringLiteral("--ui-language") << code;
        return expected;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    void restartArgumentsReplaceTheLanguage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("preview with chooser")
            << QStringList{"prog", "--preparation-preview", "--ui-language", "he", "--choose-interface-language"}
            << "fr" << QStringList{"--preparation-preview", "--ui-language", "fr"};
        QTest::newRow("last argument is the option")
            << QStringList{"prog", "--preparation-preview", "--ui-language"} << "ar"
            << QStringList{"--preparation-preview", "--ui-language", "ar"};
        QTest::newRow("equals form dropped") << QStringList{"prog", "--ui-language=ar", "x"} << "es"
                                             << QStringList{"x", "--ui-language", "es"};
        QTest::newRow("capitals stay") << QStringList{"prog", "--UI-LANGUAGE", "he"} << "ru"
                                       << QStringList{"--UI-LANGUAGE", "he", "--ui-language", "ru"};
        QTest::newRow("code is resolved") << QStringList{"prog"} << "HEBREW"
                                          << QStringList{"--ui-language", "he"};
        QTest::newRow("every occurrence dropped")
            << QStringList{"prog", "--ui-language", "he", "a", "--ui-language", "ar", "b"} << "en"
            << QStringList{"a", "b", "--ui-language", "en"};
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

    void nothingPendingKeepsTheExitCode()
    {
        InterfaceLanguageRestart restart;
        restart.settingsPath = freshSettings();
        int starts = 0;
        int notices = 0;
        const int code = restartForInterfaceLanguageWith(
            restart, 3, [&](const QStringList&) { return ++starts, true; }, [&](int) { ++notices; });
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
        bool savedBeforeStart = true;
        const int code = restartForInterfaceLanguageWith(
            restart, 0,
            [&](const QStringList& arguments) {
                seen = arguments;
                savedBeforeStart = QFile::exists(restart.settingsPath);
                return true;
            },
            [](int) { QFAIL("no notice expected"); });
        QCOMPARE(code, 0);
        QCOMPARE(seen, ownArgumentsWith(QStringLiteral("fr")));
        QVERIFY2(!savedBeforeStart, "the choice is saved only after the new process started");
        QVERIFY(restart.pendingLanguage.isEmpty());
        QCOMPARE(contentsInterfaceLanguageRestart(restart.settingsPath), QByteArray("[Interface]\nlanguage=fr\n"));
    }

    void failedStartGivesNineAndSavesNothing()
    {
        InterfaceLanguageRestart restart;
        restart.pendingLanguage = QStringLiteral("he");
        restart.settingsPath = freshSettings();
        QVERIFY(saveInterfaceLanguage(QStringLiteral("ru"), restart.settingsPath));
        QList<int> notices;
        const int code = restartForInterfaceLanguageWith(
            restart, 0, [](const QStringList&) { return false; }, [&](int n) { notices << n; });
        QCOMPARE(code, 9);
        QCOMPARE(notices, QList<int>{1});
        QCOMPARE(readSavedInterfaceLanguage(restart.settingsPath), QStringLiteral("ru"));
        QVERIFY(restart.pendingLanguage.isEmpty());
    }

    void unsavedChoiceGivesTen()
    {
        InterfaceLanguageRestart restart;
        restart.pendingLanguage = QStringLiteral("ar");
        restart.settingsPath = freshSettings();
        QVERIFY(QDir().mkpath(restart.settingsPath));
        QList<int> notices;
        int starts = 0;
        const int code = restartForInterfaceLanguageWith(
            restart, 0, [&](const QStringList&) { return ++starts, true; }, [&](int n) { notices << n; });
        QCOMPARE(code, 10);
        QCOMPARE(starts, 1);
        QCOMPARE(notices, QList<int>{2});
    }
};

QTEST_GUILESS_MAIN(tst_InterfaceLanguageRestart)
#include "tst_InterfaceLanguageRestart.moc"

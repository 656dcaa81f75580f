/*
 * Checks the translator that answers Qt's text requests from the interface table and, for texts of
 * Qt's own, from Qt's catalogue of the language. Most tests call translate() directly, where a
 * null answer means "not mine" and an empty context or a missing marker decides the outcome. The
 * others install the translator in the application and ask through Qt, which falls back to the
 * source text on a null answer. An installed translator is shared by the whole process, so those
 * tests remove it again before they end.
 */
#include "app/ApplicationUiTranslator.h"
#include "app/InterfaceTextTable.h"
#include "evidence/InterfaceText.h"
#include "evidence/NativeAudioFileWork.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using KestrilonNext::ApplicationUiTranslator;

namespace {

// The disambiguation text that opens the form contexts to the table. A request from MainWindow
// without it gets a null answer.
const char marker[] = "kestrilon-interface-1";

}

class tst_ApplicationUiTranslator : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QVERIFY(!interfaceTextTable().isEmpty());
    }

    void languageIsResolvedAtConstruction()
    {
        // Names, locale codes and plain codes all come down to a two-letter code: "HEBREW" gives
        // "he" and "fr_FR" gives "fr". An unknown code leaves the language empty.
        QCOMPARE(ApplicationUiTranslator(QStringLiteral("HEBREW")).language(), QStringLiteral("he"));
        QCOMPARE(ApplicationUiTranslator(QStringLiteral("fr_FR")).language(), QStringLiteral("fr"));
        QCOMPARE(ApplicationUiTranslator(QStringLiteral("xx")).language(), QString());
    }

    void isEmptyForEnglishAndUnknownLanguages()
    {
        // Empty here does not mean silent: an English translator still answers requests in the
        // interface context, with the source text itself.
        QVERIFY(ApplicationUiTranslator(QStringLiteral("en")).isEmpty());
        QVERIFY(ApplicationUiTranslator(QStringLiteral("xx")).isEmpty());
        QVERIFY(!ApplicationUiTranslator(QStringLiteral("he")).isEmpty());
    }

    void answersRequests_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("disambiguation");
        // Kept apart from the text because a null pointer and an empty string are different
        // requests; an empty QByteArray alone could not say which one is meant.
        QTest::addColumn<bool>("withDisambiguation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("interface text in Hebrew") << "he" << QByteArray("KestrilonInterface")
            << QByteArray("Error") << QByteArray() << false << QString::fromUtf8("שגיאה");
        // A null expectation means that the translator declines, so Qt may go on to its fallback.
        // In English the same unknown text is answered with itself instead.
        QTest::newRow("interface text not in the table") << "he" << QByteArray("KestrilonInterface")
            << QByteArray("Not in the table") << QByteArray() << false << QString();
        QTest::newRow("English answers the source itself") << "en" << QByteArray("KestrilonInterface")
            << QByteArray("Not in the table") << QByteArray() << false << "Not in the table";
        // In the interface context the disambiguation plays no part, so "other" does not stop the
        // table from answering.
        QTest::newRow("interface text whatever the disambiguation") << "ru"
            << QByteArray("KestrilonInterface") << QByteArray("Language") << QByteArray("other")
            << true << QString::fromUtf8("Язык");
        // The ampersand marks a keyboard shortcut and is not part of the table's text: "&Yes" is
        // answered like "Yes", and "N&o to All" like "No to All", without a shortcut in the
        // answer.
        QTest::newRow("standard button with mnemonic") << "fr" << QByteArray("QDialogButtonBox")
            << QByteArray("&Yes") << QByteArray() << false << "Oui";
        QTest::newRow("standard button of the theme") << "es" << QByteArray("QPlatformTheme")
            << QByteArray("N&o to All") << QByteArray() << false << "No a todo";
        // "Error" is in the table, as the dashboard row below shows, but it is no button text. The
        // button contexts therefore decline it rather than serve the whole table.
        QTest::newRow("not a standard button") << "fr" << QByteArray("QDialogButtonBox")
            << QByteArray("Error") << QByteArray() << false << QString();
        // The same source with and without the marker: only the marked request is answered, so an
        // ordinary form text that happens to match a row is left alone.
        QTest::newRow("form context without marker") << "he" << QByteArray("MainWindow")
            << QByteArray("Leave pending") << QByteArray() << false << QString();
        QTest::newRow("form context with marker") << "he" << QByteArray("MainWindow")
            << QByteArray("Leave pending") << QByteArray(marker) << true
            << QString::fromUtf8("השארה בהמתנה");
        QTest::newRow("player form") << "ar" << QByteArray("PlayerDialog")
            << QByteArray("Video review") << QByteArray(marker) << true
            << QString::fromUtf8("مراجعة الفيديو");
        // The marker alone is not enough; the context has to be one the translator knows as well.
        QTest::newRow("marker in another context") << "he" << QByteArray("SomeDialog")
            << QByteArray("Error") << QByteArray(marker) << true << QString();
        QTest::newRow("other Qt context in English") << "en" << QByteArray("QLineEdit")
            << QByteArray("&Undo") << QByteArray() << false << QString();
        // "&Undo" is a text Qt's catalogue holds for QLineEdit. Under a context that nobody knows,
        // it must not be found.
        QTest::newRow("unknown context") << "he" << QByteArray("NoSuchContext")
            << QByteArray("&Undo") << QByteArray() << false << QString();
        QTest::newRow("dashboard format in its page context") << "he" << QByteArray("DashboardPage")
            << QByteArray("%1 | %2 -> %3") << QByteArray() << false << "%1 | %2 -> %3";
        // The dashboard context is served without the marker, whereas IncidentsPage, asking for
        // the same word, gets nothing.
        QTest::newRow("dashboard context serves the table") << "fr" << QByteArray("DashboardPage")
            << QByteArray("Error") << QByteArray() << false << "Erreur";
        QTest::newRow("another page context") << "fr" << QByteArray("IncidentsPage")
            << QByteArray("Error") << QByteArray() << false << QString();
        // An unknown language behaves like English in the interface context: the source text comes
        // back, not a null answer.
        QTest::newRow("unknown language serves English") << "xx" << QByteArray("KestrilonInterface")
            << QByteArray("Error") << QByteArray() << false << "Error";
    }

    void answersRequests()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, disambiguation);
        QFETCH(bool, withDisambiguation);
        QFETCH(QString, expected);
        const ApplicationUiTranslator translator(code);
        const QString answer = translator.translate(
            context.constData(), source.constData(),
            withDisambiguation ? disambiguation.constData() : nullptr);
        QCOMPARE(answer, expected);
        // QString compares null and empty as equal, so the comparison above would let an empty
        // answer pass for a declined one. Qt treats the two differently, hence the separate check.
        QCOMPARE(answer.isNull(), expected.isNull());
    }

    void nullContextOrSourceAnswersNull()
    {
        const ApplicationUiTranslator translator(QStringLiteral("he"));
        // Both sources would otherwise be answerable in Hebrew, so a null answer can only come
        // from the missing argument.
        QVERIFY(translator.translate(nullptr, "Error").isNull());
        QVERIFY(translator.translate("KestrilonInterface", nullptr).isNull());
    }

    void everyStandardButtonHasARow()
    {
        for (const auto& button : ApplicationUiTranslator::standardButtonTexts())
            QVERIFY2(interfaceTextTable().contains(button.second), qPrintable(button.second));
        // The fixed count makes a button added to or dropped from the list show up here, even when
        // its table row exists.
        QCOMPARE(ApplicationUiTranslator::standardButtonTexts().size(), 18);
    }

    void servesTheProgramThroughQt()
    {
        ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        QCOMPARE(trInterface("Interface language"), QString::fromUtf8("שפת הממשק"));
        // The translator answers null for this text and Qt then returns the source. The unmarked
        // MainWindow request below ends the same way, although its text is in the table.
        QCOMPARE(trInterface("Not in the table"), QStringLiteral("Not in the table"));
        QCOMPARE(QCoreApplication::translate("MainWindow", "Leave pending"), QStringLiteral("Leave pending"));
        QCoreApplication::removeTranslator(&translator);
        // With the translator removed the English source is back, which shows that the Hebrew
        // above came from it and not from a stored result.
        QCOMPARE(trInterface("Interface language"), QStringLiteral("Interface language"));
    }

    // Qt's file dialogs and context menus ask in their own contexts; the language's own Qt
    // catalogue answers them, and the table still answers first for the standard buttons.
    void qtOwnTextsSpeakTheLanguage_data()
    {
        QTest::addColumn<QString>("code");
        for (const char* code : {"he", "ar", "ru", "fr", "es"})
            QTest::newRow(code) << QString::fromLatin1(code);
    }

    void qtOwnTextsSpeakTheLanguage()
    {
        QFETCH(QString, code);
        // For "fr" this gives the catalogue folder followed by /qtbase_fr.qm.
        const QString file = ApplicationUiTranslator::qtCatalogueFolder() + QStringLiteral("/qtbase_") + code
            + QStringLiteral(".qm");
        QVERIFY2(QFile::exists(file), qPrintable(file + QStringLiteral(" is missing (qttranslations5-l10n)")));
        // The catalogue loaded on its own is the yardstick: the translator has to answer exactly
        // what the file holds.
        QTranslator direct;
        QVERIFY(direct.load(file));
        ApplicationUiTranslator translator(code);
        QVERIFY(translator.hasQtCatalogue());
        QCoreApplication::installTranslator(&translator);
        // All answers are collected while the translator is installed and checked only after its
        // removal, since a failing check returns from the test at once.
        const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
        const QString fileName = QCoreApplication::translate("QFileDialog", "File &name:");
        const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
        const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        QCoreApplication::removeTranslator(&translator);
        // Guards the comparison that follows: if the catalogue lacked the text, two empty answers
        // would be equal and prove nothing.
        QVERIFY(!lookIn.isEmpty() && lookIn != QLatin1String("Look in:"));
        QCOMPARE(lookIn, direct.translate("QFileDialog", "Look in:"));
        QCOMPARE(fileName, direct.translate("QFileDialog", "File &name:"));
        QVERIFY(!undo.isEmpty() && undo != QLatin1String("&Undo"));
        QCOMPARE(undo, direct.translate("QLineEdit", "&Undo"));
        // This one is compared with the table, not with the catalogue, because a standard button's
        // text has to come from the table first.
        QCOMPARE(cancel, translatedInterfaceText(code, QStringLiteral("Cancel")));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    }

    // Qt's catalogue of a right-to-left language answers "RTL" to this request, which would turn
    // the whole application on the next language change; the pages set their own directions.
    void qtCatalogueLeavesTheApplicationDirectionAlone()
    {
        QTranslator direct;
        QVERIFY(direct.load(ApplicationUiTranslator::qtCatalogueFolder() + QStringLiteral("/qtbase_he.qm")));
        // Shows first that the catalogue really holds this entry; without that, the null answer
        // below could just as well mean a missing text.
        QCOMPARE(direct.translate("QGuiApplication", "QT_LAYOUT_DIRECTION"), QStringLiteral("RTL"));
        const ApplicationUiTranslator translator(QStringLiteral("he"));
        QVERIFY(translator.translate("QGuiApplication", "QT_LAYOUT_DIRECTION").isNull());
    }

    void englishLoadsNoQtCatalogue()
    {
        // Neither language has a translation to offer, so no catalogue is loaded, also for a code
        // that is not recognised.
        QVERIFY(!ApplicationUiTranslator(QStringLiteral("en")).hasQtCatalogue());
        QVERIFY(!ApplicationUiTranslator(QStringLiteral("xx")).hasQtCatalogue());
    }

    // The background-work dialog asks with the marker, so its texts are served too.
    void backgroundWorkTextsAreServed()
    {
        ApplicationUiTranslator translator(QStringLiteral("fr"));
        QCoreApplication::installTranslator(&translator);
        // Both texts are asked for while the translator is installed, because Qt looks a
        // translation up at the time of the call.
        const QString label = NativeAudioFileWork::defaultText();
        const QString button = QCoreApplication::translate("MainWindow", "Leave pending", marker);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(label, QStringLiteral("La vérification de l'audio de la salle s'exécute en "
                                       "arrière-plan. La laisser en attente ne termine pas "
                                       "l'enregistrement."));
        QCOMPARE(button, QStringLiteral("Laisser en attente"));
    }
};

QTEST_GUILESS_MAIN(tst_ApplicationUiTranslator)
#include "tst_ApplicationUiTranslator.moc"

#include "evidence/SentenceIsolates.h"

#include "evidence/InterfaceText.h"

#include <QCoreApplication>
#include <QtTest>

// Values inside a translated sentence keep their own order in a right-to-left interface, and
// come back unchanged in a left-to-right one.
class tst_SentenceIsolates : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    void wrappedOnlyRightToLeft_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("leftToRight");
        QTest::addColumn<QString>("ownDirection");
        const QString lri(QChar(0x2066)), fsi(QChar(0x2068)), pdi(QChar(0x2069));
        for (const char *language : {"he", "ar"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 path").arg(language)))
                << language << "/x/demo.ksnext" << lri + "/x/demo.ksnext" + pdi << fsi + "/x/demo.ksnext" + pdi;
            QTest::newRow(qPrintable(QStringLiteral("%1 date").arg(language)))
                << language << "2026-12-15 10:00:00" << lri + "2026-12-15 10:00:00" + pdi
                << fsi + "2026-12-15 10:00:00" + pdi;
            QTest::newRow(qPrintable(QStringLiteral("%1 empty").arg(language)))
                << language << "" << lri + pdi << fsi + pdi;
        }
        for (const char *language : {"en", "fr", "ru", "es", "xx"})
            QTest::newRow(language) << language << "/x/demo.ksnext" << "/x/demo.ksnext" << "/x/demo.ksnext";
    }

    void wrappedOnlyRightToLeft()
    {
        QFETCH(QString, language);
        QFETCH(QString, value);
        QFETCH(QString, leftToRight);
        QFETCH(QString, ownDirection);
        qApp->setProperty("kestrilonUiLocale", language);
        QCOMPARE(leftToRightValue(value), leftToRight);
        QCOMPARE(leftToRightValues({value, value}), (QStringList{leftToRight, leftToRight}));
        QCOMPARE(ownDirectionText(value), ownDirection);
    }

    // Put into a sentence, the value stays whole between its marks and the sentence's own
    // placeholders are not filled from inside it.
    void insideASentence()
    {
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        const QString shown = fillPlaceholders(QStringLiteral("PDF %1 / %2"),
                                               {leftToRightValue(QStringLiteral("/tmp/%2.pdf")),
                                                ownDirectionText(QStringLiteral("Is your name Dana?"))});
        QCOMPARE(shown, QStringLiteral("PDF \u2066/tmp/%2.pdf\u2069 / \u2068Is your name Dana?\u2069"));
    }

    // A text pieced together from a form (a failed migration's file, say) shows its values whole
    // in a right-to-left interface, as they came in a left-to-right one.
    void composedValuesKeepTheirOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        QTest::newRow("he") << "he" << QStringLiteral("Failed to read migration file: \u2066/root/.local/x/004.sql\u2069");
        QTest::newRow("ar") << "ar" << QStringLiteral("Failed to read migration file: \u2066/root/.local/x/004.sql\u2069");
        QTest::newRow("en") << "en" << QStringLiteral("Failed to read migration file: /root/.local/x/004.sql");
    }

    void composedValuesKeepTheirOrder()
    {
        QFETCH(QString, language);
        QFETCH(QString, shown);
        qApp->setProperty("kestrilonUiLocale", language);
        QCOMPARE(trInterfaceComposed(QStringLiteral("Failed to read migration file: /root/.local/x/004.sql"),
                                     {"Failed to read migration file: %1"}),
                 shown);
    }
};

QTEST_MAIN(tst_SentenceIsolates)
#include "tst_SentenceIsolates.moc"

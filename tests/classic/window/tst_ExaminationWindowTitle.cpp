// The examination window's title in each interface language: English as it was, and under a
// right-to-left language a title that starts right to left with every value isolated, so the
// translated words keep their parentheses and a serial, kind, model or customer name its order.
#include "app/ApplicationUiTranslator.h"
#include "classic/window/ExaminationWindowTitle.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTextLayout>
#include <QtTest>

namespace {

// Where each part starts on the title line as a title bar lays it out: the direction taken from
// the text's first strong letter.
QVector<qreal> partPositions(const QString &title, const QStringList &parts)
{
    QTextLayout layout(title);
    QTextOption option;
    // With Auto the first strong character decides the base direction, so a title opening with the
    // Latin "Kestrilon" lays out left to right unless a right-to-left mark stands before it.
    option.setTextDirection(Qt::LayoutDirectionAuto);
    layout.setTextOption(option);
    layout.beginLayout();
    // No width is set, so the whole title lands on this one line and all x positions share one
    // scale. The line is filled by the time endLayout() returns, which is why positions are read
    // only after it.
    QTextLine line = layout.createLine();
    layout.endLayout();
    QVector<qreal> positions;
    for (const QString &part : parts)
        positions << line.cursorToX(title.indexOf(part));
    return positions;
}

}

// Each row is checked twice: the exact string, then the order its parts take on screen.
class tst_ExaminationWindowTitle : public QObject
{
    Q_OBJECT

private slots:
    void titleInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("title");
        // LRI forces left to right up to its PDI, FSI takes the direction from the first strong
        // letter inside, and RLM is an invisible strong right-to-left character. Customer names
        // get FSI because they may be in either script; serial, type and model get LRI.
        const QString lri(QChar(0x2066)), fsi(QChar(0x2068)), pdi(QChar(0x2069)), rlm(QChar(0x200F));
        QTest::newRow("en") << "en" << "K-0042" << ""
                            << "Kestrilon: serial(K-0042), type(Tonic), model(Arvo-2)";
        // An empty serial keeps its label and empty parentheses, while an empty customer drops its
        // whole part, as in the row above.
        QTest::newRow("en, customer") << "en" << "" << "Dana Levi"
                                      << "Kestrilon: serial(), type(Tonic), model(Arvo-2), customer(Dana Levi)";
        // The isolate pair stays around the empty serial.
        QTest::newRow("he, no device yet") << "he" << "" << ""
                                           << rlm + QString::fromUtf8("Kestrilon: מספר סידורי(") + lri + pdi
                                                  + QString::fromUtf8("), סוג(") + lri + "Tonic" + pdi
                                                  + QString::fromUtf8("), דגם(") + lri + "Arvo-2" + pdi + ")";
        QTest::newRow("he, Hebrew customer") << "he" << "K-0042" << QString::fromUtf8("דנה לוי")
                                             << rlm + QString::fromUtf8("Kestrilon: מספר סידורי(") + lri + "K-0042"
                                                    + pdi + QString::fromUtf8("), סוג(") + lri + "Tonic" + pdi
                                                    + QString::fromUtf8("), דגם(") + lri + "Arvo-2" + pdi
                                                    + QString::fromUtf8("), לקוח(") + fsi + QString::fromUtf8("דנה לוי")
                                                    + pdi + ")";
        QTest::newRow("ar, Latin customer") << "ar" << "K-0042" << "Dana Levi"
                                            << rlm + QString::fromUtf8("Kestrilon: الرقم التسلسلي(") + lri + "K-0042"
                                                   + pdi + QString::fromUtf8(")، النوع(") + lri + "Tonic" + pdi
                                                   + QString::fromUtf8(")، الطراز(") + lri + "Arvo-2" + pdi
                                                   + QString::fromUtf8(")، العميل(") + fsi + "Dana Levi" + pdi + ")";
        QTest::newRow("fr stays as written") << "fr" << "K-0042" << ""
                                             << QString::fromUtf8(
                                                    "Kestrilon : numéro de série(K-0042), type(Tonic), modèle(Arvo-2)");
    }

    void titleInEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, serial);
        QFETCH(QString, customer);
        QFETCH(QString, title);
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        // A failing QCOMPARE or QVERIFY2 returns from the function at once, so the guard does the
        // clean-up and the next row starts without this language. Being declared after the
        // translator, it runs before the translator is destroyed.
        const auto restore = qScopeGuard([&translator] {
            QCoreApplication::removeTranslator(&translator);
            qApp->setProperty("kestrilonUiLocale", QVariant());
        });
        const QString made = examinationWindowTitle(serial, QStringLiteral("Tonic"), QStringLiteral("Arvo-2"), customer);
        // The invisible marks count here as well: a missing PDI fails even if the title looks the
        // same.
        QCOMPARE(made, title);
        // Laid out, the parts follow one another in reading order: right to left under Hebrew and
        // Arabic, left to right otherwise.
        QStringList parts{QStringLiteral("Kestrilon")};
        // Searching for an empty string matches at index 0, which would measure the title's start
        // instead of the serial.
        if (!serial.isEmpty())
            parts << serial;
        parts << QStringLiteral("Tonic") << QStringLiteral("Arvo-2");
        if (!customer.isEmpty())
            parts << customer;
        const QVector<qreal> x = partPositions(made, parts);
        const bool rightToLeft = language == QLatin1String("he") || language == QLatin1String("ar");
        // Neighbours are compared strictly: under "he" without a serial, x must fall from
        // "Kestrilon" to "Tonic" to "Arvo-2".
        for (int i = 1; i < x.size(); ++i)
            QVERIFY2(rightToLeft ? x.at(i) < x.at(i - 1) : x.at(i) > x.at(i - 1),
                     qPrintable(parts.at(i - 1) + QStringLiteral(" / ") + parts.at(i)));
    }
};

// Laying out text needs fonts, hence a GUI application rather than the guiless main.
QTEST_MAIN(tst_ExaminationWindowTitle)
#include "tst_ExaminationWindowTitle.moc"

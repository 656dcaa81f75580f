#include "classic/QuestionColors.h"

#include <QtTest>

class tst_QuestionColors : public QObject
{
    Q_OBJECT
private slots:
    void namesInOrder()
    {
        QCOMPARE(questionColorNames(),
                 (QStringList{"White", "Cyan", "Red", "Green", "Yellow", "Magenta", "LightBlue",
                              "Gray", "DarkGreen", "LightGray", "DarkRed"}));
    }
    void colours_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Green is svg green") << "Green" << "#008000";
        QTest::newRow("lower case resolves") << "green" << "#008000";
        QTest::newRow("LightBlue") << "LightBlue" << "#add8e6";
        QTest::newRow("DarkRed") << "DarkRed" << "#8b0000";
        QTest::newRow("Gray") << "Gray" << "#808080";
        QTest::newRow("unknown") << "Greenish" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("hex is no keyword") << "#ff0000" << "";
    }
    void colours()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const QColor colour = questionColor(stored);
        QCOMPARE(colour.isValid() ? colour.name() : QString(), expected);
    }
    void displayName()
    {
        // without an installed translator the English name comes back
        QCOMPARE(questionColorDisplayName("Green"), QStringLiteral("Green"));
        QCOMPARE(questionColorDisplayName("green"), QStringLiteral("green"));
        QCOMPARE(questionColorDisplayName("Purple, \"odd\""), QStringLiteral("Purple, \"odd\""));
    }
};

QTEST_GUILESS_MAIN(tst_QuestionColors)
#include "tst_QuestionColors.moc"

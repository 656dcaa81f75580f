/*
 * Turns stored colour texts into colours, display names and mark fills, and compares each result
 * with a fixed expectation. The slots ending in _data build rows, and Qt Test runs the slot of the
 * same name once for each row. The mark tests pass the fill on to questionMarkTextColor(), so the
 * text colour depends on the fill actually returned and not on the stored text.
 */
#include "classic/QuestionColors.h"

#include <QtTest>

class tst_QuestionColors : public QObject
{
    Q_OBJECT
private slots:
    void namesInOrder()
    {
        // List equality covers order, spelling and count, so moving or renaming one entry fails
        // here.
        QCOMPARE(questionColorNames(),
                 (QStringList{"White", "Cyan", "Red", "Green", "Yellow", "Magenta", "LightBlue",
                              "Gray", "DarkGreen", "LightGray", "DarkRed"}));
    }
    void colours_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Qt::green is #00ff00, so a lookup through Qt's own enum would fail this row.
        QTest::newRow("Green is svg green") << "Green" << "#008000";
        QTest::newRow("lower case resolves") << "green" << "#008000";
        QTest::newRow("LightBlue") << "LightBlue" << "#add8e6";
        QTest::newRow("DarkRed") << "DarkRed" << "#8b0000";
        QTest::newRow("Gray") << "Gray" << "#808080";
        QTest::newRow("unknown") << "Greenish" << "";
        QTest::newRow("empty") << "" << "";
        // QColor itself parses this text, so questionColor() has to be stricter than QColor. The
        // mark fill does accept a hex text, as the last row of markFill_data() shows.
        QTest::newRow("hex is no keyword") << "#ff0000" << "";
    }
    void colours()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const QColor colour = questionColor(stored);
        // An invalid QColor also has the name #000000, so validity is tested first to keep "no
        // colour" apart from black.
        QCOMPARE(colour.isValid() ? colour.name() : QString(), expected);
    }
    void displayName()
    {
        // without an installed translator the English name comes back
        QCOMPARE(questionColorDisplayName("Green"), QStringLiteral("Green"));
        // Lower case resolves as a colour but is not turned into the listed spelling for display.
        QCOMPARE(questionColorDisplayName("green"), QStringLiteral("green"));
        QCOMPARE(questionColorDisplayName("Purple, \"odd\""), QStringLiteral("Purple, \"odd\""));
    }

    // A question's marks fill with its colour, light grey when it names none; the text on the fill
    // is black on light fills and white on dark ones.
    void markFill_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<QColor>("text");
        // Qt::lightGray is #c0c0c0, while the SVG keyword lightgray is #d3d3d3.
        QTest::newRow("empty") << QString() << QColor(Qt::lightGray) << QColor(Qt::black);
        QTest::newRow("blank") << QStringLiteral("  ") << QColor(Qt::lightGray) << QColor(Qt::black);
        QTest::newRow("not a colour") << QStringLiteral("Nocolour") << QColor(Qt::lightGray) << QColor(Qt::black);
        QTest::newRow("Yellow") << QStringLiteral("Yellow") << QColor(Qt::yellow) << QColor(Qt::black);
        QTest::newRow("White") << QStringLiteral("White") << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("LightBlue") << QStringLiteral("LightBlue") << QColor(QStringLiteral("lightblue"))
                                   << QColor(Qt::black);
        // The keyword darkred is #8b0000; Qt::darkRed, #800000, would not compare equal.
        QTest::newRow("DarkRed") << QStringLiteral("DarkRed") << QColor(QStringLiteral("darkred")) << QColor(Qt::white);
        QTest::newRow("DarkGreen") << QStringLiteral("DarkGreen") << QColor(QStringLiteral("darkgreen")) << QColor(Qt::white);
        QTest::newRow("a stored hex colour") << QStringLiteral("#202020") << QColor(0x20, 0x20, 0x20)
                                             << QColor(Qt::white);
    }

    void markFill()
    {
        QFETCH(QString, stored);
        QFETCH(QColor, fill);
        QFETCH(QColor, text);
        QCOMPARE(questionMarkFill(stored), fill);
        QCOMPARE(questionMarkTextColor(questionMarkFill(stored)), text);
    }

    // A fill mostly transparent shows the chart behind it: black text.
    void transparentFillTakesBlackText()
    {
        QColor fill(Qt::darkRed);
        // Alpha 70 of 255 is about 27 percent opaque.
        fill.setAlpha(70);
        QCOMPARE(questionMarkTextColor(fill), QColor(Qt::black));
    }
};

QTEST_GUILESS_MAIN(tst_QuestionColors)
#include "tst_QuestionColors.moc"

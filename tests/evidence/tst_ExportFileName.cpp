#include "evidence/ExportFileName.h"

#include <QTest>

class tst_ExportFileName : public QObject
{
    Q_OBJECT

private slots:
    void fromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Dana Levi" << "Dana Levi";
        QTest::newRow("slash") << "Smith/Jones" << "Smith_Jones";
        QTest::newRow("traversal") << "../../planted/Dana" << "_._.._planted_Dana";
        QTest::newRow("dot dot") << ".." << "_.";
        QTest::newRow("dot") << "." << "_";
        QTest::newRow("hidden") << ".profile" << "_profile";
        QTest::newRow("inner dots stay") << "A..B" << "A..B";
        QTest::newRow("controls") << QString::fromUtf8("a\tb\nc\rd\x1b" "e\x7f" "f\xc2\x85g") << "a_b_c_d_e_f_g";
        QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("x") << "_x";
        QTest::newRow("non-latin kept") << QString::fromUtf8("דנה לוי") << QString::fromUtf8("דנה לוי");
        QTest::newRow("backslash kept") << "a\\b" << "a\\b";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x") << "_x";
    }

    void fromText()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        const QString made = ExportFileName::fromText(text);
        QCOMPARE(made, name);
        QVERIFY(!made.contains(QLatin1Char('/')));
        QVERIFY(made != QLatin1String(".") && made != QLatin1String(".."));
        // Applied twice, nothing changes more.
        QCOMPARE(ExportFileName::fromText(made), made);
    }

    void lengthIsBoundInBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("bytes");
        QTest::newRow("300 latin") << QString(300, QLatin1Char('a')) << ExportFileName::defaultMaxBytes << 200;
        // Two-byte letters are never cut in half.
        QTest::newRow("300 hebrew") << QString(300, QChar(0x05D3)) << 201 << 200;
        // Four-byte characters (surrogate pairs) stay whole.
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << 7 << 4;
        QTest::newRow("short") << QStringLiteral("abc") << 200 << 3;
    }

    void lengthIsBoundInBytes()
    {
        QFETCH(QString, text);
        QFETCH(int, maxBytes);
        QFETCH(int, bytes);
        const QString made = ExportFileName::fromText(text, maxBytes);
        QCOMPARE(made.toUtf8().size(), bytes);
        QVERIFY(text.startsWith(made));
        QCOMPARE(QString::fromUtf8(made.toUtf8()), made);
    }

    void liesDirectlyIn_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("plain") << "/tmp/out" << "/tmp/out/a.csv" << true;
        QTest::newRow("folder with slash") << "/tmp/out/" << "/tmp/out/a.csv" << true;
        QTest::newRow("double slash") << "/tmp/out/" << "/tmp/out//a.csv" << true;
        QTest::newRow("up") << "/tmp/out" << "/tmp/out/../a.csv" << false;
        QTest::newRow("two up") << "/tmp/out" << "/tmp/out/../../planted/a.csv" << false;
        QTest::newRow("below") << "/tmp/out" << "/tmp/out/sub/a.csv" << false;
        QTest::newRow("dot dot leaf") << "/tmp/out" << "/tmp/out/.." << false;
        QTest::newRow("dot leaf") << "/tmp/out" << "/tmp/out/." << false;
        QTest::newRow("elsewhere") << "/tmp/out" << "/tmp/outside.csv" << false;
        QTest::newRow("relative") << "out" << "out/a.csv" << false;
    }

    void liesDirectlyIn()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(ExportFileName::liesDirectlyIn(folder, path), inside);
    }
};

QTEST_GUILESS_MAIN(tst_ExportFileName)
#include "tst_ExportFileName.moc"

/*
 * Feeds a table of absolute, relative and malformed paths to StrictPath::check() and compares the
 * verdict with the row's expected Problem. Both are pure string cases: no row needs a file to
 * exist.
 */
#include "platform/StrictPath.h"

#include <QTest>

// QTest keeps each cell in a QVariant, so the enum must be a known metatype before it can be a
// column.
Q_DECLARE_METATYPE(StrictPath::Problem)

class tst_StrictPath : public QObject
{
    Q_OBJECT
private slots:
    void check_data()
    {
        using P = StrictPath::Problem;
        QTest::addColumn<QString>("path");
        QTest::addColumn<P>("problem");
        QTest::newRow("plain") << QStringLiteral("/var/evidence/a.wav") << P::None;
        QTest::newRow("shortest") << QStringLiteral("/x") << P::None;
        QTest::newRow("windows-only characters") << QStringLiteral("/a:b\\c|d<e>f\"g?h*i. /j.") << P::None;
        QTest::newRow("empty") << QString() << P::Invalid;
        QTest::newRow("root alone") << QStringLiteral("/") << P::Invalid;
        QTest::newRow("NUL") << (QStringLiteral("/a") + QChar(0) + QStringLiteral("b")) << P::Invalid;
        QTest::newRow("tab") << QStringLiteral("/a\tb") << P::Invalid;
        QTest::newRow("DEL") << (QStringLiteral("/a") + QChar(0x7f)) << P::Invalid;
        // One slash and 32759 letters make 32760 characters, a length that is refused.
        QTest::newRow("too long") << (QStringLiteral("/") + QString(32759, QLatin1Char('a'))) << P::Invalid;
        QTest::newRow("relative") << QStringLiteral("a/b") << P::NotAbsolute;
        QTest::newRow("drive letter") << QStringLiteral("C:/a") << P::NotAbsolute;
        QTest::newRow("double slash") << QStringLiteral("/a//b") << P::NotAbsolute;
        QTest::newRow("trailing slash") << QStringLiteral("/a/b/") << P::NotAbsolute;
        QTest::newRow("dot") << QStringLiteral("/a/./b") << P::Ambiguous;
        QTest::newRow("dot dot") << QStringLiteral("/a/../b") << P::Ambiguous;
        // Two faults in one path: the one further left decides, so ".." wins over the tab here,
        // and the tab wins in the row below.
        QTest::newRow("ambiguous before later invalid") << QStringLiteral("/../a\tb") << P::Ambiguous;
        QTest::newRow("invalid before later ambiguous") << QStringLiteral("/a\tb/..") << P::Invalid;
    }

    void check()
    {
        QFETCH(QString, path);
        QFETCH(StrictPath::Problem, problem);
        QCOMPARE(StrictPath::check(path), problem);
    }
};

QTEST_GUILESS_MAIN(tst_StrictPath)
#include "tst_StrictPath.moc"

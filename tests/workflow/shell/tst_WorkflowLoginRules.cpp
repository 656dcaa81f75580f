/*
 * Checks the message that answers the form for a first administrator's name, login, password and
 * confirmation. Qt Test builds the table in firstAdministrator_data() and then calls
 * firstAdministrator() once for each row, which compares the returned message exactly. An empty
 * message means that the input is accepted.
 */
#include "workflow/shell/WorkflowLoginRules.h"

#include <QtTest>

class tst_WorkflowLoginRules : public QObject
{
    Q_OBJECT

private slots:
    void firstAdministrator_data()
    {
        // One text answers a short password, a blank name and a blank login alike. A row that
        // expects it therefore breaks just one of these three, so that a failure points to a
        // single condition.
        const QString tooShort = "First administrator requires a new active account and a password of at "
                                 "least 12 characters.";
        const QString mismatch = "Passwords do not match.";
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        QTest::newRow("12 characters pass") << "Dana Admin" << "dana" << "abcdefghijkl" << "abcdefghijkl" << "";
        QTest::newRow("11 characters") << "Dana Admin" << "dana" << "abcdefghijk" << "abcdefghijk" << tooShort;
        // Blanks are counted in a password, although a name or login made only of white space is
        // refused in the rows below.
        QTest::newRow("12 blanks count as typed") << "Dana" << "dana" << QString(12, ' ') << QString(12, ' ') << "";
        QTest::newRow("blank name") << "   \t" << "dana" << "abcdefghijkl" << "abcdefghijkl" << tooShort;
        QTest::newRow("empty login") << "Dana" << "" << "abcdefghijkl" << "abcdefghijkl" << tooShort;
        QTest::newRow("blank login") << "Dana" << " \n " << "abcdefghijkl" << "abcdefghijkl" << tooShort;
        // Both values are long enough, 12 and 13 units, so only the comparison can refuse them;
        // neither side may be trimmed first.
        QTest::newRow("confirmation with trailing blank") << "Dana" << "dana" << "abcdefghijkl"
                                                          << "abcdefghijkl " << mismatch;
        QTest::newRow("password with trailing blank") << "Dana" << "dana" << "abcdefghijkl "
                                                      << "abcdefghijkl" << mismatch;
        QTest::newRow("confirmation differs in case") << "Dana" << "dana" << "abcdefghijkl"
                                                      << "ABCDEFGHIJKL" << mismatch;
        // Both rules are broken here, with 5 characters on either side, so the expected text fixes
        // the order of the checks.
        QTest::newRow("short and mismatched: length first") << "Dana" << "dana" << "short" << "other" << tooShort;
        // Code units, not characters: six characters outside the basic plane are 12 units.
        QTest::newRow("surrogate pairs count as units")
            << "Dana" << "dana" << QString::fromUtf8("😀😀😀😀😀😀") << QString::fromUtf8("😀😀😀😀😀😀") << "";
    }

    void firstAdministrator()
    {
        QFETCH(QString, name);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        QCOMPARE(firstAdministratorRefusal(name, login, password, confirmation), message);
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowLoginRules)
#include "tst_WorkflowLoginRules.moc"

/*
 * Decides whether a subject is listed for a typed filter: once outer blanks are trimmed, the text
 * must equal the whole id or occur in the name or note in any letter case, and an empty filter
 * lists the subject.
 */
#include "classic/SubjectsHistory.h"

#include <QtTest>

class tst_SubjectsHistory : public QObject
{
    Q_OBJECT

private slots:
    void filter_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("listed");
        QTest::newRow("empty filter") << 5 << "Dana" << "" << "" << true;
        QTest::newRow("blank filter") << 5 << "Dana" << "" << "   " << true;
        QTest::newRow("id exact") << 12 << "Dana" << "" << "12" << true;
        // 112 contains 12, but ids match as a whole; the next row is listed through its note
        // alone.
        QTest::newRow("id 112 not by id") << 112 << "Dana" << "" << "12" << false;
        QTest::newRow("id 112 by note") << 112 << "Dana" << "room 12" << "12" << true;
        QTest::newRow("name contains 12") << 7 << "Agent 12b" << "" << "12" << true;
        QTest::newRow("name any case, blanks around") << 7 << "Daniel Cohen" << "" << "  cOHEN " << true;
        QTest::newRow("inside a longer name") << 7 << "Yonatan" << "" << "nata" << true;
        QTest::newRow("note any case") << 7 << "X" << "From HAIFA" << "haifa" << true;
        // The filter is the second word of the name.
        QTest::newRow("Hebrew name") << 7 << QString::fromUtf8("\xd7\x93\xd7\xa0\xd7\x94 \xd7\x9c\xd7\x95\xd7\x99")
                                     << "" << QString::fromUtf8("\xd7\x9c\xd7\x95\xd7\x99") << true;
        QTest::newRow("no match") << 7 << "Dana" << "Haifa" << "Tel" << false;
        QTest::newRow("id with blanks around") << 44 << "" << "" << " 44 " << true;
        // Read as numbers, +44 and 044 would both equal 44, so the id has to be compared as text.
        QTest::newRow("id with sign") << 44 << "" << "" << "+44" << false;
        QTest::newRow("id with leading zero") << 44 << "" << "" << "044" << false;
    }

    void filter()
    {
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, note);
        QFETCH(QString, filter);
        QFETCH(bool, listed);
        QCOMPARE(subjectMatchesFilter(id, name, note, filter), listed);
    }
};

QTEST_GUILESS_MAIN(tst_SubjectsHistory)
#include "tst_SubjectsHistory.moc"

/*
 * Questions are put into sets in SQLite files, and the tests look at the result code, the message
 * and the stored rows. They cover the level a new entry gets, the refusal of a second question
 * with the same type and number, and the failures for a used-up id range and a missing question.
 * Each database test takes a new path from freshPath() and keeps it in m_path, because the stored
 * rows are read back by path and not through the open ClassicDatabase. Sets are addressed as 1 and
 * 2, in the order they are inserted.
 */
#include "classic/QuestionSetRules.h"

#include "ClassicTestSupport.h"
#include "app/ClassicDatabase.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_QuestionSetRules : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_count = 0;

    // The counter rises before use, so the first file is Kestrilon1.db and no name repeats in a
    // run. Each row of duplicateRule() therefore starts without the sets of the row before.
    QString freshPath() { return m_dir.filePath(QStringLiteral("Kestrilon%1.db").arg(++m_count)); }

    // Must be set before addQuestion() is called, which reads the new id from this file.
    QString m_path;

    // Returns the id of the new question, or -1 when the insert is refused.
    int addQuestion(ClassicDatabase &db, const QString &type, int sn)
    {
        if (!db.insertQuestion(QStringLiteral("Q ") + type, true, "Red", type, sn, 25))
            return -1;
        // The highest id belongs to the row just inserted as long as ids grow and nothing else
        // writes to the file.
        return sqliteShell(m_path, "SELECT max(id) FROM questions").toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Qt Test runs this slot first, so both variables are in place before a database is opened
        // here.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
    }

    void nextLevel_data()
    {
        QTest::addColumn<QVector<int>>("levels");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty") << QVector<int>{} << 1;
        QTest::newRow("in order") << QVector<int>{1, 2, 3} << 4;
        // One above the highest level, not one above the count: 5, 0, 2 gives 6 and not 4.
        QTest::newRow("unordered") << QVector<int>{5, 0, 2} << 6;
        QTest::newRow("all zero") << QVector<int>{0, 0} << 1;
        // The result does not go below 1; the highest level plus one would be -3 here.
        QTest::newRow("negative") << QVector<int>{-4} << 1;
    }
    void nextLevel()
    {
        QFETCH(QVector<int>, levels);
        QFETCH(int, expected);
        QCOMPARE(QuestionSetRules::nextLevel(levels), expected);
    }

    void duplicateRule_data()
    {
        QTest::addColumn<QString>("firstType");
        QTest::addColumn<int>("firstSn");
        QTest::addColumn<QString>("secondType");
        QTest::addColumn<int>("secondSn");
        QTest::addColumn<QString>("warning");
        // The warning column doubles as the expected outcome: a text means Duplicate, an empty one
        // means Added. In the text the number follows the type directly, as in R3, and a number of
        // 0 is left out.
        QTest::newRow("same type and number") << "R" << 3 << "R" << 3
                                             << "Question with type R3 is already in this set.";
        QTest::newRow("no number") << "C" << 0 << "C" << 0
                                   << "Question with type C is already in this set.";
        QTest::newRow("other number") << "R" << 3 << "R" << 4 << "";
        // Types are compared exactly, so a change of case or a trailing blank makes another type.
        QTest::newRow("other case") << "R" << 3 << "r" << 3 << "";
        QTest::newRow("longer type") << "R" << 3 << "R " << 3 << "";
        // Guards against chained arg() calls: with "%1%2", the first would give "%2x%2" and the
        // second "1x1", whereas the type has to appear unchanged as "%2x1".
        QTest::newRow("placeholder in type") << "%2x" << 1 << "%2x" << 1
                                             << "Question with type %2x1 is already in this set.";
    }
    void duplicateRule()
    {
        QFETCH(QString, firstType);
        QFETCH(int, firstSn);
        QFETCH(QString, secondType);
        QFETCH(int, secondSn);
        QFETCH(QString, warning);
        m_path = freshPath();
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestionSet("A"));
        QVERIFY(db.insertQuestionSet("B"));
        const int first = addQuestion(db, firstType, firstSn);
        const int second = addQuestion(db, secondType, secondSn);
        QString message;
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, first, message),
                 QuestionSetRules::AddResult::Added);
        QVERIFY(message.isEmpty());
        const auto result = QuestionSetRules::addQuestionToSet(db, 1, second, message);
        QCOMPARE(message, warning);
        QCOMPARE(result, warning.isEmpty() ? QuestionSetRules::AddResult::Added
                                           : QuestionSetRules::AddResult::Duplicate);
        // A refusal must also leave the table alone, so set 1 still holds just the first entry.
        QCOMPARE(sqliteShell(m_path, "SELECT count(*) FROM questionsinset WHERE questionset=1"),
                 warning.isEmpty() ? QStringLiteral("2") : QStringLiteral("1"));
        // any other set takes it
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 2, second, message),
                 QuestionSetRules::AddResult::Added);
    }

    void sameQuestionTwiceRefusedAndLevelsFollowStorage()
    {
        m_path = freshPath();
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestionSet("A"));
        const int a = addQuestion(db, "R", 1);
        const int b = addQuestion(db, "R", 2);
        const int c = addQuestion(db, "C", 1);
        QString message;
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, a, message), QuestionSetRules::AddResult::Added);
        // The question clashes with its own entry through the same type and number. The refusal
        // uses up no level, since b gets level 2 next.
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, a, message), QuestionSetRules::AddResult::Duplicate);
        QCOMPARE(message, QStringLiteral("Question with type R1 is already in this set."));
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, b, message), QuestionSetRules::AddResult::Added);
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, c, message), QuestionSetRules::AddResult::Added);
        // The inner query sorts by rowid so that the entries are joined in the order they were
        // added.
        QCOMPARE(sqliteShell(m_path, "SELECT group_concat(question||':'||level, ' ') FROM "
                                        "(SELECT question, level FROM questionsinset WHERE questionset=1 ORDER BY rowid)"),
                 QStringLiteral("%1:1 %2:2 %3:3").arg(a).arg(b).arg(c));
        // taking the middle one out and adding again appends after the highest level
        QVERIFY(db.removeQuestionFromSet(1, b));
        // Levels 1 and 3 remain, so the new one is 4. Counting entries instead would give 3, which
        // c already has.
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, b, message), QuestionSetRules::AddResult::Added);
        QCOMPARE(sqliteShell(m_path, "SELECT level FROM questionsinset WHERE question=" + QString::number(b)),
                 QStringLiteral("4"));
    }

    // A set whose entries' ids are used up takes no more and says why; nothing is stored past them.
    void noFreeEntryIdIsRefusedAndSaid()
    {
        m_path = freshPath();
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestionSet("A"));
        const int a = addQuestion(db, "R", 1);
        const int b = addQuestion(db, "R", 2);
        QString message;
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, a, message), QuestionSetRules::AddResult::Added);
        // SQLite keeps the last id of an AUTOINCREMENT table here, and the row appears with the
        // first insert, so a has to be added before this update. The next id would be 2147483647,
        // the largest 32-bit int, and that one is already refused.
        QVERIFY(db.execute(QStringLiteral("UPDATE sqlite_sequence SET seq=2147483646 WHERE name='questionsinset';")));
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, b, message), QuestionSetRules::AddResult::Failed);
        QCOMPARE(message, QStringLiteral("Not added: the database has no free id left for a new entry."));
        QCOMPARE(sqliteShell(m_path, "SELECT group_concat(id) FROM questionsinset"), QStringLiteral("1"));
    }

    void missingQuestionFails()
    {
        m_path = freshPath();
        ClassicDatabase db(m_path);
        QVERIFY(db.insertQuestionSet("A"));
        QString message;
        // No question is given the id 77 in this test. The wording of the message is left open;
        // what counts is Failed and an empty table.
        QCOMPARE(QuestionSetRules::addQuestionToSet(db, 1, 77, message), QuestionSetRules::AddResult::Failed);
        QCOMPARE(sqliteShell(m_path, "SELECT count(*) FROM questionsinset"), QStringLiteral("0"));
    }
};

QTEST_GUILESS_MAIN(tst_QuestionSetRules)
#include "tst_QuestionSetRules.moc"

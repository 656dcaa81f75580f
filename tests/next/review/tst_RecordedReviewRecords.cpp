/*
 * Checks the validators for review records: exact key sets, bounded text and the whole exam
 * binding. Calls go through messageOf, which turns a thrown Error into its text, so accepted and
 * refused inputs are compared in the same way. Binding rows start from validBinding and alter a
 * chosen part, so the expected code can be traced to that change. The tests share no state and
 * touch no files.
 */
#include "evidence/KestrilonNextError.h"
#include "next/review/RecordedReviewRecords.h"

#include <QJsonArray>
#include <QTest>

using namespace KestrilonNext;

namespace {

// Stands for a call that threw nothing; the angle brackets keep it apart from the recorded_review
// codes.
const QString noError = QStringLiteral("<no error>");

// Catches only Error. An exception of another type passes through, so it cannot be mistaken for a
// refusal.
template <typename Call>
QString messageOf(Call &&call)
{
    try {
        call();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return noError;
}

// The type is a QJsonValue and not a string so that a row can pass a number, as "type number"
// does.
QJsonObject question(const QString &id, const QString &text = QStringLiteral("Did you take the van?"),
                     const QJsonValue &type = QStringLiteral("relevant"))
{
    return QJsonObject{{"id", id}, {"text", text}, {"type", type}};
}

// The base that must itself be accepted, or the other rows would prove nothing. The ids look like
// UUIDs, but the rows with 256 times 'x' show that this form is not required.
QJsonObject validBinding()
{
    return QJsonObject{
        {"contract", "recorded-review-exam-binding-1"},
        {"source_database", "/home/examiner/cases/case.ksnext"},
        {"exam_id", "0b1d4e3c-5a41-4d3c-9a52-1c5f8e7d2a10"},
        {"person_id", "7f4e1c22-9d3b-4c51-8a0e-2b6d9f1e3c44"},
        {"case_id", "c2a9e8f1-3b4d-4e5f-9a6b-7c8d9e0f1a2b"},
        {"snapshot_id", "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b"},
        {"snapshot_digest", QString(64, 'a')},
        {"questions", QJsonArray{question("q1"), question("q2", "Is today Monday?", "neutral")}},
        {"actor", "Reviewer R"},
    };
}

// Works on its own copy and returns it, so calls can be nested. An undefined value removes the
// key, whereas a JSON null would be stored as a value.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

QJsonObject withQuestions(const QJsonArray &questions)
{
    return with(validBinding(), "questions", questions);
}

}

class tst_RecordedReviewRecords : public QObject
{
    Q_OBJECT

private slots:
    void exactKeys()
    {
        const QStringList keys = {"a", "b"};
        QCOMPARE(messageOf([&] { requireExactKeys(QJsonObject{{"a", 1}, {"b", 2}}, keys); }), noError);
        // A different number of keys gives "unexpected_keys", whether there is one too many or one
        // too few.
        QCOMPARE(messageOf([&] { requireExactKeys(QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}}, keys); }),
                 QStringLiteral("recorded_review_unexpected_keys"));
        QCOMPARE(messageOf([&] { requireExactKeys(QJsonObject{{"a", 1}}, keys); }), QStringLiteral("recorded_review_unexpected_keys"));
        // The number of keys is right here, so the name decides: "B" does not stand in for "b",
        // and the code is "missing_key".
        QCOMPARE(messageOf([&] { requireExactKeys(QJsonObject{{"a", 1}, {"B", 2}}, keys); }), QStringLiteral("recorded_review_missing_key"));
        // A null value still counts as present.
        QCOMPARE(messageOf([&] { requireExactKeys(QJsonObject{{"a", 1}, {"b", QJsonValue()}}, keys); }), noError);
    }

    void boundedText_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive: three characters pass with a limit of 3, four do not.
        QTest::newRow("text") << QJsonValue("abc") << 3 << true;
        QTest::newRow("over the limit") << QJsonValue("abcd") << 3 << false;
        // Three blanks are well within the limit of 10, so it is the lack of visible text that is
        // refused.
        QTest::newRow("blanks") << QJsonValue("   ") << 10 << false;
        QTest::newRow("empty") << QJsonValue("") << 10 << false;
        // Padding is counted: " ab " has four units and fails at 3, although only two would remain
        // after trimming.
        QTest::newRow("padded counts as given") << QJsonValue(" ab ") << 3 << false;
        QTest::newRow("padded within limit") << QJsonValue(" ab ") << 4 << true;
        QTest::newRow("number") << QJsonValue(5) << 10 << false;
        QTest::newRow("null") << QJsonValue() << 10 << false;
        // UTF-16 code units: one emoji is two.
        QTest::newRow("surrogate pair at limit") << QJsonValue(QString::fromUtf8("\xF0\x9F\x98\x80")) << 2 << true;
        QTest::newRow("surrogate pair over limit") << QJsonValue(QString::fromUtf8("\xF0\x9F\x98\x80")) << 1 << false;
    }

    void boundedText()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, limit);
        QFETCH(bool, accepted);
        QCOMPARE(messageOf([&] { requireBoundedText(value, limit); }),
                 accepted ? noError : QStringLiteral("recorded_review_text_bound"));
    }

    void binding_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("message");
        QTest::newRow("valid") << validBinding() << noError;
        QTest::newRow("extra key") << with(validBinding(), "note", "x") << "recorded_review_unexpected_keys";
        // Eight keys in place of nine, so the count fails first and the code is "unexpected_keys".
        QTest::newRow("missing key") << with(validBinding(), "actor", QJsonValue(QJsonValue::Undefined)) << "recorded_review_unexpected_keys";
        // Removing actor and adding actr brings the count back to nine, which leads to the other
        // code.
        QTest::newRow("misspelled key") << with(with(validBinding(), "actor", QJsonValue(QJsonValue::Undefined)), "actr", "R")
                                        << "recorded_review_missing_key";
        QTest::newRow("contract") << with(validBinding(), "contract", "recorded-review-exam-binding-2") << "recorded_review_frozen_binding";
        // Only the letter case differs from the valid digest, and the next row is only one
        // character short; both get the same code as a wrong contract.
        QTest::newRow("upper-case digest") << with(validBinding(), "snapshot_digest", QString(64, 'A')) << "recorded_review_frozen_binding";
        QTest::newRow("63-character digest") << with(validBinding(), "snapshot_digest", QString(63, 'a')) << "recorded_review_frozen_binding";
        QTest::newRow("database path blank") << with(validBinding(), "source_database", " ") << "recorded_review_text_bound";
        // The slash counts too: 1 + 32767 is 32768, the longest path accepted, and one more
        // character is refused.
        QTest::newRow("database path 32768") << with(validBinding(), "source_database", "/" + QString(32767, 'd')) << noError;
        QTest::newRow("database path 32769") << with(validBinding(), "source_database", "/" + QString(32768, 'd')) << "recorded_review_text_bound";
        // These five fields share one rule, text of at most 256 units, and each gets a row at the
        // limit, one above it and one with a number.
        for (const char *key : {"exam_id", "person_id", "case_id", "snapshot_id", "actor"}) {
            QTest::newRow(QByteArray(key) + " 256") << with(validBinding(), key, QString(256, 'x')) << noError;
            QTest::newRow(QByteArray(key) + " 257") << with(validBinding(), key, QString(257, 'x')) << "recorded_review_text_bound";
            QTest::newRow(QByteArray(key) + " number") << with(validBinding(), key, 12) << "recorded_review_text_bound";
        }
        // A value that is not an array gets its own code, distinct from the one for an empty
        // array.
        QTest::newRow("questions object") << with(validBinding(), "questions", QJsonObject()) << "recorded_review_questions_required";
        QTest::newRow("no questions") << withQuestions({}) << "recorded_review_question_bound";
        QJsonArray thousand;
        // Distinct ids q0 to q999 keep the duplicate check out of the way, so these rows test the
        // count alone.
        for (int i = 0; i < 1000; ++i)
            thousand.append(question(QStringLiteral("q%1").arg(i)));
        QTest::newRow("1000 questions") << withQuestions(thousand) << noError;
        // The earlier row already holds its own copy of the array, so it stays at 1000 while this
        // one grows to 1001.
        thousand.append(question("q1000"));
        QTest::newRow("1001 questions") << withQuestions(thousand) << "recorded_review_question_bound";
        QTest::newRow("question not object") << withQuestions({question("q1"), "q2"}) << "recorded_review_question_shape";
        // The exact key rule applies inside each question as well, not just to the binding around
        // it.
        QTest::newRow("question extra key") << withQuestions({with(question("q1"), "exam_id", "e")}) << "recorded_review_unexpected_keys";
        QTest::newRow("question blank id") << withQuestions({question(" ")}) << "recorded_review_text_bound";
        QTest::newRow("question text 16384") << withQuestions({question("q1", QString(16384, 't'))}) << noError;
        QTest::newRow("question text 16385") << withQuestions({question("q1", QString(16385, 't'))}) << "recorded_review_text_bound";
        QTest::newRow("type capitalised") << withQuestions({question("q1", "Text", "Relevant")}) << "recorded_review_question_type";
        QTest::newRow("type number") << withQuestions({question("q1", "Text", 1)}) << "recorded_review_question_type";
        for (const char *type : {"relevant", "neutral", "comparison", "instruction"})
            QTest::newRow(type) << withQuestions({question("q1", "Text", type)}) << noError;
        // The equal ids are not neighbours, so comparing each question with the one before it
        // would miss them.
        QTest::newRow("duplicate id") << withQuestions({question("q1"), question("q2"), question("q1")}) << "recorded_review_duplicate_question";
        // Ids are compared by exact case, so q1 and Q1 are two questions.
        QTest::newRow("ids differ by case") << withQuestions({question("q1"), question("Q1")}) << noError;
    }

    void binding()
    {
        QFETCH(QJsonObject, object);
        QFETCH(QString, message);
        QCOMPARE(messageOf([&] { validateRecordedReviewExamBinding(object); }), message);
    }
};

QTEST_GUILESS_MAIN(tst_RecordedReviewRecords)
#include "tst_RecordedReviewRecords.moc"

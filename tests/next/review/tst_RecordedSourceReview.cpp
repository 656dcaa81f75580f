/*
 * Checks the records behind a review: the snapshot of a recording, the review document that
 * contains it, and the check that a review belongs to a given source and binding. initTestCase
 * builds one valid review from a 200-packet recording, and the rule tests change copies of it and
 * compare the refusal code that failureOf yields. That shared review has to stay valid and
 * unchanged, or rows could fail for a reason other than the one they name.
 */
#include "ReviewTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/review/RecordedReviewRecords.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace KestrilonNext;
using namespace ReviewTest;

namespace {

const QString okRecordedSourceReview = QStringLiteral("<no error>");

// Changes one top-level key in a copy and leaves base as it was. An undefined value removes the
// key, while a JSON null would be stored like another value.
QJsonObject reviewWith(const QJsonObject &base, const QString &key, const QJsonValue &value)
{
    QJsonObject copy = base;
    if (value.isUndefined())
        copy.remove(key);
    else
        copy.insert(key, value);
    return copy;
}

}

class tst_RecordedSourceReview : public QObject
{
    Q_OBJECT

    QByteArray bytes = recording(200);
    // Filled in initTestCase, which Qt Test runs before the _data methods, so rows can be built
    // from it. Three questions are bound though only q1 has a window, which leaves q3 free for the
    // order rows.
    QJsonObject base;

private slots:
    void initTestCase()
    {
        base = review(bytes, binding(3), QJsonArray{window("q1", {0, 10, 20, 20, 30, 40})});
    }

    void snapshotOfTheCopy()
    {
        const QJsonObject snapshot = buildRecordedSourceSnapshot(copyOf(bytes), rawSha256(bytes), nullptr);
        QCOMPARE(snapshot.size(), 12);
        QCOMPARE(snapshot.value("packet_count").toInt(), 200);
        QCOMPARE(snapshot.value("packet_type").toInt(), 5);
        QCOMPARE(snapshot.value("sha256").toString(), QString::fromLatin1(rawSha256(bytes).toHex()));
        validateRecordedSourceSnapshot(snapshot);
    }

    void snapshotRefusals_data()
    {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("code");
        const QByteArray good = recording(20);
        QTest::newRow("copy differs from its digest") << good << rawSha256(recording(21)) << false
                                                      << "recorded_review_source_digest_mismatch";
        QTest::newRow("digest of 31 bytes") << good << rawSha256(good).left(31) << false
                                            << "recorded_review_source_digest_required";
        // The digest is right for empty bytes, so the emptiness itself has to be refused.
        QTest::newRow("empty copy") << QByteArray() << rawSha256(QByteArray()) << false
                                    << "recorded_review_source_snapshot_required";
        QByteArray broken = good;
        // Flips one bit at offset 5 of the second 40-byte packet (40 + 5 = 45). The digest is
        // taken after the change, so it matches and the packet check has to catch the fault.
        broken[45] = char(broken[45] ^ 1);
        QTest::newRow("packet fault") << broken << rawSha256(broken) << false << "recorded_review_invalid_source";
        QTest::newRow("cancelled") << good << rawSha256(good) << true << "recorded_review_cancelled";
    }

    void snapshotRefusals()
    {
        QFETCH(QByteArray, copy);
        QFETCH(QByteArray, digest);
        QFETCH(bool, cancel);
        QFETCH(QString, code);
        // An atomic cannot be copied into a test column, so the row carries a plain bool and the
        // flag is made here.
        std::atomic<bool> flag{cancel};
        QCOMPARE(failureOf([&] { buildRecordedSourceSnapshot(copyOf(copy), digest, &flag); }), code);
    }

    void builtReviewIsCanonical()
    {
        QCOMPARE(base.size(), 15);
        // Builder and validator must keep to one spelling: reviewRules refuses an id with braces
        // or in upper case, and a time with a numeric offset.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(base.value("id").toString()).hasMatch());
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                    .match(base.value("created_at_utc").toString()).hasMatch());
        QCOMPARE(failureOf([&] { validateRecordedSourceReview(base); }), okRecordedSourceReview);
    }

    void reviewRules_data()
    {
        QTest::addColumn<QJsonObject>("candidate");
        QTest::addColumn<QString>("code");
        // Puts a JSON value in place of question_start_frame, which is 10 in the valid window. Its
        // neighbours are 0 and 20, so 12 keeps the order and the other values fail as frame
        // indexes.
        auto frameRow = [&](const char *name, const QJsonValue &value, const char *code) {
            QJsonObject w = window("q1", {0, 10, 20, 20, 30, 40});
            w.insert("question_start_frame", value);
            QTest::newRow(name) << reviewWith(base, "windows", QJsonArray{w}) << QString::fromLatin1(code);
        };
        QTest::newRow("valid") << base << okRecordedSourceReview;
        QTest::newRow("extra key") << reviewWith(base, "extra", true) << "recorded_review_unexpected_keys";
        // Removing one key and adding another leaves the number of keys the same, so a count alone
        // would not notice; the missing key has to be reported.
        QJsonObject misspelt = reviewWith(base, "reason", QJsonValue::Undefined);
        misspelt.insert("reasons", "x");
        QTest::newRow("misspelt key") << misspelt << "recorded_review_missing_key";
        // JSON has one number type, so 12.0 is the same as 12. A fraction, a string, a negative
        // number and NaN share the index code.
        frameRow("frame 12.0", 12.0, "<no error>");
        frameRow("frame 12.5", 12.5, "recorded_review_index_bound");
        frameRow("frame \"12\"", "12", "recorded_review_index_bound");
        frameRow("frame -1", -1, "recorded_review_index_bound");
        frameRow("frame NaN", std::numeric_limits<double>::quiet_NaN(), "recorded_review_index_bound");
        {
            // Frames count from 0, so with 200 packets 199 is the last valid mark and 200 is one
            // past it.
            QJsonObject w = window("q1", {0, 10, 20, 20, 30, 200});
            QTest::newRow("frame packet_count") << reviewWith(base, "windows", QJsonArray{w})
                                                << "recorded_review_index_bound";
            w = window("q1", {0, 10, 20, 20, 30, 199});
            QTest::newRow("frame packet_count - 1") << reviewWith(base, "windows", QJsonArray{w}) << okRecordedSourceReview;
        }
        // Question start must lie before question end, and answer end before window end. Question
        // end and answer start may coincide: both are 20 in the valid review.
        QTest::newRow("question start = end")
            << reviewWith(base, "windows", QJsonArray{window("q1", {0, 10, 10, 20, 30, 40})})
            << "recorded_review_window_chronology";
        QTest::newRow("answer end = recovery end")
            << reviewWith(base, "windows", QJsonArray{window("q1", {0, 10, 20, 20, 40, 40})})
            << "recorded_review_window_chronology";
        // Windows may skip a question but must follow the bound order, so q1 then q3 passes and q3
        // then q1 does not. An id that is not bound, or is a number, gets the same code.
        const QJsonObject w1 = window("q1", {0, 10, 20, 20, 30, 40});
        const QJsonObject w3 = window("q3", {50, 60, 70, 71, 80, 90});
        QTest::newRow("questions 1 then 3") << reviewWith(base, "windows", QJsonArray{w1, w3}) << okRecordedSourceReview;
        QTest::newRow("questions 3 then 1") << reviewWith(base, "windows", QJsonArray{w3, w1})
                                            << "recorded_review_window_question_order";
        QTest::newRow("question not bound")
            << reviewWith(base, "windows", QJsonArray{window("q9", {0, 10, 20, 20, 30, 40})})
            << "recorded_review_window_question_order";
        {
            QJsonObject numeric = w1;
            numeric.insert("question_id", 1);
            QTest::newRow("question id as number") << reviewWith(base, "windows", QJsonArray{numeric})
                                                   << "recorded_review_window_question_order";
        }
        QTest::newRow("no window") << reviewWith(base, "windows", QJsonArray()) << "recorded_review_window_count";
        QTest::newRow("reason of spaces") << reviewWith(base, "reason", "    ") << "recorded_review_text_bound";
        // The upper bound is inclusive: 4096 characters pass, 4097 do not.
        QTest::newRow("reason 4096") << reviewWith(base, "reason", QString(4096, 'r')) << okRecordedSourceReview;
        QTest::newRow("reason 4097") << reviewWith(base, "reason", QString(4097, 'r')) << "recorded_review_text_bound";
        QTest::newRow("empty parent digest") << reviewWith(base, "parent_plan_digest", "") << okRecordedSourceReview;
        // The length of 64 is right and A is a hex digit, so the case alone is refused.
        QTest::newRow("upper-case parent digest")
            << reviewWith(base, "parent_plan_digest", QString(64, 'A')) << "recorded_review_parent_digest";
        const QString id = base.value("id").toString();
        QTest::newRow("id with braces") << reviewWith(base, "id", "{" + id + "}") << "recorded_review_id";
        QTest::newRow("id upper case") << reviewWith(base, "id", id.toUpper()) << "recorded_review_id";
        QTest::newRow("nil id") << reviewWith(base, "id", "00000000-0000-0000-0000-000000000000")
                                << "recorded_review_id";
        QTest::newRow("numeric offset") << reviewWith(base, "created_at_utc", "2026-12-14T08:00:00.000+02:00")
                                        << "recorded_review_document_time";
        QTest::newRow("claim true") << reviewWith(base, "professional_ready", true) << "recorded_review_forbidden_claim";
        QTest::newRow("contract") << reviewWith(base, "status", "examination") << "recorded_review_contract";
        // value() returns a copy, so the edited source has to be put back through reviewWith. Type
        // 3 gets past the range check and fails on the layout, while 6 is already out of range.
        QJsonObject source = base.value("source").toObject();
        source.insert("packet_type", 3);
        QTest::newRow("packet_type 3") << reviewWith(base, "source", source) << "recorded_review_source_layout";
        source.insert("packet_type", 6);
        QTest::newRow("packet_type 6") << reviewWith(base, "source", source) << "recorded_review_index_bound";
        // The edited question goes back into the array, the array into the binding and the binding
        // into the review. These are all copies, so leaving out a step would test the unchanged
        // review.
        QJsonObject b = base.value("binding").toObject();
        QJsonArray questions = b.value("questions").toArray();
        QJsonObject q = questions.at(0).toObject();
        q.insert("type", "Relevant");
        questions[0] = q;
        b.insert("questions", questions);
        QTest::newRow("question type Relevant") << reviewWith(base, "binding", b) << "recorded_review_question_type";
        QTest::newRow("1001 questions") << reviewWith(base, "binding", binding(1001)) << "recorded_review_question_bound";
        QTest::newRow("note too long")
            << reviewWith(base, "windows", QJsonArray{window("q1", {0, 10, 20, 20, 30, 40}, QString(4097, 'n'))})
            << "recorded_review_text_bound";
    }

    void reviewRules()
    {
        QFETCH(QJsonObject, candidate);
        QFETCH(QString, code);
        QCOMPARE(failureOf([&] { validateRecordedSourceReview(candidate); }), code);
    }

    void documentBound()
    {
        // 1,000 windows would need 1,000 questions of long text: the compact text passes 4 MiB.
        QJsonObject b = binding(1000);
        // 1000 texts of 4500 one-byte characters make 4,500,000 bytes, above the 4,194,304 of 4
        // MiB before keys are counted. 1000 questions is one fewer than the count refused in
        // reviewRules, so the size is what gets reported.
        QJsonArray questions;
        for (int i = 1; i <= 1000; ++i)
            questions.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)}, {"text", QString(4500, 't')},
                                         {"type", "neutral"}});
        b.insert("questions", questions);
        QJsonObject big = reviewWith(base, "binding", b);
        QCOMPARE(failureOf([&] { validateRecordedSourceReview(big); }), QStringLiteral("recorded_review_document_bound"));
    }

    void matchingContext()
    {
        const QJsonObject snapshot = base.value("source").toObject();
        // A different reviewer name does not break the match, so a second person can work with the
        // same review. A changed exam_id or a source from another recording does break it.
        QCOMPARE(failureOf([&] { requireRecordedReviewContext(base, snapshot, binding(3, "Reviewer B")); }), okRecordedSourceReview);
        QJsonObject other = binding(3);
        other.insert("exam_id", "exam-2");
        QCOMPARE(failureOf([&] { requireRecordedReviewContext(base, snapshot, other); }),
                 QStringLiteral("recorded_review_context_mismatch"));
        const QByteArray otherFile = recording(201);
        const QJsonObject otherSnapshot =
            buildRecordedSourceSnapshot(copyOf(otherFile), rawSha256(otherFile), nullptr);
        QCOMPARE(failureOf([&] { requireRecordedReviewContext(base, otherSnapshot, binding(3)); }),
                 QStringLiteral("recorded_review_context_mismatch"));
    }

    void builderRefusesWhatItWouldWrite()
    {
        const QJsonObject snapshot = base.value("source").toObject();
        // The builder has to check the parent digest itself: 64 characters is the right length,
        // but X is no hex digit, so the caller gets the refusal and no document.
        QCOMPARE(failureOf([&] {
                     buildRecordedSourceReview(snapshot, binding(3), QJsonArray{window("q1", {0, 10, 20, 20, 30, 40})},
                                               "ok", QString(64, 'X'));
                 }),
                 QStringLiteral("recorded_review_parent_digest"));
    }
};

QTEST_GUILESS_MAIN(tst_RecordedSourceReview)
#include "tst_RecordedSourceReview.moc"

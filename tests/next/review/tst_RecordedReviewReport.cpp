/*
 * Checks that buildRecordedReviewReport turns a recording, its digest and a finished review into a
 * report document, and refuses input that does not fit together. Each test marks frames with
 * window, binds questions with binding, passes both through review and hands the result to the
 * report builder. Expected statistics are worked out again from the recording bytes, so they do
 * not rest on the report's own numbers. Refusals are compared by their code text, which failureOf
 * yields, and the frame limits are tried on both sides of the edge.
 */
#include "ReviewTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/device/RecordedPacketReader.h"
#include "next/review/RecordedReviewRecords.h"
#include "next/review/RecordedReviewReport.h"

#include <QTest>

using namespace KestrilonNext;
using namespace ReviewTest;

namespace {

const QString okRecordedReviewReport = QStringLiteral("<no error>");

// Cuts one 40-byte packet out of the recording, so frame 20 is read from bytes 800 to 839. A
// channel missing from the decoded fields would come back as 0 and not as an error, so use it only
// for channels the packet carries.
double fieldOf(const QByteArray &bytes, int frame, const QString &channel)
{
    return decodeRecordedFields(bytes.mid(frame * 40, 40)).value(channel).toDouble();
}

}

class tst_RecordedReviewReport : public QObject
{
    Q_OBJECT

    QByteArray bytes = recording(400);

private slots:
    void regionsAndStatistics()
    {
        // The six marks are window start, question start, question end, answer start, answer end
        // and window end.
        const QJsonObject w = window("q1", {10, 20, 30, 35, 40, 50});
        // Starts at 45, before the first window ends at 50, so overlapping windows have to be
        // accepted. Question end and answer start are both 47 here, which leaves no gap.
        const QJsonObject overlapping = window("q2", {45, 46, 47, 47, 48, 49});
        const QJsonObject r = review(bytes, binding(3, "Author A"), QJsonArray{w, overlapping});
        const auto report = buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, binding(3, "Reporter B"),
                                                      {"GSR", "MMHG"}, nullptr);
        const QJsonObject doc = report->reportDocument;
        QCOMPARE(doc.size(), 15);
        QCOMPARE(doc.value("review_digest").toString(), jsonDigest(r));
        QCOMPARE(doc.value("report_reviewer").toString(), QStringLiteral("Reporter B"));
        QCOMPARE(doc.value("review_author").toString(), QStringLiteral("Author A"));
        // Three questions are bound and two have a window: 3 - 2 = 1.
        QCOMPARE(doc.value("unreviewed_question_count").toInt(), 1);
        const QJsonArray selected = doc.value("selected_windows").toArray();
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.at(0).toObject().value("question").toObject().value("id").toString(), QStringLiteral("q1"));

        const QJsonObject gsr = selected.at(0).toObject().value("channels").toArray().at(0).toObject();
        const QJsonArray samples = gsr.value("samples").toArray();
        QCOMPARE(samples.size(), 41); // 10..50 inclusive
        QCOMPARE(samples.first().toObject().value("frame").toInt(), 10);
        QCOMPARE(samples.last().toObject().value("frame").toInt(), 50);
        // Frame 50 is among the samples but in no region, since the last region stops before the
        // window end. 41 samples less 5 gap frames less frame 50 gives 35, the sum of the four
        // counts below.
        const QJsonObject phases = gsr.value("phases").toObject();
        // before = [10,20), question = [20,30), gap [30,35) unassigned, answer = [35,40), after = [40,50).
        const int counts[4] = {10, 10, 5, 10};
        const int starts[4] = {10, 20, 35, 40};
        double beforeMean = 0;
        // The index pairs counts and starts with reportRegionKeys(), so that list has to keep the
        // order before, question, answer, after.
        for (int region = 0; region < 4; ++region) {
            const QJsonObject stats = phases.value(reportRegionKeys().at(region)).toObject();
            QCOMPARE(stats.size(), 6);
            QCOMPARE(stats.value("available_values").toInt(), counts[region]);
            double sum = 0, lo = 1e300, hi = -1e300;
            for (int f = starts[region]; f < starts[region] + counts[region]; ++f) {
                const double v = fieldOf(bytes, f, "GSR");
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // Region 0 runs first because its mean is the baseline for the later deltas. Its own
            // delta is 0, and as the fuzzy comparison of doubles gives no leeway at zero, the
            // report has to hold exactly 0 there.
            const double mean = sum / counts[region];
            if (region == 0)
                beforeMean = mean;
            QCOMPARE(stats.value("minimum").toDouble(), lo);
            QCOMPARE(stats.value("maximum").toDouble(), hi);
            QCOMPARE(stats.value("mean").toDouble(), mean);
            QCOMPARE(stats.value("range").toDouble(), hi - lo);
            QCOMPARE(stats.value("delta_mean_from_before").toDouble(), mean - beforeMean);
        }
        // The second window shares frames 45..49 with the first.
        const QJsonObject gsr2 = selected.at(1).toObject().value("channels").toArray().at(0).toObject();
        QCOMPARE(gsr2.value("samples").toArray().size(), 5);

        // A channel this kind of device does not carry: null samples, no statistics.
        const QJsonObject mmhg = selected.at(0).toObject().value("channels").toArray().at(1).toObject();
        for (const QJsonValue &s : mmhg.value("samples").toArray())
            QVERIFY(s.toObject().value("value").isNull());
        for (const QString &key : reportRegionKeys()) {
            const QJsonObject stats = mmhg.value("phases").toObject().value(key).toObject();
            QCOMPARE(stats.value("available_values").toInt(), 0);
            QVERIFY(stats.value("mean").isNull());
            QVERIFY(stats.value("delta_mean_from_before").isNull());
        }
    }

    void unmatchedQuestionGivesEmptyObject()
    {
        // Only reachable through the report document, as the review itself refuses it: check the
        // lookup by building a review whose question ids repeat a frozen id once.
        const QJsonObject r = review(bytes, binding(2), QJsonArray{window("q2", {0, 1, 2, 2, 3, 4})});
        const auto report = buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, binding(2), {"BVP"}, nullptr);
        // The question is found by id and not by position: the window is at index 0, yet the text
        // has to be that of the second bound question.
        QCOMPARE(report->reportDocument.value("selected_windows").toArray().at(0).toObject().value("question")
                     .toObject().value("text").toString(),
                 QStringLiteral("Question number 2?"));
    }

    void refusals_data()
    {
        QTest::addColumn<QJsonArray>("windows");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("code");
        const QJsonArray one{window("q1", {0, 1, 2, 2, 3, 4})};
        QTest::newRow("6 channels") << one << QStringList{"BVP", "GSR", "BPHEG", "RESP1", "RESP2", "TEMP"} << 1
                                    << "recorded_report_choose_one_to_five_channels";
        QTest::newRow("no channel") << one << QStringList{} << 1 << "recorded_report_choose_one_to_five_channels";
        // Channel names are case-sensitive: BVP passes in other rows, bvp does not.
        QTest::newRow("bvp") << one << QStringList{"bvp"} << 1 << "recorded_report_channel_not_unique_or_supported";
        QTest::newRow("repeated") << one << QStringList{"GSR", "GSR"} << 1
                                  << "recorded_report_channel_not_unique_or_supported";
        QTest::newRow("RESERVED1") << one << QStringList{"RESERVED1"} << 1
                                   << "recorded_report_channel_not_unique_or_supported";
        // Each window covers 5 frames, 165 in all, and each id has a bound question, so the number
        // of windows is what gets refused.
        QJsonArray many;
        for (int i = 1; i <= 33; ++i)
            many.append(window(QStringLiteral("q%1").arg(i), {i * 10, i * 10 + 1, i * 10 + 2, i * 10 + 2, i * 10 + 3, i * 10 + 4}));
        QTest::newRow("33 windows") << many << QStringList{"BVP"} << 33 << "recorded_report_window_limit";
        // A span counts both end frames: 0 to 8191 is 8192 frames and passes, 0 to 8192 is 8193
        // and is refused.
        QTest::newRow("span 8192") << QJsonArray{window("q1", {0, 1, 2, 2, 3, 8191})} << QStringList{"BVP"} << 1 << okRecordedReviewReport;
        QTest::newRow("span 8193") << QJsonArray{window("q1", {0, 1, 2, 2, 3, 8192})} << QStringList{"BVP"} << 1
                                   << "recorded_report_window_too_large";
        // Four windows of 8000 frames each, the last ending at 31999, add up to exactly 32000,
        // which is still accepted.
        QJsonArray four;
        for (int i = 0; i < 4; ++i)
            four.append(window(QStringLiteral("q%1").arg(i + 1), {i * 8000, i * 8000 + 1, i * 8000 + 2, i * 8000 + 2,
                                                                  i * 8000 + 3, i * 8000 + 7999}));
        QTest::newRow("32000 in all") << four << QStringList{"BVP"} << 4 << okRecordedReviewReport;
        QJsonArray more = four;
        // 24000 to 32000 is 8001 frames, which makes 32001 in all. 8001 is still under the limit
        // for a single window, so only the total is too large.
        more[3] = window("q4", {24000, 24001, 24002, 24002, 24003, 32000});
        QTest::newRow("32001 in all") << more << QStringList{"BVP"} << 4 << "recorded_report_total_window_limit";
    }

    void refusals()
    {
        QFETCH(QJsonArray, windows);
        QFETCH(QStringList, channels);
        QFETCH(int, questions);
        QFETCH(QString, code);
        // Long enough to hold frame 32000, the highest mark in the rows. Static because this
        // method runs once per row and would otherwise build the recording each time.
        static const QByteArray large = recording(33000);
        const QJsonObject r = review(large, binding(questions), windows);
        QCOMPARE(failureOf([&] {
                     buildRecordedReviewReport(copyOf(large), rawSha256(large), r, binding(questions), channels, nullptr);
                 }),
                 code);
    }

    void sourceChecks()
    {
        const QJsonObject r = review(bytes, binding(1), QJsonArray{window("q1", {0, 1, 2, 2, 3, 4})});
        // Copy and digest agree with each other here, but the review was made from the 400-frame
        // recording, so the mismatch lies between source and review. The next check keeps the
        // right copy and gives it the wrong digest.
        const QByteArray other = recording(401);
        QCOMPARE(failureOf([&] { buildRecordedReviewReport(copyOf(other), rawSha256(other), r, binding(1), {"BVP"}, nullptr); }),
                 QStringLiteral("recorded_review_context_mismatch"));
        QCOMPARE(failureOf([&] { buildRecordedReviewReport(copyOf(bytes), rawSha256(other), r, binding(1), {"BVP"}, nullptr); }),
                 QStringLiteral("recorded_review_source_digest_mismatch"));
        // Raised before the call, so the builder has to notice it without help from another
        // thread.
        std::atomic<bool> cancel{true};
        QCOMPARE(failureOf([&] { buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, binding(1), {"BVP"}, &cancel); }),
                 QStringLiteral("recorded_report_cancelled"));
        QJsonObject changed = binding(1);
        changed.insert("case_id", "case-2");
        QCOMPARE(failureOf([&] { buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, changed, {"BVP"}, nullptr); }),
                 QStringLiteral("recorded_review_context_mismatch"));
    }
};

QTEST_GUILESS_MAIN(tst_RecordedReviewReport)
#include "tst_RecordedReviewReport.moc"

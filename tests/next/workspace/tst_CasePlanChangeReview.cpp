/*
 * Checks the report that compares an exam's current plan with an earlier run, together with the
 * JSON helpers for diffing and indexing. The first two tests call the helpers on literals; the
 * other two open a store, set up scene, plan and context in that order, and read the report as
 * JSON. One covers an exam with no run, the other a fresh run that goes stale once the plan is
 * reordered.
 */
#include "tests/next/PlanTestSupport.h"

#include "next/workspace/CasePlanChangeReview.h"

using namespace StoreTest;
using namespace PlanTest;

namespace {

// Returns the first match, or an empty object if there is none. A missing question then reads as
// not changed, and the QVERIFY on "changed" fails.
QJsonObject entryFor(const QJsonObject &review, const QString &key)
{
    for (const QJsonValue &q : review.value("questions").toArray())
        if (q.toObject().value("key").toString() == key)
            return q.toObject();
    return QJsonObject();
}

// Keeps the order of the report and drops everything but the path.
QStringList paths(const QJsonObject &review)
{
    QStringList list;
    for (const QJsonValue &c : review.value("dependency_changes").toArray())
        list.append(c.toObject().value("path").toString());
    return list;
}

}

class tst_CasePlanChangeReview : public QObject
{
    Q_OBJECT

private slots:
    void diffWalksSortedNames()
    {
        QJsonArray out;
        // The root path is empty, so top-level names get no leading separator. Names sort by code
        // unit, which puts "B" before "a"; nested names are joined with " / ", and "same" is left
        // out because its value is equal.
        KestrilonNext::diffJsonByPath(QString(), QJsonObject{{"b", 1}, {"a", QJsonObject{{"x", 1}}}, {"same", 2}},
                                      QJsonObject{{"B", 1}, {"a", QJsonObject{{"x", 2}}}, {"same", 2}, {"arr", QJsonArray{1}}},
                                      out);
        QStringList list;
        for (const QJsonValue &c : out)
            list.append(c.toObject().value("path").toString());
        QCOMPARE(list, (QStringList{"B", "a / x", "arr", "b"}));
        // Index 3 is "b", which exists only on the old side. The two present flags are what tell a
        // missing value from a real null.
        const QJsonObject b = out.at(3).toObject();
        QCOMPARE(b.value("before_present").toBool(), true);
        QCOMPARE(b.value("after_present").toBool(), false);
        QVERIFY(b.value("after").isNull());
        QCOMPARE(b.value("before").toInt(), 1);
    }

    void indexGivesSequenceAndLaterWins()
    {
        const QJsonObject index = KestrilonNext::indexByKey(
            QJsonArray{QJsonObject{{"key", "k"}, {"v", 1}}, QJsonObject{{"key", "m"}}, QJsonObject{{"key", "k"}, {"v", 3}}},
            "key");
        QCOMPARE(index.value("k").toObject().value("v").toInt(), 3);
        // The sequence is the position counted from one. "k" stands at 1 and 3, and the later
        // entry replaces the earlier one, sequence included.
        QCOMPARE(index.value("k").toObject().value("sequence").toInt(), 3);
        QCOMPARE(index.value("m").toObject().value("sequence").toInt(), 2);
        // Even an empty manifest gets blueprints as an object rather than an array, in line with
        // the paths below, which name a blueprint by its key.
        const QJsonObject normalized = KestrilonNext::normalizeManifestForDiff(QJsonObject());
        QCOMPARE(normalized, (QJsonObject{{"plan", QJsonObject{{"blueprints", QJsonObject()}}}}));
    }

    // An empty run id asks for the latest run. With none there, the report leaves out
    // baseline_run_id, calls the current run stale and counts each question as changed.
    void withoutRunsEverythingIsNew()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("review.ksnext")));
        const PlanScene scene = makePlanScene(*store);
        savePlan(*store, scene, examplePlan(scene.planSourceId));
        saveContext(*store, scene);
        const QJsonObject review = store->casePlanChangeReview(scene.examId, QString());
        QCOMPARE(review.value("contract").toString(), QStringLiteral("case-plan-change-review-1"));
        QVERIFY(!review.value("baseline_present").toBool());
        QVERIFY(!review.contains("baseline_run_id"));
        QVERIFY(review.value("current_run_stale").toBool());
        QVERIFY(!review.value("frozen").toBool());
        QCOMPARE(review.value("professional_ready").toBool(), false);
        const QJsonArray questions = review.value("questions").toArray();
        // Without this guard an empty list would pass: the count would match at zero and the loop
        // would check nothing.
        QVERIFY(!questions.isEmpty());
        QCOMPARE(review.value("changed_decisions").toInt(), questions.size());
        for (const QJsonValue &q : questions) {
            const QJsonObject entry = q.toObject();
            if (entry.value("candidate").toObject().value("state").toString() == QLatin1String("include"))
                QCOMPARE(entry.value("impact").toString(),
                         QStringLiteral("Regenerate, then review ALL questions and preparation again"));
        }
        // A blueprint with no counterpart in the baseline is expected as one path ending in its
        // key.
        const QJsonArray blueprints = examplePlan(scene.planSourceId).value("blueprints").toArray();
        for (const QJsonValue &bp : blueprints) {
            const QString path = "plan / blueprints / " + bp.toObject().value("key").toString();
            QVERIFY2(paths(review).contains(path), qPrintable(path));
        }
    }

    void latestRunThenSwappedBlueprints()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("review.ksnext")));
        const PlanScene scene = makePlanScene(*store);
        QJsonObject plan = examplePlan(scene.planSourceId);
        savePlan(*store, scene, plan);
        saveContext(*store, scene);
        // Generated after plan and context are saved, so the first report finds no difference from
        // this run.
        const QString runId = generate(*store, scene.examId);
        // Taken before the reports and compared at the end. The second savePlan lies in between,
        // so it must not add a source either.
        const int sources = count(*store, "SELECT count(*) FROM sources");

        QJsonObject review = store->casePlanChangeReview(scene.examId, QString());
        QCOMPARE(review.value("baseline_run_id").toString(), runId);
        QVERIFY(!review.value("current_run_stale").toBool());
        QCOMPARE(review.value("changed_decisions").toInt(), 0);
        QVERIFY(review.value("dependency_changes").toArray().isEmpty());
        for (const QJsonValue &q : review.value("questions").toArray()) {
            const QJsonObject entry = q.toObject();
            if (entry.value("candidate").toObject().value("state").toString() == QLatin1String("include"))
                QCOMPARE(entry.value("impact").toString(), QStringLiteral("Current wording needs individual review"));
        }

        // A given run id has to belong to the exam; it does not fall back to the latest run. An
        // unknown exam gives a different message.
        QCOMPARE(messageOf([&] { store->casePlanChangeReview(scene.examId, QStringLiteral("run-of-nobody")); }),
                 QStringLiteral("Baseline must belong to the selected exam"));
        QCOMPARE(messageOf([&] { store->casePlanChangeReview(QStringLiteral("no-exam"), QString()); }),
                 QStringLiteral("Record not found"));

        QJsonArray blueprints = plan.value("blueprints").toArray();
        // With fewer than two blueprints the swap below would not reorder anything.
        QVERIFY(blueprints.size() >= 2);
        const QString first = blueprints.at(0).toObject().value("key").toString();
        const QString second = blueprints.at(1).toObject().value("key").toString();
        // The first entry must be saved before it is overwritten, or both places would end up with
        // the second.
        const QJsonValue held = blueprints.at(0);
        blueprints.replace(0, blueprints.at(1));
        blueprints.replace(1, held);
        plan.insert("blueprints", blueprints);
        savePlan(*store, scene, plan);
        review = store->casePlanChangeReview(scene.examId, runId);
        QVERIFY(review.value("current_run_stale").toBool());
        QVERIFY(entryFor(review, first).value("changed").toBool());
        QVERIFY(entryFor(review, second).value("changed").toBool());
        // The swap leaves the blueprints themselves untouched. Only their positions differ, 1
        // becoming 2 and the reverse, so the change shows through sequence.
        QVERIFY(paths(review).contains("plan / blueprints / " + first + " / sequence"));
        QVERIFY(paths(review).contains("plan / blueprints / " + second + " / sequence"));
        // Read-only: nothing was written by the reviews.
        QCOMPARE(count(*store, "SELECT count(*) FROM plan_runs"), 1);
        QCOMPARE(count(*store, "SELECT count(*) FROM sources"), sources);
    }
};

QTEST_GUILESS_MAIN(tst_CasePlanChangeReview)
#include "tst_CasePlanChangeReview.moc"

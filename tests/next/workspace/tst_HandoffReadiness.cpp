/*
 * Checks the handoff readiness report and the prepared offer against stores opened from real
 * database files. A test fills a HandoffContext, passes it with a builder callback to the code
 * under test, and compares the resulting JSON with an expected document put together from small
 * row helpers. The report is compared as a whole, so row order, detail texts and the presence of
 * optional keys all matter. Other tests spoil the builder's offer, make it throw, or count its
 * calls, to pin when it runs and what becomes of its failures. Each test function opens a store of
 * its own, so nothing carries over between data rows.
 */
#include "tests/next/PlanTestSupport.h"

#include "next/handoff/PreparedOffer.h"
#include "next/workspace/HandoffReadiness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using KestrilonNext::HandoffContext;
using KestrilonNext::Store;

namespace {

// These titles are matched literally against the "step" values of the report, so a rewording there
// has to be repeated here.
const char stepWorkspace[] = "Native preparation workspace";
const char stepAnalysis[] = "No background analysis";
const char stepAttribution[] = "Examiner attribution";
const char stepOffice[] = "Office pending text";
const char stepSelected[] = "Selected examination";
const char stepReady[] = "Frozen READY examination";
const char stepReviews[] = "Current frozen preparation and question reviews";
const char stepEvidence[] = "Current saved handoff evidence";

// A boolean is enough because the expected reports know two outcomes for a step, "passed" and
// "blocked".
QJsonObject row(const char *step, bool passed, const QString &detail)
{
    return QJsonObject{{"step", QString::fromUtf8(step)},
                       {"status", passed ? "passed" : "blocked"},
                       {"detail", detail}};
}

// The detail sentence is the same for both outcomes; the flag changes nothing but the status. A
// passed row therefore still carries the explanatory wording.
QJsonObject workspaceRow(bool passed)
{
    return row(stepWorkspace, passed, "The standalone Hardware Lab is not the original-session handoff path.");
}
QJsonObject analysisRow(bool passed)
{
    return row(stepAnalysis, passed, "Wait for running analysis; checking never cancels or discards it.");
}
QJsonObject attributionRow(bool passed)
{
    return row(stepAttribution, passed, "A typed name is attribution, not authentication or a signature.");
}
QJsonObject officeRow(bool passed)
{
    return row(stepOffice, passed,
               "Save or explicitly clear pending Office fields; this check never saves or discards them.");
}
// Takes no flag because a failed read does not produce a blocked version of this row. The expected
// report then has an evidence row in this place and ends there.
QJsonObject selectedRow()
{
    return row(stepSelected, true, "The selected saved examination was read under the current workspace access check.");
}
QJsonObject readyRow(bool passed)
{
    return row(stepReady, passed, "Drafts and active/interrupted rehearsals are not current handoff offers.");
}
// Stands in seventh place when the examination could be read but one of the other requirements is
// blocked. The reviews are then reported as unverified, not as failed.
QJsonObject blockedReviewsRow()
{
    return row(stepReviews, false, "Not verified while earlier handoff requirements remain blocked.");
}
QJsonObject passedReviewsRow()
{
    return row(stepReviews, true,
               "Existing transfer guards accepted the current source binding. No original examinee has been mapped "
               "and no questions have been copied.");
}
// Carries the text of a failure as its detail. It takes fifth place when the examination cannot be
// read, and seventh place when building or accepting the offer fails.
QJsonObject evidenceRow(const QString &message)
{
    return row(stepEvidence, false, message);
}

// The question count doubles as the switch for the outcome. With the default -1 the status is
// "blocked" and there is no "question_count" key; with 3, "can_prepare_offer" is true, the status
// is "offer_available_development_only" and the key holds 3. "professional_ready" stays false in
// both cases.
QJsonObject document(const QJsonArray &checks, const QString &examState = QString(), int questionCount = -1)
{
    QJsonObject d{{"contract", "native-prepared-readiness-1"},
                  {"can_prepare_offer", questionCount >= 0},
                  {"professional_ready", false},
                  {"read_only", true},
                  {"status", questionCount >= 0 ? "offer_available_development_only" : "blocked"},
                  {"checks", checks}};
    // Tests for null, not for empty: the default argument leaves the key out altogether, which is
    // what the report does when no examination was read.
    if (!examState.isNull())
        d.insert("exam_state", examState);
    if (questionCount >= 0)
        d.insert("question_count", questionCount);
    return d;
}

// The workspace's builder: the real offer over the same store.
KestrilonNext::PreparedOfferBuilder realBuilder(Store &store)
{
    // The store is captured by reference, so the returned builder must not be used after that
    // store is gone.
    return [&store](const HandoffContext &context) {
        return KestrilonNext::buildPreparedOffer(store, context.examId, context.attribution);
    };
}

HandoffContext preparedContext(const QString &examId)
{
    // The analysis and Office flags are left at their defaults, which the tests using this context
    // expect to count as passing.
    HandoffContext context;
    context.preparationMode = true;
    context.attribution = QStringLiteral("Examiner A");
    context.examId = examId;
    return context;
}

// A frozen READY examination with `questions` reviewed questions.
QString readyExam(Store &store, int questions)
{
    // The scene alone leaves the examination a draft, which documents() uses as it is; freezing it
    // with reviewed questions is what brings it to "ready".
    const StoreTest::Scene scene = StoreTest::makeScene(store);
    PlanTest::freezeManual(store, scene, questions);
    return scene.examId;
}

// Queries the database by its path and not through the Store under test, so the count does not
// depend on that object's own view of the data.
QString auditCount(const QString &db)
{
    return StoreTest::sqlite(db, "SELECT count(*) FROM audit");
}

}

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data supplies
// the table for the slot of the same name, which then runs once for each row.
class tst_HandoffReadiness : public QObject
{
    Q_OBJECT

private slots:
    // The three-question row is the passing baseline. Apart from the missing record, the other
    // rows change one input of it, so a differing report points to a single condition.
    void documents_data()
    {
        QTest::addColumn<bool>("preparationMode");
        QTest::addColumn<bool>("analysisRunning");
        QTest::addColumn<QString>("attribution");
        QTest::addColumn<bool>("officeUnsaved");
        QTest::addColumn<QString>("examKind"); // ready, rehearsal, draft, none, missing
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("development workspace, ready exam")
            << false << false << "Examiner A" << false << "ready"
            << document({workspaceRow(false), analysisRow(true), attributionRow(true), officeRow(true), selectedRow(),
                         readyRow(true), blockedReviewsRow()},
                        "ready");
        QTest::newRow("preparation mode, ready exam of three questions")
            << true << false << "Examiner A" << false << "ready"
            << document({workspaceRow(true), analysisRow(true), attributionRow(true), officeRow(true), selectedRow(),
                         readyRow(true), passedReviewsRow()},
                        "ready", 3);
        // The string is not empty but holds nothing except blanks, so a plain test for emptiness
        // would wrongly let this row pass.
        QTest::newRow("attribution of spaces only")
            << true << false << " \t  " << false << "ready"
            << document({workspaceRow(true), analysisRow(true), attributionRow(false), officeRow(true), selectedRow(),
                         readyRow(true), blockedReviewsRow()},
                        "ready");
        // A blocked requirement does not cut the report short: the examination is still read and
        // its state reported, and only the reviews row is held back.
        QTest::newRow("background analysis running")
            << true << true << "Examiner A" << false << "ready"
            << document({workspaceRow(true), analysisRow(false), attributionRow(true), officeRow(true), selectedRow(),
                         readyRow(true), blockedReviewsRow()},
                        "ready");
        QTest::newRow("unsaved Office text")
            << true << false << "Examiner A" << true << "ready"
            << document({workspaceRow(true), analysisRow(true), attributionRow(true), officeRow(false), selectedRow(),
                         readyRow(true), blockedReviewsRow()},
                        "ready");
        // With an empty id the read fails after the four context rows, giving five rows in all and
        // no "exam_state" key.
        QTest::newRow("no current examination")
            << true << false << "Examiner A" << false << "none"
            << document({workspaceRow(true), analysisRow(true), attributionRow(true), officeRow(true),
                         evidenceRow("Record not found")});
        // Four requirements fail together and each still gets its own row before the failed read
        // ends the report, so an early failure must not hide later ones.
        QTest::newRow("examination id without a record")
            << false << true << "" << true << "missing"
            << document({workspaceRow(false), analysisRow(false), attributionRow(false), officeRow(false),
                         evidenceRow("Record not found")});
        // The examination was frozen before the rehearsal started, but what counts is its present
        // state: "rehearsal" is reported and the READY row is blocked.
        QTest::newRow("examination in rehearsal")
            << true << false << "Examiner A" << false << "rehearsal"
            << document({workspaceRow(true), analysisRow(true), attributionRow(true), officeRow(true), selectedRow(),
                         readyRow(false), blockedReviewsRow()},
                        "rehearsal");
        QTest::newRow("draft examination")
            << true << false << "Examiner A" << false << "draft"
            << document({workspaceRow(true), analysisRow(true), attributionRow(true), officeRow(true), selectedRow(),
                         readyRow(false), blockedReviewsRow()},
                        "draft");
    }

    // The readiness document on a real database, and it writes nothing.
    void documents()
    {
        QFETCH(bool, preparationMode);
        QFETCH(bool, analysisRunning);
        QFETCH(QString, attribution);
        QFETCH(bool, officeUnsaved);
        QFETCH(QString, examKind);
        QFETCH(QJsonObject, expected);

        StoreTest::Folders folders;
        const QString db = folders.path("readiness.ksnext");
        Store store;
        store.open(db, true);
        QString examId;
        // The kind "none" matches no branch and leaves the id null, while "missing" uses a
        // well-formed id without creating a scene for it.
        if (examKind == "draft") {
            examId = StoreTest::makeScene(store).examId;
        } else if (examKind == "missing") {
            examId = "00000000-0000-4000-8000-000000000000";
        } else if (examKind != "none") {
            examId = readyExam(store, 3);
            // Confirms the starting state before a rehearsal is begun, so a fault in the setup is
            // not mistaken for one in the report.
            QCOMPARE(StoreTest::stateOf(store, examId), QStringLiteral("ready"));
            if (examKind == "rehearsal")
                PlanTest::start(store, examId);
        }

        HandoffContext context;
        context.preparationMode = preparationMode;
        context.analysisRunning = analysisRunning;
        context.attribution = attribution;
        context.officeHasUnsavedText = officeUnsaved;
        context.examId = examId;

        // Both snapshots are taken after the setup and directly before the call. Taken earlier,
        // they would also count the writes that created the examination.
        const QString auditBefore = auditCount(db);
        // The fixed order keeps the text comparison independent of the order in which the database
        // returns rows.
        const QString examsBefore = StoreTest::sqlite(db, "SELECT id,state,revision FROM exams ORDER BY id");
        const QJsonObject actual = KestrilonNext::handoffReadinessDocument(store, context, realBuilder(store));
        // Prints the whole actual document before failing, since one differing detail text is hard
        // to find otherwise. QFAIL leaves the function, so the write checks below are skipped in
        // that case.
        if (actual != expected) {
            qWarning().noquote() << QJsonDocument(actual).toJson();
            QFAIL("readiness document differs");
        }
        // The audit count catches recorded writes; the examination listing also catches a change
        // of state or revision that left no audit entry.
        QCOMPARE(auditCount(db), auditBefore);
        QCOMPARE(StoreTest::sqlite(db, "SELECT id,state,revision FROM exams ORDER BY id"), examsBefore);
    }

    // A failure while the offer is built (after the examination was read) becomes the last row,
    // after rows 5 and 6, and never a thrown error.
    void offerFailuresBecomeTheLastRow_data()
    {
        // The number selects the branch of the switch in the test's builder; 4 has no case of its
        // own and reaches the default. Rows 1 to 3 return an altered offer without throwing, and
        // share one message.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("builder refuses") << 0 << "Frozen snapshot integrity mismatch; do not run";
        QTest::newRow("empty binding") << 1 << "No nonempty reviewed frozen question binding is available";
        QTest::newRow("another offer contract") << 2 << "No nonempty reviewed frozen question binding is available";
        QTest::newRow("another binding contract") << 3 << "No nonempty reviewed frozen question binding is available";
        QTest::newRow("a failure that is not the store's") << 4 << "std::bad_alloc";
    }

    void offerFailuresBecomeTheLastRow()
    {
        QFETCH(int, failure);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        Store store;
        store.open(folders.path("readiness.ksnext"), true);
        const QString examId = readyExam(store, 2);
        const auto builder = [&](const HandoffContext &context) -> QJsonObject {
            // Starts from a genuine offer and spoils one thing in it, so the rest stays valid and
            // the failure can be put down to that change.
            QJsonObject offer = KestrilonNext::buildPreparedOffer(store, context.examId, context.attribution);
            // toObject() returns a copy, so changes to the binding have no effect until it is
            // inserted into the offer again after the switch.
            QJsonObject binding = offer.value("binding").toObject();
            switch (failure) {
            case 0:
                throw KestrilonNext::Error(message);
            case 1:
                binding.insert("questions", QJsonArray());
                break;
            case 2:
                offer.insert("contract", "native-prepared-offer-2");
                break;
            case 3:
                binding.insert("contract", "next-session-binding-2");
                break;
            default:
                // This is not a KestrilonNext::Error, so a handler limited to that type would let
                // it escape instead of turning it into a row.
                throw std::bad_alloc();
            }
            offer.insert("binding", binding);
            return offer;
        };
        const QJsonObject actual = KestrilonNext::handoffReadinessDocument(store, preparedContext(examId), builder);
        // The state and the fifth and sixth rows stay as in a successful check, because the
        // examination was read before the builder ran. The evidence row replaces the reviews row
        // in seventh place.
        const QJsonObject expected =
            document({workspaceRow(true), analysisRow(true), attributionRow(true), officeRow(true), selectedRow(),
                      readyRow(true), evidenceRow(message)},
                     "ready");
        QCOMPARE(actual, expected);
    }

    // The offer itself: the refusals come before the builder is called; then the builder's
    // offer, or its failure unchanged.
    void preparedOffer_data()
    {
        // An empty "failure" column means that the offer is expected to succeed.
        QTest::addColumn<bool>("preparationMode");
        QTest::addColumn<bool>("analysisRunning");
        QTest::addColumn<bool>("officeUnsaved");
        QTest::addColumn<QString>("attribution");
        QTest::addColumn<QString>("failure");
        const QString background = "Stop background work before preparing an original-session handoff";
        const QString office = "Save or explicitly clear unsaved Office work before preparing an original-session handoff";
        QTest::newRow("development workspace") << false << false << false << "A" << background;
        QTest::newRow("analysis running") << true << true << false << "A" << background;
        // All refusals apply at once here, and the background message is expected, which fixes the
        // order: background work is judged before Office text.
        QTest::newRow("both, and Office text") << false << true << true << "A" << background;
        QTest::newRow("Office text") << true << false << true << "A" << office;
        // Blank attribution is not refused up front. The call reaches the builder, whose own
        // message comes back unchanged.
        QTest::newRow("no attribution: the builder's own rule")
            << true << false << false << "  " << "Enter examiner attribution before preparing a transfer";
        QTest::newRow("allowed") << true << false << false << "A" << QString();
    }

    void preparedOffer()
    {
        QFETCH(bool, preparationMode);
        QFETCH(bool, analysisRunning);
        QFETCH(bool, officeUnsaved);
        QFETCH(QString, attribution);
        QFETCH(QString, failure);
        StoreTest::Folders folders;
        Store store;
        store.open(folders.path("offer.ksnext"), true);
        const QString examId = readyExam(store, 3);
        HandoffContext context = preparedContext(examId);
        context.preparationMode = preparationMode;
        context.analysisRunning = analysisRunning;
        context.officeHasUnsavedText = officeUnsaved;
        context.attribution = attribution;
        int built = 0;
        const auto builder = [&](const HandoffContext &c) {
            ++built;
            return KestrilonNext::buildPreparedOffer(store, c.examId, c.attribution);
        };
        QJsonObject offer;
        const QString message = StoreTest::messageOf([&] { offer = KestrilonNext::preparedOfferFor(context, builder); });
        if (failure.isEmpty()) {
            QCOMPARE(message, QStringLiteral("<no error>"));
            QCOMPARE(offer.value("contract").toString(), QStringLiteral("native-prepared-offer-1"));
            QCOMPARE(offer.value("binding").toObject().value("questions").toArray().size(), 3);
            // Building the offer directly a second time must give the same object, so the
            // builder's result is handed through without additions.
            QCOMPARE(offer, KestrilonNext::buildPreparedOffer(store, examId, attribution));
        } else {
            QCOMPARE(message, failure);
            // Messages starting with "Enter" come from the builder, so one call is expected for
            // them; the other refusals must leave the count at 0.
            QCOMPARE(built, failure.startsWith("Enter") ? 1 : 0);
        }
    }

    // A readiness check asked while the examiner's attribution is edited between two calls
    // reflects each call's own context; the offer built for the check is not kept.
    void eachCallReadsItsOwnContext()
    {
        StoreTest::Folders folders;
        Store store;
        store.open(folders.path("readiness.ksnext"), true);
        const QString examId = readyExam(store, 1);
        HandoffContext context = preparedContext(examId);
        int built = 0;
        const auto builder = [&](const HandoffContext &c) {
            ++built;
            return KestrilonNext::buildPreparedOffer(store, c.examId, c.attribution);
        };
        QCOMPARE(KestrilonNext::handoffReadinessDocument(store, context, builder).value("question_count").toInt(), 1);
        // The same context object is reused with its attribution emptied, so a result remembered
        // from the first call would show up as an available offer.
        context.attribution.clear();
        const QJsonObject blocked = KestrilonNext::handoffReadinessDocument(store, context, builder);
        QCOMPARE(blocked.value("status").toString(), QStringLiteral("blocked"));
        // The count still stands at the 1 from the first check: a blocked report is finished
        // without building an offer.
        QCOMPARE(built, 1);
        // A store whose examination changed state behind the window: the next check says so.
        context.attribution = "Examiner B";
        // The state is changed while the store stays open and the context keeps the same id, so a
        // remembered state would still read "ready".
        StoreTest::forceState(store, examId, "completed");
        const QJsonObject completed = KestrilonNext::handoffReadinessDocument(store, context, builder);
        QCOMPARE(completed.value("exam_state").toString(), QStringLiteral("completed"));
        // Index 5 is the sixth row, the one for the frozen READY examination.
        QCOMPARE(completed.value("checks").toArray().at(5).toObject().value("status").toString(), QStringLiteral("blocked"));
        // Attribution is filled in again, so it is the examination's state alone that keeps the
        // builder from being called.
        QCOMPARE(built, 1);
    }
};

// Defines a main() that needs no display. The moc include after it is required because the
// Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(tst_HandoffReadiness)
#include "tst_HandoffReadiness.moc"

/*
 * Tests how a Store records examiners' opinions on an exam, binds a saved analysis to a draft and
 * explains a stored opinion's history. A test opens its own case file, builds an exam with an
 * assigned examiner through the shared helpers, then appends opinions with writeOpinion or
 * appendOfficeOpinion and reads them back through the store or by SQL on the file. Refusals are
 * compared by their exact message, and several tests also compare a dump of the file from before
 * and after the call to show that nothing was written. Two tests change the analysis row while the
 * append's own transaction is open, using the guard passed to the Store constructor. The last test
 * inserts inconsistent records directly and expects the history inspection to reject them.
 */
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/OfficeTestSupport.h"

#include <functional>

#include <sqlite3.h>

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::Store;
using KestrilonNext::buildOpinionAnalysisBinding;

namespace {

// The text messageOf gives when the call goes through. Having it as a value lets accepted and
// refused cases share one expected column.
const QString noErrorOfficeOpinions = QStringLiteral("<no error>");
// One message covers a blank, a missing and an overlong text, so the rows that use it differ only
// in how the request is spoiled.
const QString textsRequired =
    QStringLiteral("Summary, factual basis and limitations are mandatory (up to 20000 characters each)");
const QString notReproducible = QStringLiteral(
    "Selected descriptive analysis is not reproducible from its preserved recording. Preserve the historical result "
    "and explicitly reanalyze; no saved analysis was changed.");

// A frozen exam assigned to A (before freezing) with one saved analysis of a recording that
// presents its first question twice.
struct Analysed
{
    Scene scene;
    QString a;
    QString b;
    QString assignment;
    // The object as it was handed to saveAnalysis, not as the store reads it back. The two have
    // different digests, which the "bound old" case relies on.
    QJsonObject analysis;
    QString analysisId;
    // Digest of the stored record as loadRecord returns it. A request has to quote this one, not
    // the digest of the analysis member above.
    QString analysisDigest;
};

// The steps build on each other: the examiner must exist before the assignment, and the analysis
// must be saved before its record can be loaded and digested. Examiner B is registered but never
// assigned here, so tests have a real profile that is not the exam's author.
Analysed analysedExam(Store &store, const Folders &folders)
{
    Analysed x;
    x.scene = makeScene(store);
    x.a = registerExaminer(store, "Avi Cohen", "ST-A");
    x.b = registerExaminer(store, "Bella Roth", "ST-B");
    x.assignment = assign(store, x.scene.examId, x.a);
    PlanTest::freezeManual(store, x.scene, 2);
    x.analysis = AnalysisTest::importedAnalysis(store, x.scene.examId, folders.path("recording.json"));
    x.analysisId = store.saveAnalysis(x.scene.examId, x.analysis);
    x.analysisDigest = jsonDigest(store.loadRecord("analyses", x.analysisId));
    return x;
}

// Adds the three fields that belong together when an opinion cites an analysis: its ID, the digest
// the examiner saw, and the acknowledgement. A digest or a true acknowledgement without the ID is
// refused, and so is an ID with the acknowledgement set to false.
QJsonObject boundRequest(const Analysed &x)
{
    QJsonObject request = opinionRequest(x.a);
    request.insert("analysis_id", x.analysisId);
    request.insert("expected_analysis_digest", x.analysisDigest);
    request.insert("analysis_binding_confirmed", true);
    return request;
}

// Works from the file's path and not from the store's connection, so it counts committed rows. The
// count comes back as text and is compared as text.
QString opinionCount(const QString &db)
{
    return sqlite(db, "SELECT COUNT(*) FROM office_opinions");
}

}

// The test slots share no members. Each builds its folders and store as locals, so a data row
// can't see what an earlier one wrote, and slots can be run singly or in another order.
class tst_OfficeOpinions : public QObject
{
    Q_OBJECT

private slots:
    // Writes a first opinion bound to an analysis, then an amendment without a binding. A binding
    // therefore belongs to one version and is not carried over to the next.
    void boundAndUnboundDrafts()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Analysed x = analysedExam(*store, folders);

        // The spaces around the operator's name are deliberate: the stored value is expected
        // without them. The empty last argument states that the exam has no earlier opinion.
        const QString first = store->appendOfficeOpinion(x.scene.examId, x.assignment, boundRequest(x), " Examiner E ", "");
        const QJsonObject draft = store->loadRecord("office_opinions", first);
        QCOMPARE(draft.value("contract").toString(), QStringLiteral("office-examiner-opinion-draft-1"));
        QCOMPARE(draft.value("version").toInt(), 1);
        QCOMPARE(draft.value("exam_state_at_authoring").toString(), QStringLiteral("ready"));
        QCOMPARE(draft.value("operator").toString(), QStringLiteral("Examiner E"));
        QCOMPARE(draft.value("examiner_name").toString(), QStringLiteral("Avi Cohen"));
        QCOMPARE(draft.value("identity_status").toString(), QStringLiteral("operator_declared_not_authenticated"));
        // A store opened without a host policy records only the operator's declaration. The
        // counterpart with account evidence is in authenticatedDrafts.
        QVERIFY(!draft.contains("account_evidence"));
        QCOMPARE(draft.value("release_status").toString(), QStringLiteral("development_draft_not_released"));
        const QJsonObject binding = draft.value("analysis_binding").toObject();
        // Pins the number of members, so adding one to the binding or dropping one fails here even
        // if the values checked below still agree.
        QCOMPARE(binding.size(), 11);
        QCOMPARE(binding.value("analysis_digest").toString(), x.analysisDigest);
        // Taken over the source_recording object inside the analysis. It is separate from
        // source_digest, which must be copied unchanged from the analysis.
        QCOMPARE(binding.value("preserved_recording_digest").toString(),
                 jsonDigest(x.analysis.value("source_recording").toObject()));
        QCOMPARE(binding.value("source_digest"), x.analysis.value("source_digest"));
        QCOMPARE(binding.value("recording_id").toString(), QStringLiteral("rec-0001"));
        // The binding built now, after the draft was saved, must equal the stored one. This holds
        // only while a binding has no time, random value or other content that differs from build
        // to build.
        QCOMPARE(binding, buildOpinionAnalysisBinding(*store, x.scene.examId, x.analysisId));
        // Snapshots come before analyses in the catalogue.
        const QJsonArray catalog = draft.value("evidence_catalog_at_authoring").toArray();
        // One snapshot and one analysis. An exam that was neither frozen nor analysed has an empty
        // catalogue, as emptyCatalogue shows.
        QCOMPARE(catalog.size(), 2);
        QCOMPARE(catalog.at(0).toObject().value("kind").toString(), QStringLiteral("snapshots"));
        QCOMPARE(catalog.at(1).toObject().value("id").toString(), x.analysisId);
        QCOMPARE(catalog.at(1).toObject().value("digest").toString(), x.analysisDigest);
        // Reads the table's own columns, which are kept beside the payload and must agree with it.
        // With assignment "X" the query gives "X|1".
        QCOMPARE(sqlite(db, QStringLiteral("SELECT assignment_id||'|'||version FROM office_opinions WHERE id='%1'").arg(first)),
                 x.assignment + "|1");

        // An amendment appends version 2; the first stays as it was.
        const QString second = writeOpinion(*store, x.scene.examId, x.a, "Amended summary", first);
        const QJsonObject amendment = store->loadRecord("office_opinions", second);
        QCOMPARE(amendment.value("version").toInt(), 2);
        QCOMPARE(amendment.value("previous_id").toString(), first);
        QCOMPARE(amendment.value("amends_opinion_id").toString(), first);
        QVERIFY(!amendment.contains("analysis_binding"));
        // Compares the whole record with the copy loaded before the amendment, so a change to any
        // field of version 1 would show.
        QCOMPARE(store->loadRecord("office_opinions", first), draft);
        // Ordering by rowid gives the order of insertion, and the output has one row per line,
        // hence "1\n2".
        QCOMPARE(sqlite(db, QStringLiteral("SELECT version FROM office_opinions WHERE exam_id='%1' ORDER BY rowid").arg(x.scene.examId)),
                 QStringLiteral("1\n2"));
    }

    // An opinion can be written while the exam is still a draft. Without a frozen plan or a saved
    // analysis there is no evidence to list, and that is not a reason to refuse it.
    void emptyCatalogue()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        assign(*store, scene.examId, a);
        const QString id = writeOpinion(*store, scene.examId, a);
        const QJsonObject draft = store->loadRecord("office_opinions", id);
        QCOMPARE(draft.value("evidence_catalog_at_authoring").toArray(), QJsonArray());
        QCOMPARE(draft.value("exam_state_at_authoring").toString(), QStringLiteral("draft"));
    }

    // The change column holds codes that refusedRequests matches. A leading "-" removes the named
    // field, and a code starting with "bound" starts from a bound request; the others are compared
    // as whole strings, so "basis=20001" is a label and is not parsed. A row whose code has no
    // branch leaves the request valid and fails, because no refusal comes.
    void refusedRequests_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("summary blank") << "summary=   " << textsRequired;
        // One character over the limit of 20000. limitsAsEntered checks the accepted side of the
        // same boundary, and does so for the operator's 200 characters too.
        QTest::newRow("basis 20001") << "basis=20001" << textsRequired;
        QTest::newRow("limitations missing") << "-limitations" << textsRequired;
        QTest::newRow("operator 201") << "operator=201" << "Operator attribution required";
        QTest::newRow("stale assignment") << "assignment=stale" << "Select the current exact exam assignment; stale assignment refused";
        QTest::newRow("other author") << "author=b" << "Opinion author must be explicitly declared as the assigned examiner";
        QTest::newRow("stale previous") << "previous=stale" << "Opinion history changed; reload first";
        // The text "true" is not the boolean true. Acknowledgements must have the right JSON type,
        // so a value that merely reads like consent is refused.
        QTest::newRow("authorship text") << "author_confirmed=true" << "Explicit examiner authorship acknowledgement required; not an authenticated signature";
        QTest::newRow("authorship missing") << "-author_confirmed" << "Explicit examiner authorship acknowledgement required; not an authenticated signature";
        QTest::newRow("caller binding") << "analysis_binding" << "Caller-supplied binding snapshots are not accepted; select and acknowledge current stored evidence explicitly";
        QTest::newRow("analysis id number") << "analysis_id=1" << "Selected analysis ID must be an explicit string";
        QTest::newRow("digest number") << "expected_analysis_digest=1" << "Expected analysis digest must be an explicit string";
        QTest::newRow("ack text") << "analysis_binding_confirmed=yes" << "Selected-analysis acknowledgement must be an explicit boolean";
        QTest::newRow("unbound with digest") << "unbound digest" << "Invalid or missing selected-analysis request";
        QTest::newRow("unbound acknowledged") << "unbound ack" << "Invalid or missing selected-analysis request";
        QTest::newRow("bound unacknowledged") << "bound noack" << "Fresh explicit selected-analysis acknowledgement required";
        QTest::newRow("bound old digest") << "bound old" << "Selected analysis changed; reload, inspect and acknowledge it again";
        QTest::newRow("bound unknown") << "bound unknown" << "Selected analysis is missing or belongs to another examination";
        QTest::newRow("paused exam") << "paused" << "Stop the active rehearsal before documenting an opinion";
        QTest::newRow("rehearsal exam") << "rehearsal" << "Stop the active rehearsal before documenting an opinion";
        QTest::newRow("amend older") << "amend first" << "Only the latest exact exam draft can be amended; older versions remain historical";
    }
    // Starts from a request that would be accepted and applies one change, so the expected message
    // can come only from that change.
    void refusedRequests()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Analysed x = analysedExam(*store, folders);
        // Gives the exam a version 1, which makes the previous ID meaningful. The "previous=stale"
        // case then passes an empty ID, claiming there is no earlier opinion although one exists.
        const QString first = writeOpinion(*store, x.scene.examId, x.a);
        QJsonObject request = opinionRequest(x.a);
        QString assignment = x.assignment;
        QString previous = first;
        QString operatorText = "Examiner E";
        // mid(1) drops the "-" and leaves the field name: "-limitations" removes "limitations".
        if (change.startsWith('-'))
            request.remove(change.mid(1));
        else if (change == "summary=   ")
            request.insert("summary", "   ");
        else if (change == "basis=20001")
            request.insert("basis", QString(20001, 'b'));
        else if (change == "operator=201")
            operatorText = QString(201, 'o');
        else if (change == "assignment=stale")
            assignment = "stale";
        else if (change == "author=b")
            request.insert("author_examiner_id", x.b);
        else if (change == "previous=stale")
            previous = "";
        else if (change == "author_confirmed=true")
            request.insert("author_confirmed", "true");
        else if (change == "analysis_binding")
            request.insert("analysis_binding", buildOpinionAnalysisBinding(*store, x.scene.examId, x.analysisId));
        else if (change == "analysis_id=1")
            request.insert("analysis_id", 1);
        else if (change == "expected_analysis_digest=1")
            request.insert("expected_analysis_digest", 1);
        else if (change == "analysis_binding_confirmed=yes")
            request.insert("analysis_binding_confirmed", "yes");
        else if (change == "unbound digest")
            request.insert("expected_analysis_digest", x.analysisDigest);
        else if (change == "unbound ack")
            request.insert("analysis_binding_confirmed", true);
        else if (change.startsWith("bound")) {
            // Begins again from the full bound request and spoils one of its three fields. For
            // "bound old" the digest is well formed but was taken over the object before saving,
            // so it differs from that of the stored record.
            request = boundRequest(x);
            if (change == "bound noack")
                request.insert("analysis_binding_confirmed", false);
            else if (change == "bound old")
                request.insert("expected_analysis_digest", jsonDigest(x.analysis));
            else if (change == "bound unknown")
                request.insert("analysis_id", "unknown");
        } else if (change == "paused" || change == "rehearsal")
            forceState(*store, x.scene.examId, change);
        else if (change == "amend first") {
            // The second opinion is passed as the previous one, so the check for a changed history
            // is satisfied. Only the attempt to amend version 1, no longer the latest, is left to
            // be refused.
            previous = writeOpinion(*store, x.scene.examId, x.a, "Second");
            request.insert("amends_opinion_id", first);
        }
        // Taken after the changes above, since forcing a state or writing a second opinion alters
        // the file too. Any difference found later comes from the refused call.
        const QString dump = sqlite(db, ".dump");
        QCOMPARE(messageOf([&] { store->appendOfficeOpinion(x.scene.examId, assignment, request, operatorText, previous); }),
                 expected);
        // The dump covers the whole database, so a refusal may not leave a row behind in any
        // table, not just in office_opinions.
        QCOMPARE(sqlite(db, ".dump"), dump);
    }

    // The largest accepted sizes, 20000 characters for a text and 200 for the operator. Together
    // with the 20001 and 201 rows of refusedRequests they fix both limits exactly.
    void limitsAsEntered()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString assignment = assign(*store, scene.examId, a);
        QJsonObject request = opinionRequest(a);
        request.insert("summary", QString(20000, 's'));
        QCOMPARE(messageOf([&] { store->appendOfficeOpinion(scene.examId, assignment, request, QString(200, 'o'), ""); }), noErrorOfficeOpinions);
    }

    // Versions are counted for the exam, not for the examiner. B may not amend A's opinion, yet
    // B's own one follows it as version 2, with previous_id pointing to A's and no amended ID.
    void reassignmentStartsASeparateOpinion()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        assign(*store, scene.examId, a);
        const QString byA = writeOpinion(*store, scene.examId, a);
        assign(*store, scene.examId, b);
        // Passes A's opinion as the one to amend. B is the assigned examiner by now, so the
        // refusal is about whose opinion is amended and not about who is writing.
        QCOMPARE(messageOf([&] { writeOpinion(*store, scene.examId, b, "Amending A", byA); }),
                 QStringLiteral("Cannot amend another exam or examiner's opinion; create a separate new opinion instead"));
        const QString byB = writeOpinion(*store, scene.examId, b, "B's own");
        const QJsonObject draft = store->loadRecord("office_opinions", byB);
        QCOMPARE(draft.value("previous_id").toString(), byA);
        QCOMPARE(draft.value("amends_opinion_id").toString(), QString());
        QCOMPARE(draft.value("version").toInt(), 2);
        // History: a separate opinion after the previous one, with the changed texts.
        const QJsonObject inspection = store->inspectOfficeHistory(scene.examId, "opinion", byB);
        // The relation follows from the two links: a previous opinion is set but no amended one.
        // An amendment, where both name the same opinion, gives "amends_exact_previous" in
        // historyInspection.
        QCOMPARE(inspection.value("relation").toString(), QStringLiteral("separate_opinion_after_previous"));
        // The authors of the two opinions differ as well, but only the changed text is listed.
        QCOMPARE(inspection.value("changed_fields").toArray(), QJsonArray{"summary"});
        QCOMPARE(inspection.value("previous_opinion").toObject().value("id").toString(), byA);
    }

    // A paused exam still counts as an active rehearsal and refuses opinions, while a completed
    // one accepts them. The refused attempt does not stand in the way of the later one.
    void pausedThenCompleted()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString assignment = assign(*store, scene.examId, a);
        PlanTest::freezeManual(*store, scene, 1);
        PlanTest::start(*store, scene.examId);
        // The transition needs the exam's current revision, so it is read here, after the start,
        // and not kept from an earlier step.
        store->transitionExam(scene.examId, "paused", PlanTest::revision(*store, scene.examId));
        QCOMPARE(messageOf([&] { writeOpinion(*store, scene.examId, a); }),
                 QStringLiteral("Stop the active rehearsal before documenting an opinion"));
        // Sets the state directly instead of going through the rehearsal's remaining steps,
        // because only the state matters to the check.
        forceState(*store, scene.examId, "completed");
        const QString id = writeOpinion(*store, scene.examId, a);
        QCOMPARE(store->loadRecord("office_opinions", id).value("exam_state_at_authoring").toString(), QStringLiteral("completed"));
        Q_UNUSED(assignment);
    }

    void authenticatedDrafts()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        // Declared before the store and therefore destroyed after it, so the host is still there
        // for as long as the store can use its policy.
        Host host;
        auto store = openEdition(db, host.policy());
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        assign(*store, scene.examId, a);
        // Being the assigned examiner is not enough in this edition: until the account is bound to
        // the profile, the same call that succeeds below is refused.
        QCOMPARE(messageOf([&] { writeOpinion(*store, scene.examId, a); }),
                 QStringLiteral("The signed-in account must have a durable explicit binding to this active examiner "
                                "profile; legacy bindings require reviewed recovery"));
        // The binding is made against the latest version of the profile. The ID it returns is the
        // one the draft must cite as examiner_version_id.
        const QString bound = store->bindExaminerAccount(a, "42", "Admin", latestProfile(*store, a).value("id").toString());
        const QString id = writeOpinion(*store, scene.examId, a);
        const QJsonObject draft = store->loadRecord("office_opinions", id);
        QCOMPARE(draft.value("identity_status").toString(), QStringLiteral("workflow_account_bound_not_person_verified"));
        // The expected evidence is the reference to the signed-in account plus the profile
        // version. Comparing whole objects also rules out additional members.
        QJsonObject expected = reference(host.authority, host.signedIn());
        expected.insert("examiner_version_id", bound);
        QCOMPARE(draft.value("account_evidence").toObject(), expected);
        QVERIFY(host.calls.contains("office_opinion|"));
    }

    // The first row is the accepted one: an analysis without exam_id can still be bound, whereas
    // one naming a different exam can't. The two digest rows show that the source digest must be
    // in lower case and of full length.
    void analysisBindingChecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no exam_id member") << "-exam_id" << noErrorOfficeOpinions;
        QTest::newRow("other exam in payload") << "exam_id=other" << "Analysis payload disagrees with its examination ownership";
        QTest::newRow("upper-case digest") << "digest upper" << "Selected analysis needs its preserved recording and a canonical stored source digest";
        QTest::newRow("63-character digest") << "digest 63" << "Selected analysis needs its preserved recording and a canonical stored source digest";
        QTest::newRow("no recording") << "-source_recording" << "Selected analysis needs its preserved recording and a canonical stored source digest";
        QTest::newRow("empty question id") << "question empty" << "Selected recording contains a question from another examination";
        QTest::newRow("question of another exam") << "question other" << "Selected recording contains a question from another examination";
        QTest::newRow("older coverage") << "coverage" << notReproducible;
        QTest::newRow("clinical scoring on") << "clinical=true" << "Only descriptive analysis can be bound to an opinion draft";
        QTest::newRow("clinical scoring absent") << "-clinical_scoring_enabled" << "Only descriptive analysis can be bound to an opinion draft";
    }
    // Spoils the analysis before saving it, so the deviation is in the stored record and has to be
    // found when the binding is built. As in refusedRequests, a leading "-" removes the named
    // field.
    void analysisBindingChecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Analysed x = analysedExam(*store, folders);
        // Supplies an exam ID and a question ID that really exist in this store. Those rows are
        // thus refused because the IDs belong elsewhere, not because they are unknown.
        const Scene other = makeScene(*store);
        const QString otherQuestion = store->addManualQuestion(other.examId, manualQuestion("Other exam's question?"));

        QJsonObject analysis = x.analysis;
        if (change.startsWith('-'))
            analysis.remove(change.mid(1));
        else if (change == "exam_id=other")
            analysis.insert("exam_id", other.examId);
        else if (change == "digest upper")
            analysis.insert("source_digest", analysis.value("source_digest").toString().toUpper());
        else if (change == "digest 63")
            analysis.insert("source_digest", analysis.value("source_digest").toString().left(63));
        else if (change.startsWith("question")) {
            // Qt's JSON values are copies, so an edit has to be put back level by level: the
            // presentation into the array, the array into the recording, the recording into the
            // analysis. Leaving out one step would save the analysis unchanged.
            QJsonObject recording = analysis.value("source_recording").toObject();
            QJsonArray presentations = recording.value("presentations").toArray();
            // Changes the last presentation and leaves the earlier ones valid, so a check that
            // looked only at the first would not notice.
            QJsonObject last = presentations.last().toObject();
            last.insert("question_id", change == "question empty" ? QString() : otherQuestion);
            presentations.replace(presentations.size() - 1, last);
            recording.insert("presentations", presentations);
            analysis.insert("source_recording", recording);
        } else if (change == "coverage") {
            // A single added member is enough: the coverage must match the result for the
            // preserved recording, not just contain the same figures.
            QJsonObject coverage = analysis.value("coverage").toObject();
            coverage.insert("engine_note", "older engine");
            analysis.insert("coverage", coverage);
        } else if (change == "clinical=true")
            analysis.insert("clinical_scoring_enabled", true);
        const QString id = store->saveAnalysis(x.scene.examId, analysis);
        const QString dump = sqlite(db, ".dump");
        QCOMPARE(messageOf([&] { buildOpinionAnalysisBinding(*store, x.scene.examId, id); }), expected);
        // Applies to the accepted row as well, because building a binding only reads.
        QCOMPARE(sqlite(db, ".dump"), dump);
        if (expected == noErrorOfficeOpinions)
            QCOMPARE(buildOpinionAnalysisBinding(*store, x.scene.examId, id).value("analysis_digest").toString(),
                     jsonDigest(store->loadRecord("analyses", id)));
    }

    // The analysis is looked up within the given exam: an ID that is valid for one exam is
    // reported as missing for another. An empty analysis ID and an unknown exam have messages of
    // their own.
    void bindingBelongsToItsExam()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Analysed x = analysedExam(*store, folders);
        const Scene other = makeScene(*store);
        QCOMPARE(messageOf([&] { buildOpinionAnalysisBinding(*store, x.scene.examId, ""); }),
                 QStringLiteral("Select an exact saved analysis for this examination"));
        QCOMPARE(messageOf([&] { buildOpinionAnalysisBinding(*store, other.examId, x.analysisId); }),
                 QStringLiteral("Selected analysis is missing or belongs to another examination"));
        QCOMPARE(messageOf([&] { buildOpinionAnalysisBinding(*store, "missing", x.analysisId); }), QStringLiteral("Record not found"));
        // Two builds of an unchanged analysis are equal.
        QCOMPARE(buildOpinionAnalysisBinding(*store, x.scene.examId, x.analysisId),
                 buildOpinionAnalysisBinding(*store, x.scene.examId, x.analysisId));
    }

    void changedBeforePublication()
    {
        // The analysis row changes between the examiner's acknowledgement and the write lock: the
        // guard that runs while the transaction is open swaps the payload for another analysis's.
        Folders folders;
        const QString db = folders.path("case.ksnext");
        // The guard captures these locals by reference and is in place before the store exists, so
        // pointer stays null until the store is open. They are declared ahead of the store and so
        // outlive it.
        Store *pointer = nullptr;
        bool swap = false;
        QString victim;
        QString donor;
        auto store = std::make_unique<Store>([&] {
            // sqlite3_get_autocommit returns 0 while a transaction is open, so the swap waits for
            // the append's own transaction. The flag is cleared before the update, which keeps a
            // guard call made during that update from swapping again.
            if (swap && pointer && !sqlite3_get_autocommit(pointer->ownerConnection())) {
                swap = false;
                pointer->execute("UPDATE analyses SET payload=(SELECT payload FROM analyses WHERE id=?) WHERE id=?", {donor, victim});
            }
        });
        store->open(db, false);
        pointer = store.get();
        const Analysed x = analysedExam(*store, folders);
        QJsonObject changed = x.analysis;
        changed.insert("exam_id", x.scene.examId);
        donor = store->saveAnalysis(x.scene.examId, changed);
        victim = x.analysisId;
        const QString before = opinionCount(db);
        // Armed only now, because the setup above also writes through the store and must not set
        // off the swap.
        swap = true;
        QCOMPARE(messageOf([&] { store->appendOfficeOpinion(x.scene.examId, x.assignment, boundRequest(x), "Examiner E", ""); }),
                 QStringLiteral("Selected analysis changed before opinion publication; nothing was saved"));
        QCOMPARE(opinionCount(db), before);
        // A result of 0 means the victim's payload is not the donor's. The swap was made inside
        // the append's transaction, so the refusal rolled it back together with the draft.
        QCOMPARE(sqlite(db, QStringLiteral("SELECT payload=(SELECT payload FROM analyses WHERE id='%1') FROM analyses WHERE id='%2'")
                                .arg(donor, victim)),
                 QStringLiteral("0"));
    }

    void resealedBeforePublicationStillBinds()
    {
        // The analysis row is rewritten with the same content under the write lock: its bytes
        // change (a fresh nonce), the binding built again is the same, and the draft is saved.
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Store *pointer = nullptr;
        bool reseal = false;
        QString victim;
        auto store = std::make_unique<Store>([&] {
            if (reseal && pointer && !sqlite3_get_autocommit(pointer->ownerConnection())) {
                reseal = false;
                // The loaded object carries its ID, which is removed so that the payload is sealed
                // with the content it had before. The digest compared at the end confirms that the
                // record still reads the same.
                QJsonObject same = pointer->loadRecord("analyses", victim);
                same.remove("id");
                pointer->execute("UPDATE analyses SET payload=? WHERE id=?", {pointer->protectPayload(same), victim});
            }
        });
        store->open(db, false);
        pointer = store.get();
        const Analysed x = analysedExam(*store, folders);
        victim = x.analysisId;
        const QString before = sqlite(db, QStringLiteral("SELECT hex(payload) FROM analyses WHERE id='%1'").arg(victim));
        reseal = true;
        const QString id = store->appendOfficeOpinion(x.scene.examId, x.assignment, boundRequest(x), "Examiner E", "");
        // This check and the next show that the rewrite really took place: the guard fired during
        // the append, and the stored bytes differ. Otherwise the test could pass without
        // exercising anything.
        QVERIFY(!reseal);
        QVERIFY(sqlite(db, QStringLiteral("SELECT hex(payload) FROM analyses WHERE id='%1'").arg(victim)) != before);
        QCOMPARE(store->loadRecord("office_opinions", id).value("analysis_binding").toObject().value("analysis_digest").toString(),
                 x.analysisDigest);
    }

    // Inspects a first opinion, its amendment and an assignment, then the ways of asking for the
    // wrong record. The exam, the kind and the ID must fit together; an ID that exists elsewhere
    // is not enough.
    void historyInspection()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        const Scene other = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        const QString assignment = assign(*store, scene.examId, a);
        const QString otherAssignment = assign(*store, other.examId, b);
        const QString v1 = writeOpinion(*store, scene.examId, a);
        // The summary is the same as in version 1, so "limitations" is the only field the
        // inspection may list as changed.
        QJsonObject amendment = opinionRequest(a, "No significant findings", v1);
        amendment.insert("limitations", "Only the second chart");
        // Version 1 is named twice, as the previous opinion here and as the amended one in the
        // request. Both are needed for the relation "amends_exact_previous".
        const QString v2 = store->appendOfficeOpinion(scene.examId, assignment, amendment, "Examiner E", v1);

        const QJsonObject first = store->inspectOfficeHistory(scene.examId, "opinion", v1);
        // Fixes the number of members in the result. A first opinion has them too, with an empty
        // previous opinion and no changed fields.
        QCOMPARE(first.size(), 10);
        QCOMPARE(first.value("relation").toString(), QStringLiteral("none"));
        QCOMPARE(first.value("changed_fields").toArray(), QJsonArray());
        QCOMPARE(first.value("previous_opinion").toObject(), QJsonObject());
        QCOMPARE(first.value("read_only").toBool(), true);
        const QJsonObject second = store->inspectOfficeHistory(scene.examId, "opinion", v2);
        QCOMPARE(second.value("relation").toString(), QStringLiteral("amends_exact_previous"));
        QCOMPARE(second.value("changed_fields").toArray(), QJsonArray{"limitations"});
        const QJsonObject assigned = store->inspectOfficeHistory(scene.examId, "assignment", assignment);
        QCOMPARE(assigned.value("relation").toString(), QStringLiteral("none"));
        QCOMPARE(assigned.value("record").toObject().value("id").toString(), assignment);

        const QString misplaced = QStringLiteral("History record belongs to another examination or is missing");
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(scene.examId, "assignment", otherAssignment); }), misplaced);
        // An id of this exam, asked in another table.
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(scene.examId, "assignment", v1); }), misplaced);
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(scene.examId, "analysis", v1); }),
                 QStringLiteral("Unsupported Office history kind"));
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory("missing", "opinion", v1); }), QStringLiteral("Record not found"));
    }

    // Each row breaks one link between a record, its columns, its predecessor and its assignment,
    // and each has a message of its own that tells which link failed.
    void brokenLineage_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version skips") << "version" << "Opinion version sequence is inconsistent";
        QTest::newRow("amends another") << "amends" << "Amendment lineage is inconsistent";
        QTest::newRow("first claims amendment") << "first" << "First opinion lineage is inconsistent";
        QTest::newRow("refers to itself") << "self" << "Opinion cannot refer to itself";
        QTest::newRow("assignment column") << "column" << "Opinion assignment metadata disagrees";
        QTest::newRow("payload of another exam") << "exam" << "History payload and examination context disagree";
        QTest::newRow("author not the assigned examiner") << "author" << "Opinion author and exact assignment disagree";
    }
    void brokenLineage()
    {
        // Records written behind the Office operations, as a damaged or forged file would hold them.
        QFETCH(QString, change);
        QFETCH(QString, expected);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString assignment = assign(*store, scene.examId, a);
        const QString v1 = writeOpinion(*store, scene.examId, a);
        // Starts from a genuine record, so everything not changed below stays consistent. The ID
        // is removed because the copy is inserted as a new row with its own.
        QJsonObject forged = store->loadRecord("office_opinions", v1);
        forged.remove("id");
        // Column values are kept apart from the payload so that the two can be made to disagree.
        // The "column" case changes assignment_id in the payload while the column keeps the real
        // assignment.
        QString column = assignment;
        qlonglong version = 2;
        // These three fields make the copy a valid separate opinion: version 2 after version 1,
        // amending nothing. The cases below each depart from that.
        forged.insert("previous_id", v1);
        forged.insert("version", 2);
        forged.insert("amends_opinion_id", "");
        // Both the payload and the column become 3, so they agree with each other and only the
        // step from 1 to 3 is out of sequence.
        if (change == "version") {
            forged.insert("version", 3);
            version = 3;
        } else if (change == "amends")
            forged.insert("amends_opinion_id", assignment);
        else if (change == "first") {
            // Without a previous opinion the record presents itself as the first one, and a first
            // opinion has nothing it could amend.
            forged.insert("previous_id", "");
            forged.insert("amends_opinion_id", v1);
        } else if (change == "self")
            forged.insert("previous_id", "pending-self");
        else if (change == "column")
            forged.insert("assignment_id", "another");
        else if (change == "exam")
            forged.insert("exam_id", "another exam");
        else if (change == "author")
            forged.insert("examiner_id", registerExaminer(*store, "Dana Levi", "ST-B"));
        QString id;
        {
            // insertRecord takes the payload and the column values as given, without the checks of
            // appendOfficeOpinion. The inner block ends this transaction before the "self" case
            // opens another.
            KestrilonNext::StoreTransaction transaction(*store);
            id = store->insertRecord("office_opinions", forged, {"exam_id", "assignment_id", "version"},
                                     {scene.examId, column, version});
            transaction.commit();
        }
        // The row's ID is known only after the insert, so a record can't refer to itself in one
        // step. It goes in with a placeholder, and the payload is then replaced by one that holds
        // the real ID.
        if (change == "self") {
            forged.insert("previous_id", id);
            KestrilonNext::StoreTransaction transaction(*store);
            store->execute("UPDATE office_opinions SET payload=? WHERE id=?", {store->protectPayload(forged), id});
            transaction.commit();
        }
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(scene.examId, "opinion", id); }), expected);
    }
};

// Runs the tests without a GUI application object, so no display is needed. The moc include after
// it is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_OfficeOpinions)
#include "tst_OfficeOpinions.moc"

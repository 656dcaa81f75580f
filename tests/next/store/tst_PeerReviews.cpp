#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/OfficeTestSupport.h"

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::Store;

namespace {

const QString noErrorPeerReviews = QStringLiteral("<no error>");
const QString notesRequired =
    QStringLiteral("Review notes, operator attribution and explicit declared-review acknowledgement required");
const QString contextChanged = QStringLiteral("Review context changed; reload and inspect the current draft again");

struct Reviewed
{
    Scene scene;
    QString a;
    QString b;
    QString opinion;
};

Reviewed withOpinion(Store &store)
{
    Reviewed r;
    r.scene = makeScene(store);
    r.a = registerExaminer(store, "Avi Cohen", "ST-A");
    r.b = registerExaminer(store, "Bella Roth", "ST-B");
    assign(store, r.scene.examId, r.a);
    r.opinion = writeOpinion(store, r.scene.examId, r.a);
    return r;
}

QString reviewPeerReviews(Store &store, const QString &examId, const QString &reviewer, const QString &decision = "changes_requested",
               const QString &notes = "Basis is thin")
{
    const QJsonObject status = store.peerReviewStatus(examId);
    return store.appendPeerReview(examId, reviewer, decision, notes, "Reviewer R", true,
                                  status.value("dependencies_digest").toString(), status.value("latest_review_id").toString());
}

}

class tst_PeerReviews : public QObject
{
    Q_OBJECT

private slots:
    void statusFollowsTheLatestReview()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene bare = makeScene(*store);
        const QJsonObject none = store->peerReviewStatus(bare.examId);
        QCOMPARE(none.size(), 11);
        QCOMPARE(none.value("state").toString(), QStringLiteral("no_opinion_draft"));
        QCOMPARE(none.value("opinion").toObject(), QJsonObject());
        QCOMPARE(none.value("opinion_id").toString(), QString());
        QCOMPARE(none.value("dependencies_digest").toString().size(), 64);

        const Reviewed r = withOpinion(*store);
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("state").toString(), QStringLiteral("not_reviewed"));
        const QString first = reviewPeerReviews(*store, r.scene.examId, r.b);
        QJsonObject status = store->peerReviewStatus(r.scene.examId);
        QCOMPARE(status.value("state").toString(), QStringLiteral("changes_requested"));
        QCOMPARE(status.value("review_current").toBool(), true);
        QCOMPARE(status.value("latest_review_id").toString(), first);
        const QJsonObject record = store->loadRecord("office_peer_reviews", first);
        QCOMPARE(record.value("contract").toString(), QStringLiteral("office-opinion-peer-review-1"));
        QCOMPARE(record.value("opinion_id").toString(), r.opinion);
        QCOMPARE(record.value("opinion_digest").toString(), jsonDigest(store->loadRecord("office_opinions", r.opinion)));
        QCOMPARE(record.value("previous_review_id").toString(), QString());
        QCOMPARE(record.value("identity_status").toString(), QStringLiteral("declared_not_authenticated"));
        QVERIFY(!record.contains("account_evidence"));
        QCOMPARE(record.value("reviewer_version_id").toString(), latestProfile(*store, r.b).value("id").toString());
        // One row naming the exact draft, checked with the real sqlite3.
        QCOMPARE(sqlite(db, "SELECT exam_id||'|'||opinion_id||'|'||reviewer_version_id FROM office_peer_reviews"),
                 r.scene.examId + "|" + r.opinion + "|" + record.value("reviewer_version_id").toString());

        // A second reviewPeerReviews follows the first; an append still expecting the first is refused.
        const QString stale = status.value("dependencies_digest").toString();
        const QString second = reviewPeerReviews(*store, r.scene.examId, r.b, "reviewed_no_changes", "Fine now");
        QCOMPARE(store->loadRecord("office_peer_reviews", second).value("previous_review_id").toString(), first);
        QCOMPARE(messageOf([&] { store->appendPeerReview(r.scene.examId, r.b, "reviewed_no_changes", "x", "R", true, stale, first); }),
                 contextChanged);
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("state").toString(), QStringLiteral("reviewed_no_changes"));
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("reviews").toArray().size(), 2);

        // Deactivating the reviewer stales the reviewPeerReviews; reactivating restores it.
        toggle(*store, r.b);
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("state").toString(), QStringLiteral("stale_review"));
        toggle(*store, r.b);
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("state").toString(), QStringLiteral("reviewed_no_changes"));
        // A new opinion version stales it for good.
        writeOpinion(*store, r.scene.examId, r.a, "Amended", latestOpinionId(*store, r.scene.examId));
        status = store->peerReviewStatus(r.scene.examId);
        QCOMPARE(status.value("state").toString(), QStringLiteral("stale_review"));
        QCOMPARE(status.value("review_current").toBool(), false);
    }

    void aNewAnalysisStalesTheReview()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        Reviewed r;
        r.scene = makeScene(*store);
        r.a = registerExaminer(*store, "Avi Cohen", "ST-A");
        r.b = registerExaminer(*store, "Bella Roth", "ST-B");
        assign(*store, r.scene.examId, r.a);
        PlanTest::freezeManual(*store, r.scene, 2);
        writeOpinion(*store, r.scene.examId, r.a);
        reviewPeerReviews(*store, r.scene.examId, r.b, "reviewed_no_changes");
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("state").toString(), QStringLiteral("reviewed_no_changes"));
        store->saveAnalysis(r.scene.examId, AnalysisTest::importedAnalysis(*store, r.scene.examId, folders.path("r.json")));
        QCOMPARE(store->peerReviewStatus(r.scene.examId).value("state").toString(), QStringLiteral("stale_review"));
    }

    void refusedAppends_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no opinion") << "no opinion" << "An exact opinion draft is required";
        QTest::newRow("stale context") << "stale" << contextChanged;
        QTest::newRow("paused") << "paused" << "Stop active rehearsal before peer review";
        QTest::newRow("decision Approved") << "decision=Approved" << "Choose a documented review decision, not a professional approval";
        QTest::newRow("decision case") << "decision=Changes_Requested" << "Choose a documented review decision, not a professional approval";
        QTest::newRow("notes 20001") << "notes=20001" << notesRequired;
        QTest::newRow("notes blank") << "notes=blank" << notesRequired;
        QTest::newRow("notes 20000 in blanks") << "notes=19998+2" << notesRequired;
        QTest::newRow("operator 201") << "operator=201" << notesRequired;
        QTest::newRow("not acknowledged") << "ack=false" << notesRequired;
        QTest::newRow("choose reviewer") << "reviewer=" << "Select an active reviewer profile";
        QTest::newRow("inactive reviewer") << "reviewer=inactive" << "Select an active reviewer profile";
        QTest::newRow("author as reviewer") << "reviewer=author" << "Reviewer must be a different declared examiner profile, not the opinion author";
        QTest::newRow("notes 20000") << "notes=20000" << noErrorPeerReviews;
        QTest::newRow("operator 200") << "operator=200" << noErrorPeerReviews;
    }
    void refusedAppends()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        Reviewed r = withOpinion(*store);
        if (change == "no opinion")
            r.scene = makeScene(*store);
        if (change == "reviewer=inactive")
            toggle(*store, r.b);
        const QJsonObject status = store->peerReviewStatus(r.scene.examId);
        QString digest = status.value("dependencies_digest").toString();
        QString reviewer = r.b;
        QString decision = "changes_requested";
        QString notes = "Basis is thin";
        QString operatorName = "Reviewer R";
        bool acknowledged = true;
        if (change == "stale")
            writeOpinion(*store, r.scene.examId, r.a, "Changed meanwhile", r.opinion);
        else if (change == "paused")
            forceState(*store, r.scene.examId, "paused");
        else if (change.startsWith("decision="))
            decision = change.mid(9);
        else if (change == "notes=20001")
            notes = QString(20001, 'n');
        else if (change == "notes=20000")
            notes = QString(20000, 'n');
        else if (change == "notes=blank")
            notes = "   \n ";
        else if (change == "notes=19998+2")
            notes = " " + QString(19999, 'n') + " ";
        else if (change == "operator=201")
            operatorName = QString(201, 'o');
        else if (change == "operator=200")
            operatorName = QString(200, 'o');
        else if (change == "ack=false")
            acknowledged = false;
        else if (change == "reviewer=")
            reviewer.clear();
        else if (change == "reviewer=author")
            reviewer = r.a;
        if (change == "paused")
            digest = store->peerReviewStatus(r.scene.examId).value("dependencies_digest").toString();
        const QString dump = sqlite(db, ".dump");
        QCOMPARE(messageOf([&] {
                     store->appendPeerReview(r.scene.examId, reviewer, decision, notes, operatorName, acknowledged, digest,
                                             status.value("latest_review_id").toString());
                 }),
                 expected);
        if (expected != noErrorPeerReviews)
            QCOMPARE(sqlite(db, ".dump"), dump);
        else
            QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM office_peer_reviews"), QStringLiteral("1"));
    }

    void schemaBelow4()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, "3");
        auto store = openEdition(db);
        const Reviewed r = withOpinion(*store);
        QCOMPARE(messageOf([&] { store->appendPeerReview(r.scene.examId, r.b, "changes_requested", "n", "R", true, "", ""); }),
                 QStringLiteral("Peer review requires schema 4 or 5; use explicit copy upgrade in Database Recovery"));
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(r.scene.examId, "peer_review", "x"); }),
                 QStringLiteral("Peer review history is unavailable in this schema"));
        sqlite(db, "DELETE FROM metadata WHERE key='schema_version'");
        QCOMPARE(store->hasPeerReviewSchema(), false);
        QCOMPARE(store->hasOfficeSchema(), false);
    }

    void authenticatedReviews()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        Host host;
        auto store = openEdition(db, host.policy());
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        store->bindExaminerAccount(a, "42", "Admin", latestProfile(*store, a).value("id").toString());
        store->bindExaminerAccount(b, "45", "Admin", latestProfile(*store, b).value("id").toString());
        assign(*store, scene.examId, a);
        writeOpinion(*store, scene.examId, a);
        // Signed in as A's account: B's binding does not match.
        QCOMPARE(messageOf([&] { reviewPeerReviews(*store, scene.examId, b); }),
                 QStringLiteral("The signed-in account must have a durable explicit binding to this active examiner "
                                "profile; legacy bindings require reviewed recovery"));
        host.signedInIndex = 4;
        const QString id = reviewPeerReviews(*store, scene.examId, b);
        const QJsonObject record = store->loadRecord("office_peer_reviews", id);
        QCOMPARE(record.value("identity_status").toString(), QStringLiteral("workflow_account_bound_not_person_verified"));
        QCOMPARE(record.value("account_evidence").toObject().value("key").toString(), host.keyOf(4));

        // A draft saved without account evidence cannot be reviewed under an authenticating host.
        const Scene legacy = makeScene(*store);
        host.signedInIndex = 1;
        assign(*store, legacy.examId, a);
        {
            Store plain;
            store.reset();
            plain.open(db, false);
            writeOpinion(plain, legacy.examId, a);
        }
        store = openEdition(db, host.policy());
        host.signedInIndex = 4;
        QCOMPARE(messageOf([&] { reviewPeerReviews(*store, legacy.examId, b); }),
                 QStringLiteral("Authenticated review requires a durably account-attributed draft and a different "
                                "reviewer account; legacy evidence is not promoted"));
    }

    void historyOfAReview()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Reviewed r = withOpinion(*store);
        const QString id = reviewPeerReviews(*store, r.scene.examId, r.b);
        const QJsonObject inspection = store->inspectOfficeHistory(r.scene.examId, "peer_review", id);
        QCOMPARE(inspection.value("relation").toString(), QStringLiteral("reviews_exact_opinion"));
        QCOMPARE(inspection.value("linked_opinion").toObject().value("id").toString(), r.opinion);
        // The reviewed draft's row no longer holds what was reviewed.
        QJsonObject draft = store->loadRecord("office_opinions", r.opinion);
        draft.remove("id");
        draft.insert("summary", "Rewritten afterwards");
        store->execute("UPDATE office_opinions SET payload=? WHERE id=?", {store->protectPayload(draft), r.opinion});
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(r.scene.examId, "peer_review", id); }),
                 QStringLiteral("Historical review does not match its exact opinion draft"));
        store->execute("UPDATE office_peer_reviews SET opinion_id=(SELECT id FROM office_opinions LIMIT 1 OFFSET 0) WHERE id=?", {id});
        store->execute("PRAGMA foreign_keys=OFF");
        store->execute("UPDATE office_peer_reviews SET reviewer_version_id='other' WHERE id=?", {id});
        QCOMPARE(messageOf([&] { store->inspectOfficeHistory(r.scene.examId, "peer_review", id); }),
                 QStringLiteral("Peer review links disagree with stored metadata"));
    }

    void worklistStates()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        QCOMPARE(store->officeWorklist(), QJsonArray());
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        const QString c = registerExaminer(*store, "Carmel Dror", "ST-C");

        const Scene unassigned = makeScene(*store);
        const Scene readyUnassigned = makeScene(*store);
        PlanTest::freezeManual(*store, readyUnassigned, 1);
        const Scene needsOpinion = makeScene(*store);
        assign(*store, needsOpinion.examId, a);
        const Scene awaiting = makeScene(*store);
        assign(*store, awaiting.examId, a);
        writeOpinion(*store, awaiting.examId, a);
        const Scene changes = makeScene(*store);
        assign(*store, changes.examId, a);
        writeOpinion(*store, changes.examId, a);
        reviewPeerReviews(*store, changes.examId, b, "changes_requested");
        const Scene inactive = makeScene(*store);
        assign(*store, inactive.examId, c);
        writeOpinion(*store, inactive.examId, c);
        toggle(*store, c);
        const Scene rehearsal = makeScene(*store);
        forceState(*store, rehearsal.examId, "rehearsal");
        const Scene interrupted = makeScene(*store);
        forceState(*store, interrupted.examId, "recovery_required");

        const QJsonArray rows = store->officeWorklist();
        QCOMPARE(rows.size(), 8);
        const QStringList expected = {"interrupted", "active", "inactive_assignee", "changes_requested",
                                      "awaiting_review", "needs_opinion", "inspect_assignment", "needs_assignment"};
        QStringList states;
        for (const QJsonValue &row : rows)
            states << row.toObject().value("work_state").toString();
        QCOMPARE(states, expected);
        const QJsonObject first = rows.at(4).toObject();
        QCOMPARE(first.size(), 16);
        QCOMPARE(first.value("exam_id").toString(), awaiting.examId);
        QCOMPARE(first.value("examinee_name").toString(), QStringLiteral("Dana Levi"));
        QCOMPARE(first.value("case_title").toString(), QStringLiteral("Warehouse shortfall"));
        QCOMPARE(first.value("examiner_name").toString(), QStringLiteral("Avi Cohen"));
        QCOMPARE(first.value("examiner_active").toBool(), true);
        QCOMPARE(first.value("opinion_versions").toInt(), 1);
        QCOMPARE(first.value("next_step").toString(), QStringLiteral("Awaiting declared peer review"));
        QVERIFY(!first.value("preparation_status").toString().isEmpty());
        QCOMPARE(rows.at(2).toObject().value("examiner_active").toBool(), false);
        QCOMPARE(rows.at(7).toObject().value("examiner_id").toString(), QString());
        Q_UNUSED(unassigned);

        // On schema 3 an assigned exam with an opinion cannot be reviewed.
        store.reset();
        sqlite(db, "DROP TABLE office_peer_reviews; UPDATE metadata SET value='3' WHERE key='schema_version';");
        store = openStore(db);
        QCOMPARE(messageOf([&] { store->officeWorklist(); }), noErrorPeerReviews);
    }

    void worklistOnSchema3()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, "3");
        auto store = openEdition(db);
        const Reviewed r = withOpinion(*store);
        const QJsonArray rows = store->officeWorklist();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).toObject().value("work_state").toString(), QStringLiteral("review_unavailable"));
    }

    void worklistGuardRunsLast()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        int calls = 0;
        int refuseAt = -1;
        {
            auto counting = openStore(db, [&] {
                ++calls;
                if (calls == refuseAt)
                    throw KestrilonNext::Error("Signed out");
            });
            withOpinion(*counting);
            calls = 0;
            counting->officeWorklist();
            // The last guard call of the list is the one after the walk.
            refuseAt = calls;
            calls = 0;
            QCOMPARE(messageOf([&] { counting->officeWorklist(); }), QStringLiteral("Signed out"));
        }
    }

    void labels()
    {
        QCOMPARE(KestrilonNext::workStateLabel("no_such"), QStringLiteral("Inspect examination"));
        QCOMPARE(KestrilonNext::examStateLabel("no_such"), QStringLiteral("Unknown - inspect"));
        QCOMPARE(KestrilonNext::peerReviewStateLabel("no_such"), QStringLiteral("no_such"));
        QCOMPARE(KestrilonNext::peerReviewStateLabel("stale_review"), QStringLiteral("Stale review - recheck required"));
    }
};

QTEST_GUILESS_MAIN(tst_PeerReviews)
#include "tst_PeerReviews.moc"

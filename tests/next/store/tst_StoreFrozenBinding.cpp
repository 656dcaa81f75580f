#include "tests/next/PlanTestSupport.h"

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

const QString noErrorStoreFrozenBinding = QStringLiteral("<no error>");
const QString notReady = QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft");

}

class tst_StoreFrozenBinding : public QObject
{
    Q_OBJECT

private slots:
    void bindingOfAFrozenReadyExam()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("b.ksnext")));
        const Scene scene = makeScene(*store);
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("First?"), QStringLiteral("neutral")));
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Second?"), QStringLiteral("relevant")));
        store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Third?"), QStringLiteral("comparison")));
        approveAll(*store, scene.examId);
        confirmPreparation(*store, scene.examId);
        const QString snapshotId = store->freezeExam(scene.examId, examiner);
        const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));

        const QJsonObject binding = store->frozenSessionBinding(scene.examId, true);
        QCOMPARE(binding.size(), 9);
        QCOMPARE(binding.value("contract").toString(), QStringLiteral("next-session-binding-1"));
        QCOMPARE(binding.value("exam_id").toString(), scene.examId);
        QCOMPARE(binding.value("snapshot_id").toString(), snapshotId);
        QCOMPARE(binding.value("snapshot_digest").toString(),
                 store->queryRow(QStringLiteral("SELECT digest FROM snapshots WHERE id=?"), {snapshotId}).value(0).toString());
        QCOMPARE(binding.value("mode").toString(), QStringLiteral("development_bench_not_professional_exam"));
        QCOMPARE(binding.value("clock").toString(), QStringLiteral("host_receipt_monotonic"));
        QCOMPARE(binding.value("speech_detection"), QJsonValue(false));
        QCOMPARE(binding.value("professional_ready"), QJsonValue(false));
        const QJsonArray questions = binding.value("questions").toArray();
        QCOMPARE(questions.size(), 3);
        const QJsonArray frozen = store->listRecords(QStringLiteral("snapshots"), scene.examId).last().toObject().value("questions").toArray();
        for (int i = 0; i < 3; ++i) {
            const QJsonObject q = questions.at(i).toObject();
            QCOMPARE(q.keys(), (QStringList{"id", "text", "type"}));
            QCOMPARE(q.value("id"), frozen.at(i).toObject().value("id"));
        }
        QCOMPARE(questions.at(0).toObject().value("text").toString(), QStringLiteral("First?"));
        QCOMPARE(questions.at(2).toObject().value("type").toString(), QStringLiteral("comparison"));
        // Reads only; the same inputs give the same binding.
        QCOMPARE(store->frozenSessionBinding(scene.examId, false), binding);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
    }

    void stateGate_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *state : {"draft", "rehearsal", "paused", "completed", "aborted", "recovery_required"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    void stateGate()
    {
        QFETCH(QString, state);
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("b.ksnext")));
        const Scene scene = makeScene(*store);
        freezeManual(*store, scene);
        forceState(*store, scene.examId, state);
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, true); }), notReady);
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, false); }), noErrorStoreFrozenBinding);
    }

    void unfrozenExamRefusedInBothModes()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("b.ksnext")));
        const Scene scene = makeScene(*store);
        store->addManualQuestion(scene.examId, manualQuestion());
        const QString expected = messageOf([&] { store->guidedRehearsalState(scene.examId); });
        QVERIFY(expected != noErrorStoreFrozenBinding);
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, false); }), expected);
        approveAll(*store, scene.examId);
        confirmPreparation(*store, scene.examId);
        forceState(*store, scene.examId, QStringLiteral("ready"));
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, true); }), expected);
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(QStringLiteral("missing"), false); }),
                 QStringLiteral("Record not found"));
    }

    void legacyStepUnconfirmed()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("b.ksnext")));
        const Scene scene = makeScene(*store);
        freezeManual(*store, scene);
        store->execute(QStringLiteral("DELETE FROM preparations WHERE exam_id=? AND step_code='equipment'"), {scene.examId});
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, true); }),
                 QStringLiteral("Preparation was invalidated; preserve this snapshot and create a new exam"));
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, false); }), noErrorStoreFrozenBinding);
    }

    void guidedEvidenceStale()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("b.ksnext")));
        const Scene scene = makeScene(*store);
        freezeManual(*store, scene);
        // A guided review of one step saved afterwards: guided mode, not ready.
        forceState(*store, scene.examId, QStringLiteral("draft"));
        store->savePreparationDecision(scene.examId, QStringLiteral("identity"), QStringLiteral("confirmed"), examiner,
                                       QStringLiteral("Procedure 12"), QStringLiteral("Checked the identity card"),
                                       store->preparationDependencies(scene.examId));
        forceState(*store, scene.examId, QStringLiteral("ready"));
        QCOMPARE(store->guidedPreparationState(scene.examId).value("mode").toString(), QStringLiteral("guided_evidence"));
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, true); }),
                 QStringLiteral("Preparation evidence is stale or incomplete"));
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, false); }), noErrorStoreFrozenBinding);
    }

    void approvalLostAfterFreezing()
    {
        Folders folders;
        auto store = openStore(folders.path(QStringLiteral("b.ksnext")));
        const Scene scene = makeScene(*store);
        freezeManual(*store, scene);
        const QString questionId = currentQuestionIds(*store, scene.examId).last();
        store->execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE id=?"), {questionId});
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, true); }),
                 QStringLiteral("Current question review is invalidated"));
        QCOMPARE(messageOf([&] { store->frozenSessionBinding(scene.examId, false); }), noErrorStoreFrozenBinding);
    }
};

QTEST_GUILESS_MAIN(tst_StoreFrozenBinding)
#include "tst_StoreFrozenBinding.moc"

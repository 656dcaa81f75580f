#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/store/UndecryptableText.h"

#include "evidence/JsonDigest.h"
#include "next/store/NativeOwnerRead.h"

#include <thread>

using namespace StoreTest;
using namespace AnalysisTest;
using KestrilonNext::Store;
namespace OwnerRead = KestrilonNext::NativeOwnerRead;

namespace {

const QString noErrorIndexedEvidenceSave = QStringLiteral("<no error>");
const QString unavailableIndexedEvidenceSave = QStringLiteral("Native owner read is unavailable or changed");

struct FrozenIndexedEvidenceSave
{
    Scene scene;
    QString snapshotId;
    QString digest;
};

FrozenIndexedEvidenceSave frozenExamIndexedEvidenceSave(Store &store, int questions = 3)
{
    FrozenIndexedEvidenceSave frozen;
    frozen.scene = makeScene(store);
    frozen.snapshotId = PlanTest::freezeManual(store, frozen.scene, questions);
    frozen.digest = store.queryRow("SELECT digest FROM snapshots WHERE id=?", {frozen.snapshotId}).value(0).toString();
    return frozen;
}

// The indexed evidence document as its builder makes it from a frozen exam.
QJsonObject indexedEvidence(Store &store, const FrozenIndexedEvidenceSave &frozen)
{
    const QJsonObject snapshot = store.readFrozenSnapshot(frozen.scene.examId, frozen.snapshotId, frozen.digest);
    QJsonArray questions;
    for (const QJsonValue &entry : snapshot.value("questions").toArray()) {
        const QJsonObject q = entry.toObject();
        questions.append(QJsonObject{{"id", q.value("id")}, {"text", q.value("text")}, {"type", q.value("type")}});
    }
    return QJsonObject{{"contract", "native-indexed-evidence-1"},
                       {"exam_id", frozen.scene.examId},
                       {"snapshot_id", frozen.snapshotId},
                       {"snapshot_digest", frozen.digest},
                       {"frozen_questions", questions},
                       {"exam", snapshot.value("exam")},
                       {"person", snapshot.value("person")},
                       {"case", snapshot.value("case")}};
}

// Replaces the stored snapshot's payload (and its digest) as another writer could have.
void rewriteSnapshot(Store &store, const FrozenIndexedEvidenceSave &frozen, const QJsonObject &snapshot, QString *digest)
{
    KestrilonNext::StoreTransaction transaction(store);
    *digest = jsonDigest(snapshot);
    store.execute("UPDATE snapshots SET payload=?, digest=? WHERE id=?",
                  {store.protectPayload(snapshot), *digest, frozen.snapshotId});
    transaction.commit();
}

const auto current = [] { return true; };

}

class tst_IndexedEvidenceSave : public QObject
{
    Q_OBJECT

private slots:
    void savedAfterTheBindingsAreProved()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        int guardCalls = 0;
        auto store = openStore(db, [&] { ++guardCalls; });
        const FrozenIndexedEvidenceSave frozen = frozenExamIndexedEvidenceSave(*store);
        const QJsonObject analysis = importedAnalysis(*store, frozen.scene.examId, folders.path("recording.json"));
        const QJsonObject evidence = indexedEvidence(*store, frozen);
        int asked = 0;
        const int callsBefore = guardCalls;
        const QString id = OwnerRead::saveIndexedEvidenceAnalysis(*store, frozen.scene.examId, analysis, evidence, [&] {
            ++asked;
            return true;
        });
        QCOMPARE(asked, 1);
        QCOMPARE(guardCalls, callsBefore + 1);
        QCOMPARE(QUuid(id).toString(QUuid::WithoutBraces), id);
        QCOMPARE(sqlite(db, QStringLiteral("SELECT exam_id||'|'||source_digest FROM analyses WHERE id='%1'").arg(id)),
                 frozen.scene.examId + '|' + QString::fromLatin1(fileSha256(folders.path("recording.json"))));
        QCOMPARE(sqlite(db, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id='%1' AND action='create_analyses'").arg(id)),
                 QStringLiteral("1"));
        QVERIFY(QDateTime::fromString(sqlite(db, QStringLiteral("SELECT created_at FROM analyses WHERE id='%1'").arg(id)),
                                      Qt::ISODateWithMs).isValid());
        const QVariantList row = store->queryRow("SELECT payload FROM analyses WHERE id=?", {id});
        QCOMPARE(KestrilonNext::unprotectRecordPayload(row.value(0).toByteArray()), analysis);
        // The saved analysis takes a review like any other.
        QCOMPARE(messageOf([&] {
                     store->saveAnalysisReview(id, frozen.scene.examId, "accept_description", "Matches", "Reviewer R",
                                               jsonDigest(analysis), current);
                 }),
                 noErrorIndexedEvidenceSave);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QString>("message");
        QTest::newRow("accepted") << 0 << noErrorIndexedEvidenceSave;
        QTest::newRow("experimental engine") << 1 << unavailableIndexedEvidenceSave;
        QTest::newRow("scored") << 2 << unavailableIndexedEvidenceSave;
        QTest::newRow("no source digest") << 3 << unavailableIndexedEvidenceSave;
        QTest::newRow("no still-current callback") << 4 << unavailableIndexedEvidenceSave;
        QTest::newRow("no longer current") << 5 << unavailableIndexedEvidenceSave;
        QTest::newRow("evidence of another exam") << 6 << unavailableIndexedEvidenceSave;
        QTest::newRow("another contract") << 7 << unavailableIndexedEvidenceSave;
        QTest::newRow("wrong 64-character digest") << 8 << unavailableIndexedEvidenceSave;
        QTest::newRow("upper-case stored digest") << 9 << unavailableIndexedEvidenceSave;
        QTest::newRow("65-character digest") << 10 << unavailableIndexedEvidenceSave;
        QTest::newRow("empty snapshot id") << 11 << unavailableIndexedEvidenceSave;
        QTest::newRow("frozen questions reordered") << 12 << unavailableIndexedEvidenceSave;
        QTest::newRow("question reworded since the freeze") << 13 << unavailableIndexedEvidenceSave;
        QTest::newRow("question type changed since the freeze") << 14 << unavailableIndexedEvidenceSave;
        QTest::newRow("snapshot names another person") << 15 << unavailableIndexedEvidenceSave;
        QTest::newRow("snapshot names another case") << 16 << unavailableIndexedEvidenceSave;
        QTest::newRow("snapshot without questions") << 17 << unavailableIndexedEvidenceSave;
        QTest::newRow("snapshot questions not an array") << 18 << unavailableIndexedEvidenceSave;
        QTest::newRow("worker thread") << 19 << unavailableIndexedEvidenceSave;
        QTest::newRow("exam payload undecryptable") << 20
                                                    << "@key-does-not-open";
        QTest::newRow("guard refuses") << 21 << "Workflow role required";
        QTest::newRow("evidence exam id as a number") << 22 << unavailableIndexedEvidenceSave;
        QTest::newRow("frozen question missing") << 23 << unavailableIndexedEvidenceSave;
    }

    void refusals()
    {
        QFETCH(int, variant);
        QFETCH(QString, message);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        bool refuse = false;
        auto store = openStore(db, [&] {
            if (refuse)
                throw KestrilonNext::Error(QStringLiteral("Workflow role required"));
        });
        FrozenIndexedEvidenceSave frozen = frozenExamIndexedEvidenceSave(*store);
        QJsonObject analysis = importedAnalysis(*store, frozen.scene.examId, folders.path("recording.json"));
        QJsonObject evidence = indexedEvidence(*store, frozen);
        std::function<bool()> stillCurrent = current;
        QString examId = frozen.scene.examId;
        const QJsonArray questions = evidence.value("frozen_questions").toArray();
        QJsonObject snapshot = store->readFrozenSnapshot(frozen.scene.examId, frozen.snapshotId, frozen.digest);
        bool onWorker = false;
        switch (variant) {
        case 1:
            analysis.insert("engine", "descriptive-signals-2");
            break;
        case 2:
            analysis.insert("opinion_status", "truthful");
            break;
        case 3:
            analysis.remove("source_digest");
            break;
        case 4:
            stillCurrent = nullptr;
            break;
        case 5:
            stillCurrent = [] { return false; };
            break;
        case 6: {
            const FrozenIndexedEvidenceSave other = frozenExamIndexedEvidenceSave(*store);
            examId = other.scene.examId;
            break;
        }
        case 7:
            evidence.insert("contract", "native-indexed-evidence-2");
            break;
        case 8:
            evidence.insert("snapshot_digest", QString(64, 'd'));
            break;
        case 9:
            evidence.insert("snapshot_digest", frozen.digest.toUpper());
            break;
        case 10:
            evidence.insert("snapshot_digest", frozen.digest + '0');
            break;
        case 11:
            evidence.insert("snapshot_id", QString());
            break;
        case 12: {
            QJsonArray reordered = questions;
            reordered.replace(0, questions.at(1));
            reordered.replace(1, questions.at(0));
            evidence.insert("frozen_questions", reordered);
            break;
        }
        case 13:
        case 14: {
            // Behind the Store's rules: a frozen question's stored payload changed.
            const QString id = questions.at(1).toObject().value("id").toString();
            QJsonObject q = store->loadRecord("questions", id);
            for (const char *k : {"id", "approved", "exam_id", "position"})
                q.remove(k);
            q.insert(variant == 13 ? "text" : "type", variant == 13 ? "Did you borrow the van?" : "comparison");
            KestrilonNext::StoreTransaction transaction(*store);
            store->execute("UPDATE questions SET payload=? WHERE id=?", {store->protectPayload(q), id});
            transaction.commit();
            break;
        }
        case 15:
        case 16: {
            const char *key = variant == 15 ? "person" : "case";
            QJsonObject o = snapshot.value(key).toObject();
            o.insert("id", "00000000-0000-4000-8000-000000000000");
            snapshot.insert(key, o);
            rewriteSnapshot(*store, frozen, snapshot, &frozen.digest);
            evidence.insert("snapshot_digest", frozen.digest);
            break;
        }
        case 17:
        case 18:
            snapshot.insert("questions", variant == 17 ? QJsonValue(QJsonArray()) : QJsonValue(QJsonObject()));
            rewriteSnapshot(*store, frozen, snapshot, &frozen.digest);
            evidence.insert("snapshot_digest", frozen.digest);
            evidence.insert("frozen_questions", QJsonArray());
            break;
        case 19:
            onWorker = true;
            break;
        case 20:
            QVERIFY(flipPayloadByte(db, "exams", frozen.scene.examId));
            break;
        case 21:
            refuse = true;
            break;
        case 22:
            evidence.insert("exam_id", 5);
            break;
        case 23: {
            QJsonArray shorter = questions;
            shorter.removeLast();
            evidence.insert("frozen_questions", shorter);
            break;
        }
        default:
            break;
        }
        const QByteArray before = fileSha256(db);
        QString result;
        const auto save = [&] {
            result = messageOf([&] { OwnerRead::saveIndexedEvidenceAnalysis(*store, examId, analysis, evidence, stillCurrent); });
        };
        if (onWorker) {
            std::thread worker(save);
            worker.join();
        } else {
            save();
        }
        QCOMPARE(result, expandUndecryptable(message));
        if (message == noErrorIndexedEvidenceSave) {
            QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM analyses"), QStringLiteral("1"));
        } else {
            QCOMPARE(fileSha256(db), before);
            // Rolled back and released: the Store writes again.
            refuse = false;
            QCOMPARE(messageOf([&] { store->createCase(caseRecord("Later")); }), noErrorIndexedEvidenceSave);
        }
    }

    void questionCountBounds()
    {
        // 1000 frozen questions pass the count check; a snapshot altered to hold 1001 fails it.
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        FrozenIndexedEvidenceSave frozen = frozenExamIndexedEvidenceSave(*store, 1);
        QJsonObject snapshot = store->readFrozenSnapshot(frozen.scene.examId, frozen.snapshotId, frozen.digest);
        const QJsonObject only = snapshot.value("questions").toArray().first().toObject();
        QJsonArray thousand;
        for (int i = 0; i < 1000; ++i)
            thousand.append(only);
        snapshot.insert("questions", thousand);
        rewriteSnapshot(*store, frozen, snapshot, &frozen.digest);
        const QJsonObject analysis = importedAnalysis(*store, frozen.scene.examId, folders.path("recording.json"));
        QJsonObject evidence = indexedEvidence(*store, frozen);
        QCOMPARE(evidence.value("frozen_questions").toArray().size(), 1000);
        QCOMPARE(messageOf([&] { OwnerRead::saveIndexedEvidenceAnalysis(*store, frozen.scene.examId, analysis, evidence, current); }),
                 noErrorIndexedEvidenceSave);
        thousand.append(only);
        snapshot.insert("questions", thousand);
        rewriteSnapshot(*store, frozen, snapshot, &frozen.digest);
        evidence = indexedEvidence(*store, frozen);
        QCOMPARE(messageOf([&] { OwnerRead::saveIndexedEvidenceAnalysis(*store, frozen.scene.examId, analysis, evidence, current); }),
                 unavailableIndexedEvidenceSave);
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM analyses"), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(tst_IndexedEvidenceSave)
#include "tst_IndexedEvidenceSave.moc"
